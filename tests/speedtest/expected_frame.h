// The character each cell of rows 1 to 7 holds during a test run: the frame,
// the title and maker lines, the caption, and the track or the finished bar.
#pragma once

#include "speedtest.h"

// The expected code page 437 character at a cell; `finished` for the screen
// after the steps (end caption, bar in columns 32 to 41), else as they begin.
inline int expected_frame_cell(int row, int column, bool finished)
{
	if (row == 1 && column >= 27 && column <= 45)
		return static_cast<unsigned char>(title_text[column - 27]);
	if (row == 2 && column >= 24 && column <= 48)
		return static_cast<unsigned char>(maker_text[column - 24]);
	if (row == 3 && column >= 33 && column <= 40)
		return static_cast<unsigned char>((finished ? end_caption : start_caption)[column - 33]);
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
	if (row == 5 && column >= 32 && column <= (finished ? 41 : 40))
		return finished ? 219 : 177;
	return 176;
}
