// What a program asks of the console services: a plain set of values that
// the program's main.cc fills in and hands to console_start. The library
// itself names no program; everything that differs between programs is here.
#pragma once

#include <cstdint>

// How a failing operation is reported.
enum class error_report_style {
	numbered_on_screen, // "Error N  at pgm-ctr: L " on the next row, the cause on standard error
	runtime_line,       // "Runtime error 0NN at 0000:LLLL." on standard error
};

// What an end request (Ctrl-C, SIGTERM) leaves on the screen.
enum class end_request_style {
	screen_as_it_stands, // nothing more is written
	caret_c_line,        // "^C" and a line end where the program stood
};

struct console_profile {
	const char *name = "";            // the program's name in messages on standard error
	bool grid_follows_window = false; // false: a fixed grid of grid_rows x grid_columns
	int grid_rows = 25;               // the fixed grid, or the least a window's grid has
	int grid_columns = 80;
	std::uint8_t start_attribute = 7;         // the pen at start and for the first clear
	bool keeps_terminal_colours = false;      // the pen in the terminal's own colours
	bool wrap_whole_items = false;            // an item that would run past the last column starts a new row
	bool sends_each_line = false;             // each line goes to the terminal at its end, not at the pace
	bool reads_keys = false;                  // standard input is needed and the terminal's modes are set
	bool sound = false;                       // the tone device is opened
	const char *sound_choice_variable = "";   // the environment variable that chooses the device
	const char *speaker_device_variable = ""; // the one that names the speaker's event device
	int minimum_window_rows = 0;              // a smaller window refuses the start; 0 for none
	int minimum_window_columns = 0;
	const char *minimum_window_advice = ""; // how to get a window large enough
	error_report_style error_style = error_report_style::runtime_line;
	end_request_style end_style = end_request_style::screen_as_it_stands;
};
