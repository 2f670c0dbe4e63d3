// The keyboard: the keys waiting on standard input, read without waiting
// and decoded in order. It reports what it saw (a key, the end of the
// input) and never ends the program itself: the face (input.cc) and the
// lifecycle decide.
#pragma once

#include <string>

// Reads what standard input holds now, without blocking, and takes the
// oldest decoded key: empty, one character, or a zero byte and the scan code.
std::string keyboard_take_key();

// Whether no key waits and none can come any more (standard input ended,
// closed or failing).
bool keyboard_input_ended();

// Sleeps until a key may be waiting, an end is requested or the time has
// passed; returns at once when a key waits.
void keyboard_wait(int milliseconds);

// Drops every waiting key and any unfinished sequence.
void keys_drop_waiting();
