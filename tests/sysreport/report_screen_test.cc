// The report in memory: every cell of the screen of record, its colours and
// the cursor, for a table of fact sets and start colours.
#include "expected_report.h"

#include "console.h"
#include "grid.h"
#include "report.h"

#include <gtest/gtest.h>

#include <string>

namespace {
// The pen console_start gave, kept so each case starts from the start colours.
screen_cell start_pen;

// Starts the console once for the whole program, as lumo does.
class report_screen : public ::testing::Test {
protected:
	static void SetUpTestSuite()
	{
		console_start(console_profile::report);
		start_pen = screen_of_record().pen;
	}
};

// One fact set with what its screen should show.
struct fact_case {
	report_facts facts;
	const char *version_text; // as it stands from column 25 of row 7
	const char *memory_text;  // from column 25 of row 8, the unit included
	const char *machine_name; // from column 25 of row 9; "" for no name
};

const fact_case fact_cases[] = {
	{{6, 22, 640, 0xFC}, "6.22", "640 Kbite", "IBM PC/AT"},
	{{5, 0, 639, 0xFF}, "5.0", "639 Kbite", "IBM PC"},
	{{3, 30, 0, 0xFE}, "3.30", "0 Kbite", "IBM PC/XT"},
	{{7, 5, 65535, 0xFD}, "7.5", "65535 Kbite", "IBM PCjr"},
	{{7, 10, 32768, 0xF9}, "7.10", "32768 Kbite", "PC-compatible"},
	{{6, 22, 640, 0xFB}, "6.22", "640 Kbite", ""},
	{{255, 255, 640, 0xF8}, "255.255", "640 Kbite", ""},
	{{0, 0, 640, 0x00}, "0.0", "640 Kbite", ""},
};

// The code page 437 text of a row of the grid, trailing blanks cut.
std::string grid_row(const screen_grid &grid, int row)
{
	std::string text;
	for (int column = 1; column <= grid.columns; column++)
		text += static_cast<char>(grid_cell(grid, row, column).character);
	return text.substr(0, text.find_last_not_of(' ') + 1);
}

// The pen set_text_colour(3) makes of a start pen: cyan, same background, no blink.
screen_cell report_pen_of(screen_cell pen)
{
	pen.attribute = static_cast<std::uint8_t>((pen.attribute & 0x70) | 3);
	pen.colour_flags = static_cast<std::uint8_t>(pen.colour_flags & ~colour_default_foreground);
	return pen;
}

// Writes the report from the given start pen and checks every cell and the cursor.
void check_report(const fact_case &c, screen_cell pen)
{
	screen_grid &grid = screen_of_record();
	grid.pen = pen;
	write_report(c.facts);

	std::vector<std::string> rows = expected_report_rows(c.facts, c.machine_name);
	ASSERT_GE(grid.rows, 10);
	ASSERT_GE(grid.columns, 37);
	EXPECT_EQ(grid_row(grid, 7).substr(24), c.version_text);
	EXPECT_EQ(grid_row(grid, 8).substr(24), c.memory_text);
	EXPECT_EQ(grid_row(grid, 9).substr(24), c.machine_name);

	screen_cell blank = pen;
	blank.character = ' ';
	screen_cell line_pen = report_pen_of(pen);
	for (int row = 1; row <= grid.rows; row++) {
		std::string text = row <= 9 ? rows[static_cast<std::size_t>(row - 1)] : "";
		for (int column = 1; column <= grid.columns; column++) {
			SCOPED_TRACE("row " + std::to_string(row) + ", column " + std::to_string(column));
			auto index = static_cast<std::size_t>(column - 1);
			bool written = index < text.size();
			screen_cell want = written && row >= 7 ? line_pen : blank;
			want.character = written ? static_cast<std::uint8_t>(text[index]) : ' ';
			const screen_cell &got = grid_cell(grid, row, column);
			ASSERT_EQ(got.character, want.character);
			ASSERT_EQ(got.attribute, want.attribute);
			ASSERT_EQ(got.colour_flags, want.colour_flags);
		}
	}

	bool named = c.machine_name[0] != '\0';
	EXPECT_EQ(grid.cursor_row, named ? 10 : 9);
	EXPECT_EQ(grid.cursor_column, named ? 1 : 25);
}

TEST_F(report_screen, start_colours_are_the_terminal_defaults)
{
	EXPECT_EQ(start_pen.colour_flags, colour_default_foreground | colour_default_background);
	EXPECT_EQ(start_pen.attribute & 0x80, 0);
}

TEST_F(report_screen, every_fact_set_in_the_start_colours)
{
	for (const fact_case &c : fact_cases) {
		SCOPED_TRACE(std::string("version ") + c.version_text + ", memory " + c.memory_text +
		             ", machine \"" + c.machine_name + "\"");
		check_report(c, start_pen);
	}
}

TEST_F(report_screen, start_colours_set_the_clear_and_banner_and_the_lines_background)
{
	// White on blue; and yellow on red blinking, whose blink the report lines drop.
	for (std::uint8_t attribute : {std::uint8_t{0x1F}, std::uint8_t{0xCE}}) {
		SCOPED_TRACE("start attribute " + std::to_string(attribute));
		screen_cell pen;
		pen.attribute = attribute;
		pen.colour_flags = 0;
		check_report(fact_cases[0], pen);
		check_report(fact_cases[5], pen);
	}
}

TEST(machine_type_table, names_the_five_model_bytes_and_no_other)
{
	int named = 0;
	for (int byte = 0; byte < 256; byte++) {
		std::string_view name = machine_type_name(static_cast<std::uint8_t>(byte));
		if (!name.empty())
			named++;
	}
	EXPECT_EQ(named, 5);
}

TEST(report_texts, maker_line_is_24_characters_not_blank_at_either_end)
{
	ASSERT_EQ(maker_text.size(), 24u);
	EXPECT_NE(maker_text.front(), ' ');
	EXPECT_NE(maker_text.back(), ' ');
	for (std::string_view label : {version_label, memory_label, type_label}) {
		EXPECT_EQ(label.size(), 24u);
		EXPECT_EQ(label.back(), ':');
	}
}
} // namespace
