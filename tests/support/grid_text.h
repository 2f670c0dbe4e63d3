// Reading the screen of record in tests: a fresh 80x25 grid, a row's
// characters as bytes, and a row as the user sees it (UTF-8).
#pragma once

#include "literal_screens.h"
#include "terminal/grid.h"

#include <string>

// A blank 80x25 grid in attribute 7, as the speed test's start leaves it.
inline void fresh_screen_of_record()
{
	grid_reset(screen_of_record(), 25, 80, screen_cell{});
}

// The character bytes of a row of a grid from a column, for a number of cells.
inline std::string grid_bytes(const screen_grid &grid, int row, int column, int length)
{
	std::string text;
	for (int c = column; c < column + length; c++)
		text += static_cast<char>(grid_cell(grid, row, c).character);
	return text;
}

// Characters of a row of the screen of record from a column, for a number of cells.
inline std::string grid_text(int row, int column, int length)
{
	return grid_bytes(screen_of_record(), row, column, length);
}

// A whole row of the screen of record with trailing blanks cut.
inline std::string grid_row(int row)
{
	std::string text = grid_text(row, 1, screen_of_record().columns);
	return text.substr(0, text.find_last_not_of(' ') + 1);
}

// A row of a grid as UTF-8 (code page 437 shapes as the tests expect them), trailing blanks cut.
inline std::string grid_row_utf8(const screen_grid &grid, int row)
{
	std::string text;
	for (int column = 1; column <= grid.columns; column++)
		text += literal::cp437_utf8(grid_cell(grid, row, column).character);
	return text.substr(0, text.find_last_not_of(' ') + 1);
}
