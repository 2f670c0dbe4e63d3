// The keyboard: the keys waiting on standard input, read without waiting
// and decoded in order. It reports what it saw (a key; the end of the
// input, noted to the lifecycle once the last key is taken) and never ends
// the program itself: the face (input.cc) and the lifecycle decide.
#pragma once

#include <poll.h>
#include <string>

// Asks once, at the start, whether standard input is a terminal: asked
// only after a hang-up, the question itself fails, and a terminal that
// went away would look like a file that ended.
void keyboard_start();

// Reads what standard input holds now, without blocking, and takes the
// oldest decoded key: empty, one character, or a zero byte and the scan code.
// The first take that finds no key waiting and none to come (standard input
// ended, closed or failing) notes the end of the input to the lifecycle.
std::string keyboard_take_key();

// Sleeps until a key may be waiting, an end is requested, a terminal or
// reader has gone or the time has passed (a negative time: no limit; only
// an Esc that waits for the rest of its sequence then sets one), the screen
// kept flowing meanwhile (flow-wait.h); returns at once when a key waits.
void keyboard_wait(int milliseconds);

// Drops every waiting key and any unfinished sequence.
void keys_drop_waiting();
