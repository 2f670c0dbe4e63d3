// The screen operations on the screen of record, in memory: where each
// character lands, the wraps, line ends, clears and colours.
#include "console/console.h"
#include "grid_text.h"
#include "terminal/grid.h"
#include "lifecycle/session.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

namespace {

// A speed-test grid of 80x25 in attribute 7, whole-item wrap on.
class screen_ops : public ::testing::Test {
  protected:
	// Writes go to one shared screen, so every test starts from a reset grid. A leftover end
	// request would end the process at the first write, so it is dropped here as well.
	void SetUp() override
	{
		screen_cell pen;
		pen.attribute = 7;
		grid_reset(screen_of_record(), 25, 80, pen);
		screen_of_record().wrap_whole_items = true;
		forget_end_requests();
	}

	// Both columns are 1-based and included: 33 to 40 reads 40 - 33 + 1 = 8 characters.
	static std::string row_text(int row, int from, int to)
	{
		return grid_text(row, from, to - from + 1);
	}

	static void expect_cursor(int row, int column)
	{
		EXPECT_EQ(screen_of_record().cursor_row, row);
		EXPECT_EQ(screen_of_record().cursor_column, column);
	}
};

TEST_F(screen_ops, text_lands_at_the_cursor_in_the_pen_and_end_line_goes_to_column_one)
{
	screen_of_record().pen.attribute = 0x1E;
	place_cursor(3, 33);
	write_text("Start...");
	// Eight characters from column 33 fill columns 33 to 40, which leaves the cursor on 41.
	expect_cursor(3, 41);
	EXPECT_EQ(row_text(3, 33, 40), "Start...");
	EXPECT_EQ(grid_cell(screen_of_record(), 3, 33).attribute, 0x1E);
	EXPECT_EQ(grid_cell(screen_of_record(), 3, 41).attribute, 7); // untouched
	end_line();
	expect_cursor(4, 1);
	// A code above 127 must come back as a positive number; held in a signed char, 219 would read
	// as -37 and the comparison would fail.
	write_char(219);
	EXPECT_EQ(grid_cell(screen_of_record(), 4, 1).character, 219);
	expect_cursor(4, 2);
}

// Every case starts on row 10, so a first_row of 11 means the text moved down before its first
// character.
struct wrap_case {
	const char *name;
	bool whole_items;
	int column;    // where the cursor stands before the write
	int length;    // characters of the text
	int first_row; // where the first character lands
	int first_column;
	int cursor_row; // the cursor after the write
	int cursor_column;
};

// Names the case in test output.
void PrintTo(const wrap_case &c, std::ostream *out)
{
	*out << c.name;
}

class screen_wrap : public screen_ops, public ::testing::WithParamInterface<wrap_case> {};

TEST_P(screen_wrap, places_the_text_and_the_cursor)
{
	const wrap_case &c = GetParam();
	// Overrides the fixture's setting and has to precede the write, which wraps by it.
	screen_of_record().wrap_whole_items = c.whole_items;
	place_cursor(10, c.column);
	std::string text;
	for (int i = 0; i < c.length; i++)
		text += static_cast<char>('A' + i % 26);
	write_text(text);
	EXPECT_EQ(grid_cell(screen_of_record(), c.first_row, c.first_column).character, 'A');
	// The blank on the left shows that the text did not start earlier. Column 1 has no left
	// neighbour to look at.
	if (c.first_column > 1) {
		EXPECT_EQ(grid_cell(screen_of_record(), c.first_row, c.first_column - 1).character, ' ');
	}
	expect_cursor(c.cursor_row, c.cursor_column);
}

// Ten characters from column 71 end exactly in column 80, so they stay and the cursor goes to row
// 11, column 1. From column 75 they would need column 84: as a whole item they move to row 11 and
// end in column 10, while character wrap puts six on row 10 and four on row 11. A text of 85
// cannot fit any row; it fills one from column 1 and spills five characters, leaving the cursor on
// column 6.
INSTANTIATE_TEST_SUITE_P(each, screen_wrap,
                         ::testing::Values(wrap_case{"fits", true, 28, 18, 10, 28, 10, 46},
                                           wrap_case{"ends_in_the_last_column", true, 71, 10, 10, 71, 11, 1},
                                           wrap_case{"whole_item_begins_on_the_next_row", true, 75, 10, 11, 1, 11, 11},
                                           wrap_case{"longer_than_a_row_from_column_one", true, 1, 85, 10, 1, 11, 6},
                                           wrap_case{"longer_than_a_row_from_mid_row", true, 40, 85, 11, 1, 12, 6},
                                           wrap_case{"character_wrap_in_the_report", false, 75, 10, 10, 75, 11, 5}),
                         [](const auto &test) { return std::string(test.param.name); });

TEST_F(screen_ops, a_character_in_the_last_column_moves_the_cursor_to_the_next_row)
{
	// The wrap happens with the write itself; the cursor does not wait past column 80 for the next
	// character.
	place_cursor(7, 80);
	write_char('x');
	EXPECT_EQ(grid_cell(screen_of_record(), 7, 80).character, 'x');
	expect_cursor(8, 1);
}

TEST_F(screen_ops, a_line_end_reaches_the_last_row_and_only_there_scrolls_the_screen_up)
{
	place_cursor(1, 1);
	write_text("top");
	place_cursor(24, 1);
	write_text("row 24");
	end_line();
	expect_cursor(25, 1);
	EXPECT_EQ(row_text(1, 1, 3), "top") << "nothing scrolled yet";
	write_text("row 25");
	// From row 25 the cursor has nowhere lower to go, so the contents move up one row instead: row
	// 24 becomes 23 and row 25 becomes 24.
	end_line();
	expect_cursor(25, 1);
	EXPECT_EQ(row_text(1, 1, 3), "   ") << "the top row scrolled away";
	EXPECT_EQ(row_text(23, 1, 6), "row 24");
	EXPECT_EQ(row_text(24, 1, 6), "row 25");
	EXPECT_EQ(row_text(25, 1, 80), std::string(80, ' '));
}

TEST_F(screen_ops, the_cursor_may_be_placed_on_the_last_row_and_column_and_no_further)
{
	place_cursor(25, 80);
	expect_cursor(25, 80);
	// Row and column are each clamped to the grid, at the high end here and at the low end below.
	place_cursor(30, 99);
	expect_cursor(25, 80);
	place_cursor(0, -3);
	expect_cursor(1, 1);
}

TEST_F(screen_ops, clear_blanks_every_cell_in_the_current_attribute)
{
	place_cursor(5, 5);
	write_text("old");
	// Differs from the fixture's 7, so the cells can only match if the clear used the pen as it
	// stands now.
	screen_of_record().pen.attribute = 0x4F;
	clear_screen();
	expect_cursor(1, 1);
	const screen_grid &grid = screen_of_record();
	for (const screen_cell &cell : grid.cells) {
		// ASSERT stops at the first wrong cell instead of reporting up to 2000 of them.
		ASSERT_EQ(cell.character, ' ');
		ASSERT_EQ(cell.attribute, 0x4F);
	}
}

struct colour_case {
	std::uint8_t attribute;
	std::uint8_t flags;
	int colour;
	std::uint8_t want_attribute;
	std::uint8_t want_flags;
};

// Names the case in test output.
void PrintTo(const colour_case &c, std::ostream *out)
{
	*out << "attribute " << int{c.attribute} << " flags " << int{c.flags} << " colour " << c.colour;
}

class screen_colour : public screen_ops, public ::testing::WithParamInterface<colour_case> {};

TEST_P(screen_colour, takes_the_foreground_keeps_the_background_clears_blink)
{
	const colour_case &c = GetParam();
	// A reference into the shared grid, so the change made by set_text_colour shows through it.
	screen_cell &pen = screen_of_record().pen;
	pen.attribute = c.attribute;
	pen.colour_flags = c.flags;
	set_text_colour(c.colour);
	EXPECT_EQ(pen.attribute, c.want_attribute);
	EXPECT_EQ(pen.colour_flags, c.want_flags);
	// Relies on the reset having left the cursor at row 1, column 1.
	write_char('c');
	EXPECT_EQ(grid_cell(screen_of_record(), 1, 1).attribute, c.want_attribute);
}

constexpr std::uint8_t both_defaults = colour_default_foreground | colour_default_background;

// The low four bits are the foreground, the next three the background and the top bit blink: 0x9E
// with colour 3 drops the 0x80, keeps the 0x10 and becomes 0x13. Choosing a colour also removes
// the default-foreground flag, while the default-background flag stays.
INSTANTIATE_TEST_SUITE_P(
	each, screen_colour,
	::testing::Values(colour_case{0x07, 0, 3, 0x03, 0},
                      colour_case{0x9E, 0, 3, 0x13, 0}, // blink off, blue background kept
                      colour_case{0x70, 0, 15, 0x7F, 0},
                      colour_case{0x07, both_defaults, 3, 0x03,
                                  colour_default_background}, // report: cyan on the terminal's background
                      colour_case{0x0C, colour_default_background, 9, 0x09, colour_default_background}));

TEST_F(screen_ops, integers_are_written_in_decimal_with_blanks_up_to_the_width)
{
	// The width is a minimum: 7 in width 3 gets two blanks, and 123456 in width 2 is not cut.
	// INT32_MIN is included because its magnitude does not fit in 32 signed bits, so plain
	// negation would overflow.
	struct {
		std::int32_t value;
		int width;
		const char *text;
	} cases[] = {
		{0, 0, "0"},
		{640, 0, "640"},
		{-42, 0, "-42"},
		{7, 3, "  7"},
		{123456, 2, "123456"},
		{65535, 0, "65535"},
		{INT32_MIN, 0, "-2147483648"},
	};
	for (const auto &c : cases) {
		// The framework runs SetUp once per test, not per loop pass; without this call each number
		// would follow the previous one on the row.
		SetUp();
		write_integer(c.value, c.width);
		std::string text = c.text;
		EXPECT_EQ(row_text(1, 1, static_cast<int>(text.size())), text) << c.value;
		expect_cursor(1, static_cast<int>(text.size()) + 1);
	}
}

TEST_F(screen_ops, a_free_number_is_written_as_its_free_form)
{
	place_cursor(8, 28);
	write_text("Calculation:");
	write_free_number(1000.0f);
	// A blank for the sign before the digits and one after them.
	EXPECT_EQ(row_text(8, 28, 46), "Calculation: 1000  ");
	// The label fills columns 28 to 39 and the number's six characters 40 to 45. The last blank
	// compared above, in column 46, was never written.
	expect_cursor(8, 46);
}

// A write that acts on a pending end request first.
enum class ending_write { text, character, free_number, integer };

class screen_end_request : public ::testing::TestWithParam<ending_write> {};

TEST_P(screen_end_request, a_pending_end_request_ends_the_speed_test_before_the_write)
{
	ending_write write = GetParam();
	// The statement runs in a child process, so neither the noted signal nor the death reaches the
	// test program. The child must die of SIGTERM itself; if the write returns, the exit with code
	// 3 fails the test.
	EXPECT_EXIT(
		{
			signals_note_end_signal(SIGTERM); // as the handler of SIGTERM notes it
			switch (write) {
			case ending_write::text: write_text("never"); break;
			case ending_write::character: write_char('x'); break;
			case ending_write::free_number: write_free_number(1.0f); break;
			case ending_write::integer: write_integer(7, 0); break;
			}
			std::_Exit(3);
		},
		::testing::KilledBySignal(SIGTERM), "");
}

INSTANTIATE_TEST_SUITE_P(each, screen_end_request,
                         ::testing::Values(ending_write::text, ending_write::character, ending_write::free_number,
                                           ending_write::integer),
                         [](const ::testing::TestParamInfo<ending_write> &write) {
							 switch (write.param) {
							 case ending_write::text: return std::string("write_text");
							 case ending_write::character: return std::string("write_char");
							 case ending_write::free_number: return std::string("write_free_number");
							 case ending_write::integer: return std::string("write_integer");
							 }
							 // An enum class can hold a value outside its enumerators, so the
							 // lambda needs a result after the switch too.
							 return std::string("unknown");
						 });

} // namespace
