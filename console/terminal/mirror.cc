// The mirror of the screen of record: a copy of what the terminal shows,
// and the bytes that bring the terminal to the grid. A render sends only
// the cells that differ from the copy: cursor moves only where the next
// cell is not the next column, colour parameters only where they change.
// Colours go as the sixteen ANSI colours, which the terminal's theme
// shows as it likes, or, where the terminal shows any RGB colour, as
// 24-bit SGR with the exact values of the VGA text mode.
// Pure: no system calls; the host terminal (tty.cc) sends what it makes.
#include "terminal/mirror.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <string>

namespace {

// ANSI colour number of each PC colour 0-7 (PC 1 blue is ANSI 4, PC 4 red is ANSI 1, ...).
constexpr int ansi_of_pc[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// The sixteen colours of the VGA text mode as 0xRRGGBB, by PC colour number.
constexpr std::uint32_t vga_rgb[16] = {
	0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA, 0xAA5500, 0xAAAAAA,
	0x555555, 0x5555FF, 0x55FF55, 0x55FFFF, 0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF,
};

// The code of a PC colour sent in 24-bit form: this base plus the colour
// number, beyond every SGR number, so that it never equals an ANSI code.
constexpr int direct_code_base = 256;

// The colour code of a cell's foreground: 39 for the default, 30-37 or
// 90-97, or a 24-bit code for a terminal that takes them.
int foreground_code(const terminal_mirror &mirror, const screen_cell &cell)
{
	if (cell.colour_flags & colour_default_foreground)
		return 39;
	int pc = cell.attribute & 0x0F;
	if (mirror.terminal.direct_colour)
		return direct_code_base + pc;
	// A terminal of eight colours shows the bright ones as their base colour.
	bool bright = (pc & 8) != 0 && mirror.terminal.bright_colours;
	return (bright ? 90 : 30) + ansi_of_pc[pc & 7];
}

// The colour code of a cell's background: 49 for the default, 40-47, or a 24-bit code.
int background_code(const terminal_mirror &mirror, const screen_cell &cell)
{
	if (cell.colour_flags & colour_default_background)
		return 49;
	int pc = (cell.attribute >> 4) & 7;
	if (mirror.terminal.direct_colour)
		return direct_code_base + pc;
	return 40 + ansi_of_pc[pc];
}

// 1 when the cell blinks (attribute bit 7), else 0.
int blink_of(const screen_cell &cell)
{
	return (cell.attribute & 0x80) ? 1 : 0;
}

// Appends a non-negative number in decimal.
void append_number(std::string &out, int value)
{
	char digits[12];
	auto result = std::to_chars(digits, digits + sizeof digits, value);
	out.append(digits, result.ptr);
}

// Appends the SGR parameters of a colour code: the ANSI number itself, or
// 38;2;R;G;B (48;2;R;G;B for a background) with the VGA values.
void append_colour(std::string &out, int code, bool foreground)
{
	if (code < direct_code_base) {
		append_number(out, code);
		return;
	}
	std::uint32_t rgb = vga_rgb[code - direct_code_base];
	out += foreground ? "38;2;" : "48;2;";
	append_number(out, static_cast<int>(rgb >> 16));
	out += ';';
	append_number(out, static_cast<int>((rgb >> 8) & 0xFF));
	out += ';';
	append_number(out, static_cast<int>(rgb & 0xFF));
}

// The count of decimal digits of a positive number.
int digit_count(int value)
{
	int count = 1;
	while (value >= 10) {
		value /= 10;
		count++;
	}
	return count;
}

// Whether the terminal's present colours are those of the cell.
bool sgr_matches(const terminal_mirror &mirror, const screen_cell &cell)
{
	if (mirror.sgr_blink < 0 || blink_of(cell) != mirror.sgr_blink)
		return false;
	if (!mirror.terminal.colour)
		return true;
	return foreground_code(mirror, cell) == mirror.sgr_foreground &&
	       background_code(mirror, cell) == mirror.sgr_background;
}

// The most parameters one SGR carries: some terminals (mlterm) drop a
// longer one whole.
constexpr int sgr_parameters_limit = 10;

// Appends the SGR that gives the terminal the cell's colours, if they
// differ: one sequence while its parameters stay within the limit, the
// next group of parameters (a colour in 24 bits is five) in a sequence of
// its own otherwise. Blink goes off by a reset, SGR 0, which every entry
// declares, and the colours after it.
void emit_sgr(terminal_mirror &mirror, const screen_cell &cell, std::string &out)
{
	if (sgr_matches(mirror, cell))
		return;
	int foreground = mirror.terminal.colour ? foreground_code(mirror, cell) : 0;
	int background = mirror.terminal.colour ? background_code(mirror, cell) : 0;
	int blink = blink_of(cell);
	int in_sequence = 0; // parameters in the open sequence; 0 when none is open
	auto group = [&](int count) {
		if (in_sequence > 0 && in_sequence + count > sgr_parameters_limit) {
			out += 'm';
			in_sequence = 0;
		}
		out += in_sequence == 0 ? "\x1b[" : ";";
		in_sequence += count;
	};
	auto colour_group = [&](int code, bool is_foreground) {
		group(code < direct_code_base ? 1 : 5);
		append_colour(out, code, is_foreground);
	};
	bool reset = mirror.sgr_blink < 0 || (mirror.sgr_blink == 1 && blink == 0);
	if (reset) {
		// Unknown state, or blink to end: start from the terminal's reset state.
		group(1);
		out += '0';
		if (blink) {
			group(1);
			out += '5';
		}
		if (mirror.terminal.colour) {
			colour_group(foreground, true);
			colour_group(background, false);
		}
	} else {
		if (blink != mirror.sgr_blink) {
			group(1);
			out += '5';
		}
		if (mirror.terminal.colour && foreground != mirror.sgr_foreground)
			colour_group(foreground, true);
		if (mirror.terminal.colour && background != mirror.sgr_background)
			colour_group(background, false);
	}
	if (in_sequence > 0)
		out += 'm';
	mirror.sgr_foreground = foreground;
	mirror.sgr_background = background;
	mirror.sgr_blink = blink;
}

// Appends the cheapest move of the terminal's cursor to the position: none
// when it stands there, the unchanged cells in between when they are
// shorter, a column move within the row where the terminal's entry
// declares one, else a full cursor position.
void move_to(terminal_mirror &mirror, int row, int column, const screen_cell *shown_row, std::string &out)
{
	if (mirror.cursor_row == row && mirror.cursor_column == column)
		return;
	if (mirror.cursor_row == row && mirror.cursor_column > 0 && mirror.terminal.column_move) {
		int column_move_length = 3 + (column == 1 ? 0 : digit_count(column));
		if (column > mirror.cursor_column) {
			// Resending the cells in between costs their glyph bytes; it
			// needs them all in the colours the terminal has now.
			int cost = 0;
			bool cheaper = true;
			for (int c = mirror.cursor_column; c < column && cheaper; c++) {
				const screen_cell &cell = shown_row[c - 1];
				cost += mirror.glyphs[cell.character].length;
				cheaper = cost < column_move_length && sgr_matches(mirror, cell);
			}
			if (cheaper) {
				for (int c = mirror.cursor_column; c < column; c++) {
					const glyph_bytes &glyph = mirror.glyphs[shown_row[c - 1].character];
					out.append(glyph.bytes, glyph.length);
				}
				mirror.cursor_column = column;
				return;
			}
		}
		out += "\x1b[";
		if (column != 1)
			append_number(out, column);
		out += 'G';
		mirror.cursor_column = column;
		return;
	}
	out += "\x1b[";
	if (row != 1)
		append_number(out, row);
	if (column != 1) {
		out += ';';
		append_number(out, column);
	}
	out += 'H';
	mirror.cursor_row = row;
	mirror.cursor_column = column;
}

// Makes the copy the size of the grid, every cell the erase blank.
void reshape_copy(terminal_mirror &mirror, const screen_grid &grid)
{
	mirror.shown_rows = grid.rows;
	mirror.shown_columns = grid.columns;
	mirror.shown.assign(grid.cells.size(), mirror.erase_cell);
}

// A blank in the terminal's own colours: what an erase leaves on a
// terminal that does not fill erased cells with the current background.
screen_cell default_blank()
{
	screen_cell blank;
	blank.colour_flags = colour_default_foreground | colour_default_background;
	return blank;
}

// Whether a cell shows nothing: a blank or a zero byte.
bool cell_is_blank(const screen_cell &cell)
{
	return cell.character == ' ' || cell.character == 0;
}

// Whether a 1-based row of the grid shows nothing at all.
bool row_is_blank(const screen_grid &grid, int row)
{
	const screen_cell *cells = grid.cells.data() + static_cast<std::ptrdiff_t>(row - 1) * grid.columns;
	return std::all_of(cells, cells + grid.columns, cell_is_blank);
}

// The most rows and columns of a window that a clear paints: more than
// the largest screen shows in the smallest font, so that a window that
// reports an absurd size (65535x65535) costs a clear half a megabyte at
// most, not gigabytes.
constexpr int paint_rows_limit = 512;
constexpr int paint_columns_limit = 1024;

// Paints the cells of the window that the grid does not cover (right of
// its columns, below its rows) in the blank's colours: a terminal that
// erases in its own colours left them so, and the whole window shows the
// clear, as a terminal that erases in the background shows it.
void paint_beyond_grid(terminal_mirror &mirror, const screen_grid &grid, std::string &out)
{
	int rows = std::min(mirror.window_rows, paint_rows_limit);
	int columns = std::min(mirror.window_columns, paint_columns_limit);
	emit_sgr(mirror, mirror.erase_cell, out);
	for (int row = 1; row <= rows; row++) {
		int first = row <= grid.rows ? grid.columns + 1 : 1;
		if (first > columns)
			continue;
		out += "\x1b[";
		append_number(out, row);
		out += ';';
		append_number(out, first);
		out += 'H';
		out.append(static_cast<std::size_t>(columns - first + 1), ' ');
		// At the window's last column the terminal holds a pending wrap:
		// only a full cursor position is safe next.
		mirror.cursor_row = 0;
		mirror.cursor_column = 0;
	}
}

} // namespace

int last_row_with_text(const screen_grid &grid)
{
	for (int row = grid.rows; row >= 1; row--)
		if (!row_is_blank(grid, row))
			return row;
	return 0;
}

void mirror_setup(terminal_mirror &mirror, const terminal_features &terminal)
{
	mirror.terminal = terminal;
	for (int code = 0; code < 256; code++) {
		glyph_bytes &glyph = mirror.glyphs[code];
		if (terminal.utf8) {
			glyph.length = static_cast<std::uint8_t>(utf8_encode(cp437_glyphs[code].unicode, glyph.bytes));
		} else {
			glyph.bytes[0] = cp437_glyphs[code].look_alike;
			glyph.length = 1;
		}
	}
}

void mirror_attach(terminal_mirror &mirror, const screen_grid &grid)
{
	mirror.erase_cell = grid.pen;
	mirror.erase_cell.character = ' ';
	mirror.shown = grid.cells;
	mirror.shown_rows = grid.rows;
	mirror.shown_columns = grid.columns;
	mirror.erase_pending = false;
	mirror.cursor_row = 0;
	mirror.cursor_column = 0;
	mirror.sgr_foreground = mirror.sgr_background = mirror.sgr_blink = -1;
	mirror.generation_sent = ~std::uint64_t{0};
}

void mirror_cleared(terminal_mirror &mirror, const screen_grid &grid)
{
	mirror.erase_cell = grid.pen;
	mirror.erase_cell.character = ' ';
	mirror.erase_pending = true;
}

void mirror_resend(terminal_mirror &mirror)
{
	mirror.erase_pending = true;
	mirror.cursor_row = 0;
	mirror.cursor_column = 0;
	mirror.sgr_foreground = mirror.sgr_background = mirror.sgr_blink = -1;
}

bool mirror_render(terminal_mirror &mirror, const screen_grid &grid, std::string &out, bool place_cursor)
{
	bool sent = false;
	if (mirror.shown_rows != grid.rows || mirror.shown_columns != grid.columns) {
		reshape_copy(mirror, grid);
		mirror.erase_pending = true;
	}
	if (mirror.erase_pending) {
		// Erase in display in the blank's colours; the scrollback is left alone.
		emit_sgr(mirror, mirror.erase_cell, out);
		out += "\x1b[H";
		out += mirror.terminal.erase_display;
		mirror.cursor_row = 1;
		mirror.cursor_column = 1;
		// A terminal that erases in its own colours shows the default blank
		// everywhere: the cells below then differ from it and are painted.
		bool painted =
			!mirror.terminal.background_erase && mirror.terminal.colour && !(mirror.erase_cell == default_blank());
		std::fill(mirror.shown.begin(), mirror.shown.end(), painted ? default_blank() : mirror.erase_cell);
		if (painted)
			paint_beyond_grid(mirror, grid, out);
		mirror.erase_pending = false;
		sent = true;
	}
	int rows = std::min(grid.rows, mirror.window_rows);
	int columns = std::min(grid.columns, mirror.window_columns);
	if (rows <= 0 || columns <= 0)
		return sent;
	for (int r = 0; r < rows; r++) {
		const screen_cell *wanted = grid.cells.data() + static_cast<std::ptrdiff_t>(r) * grid.columns;
		screen_cell *shown = mirror.shown.data() + static_cast<std::ptrdiff_t>(r) * grid.columns;
		if (std::equal(wanted, wanted + columns, shown))
			continue;
		for (int c = 0; c < columns; c++) {
			if (wanted[c] == shown[c])
				continue;
			move_to(mirror, r + 1, c + 1, shown, out);
			emit_sgr(mirror, wanted[c], out);
			const glyph_bytes &glyph = mirror.glyphs[wanted[c].character];
			out.append(glyph.bytes, glyph.length);
			shown[c] = wanted[c];
			sent = true;
			if (c + 1 == mirror.window_columns) {
				// At the window's last column the terminal holds a pending
				// wrap: only a full cursor position is safe next.
				mirror.cursor_row = 0;
				mirror.cursor_column = 0;
			} else {
				mirror.cursor_column = c + 2;
			}
		}
	}
	if (!place_cursor && !sent)
		return false;
	// The cursor where the grid has it, or on the last cell the window has.
	int row = std::clamp(grid.cursor_row, 1, rows);
	int column = std::clamp(grid.cursor_column, 1, columns);
	move_to(mirror, row, column, mirror.shown.data() + static_cast<std::ptrdiff_t>(row - 1) * grid.columns, out);
	return sent;
}

void mirror_leave(terminal_mirror &mirror, const screen_grid &grid, std::string &out)
{
	constexpr char reset[] = "\x1b[0m";
	int text_rows = last_row_with_text(grid);
	if (text_rows == 0 && !grid.cleared) {
		// The program has drawn nothing: the screen and the cursor as found.
		out += reset;
	} else if (text_rows == 0) {
		// Nothing of the program stays: the screen is erased in the
		// terminal's own colours, and the cursor stands at the top.
		out += reset;
		out += "\x1b[H";
		out += mirror.terminal.erase_display;
		mirror.cursor_row = 1;
		mirror.cursor_column = 1;
		std::fill(mirror.shown.begin(), mirror.shown.end(), default_blank());
	} else {
		// Column 1 of the first blank row below the cursor and below all text.
		int row = grid.cursor_row;
		if (grid.cursor_column > 1 || !row_is_blank(grid, row))
			row++;
		row = std::max(row, text_rows + 1);
		if (row <= mirror.window_rows) {
			if (mirror.cursor_row != row || mirror.cursor_column != 1) {
				out += "\x1b[";
				if (row != 1)
					append_number(out, row);
				out += 'H';
			}
			out += reset;
		} else {
			// The window has no such row: one line scrolls up from its last
			// row, the new row in the terminal's own colours.
			out += reset;
			out += "\x1b[";
			append_number(out, mirror.window_rows);
			out += "H\r\n";
			row = mirror.window_rows;
		}
		mirror.cursor_row = row;
		mirror.cursor_column = 1;
	}
	mirror.sgr_foreground = mirror.terminal.colour ? 39 : 0;
	mirror.sgr_background = mirror.terminal.colour ? 49 : 0;
	mirror.sgr_blink = 0;
}

std::string plain_text_of(const terminal_mirror &mirror, const screen_grid &grid)
{
	std::string text;
	std::string pending_rows; // blank rows are kept only when a later row has text
	for (int r = 1; r <= grid.rows; r++) {
		int last = 0;
		for (int c = 1; c <= grid.columns; c++) {
			std::uint8_t character = grid_cell(grid, r, c).character;
			if (character != ' ' && character != 0)
				last = c;
		}
		if (last == 0) {
			pending_rows += '\n';
			continue;
		}
		text += pending_rows;
		pending_rows.clear();
		for (int c = 1; c <= last; c++) {
			const glyph_bytes &glyph = mirror.glyphs[grid_cell(grid, r, c).character];
			text.append(glyph.bytes, glyph.length);
		}
		text += '\n';
	}
	return text;
}
