// Time: the monotonic clock for waits and refresh pacing, and the BIOS
// tick count since midnight derived from it.
//
// The time of day is taken once, at clock_start, and then advanced by the
// monotonic clock, so that a step of the system clock or a change of
// daylight-saving time cannot distort a measurement. A tick is 65536 /
// 1193180 s (18.2065 a second); the count returns to 0 after 1573040 ticks,
// as the BIOS count does at midnight.
#pragma once

#include "base/pc-timer.h"

#include <cstdint>

// Takes the local time of day once; later readings advance it by the monotonic clock.
void clock_start();

// Monotonic milliseconds and nanoseconds since an arbitrary origin.
std::int64_t monotonic_ms();
std::int64_t monotonic_ns();

// Sleeps until the monotonic clock reaches a time; gives up when the clock
// stands still (a frozen faked clock would never reach it).
void sleep_until_monotonic_ns(std::int64_t deadline_ns);

// As sleep_until_monotonic_ns, but ends at once when a descriptor becomes
// readable (-1: none); true when the descriptor ended it. Signals that
// interrupt the wait do not end it.
bool sleep_until_monotonic_ns_or_readable(std::int64_t deadline_ns, int descriptor);

// Whole ticks for a time of day in seconds: floor(s * 1193180 / 65536), exact
// for every double (0 for negative values and NaN, saturated at the top).
std::uint32_t ticks_from_seconds(double seconds_since_midnight);

// Whole ticks in a span of nanoseconds, exact: floor(ns * 1193180 / (65536 * 10^9)).
std::uint64_t ticks_from_nanoseconds(std::int64_t nanoseconds);

// The tick count of the day for nanoseconds since a midnight: back to 0 every 1573040 ticks.
std::uint32_t day_ticks_from_nanoseconds(std::int64_t nanoseconds_since_midnight);

// The clock reading of a tick count: ticks * 65536 / 1193180 correctly rounded to single precision.
float reading_from_ticks(std::uint32_t ticks);

// The tick count now, back to 0 at each midnight.
std::uint32_t ticks_now();
