// The report in memory: every cell of the screen of record, its colours and
// the cursor, for a table of fact sets and start colours.
#include "grid_text.h"
#include "literal_screens.h"

#include "console/console.h"
#include "terminal/grid.h"
#include "report-profile.h"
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
		console_start(report_profile());
		start_pen = screen_of_record().pen;
	}
};

// One fact set with what its screen should show.
struct fact_case {
	report_facts facts;
	const char *version_text; // as it stands from column 25 of row 7
	const char *memory_text;  // from column 25 of row 8, before the unit
	const char *machine_name; // from column 25 of row 9; "" for no name
};

const fact_case fact_cases[] = {
	{{6, 22, 640, 0xFC}, "6.22", "640", "IBM PC/AT"},
	{{5, 0, 639, 0xFF}, "5.0", "639", "IBM PC"},
	{{3, 30, 0, 0xFE}, "3.30", "0", "IBM PC/XT"},
	{{7, 5, 65535, 0xFD}, "7.5", "65535", "IBM PCjr"},
	{{7, 10, 32768, 0xF9}, "7.10", "32768", "PC-compatible"},
	{{6, 22, 640, 0xFB}, "6.22", "640", ""},
	{{255, 255, 640, 0xF8}, "255.255", "640", ""},
	{{0, 0, 640, 0x00}, "0.0", "640", ""},
};

// The number of cells a UTF-8 row of the report takes.
std::size_t cells_of(const std::string &row)
{
	std::size_t cells = 0;
	for (char c : row)
		if ((static_cast<unsigned char>(c) & 0xC0) != 0x80)
			cells++;
	return cells;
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

	std::vector<std::string> rows = literal::lumo_rows(c.version_text, c.memory_text, c.machine_name);
	ASSERT_GE(grid.rows, 10);
	ASSERT_GE(grid.columns, 37);
	for (int row = 1; row <= grid.rows; row++)
		EXPECT_EQ(grid_row_utf8(grid, row), row <= 10 ? rows[static_cast<std::size_t>(row - 1)] : "") << "row " << row;

	screen_cell blank = pen;
	blank.character = ' ';
	screen_cell line_pen = report_pen_of(pen);
	for (int row = 1; row <= grid.rows; row++) {
		std::size_t written_cells = row <= 10 ? cells_of(rows[static_cast<std::size_t>(row - 1)]) : 0;
		for (int column = 1; column <= grid.columns; column++) {
			SCOPED_TRACE("row " + std::to_string(row) + ", column " + std::to_string(column));
			bool written = static_cast<std::size_t>(column) <= written_cells;
			screen_cell want = written && row >= 7 ? line_pen : blank;
			const screen_cell &got = grid_cell(grid, row, column);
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
		SCOPED_TRACE(std::string("version ") + c.version_text + ", memory " + c.memory_text + ", machine \"" +
		             c.machine_name + "\"");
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
	for (int byte = 0; byte < 256; byte++) {
		const char *name = byte == 0xFF   ? "IBM PC"
		                   : byte == 0xFE ? "IBM PC/XT"
		                   : byte == 0xFD ? "IBM PCjr"
		                   : byte == 0xFC ? "IBM PC/AT"
		                   : byte == 0xF9 ? "PC-compatible"
		                                  : "";
		EXPECT_EQ(machine_type_name(static_cast<std::uint8_t>(byte)), name) << "model byte " << byte;
	}
}
} // namespace
