// Why the program is ending: one value, asked by every part that waits or
// writes (the terminal's writes, the keyboard's wait, the lifecycle). The
// parts below report what they saw here (a gone terminal or reader, the end
// of the input), the signal owner notes the end signals and the hang-up,
// and the lifecycle fixes the reason once the end has begun. This file calls
// no other part, so every part may ask it.
#pragma once

enum class end_reason {
	none,             // nothing asks for the end
	input_ended,      // no key can come any more: acted on at the next poll; the last tune finishes
	signal,           // SIGINT or SIGTERM: acted on at once; the tune is dropped
	terminal_gone,    // a hang-up, or the terminal failed under the program: at once, nothing drawn
	reader_gone,      // the reader of standard output quit: at once, as a broken pipe ends a command
	failure_reported, // an error report has been made and the program is finishing
	finishing,        // the program's own end (console_end) has begun
};

// The one question: why the program is ending now. Derived at each ask from
// the reports; once the end has begun its reason stands, unless a signal or
// a gone terminal or reader comes meanwhile.
end_reason current_end_reason();

// Whether a reason is an end request from outside the program's own course
// (the input's end, a signal, a gone terminal or reader): not none, not
// failure_reported, not finishing.
bool is_end_request(end_reason reason);

// Whether a reason drops the work still queued (the notes, the waits on the
// terminal) instead of letting it finish.
bool end_drops_work(end_reason reason);

// How long the last writes may still wait, in milliseconds, for a terminal
// that does not take them (held by Ctrl-S, a reader that stopped): -1, no
// limit, until an end is requested; from then on what is left of one bound
// of end_write_bound_ms, counted from the first ask after the request, and
// shared by every write of the end (the screen's last bytes, the lines for
// standard error), so that the end comes within it.
inline constexpr int end_write_bound_ms = 60;
int end_write_wait_left_ms();

// Reports from the parts below.
void note_terminal_gone(); // the terminal failed or hung up under the program
void note_reader_gone();   // the reader of standard output has gone (a broken pipe)
void note_input_ended();   // the last key is taken and none can come (acted on at the next poll)

// Fixes the reason once the end begins; the first one given stands. Gives
// whether the end had already begun.
bool settle_end_reason(end_reason reason);

bool end_has_begun();

// Forgets every end request noted so far: for the unit tests of the face,
// which run several ends in one process.
void forget_end_requests();
