// The program's lifecycle: the start of the console services as the
// program's profile asks, the end requests, and the one end that every way
// out reaches, so that notes are dealt with, the file closed, the last
// screen sent and the terminal restored whichever way the program ends.
#include "lifecycle/session.h"

#include "base/clock.h"
#include "base/errors.h"
#include "base/file.h"
#include "base/message.h"
#include "lifecycle/tune-wait.h"
#include "terminal/grid.h"
#include "terminal/keyboard.h"
#include "sound/notes.h"
#include "process/signals.h"
#include "sound/tone.h"
#include "terminal/tty.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <csignal>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <unistd.h>

namespace {

console_profile the_profile;

// The largest grid side a grid that follows the window grows to.
constexpr int window_grid_limit = 1000;

std::string failure_line; // the line for standard error, said at the end

// The program's name for messages on standard error.
const char *program_name()
{
	return the_profile.name;
}

// Whether a standard descriptor is not open at all.
bool descriptor_closed(int descriptor)
{
	return fcntl(descriptor, F_GETFD) == -1 && errno == EBADF;
}

// Ends the program with a message when a standard stream it needs is closed:
// checked before anything opens a file that would take its number.
void check_standard_streams()
{
	const char *closed = nullptr;
	if (descriptor_closed(1))
		closed = "output";
	else if (the_profile.reads_keys && descriptor_closed(0))
		closed = "input"; // a program that reads no keys needs none
	if (closed != nullptr) {
		std::fprintf(stderr, "%s: standard %s is closed\n", program_name(), closed);
		std::exit(1);
	}
	// A closed standard error (or a closed input no key is read from) is held by
	// /dev/null, so that no file opened later takes its number and gets
	// messages or reads meant for the stream.
	for (int descriptor : {0, 2})
		if (descriptor_closed(descriptor)) {
			int opened = open("/dev/null", descriptor == 0 ? O_RDONLY : O_WRONLY);
			if (opened >= 0 && opened != descriptor) {
				dup2(opened, descriptor);
				close(opened);
			}
		}
}

// The signal whose status the end takes: a hang-up for a terminal that
// went away (unless the program was started with hang-ups ignored),
// whichever end signals came with it, as the terminal's going is what ended
// the program; else the first end signal that came; else a broken pipe for
// a reader that quit; 0 for none.
int status_signal()
{
	end_reason reason = current_end_reason();
	if ((reason == end_reason::terminal_gone || reason == end_reason::hang_up) && !signals_hang_up_ignored())
		return SIGHUP;
	if (int first = signals_end_signal(); first != 0)
		return first;
	if (reason == end_reason::reader_gone)
		return SIGPIPE;
	return 0;
}

// The numbered error message on the screen: "Error 61  at pgm-ctr: 3 ".
std::string numbered_error_text(int error_number, int location)
{
	return "Error" + free_number_text(error_number) + " at pgm-ctr:" + free_number_text(location);
}

// The run-time error message: "Runtime error 061 at 0000:005A.".
std::string runtime_error_text(int error_number, int location)
{
	char text[64];
	std::snprintf(text, sizeof text, "Runtime error %03d at 0000:%04X.", error_number & 0xFFFF,
	              static_cast<unsigned>(location) & 0xFFFFu);
	return text;
}

// What failed, for the numbered report's line on standard error: standard
// output and the system's reason, or the cause the caller gave (the file and
// the system's reason, shown as outside text is), else what the number means.
std::string failure_cause(int error_number, int location, const std::string &cause)
{
	if (location == location_screen_output && tty_output_error() != 0)
		return std::string("standard output: ") + std::strerror(tty_output_error());
	if (!cause.empty())
		return shown_outside_text(cause); // it may name a file the user chose
	return error_description(error_number);
}

// The numbered report's line on standard error:
// "NAME: FILE: Permission denied (error 75 at 140)", NAME the profile's.
std::string numbered_failure_line(int error_number, int location, const std::string &cause)
{
	return fit_to_columns(std::string(program_name()) + ": " + failure_cause(error_number, location, cause) +
	                      " (error " + std::to_string(error_number) + " at " + std::to_string(location) + ")");
}

// Writes a line on standard error within the end's budget: a normal end's
// wait that an end request cuts goes on within the request's budget.
void say_on_standard_error(const std::string &line)
{
	std::string_view rest = line;
	while (tty_say_on_standard_error(rest, end_budget_now()) == write_end::cut) {
	}
}

// Writes the running profile's error report on standard error.
void report_on_standard_error(int error_number, int location)
{
	std::string text = the_profile.error_style == error_report_style::numbered_on_screen
	                       ? numbered_failure_line(error_number, location, "")
	                       : runtime_error_text(error_number, location);
	say_on_standard_error(text + "\n");
}

// Acts on an end request: the waiting keys dropped, then the profile's end.
[[noreturn]] void end_on_request()
{
	if (the_profile.reads_keys)
		keys_drop_waiting();
	if (the_profile.end_style == end_request_style::caret_c_line && current_end_reason() == end_reason::signal) {
		if (tty_output_usable()) {
			// Into the grid of record, not through the face's write_text: that
			// acts on a pending end request first, which is this very end, and
			// refreshes the terminal; the last screen is drawn once, whole, by
			// tty_finish in finish_program.
			screen_grid &grid = screen_of_record();
			grid_put_text(grid, "^C", 2);
			grid_end_line(grid);
		}
	}
	// An end that no signal asked for (the end of standard input, a gone
	// terminal) is a normal end.
	finish_program(0);
}

// The size rule and the modes the terminal is asked for.
tty_request terminal_request(const console_profile &profile)
{
	tty_request request;
	request.minimum_window_rows = profile.minimum_window_rows;
	request.minimum_window_columns = profile.minimum_window_columns;
	request.clears_in_terminal_colours = profile.keeps_terminal_colours;
	request.sets_key_modes = profile.reads_keys;
	return request;
}

// Ends the program with a message when the window is smaller than the profile's minimum.
[[noreturn]] void refuse_small_window()
{
	std::string text = std::string(program_name()) + ": needs a window of at least " +
	                   std::to_string(the_profile.minimum_window_columns) + "x" +
	                   std::to_string(the_profile.minimum_window_rows) + ", this one is " +
	                   std::to_string(tty_window_columns()) + "x" + std::to_string(tty_window_rows()) + ";";
	if (*the_profile.minimum_window_advice != '\0')
		text += std::string(" ") + the_profile.minimum_window_advice;
	std::fputs((fit_to_columns(text) + "\n").c_str(), stderr);
	// The sound's choice was taken before the window was measured: a name
	// it does not know is told here too, as at every other end.
	if (const char *warning = tone_warning(); warning != nullptr)
		std::fprintf(stderr, "%s: %s\n", program_name(), warning);
	std::exit(1);
}

// The grid of record as the profile asks: fixed, or the window's size (at
// least the profile's, at most a size any real window has), in the start
// attribute or the terminal's own colours.
void set_up_grid(const console_profile &profile)
{
	screen_cell pen;
	pen.character = ' ';
	pen.attribute = profile.start_attribute;
	if (profile.keeps_terminal_colours)
		pen.colour_flags = colour_default_foreground | colour_default_background;
	int rows = profile.grid_rows;
	int columns = profile.grid_columns;
	if (profile.grid_follows_window) {
		// A window can claim any size up to 65535x65535; the program needs
		// only its first rows, so the grid stops at a size any real one has.
		rows = std::clamp(tty_window_rows(), rows, window_grid_limit);
		columns = std::clamp(tty_window_columns(), columns, window_grid_limit);
	}
	screen_grid &grid = screen_of_record();
	grid_reset(grid, rows, columns, pen);
	grid.wrap_whole_items = profile.wrap_whole_items;
	tty_attach_grid();
}

// Registers the async-signal-safe restore and resume routines of the
// terminal and the tone with the signal owner.
void register_signal_routines()
{
	signals_register_routines(tty_restore_from_signal, tty_reapply_from_signal);
	signals_register_routines(tone_silence_from_signal, tone_resume_from_signal);
}

} // namespace

