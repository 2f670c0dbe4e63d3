// The program's lifecycle: the start of the console services, the break
// signals, and the one end that every way out reaches, so that notes are
// drained, the file closed, the last screen sent and the terminal restored
// whichever way the program ends.
#include "session.h"

#include "clock.h"
#include "facts/errors.h"
#include "file.h"
#include "message.h"
#include "terminal/grid.h"
#include "terminal/keys.h"
#include "sound/notes.h"
#include "signals.h"
#include "sound/tone.h"
#include "terminal/tty.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

console_profile the_profile = console_profile::speed_test;

// The largest grid side the report follows a window to.
constexpr int report_grid_limit = 1000;
bool finishing = false;
bool failure_reported = false; // an error report has gone to standard error
std::string failure_line;      // the speed test's line for standard error, said at the end

// The program's name for messages on standard error.
const char *program_name()
{
	return the_profile == console_profile::speed_test ? "kvantometrika" : "lumo";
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
	else if (the_profile == console_profile::speed_test && descriptor_closed(0))
		closed = "input"; // lumo reads no keys
	if (closed != nullptr) {
		std::fprintf(stderr, "%s: standard %s is closed\n", program_name(), closed);
		std::exit(1);
	}
	// A closed standard error (or the report's closed input) is held by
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

// The speed test's error message: "Error 61  at pgm-ctr: 3 ".
std::string speed_test_error_text(int error_number, int location)
{
	return "Error" + free_number_text(error_number) + " at pgm-ctr:" + free_number_text(location);
}

// The report's run-time error message: "Runtime error 061 at 0000:005A.".
std::string report_error_text(int error_number, int location)
{
	char text[64];
	std::snprintf(text, sizeof text, "Runtime error %03d at 0000:%04X.", error_number & 0xFFFF,
	              static_cast<unsigned>(location) & 0xFFFFu);
	return text;
}

// What failed, for the speed test's line on standard error: the file (or
// standard output) and the system's reason, else what the number means.
std::string failure_cause(int error_number, int location)
{
	if (location == location_screen_output && tty_output_error() != 0)
		return std::string("standard output: ") + std::strerror(tty_output_error());
	const file_failure &file = last_file_failure();
	if (file.error_code != 0)
		return file.name + ": " + file.reason;
	return error_description(error_number);
}

// The speed test's line on standard error:
// "kvantometrika: KVMTR31.KVM: Permission denied (error 75 at 140)".
std::string speed_test_failure_line(int error_number, int location)
{
	return fit_to_columns(std::string(program_name()) + ": " + failure_cause(error_number, location) + " (error " +
	                      std::to_string(error_number) + " at " + std::to_string(location) + ")");
}

// Writes the running profile's error report on standard error.
void report_on_standard_error(int error_number, int location)
{
	std::string text = the_profile == console_profile::speed_test ? speed_test_failure_line(error_number, location)
	                                                              : report_error_text(error_number, location);
	std::fprintf(stderr, "%s\n", text.c_str());
	std::fflush(stderr);
	failure_reported = true;
}

// Acts on a pending break: the speed test's waiting keys dropped, then the profile's end.
[[noreturn]] void end_after_break()
{
	if (the_profile == console_profile::speed_test)
		keys_drop_waiting();
	if (the_profile == console_profile::report) {
		if (tty_output_usable()) {
			screen_grid &grid = screen_of_record();
			grid_put_text(grid, "^C", 2);
			grid_end_line(grid);
		}
	}
	// A break by the end of standard input is a normal end.
	finish_program(0, break_signal.load());
}

} // namespace

console_profile running_profile()
{
	return the_profile;
}

void console_start(console_profile profile)
{
	static bool started = false;
	if (started)
		return;
	started = true;
	the_profile = profile;
	check_standard_streams();

	signals_start();
	if (!tty_start(profile)) {
		std::fprintf(stderr,
		             "kvantometrika: needs a window of at least %dx%d, this one is %dx%d; "
		             "make the window larger (in xterm: resize -s 25 80)\n",
		             speed_test_columns, speed_test_rows, tty_window_columns(), tty_window_rows());
		std::exit(1);
	}

	// The speed test keeps 80x25 in attribute 7; the report takes the
	// window, at least its layout's 80x25, in the terminal's own colours.
	screen_cell pen;
	pen.character = ' ';
	pen.attribute = 7;
	int rows = 25;
	int columns = 80;
	if (profile == console_profile::report) {
		pen.colour_flags = colour_default_foreground | colour_default_background;
		// A window can claim any size up to 65535x65535; the report needs
		// only its first rows, so the grid stops at a size any real one has.
		rows = std::clamp(tty_window_rows(), rows, report_grid_limit);
		columns = std::clamp(tty_window_columns(), columns, report_grid_limit);
	}
	screen_grid &grid = screen_of_record();
	grid_reset(grid, rows, columns, pen);
	grid.wrap_whole_items = profile == console_profile::speed_test;
	tty_attach_grid();

	clock_start();
	if (profile == console_profile::speed_test)
		tone_open();
}

void act_on_break()
{
	if (break_requested.load(std::memory_order_relaxed) && !finishing)
		end_after_break();
}

void act_on_output_failure()
{
	if (int error_code = tty_output_error(); error_code != 0 && !finishing)
		report_output_failure(error_code);
}

void request_break()
{
	break_requested.store(true);
}

void finish_program(int exit_code, int signal_number)
{
	finishing = true;
	notes_drain();
	tone_close();
	close_open_file_quietly();
	tty_finish();
	// Said once the terminal is itself again, so the line is not drawn over.
	if (const char *warning = tone_warning(); warning != nullptr)
		std::fprintf(stderr, "%s: %s\n", program_name(), warning);
	if (!failure_line.empty() && !terminal_gone.load()) {
		std::fprintf(stderr, "%s\n", failure_line.c_str());
		failure_reported = true;
	}
	if (int error_code = tty_output_error(); error_code != 0 && !failure_reported) {
		// The last screen could not be written: the failure is reported, not hidden.
		int error_number = error_number_for_errno(error_code);
		report_on_standard_error(error_number, location_screen_output);
		if (exit_code == 0)
			exit_code = error_number;
	}
	std::fflush(nullptr);
	if (signal_number != 0 && exit_code == 0)
		signals_end_by(signal_number);
	std::exit(exit_code);
}

void console_end()
{
	finish_program(0);
}

void report_error(int error_number, int location)
{
	if (the_profile == console_profile::speed_test) {
		if (tty_output_usable()) {
			// From column 1 of the next row, on the screen.
			screen_grid &grid = screen_of_record();
			std::string text = speed_test_error_text(error_number, location);
			grid_end_line(grid);
			grid_put_text(grid, text.data(), text.size());
		}
		// Said once the terminal is restored, below the screen's report.
		failure_line = speed_test_failure_line(error_number, location);
	} else {
		// Said once what the program wrote stands and the terminal is restored.
		failure_line = report_error_text(error_number, location);
	}
	finish_program(error_number);
}

void report_output_failure(int error_code)
{
	report_error(error_number_for_errno(error_code), location_screen_output);
}
