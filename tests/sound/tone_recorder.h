// A recording sound device for the player's tests.
#pragma once

#include <cstdint>
#include <vector>

// The divisor recorded when the device is closed at once (tone_close_now).
inline constexpr int closed_at_once = -1;

// One switch of the tone: the divisor sounded (0 for silence, closed_at_once
// for the close at once) and when, on the monotonic clock.
struct tone_event {
	int divisor;
	std::int64_t at_ns;
};

// Every switch so far, oldest first.
std::vector<tone_event> recorded_tones();

// Starts the record afresh.
void forget_recorded_tones();
