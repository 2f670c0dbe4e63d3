// The host's terminal: the output form, the terminal's modes, the window
// size and the refresh, which sends what the mirror makes through the
// writer that never waits (tty-output.cc): what the terminal does not take
// now stays pending and goes first at the next refresh, the changes
// meanwhile waiting in the grid. Each refresh makes the leave bytes a stop
// or a quit writes from its handler (leave.cc). Output that is not a
// terminal gets no control sequences, only the screen as plain text: each
// time the program waits for a key and before each clear, and at the end,
// whatever of it has not been printed yet.
//
// The terminal's modes (modes.cc) are put on standard input when it is a
// terminal and restored on every way out; the restores a signal handler
// needs are async-signal-safe.
#include "terminal/tty.h"

#include "process/ending.h"
#include "process/signals.h"
#include "terminal/features.h"
#include "terminal/leave.h"
#include "terminal/modes.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

enum class output_form { terminal, plain };

output_form the_form = output_form::plain;
terminal_mirror the_mirror;
std::string out_buffer;
std::atomic<bool> final_screen_sent{false};
tty_request the_request;   // what the program asked at its start
bool notice_shown = false; // the window is too small and shows the notice
unsigned refresh_calls = 0;
std::int64_t first_change_ns = 0; // when the pacing first saw an unsent change; 0 when none
int window_rows_found = 0;
int window_columns_found = 0;
unsigned clears_seen = 0;       // clears of the grid so far
unsigned clears_at_print = ~0u; // the clears when the plain text was last printed
std::string printed_text;       // the plain text printed last

std::atomic<bool> terminal_output{false}; // the form, for the signal handlers

constexpr std::int64_t refresh_interval_ns = 15'000'000;
constexpr char sgr_reset[] = "\x1b[0m";

