// The tick clock: the BIOS count of timer ticks since midnight, taken from
// the local time of day at start and advanced by the monotonic clock.
#include "base/clock.h"
#include "console/console.h"
#include "base/exact-scale.h"

#include <bit>
#include <chrono>
#include <cmath>
#include <ctime>
#include <numeric>
#include <poll.h>
#include <thread>

// The face states the day's length in plain numbers; it is the timer's day.
// The quotient is rounded to a double as the face's constant is: x87
// arithmetic may hold it in more precision than a double has.
static_assert(clock_seconds_per_day ==
              static_cast<double>(static_cast<double>(ticks_per_day) * static_cast<double>(cycles_per_clock_tick) /
                                  static_cast<double>(timer_input_hz)));

namespace {
constexpr std::int64_t nanoseconds_per_second = 1000000000;

// Timer cycles in a tick, scaled by the nanoseconds of a second.
constexpr std::int64_t cycles_per_nanosecond_scale = cycles_per_clock_tick * nanoseconds_per_second;
// Ticks per nanosecond as a reduced fraction: 1193180 / (65536 * 10^9) = 59659 / 3276800000000.
constexpr std::int64_t tick_divisor = std::gcd(timer_input_hz, cycles_per_nanosecond_scale);
constexpr std::int64_t tick_numerator = timer_input_hz / tick_divisor;
constexpr std::int64_t tick_denominator = cycles_per_nanosecond_scale / tick_divisor;

// Seconds per tick as a reduced fraction: 65536 / 1193180 = 16384 / 298295.
constexpr std::int64_t reading_divisor = std::gcd(cycles_per_clock_tick, timer_input_hz);
constexpr auto reading_numerator = static_cast<std::uint64_t>(cycles_per_clock_tick / reading_divisor);
constexpr auto reading_denominator = static_cast<std::uint64_t>(timer_input_hz / reading_divisor);
static_assert(tick_numerator == 59659 && tick_denominator == 3276800000000);
static_assert(reading_numerator == 16384 && reading_denominator == 298295);

// The local time of day at clock_start and the monotonic clock at that moment.
std::int64_t start_day_ns = 0;
std::int64_t start_monotonic_ns = 0;
bool clock_started = false;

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

// The number of binary digits of a value.
int bit_length(std::uint64_t value)
{
	return static_cast<int>(std::bit_width(value));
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

bool sleep_until_monotonic_ns_or_readable(std::int64_t deadline_ns, int descriptor)
{
	// A wait in the poll with the time left: like the plain sleep, it keeps
	// working when the clock is faked, and gives up when the clock stands still.
	pollfd wake{descriptor, POLLIN, 0};
	std::int64_t now = monotonic_ns();
	while (now < deadline_ns) {
		std::int64_t left = deadline_ns - now;
		timespec timeout{static_cast<time_t>(left / nanoseconds_per_second),
		                 static_cast<long>(left % nanoseconds_per_second)};
		int ready = ppoll(&wake, 1, &timeout, nullptr);
		if (ready > 0) {
			if (wake.revents & POLLIN)
				return true;
			wake.fd = -1; // a descriptor that cannot be read (closed, or in error) is no longer waited on
		}
		std::int64_t after = monotonic_ns();
		if (after == now)
			return false; // a frozen clock would never reach the deadline: the wait was the wait
		now = after;
	}
	return false;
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
	constexpr double saturation =
		4294967296.0 * static_cast<double>(cycles_per_clock_tick) / static_cast<double>(timer_input_hz);
	if (seconds_since_midnight >= saturation)
		return UINT32_MAX;
	// The double as an exact integer times a power of two, so the floor is exact.
	int exponent = 0;
	double fraction = std::frexp(seconds_since_midnight, &exponent);
	auto mantissa = static_cast<std::uint64_t>(std::ldexp(fraction, 53));
	// s = mantissa * 2^(exponent-53), ticks = floor(mantissa * 1193180 / 2^shift)
	// with shift = 53 - exponent + 16, at least 41 below the saturation. The
	// product of up to 74 bits is taken in two halves of the mantissa:
	// mantissa * 1193180 = high * 2^32 + low, and floor(product / 2^32) =
	// high + floor(low / 2^32), which needs at most 43 bits.
	int shift = 53 - exponent + 16;
	constexpr auto cycles_per_second = static_cast<std::uint64_t>(timer_input_hz);
	std::uint64_t high = (mantissa >> 32) * cycles_per_second;
	std::uint64_t low = (mantissa & 0xffffffffu) * cycles_per_second;
	std::uint64_t upper = high + (low >> 32);
	if (shift - 32 >= 64)
		return 0;
	return static_cast<std::uint32_t>(upper >> (shift - 32));
}

std::uint64_t ticks_from_nanoseconds(std::int64_t nanoseconds)
{
	if (nanoseconds <= 0)
		return 0;
	return static_cast<std::uint64_t>(scale_exactly(nanoseconds, tick_numerator, tick_denominator));
}

std::uint32_t day_ticks_from_nanoseconds(std::int64_t nanoseconds_since_midnight)
{
	return static_cast<std::uint32_t>(ticks_from_nanoseconds(nanoseconds_since_midnight) %
	                                  static_cast<std::uint64_t>(ticks_per_day));
}

float reading_from_ticks(std::uint32_t ticks)
{
	if (ticks == 0)
		return 0.0f;
	// ticks * 16384 / 298295 as q * 2^-scale with q of 24 bits, rounded half to
	// even. Everything fits 64 bits: the numerator has at most 32 + 15 bits;
	// a dividend shifted left is below 2^24 divisors of 19 bits, and a
	// divisor shifted left is at most the numerator.
	std::uint64_t numerator = static_cast<std::uint64_t>(ticks) * reading_numerator;
	std::uint64_t denominator = reading_denominator;
	int scale = 24 - (bit_length(numerator) - bit_length(denominator));
	std::uint64_t quotient = 0;
	std::uint64_t remainder = 0;
	std::uint64_t divisor = 0;
	for (;;) {
		std::uint64_t dividend = scale >= 0 ? numerator << scale : numerator;
		divisor = scale >= 0 ? denominator : denominator << -scale;
		quotient = dividend / divisor;
		remainder = dividend % divisor;
		if (quotient >= (std::uint64_t{1} << 24))
			scale--;
		else if (quotient < (std::uint64_t{1} << 23))
			scale++;
		else
			break;
	}
	if (2 * remainder > divisor || (2 * remainder == divisor && (quotient & 1) != 0))
		quotient++;
	if (quotient == (std::uint64_t{1} << 24)) {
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
