// The tone devices behind tone.h, one file each, chosen in tone.cc.
//
// The PC speaker and the console take a tone as one switch and keep it
// until the next; what they are told last goes on sounding, so they must be
// told "off" on every way out. Their write calls are async-signal-safe and
// read the open descriptor from an atomic, so that a signal handler may
// silence them. ALSA plays a sample stream made from the note schedule by a
// feeder thread of its own; it ignores the switches.
#pragma once

#include "sound/tone.h"

// The PC speaker's input device (pcspkr): a tone is an EV_SND / SND_TONE
// event in Hz. KVANTOMETRIKA_SPEAKER may name the event device to use in
// place of the search of /dev/input; a FIFO is taken there too, so that a
// reader can record the tone events the program writes.
bool speaker_open();
void speaker_write(int divisor); // async-signal-safe; 0 is silence
void speaker_close();

// The Linux console's tone control (KIOCSOUND), only on the virtual
// console that is the program's own terminal (standard input, output or
// error).
bool console_tone_open();
void console_tone_write(int divisor); // async-signal-safe; 0 is silence
void console_tone_close();

// Whether the file type and device numbers that fstat gives are those of a
// Linux virtual console, /dev/tty1 to /dev/tty63: a character device of
// major 4, minor 1 to 63.
bool is_virtual_console_device(bool character_device, unsigned int major_number, unsigned int minor_number);

// A square wave through ALSA's "default" device: one continuous stream
// whose samples follow the schedule handed over by alsa_schedule.
bool alsa_open();
void alsa_schedule(const tone_note &note);
void alsa_close();     // plays the schedule to its end, bounded to about a second
void alsa_close_now(); // drops what the stream still holds
