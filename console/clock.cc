// The tick clock: the BIOS count of timer ticks since midnight, taken from
// the local time of day at start and advanced by the monotonic clock.
#include "clock.h"
#include "console.h"

#include <bit>
#include <chrono>
#include <cmath>
#include <ctime>
#include <thread>

namespace {
__extension__ typedef unsigned __int128 wide_unsigned;

// Ticks per nanosecond as a reduced fraction: 1193180 / (65536 * 10^9).
constexpr std::uint64_t tick_numerator = 59659;
constexpr std::uint64_t tick_denominator = 3276800000000;

// Seconds per tick as a reduced fraction: 65536 / 1193180.
constexpr std::uint64_t reading_numerator = 16384;
constexpr std::uint64_t reading_denominator = 298295;

constexpr std::int64_t nanoseconds_per_second = 1000000000;

// The local time of day at clock_start and the monotonic clock at that moment.
std::int64_t start_day_ns = 0;
std::int64_t start_monotonic_ns = 0;
bool clock_started = false;

// Nanoseconds of a clock.
std::int64_t nanoseconds_of(clockid_t clock)
{
	timespec now{};
	clock_gettime(clock, &now);
	return static_cast<std::int64_t>(now.tv_sec) * nanoseconds_per_second + now.tv_nsec;
}

// Nanoseconds since local midnight of a real-time clock value.
std::int64_t local_day_nanoseconds(const timespec &real)
{
	std::time_t seconds = real.tv_sec;
	std::tm local{};
	std::int64_t day_seconds;
	if (localtime_r(&seconds, &local) != nullptr)
		day_seconds = local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec;
	else
		day_seconds = static_cast<std::int64_t>(seconds % 86400);
	return day_seconds * nanoseconds_per_second + real.tv_nsec;
}

// The number of binary digits of a nonzero value.
int bit_length(wide_unsigned value)
{
	auto high = static_cast<std::uint64_t>(value >> 64);
	if (high != 0)
		return 64 + static_cast<int>(std::bit_width(high));
	return static_cast<int>(std::bit_width(static_cast<std::uint64_t>(value)));
}
} // namespace

void clock_start()
{
	timespec real{};
	clock_gettime(CLOCK_REALTIME, &real);
	start_monotonic_ns = nanoseconds_of(CLOCK_MONOTONIC);
	start_day_ns = local_day_nanoseconds(real);
	clock_started = true;
}

std::int64_t monotonic_ns()
{
	return nanoseconds_of(CLOCK_MONOTONIC);
}

void sleep_until_monotonic_ns(std::int64_t deadline_ns)
{
	// Plain sleeps towards the time: they keep working when the clock is
	// faked (libfaketime), where timed condition-variable waits do not.
	std::int64_t now = monotonic_ns();
	while (now < deadline_ns) {
		std::this_thread::sleep_for(std::chrono::nanoseconds(deadline_ns - now));
		std::int64_t after = monotonic_ns();
		if (after == now)
			return; // a frozen clock would never reach the deadline: the sleep was the wait
		now = after;
	}
}

std::int64_t monotonic_ms()
{
	return monotonic_ns() / 1000000;
}

std::uint32_t ticks_from_seconds(double seconds_since_midnight)
{
	if (!(seconds_since_midnight > 0))
		return 0;
	// The last second count whose tick count still fits 32 bits.
	constexpr double saturation = 4294967296.0 * 65536.0 / 1193180.0;
	if (seconds_since_midnight >= saturation)
		return UINT32_MAX;
	// The double as an exact integer times a power of two, so the floor is exact.
	int exponent = 0;
	double fraction = std::frexp(seconds_since_midnight, &exponent);
	auto mantissa = static_cast<std::uint64_t>(std::ldexp(fraction, 53));
	// s = mantissa * 2^(exponent-53), ticks = s * 1193180 / 2^16; below the saturation the shift is positive.
	int shift = 53 - exponent + 16;
	wide_unsigned product = static_cast<wide_unsigned>(mantissa) * 1193180u;
	if (shift >= 128)
		return 0;
	return static_cast<std::uint32_t>(product >> shift);
}

std::uint64_t ticks_from_nanoseconds(std::int64_t nanoseconds)
{
	if (nanoseconds <= 0)
		return 0;
	auto span = static_cast<std::uint64_t>(nanoseconds);
	// Split so that no product leaves 64 bits: whole denominators, then the rest.
	std::uint64_t whole = span / tick_denominator;
	std::uint64_t rest = span % tick_denominator;
	return whole * tick_numerator + rest * tick_numerator / tick_denominator;
}

std::uint32_t day_ticks_from_nanoseconds(std::int64_t nanoseconds_since_midnight)
{
	return static_cast<std::uint32_t>(ticks_from_nanoseconds(nanoseconds_since_midnight) % ticks_per_day);
}

float reading_from_ticks(std::uint32_t ticks)
{
	if (ticks == 0)
		return 0.0f;
	// ticks * 16384 / 298295 as q * 2^-scale with q of 24 bits, rounded half to even.
	wide_unsigned numerator = static_cast<wide_unsigned>(ticks) * reading_numerator;
	wide_unsigned denominator = reading_denominator;
	int scale = 24 - (bit_length(numerator) - bit_length(denominator));
	wide_unsigned quotient = 0;
	wide_unsigned remainder = 0;
	wide_unsigned divisor = 0;
	for (;;) {
		wide_unsigned dividend = scale >= 0 ? numerator << scale : numerator;
		divisor = scale >= 0 ? denominator : denominator << -scale;
		quotient = dividend / divisor;
		remainder = dividend % divisor;
		if (quotient >= (wide_unsigned{1} << 24))
			scale--;
		else if (quotient < (wide_unsigned{1} << 23))
			scale++;
		else
			break;
	}
	if (2 * remainder > divisor || (2 * remainder == divisor && (quotient & 1) != 0))
		quotient++;
	if (quotient == (wide_unsigned{1} << 24)) {
		quotient >>= 1;
		scale--;
	}
	return std::ldexp(static_cast<float>(static_cast<std::uint32_t>(quotient)), -scale);
}

std::uint32_t ticks_now()
{
	if (!clock_started)
		clock_start();
	std::int64_t elapsed = monotonic_ns() - start_monotonic_ns;
	if (elapsed < 0)
		elapsed = 0;
	return day_ticks_from_nanoseconds(start_day_ns + elapsed);
}

float clock_seconds()
{
	return reading_from_ticks(ticks_now());
}
