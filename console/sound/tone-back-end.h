// The tone back ends behind tone.h: one file each, named
// tone-NAME-HOST.cc, each defining one row, NAME_tone_back_end, with its
// name as the program's choice variable takes it and its operations. The
// host's branch of sound/CMakeLists.txt lists the files in the automatic
// order and generates the table of their rows; tone.cc walks the table.
//
// A device switched in real time (the PC speaker, the console tone) is
// opened in the program and takes a tone as one switch and keeps it until
// the next; what it is told last goes on sounding, so it is told "off" on
// every way out. Its write is async-signal-safe and reads the open
// descriptor from an atomic, so that a signal handler may silence it.
//
// A sample stream (ALSA) lives in a sound process of its own, which tone.cc
// forks and owns (tone.h): the process opens the device, answers whether it
// did, and plays the note schedule it reads from a pipe, as the commands
// below. Nothing the stream's library does (loading, reading its
// configuration, reaching a sound server, printing) touches the program.
#pragma once

#include "sound/tone.h"

#include <cstdint>

struct tone_back_end {
	const char *name; // "speaker", "console", ...
	// A device switched in real time: opens it in the program; false when
	// this user has none of this kind. A sample stream: opens it in its
	// sound process, standard error there on /dev/null; may take as long as
	// it takes (the process is killed at tone_open_bound_seconds). named:
	// the choice named this back end.
	bool (*open)(const tone_variables &variables, bool named);
	// Sounds a divisor until the next call, 0 for silence; async-signal-safe.
	// nullptr for a sample stream.
	void (*write)(int divisor);
	// Releases a device switched in real time (silenced before); nullptr
	// for a sample stream.
	void (*close)();
	// A sample stream only (nullptr otherwise). worth_trying: in the
	// program, before any process is started; in the automatic order a
	// stream may decline at once where it sees nothing it could play
	// through. play: in the sound process after its open: plays the notes
	// of the commands read from the descriptor until it is told to close
	// (or the program has gone), then closes the device.
	bool (*worth_trying)(bool named);
	void (*play)(int commands);
};

// The host's back ends in the automatic order, ended by nullptr.
extern const tone_back_end *const tone_back_ends[];

// What the program tells its sound process, one record at a time through a
// pipe (each record is written whole: a record is far below PIPE_BUF).
enum class stream_order : std::int32_t {
	note = 1, // a note of the schedule, handed over when it is queued
	close,    // play what the schedule holds, for at most about a second, then end
	silence,  // a signal handler silenced the program: drop what is playing, play nothing
	resume,   // ... and the program goes on: the schedule's notes still to come play at their times
};
struct stream_command {
	stream_order order;
	std::int32_t divisor;
	std::int64_t origin_ns;
	std::int64_t start_tick;
	std::int32_t sounded_ticks;
	std::int32_t silent_ticks;
};

// Whether the file type and device numbers that fstat gives are those of a
// Linux virtual console, /dev/tty1 to /dev/tty63: a character device of
// major 4, minor 1 to 63. The console back end's test of a terminal.
bool is_virtual_console_device(bool character_device, unsigned int major_number, unsigned int minor_number);
