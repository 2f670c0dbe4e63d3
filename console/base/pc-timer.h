// The constants of the PC's programmable interval timer, which times both
// the tones and notes and the time-of-day tick count.
//
// The timer runs from an input clock of 1193180 Hz. A tone is a square wave
// of 1193180 / divisor Hz; a note tick of the fast timer is 2048 input
// cycles (about 1.716 ms); a time-of-day tick is 65536 cycles (18.2065 a
// second), and the tick count returns to 0 after 1573040 ticks, at midnight.
#pragma once

#include <cstdint>

// The input clock of the interval timer, in Hz.
inline constexpr std::int64_t timer_input_hz = 1193180;

// Timer input cycles in one note tick.
inline constexpr std::int64_t cycles_per_note_tick = 2048;

// Timer input cycles in one time-of-day tick.
inline constexpr std::int64_t cycles_per_clock_tick = 65536;

// Time-of-day ticks from one midnight to the next.
inline constexpr std::int64_t ticks_per_day = 1573040;
