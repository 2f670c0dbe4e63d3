// The mirror's bytes, fed into a real terminal emulator in-process: what
// a terminal shows after each refresh, and which bytes it took to get there.
#include "terminal/grid.h"
#include "terminal/mirror.h"
#include "base/locale.h"
#include "vterm_view.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

// A grid, a mirror of it and an emulator that receives the mirror's bytes.
class mirror : public ::testing::Test {
  protected:
	screen_grid grid;
	terminal_mirror shown;
	vterm_view view;
	std::string last_bytes;

	void open(int rows, int columns, int window_rows, int window_columns, bool utf8 = true, bool colour = true,
	          std::uint8_t flags = 0, bool direct_colour = false)
	{
		screen_cell pen;
		pen.attribute = 7;
		pen.colour_flags = flags;
		grid_reset(grid, rows, columns, pen);
		mirror_setup(shown, {.utf8 = utf8, .colour = colour, .direct_colour = direct_colour});
		mirror_attach(shown, grid);
		shown.window_rows = window_rows;
		shown.window_columns = window_columns;
		vterm_view_open(view, window_rows, window_columns);
	}

	void SetUp() override
	{
		open(25, 80, 25, 80);
	}
	void TearDown() override
	{
		vterm_view_close(view);
	}

	// One refresh: the bytes are kept for checks and fed to the emulator.
	void refresh()
	{
		last_bytes.clear();
		mirror_render(shown, grid, last_bytes);
		vterm_view_feed(view, last_bytes);
	}

	void clear()
	{
		grid_clear(grid);
		mirror_cleared(shown, grid);
	}

	void put(int row, int column, std::string_view text, std::uint8_t attribute = 7, std::uint8_t flags = 0)
	{
		grid.pen.attribute = attribute;
		grid.pen.colour_flags = flags;
		grid_place_cursor(grid, row, column);
		grid_put_text(grid, text.data(), text.size());
	}

	// The emulator shows every visible cell of the grid, colours included, and the cursor.
	void expect_terminal_shows_grid(bool colour = true)
	{
		int rows = std::min(grid.rows, shown.window_rows);
		int columns = std::min(grid.columns, shown.window_columns);
		for (int r = 1; r <= rows; r++)
			for (int c = 1; c <= columns; c++) {
				const screen_cell &cell = grid_cell(grid, r, c);
				vterm_view_cell seen = vterm_view_cell_at(view, r, c);
				char bytes[4];
				int length = shown.glyphs[cell.character].length;
				std::copy(shown.glyphs[cell.character].bytes, shown.glyphs[cell.character].bytes + length, bytes);
				ASSERT_EQ(seen.text, std::string(bytes, static_cast<std::size_t>(length))) << r << "," << c;
				if (colour && shown.terminal.direct_colour) {
					ASSERT_EQ(seen.foreground_rgb, expected_foreground_rgb(cell)) << r << "," << c;
					ASSERT_EQ(seen.background_rgb, expected_background_rgb(cell)) << r << "," << c;
				} else {
					ASSERT_EQ(seen.foreground, expected_foreground(cell, colour)) << r << "," << c;
					ASSERT_EQ(seen.background, expected_background(cell, colour)) << r << "," << c;
				}
				// Blink shows on a glyph only. A blank's blink is the emulator's
				// choice in erased cells (libvterm 0.1 keeps the pen's, 0.3 drops it).
				if (seen.text != " ") {
					ASSERT_EQ(seen.blink, (cell.attribute & 0x80) != 0) << r << "," << c;
				}
			}
		int row, column;
		vterm_view_cursor(view, &row, &column);
		EXPECT_EQ(row, std::min(grid.cursor_row, rows));
		EXPECT_EQ(column, std::min(grid.cursor_column, columns));
		EXPECT_EQ(view.scrolled, 0);
	}

	static int expected_foreground(const screen_cell &cell, bool colour)
	{
		static const int ansi[8] = {0, 4, 2, 6, 1, 5, 3, 7};
		if (!colour || (cell.colour_flags & colour_default_foreground))
			return -1;
		return ansi[cell.attribute & 7] + ((cell.attribute & 8) ? 8 : 0);
	}

	static int expected_background(const screen_cell &cell, bool colour)
	{
		static const int ansi[8] = {0, 4, 2, 6, 1, 5, 3, 7};
		if (!colour || (cell.colour_flags & colour_default_background))
			return -1;
		return ansi[(cell.attribute >> 4) & 7];
	}

