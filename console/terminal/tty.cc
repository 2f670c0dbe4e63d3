// The host's terminal: the output form, the terminal's modes, the window
// size and the one write of each refresh. A refresh never waits for the
// terminal: what it does not take now stays pending and goes first at the
// next refresh, the changes meanwhile waiting in the grid; only the end
// waits for the last bytes, and not long once an end is requested. Output that is not a terminal
// gets no control sequences, only the screen as plain text: each time the
// program waits for a key and before each clear, and at the end, whatever
// of it has not been printed yet.
//
// The terminal's modes (non-canonical input, no echo, signals kept) are put
// on standard input when it is a terminal and restored on every way out;
// the restores a signal handler needs are async-signal-safe. A failed write
// is recorded and reported to the caller, never acted on here: the
// lifecycle (session.cc) decides how the program ends.
#include "terminal/tty.h"

#include "lifecycle/ending.h"
#include "lifecycle/signals.h"
#include "terminal/features.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace {

enum class output_form { terminal, plain };

output_form the_form = output_form::plain;
terminal_mirror the_mirror;
std::string out_buffer;
bool output_dead = false; // a write failed: nothing more is sent
int output_error = 0;      // its failure code, when the terminal had not gone
int gone_error = 0;        // its failure code, when the terminal or the reader had gone
bool output_is_terminal = false; // standard output was a terminal at the start, whatever the form
std::atomic<bool> final_screen_sent{false};
tty_request the_request;   // what the program asked at its start
bool notice_shown = false; // the window is too small and shows the notice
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

// The descriptor the terminal's bytes go through: a non-blocking one of its
// own on the same terminal where it can be had, so that no refresh waits
// for a terminal that does not take output (held by Ctrl-S, a slow link);
// standard output itself otherwise, and for plain output.
std::atomic<int> out_fd{1};
// The bytes of refreshes that the terminal has not taken yet, sent before anything new.
std::string pending;

// The bytes that take the cursor to a fresh blank row below what the
// terminal shows, made at every refresh for a handler to write (a stop, a
// quit). One slot holds them for the screen the terminal has taken whole,
// one for the screen on its way; the handler reads the slot published last.
constexpr std::size_t leave_bytes_size = 64;
struct leave_bytes {
	char bytes[leave_bytes_size];
	std::size_t length;
	int row; // the row the cursor goes to
};
constexpr int leave_slots = 3;
leave_bytes leave_buffers[leave_slots] = {};
std::atomic<int> leave_ready{-1}; // the slot a handler may write; -1 for none
int leave_taken = -1;              // the slot of the screen the terminal has taken whole
int leave_coming = -1;             // the slot of the screen whose bytes are pending

// How long the end waits for a terminal that does not take output (held
// by Ctrl-S, a stopped reader) before it gives the last bytes up.
constexpr int end_write_wait_ms = 50;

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

// Records a write that failed: a gone terminal or reader, or another
// failure; the lifecycle reads which and decides the end.
void write_failed(int error_code)
{
	output_dead = true;
	if (is_gone_error(error_code)) {
		gone_error = error_code;
		if (error_code == EPIPE)
			note_reader_gone();
		else
			note_terminal_gone();
	} else {
		output_error = error_code;
	}
}

// Whether the output descriptor takes bytes within the time (-1: no
// limit), or an end request comes first (false then).
bool output_ready_within(int milliseconds)
{
	pollfd waits[2] = {{out_fd.load(), POLLOUT, 0}, {signals_end_wake_fd(), POLLIN, 0}};
	int count = waits[1].fd >= 0 && !is_end_request(current_end_reason()) ? 2 : 1;
	int ready = poll(waits, static_cast<nfds_t>(count), milliseconds);
	return ready > 0 && (waits[0].revents & (POLLOUT | POLLERR | POLLHUP)) != 0;
}

