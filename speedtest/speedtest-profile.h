// The console profile of the speed test, handed to console_start by its main.cc.
#pragma once

#include "console/profile.h"

// What the speed test asks of the console: a fixed 80x25 grid in light grey
// on black (attribute 7), whole items that never wrap mid-text, keys read,
// sound, a window of at least 80x23 (rows 1 to 22 drawn and the cursor's
// rest on row 23), the numbered error report, and an end request that
// leaves the screen as it stands.
inline console_profile speed_test_profile()
{
	console_profile profile;
	profile.name = "kvantometrika";
	profile.grid_follows_window = false;
	profile.grid_rows = 25;
	profile.grid_columns = 80;
	profile.start_attribute = 7;
	profile.keeps_terminal_colours = false;
	profile.wrap_whole_items = true;
	profile.sends_each_line = false;
	profile.reads_keys = true;
	profile.sound = true;
	profile.sound_choice_variable = "KVANTOMETRIKA_SOUND";
	profile.speaker_device_variable = "KVANTOMETRIKA_SPEAKER";
	profile.minimum_window_rows = 23;
	profile.minimum_window_columns = 80;
	profile.minimum_window_advice = "make the window larger (in xterm: resize -s 25 80)";
	profile.error_style = error_report_style::numbered_on_screen;
	profile.end_style = end_request_style::screen_as_it_stands;
	return profile;
}
