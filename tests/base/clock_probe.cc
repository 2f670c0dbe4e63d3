// Prints the tick clock's reading at start and the reading once it has gone
// back below 60 s or a few seconds have passed, for the clock tests that run
// it under a faked time of day.
#include "base/clock.h"
#include "console/console.h"

#include <cstdio>
#include <ctime>

// Samples the clock for up to the number of seconds given as the first argument.
int main(int argc, char **argv)
{
	double limit_seconds = argc > 1 ? std::atof(argv[1]) : 3.0;
	clock_start();
	float first = clock_seconds();
	std::int64_t start_ms = monotonic_ms();
	float last = first;
	float highest = first;
	while (monotonic_ms() - start_ms < static_cast<std::int64_t>(limit_seconds * 1000)) {
		timespec pause{0, 20000000};
		nanosleep(&pause, nullptr);
		last = clock_seconds();
		if (last > highest)
			highest = last;
		if (last < 60.0f && first >= 60.0f)
			break;
	}
	std::printf("first %.4f last %.4f highest %.4f elapsed_ms %lld\n", static_cast<double>(first),
	            static_cast<double>(last), static_cast<double>(highest),
	            static_cast<long long>(monotonic_ms() - start_ms));
	return 0;
}
