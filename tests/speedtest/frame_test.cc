// The screen frame of a test run on the screen of record, cell by cell.
#include "speedtest.h"

#include "console.h"
#include "screen_of_record_text.h"

#include <gtest/gtest.h>

namespace {
// The character each cell of rows 1 to 7 holds while the steps run.
int expected_frame_cell(int row, int column)
{
	if (row == 1 && column >= 27 && column <= 45)
		return static_cast<unsigned char>(title_text[column - 27]);
	if (row == 2 && column >= 24 && column <= 48)
		return static_cast<unsigned char>(maker_text[column - 24]);
	if (row == 3 && column >= 33 && column <= 40)
		return static_cast<unsigned char>(start_caption[column - 33]);
	if (column < 25 || column > 47 || row < 3 || row > 7)
		return ' ';
	bool left = column == 25;
	bool right = column == 47;
	if (row == 3)
		return left ? 201 : right ? 187 : 205;
	if (row == 7)
		return left ? 200 : right ? 188 : 205;
	if (left || right)
		return 186;
	if (row == 5 && column >= 32 && column <= 40)
		return 177;
	return 176;
}
} // namespace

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
			ASSERT_EQ(cell.character, expected_frame_cell(row, column)) << row << "," << column;
			ASSERT_EQ(cell.attribute, 7) << row << "," << column;
		}
	EXPECT_EQ(grid.cursor_row, 4);
	EXPECT_EQ(grid.cursor_column, 1);
}
