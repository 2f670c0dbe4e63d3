// A stand-in for the console's face (console.h), linked in place of the real
// console library for whole test runs in process: every screen operation is
// recorded and put on the screen of record, the clock gives chosen
// readings, the tunes are only noted, the keys come from a list, and the
// program's ends and error reports are thrown to the test.
#pragma once

#include <deque>
#include <string>
#include <vector>

// One recorded operation: its kind and its arguments.
struct operation {
	enum kind_of { place, text, character, number, line_end, clear, clock, notes, key_poll } kind;
	int row = 0;       // place
	int column = 0;    // place
	int code = 0;      // character
	float value = 0;   // number, or the reading a clock gave
	std::string words; // text, notes, or the key a poll gave
};

// The operations in the order the program made them.
extern std::vector<operation> recorded;

// What clock_seconds gives, in turn (0 once they are used up).
extern std::deque<float> readings;

// What poll_key gives, in turn; a poll with none left throws prompt_reached.
extern std::deque<std::string> keys;

// The screen of record's rows (UTF-8, trailing blanks cut) when the cursor
// was first placed at row 8, column 28, where the counter line begins.
extern std::vector<std::string> frame_at_first_step;

// Thrown where the recorded run stops: at a poll with no key left.
struct prompt_reached {};

// Thrown by console_end: the program's end.
struct program_ended {};

// Thrown by report_error: the error report the program asked for, with
// the cause it names (empty where none is given).
struct error_reported {
	int error_number;
	int location;
	std::string cause;
};

// Forgets every recording, reading and key.
void recording_reset();

// The screen of record's rows as UTF-8, trailing blanks cut.
std::vector<std::string> recorded_screen_rows();
