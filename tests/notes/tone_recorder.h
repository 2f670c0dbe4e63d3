// A recording sound device for the player's tests.
#pragma once

#include <cstdint>
#include <vector>

// One switch of the tone: the divisor sounded (0 for silence) and when, on the monotonic clock.
struct tone_event {
	int divisor;
	std::int64_t at_ns;
};

// Every switch so far, oldest first.
std::vector<tone_event> recorded_tones();

// Starts the record afresh.
void forget_recorded_tones();