	// The sixteen colours of the VGA text mode, by PC colour number.
	static constexpr long vga[16] = {
		0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA, 0xAA5500, 0xAAAAAA,
		0x555555, 0x5555FF, 0x55FF55, 0x55FFFF, 0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF,
	};

	// A cell's foreground as a 24-bit terminal shows it: -1 for the default.
	static long expected_foreground_rgb(const screen_cell &cell)
	{
		return (cell.colour_flags & colour_default_foreground) ? -1 : vga[cell.attribute & 15];
	}

	static long expected_background_rgb(const screen_cell &cell)
	{
		return (cell.colour_flags & colour_default_background) ? -1 : vga[(cell.attribute >> 4) & 7];
	}

	void random_changes();

	static int count(const std::string &haystack, std::string_view needle)
	{
		int found = 0;
		for (std::size_t at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + 1))
			found++;
		return found;
	}

	// PC colours 0-15 on each background 0-7, blink, and the terminal's own colours.
	void put_palette()
	{
		for (int background = 0; background < 8; background++)
			for (int foreground = 0; foreground < 16; foreground++)
				put(2 + background, 1 + foreground * 2, "X", static_cast<std::uint8_t>(background << 4 | foreground));
		put(12, 1, "blink", 0x87);
		put(13, 1, "default", 7, colour_default_foreground | colour_default_background);
		put(14, 1, "cyan on default", 3, colour_default_background);
	}
};

TEST_F(mirror, the_pc_palette_reaches_the_terminal_as_ansi_colours)
{
	clear();
	put_palette();
	refresh();
	expect_terminal_shows_grid();
	// Spot checks of the mapping in the emulator's own terms.
	EXPECT_EQ(vterm_view_cell_at(view, 2, 1 + 1 * 2).foreground, 4);  // PC blue
	EXPECT_EQ(vterm_view_cell_at(view, 2, 1 + 3 * 2).foreground, 6);  // PC cyan
	EXPECT_EQ(vterm_view_cell_at(view, 2, 1 + 4 * 2).foreground, 1);  // PC red
	EXPECT_EQ(vterm_view_cell_at(view, 2, 1 + 6 * 2).foreground, 3);  // PC brown
	EXPECT_EQ(vterm_view_cell_at(view, 2, 1 + 9 * 2).foreground, 12); // PC light blue
	EXPECT_EQ(vterm_view_cell_at(view, 6, 1).background, 1);          // PC red background
	EXPECT_NE(last_bytes.find("\x1b[0;37;40m"), std::string::npos);   // attribute 7 as light grey on black
}

TEST_F(mirror, the_pc_palette_reaches_a_24_bit_terminal_in_the_vga_values)
{
	vterm_view_close(view);
	open(25, 80, 25, 80, true, true, 0, true);
	clear();
	put_palette();
	refresh();
	expect_terminal_shows_grid();
	EXPECT_EQ(vterm_view_cell_at(view, 2, 1 + 6 * 2).foreground_rgb, 0xAA5500); // PC brown, not dark yellow
	EXPECT_EQ(vterm_view_cell_at(view, 14, 1).foreground_rgb, 0x00AAAA);
	EXPECT_EQ(vterm_view_cell_at(view, 14, 1).background, -1); // the terminal's own background
	EXPECT_EQ(vterm_view_cell_at(view, 13, 1).foreground, -1);
	// Attribute 7, from the reset state: 11 parameters in all, so the
	// background goes in a sequence of its own (no SGR over 10).
	EXPECT_NE(last_bytes.find("\x1b[0;38;2;170;170;170m\x1b[48;2;0;0;0m"), std::string::npos);
	// Every colour parameter is 38;2;R;G;B, 48;2;R;G;B or a default (39, 49).
	for (std::size_t at = last_bytes.find("\x1b["); at != std::string::npos; at = last_bytes.find("\x1b[", at + 1)) {
		std::size_t end = last_bytes.find_first_of("mHGJ", at + 2);
		ASSERT_NE(end, std::string::npos);
		if (last_bytes[end] != 'm')
			continue;
		std::vector<int> parameters;
		std::stringstream list(last_bytes.substr(at + 2, end - at - 2));
		for (std::string part; std::getline(list, part, ';');)
			parameters.push_back(std::stoi(part));
		for (std::size_t i = 0; i < parameters.size(); i++) {
			int p = parameters[i];
			if (p == 38 || p == 48) {
				ASSERT_LT(i + 4, parameters.size());
				ASSERT_EQ(parameters[i + 1], 2);
				i += 4;
			} else {
				ASSERT_TRUE(p == 0 || p == 5 || p == 25 || p == 39 || p == 49) << p;
			}
		}
	}
}

