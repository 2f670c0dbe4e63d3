// The host's terminal: the output form, the terminal's modes, the window
// size and the one write of each refresh. Output that is not a terminal
// gets no control sequences, only the screen as plain text: each time the
// program waits for a key and before each clear, and at the end, whatever
// of it has not been printed yet.
//
// The terminal's modes (non-canonical input, no echo, signals kept) are put
// on standard input when it is a terminal and restored on every way out;
// the restores a signal handler needs are async-signal-safe. A failed write
// is recorded, never acted on here.
#include "terminal/cp437.h"
#include "terminal/tty.h"

#include "session.h"
#include "signals.h"
#include "terminal/terminfo.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <langinfo.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace {

enum class output_form { terminal, plain };

output_form the_form = output_form::plain;
terminal_mirror the_mirror;
std::string out_buffer;
bool stdin_is_terminal = false;
bool output_dead = false; // a write failed: nothing more is sent
int output_error = 0;      // its failure code, when the terminal had not gone
bool finishing = false;   // the final screen has been sent
unsigned refresh_calls = 0;
std::int64_t first_change_ns = 0; // when the pacing first saw an unsent change; 0 when none
int window_rows_found = 0;
int window_columns_found = 0;
unsigned clears_seen = 0;          // clears of the grid so far
unsigned clears_at_print = ~0u;    // the clears when the plain text was last printed
std::string printed_text;          // the plain text printed last

termios saved_modes{};
termios program_modes{};
std::atomic<bool> modes_applied{false};
std::atomic<bool> terminal_output{false}; // the form, for the signal handlers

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

// Whether a text (possibly absent) begins with a prefix.
bool starts_with(const char *text, const char *prefix)
{
	return text != nullptr && std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

// Whether an environment variable is set to a text that is not empty.
bool is_set(const char *name)
{
	const char *value = std::getenv(name);
	return value != nullptr && *value != '\0';
}

// Whether the terminal shows any 24-bit colour, so that the PC's colours
// can be sent as they are. Its terminfo entry (RGB or Tc, as in
// xterm-direct or tmux-direct) is the word of whatever shows the program.
// COLORTERM (truecolor or 24bit) is a claim every program started in the
// terminal inherits, through a multiplexer too, so it is taken only where
// none stands between: GNU screen (TERM screen*, or $STY set) drops 24-bit
// colour, and tmux ($TMUX set, or TERM tmux*) passes it only where it has
// been told that its own terminal shows it, which its entry tmux-direct
// tells and COLORTERM does not. The Linux console shows the ANSI colours in
// the VGA values already, and a 24-bit colour only as the nearest of its
// sixteen (brown becomes red): there the ANSI colours are the exact ones.
bool terminal_shows_direct_colour(const char *term)
{
	if (starts_with(term, "linux"))
		return false;
	if (terminal_entry_has_direct_colour(term))
		return true;
	const char *claim = std::getenv("COLORTERM");
	if (claim == nullptr || (std::strcmp(claim, "truecolor") != 0 && std::strcmp(claim, "24bit") != 0))
		return false;
	bool in_screen = starts_with(term, "screen") || is_set("STY");
	bool in_tmux = starts_with(term, "tmux") || is_set("TMUX");
	return !in_screen && !in_tmux;
}

// Whether this process owns the terminal's foreground, so that changing its modes does not stop it.
bool in_foreground()
{
	return tcgetpgrp(0) == getpgrp();
}

// Whether a failed write means the terminal or the reader has gone.
bool is_gone_error(int error_code)
{
	return error_code == EIO || error_code == EPIPE || error_code == ENXIO || error_code == ENODEV;
}

// Records a write that failed: a gone terminal asks for a quiet end, any
// other failure is kept for the lifecycle to report.
void write_failed(int error_code)
{
	output_dead = true;
	if (is_gone_error(error_code)) {
		terminal_gone.store(true);
		break_requested.store(true);
		return;
	}
	output_error = error_code;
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

bool tty_start(console_profile profile)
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
	    (window_columns_found < speed_test_columns || window_rows_found < speed_test_rows))
		return false;
	bool colour = !is_set("NO_COLOR");
	mirror_setup(the_mirror, locale_is_utf8(), colour);
	the_mirror.direct_colour = colour && the_form == output_form::terminal && terminal_shows_direct_colour(term);
	// The report clears only in the terminal's own colours, which every
	// terminal erases in; the speed test clears in light grey on black.
	the_mirror.background_erase = profile == console_profile::report || the_form != output_form::terminal ||
	                              terminal_erases_in_background(term);
	terminal_output.store(the_form == output_form::terminal);

	stdin_is_terminal = isatty(0) != 0;
	bool set_modes = profile == console_profile::speed_test && stdin_is_terminal && tcgetattr(0, &saved_modes) == 0;
	if (set_modes) {
		program_modes = saved_modes;
		program_modes.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
		program_modes.c_iflag &= static_cast<tcflag_t>(~ICRNL); // Enter arrives as CR, as a PC keyboard gives it
		// A read returns at once, with nothing when nothing waits: a Ctrl-C
		// flushes the input between the poll that saw a key and its read,
		// and a blocking read would then wait for the next key.
		program_modes.c_cc[VMIN] = 0;
		program_modes.c_cc[VTIME] = 0;
		if (tcsetattr(0, TCSANOW, &program_modes) == 0)
			modes_applied.store(true);
	}
	first_change_ns = 0;
	return true;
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
	clears_seen++;
	mirror_cleared(the_mirror, screen_of_record());
}

