// The mirror of the screen of record: what the terminal shows, the bytes
// that change it, and the plain-text form of the grid. Pure: it makes
// bytes and sends nothing.
#pragma once

#include "terminal/cp437.h"
#include "terminal/features.h"
#include "terminal/grid.h"

#include <cstdint>
#include <string>
#include <vector>

// The bytes sent for one cell character.
struct glyph_bytes {
	char bytes[4];
	std::uint8_t length;
};

// What the terminal shows, kept so that a refresh sends only what changed.
struct terminal_mirror {
	int window_rows = 25; // cells beyond the window are cut, never wrapped
	int window_columns = 80;
	int shown_rows = 0; // the size of the grid the copy was made for
	int shown_columns = 0;
	std::vector<screen_cell> shown; // the copy, one cell per grid cell
	screen_cell erase_cell;         // the blank the last clear left
	bool erase_pending = false;     // the terminal is to be erased before the next cells
	int cursor_row = 0;             // the terminal's cursor; 0 when unknown
	int cursor_column = 0;
	int sgr_foreground = -1; // the terminal's colour codes (ANSI numbers or 24-bit codes); -1 when unknown
	int sgr_background = -1;
	int sgr_blink = -1;
	terminal_features terminal; // the glyph and colour forms, and whether an erase fills in the background
	glyph_bytes glyphs[256];
	std::uint64_t generation_sent = ~std::uint64_t{0};
};

// Takes the terminal's features: the glyph form (UTF-8 or look-alikes),
// whether colours are sent and in which form, and whether a clear leaves
// the erase to the terminal or paints the cleared cells.
void mirror_setup(terminal_mirror &mirror, const terminal_features &terminal);

// Takes the grid's size and blank as what the terminal shows before any clear.
void mirror_attach(terminal_mirror &mirror, const screen_grid &grid);

// Records a clear of the grid: the next render erases the terminal first.
void mirror_cleared(terminal_mirror &mirror, const screen_grid &grid);

// Forgets what the terminal shows: the next render sends the whole screen.
void mirror_resend(terminal_mirror &mirror);

// Appends to out the bytes that bring the terminal to the grid: changed
// cells only, then the cursor where the grid has it (when place_cursor is
// false, only if a cell was sent); gives whether any cell was sent.
bool mirror_render(terminal_mirror &mirror, const screen_grid &grid, std::string &out, bool place_cursor = true);

// Appends what the program's end leaves after the last render: the
// terminal's own colours, and the cursor at column 1 of a blank row below
// the grid's cursor and all its text, one line scrolled up where the
// window has no such row. A grid with no text left is erased in the
// terminal's own colours, the cursor at (1,1); one never cleared nor
// written leaves the terminal as found. No cell of text changes.
void mirror_leave(terminal_mirror &mirror, const screen_grid &grid, std::string &out);

// The last row of the grid that shows something; 0 when none does.
int last_row_with_text(const screen_grid &grid);

// The grid as plain text in the mirror's glyphs (UTF-8 or the ASCII
// look-alikes): rows 1 to the last non-blank one, trailing blanks cut.
std::string plain_text_of(const terminal_mirror &mirror, const screen_grid &grid);