TEST_F(mirror, a_clear_erases_in_display_and_sends_only_the_cells_that_are_not_blank)
{
	put(5, 5, "before the clear");
	refresh();
	clear();
	put(3, 25, "\xC9\xCD\xCD\xBB"); // box corners and edges
	refresh();
	// The colours are already those of the blank: the erase comes first.
	EXPECT_EQ(last_bytes.rfind("\x1b[H\x1b[2J", 0), 0u) << last_bytes;
	EXPECT_EQ(last_bytes.find("\x1b[3J"), std::string::npos);
	EXPECT_EQ(last_bytes.find("\x1b[?1049"), std::string::npos);
	EXPECT_EQ(last_bytes.find("before"), std::string::npos);
	EXPECT_EQ(count(last_bytes, " "), 0); // no blank sent one by one
	EXPECT_EQ(vterm_view_row(view, 3, 80), std::string(24, ' ') + "╔══╗");
	expect_terminal_shows_grid();
}

TEST_F(mirror, unchanged_cells_are_not_sent_again)
{
	clear();
	put(8, 28, "Calculation: 1000 ");
	refresh();
	put(8, 28, "Calculation: 1001 ");
	refresh();
	// One digit changed: a move within the row, the digit, and the blank
	// after it rather than a move to the cursor behind it.
	EXPECT_EQ(last_bytes, "\x1b[44G1 ");
	refresh();
	EXPECT_EQ(last_bytes, ""); // nothing changed, nothing sent
	expect_terminal_shows_grid();
}

TEST_F(mirror, a_paced_render_without_changed_cells_leaves_the_cursor_alone)
{
	clear();
	put(22, 1, "Continue TEST(y/n)?");
	grid_end_line(grid);
	refresh();
	// The prompt written again, same text: the cursor passed over it but no cell changed.
	put(22, 1, "Continue TEST(y/n)?");
	last_bytes.clear();
	EXPECT_FALSE(mirror_render(shown, grid, last_bytes, false));
	EXPECT_EQ(last_bytes, "");
	grid_end_line(grid);
	refresh();
	EXPECT_EQ(last_bytes, "");
}

TEST_F(mirror, cursor_moves_only_where_the_next_cell_is_not_the_next_column)
{
	clear();
	refresh();
	put(8, 28, "Calculation:");
	put(8, 41, "1000");
	grid_place_cursor(grid, 8, 45);
	refresh();
	// One position for the row; the one unchanged blank between is cheaper sent than skipped.
	EXPECT_EQ(last_bytes, "\x1b[8;28HCalculation: 1000");
	put(8, 30, "X");
	put(8, 60, "Y");
	grid_place_cursor(grid, 8, 61);
	refresh();
	EXPECT_EQ(last_bytes, "\x1b[30GX\x1b[60GY");
	expect_terminal_shows_grid();
}

TEST_F(mirror, colour_parameters_are_sent_only_when_the_attribute_changes)
{
	clear();
	refresh();
	put(2, 1, "aaaa", 0x1E);
	put(2, 5, "bbbb", 0x1E);
	put(2, 9, "cc", 0x1A);
	refresh();
	EXPECT_EQ(last_bytes, "\x1b[2H\x1b[93;44maaaabbbb\x1b[92mcc");
	expect_terminal_shows_grid();
}

TEST_F(mirror, colour_parameters_in_24_bits_are_sent_only_when_the_attribute_changes)
{
	vterm_view_close(view);
	open(25, 80, 25, 80, true, true, 0, true);
	clear();
	refresh();
	put(2, 1, "aaaa", 0x1E);
	put(2, 5, "bbbb", 0x1E);
	put(2, 9, "cc", 0x1A);
	put(2, 11, "d", 0x1A, colour_default_foreground);
	refresh();
	EXPECT_EQ(last_bytes, "\x1b[2H\x1b[38;2;255;255;85;48;2;0;0;170maaaabbbb\x1b[38;2;85;255;85mcc\x1b[39md");
	expect_terminal_shows_grid();
}