const console_profile &running_profile()
{
	return the_profile;
}

void console_take_profile(const console_profile &profile)
{
	the_profile = profile;
}

void session_start(const console_profile &profile)
{
	static bool started = false;
	if (started)
		return;
	started = true;
	the_profile = profile;
	check_standard_streams();

	register_signal_routines();
	signals_start();
	if (profile.reads_keys)
		keyboard_start();
	if (profile.sound)
		tone_choose({profile.sound_choice_variable, profile.speaker_device_variable}); // opens nothing
	if (!tty_start(terminal_request(profile)))
		refuse_small_window();
	set_up_grid(profile);

	clock_start();
	if (profile.sound) {
		notes_set_foreground_wait(wait_in_tune);
		tone_choose({profile.sound_choice_variable, profile.speaker_device_variable});
	}
}

void act_on_end_request()
{
	if (!end_has_begun() && end_drops_work(current_end_reason()))
		end_on_request();
}

void act_on_input_end()
{
	if (!end_has_begun() && end_is_asked(current_end_reason()))
		end_on_request();
}

void act_on_output_failure()
{
	if (end_has_begun())
		return;
	if (int error_code = tty_output_error(); error_code != 0)
		report_output_failure(error_code);
	if (tty_output_gone()) {
		// The terminal or the reader has gone: the waits wake, the end comes without drawing.
		signals_wake_end_waiters();
	}
}

