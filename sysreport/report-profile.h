// The console profile of the report, handed to console_start by its main.cc.
#pragma once

#include "console/profile.h"

// What the report asks of the console: a grid of the window's size (at
// least 80x25) in the terminal's own colours, each line sent at its end, no
// keys, no sound, any window, the run-time error line, and "^C" where an
// end request finds it.
inline console_profile report_profile()
{
	console_profile profile;
	profile.name = "lumo";
	profile.grid_follows_window = true;
	profile.grid_rows = 25;
	profile.grid_columns = 80;
	profile.start_attribute = 7;
	profile.keeps_terminal_colours = true;
	profile.wrap_whole_items = false;
	profile.sends_each_line = true;
	profile.reads_keys = false;
	profile.sound = false;
	profile.minimum_window_rows = 0;
	profile.minimum_window_columns = 0;
	profile.error_style = error_report_style::runtime_line;
	profile.end_style = end_request_style::caret_c_line;
	return profile;
}
