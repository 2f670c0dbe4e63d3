// Why the program is ending, and what each way of ending owes the terminal:
// one value, asked by every part that waits or writes (the terminal's
// writes, the waits, the lifecycle). The parts below report what they saw
// here (a gone terminal or reader, the end of the input), the signal owner
// notes the end signals and the hang-up, and the lifecycle fixes the reason
// once the end has begun. This file calls no other part but the signal
// owner, so every part above may ask it.
//
// The ends by kind (the developer's map, doc/developers.md, has the whole
// table of how each end meets each state of the terminal):
// - a normal end (the end of the input, the program's own end, an error
//   report) delivers every byte the terminal takes, for as long as it goes
//   on taking them; a terminal held by Ctrl-S holds it until Ctrl-Q; only an
//   end request or the terminal's going cuts that wait short;
// - an end request (SIGINT, SIGTERM, SIGHUP) ends within end_request_bound_ms:
//   what the terminal has not taken is given up, a hold let go, the colours
//   restored and the cursor put below what the terminal shows;
// - a gone terminal (on any of the three streams) or reader ends at once,
//   nothing more drawn.
#pragma once

#include <cstdint>

enum class end_reason {
	none,             // nothing asks for the end
	input_ended,      // normal: no key can come any more; acted on at the next poll, the last tune finishes
	failure_reported, // normal: an error report has been made and the program is finishing
	finishing,        // normal: the program's own end (console_end) has begun
	signal,           // request: SIGINT or SIGTERM, acted on at once; the tune is dropped
	hang_up,          // request: SIGHUP, acted on at once as SIGTERM is, ending by the hang-up
	terminal_gone,    // gone: the terminal of a standard stream failed or hung up under the program
	reader_gone,      // gone: the reader of standard output quit, as a broken pipe ends a command
};

// The three kinds of end, which decide what the terminal is owed.
enum class end_kind { none, normal, request, gone };

end_kind end_kind_of(end_reason reason);

// The one question: why the program is ending now. Derived at each ask from
// the reports; once the end has begun its reason stands, unless an end
// request or a gone terminal or reader comes meanwhile.
end_reason current_end_reason();

// Whether a reason is an end from outside the program's own course that is
// acted on at once (an end request, a gone terminal or reader): it drops the
// work still queued (the notes, the waits on the terminal).
bool end_drops_work(end_reason reason);

// Whether the end of the input (or anything stronger) asks the program to end.
bool end_is_asked(end_reason reason);

// How long the end's writes may wait for a terminal that does not take
// them (held by Ctrl-S, slow, a reader that stopped), handed to every writer
// as a value: a normal end's has no deadline (the writes wait, asleep, for
// as long as the terminal takes nothing, and return at once when an end
// request or the terminal's going cuts the wait); an end request's is one
// bound of end_request_bound_ms, counted from the first ask after the
// request and shared by every write of the end (the screen's last bytes,
// the leave, the lines for standard error), so that the end comes within it.
struct end_budget {
	std::int64_t deadline_ns = -1; // steady clock; -1: none
	// SIGINT asked for the end: where it came from the interrupt key, the
	// terminal dropped what it had queued (as it does unless NOFLSH is set),
	// so that what it shows is not what it was sent.
	bool terminal_flushed = false;
};
inline constexpr int end_request_bound_ms = 60;

// The budget for the present reason.
end_budget end_budget_now();

// The milliseconds a wait may still take of the budget: -1 none, 0 spent.
// Less a reserve kept for what must follow (never below 0).
int end_budget_left_ms(end_budget budget, int reserve_ms = 0);

// Reports from the parts below.
void note_terminal_gone(); // the terminal of a standard stream failed or hung up under the program
void note_reader_gone();   // the reader of standard output has gone (a broken pipe)
void note_input_ended();   // the last key is taken and none can come (acted on at the next poll)

// Fixes the reason once the end begins; the first one given stands. Gives
// whether the end had already begun.
bool settle_end_reason(end_reason reason);

bool end_has_begun();

// Forgets every end request noted so far: for the unit tests of the face,
// which run several ends in one process.
void forget_end_requests();