namespace {

// Takes in a window change or a wanted resend before a render.
void take_window_changes()
{
	if (window_size_changed.exchange(false)) {
		if (query_window()) {
			the_mirror.window_rows = window_rows_found;
			the_mirror.window_columns = window_columns_found;
		}
		mirror_resend(the_mirror);
	}
	if (screen_resend_wanted.exchange(false))
		mirror_resend(the_mirror);
}

// Prints the grid as plain text unless this very screen has been printed
// already: a screen is printed again only after a clear or a change.
void print_plain_text()
{
	const screen_grid &grid = screen_of_record();
	if (output_dead || terminal_gone.load(std::memory_order_relaxed) || grid.cells.empty())
		return;
	std::string text = plain_text_of(the_mirror, grid);
	if (text.empty() || (clears_at_print == clears_seen && text == printed_text))
		return;
	send_all(text);
	printed_text = std::move(text);
	clears_at_print = clears_seen;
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

void tty_show_waiting()
{
	if (the_form == output_form::terminal)
		refresh(true);
	else
		print_plain_text();
}

void tty_before_clear()
{
	if (the_form == output_form::plain)
		print_plain_text();
}

void tty_refresh_if_due()
{
	// The clock is read only on every 16th call: the timed phase makes
	// tens of thousands of calls within a few milliseconds.
	if ((++refresh_calls & 15u) != 0 || the_form != output_form::terminal)
		return;
	if (screen_of_record().generation == the_mirror.generation_sent && !window_size_changed.load() &&
	    !screen_resend_wanted.load())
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
			const screen_grid &grid = screen_of_record();
			mirror_render(the_mirror, grid, out_buffer, false);
			mirror_leave(the_mirror, grid, out_buffer);
			send_all(out_buffer);
		} else if (output_error == 0) {
			// The terminal may still be there after a hang-up signal: its colours back, nothing drawn.
			ssize_t ignored = write(1, sgr_reset, sizeof sgr_reset - 1);
			(void)ignored;
		}
	} else {
		print_plain_text();
	}
	tty_restore_modes();
}

void tty_restore_from_signal()
{
	if (modes_applied.load())
		tcsetattr(0, TCSANOW, &saved_modes);
	if (terminal_output.load()) {
		ssize_t ignored = write(1, sgr_reset, sizeof sgr_reset - 1);
		(void)ignored;
	}
}

void tty_reapply_from_signal()
{
	if (modes_applied.load() && in_foreground())
		tcsetattr(0, TCSANOW, &program_modes);
}

void tty_restore_at_exit()
{
	if (!finishing && terminal_output.load() && !output_dead) {
		ssize_t ignored = write(1, sgr_reset, sizeof sgr_reset - 1);
		(void)ignored;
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
