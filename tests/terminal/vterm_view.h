// An in-process terminal emulator (libvterm) that the mirror's bytes are
// fed into, so tests see the cells a terminal would show.
#pragma once

#include <string>
#include <string_view>
#include <vterm.h>

struct vterm_view {
	VTerm *terminal = nullptr;
	VTermScreen *screen = nullptr;
	VTermState *state = nullptr;
	int scrolled = 0; // lines pushed off the top: must stay 0
};

// One shown cell: its UTF-8 text and colours (ANSI 0-15, -1 the default,
// 99 a 24-bit colour, which is also given as 0xRRGGBB; -1 for any other).
struct vterm_view_cell {
	std::string text;
	int foreground;
	int background;
	long foreground_rgb;
	long background_rgb;
	bool blink;
};

// Counts lines that scroll off the top.
inline int vterm_view_push_line(int, const VTermScreenCell *, void *data)
{
	static_cast<vterm_view *>(data)->scrolled++;
	return 1;
}

// A blank emulator of the size.
inline void vterm_view_open(vterm_view &view, int rows, int columns)
{
	view.terminal = vterm_new(rows, columns);
	vterm_set_utf8(view.terminal, 1);
	view.screen = vterm_obtain_screen(view.terminal);
	view.state = vterm_obtain_state(view.terminal);
	static VTermScreenCallbacks callbacks{};
	callbacks.sb_pushline = vterm_view_push_line;
	vterm_screen_set_callbacks(view.screen, &callbacks, &view);
	vterm_screen_reset(view.screen, 1);
}

// Frees the emulator.
inline void vterm_view_close(vterm_view &view)
{
	vterm_free(view.terminal);
	view.terminal = nullptr;
}

// Feeds bytes as a terminal receives them.
inline void vterm_view_feed(vterm_view &view, std::string_view bytes)
{
	vterm_input_write(view.terminal, bytes.data(), bytes.size());
	vterm_screen_flush_damage(view.screen);
}

// The ANSI index of a colour, -1 for the default.
inline int vterm_view_colour(const VTermColor &colour, bool foreground)
{
	if (foreground ? VTERM_COLOR_IS_DEFAULT_FG(&colour) : VTERM_COLOR_IS_DEFAULT_BG(&colour))
		return -1;
	if (VTERM_COLOR_IS_INDEXED(&colour))
		return colour.indexed.idx;
	return 99; // a 24-bit colour
}

// A 24-bit colour as 0xRRGGBB; -1 for the default or an indexed one.
inline long vterm_view_rgb(const VTermColor &colour, bool foreground)
{
	if (vterm_view_colour(colour, foreground) != 99)
		return -1;
	return long{colour.rgb.red} << 16 | long{colour.rgb.green} << 8 | long{colour.rgb.blue};
}

// The cell at a 1-based position.
inline vterm_view_cell vterm_view_cell_at(const vterm_view &view, int row, int column)
{
	VTermScreenCell cell{};
	vterm_screen_get_cell(view.screen, VTermPos{row - 1, column - 1}, &cell);
	vterm_view_cell result{};
	char32_t code = cell.chars[0] == 0 ? U' ' : static_cast<char32_t>(cell.chars[0]);
	if (code < 0x80) {
		result.text += static_cast<char>(code);
	} else if (code < 0x800) {
		result.text += static_cast<char>(0xC0 | (code >> 6));
		result.text += static_cast<char>(0x80 | (code & 0x3F));
	} else {
		result.text += static_cast<char>(0xE0 | (code >> 12));
		result.text += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
		result.text += static_cast<char>(0x80 | (code & 0x3F));
	}
	result.foreground = vterm_view_colour(cell.fg, true);
	result.background = vterm_view_colour(cell.bg, false);
	result.foreground_rgb = vterm_view_rgb(cell.fg, true);
	result.background_rgb = vterm_view_rgb(cell.bg, false);
	result.blink = cell.attrs.blink != 0;
	return result;
}

// The row's text, trailing blanks cut.
inline std::string vterm_view_row(const vterm_view &view, int row, int columns)
{
	std::string text;
	for (int c = 1; c <= columns; c++)
		text += vterm_view_cell_at(view, row, c).text;
	while (!text.empty() && text.back() == ' ')
		text.pop_back();
	return text;
}

// The cursor's 1-based position.
inline void vterm_view_cursor(const vterm_view &view, int *row, int *column)
{
	VTermPos position{};
	vterm_state_get_cursorpos(view.state, &position);
	*row = position.row + 1;
	*column = position.col + 1;
}