// One write of what the output takes now, never waiting for room: on a
// descriptor that blocks, only once it reports room. Async-signal-safe.
ssize_t write_without_waiting(const char *bytes, std::size_t length)
{
	int descriptor = out_fd.load();
	if (descriptor == 1) {
		pollfd ready{descriptor, POLLOUT, 0};
		if (poll(&ready, 1, 0) == 0) {
			errno = EAGAIN;
			return -1;
		}
	}
	return write(descriptor, bytes, length);
}

// Whether a failed call only asks to be tried again later.
bool is_retry_error(int error_code)
{
	return error_code == EINTR || error_code == EAGAIN || error_code == EWOULDBLOCK;
}

// The screen on its way has been taken whole: its leave bytes are those of the shown screen.
void note_pending_taken()
{
	if (leave_coming >= 0) {
		leave_taken = leave_coming;
		leave_coming = -1;
		leave_ready.store(leave_taken);
	}
}

// Writes the pending bytes. Without waiting, what the output takes now;
// waiting, until it has taken them all, a wait that an end request cuts to
// a short bound (a terminal that does not take the bytes then gets no
// more) and that a gone terminal ends at once. True when none are left.
bool flush_pending(bool waiting)
{
	while (!pending.empty() && !output_dead) {
		ssize_t written = write_without_waiting(pending.data(), pending.size());
		if (written > 0) {
			pending.erase(0, static_cast<std::size_t>(written));
			continue;
		}
		int error_code = written < 0 ? errno : EAGAIN;
		if (!is_retry_error(error_code)) {
			write_failed(error_code);
			break;
		}
		if (error_code == EINTR)
			continue;
		if (!waiting)
			return false;
		end_reason reason = current_end_reason();
		if (reason == end_reason::terminal_gone ||
		    (!output_ready_within(is_end_request(reason) ? end_write_wait_ms : -1) &&
		     is_end_request(current_end_reason()))) {
			output_dead = true; // given up: the end goes on without the rest
			break;
		}
	}
	if (output_dead)
		pending.clear();
	if (pending.empty())
		note_pending_taken();
	return pending.empty();
}

// Hands bytes to the output after those still pending, and writes what it takes now.
void send_now(const std::string &bytes)
{
	if (output_dead)
		return;
	pending += bytes;
	flush_pending(false);
}

// Hands bytes to the output after those still pending, and waits until it has taken them all.
void send_all(const std::string &bytes)
{
	if (output_dead)
		return;
	pending += bytes;
	flush_pending(true);
}

// Makes the bytes a stop or a quit writes for the screen about to be sent:
// the cursor to a fresh blank row below it, in the terminal's own colours.
// They begin with CAN, which ends a control sequence that a write cut short
// left open, and place the cursor outright, wherever the terminal has it.
// While the screen is on its way the handler gets the lower of the two
// rows, so that the cursor goes below whatever the terminal will show.
void prepare_leave_bytes(const screen_grid &grid)
{
	// Only what the leave reads of the mirror: the window, the colour form;
	// the cursor unknown, so that the leave places it.
	terminal_mirror scratch;
	scratch.window_rows = the_mirror.window_rows;
	scratch.window_columns = the_mirror.window_columns;
	scratch.cursor_row = 0;
	scratch.cursor_column = 0;
	scratch.terminal = the_mirror.terminal;
	static std::string bytes; // kept, so that no refresh allocates for it
	bytes.assign(1, '\x18');
	mirror_leave(scratch, grid, bytes);
	int next = 0;
	while (next == leave_ready.load() || next == leave_taken)
		next++;
	if (bytes.size() > leave_bytes_size)
		bytes.resize(0);
	std::copy(bytes.begin(), bytes.end(), leave_buffers[next].bytes);
	leave_buffers[next].length = bytes.size();
	leave_buffers[next].row = scratch.cursor_row;
	leave_coming = next;
	bool lower = leave_taken < 0 || leave_buffers[next].row >= leave_buffers[leave_taken].row;
	leave_ready.store(lower ? next : leave_taken);
}

