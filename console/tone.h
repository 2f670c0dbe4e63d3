// The sound device: PC speaker where the host gives one, else the sound
// card, else nothing. The timing of notes never depends on which.
//
// On Linux the device is chosen by tone_open, in this order: the PC speaker
// as an input device (pcspkr), the Linux console's tone ioctl on a virtual
// console, ALSA's "default" device. The environment variable
// KVANTOMETRIKA_SOUND overrides the choice: "none" (silent), "speaker",
// "console" or "alsa" (only that device, silent when it cannot be opened);
// unset, empty or "auto" tries them in order.
//
// tone_on and tone_off may be called from one thread (the note player) while
// the program's main thread has the device open; tone_open and tone_close are
// called from the main thread when no tone is being switched.
#pragma once

// Opens the best device available; silent when none.
void tone_open();

// Sounds a square wave of 1193180 / divisor Hz until the next call.
void tone_on(int divisor);

// Silence.
void tone_off();

// Silence and release the device.
void tone_close();

// The device in use: "none", "speaker", "console" or "alsa".
const char *tone_device();

// Turns the sound off at once; async-signal-safe, for the ways out that
// end or stop the program without its normal end.
void tone_silence_from_signal();

// After a stop: the tone the program had set sounds again, if any; async-signal-safe.
void tone_resume_from_signal();

// One line about the sound choice for standard error (an unknown device
// name, a chosen device that cannot be opened), or nullptr.
const char *tone_warning();
