// The terminal as the mirror of the screen of record. A copy of what the
// terminal shows is kept, and a refresh sends only the cells that differ
// from it, in one write: cursor moves only where the next cell is not the
// next column, colour parameters only where they change. Output that is not
// a terminal gets no control sequences, only the final screen as plain text.
//
// The terminal's modes (non-canonical input, no echo, signals kept) are put
// on standard input when it is a terminal and restored on every way out.
#include "tty.h"

#include "session.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <langinfo.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

// ---------------------------------------------------------------------------
// The mirror: what the terminal shows and the bytes that change it.

namespace {

// ANSI colour number of each PC colour 0-7 (PC 1 blue is ANSI 4, PC 4 red is ANSI 1, ...).
constexpr int ansi_of_pc[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// The SGR foreground parameter of a cell: 39 for the default, 30-37 or 90-97.
int foreground_code(const screen_cell &cell)
{
	if (cell.colour_flags & colour_default_foreground)
		return 39;
	int pc = cell.attribute & 0x0F;
	return (pc & 8 ? 90 : 30) + ansi_of_pc[pc & 7];
}

// The SGR background parameter of a cell: 49 for the default, else 40-47.
int background_code(const screen_cell &cell)
{
	if (cell.colour_flags & colour_default_background)
		return 49;
	return 40 + ansi_of_pc[(cell.attribute >> 4) & 7];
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
	if (!mirror.colour)
		return true;
	return foreground_code(cell) == mirror.sgr_foreground && background_code(cell) == mirror.sgr_background;
}

// Appends the SGR that gives the terminal the cell's colours, if they differ.
void emit_sgr(terminal_mirror &mirror, const screen_cell &cell, std::string &out)
{
	if (sgr_matches(mirror, cell))
		return;
	int foreground = mirror.colour ? foreground_code(cell) : 0;
	int background = mirror.colour ? background_code(cell) : 0;
	int blink = blink_of(cell);
	bool first = true;
	auto parameter = [&](int value) {
		if (!first)
			out += ';';
		append_number(out, value);
		first = false;
	};
	out += "\x1b[";
	if (mirror.sgr_blink < 0) {
		// Unknown state: start from the terminal's reset state.
		parameter(0);
		if (blink)
			parameter(5);
		if (mirror.colour) {
			parameter(foreground);
			parameter(background);
		}
	} else {
		if (blink != mirror.sgr_blink)
			parameter(blink ? 5 : 25);
		if (mirror.colour && foreground != mirror.sgr_foreground)
			parameter(foreground);
		if (mirror.colour && background != mirror.sgr_background)
			parameter(background);
	}
	out += 'm';
	mirror.sgr_foreground = foreground;
	mirror.sgr_background = background;
	mirror.sgr_blink = blink;
}

// Appends the cheapest move of the terminal's cursor to the position: none
// when it stands there, the unchanged cells in between when they are
// shorter, a column move within the row, else a full cursor position.
void move_to(terminal_mirror &mirror, int row, int column, const screen_cell *shown_row, std::string &out)
{
	if (mirror.cursor_row == row && mirror.cursor_column == column)
		return;
	if (mirror.cursor_row == row && mirror.cursor_column > 0) {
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

} // namespace

void mirror_setup(terminal_mirror &mirror, bool utf8, bool colour)
{
	mirror.colour = colour;
	for (int code = 0; code < 256; code++) {
		glyph_bytes &glyph = mirror.glyphs[code];
		if (utf8) {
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
		out += "\x1b[H\x1b[2J";
		mirror.cursor_row = 1;
		mirror.cursor_column = 1;
		std::fill(mirror.shown.begin(), mirror.shown.end(), mirror.erase_cell);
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

std::string plain_text_of(const screen_grid &grid)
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
			char bytes[4];
			int length = utf8_encode(cp437_glyphs[grid_cell(grid, r, c).character].unicode, bytes);
			text.append(bytes, static_cast<std::size_t>(length));
		}
		text += '\n';
	}
	return text;
}

// ---------------------------------------------------------------------------
// The host's terminal: output form, modes, signals, the write itself.

namespace {

enum class output_form { terminal, plain };

output_form the_form = output_form::plain;
terminal_mirror the_mirror;
std::string out_buffer;
bool stdin_is_terminal = false;
bool output_dead = false; // a write failed: nothing more is sent
int output_error = 0;      // its failure code, when the terminal had not gone
bool finishing = false;
unsigned refresh_calls = 0;
std::int64_t first_change_ns = 0; // when the pacing first saw an unsent change; 0 when none
int window_rows_found = 0;
int window_columns_found = 0;

termios saved_modes{};
termios program_modes{};
std::atomic<bool> modes_applied{false};
std::atomic<bool> terminal_output{false}; // the form, for the signal handlers
std::atomic<bool> window_changed{false};
std::atomic<bool> resend_wanted{false};

constexpr std::int64_t refresh_interval_ns = 15'000'000;
constexpr char sgr_reset[] = "\x1b[0m";

// Monotonic nanoseconds for the refresh pacing.
std::int64_t now_ns()
{
	return std::chrono::duration_cast<std::chrono::nanoseconds>(
		std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Reads the window size of standard output into the found values; false when it tells none.
bool query_window()
{
	winsize size{};
	if (ioctl(1, TIOCGWINSZ, &size) != 0 || size.ws_row == 0 || size.ws_col == 0)
		return false;
	window_rows_found = size.ws_row;
	window_columns_found = size.ws_col;
	return true;
}

// Whether the locale's character set is UTF-8. When the locale named in
// the environment is not installed, its name still tells the terminal's set.
bool locale_is_utf8()
{
	const char *current = std::setlocale(LC_CTYPE, nullptr);
	std::string saved = current ? current : "C";
	bool utf8 = false;
	if (std::setlocale(LC_CTYPE, "") != nullptr) {
		utf8 = codeset_is_utf8(nl_langinfo(CODESET));
	} else {
		for (const char *name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
			const char *value = std::getenv(name);
			if (value == nullptr || *value == '\0')
				continue;
			const char *dot = std::strchr(value, '.');
			if (dot != nullptr) {
				std::string codeset(dot + 1);
				codeset = codeset.substr(0, codeset.find('@'));
				utf8 = codeset_is_utf8(codeset.c_str());
			}
			break;
		}
	}
	std::setlocale(LC_CTYPE, saved.c_str());
	return utf8;
}

// Restores the modes and the colours from a signal handler; async-signal-safe.
void restore_from_handler()
{
	if (modes_applied.load())
		tcsetattr(0, TCSANOW, &saved_modes);
	if (terminal_output.load()) {
		ssize_t ignored = write(1, sgr_reset, sizeof sgr_reset - 1);
		(void)ignored;
	}
}

// Whether this process owns the terminal's foreground, so that changing its modes does not stop it.
bool in_foreground()
{
	return tcgetpgrp(0) == getpgrp();
}

// Sets a handler for a signal; the system calls it interrupts are restarted.
void set_handler(int signal_number, void (*handler)(int))
{
	struct sigaction action {};
	action.sa_handler = handler;
	sigemptyset(&action.sa_mask);
	action.sa_flags = SA_RESTART;
	sigaction(signal_number, &action, nullptr);
}

// SIGWINCH: the window size changed; the next refresh sends the whole screen.
extern "C" void on_window_change(int)
{
	window_changed.store(true);
}

// SIGTSTP (Ctrl-Z): the terminal as it was, then stop; on continuing, the
// program's modes again and the whole screen sent anew.
extern "C" void on_stop(int)
{
	int saved_errno = errno;
	restore_from_handler();
	set_handler(SIGTSTP, SIG_DFL);
	sigset_t stop_set;
	sigemptyset(&stop_set);
	sigaddset(&stop_set, SIGTSTP);
	sigprocmask(SIG_UNBLOCK, &stop_set, nullptr);
	raise(SIGTSTP);
	// Continued.
	set_handler(SIGTSTP, on_stop);
	if (modes_applied.load() && in_foreground())
		tcsetattr(0, TCSANOW, &program_modes);
	resend_wanted.store(true);
	errno = saved_errno;
}

// SIGCONT: the shell may have changed the modes and the screen while the program was stopped.
extern "C" void on_continue(int)
{
	int saved_errno = errno;
	if (modes_applied.load() && in_foreground())
		tcsetattr(0, TCSANOW, &program_modes);
	resend_wanted.store(true);
	errno = saved_errno;
}

// A signal that ends the program at once: the terminal as it was, then the signal's own end.
extern "C" void on_fatal_signal(int signal_number)
{
	restore_from_handler();
	set_handler(signal_number, SIG_DFL);
	sigset_t set;
	sigemptyset(&set);
	sigaddset(&set, signal_number);
	sigprocmask(SIG_UNBLOCK, &set, nullptr);
	raise(signal_number);
}

std::terminate_handler previous_terminate = nullptr;

// An escaping exception: the terminal as it was before the program aborts.
void on_terminate()
{
	restore_from_handler();
	modes_applied.store(false);
	if (previous_terminate != nullptr)
		previous_terminate();
	std::abort();
}

// A way out through exit() that did not pass the program's own end.
void restore_at_exit()
{
	if (!finishing && terminal_output.load() && !output_dead) {
		ssize_t ignored = write(1, sgr_reset, sizeof sgr_reset - 1);
		(void)ignored;
	}
	tty_restore_modes();
}

// Installs the handler for each signal that ends the program, where none is set.
void guard_fatal_signals()
{
	for (int signal_number : {SIGQUIT, SIGILL, SIGABRT, SIGFPE, SIGSEGV, SIGBUS, SIGSYS, SIGALRM,
	                          SIGUSR1, SIGUSR2, SIGXCPU, SIGXFSZ, SIGVTALRM}) {
		struct sigaction present {};
		if (sigaction(signal_number, nullptr, &present) == 0 && present.sa_handler == SIG_DFL &&
		    !(present.sa_flags & SA_SIGINFO))
			set_handler(signal_number, on_fatal_signal);
	}
}

// Whether a failed write means the terminal or the reader has gone.
bool is_gone_error(int error_code)
{
	return error_code == EIO || error_code == EPIPE || error_code == ENXIO || error_code == ENODEV;
}

// Handles a write that failed: a gone terminal ends the program quietly,
// any other failure ends it with the error report.
void write_failed(int error_code)
{
	output_dead = true;
	if (is_gone_error(error_code)) {
		terminal_gone.store(true);
		break_requested.store(true);
		return;
	}
	output_error = error_code;
	if (!finishing)
		report_output_failure(error_code);
}

// Hands all the bytes to standard output: one write, continued only when
// the system took part of them.
void send_all(const std::string &bytes)
{
	std::size_t done = 0;
	while (done < bytes.size()) {
		ssize_t written = write(1, bytes.data() + done, bytes.size() - done);
		if (written > 0) {
			done += static_cast<std::size_t>(written);
			continue;
		}
		int error_code = written < 0 ? errno : EIO;
		if (error_code == EINTR || error_code == EAGAIN || error_code == EWOULDBLOCK) {
			if (terminal_gone.load())
				return;
			if (error_code != EINTR) {
				// Another part of the program made the shared descriptor non-blocking.
				pollfd output{1, POLLOUT, 0};
				poll(&output, 1, 100);
			}
			continue;
		}
		write_failed(error_code);
		return;
	}
}

} // namespace

void tty_start(console_profile profile)
{
	const char *term = std::getenv("TERM");
	bool dumb = term != nullptr && std::strcmp(term, "dumb") == 0;
	the_form = (isatty(1) && !dumb) ? output_form::terminal : output_form::plain;
	output_dead = false;
	output_error = 0;
	finishing = false;
	window_rows_found = window_columns_found = 0;
	if (the_form == output_form::terminal)
		query_window();
	if (profile == console_profile::speed_test && window_rows_found > 0 &&
	    (window_columns_found < 80 || window_rows_found < 25)) {
		std::fprintf(stderr, "kvantometrika: needs a terminal of 80x25, this one is %dx%d\n",
		             window_columns_found, window_rows_found);
		std::exit(1);
	}
	const char *no_colour = std::getenv("NO_COLOR");
	mirror_setup(the_mirror, locale_is_utf8(), no_colour == nullptr || *no_colour == '\0');
	terminal_output.store(the_form == output_form::terminal);

	// A reader that has gone shows as a failed write, not as the end of the process.
	std::signal(SIGPIPE, SIG_IGN);
	guard_fatal_signals();
	previous_terminate = std::set_terminate(on_terminate);
	if (the_form == output_form::terminal)
		set_handler(SIGWINCH, on_window_change);

	stdin_is_terminal = isatty(0) != 0;
	bool set_modes = profile == console_profile::speed_test && stdin_is_terminal && tcgetattr(0, &saved_modes) == 0;
	if (the_form == output_form::terminal || set_modes) {
		set_handler(SIGCONT, on_continue);
		struct sigaction present {};
		if (sigaction(SIGTSTP, nullptr, &present) == 0 && present.sa_handler == SIG_DFL)
			set_handler(SIGTSTP, on_stop);
	}
	if (set_modes) {
		program_modes = saved_modes;
		program_modes.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
		program_modes.c_iflag &= static_cast<tcflag_t>(~ICRNL); // Enter arrives as CR, as a PC keyboard gives it
		program_modes.c_cc[VMIN] = 1;
		program_modes.c_cc[VTIME] = 0;
		if (tcsetattr(0, TCSANOW, &program_modes) == 0)
			modes_applied.store(true);
	}
	static bool exit_hook_set = false;
	if (!exit_hook_set) {
		std::atexit(restore_at_exit);
		exit_hook_set = true;
	}
	first_change_ns = 0;
}

void tty_attach_grid()
{
	const screen_grid &grid = screen_of_record();
	mirror_attach(the_mirror, grid);
	the_mirror.window_rows = window_rows_found > 0 ? window_rows_found : grid.rows;
	the_mirror.window_columns = window_columns_found > 0 ? window_columns_found : grid.columns;
}

void tty_note_clear()
{
	mirror_cleared(the_mirror, screen_of_record());
}

namespace {

// Takes in a window change or a wanted resend before a render.
void take_window_changes()
{
	if (window_changed.exchange(false)) {
		if (query_window()) {
			the_mirror.window_rows = window_rows_found;
			the_mirror.window_columns = window_columns_found;
		}
		mirror_resend(the_mirror);
	}
	if (resend_wanted.exchange(false))
		mirror_resend(the_mirror);
}

// Sends what changed. A paced refresh that finds no changed cell leaves
// the cursor alone, so a program rewriting the same text sends nothing.
void refresh(bool place_cursor)
{
	if (the_form != output_form::terminal || output_dead || terminal_gone.load(std::memory_order_relaxed))
		return;
	take_window_changes();
	const screen_grid &grid = screen_of_record();
	if (grid.generation == the_mirror.generation_sent && !the_mirror.erase_pending) {
		first_change_ns = 0;
		return;
	}
	out_buffer.clear();
	bool sent = mirror_render(the_mirror, grid, out_buffer, place_cursor);
	if (sent || place_cursor)
		the_mirror.generation_sent = grid.generation;
	first_change_ns = 0;
	if (!out_buffer.empty())
		send_all(out_buffer);
}

} // namespace

void tty_refresh()
{
	refresh(true);
}

void tty_refresh_if_due()
{
	// The clock is read only on every 16th call: the timed phase makes
	// tens of thousands of calls within a few milliseconds.
	if ((++refresh_calls & 15u) != 0 || the_form != output_form::terminal)
		return;
	if (screen_of_record().generation == the_mirror.generation_sent && !window_changed.load() &&
	    !resend_wanted.load())
		return;
	// Changes go out once the oldest unsent one is about 15 ms old, so a
	// burst of writes (a whole table) goes out in one piece.
	std::int64_t now = now_ns();
	if (first_change_ns == 0)
		first_change_ns = now;
	else if (now - first_change_ns >= refresh_interval_ns)
		refresh(false);
}

void tty_finish()
{
	if (finishing)
		return;
	finishing = true;
	if (the_form == output_form::terminal) {
		if (!output_dead && !terminal_gone.load()) {
			take_window_changes();
			out_buffer.clear();
			mirror_render(the_mirror, screen_of_record(), out_buffer, true);
			out_buffer += sgr_reset;
			send_all(out_buffer);
		} else if (output_error == 0) {
			// The terminal may still be there after a hang-up signal: its colours back, nothing drawn.
			ssize_t ignored = write(1, sgr_reset, sizeof sgr_reset - 1);
			(void)ignored;
		}
	} else if (!output_dead && !terminal_gone.load()) {
		send_all(plain_text_of(screen_of_record()));
	}
	tty_restore_modes();
}

void tty_restore_modes()
{
	if (modes_applied.exchange(false))
		tcsetattr(0, TCSANOW, &saved_modes);
}

bool tty_output_usable()
{
	return !output_dead && !terminal_gone.load();
}

int tty_output_error()
{
	return output_error;
}

int tty_window_rows()
{
	return window_rows_found;
}

int tty_window_columns()
{
	return window_columns_found;
}
