// Reading the screen of record in tests: a fresh 80x25 grid and its texts.
#pragma once

#include "terminal/grid.h"

#include <string>

// A blank 80x25 grid in attribute 7, as the speed test's start leaves it.
inline void fresh_screen_of_record()
{
	grid_reset(screen_of_record(), 25, 80, screen_cell{});
}

// Characters of a row of the screen of record from a column, for a number of cells.
inline std::string grid_text(int row, int column, int length)
{
	std::string text;
	for (int c = column; c < column + length; c++)
		text += static_cast<char>(grid_cell(screen_of_record(), row, c).character);
	return text;
}

// A whole row of the screen of record with trailing blanks cut.
inline std::string grid_row(int row)
{
	std::string text = grid_text(row, 1, screen_of_record().columns);
	return text.substr(0, text.find_last_not_of(' ') + 1);
}