TEST_F(mirror, without_colour_no_colour_parameters_are_sent_and_the_layout_stays)
{
	vterm_view_close(view);
	open(25, 80, 25, 80, true, false);
	clear();
	put(3, 25, "\xC9\xCD\xBB", 0x1E);
	put(4, 25, "cyan", 3);
	refresh();
	for (std::size_t at = last_bytes.find("\x1b["); at != std::string::npos; at = last_bytes.find("\x1b[", at + 1)) {
		std::size_t end = last_bytes.find_first_of("mHGJ", at + 2);
		ASSERT_NE(end, std::string::npos);
		if (last_bytes[end] == 'm') {
			EXPECT_EQ(last_bytes.substr(at, end - at + 1), "\x1b[0m");
		}
	}
	expect_terminal_shows_grid(false);
	EXPECT_EQ(vterm_view_row(view, 3, 80), std::string(24, ' ') + "╔═╗");
}

TEST_F(mirror, without_utf8_the_ascii_look_alikes_are_sent)
{
	vterm_view_close(view);
	open(25, 80, 25, 80, false);
	clear();
	put(3, 1, "\xC9\xCD\xBB\xBA\xB0\xB1\xDB\xC4\xB3\x01 \xB2");
	refresh();
	for (char byte : last_bytes)
		ASSERT_LT(static_cast<unsigned char>(byte), 0x80);
	EXPECT_EQ(vterm_view_row(view, 3, 80), "+=+|.:#-|o #");
	expect_terminal_shows_grid();
}

TEST_F(mirror, a_window_smaller_than_the_grid_cuts_and_never_wraps_or_scrolls)
{
	vterm_view_close(view);
	open(25, 80, 10, 30);
	clear();
	put(2, 25, "0123456789"); // runs past the window's column 30
	put(9, 1, "last row seen");
	put(20, 1, "below the window");
	grid_place_cursor(grid, 20, 50);
	refresh();
	EXPECT_EQ(vterm_view_row(view, 2, 30), std::string(24, ' ') + "012345");
	EXPECT_EQ(vterm_view_row(view, 3, 30), "");
	expect_terminal_shows_grid(); // the cursor on the last row and column the window has
	int row, column;
	vterm_view_cursor(view, &row, &column);
	EXPECT_EQ(row, 10);
	EXPECT_EQ(column, 30);
}

TEST_F(mirror, a_resend_draws_the_whole_screen_again)
{
	clear();
	put(1, 27, "KVANTOMETRIKA v3.11");
	put(5, 32, "\xB1\xB1\xB1");
	refresh();
	vterm_view_close(view);
	vterm_view_open(view, 25, 80); // the terminal lost what it showed
	mirror_resend(shown);
	refresh();
	expect_terminal_shows_grid();
}

TEST_F(mirror, random_changes_always_leave_the_terminal_equal_to_the_grid)
{
	for (bool direct_colour : {false, true}) {
		SCOPED_TRACE(direct_colour ? "24-bit colours" : "ANSI colours");
		vterm_view_close(view);
		open(25, 80, 25, 80, true, true, 0, direct_colour);
		random_changes();
		if (HasFatalFailure())
			return;
	}
}

// Three hundred random writes, clears and refreshes, the terminal checked after each refresh.
void mirror::random_changes()
{
	std::mt19937 random(20240607);
	clear();
	for (int round = 0; round < 300; round++) {
		int action = static_cast<int>(random() % 10);
		if (action == 0) {
			grid.pen.attribute = static_cast<std::uint8_t>(random());
			clear();
		} else {
			int length = 1 + static_cast<int>(random() % 12);
			std::string text;
			for (int i = 0; i < length; i++)
				text += static_cast<char>(random() % 3 == 0 ? ' ' : random() % 256);
			std::uint8_t attribute = random() % 4 == 0 ? static_cast<std::uint8_t>(random()) : 7;
			std::uint8_t flags = random() % 5 == 0 ? static_cast<std::uint8_t>(random() % 4) : 0;
			put(1 + static_cast<int>(random() % 24), 1 + static_cast<int>(random() % 80), text, attribute, flags);
		}
		if (random() % 3 == 0) {
			refresh();
			expect_terminal_shows_grid();
			if (HasFatalFailure())
				return;
		}
	}
	refresh();
	expect_terminal_shows_grid();
}

