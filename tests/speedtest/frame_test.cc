// The screen frame of a test run on the screen of record, cell by cell.
#include "speedtest.h"

#include "console.h"
#include "expected_frame.h"
#include "screen_of_record_text.h"

#include <gtest/gtest.h>

TEST(frame, rows_1_to_7_when_the_steps_begin)
{
	fresh_screen_of_record();
	clear_screen();
	draw_frame();
	write_text_item(3, 33, start_caption);
	const screen_grid &grid = screen_of_record();
	for (int row = 1; row <= 25; row++)
		for (int column = 1; column <= 80; column++) {
			const screen_cell &cell = grid_cell(grid, row, column);
			ASSERT_EQ(cell.character, expected_frame_cell(row, column, false)) << row << "," << column;
			ASSERT_EQ(cell.attribute, 7) << row << "," << column;
		}
	EXPECT_EQ(grid.cursor_row, 4);
	EXPECT_EQ(grid.cursor_column, 1);
}
