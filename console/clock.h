// Time: the monotonic clock for waits and refresh pacing, and the BIOS
// tick count since midnight derived from it.
#pragma once

#include <cstdint>

inline constexpr std::uint32_t ticks_per_day = 1573040;

// Takes the local time of day once; later readings advance it by the monotonic clock.
void clock_start();

// Monotonic milliseconds and nanoseconds since an arbitrary origin.
std::int64_t monotonic_ms();
std::int64_t monotonic_ns();

// Whole ticks for a time of day in seconds: floor(s * 1193180 / 65536).
std::uint32_t ticks_from_seconds(double seconds_since_midnight);

// The clock reading of a tick count in single precision: ticks * 65536 / 1193180.
float reading_from_ticks(std::uint32_t ticks);

// The tick count now, back to 0 at each midnight.
std::uint32_t ticks_now();
