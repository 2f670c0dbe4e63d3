// The tone back ends behind tone.h: one file each, named
// tone-NAME-HOST.cc, each defining one row, NAME_tone_back_end, with its
// name as the program's choice variable takes it and its operations. The
// host's branch of sound/CMakeLists.txt lists the files in the automatic
// order and generates the table of their rows; tone.cc walks the table.
//
// A device switched in real time (the PC speaker, the console tone) takes a
// tone as one switch and keeps it until the next; what it is told last goes
// on sounding, so it is told "off" on every way out. Its write is
// async-signal-safe and reads the open descriptor from an atomic, so that a
// signal handler may silence it. A sample stream (ALSA) plays the note
// schedule by a thread of its own and ignores the switches.
#pragma once

#include "sound/tone.h"

struct tone_back_end {
	const char *name; // "speaker", "console", ...
	// Opens the device; false when this user has none of this kind. named:
	// the choice named this back end; in the automatic order a back end may
	// decline at once where it sees nothing it could play through. Called
	// on the open's own thread, with standard error on /dev/null (tone.h);
	// may take as long as it takes, but should not take memory without bound.
	bool (*open)(const tone_variables &variables, bool named);
	// Sounds a divisor until the next call, 0 for silence; async-signal-safe.
	// nullptr for a sample stream.
	void (*write)(int divisor);
	// Takes a note of the schedule; nullptr for a device switched in real time.
	void (*schedule)(const tone_note &note);
	// Releases the device (silenced before); a sample stream plays what it
	// holds of its schedule, for at most about a second, or drops it.
	void (*close)(bool drop_stream);
};

// The host's back ends in the automatic order, ended by nullptr.
extern const tone_back_end *const tone_back_ends[];

// Whether the file type and device numbers that fstat gives are those of a
// Linux virtual console, /dev/tty1 to /dev/tty63: a character device of
// major 4, minor 1 to 63. The console back end's test of a terminal.
bool is_virtual_console_device(bool character_device, unsigned int major_number, unsigned int minor_number);
