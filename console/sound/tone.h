// The sound device: PC speaker where the host gives one, else the sound
// card, else nothing. The timing of notes never depends on which.
//
// On Linux the device is chosen by tone_open, in this order: the PC speaker
// as an input device (pcspkr), the Linux console's tone ioctl when the
// program's own terminal is a virtual console, ALSA's "default" device. The environment variable
// KVANTOMETRIKA_SOUND overrides the choice: "none" (silent), "speaker",
// "console" or "alsa" (only that device, silent when it cannot be opened);
// unset, empty or "auto" tries them in order. KVANTOMETRIKA_SPEAKER may name
// the speaker's event device (or a FIFO that records the tone events) in
// place of the search of /dev/input; any other kind of file is refused.
//
// The player tells the device each note twice: ahead of its time with
// tone_schedule (for a device that plays a sample stream made from the
// schedule, ALSA), and at its times with tone_on and tone_off (for the
// devices switched in real time, the speaker and the console). Each device
// follows one of the two and ignores the other.
//
// tone_schedule, tone_on and tone_off may be called from the program's
// threads while the device is open; tone_open, tone_close and
// tone_close_now are called from the main thread when no tone is being
// switched.
#pragma once

#include <cstdint>

// A note handed to the device ahead of its time: its tone divisor and its
// place in ticks of 2048 / 1193180 s from an origin on the monotonic clock.
struct tone_note {
	std::int64_t origin_ns; // tick 0 of the busy stretch the note belongs to
	std::int64_t start_tick;
	int divisor;
	int sounded_ticks;
	int silent_ticks;
};

// Opens the best device available; silent when none.
void tone_open();

// A note of the schedule, handed over when it is queued.
void tone_schedule(const tone_note &note);

// Sounds a square wave of 1193180 / divisor Hz until the next call.
void tone_on(int divisor);

// Silence.
void tone_off();

// Silence and release the device: what a sample stream still has of its
// schedule is played first, for at most about a second.
void tone_close();

// Silence and release the device at once, for an end the user asked for:
// a sample stream drops what it still holds instead of playing it.
void tone_close_now();

// The device in use: "none", "speaker", "console" or "alsa".
const char *tone_device();

// nullptr, or a message for standard error about the choice of the device:
// an unknown KVANTOMETRIKA_SOUND value, or a chosen device that cannot be
// opened. Broken into lines of at most 64 characters between words, so that
// with a program name before it each fits an 80-column line.
const char *tone_warning();

// Turns the sound off at once. Async-signal-safe: for a handler of a fatal
// signal, of SIGTSTP or of the end. Switches after it stay silent until
// tone_resume_from_signal. A sample stream is left alone: it stops when the
// process stops or ends.
void tone_silence_from_signal();

// After SIGCONT: the tone the program had set when it was stopped sounds
// again, if there was one. Async-signal-safe.
void tone_resume_from_signal();