// Where the program's end leaves the terminal's cursor: column 1 of the
// first blank row below the cursor and all text, one line scrolled up where
// the window has no such row; no cell of text changes.
TEST_F(mirror, the_end_leaves_the_cursor_at_column_1_of_a_blank_row_below_the_text)
{
	struct end_case {
		const char *name;
		int window_rows;
		int text_row; // "text" at column 1
		int cursor_row;
		int cursor_column;
		int row_after;
		int scrolled;
	};
	const end_case cases[] = {
		{"at column 1 of a blank row", 25, 22, 23, 1, 23, 0},  {"in the middle of a row", 25, 8, 8, 28, 9, 0},
		{"at column 1 of a row with text", 25, 8, 8, 1, 9, 0}, {"above text further down", 25, 20, 5, 1, 21, 0},
		{"on the window's last row", 8, 8, 8, 10, 8, 1},       {"below the window", 8, 9, 10, 1, 8, 1},
	};
	for (const end_case &given : cases) {
		SCOPED_TRACE(given.name);
		vterm_view_close(view);
		view.scrolled = 0;
		open(25, 80, given.window_rows, 80);
		clear();
		put(given.text_row, 1, "text", 0x1E); // yellow on blue
		grid_place_cursor(grid, given.cursor_row, given.cursor_column);
		refresh();
		last_bytes.clear();
		mirror_leave(shown, grid, last_bytes);
		vterm_view_feed(view, last_bytes);
		int row, column;
		vterm_view_cursor(view, &row, &column);
		EXPECT_EQ(row, given.row_after);
		EXPECT_EQ(column, 1);
		EXPECT_EQ(view.scrolled, given.scrolled);
		int text_row_now = given.text_row - given.scrolled;
		if (given.text_row <= given.window_rows) { // the text was in the window
			EXPECT_EQ(vterm_view_row(view, text_row_now, 80), "text");
			EXPECT_EQ(vterm_view_cell_at(view, text_row_now, 1).background, 4);
		}
		EXPECT_EQ(vterm_view_row(view, row, 80), "");
		EXPECT_NE(last_bytes.find("\x1b[0m"), std::string::npos) << "the terminal's own colours back";
	}
}

TEST_F(mirror, an_end_with_nothing_left_erases_in_the_terminal_s_own_colours_and_one_that_drew_nothing_sends_no_move)
{
	clear();
	put(3, 3, "gone");
	refresh();
	clear(); // in light grey on black, as the speed test's clear after "n"
	refresh();
	ASSERT_EQ(vterm_view_cell_at(view, 20, 70).background, 0);
	last_bytes.clear();
	mirror_leave(shown, grid, last_bytes);
	vterm_view_feed(view, last_bytes);
	for (int r = 1; r <= 25; r++)
		for (int c = 1; c <= 80; c++) {
			vterm_view_cell seen = vterm_view_cell_at(view, r, c);
			ASSERT_EQ(seen.text, " ");
			ASSERT_EQ(seen.foreground, -1) << r << "," << c;
			ASSERT_EQ(seen.background, -1) << r << "," << c;
		}
	int row, column;
	vterm_view_cursor(view, &row, &column);
	EXPECT_EQ(std::make_pair(row, column), std::make_pair(1, 1));

	// A grid never cleared nor written: the screen and the cursor as found.
	screen_grid untouched;
	grid_reset(untouched, 25, 80, screen_cell{});
	terminal_mirror fresh;
	mirror_setup(fresh, {});
	mirror_attach(fresh, untouched);
	std::string bytes;
	mirror_render(fresh, untouched, bytes, false);
	mirror_leave(fresh, untouched, bytes);
	EXPECT_EQ(bytes, "\x1b[0m");
}

