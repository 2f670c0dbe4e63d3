// Placeholder until this file is written.
#include "clock.h"
#include "console.h"
void clock_start() {}
std::int64_t monotonic_ms() { return 0; }
std::int64_t monotonic_ns() { return 0; }
std::uint32_t ticks_from_seconds(double s) { return static_cast<std::uint32_t>(s * 1193180.0 / 65536.0); }
float reading_from_ticks(std::uint32_t t) { return static_cast<float>(t * 65536.0 / 1193180.0); }
std::uint32_t ticks_now() { return 0; }
float clock_seconds() { return reading_from_ticks(ticks_now()); }
