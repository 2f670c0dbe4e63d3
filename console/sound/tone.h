// The sound device: PC speaker where the host gives one, else the sound
// card, else nothing. The timing of notes never depends on which.
//
// The device is chosen by tone_open among the host's back ends
// (tone-back-end.h), tried in their order; on Linux: the PC speaker as an
// input device (pcspkr), the Linux console's tone ioctl when the program's
// own terminal is a virtual console, ALSA's "default" device. The
// environment variable the program names as its choice overrides it: "none"
// (silent) or a back end's name, "speaker", "console" or "alsa" (only that
// device, silent when it cannot be opened); unset, empty or "auto" tries
// them in order. The one it names for the speaker may name the speaker's
// event device (or a FIFO that records the tone events) in place of the
// search of /dev/input; any other kind of file is refused.
//
// The player tells the device each note twice: ahead of its time with
// tone_schedule (for a device that plays a sample stream made from the
// schedule, ALSA), and at its times with tone_on and tone_off (for the
// devices switched in real time, the speaker and the console). Each device
// follows one of the two and ignores the other.
//
// tone_on and tone_off may be called from the program's threads while the
// device is open; tone_choose, the opening calls, tone_schedule,
// tone_open, tone_close and tone_close_now are called from the main thread.
//
// A device switched in real time opens in the program, at once. A sample
// stream lives in a sound process of its own, forked from the program
// without exec before the program has a thread of its own: loading a
// sound library, reading its configuration and reaching a sound server all
// happen there, so that nothing they do (take the processor or memory
// without end, print, never return) can reach the program. The program
// waits for none of it: the notes go to the process as they are placed,
// and the process plays them as soon as its device is open. An open not
// done within tone_open_bound_seconds is given up: the process is killed
// (by its own alarm where the program does not look), and the end says
// so. The process is killed at every end of the program, and dies with it.
#pragma once

#include <cstdint>
#include <poll.h>

// A note handed to the device ahead of its time: its tone divisor and its
// place in ticks of 2048 / 1193180 s from an origin on the monotonic clock.
struct tone_note {
	std::int64_t origin_ns; // tick 0 of the busy stretch the note belongs to
	std::int64_t start_tick;
	int divisor;
	int sounded_ticks;
	int silent_ticks;
};

// The environment variables a program reads for its sound: the device
// choice and the speaker's event device (both named by the program).
struct tone_variables {
	const char *choice;  // "none", a back end's name or "auto"
	const char *speaker; // the path of the speaker's event device or a recording FIFO
};

// Takes the choice of the device from the environment, opening nothing: a
// warning about an unknown name is kept at once.
void tone_choose(const tone_variables &variables);

// Opens the device tone_choose took: the one its choice names, or the first
// that opens; silent when none. Once after each tone_choose; nothing otherwise.
void tone_open_chosen();

// tone_choose, then tone_open_chosen.
void tone_open(const tone_variables &variables);

// The longest the main thread waits for the device's open.
inline constexpr int tone_open_bound_seconds = 3;

// tone_open_chosen in three steps, for a caller that has its own work to do
// while the device opens. tone_open_begin starts the open tone_choose took
// (once after each tone_choose; nothing otherwise): a device switched in
// real time is opened there; a stream's sound process is started, whose
// answer tone_schedule and the closes take when it has come. A caller that
// wants the answer first waits with tone_open_wait, for it and for the
// caller's descriptor `also` (fd -1: none): true while the answer is still
// to be waited for, `also.revents` telling whether the caller's descriptor
// has news; false once the answer has come, its time is up or an end is
// requested (signals_end_wake_fd). tone_open_end then takes the device, or
// gives it up: a warning says so unless an end was requested.
void tone_open_begin();
bool tone_open_wait(pollfd &also);
void tone_open_end();

// A note of the schedule, handed over when it is queued.
void tone_schedule(const tone_note &note);

// Sounds a square wave of 1193180 / divisor Hz until the next call.
void tone_on(int divisor);

void tone_off();

// Silence and release the device: what a sample stream still has of its
// schedule is played first, for at most about a second, before its sound
// process ends. An open still under way is given up: its process is killed.
void tone_close();

// Silence and release the device at once, for an end the user asked for:
// a stream's sound process is killed, which drops what it still holds.
void tone_close_now();

// The name of the back end in use, or "none".
const char *tone_device();

// nullptr, or a message for standard error about the choice of the device:
// an unknown value of the choice variable, a chosen device that cannot be
// opened, or a device not open within tone_open_bound_seconds. Broken into lines of at most 64 characters between
// words, so that with a program name before it each fits an 80-column line.
const char *tone_warning();

// Turns the sound off at once. Async-signal-safe: for a handler of a fatal
// signal, of SIGTSTP or of the end. Switches after it stay silent until
// tone_resume_from_signal. A sample stream's sound process is told to
// drop what it plays.
void tone_silence_from_signal();

// After SIGCONT: the tone the program had set when it was stopped sounds
// again, if there was one; a stream plays on with the notes still to come
// at their times. Async-signal-safe.
void tone_resume_from_signal();