// Whether the window is smaller than the minimum the program asked for.
bool window_below_minimum()
{
	return window_rows_found > 0 &&
	       (window_rows_found < the_request.minimum_window_rows ||
	        window_columns_found < the_request.minimum_window_columns);
}

// The short notice a window too small shows in what is visible: erased in
// the terminal's own colours, the words cut to the window's width.
void show_small_window_notice()
{
	std::string text = "Window too small: needs " + std::to_string(the_request.minimum_window_columns) + "x" +
	                   std::to_string(the_request.minimum_window_rows);
	if (window_columns_found > 0 && text.size() > static_cast<std::size_t>(window_columns_found))
		text.resize(static_cast<std::size_t>(window_columns_found));
	send_now(std::string(sgr_reset) + "\x1b[H" + the_mirror.terminal.erase_display + text);
	notice_shown = true;
	mirror_resend(the_mirror);
	leave_ready.store(-1);
	leave_taken = leave_coming = -1;
}

// The output form: a terminal gets control sequences; a file, a pipe or a
// dumb terminal gets the screen as plain text.
output_form output_form_of(const terminal_features &terminal)
{
	return terminal.plain_output ? output_form::plain : output_form::terminal;
}

// The window's size, where the output is a terminal that tells one.
void measure_window()
{
	window_rows_found = window_columns_found = 0;
	if (the_form == output_form::terminal)
		query_window();
}

// The mirror takes the terminal's features. A clear may leave the erase
// to the terminal where every clear is in the terminal's own colours,
// which every terminal erases in; otherwise the terminal's background
// erase decides, and without it the mirror paints the cleared cells.
void set_up_mirror(const tty_request &request, terminal_features terminal)
{
	terminal.background_erase = terminal.background_erase || request.clears_in_terminal_colours;
	mirror_setup(the_mirror, terminal);
	terminal_output.store(the_form == output_form::terminal);
}

