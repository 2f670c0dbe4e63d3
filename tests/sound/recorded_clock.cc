// The recording clock: real monotonic readings and real sleeps, each noted.
#include "recorded_clock.h"

#include "base/clock.h"

#include <chrono>
#include <ctime>
#include <mutex>
#include <poll.h>

namespace {
// Guards uses, which every thread that reads the clock or sleeps appends to while another may copy
// or clear it.
std::mutex clock_lock;
std::vector<clock_use> uses;

// Notes one use of the clock.
void note_use(bool is_deadline, std::int64_t ns)
{
	std::lock_guard<std::mutex> hold(clock_lock);
	uses.push_back(clock_use{std::this_thread::get_id(), is_deadline, ns});
}

// The real monotonic clock in nanoseconds.
std::int64_t real_ns()
{
	timespec now{};
	clock_gettime(CLOCK_MONOTONIC, &now);
	return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}
} // namespace

std::vector<clock_use> recorded_clock_uses()
{
	std::lock_guard<std::mutex> hold(clock_lock);
	return uses;
}

void forget_clock_uses()
{
	std::lock_guard<std::mutex> hold(clock_lock);
	uses.clear();
}

std::int64_t monotonic_ns()
{
	// The value returned is the very one recorded, so a schedule can be checked against it
	// exactly.
	std::int64_t now = real_ns();
	note_use(false, now);
	return now;
}

void sleep_until_monotonic_ns(std::int64_t deadline_ns)
{
	// Noted before the wait, so a deadline already past is recorded too; real_ns below keeps the
	// sleep's own reading out of the record.
	note_use(true, deadline_ns);
	std::int64_t now = real_ns();
	if (now < deadline_ns)
		std::this_thread::sleep_for(std::chrono::nanoseconds(deadline_ns - now));
}

bool sleep_until_monotonic_ns_or_readable(std::int64_t deadline_ns, int descriptor)
{
	note_use(true, deadline_ns);
	pollfd wake{descriptor, POLLIN, 0};
	// Each pass works out the time left afresh, so a ppoll cut short by a signal resumes towards
	// the same deadline; one already past returns false without polling.
	for (std::int64_t now = real_ns(); now < deadline_ns; now = real_ns()) {
		std::int64_t left = deadline_ns - now;
		// With 1500000000 ns left this gives 1 s and 500000000 ns.
		timespec timeout{static_cast<time_t>(left / 1000000000), static_cast<long>(left % 1000000000)};
		if (ppoll(&wake, 1, &timeout, nullptr) > 0 && (wake.revents & POLLIN))
			return true;
	}
	return false;
}
