// The screen of record: a grid of code page 437 cells with attributes,
// the cursor and the current attribute. The terminal is only its mirror.
#pragma once

#include <cstdint>
#include <vector>

// Colour flags of a cell: the terminal's own default colour stands in for
// the foreground or background bits (a report program keeps the colours
// it finds, and a terminal cannot tell what they are).
enum : std::uint8_t {
	colour_default_foreground = 1,
	colour_default_background = 2,
};

struct screen_cell {
	std::uint8_t character = ' ';
	std::uint8_t attribute = 7;
	std::uint8_t colour_flags = 0;

	bool operator==(const screen_cell &) const = default;
};

struct screen_grid {
	int rows = 25;
	int columns = 80;
	std::vector<screen_cell> cells;
	int cursor_row = 1;           // 1-based
	int cursor_column = 1;        // 1-based
	screen_cell pen;              // current attribute; its character is a blank
	bool wrap_whole_items = true; // a text that would run past the last column starts on the next row
	std::uint64_t generation = 0; // bumped on every change, so the mirror can tell there is work
	bool cleared = false;         // false until the first clear: what the terminal shows is unknown
};

// The one grid of this program instance.
screen_grid &screen_of_record();

// Sizes the grid and fills it with blanks in the pen's colours.
void grid_reset(screen_grid &grid, int rows, int columns, screen_cell pen);

// Every cell blank in the pen's colours; cursor to (1,1).
void grid_clear(screen_grid &grid);

// Moves the cursor, clamped to the grid.
void grid_place_cursor(screen_grid &grid, int row, int column);

// Stores one character at the cursor and moves right, wrapping past the last column.
void grid_put(screen_grid &grid, std::uint8_t character);

// Stores a text; in whole-item mode a text that would run past the last
// column is begun at column 1 of the next row.
void grid_put_text(screen_grid &grid, const char *text, std::size_t length);

// Cursor to column 1 of the next row; past the last row the grid scrolls up one row.
void grid_end_line(screen_grid &grid);

// The cell at a 1-based position.
const screen_cell &grid_cell(const screen_grid &grid, int row, int column);