TEST_F(mirror, a_clear_on_a_terminal_without_background_erase_paints_every_cell_of_the_window)
{
	// The window as large as the grid, wider, taller, both, and smaller.
	const std::pair<int, int> windows[] = {{25, 80}, {25, 100}, {30, 80}, {30, 100}, {20, 70}};
	for (auto [window_rows, window_columns] : windows) {
		SCOPED_TRACE(std::to_string(window_rows) + "x" + std::to_string(window_columns));
		vterm_view_close(view);
		open(25, 80, window_rows, window_columns);
		shown.terminal.background_erase = false;
		clear();
		put(2, 2, "x");
		refresh();
		// A terminal that erases in its own colours: the erase leaves nothing of
		// the clear's colours, so with it taken out the screen must look the same.
		std::string bytes = last_bytes;
		for (std::size_t at = bytes.find("\x1b[2J"); at != std::string::npos; at = bytes.find("\x1b[2J"))
			bytes.erase(at, 4);
		vterm_view plain_erase;
		vterm_view_open(plain_erase, window_rows, window_columns);
		vterm_view_feed(plain_erase, bytes);
		for (int r = 1; r <= window_rows; r++)
			for (int c = 1; c <= window_columns; c++)
				ASSERT_EQ(vterm_view_cell_at(plain_erase, r, c).background, 0) << r << "," << c;
		EXPECT_EQ(vterm_view_cell_at(plain_erase, 2, 2).text, "x");
		EXPECT_EQ(plain_erase.scrolled, 0);
		int row, column;
		vterm_view_cursor(plain_erase, &row, &column);
		EXPECT_EQ(std::make_pair(row, column), std::make_pair(2, 3));
		vterm_view_close(plain_erase);
		// A later refresh sends only what changed.
		put(3, 3, "y");
		refresh();
		EXPECT_LT(last_bytes.size(), 20u) << testing::PrintToString(last_bytes);
	}
}

TEST(mirror_paint, a_window_that_reports_an_absurd_size_costs_a_clear_a_bounded_paint)
{
	screen_cell pen;
	pen.attribute = 7;
	screen_grid grid;
	grid_reset(grid, 25, 80, pen);
	terminal_mirror shown;
	mirror_setup(shown, {.background_erase = false});
	mirror_attach(shown, grid);
	shown.window_rows = 65535;
	shown.window_columns = 65535;
	grid_clear(grid);
	mirror_cleared(shown, grid);
	std::string bytes;
	mirror_render(shown, grid, bytes);
	// At least what a 4K screen shows in a small font (400x1000), at most a megabyte.
	EXPECT_GT(bytes.size(), 400u * 1000u);
	EXPECT_LT(bytes.size(), 1u << 20);
}

TEST(plain_text, rows_up_to_the_last_one_with_text_trailing_blanks_cut_in_the_locale_s_glyphs)
{
	struct {
		bool utf8;
		const char *text;
	} cases[] = {
		{true, "\n  ░▒ Lumo\n\nx\n"},
		{false, "\n  .: Lumo\n\nx\n"}, // the ASCII look-alikes, as a terminal without UTF-8 shows them
	};
	for (const auto &given : cases) {
		terminal_mirror shown;
		mirror_setup(shown, {.utf8 = given.utf8});
		screen_grid grid;
		grid_reset(grid, 25, 80, screen_cell{});
		grid_place_cursor(grid, 2, 3);
		grid_put_text(grid, "\xB0\xB1 Lumo ", 8);
		grid_place_cursor(grid, 4, 1);
		grid_put_text(grid, "x", 1);
		EXPECT_EQ(plain_text_of(shown, grid), given.text);
		grid_clear(grid);
		EXPECT_EQ(plain_text_of(shown, grid), "");
	}
}

TEST(cp437, every_byte_has_a_glyph_and_a_printable_look_alike)
{
	for (int code = 0; code < 256; code++) {
		EXPECT_GE(cp437_glyphs[code].unicode, 0x20u) << code;
		EXPECT_GE(cp437_glyphs[code].look_alike, 0x20) << code;
		EXPECT_LT(cp437_glyphs[code].look_alike, 0x7F) << code;
	}
	struct {
		int code;
		char32_t unicode;
		char look_alike;
	} named[] = {
		{1, U'☺', 'o'},   {176, U'░', '.'}, {177, U'▒', ':'}, {178, U'▓', '#'}, {186, U'║', '|'},
		{187, U'╗', '+'}, {188, U'╝', '+'}, {200, U'╚', '+'}, {201, U'╔', '+'}, {205, U'═', '='},
		{219, U'█', '#'}, {196, U'─', '-'}, {179, U'│', '|'}, {65, U'A', 'A'},  {127, U'⌂', '^'},
	};
	for (const auto &n : named) {
		EXPECT_EQ(cp437_glyphs[n.code].unicode, n.unicode) << n.code;
		EXPECT_EQ(cp437_glyphs[n.code].look_alike, n.look_alike) << n.code;
	}
	EXPECT_TRUE(codeset_is_utf8("UTF-8"));
	EXPECT_TRUE(codeset_is_utf8("utf8"));
	EXPECT_FALSE(codeset_is_utf8("ANSI_X3.4-1968"));
	EXPECT_FALSE(codeset_is_utf8(nullptr));
}

} // namespace
