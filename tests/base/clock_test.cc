// The tick clock: the conversions between seconds, ticks and readings, and
// the running clock, also under a faked time of day that crosses midnight.
#include "base/clock.h"
#include "console/console.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

namespace {
constexpr std::int64_t second_ns = 1000000000;

struct seconds_case {
	double seconds;
	std::uint32_t ticks;
};

const seconds_case seconds_cases[] = {
	{0.0, 0},  {-1.0, 0},       {std::nan(""), 0},  {0.054, 0},         {0.055, 1},
	{1.0, 18}, {3600.0, 65543}, {86399.9, 1573038}, {86400.0, 1573040}, {1e12, UINT32_MAX},
};

TEST(clock_conversion, ticks_from_seconds)
{
	for (const seconds_case &c : seconds_cases)
		EXPECT_EQ(ticks_from_seconds(c.seconds), c.ticks) << c.seconds;
}

// Every tick boundary of a day is exact: the double nearest to where tick k
// begins has tick k-1 just below it and tick k just above it.
TEST(clock_conversion, every_tick_boundary_of_the_day)
{
	for (std::uint32_t k = 1; k <= ticks_per_day; k++) {
		double boundary = k * 65536.0 / 1193180.0;
		ASSERT_EQ(ticks_from_seconds(std::nextafter(boundary, 0.0)), k - 1) << k;
		ASSERT_EQ(ticks_from_seconds(std::nextafter(boundary, 1e9)), k) << k;
	}
}

// Tick boundaries past the day up to the top of the 32-bit count, where the
// product of the second count's 53-bit mantissa and 1193180 is widest, and
// around each power of two of ticks, where the exponent changes.
TEST(clock_conversion, tick_boundaries_up_to_the_top_of_the_count)
{
	std::vector<std::uint64_t> boundaries;
	for (std::uint64_t k = 4294967295ull - 20000; k <= 4294967295ull; k++)
		boundaries.push_back(k);
	for (int bit = 21; bit <= 31; bit++)
		for (std::uint64_t k = (1ull << bit) - 50; k <= (1ull << bit) + 50; k++)
			boundaries.push_back(k);
	for (std::uint64_t k : boundaries) {
		double boundary = static_cast<double>(k) * 65536.0 / 1193180.0;
		ASSERT_EQ(ticks_from_seconds(std::nextafter(boundary, 0.0)), k - 1) << k;
		ASSERT_EQ(ticks_from_seconds(std::nextafter(boundary, 1e12)), k) << k;
	}
	EXPECT_EQ(ticks_from_seconds(4294967296.0 * 65536.0 / 1193180.0), UINT32_MAX);
	EXPECT_EQ(ticks_from_seconds(1e-300), 0u);
	EXPECT_EQ(ticks_from_seconds(5e-324), 0u); // the smallest double
}

// The same boundaries in whole nanoseconds: the first nanosecond of each tick.
TEST(clock_conversion, tick_boundaries_in_nanoseconds)
{
	for (std::uint64_t k = 1; k <= ticks_per_day; k++) {
		std::uint64_t first_ns = (k * 3276800000000ull + 59658) / 59659;
		ASSERT_EQ(ticks_from_nanoseconds(static_cast<std::int64_t>(first_ns)), k);
		ASSERT_EQ(ticks_from_nanoseconds(static_cast<std::int64_t>(first_ns - 1)), k - 1);
	}
}

struct day_case {
	std::int64_t nanoseconds;
	std::uint32_t ticks;
};

// The count of the day: 1573040 ticks at 86400 s, back to 0 there.
const day_case day_cases[] = {
	{0, 0},
	{-5, 0},
	{second_ns, 18},
	{86399 * second_ns + 900000000, 1573038},
	{86400 * second_ns, 0},
	{86401 * second_ns, 18},
	{2 * 86400 * second_ns, 0},
	{INT64_MAX, static_cast<std::uint32_t>(167925156355ull % ticks_per_day)},
};

TEST(clock_conversion, day_ticks)
{
	EXPECT_EQ(ticks_from_nanoseconds(86400 * second_ns), ticks_per_day);
	EXPECT_EQ(ticks_from_nanoseconds(INT64_MAX), 167925156355ull);
	for (const day_case &c : day_cases)
		EXPECT_EQ(day_ticks_from_nanoseconds(c.nanoseconds), c.ticks) << c.nanoseconds;
}

TEST(clock_conversion, readings)
{
	EXPECT_EQ(reading_from_ticks(0), 0.0f);
	EXPECT_EQ(reading_from_ticks(1), 0.05492549389600754f);
	EXPECT_NEAR(reading_from_ticks(1), 0.05492549321979919, 1e-9);
	EXPECT_EQ(reading_from_ticks(18), static_cast<float>(18 * 65536.0 / 1193180.0));
	EXPECT_EQ(reading_from_ticks(1573039), 86399.9453125f);
	EXPECT_EQ(reading_from_ticks(298295), 16384.0f); // a tick count that gives a whole second count
	EXPECT_EQ(reading_from_ticks(UINT32_MAX), static_cast<float>(4294967295.0 * 65536.0 / 1193180.0));
}

// Every reading of the day is the correctly rounded single-precision value.
TEST(clock_conversion, every_reading_of_the_day)
{
	for (std::uint32_t t = 0; t < ticks_per_day; t++) {
		long double exact = static_cast<long double>(t) * 65536.0L / 1193180.0L;
		ASSERT_EQ(reading_from_ticks(t), static_cast<float>(exact)) << t;
	}
}

// The running clock follows the local time of day and advances with the monotonic clock.
TEST(running_clock, follows_the_time_of_day)
{
	clock_start();
	std::time_t now = std::time(nullptr);
	std::tm local{};
	localtime_r(&now, &local);
	double day_seconds = local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec;
	float reading = clock_seconds();
	EXPECT_GE(reading, 0.0f);
	EXPECT_LT(reading, 86400.0f);
	double difference = std::fabs(reading - day_seconds);
	EXPECT_TRUE(difference < 3.0 || difference > 86397.0) << reading << " vs " << day_seconds;

	std::int64_t before_ms = monotonic_ms();
	std::int64_t before_ns = monotonic_ns();
	std::uint32_t before_ticks = ticks_now();
	timespec pause{0, 300000000};
	nanosleep(&pause, nullptr);
	std::uint32_t after_ticks = ticks_now();
	EXPECT_GE(monotonic_ns() - before_ns, 300000000);
	EXPECT_GE(monotonic_ms() - before_ms, 300);
	auto advanced = static_cast<std::uint32_t>((after_ticks + ticks_per_day - before_ticks) % ticks_per_day);
	EXPECT_GE(advanced, 4u); // 300 ms is at least 5 ticks less one for the phase
	EXPECT_LT(advanced, 200u);
}

// The libfaketime library to preload, for the architecture of the program
// it is preloaded into ("$LIB" is the dynamic linker's library directory).
constexpr const char *faketime_library = "/usr/$LIB/faketime/libfaketime.so.1";

// Whether libfaketime is installed for this program's architecture.
bool faketime_installed()
{
	return std::system(
			   "FAKETIME='@2026-12-22 23:59:59' LD_PRELOAD='/usr/$LIB/faketime/libfaketime.so.1' "
			   "date +%T 2>&1 | grep -qx 23:59:59") == 0;
}

// Runs the clock probe under libfaketime from a local time of day in a time
// zone, with the monotonic clock faked too; gives the probe's output line.
// The faked clock starts at the whole second given ("@" start): the faketime
// command would keep the real clock's fraction of a second.
std::string run_probe_under_faketime(const char *zone, const char *start, double seconds)
{
	// A sanitizer build lets the preloaded faketime library come before its runtime.
	std::string command = std::string("env -u FAKETIME_DONT_FAKE_MONOTONIC ASAN_OPTIONS=verify_asan_link_order=0 TZ=") +
	                      zone + " FAKETIME='@" + start + "' LD_PRELOAD='" + faketime_library + "' " +
	                      CLOCK_PROBE_PATH + " " + std::to_string(seconds);
	std::FILE *pipe = popen(command.c_str(), "r");
	if (pipe == nullptr)
		return "";
	char line[256] = {};
	std::string output;
	while (std::fgets(line, sizeof line, pipe) != nullptr)
		output += line;
	pclose(pipe);
	return output;
}

// The probe's first, last and highest readings.
struct probe_readings {
	double first = -1;
	double last = -1;
	double highest = -1;
};

probe_readings parse_probe(const std::string &output)
{
	probe_readings readings;
	long long elapsed = 0;
	std::sscanf(output.c_str(), "first %lf last %lf highest %lf elapsed_ms %lld", &readings.first, &readings.last,
	            &readings.highest, &elapsed);
	return readings;
}

// A program started a moment before midnight sees its reading go back to about 0.
TEST(running_clock, back_to_zero_at_midnight_under_faketime)
{
	ASSERT_TRUE(faketime_installed()) << "libfaketime is not installed (scripts/install-deps)";
	std::string output = run_probe_under_faketime("UTC", "2026-12-22 23:59:59", 5.0);
	ASSERT_FALSE(output.empty()) << "the clock probe gave no output";
	probe_readings readings = parse_probe(output);
	EXPECT_GE(readings.first, 86398.9);
	EXPECT_LT(readings.first, 86399.5);
	EXPECT_GE(readings.last, 0.0);
	EXPECT_LT(readings.last, 2.0);
	EXPECT_LT(readings.highest, 86400.0);
}

// A change to summer time during a run does not move the reading: it goes on
// from the time of day taken at start, by the monotonic clock.
TEST(running_clock, summer_time_change_does_not_jump)
{
	ASSERT_TRUE(faketime_installed()) << "libfaketime is not installed (scripts/install-deps)";
	ASSERT_TRUE(std::filesystem::exists("/usr/share/zoneinfo/Europe/Berlin")) << "no time zone data (tzdata)";
	// At 02:00 local time on 2027-03-28 the clocks of this zone go forward to 03:00.
	std::string output = run_probe_under_faketime("Europe/Berlin", "2027-03-28 01:59:59", 2.0);
	ASSERT_FALSE(output.empty()) << "the clock probe gave no output";
	probe_readings readings = parse_probe(output);
	EXPECT_GE(readings.first, 7198.9);
	EXPECT_LT(readings.first, 7199.5);
	EXPECT_GT(readings.last, 7200.0);
	EXPECT_LT(readings.last, 7205.0);
}
} // namespace
