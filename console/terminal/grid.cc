// The screen of record: the cell grid and the cursor, as video memory holds them.
#include "terminal/grid.h"

#include <algorithm>

namespace {
screen_grid the_grid;

// The blank a clear or a scroll leaves in the pen's colours.
screen_cell blank_of(const screen_cell &pen)
{
	screen_cell blank = pen;
	blank.character = ' ';
	return blank;
}

// Moves every row up by one and blanks the last row.
void scroll_up(screen_grid &grid)
{
	auto width = static_cast<std::ptrdiff_t>(grid.columns);
	std::move(grid.cells.begin() + width, grid.cells.end(), grid.cells.begin());
	std::fill(grid.cells.end() - width, grid.cells.end(), blank_of(grid.pen));
}
} // namespace

screen_grid &screen_of_record()
{
	return the_grid;
}

void grid_reset(screen_grid &grid, int rows, int columns, screen_cell pen)
{
	grid.rows = rows;
	grid.columns = columns;
	grid.pen = blank_of(pen);
	grid.cells.assign(static_cast<std::size_t>(rows) * static_cast<std::size_t>(columns), grid.pen);
	grid.cursor_row = 1;
	grid.cursor_column = 1;
	grid.cleared = false;
	grid.generation++;
}

void grid_clear(screen_grid &grid)
{
	std::fill(grid.cells.begin(), grid.cells.end(), blank_of(grid.pen));
	grid.cursor_row = 1;
	grid.cursor_column = 1;
	grid.cleared = true;
	grid.generation++;
}

void grid_place_cursor(screen_grid &grid, int row, int column)
{
	grid.cursor_row = std::clamp(row, 1, grid.rows);
	grid.cursor_column = std::clamp(column, 1, grid.columns);
	grid.generation++;
}

void grid_put(screen_grid &grid, std::uint8_t character)
{
	if (grid.cursor_column > grid.columns)
		grid_end_line(grid);
	auto index = static_cast<std::size_t>((grid.cursor_row - 1) * grid.columns + grid.cursor_column - 1);
	screen_cell &cell = grid.cells[index];
	cell = grid.pen;
	cell.character = character;
	grid.cursor_column++;
	if (grid.cursor_column > grid.columns)
		grid_end_line(grid);
	grid.generation++;
}

void grid_put_text(screen_grid &grid, const char *text, std::size_t length)
{
	if (length == 0)
		return;
	if (grid.wrap_whole_items && grid.cursor_column > 1 &&
	    grid.cursor_column - 1 + static_cast<long>(length) > grid.columns)
		grid_end_line(grid);
	// Row by row: the part of the text that fits the row from the cursor,
	// then the line end that grid_put would make past the last column.
	std::size_t done = 0;
	while (done < length) {
		if (grid.cursor_column > grid.columns)
			grid_end_line(grid);
		auto room = static_cast<std::size_t>(grid.columns - grid.cursor_column + 1);
		std::size_t run = std::min(room, length - done);
		auto index = static_cast<std::size_t>((grid.cursor_row - 1) * grid.columns + grid.cursor_column - 1);
		screen_cell *cell = grid.cells.data() + index;
		screen_cell stamp = grid.pen; // a local copy: the stores cannot change it
		for (std::size_t i = 0; i < run; i++) {
			stamp.character = static_cast<std::uint8_t>(text[done + i]);
			cell[i] = stamp;
		}
		done += run;
		grid.cursor_column += static_cast<int>(run);
		if (grid.cursor_column > grid.columns)
			grid_end_line(grid);
	}
	grid.generation++;
}

void grid_end_line(screen_grid &grid)
{
	grid.cursor_column = 1;
	if (grid.cursor_row < grid.rows)
		grid.cursor_row++;
	else
		scroll_up(grid);
	grid.generation++;
}

const screen_cell &grid_cell(const screen_grid &grid, int row, int column)
{
	return grid.cells[static_cast<std::size_t>((row - 1) * grid.columns + column - 1)];
}
