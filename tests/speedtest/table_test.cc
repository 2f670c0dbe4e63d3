// The comparison table on the screen of record, cell by cell.
#include "speedtest.h"

#include "console.h"
#include "screen_of_record_text.h"

#include <gtest/gtest.h>

// Pins the fixed columns of the reference texts by 0-based offset: a dash at 26, 19 dashes from 36
// and "sec" in the last three places, 66 to 68.
TEST(table, reference_rows_are_69_characters_in_their_order_of_writing)
{
	std::vector<int> order;
	for (const reference_row &reference : reference_rows) {
		EXPECT_EQ(reference.text.size(), 69u) << reference.text;
		EXPECT_EQ(reference.text.substr(66), "sec") << reference.text;
		EXPECT_EQ(reference.text.substr(36, 19), std::string(19, '-')) << reference.text;
		EXPECT_EQ(reference.text[26], '-') << reference.text;
		order.push_back(reference.row);
	}
	// Row 11 comes after 13, so sorting the table by row would fail here even though the finished
	// screen would look the same.
	EXPECT_EQ(order, (std::vector<int>{10, 12, 13, 11, 14, 15, 16, 17, 18}));
	EXPECT_EQ(rule_line, std::string(69, '*'));
	EXPECT_EQ(header_line.size(), 69u);
	EXPECT_EQ(own_row_text.size(), 32u);
}

TEST(table, golden_screen_for_sets_of_figures)
{
	struct figures_case {
		float steps_per_second;
		float elapsed_seconds;
		const char *own_row;
	};
	// The run-on figures show the nearest float, not the literal: 123456.7f prints as
	// 123456.703125.
	const figures_case cases[] = {
		{252.865814208984375f, 29.66f,
		 "This COMPUTER *************   252.9             Time(sec.)   29.7"},
		{17045.455f, 0.44f,
		 "This COMPUTER ************* 17045.5             Time(sec.)    0.4"},
		{5.848866f, 1282.3f,
		 "This COMPUTER *************     5.8             Time(sec.) 1282.3"},
		// Figures that do not fit their masks run on from the field with "%".
		{2000000.0f, 0.00375f,
		 "This COMPUTER *************%2000000             Time(sec.)    0.0"},
		{0.0607f, 123456.7f,
		 "This COMPUTER *************     0.1             Time(sec.)%123456.703125"},
		{-0.0868f, -86399.9f,
		 "This COMPUTER *************    -0.1             Time(sec.)%-86399.8984375"},
	};
	fresh_screen_of_record();
	for (const figures_case &c : cases) {
		SCOPED_TRACE(c.own_row);
		// Each case shares one grid, so without this the tail of a long "%" field could outlast a
		// later, shorter one.
		clear_screen();
		// Columns 28 to 45 lie within the 69-character rule, which must overwrite them.
		write_text_item(8, 28, "Calculation: 7500 ");
		show_results(c.steps_per_second, c.elapsed_seconds);
		EXPECT_EQ(grid_row(8), rule_line) << "the counter line is covered";
		EXPECT_EQ(grid_row(9), header_line);
		for (const reference_row &reference : reference_rows)
			EXPECT_EQ(grid_row(reference.row), reference.text);
		EXPECT_EQ(grid_row(19), rule_line);
		EXPECT_EQ(grid_row(20), c.own_row);
		// An all-blank row reads as "": find_last_not_of gives npos, and adding 1 wraps it to
		// length 0.
		for (int row : {1, 7, 21, 22})
			EXPECT_EQ(grid_row(row), "") << "row " << row;
		const screen_grid &grid = screen_of_record();
		// ASSERT ends the whole test at the first wrong cell, rather than reporting up to 1040 of
		// them.
		for (int row = 8; row <= 20; row++)
			for (int column = 1; column <= 80; column++)
				ASSERT_EQ(grid_cell(grid, row, column).attribute, 7) << row << "," << column;
		EXPECT_EQ(grid.cursor_row, 21);
		EXPECT_EQ(grid.cursor_column, 1);
	}
}

TEST(table, frame_texts_have_their_lengths)
{
	EXPECT_EQ(title_text.size(), 19u);
	EXPECT_EQ(maker_text.size(), 25u);
	EXPECT_NE(maker_text.front(), ' ');
	EXPECT_NE(maker_text.back(), ' ');
	EXPECT_EQ(prompt_text.size(), 19u);
	// Equal lengths let the end caption cover the start caption exactly, with nothing left over.
	EXPECT_EQ(start_caption.size(), 8u);
	EXPECT_EQ(end_caption.size(), 8u);
}
