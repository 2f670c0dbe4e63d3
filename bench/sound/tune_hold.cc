// The start tune's hold: how long play_notes("t250 d f") keeps the program,
// over a number of repetitions from an idle player, through the device that
// KVANTOMETRIKA_SOUND chooses; and the processor time the process spent
// meanwhile (the main thread sleeps, so that is the sound path's). Prints
// figures only.
//   bench_sound_tune_hold [repetitions]   (default 20)
#include "bench_support.h"

#include "base/clock.h"
#include "console/console.h"
#include "sound/notes.h"
#include "sound/tone.h"

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

// Processor seconds of the whole process, every thread.
static double process_cpu_seconds()
{
	rusage usage{};
	getrusage(RUSAGE_SELF, &usage);
	return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
	       static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

int main(int argc, char **argv)
{
	int repetitions = argc > 1 ? std::atoi(argv[1]) : 20;
	if (repetitions < 1)
		repetitions = 1;
	tone_open({"KVANTOMETRIKA_SOUND", "KVANTOMETRIKA_SPEAKER"});
	std::printf("device: %s\n", tone_device());
	std::vector<double> holds;
	std::vector<double> tunes;
	double busy_cpu = 0;
	double busy_wall = 0;
	for (int i = 0; i < repetitions; i++) {
		double cpu_before = process_cpu_seconds();
		std::int64_t before = monotonic_ns();
		play_notes("t250 d f");
		std::int64_t released = monotonic_ns();
		notes_drain();
		std::int64_t drained = monotonic_ns();
		holds.push_back(static_cast<double>(released - before) / 1e9);
		tunes.push_back(static_cast<double>(drained - before) / 1e9);
		busy_cpu += process_cpu_seconds() - cpu_before;
		busy_wall += static_cast<double>(drained - before) / 1e9;
		// Past the last note's silent part, so that the next call finds the player idle.
		std::this_thread::sleep_for(std::chrono::milliseconds(60));
	}
	std::printf("repetitions: %d\n", repetitions);
	print_figures_against("hold of \"t250 d f\"", holds, static_cast<double>(note_ticks_to_ns(252)) / 1e9);
	print_figures_against("hold and sounded tail", tunes, static_cast<double>(note_ticks_to_ns(262)) / 1e9);
	std::printf("processor time while the tunes sounded: %.3f %% of a core\n", 100.0 * busy_cpu / busy_wall);
	// Between tunes close together an ALSA stream runs on in silence; after a second it stops.
	for (const char *stretch : {"in the first second after a tune", "in the two seconds after that"}) {
		double cpu_before = process_cpu_seconds();
		std::int64_t idle_from = monotonic_ns();
		std::this_thread::sleep_for(std::chrono::milliseconds(stretch[7] == 'f' ? 1000 : 2000));
		double idle_wall = static_cast<double>(monotonic_ns() - idle_from) / 1e9;
		std::printf("processor time %s: %.3f %% of a core\n", stretch,
		            100.0 * (process_cpu_seconds() - cpu_before) / idle_wall);
	}
	tone_close();
	return 0;
}
