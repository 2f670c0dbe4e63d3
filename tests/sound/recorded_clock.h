// A monotonic clock that records what the note player reads and the times
// it sleeps towards, thread by thread: the player's schedule seen exactly,
// free of the machine's scheduling noise. The clock itself is the real one.
#pragma once

#include <cstdint>
#include <thread>
#include <vector>

// One use of the clock: a reading or the deadline of a sleep.
struct clock_use {
	std::thread::id thread;
	bool is_deadline;
	std::int64_t ns;
};

// Every use so far, oldest first.
std::vector<clock_use> recorded_clock_uses();

// Starts the record afresh.
void forget_clock_uses();