// Monotonic nanoseconds for the refresh pacing.
std::int64_t now_ns()
{
	return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
	    .count();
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

// Whether the window is smaller than the minimum the program asked for.
bool window_below_minimum()
{
	return window_rows_found > 0 && (window_rows_found < the_request.minimum_window_rows ||
	                                 window_columns_found < the_request.minimum_window_columns);
}

// The short notice a window too small shows in what is visible: erased in
// the terminal's own colours, the words cut to the window's width.
std::string small_window_notice()
{
	std::string text = "Window too small: needs " + std::to_string(the_request.minimum_window_columns) + "x" +
	                   std::to_string(the_request.minimum_window_rows);
	if (window_columns_found > 0 && text.size() > static_cast<std::size_t>(window_columns_found))
		text.resize(static_cast<std::size_t>(window_columns_found));
	return std::string(sgr_reset) + "\x1b[H" + the_mirror.terminal.erase_display + text;
}

// Shows the notice: the screen is sent anew once the window is large enough.
void show_small_window_notice()
{
	send_now(small_window_notice());
	notice_shown = true;
	mirror_resend(the_mirror);
	forget_leave_bytes();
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

} // namespace

bool tty_start(const tty_request &request)
{
	the_request = request;
	terminal_features terminal = terminal_features_find();
	the_form = output_form_of(terminal);
	output_start();
	final_screen_sent.store(false);
	measure_window();
	if (window_below_minimum())
		return false;
	output_open_channel(the_form == output_form::terminal);
	set_up_mirror(request, terminal);
	if (request.sets_key_modes)
		modes_apply_for_keys();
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
	if (signals_take_window_news()) {
		if (query_window()) {
			the_mirror.window_rows = window_rows_found;
			the_mirror.window_columns = window_columns_found;
		}
		mirror_resend(the_mirror);
	}
	if (signals_take_resend())
		mirror_resend(the_mirror);
}

// Prints the grid as plain text unless this very screen has been printed
// already: a screen is printed again only after a clear or a change.
void print_plain_text()
{
	const screen_grid &grid = screen_of_record();
	if (output_stopped() || current_end_reason() == end_reason::terminal_gone || grid.cells.empty())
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
	if (the_form != output_form::terminal || output_stopped() || current_end_reason() == end_reason::terminal_gone)
		return;
	take_window_changes();
	if (!flush_pending()) {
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
	if (!output_stopped())
		prepare_leave_bytes(the_mirror, grid);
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
	if (screen_of_record().generation == the_mirror.generation_sent && !signals_screen_news_waiting())
		return;
	// Changes go out once the oldest unsent one is about 15 ms old, so a
	// burst of writes (a whole table) goes out in one piece.
	std::int64_t now = now_ns();
	if (first_change_ns == 0)
		first_change_ns = now;
	else if (now - first_change_ns >= refresh_interval_ns)
		refresh(false);
}

namespace {

// The leave bytes published last before the end (leave.h): after a flush by
// the kernel (a typed Ctrl-C drops what the terminal had queued) the
// terminal may show the screen before the last, whose bytes these are.
leave_bytes published_leave{};

// The part of an end request's budget kept for the leave bytes after the
// screen's last changes.
constexpr int leave_reserve_ms = 20;

// Whether the window is too small for a screen that shows something: the
// notice stands at the end, as the screen stands at every end.
bool notice_stands_at_the_end(const screen_grid &grid)
{
	return window_below_minimum() && last_row_with_text(grid) > 0;
}

// A normal end: the whole last screen and the leave, for as long as the
// terminal goes on taking them.
write_end finish_normally(const screen_grid &grid, end_budget budget)
{
	out_buffer.clear();
	if (notice_stands_at_the_end(grid)) {
		// The notice, shown now if the window became too small since the last
		// refresh, and the cursor at column 1 of the row below it. A clear
		// before the end (n) is shown.
		if (!notice_shown)
			show_small_window_notice();
		out_buffer = std::string(sgr_reset) + "\r\n";
	} else {
		if (notice_shown)
			mirror_resend(the_mirror);
		mirror_render(the_mirror, grid, out_buffer, false);
		mirror_leave(the_mirror, grid, out_buffer);
	}
	return send_last_screen(out_buffer, budget, 0);
}

// The leave of an end request placed outright (CAN first, for a sequence
// a flush cut short), wherever the terminal has the cursor: below what the
// grid shows, or below the screen published before it where that reaches
// lower (what the terminal showed before a flush).
std::string placed_leave(const screen_grid &grid)
{
	std::string leave;
	int row = make_placed_leave_bytes(the_mirror, grid, leave);
	if (published_leave.length > 0 && published_leave.row > row)
		leave.assign(published_leave.bytes, published_leave.length);
	return leave;
}

// An end request: what the terminal has not taken is given up (the
// pending bytes and the terminal's queue), a hold let go, what changed since
// the last refresh drawn where the terminal took all before it (the "^C"
// line), and the cursor put below what the terminal shows, in its own
// colours. After a typed Ctrl-C the terminal has dropped what it had
// queued, so that the cursor and the pen as it has them are unknown: the
// changes and the leave are placed outright.
void finish_on_request(const screen_grid &grid, end_budget budget)
{
	bool screen_owed = drop_pending();
	let_held_output_go();
	if (notice_stands_at_the_end(grid)) {
		// The notice again where it never went out, or where the terminal
		// threw it away unread (the flush of a typed interrupt key).
		std::string leave(1, '\x18');
		if (!notice_shown || budget.terminal_flushed)
			leave += small_window_notice();
		leave += std::string(sgr_reset) + "\r\n";
		write_after_giving_up(leave, budget, true);
		return;
	}
	if (screen_owed) {
		write_after_giving_up(placed_leave(grid), budget, true);
		return;
	}
	out_buffer.clear();
	if (budget.terminal_flushed) {
		out_buffer.assign(1, '\x18');
		the_mirror.cursor_row = the_mirror.cursor_column = 0;
		the_mirror.sgr_foreground = the_mirror.sgr_background = the_mirror.sgr_blink = -1;
	}
	mirror_render(the_mirror, grid, out_buffer, false);
	mirror_leave(the_mirror, grid, out_buffer); // outright where the cursor is unknown
	if (send_last_screen(out_buffer, budget, leave_reserve_ms) != write_end::taken)
		write_after_giving_up(placed_leave(grid), budget, true);
}

} // namespace

write_end tty_finish(end_budget budget)
{
	if (final_screen_sent.load())
		return write_end::taken;
	if (const leave_bytes *published = leave_bytes_for_handler(); published != nullptr)
		published_leave = *published;
	forget_leave_bytes();
	write_end outcome = write_end::taken;
	if (the_form == output_form::terminal) {
		if (!output_stopped() && current_end_reason() != end_reason::terminal_gone) {
			take_window_changes();
			const screen_grid &grid = screen_of_record();
			if (budget.deadline_ns < 0) {
				outcome = finish_normally(grid, budget);
				if (outcome == write_end::cut)
					return outcome; // the lifecycle ends it as the request or the gone terminal asks
			} else {
				finish_on_request(grid, budget);
			}
		} else if (tty_output_error() == 0) {
			// The terminal may still be there after a hang-up: its colours back, nothing drawn.
			ssize_t ignored = write_without_waiting(sgr_reset, sizeof sgr_reset - 1);
			(void)ignored;
		}
	} else {
		print_plain_text();
	}
	final_screen_sent.store(true);
	modes_restore();
	return outcome;
}

void tty_restore_from_signal()
{
	int saved_errno = errno;
	modes_restore_from_signal();
	if (terminal_output.load() && !final_screen_sent.load() && !output_stopped()) {
		const leave_bytes *leave = leave_bytes_for_handler();
		if (leave != nullptr) {
			// The cursor below the drawing, so that what the shell writes next
			// stands apart; the same again at a second stop before any refresh.
			ssize_t ignored = write_from_handler(leave->bytes, leave->length);
			(void)ignored;
		} else {
			ssize_t ignored = write_from_handler(sgr_reset, sizeof sgr_reset - 1);
			(void)ignored;
		}
	}
	errno = saved_errno;
}

void tty_reapply_from_signal()
{
	modes_reapply_from_signal();
}

int tty_window_rows()
{
	return window_rows_found;
}

int tty_window_columns()
{
	return window_columns_found;
}