void finish_program(int exit_code)
{
	end_reason reason = current_end_reason();
	settle_end_reason(end_is_asked(reason) ? reason : end_reason::finishing);
	// An end request from a signal or a gone terminal or reader drops the
	// queued notes and silences the tone at once; the end of the input and
	// every other end let the last tune finish.
	if (end_drops_work(reason))
		notes_abandon();
	else
		notes_drain();
	tone_close();
	close_open_file_quietly();
	// The last screen within the end's budget (ending.h): a normal end's
	// wait for a terminal that takes nothing, cut by an end request or a
	// gone terminal, ends as that asks, within its budget.
	while (tty_finish(end_budget_now()) == write_end::cut) {
	}
	// Said once the terminal is itself again, so the line is not drawn over.
	if (const char *warning = tone_warning(); warning != nullptr)
		say_on_standard_error(std::string(program_name()) + ": " + warning + "\n");
	bool output_gone = current_end_reason() == end_reason::terminal_gone || tty_output_gone();
	bool report_said = !failure_line.empty() && !output_gone;
	if (report_said)
		say_on_standard_error(failure_line + "\n");
	if (int error_code = tty_output_error(); error_code != 0 && !report_said) {
		// The last screen could not be written: the failure is reported, not hidden.
		int error_number = error_number_for_errno(error_code);
		report_on_standard_error(error_number, location_screen_output);
		if (exit_code == 0)
			exit_code = error_number;
	}
	std::fflush(nullptr);
	// An end signal from outside gives its status even where an error report
	// was under way when it came: the end is the one the signal asked for.
	// What the program only found (a gone terminal, a broken pipe) takes the
	// place of a normal end's 0 alone.
	if (int signal_number = status_signal(); signal_number != 0 && (exit_code == 0 || signals_end_signal() != 0))
		signals_end_by(signal_number);
	std::exit(exit_code);
}

void report_error_with_cause(int error_number, int location, const std::string &cause)
{
	// A failure that an end request caused (a call it interrupted) is no
	// failure of the program: the end request is acted on.
	act_on_end_request();
	settle_end_reason(end_reason::failure_reported);
	if (the_profile.error_style == error_report_style::numbered_on_screen) {
		if (tty_output_usable()) {
			// From column 1 of the next row, on the screen: into the grid of
			// record, not through the face's write_text. This report may come
			// from inside a face write whose refresh failed (report_output_failure),
			// and write_text would refresh again; within the end the text is
			// only stored, and the last screen is drawn once, whole, by
			// tty_finish in finish_program.
			screen_grid &grid = screen_of_record();
			std::string text = numbered_error_text(error_number, location);
			grid_end_line(grid);
			grid_put_text(grid, text.data(), text.size());
		}
		// Said once the terminal is restored, below the screen's report.
		failure_line = numbered_failure_line(error_number, location, cause);
	} else {
		// Said once what the program wrote stands and the terminal is restored.
		failure_line = runtime_error_text(error_number, location);
	}
	finish_program(error_number);
}

void report_output_failure(int error_code)
{
	report_error_with_cause(error_number_for_errno(error_code), location_screen_output, "");
}