// Opens the terminal of standard output again for a descriptor of its own
// that does not block; standard output itself stays as it is (its open file
// may be shared with the shell and with standard input).
void open_own_output()
{
	int own = open("/proc/self/fd/1", O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
	if (own < 0)
		return;
	if (isatty(own))
		out_fd.store(own);
	else
		close(own);
}

// Puts standard input, when it is a terminal, in the modes for reading keys.
void apply_key_modes()
{
	if (!isatty(0) || tcgetattr(0, &saved_modes) != 0)
		return;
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

// Restores the terminal's modes only; safe from any way out.
void restore_modes()
{
	if (modes_applied.exchange(false))
		tcsetattr(0, TCSANOW, &saved_modes);
}

} // namespace

bool tty_start(const tty_request &request)
{
	the_request = request;
	terminal_features terminal = terminal_features_find();
	the_form = output_form_of(terminal);
	output_dead = false;
	output_error = 0;
	gone_error = 0;
	output_is_terminal = isatty(1) != 0;
	final_screen_sent.store(false);
	measure_window();
	if (window_below_minimum())
		return false;
	set_up_mirror(request, terminal);
	if (the_form == output_form::terminal)
		open_own_output();
	if (request.sets_key_modes)
		apply_key_modes();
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
	if (output_dead || current_end_reason() == end_reason::terminal_gone || grid.cells.empty())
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
	if (the_form != output_form::terminal || output_dead || current_end_reason() == end_reason::terminal_gone)
		return;
	take_window_changes();
	if (!flush_pending(false)) {
		// The terminal has not taken the last refresh yet: the changes wait
		// in the grid, and the paced refresh tries again in its time.
		first_change_ns = 0;
		return;
	}
	const screen_grid &grid = screen_of_record();
	if (window_below_minimum()) {
		// The screen cannot be shown whole: a short notice until the window
		// is large enough again, and then the whole screen anew.
		if (!notice_shown)
			show_small_window_notice();
		first_change_ns = 0;
		return;
	}
	if (notice_shown) {
		notice_shown = false;
		mirror_resend(the_mirror);
	}
	if (grid.generation == the_mirror.generation_sent && !the_mirror.erase_pending) {
		first_change_ns = 0;
		return;
	}
	out_buffer.clear();
	bool sent = mirror_render(the_mirror, grid, out_buffer, place_cursor);
	if (sent || place_cursor)
		the_mirror.generation_sent = grid.generation;
	first_change_ns = 0;
	// The leave bytes are made for the screen this refresh sends before it
	// is sent: a stop or a quit that comes while the write is under way
	// then already puts the cursor below the new drawing.
	if (!output_dead)
		prepare_leave_bytes(grid);
	if (!out_buffer.empty())
		send_now(out_buffer);
	else
		note_pending_taken();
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
	if (final_screen_sent.exchange(true))
		return;
	leave_ready.store(-1);
	if (the_form == output_form::terminal) {
		if (!output_dead && current_end_reason() != end_reason::terminal_gone) {
			take_window_changes();
			const screen_grid &grid = screen_of_record();
			out_buffer.clear();
			if (notice_shown && window_below_minimum() && last_row_with_text(grid) > 0) {
				// The window is still too small: the notice stands, as the
				// screen stands at every end, and the cursor goes to column 1
				// of the row below it. A clear before the end (n) is shown.
				out_buffer = std::string(sgr_reset) + "\r\n";
			} else {
				if (notice_shown)
					mirror_resend(the_mirror);
				mirror_render(the_mirror, grid, out_buffer, false);
				mirror_leave(the_mirror, grid, out_buffer);
			}
			send_all(out_buffer);
		} else if (output_error == 0) {
			// The terminal may still be there after a hang-up signal: its colours back, nothing drawn.
			ssize_t ignored = write_without_waiting(sgr_reset, sizeof sgr_reset - 1);
			(void)ignored;
		}
	} else {
		print_plain_text();
	}
	restore_modes();
}

void tty_restore_from_signal()
{
	int saved_errno = errno;
	if (modes_applied.load())
		tcsetattr(0, TCSANOW, &saved_modes);
	if (terminal_output.load() && !final_screen_sent.load() && !output_dead) {
		int ready = leave_ready.load();
		if (ready >= 0) {
			// The cursor below the drawing, so that what the shell writes next
			// stands apart; the same again at a second stop before any refresh.
			ssize_t ignored = write_without_waiting(leave_buffers[ready].bytes, leave_buffers[ready].length);
			(void)ignored;
		} else {
			ssize_t ignored = write_without_waiting(sgr_reset, sizeof sgr_reset - 1);
			(void)ignored;
		}
	}
	errno = saved_errno;
}

void tty_reapply_from_signal()
{
	if (modes_applied.load() && in_foreground())
		tcsetattr(0, TCSANOW, &program_modes);
}

pollfd tty_output_watch()
{
	if (output_dead)
		return pollfd{-1, 0, 0};
	return pollfd{out_fd.load(), static_cast<short>(pending.empty() ? 0 : POLLOUT), 0};
}

void tty_check_output()
{
	if (output_dead)
		return;
	pollfd output{out_fd.load(), 0, 0};
	if (poll(&output, 1, 0) <= 0)
		return;
	// A hang-up on a terminal is the terminal gone, in either form (TERM=dumb
	// writes plain text to a terminal); on a pipe it is the reader gone.
	if (output.revents & POLLHUP)
		write_failed(output_is_terminal ? EIO : EPIPE);
	else if ((output.revents & POLLERR) && !output_is_terminal)
		write_failed(EPIPE);
}

bool tty_output_usable()
{
	return !output_dead && current_end_reason() != end_reason::terminal_gone;
}

bool tty_output_gone()
{
	return gone_error != 0;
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
