// The note language and the player thread that sounds queued notes.
//
// The part of the language the programs use: "T" or "t" and a decimal
// number 32-255 sets the tempo in quarter notes a minute; a letter A-G, in
// either case, plays one note of the current length in the current octave;
// everything else (blanks included) is skipped. A tempo command whose number
// is missing or out of range is dropped whole and leaves the tempo as it was.
//
// Notes are timed in ticks of the fast timer, 2048 / 1193180 s (about
// 1.716 ms); a pitch is a square wave of 1193180 / divisor Hz.
#pragma once

#include "base/pc-timer.h"

#include <cstdint>
#include <string_view>
#include <vector>

// Start values and bounds of the note state.
inline constexpr int start_tempo = 120;
inline constexpr int start_octave = 4;
inline constexpr int start_length = 4;
inline constexpr int lowest_tempo = 32;
inline constexpr int highest_tempo = 255;

// The foreground call returns when the last note has this many ticks of its sounded part left.
inline constexpr int foreground_release_ticks = 10;

// Note state kept from one note string to the next.
struct note_state {
	int tempo = start_tempo; // quarter notes a minute
	int octave = start_octave;
	int length = start_length; // 4: a quarter note
};

// One note in timer ticks of 2048/1193180 s: tone divisor, sounded and silent ticks.
struct note {
	int divisor;
	int sounded_ticks;
	int silent_ticks;
};

// Parses a note string into notes, updating the state.
std::vector<note> parse_notes(note_state &state, std::string_view text);

// The tone divisor of a note letter (either case) in an octave; 0 for other characters.
int note_divisor(char letter, int octave);

// Whole nanoseconds in a span of note ticks (rounded down, exact).
std::int64_t note_ticks_to_ns(std::int64_t ticks);

// The first sample of a tick of a busy stretch in a stream of a sample
// rate: floor(tick * 2048 * rate / 1193180). Taken from the absolute tick,
// so that note lengths in samples never drift from the tick arithmetic.
std::int64_t note_tick_sample(std::int64_t tick, std::int64_t rate);

// Queues the notes of a string and waits until they have nearly finished:
// the queue is empty and the sounding note has at most
// foreground_release_ticks left. Returns at once when an end is requested
// (signals_end_wake_fd becomes readable); the notes then stay queued until
// notes_abandon. Touches no terminal itself; the wait given below may.
void notes_queue_and_wait(std::string_view text);

// The main thread's wait towards a time inside a tune (the foreground
// call's, the drain's); true when an end request ended it early. Without
// one given, it watches the end-request descriptor (signals_end_wake_fd)
// alone; the console's face gives one that also does the face's own work
// meanwhile (the screen's pending bytes) and notices a terminal that went away.
using notes_wait = bool (*)(std::int64_t deadline_ns);
void notes_set_foreground_wait(notes_wait wait);

// Waits until every queued note has sounded and turns the sound off. When
// an end is requested before or meanwhile, drops the rest at once as
// notes_abandon does.
void notes_drain();

// For an end the user asked for: the tone off at once, the queue dropped,
// the player thread stopped and the sound device closed without playing
// what a sample stream still holds. Notes played later sound from a new
// start (after tone_open for the device).
void notes_abandon();
