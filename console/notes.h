// The note language and the player thread that sounds queued notes.
#pragma once

#include <string_view>
#include <vector>

// Note state kept from one note string to the next.
struct note_state {
	int tempo = 120;
	int octave = 4;
	int length = 4;
};

// One note in timer ticks of 2048/1193180 s: tone divisor, sounded and silent ticks.
struct note {
	int divisor;
	int sounded_ticks;
	int silent_ticks;
};

// Parses a note string into notes, updating the state.
std::vector<note> parse_notes(note_state &state, std::string_view text);

// Waits until every queued note has sounded and turns the sound off.
void notes_drain();
