// Plays both tunes of the speed test through the real sound layer and
// prints the device used and how long each call held the program, so that
// scripts can run it under a faked clock or with a chosen device.
//   notes_probe           both tunes, each drained, then a third; device closed
//   notes_probe abrupt    one tune, then the program ends with neither drain nor close
//   notes_probe pause     the two tunes 1.5 s apart (a stream stopped for idleness between them)
//   notes_probe late      the two tunes 0.1 s apart, each a busy stretch of its own, handed to a
//                         device still opening; "queued" once both are, then waits for the
//                         device (within the open's bound) to play them out
#include "base/clock.h"
#include "console/console.h"
#include "sound/notes.h"
#include "sound/tone.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <poll.h>
#include <thread>

// Seconds between two monotonic readings.
static double seconds_between(std::int64_t from, std::int64_t to)
{
	return static_cast<double>(to - from) / 1e9;
}

int main(int argc, char **argv)
{
	if (argc > 1 && std::strcmp(argv[1], "late") == 0) {
		tone_choose({"KVANTOMETRIKA_SOUND", "KVANTOMETRIKA_SPEAKER"});
		tone_open_begin();
		play_notes("t250 d f");
		std::this_thread::sleep_for(std::chrono::milliseconds(100));
		play_notes("a c");
		std::printf("queued\n");
		std::fflush(stdout);
		pollfd nothing_else{-1, 0, 0};
		while (tone_open_wait(nothing_else)) {
		}
		tone_open_end();
		std::printf("device %s\n", tone_device());
		notes_drain();
		tone_close();
		return 0;
	}
	tone_open({"KVANTOMETRIKA_SOUND", "KVANTOMETRIKA_SPEAKER"});
	std::printf("device %s\n", tone_device());
	if (argc > 1 && std::strcmp(argv[1], "abrupt") == 0) {
		std::int64_t before = monotonic_ns();
		play_notes("t250 d f");
		std::printf("hold %.6f\n", seconds_between(before, monotonic_ns()));
		// The tail has sounded and both threads wait idle when the program ends.
		std::this_thread::sleep_for(std::chrono::milliseconds(100));
		std::printf("cpu %.6f\n", static_cast<double>(std::clock()) / CLOCKS_PER_SEC);
		std::fflush(stdout);
		return 0;
	}
	if (argc > 1 && std::strcmp(argv[1], "pause") == 0) {
		play_notes("t250 d f");
		std::this_thread::sleep_for(std::chrono::milliseconds(1500));
		play_notes("a c");
		notes_drain();
		tone_close();
		return 0;
	}
	for (const char *tune : {"t250 d f", "t250 a c"}) {
		std::int64_t before = monotonic_ns();
		play_notes(tune);
		std::printf("hold %.6f\n", seconds_between(before, monotonic_ns()));
		notes_drain();
	}
	std::int64_t before = monotonic_ns();
	play_notes("d f");
	notes_drain();
	std::printf("tune %.6f\n", seconds_between(before, monotonic_ns()));
	tone_close();
	std::printf("cpu %.6f\n", static_cast<double>(std::clock()) / CLOCKS_PER_SEC);
	return 0;
}
