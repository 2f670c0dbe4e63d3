// The wait inside a tune. A tune holds the program for up to half a second
// while the terminal may still owe part of the last refresh (a first frame
// larger than what it takes at once) or may go away without a hang-up
// signal (a session leader that catches SIGHUP): the wait watches the
// output beside the end requests, so that the rest of the screen goes out
// while the tune plays and a gone terminal ends the tune as a signal does.
#include "lifecycle/tune-wait.h"

#include "base/clock.h"
#include "process/signals.h"
#include "terminal/tty.h"

#include <poll.h>
#include <time.h>

namespace {

// The output has gone under the program: every wait wakes, as for a signal.
bool output_gone_now()
{
	tty_check_output();
	if (!tty_output_gone())
		return false;
	signals_wake_end_waiters();
	return true;
}

} // namespace

bool wait_in_tune(std::int64_t deadline_ns)
{
	if (tty_output_gone()) {
		// A write before the tune (its refresh) found the terminal gone.
		signals_wake_end_waiters();
		return true;
	}
	pollfd waits[2] = {{signals_end_wake_fd(), POLLIN, 0}, tty_output_watch()};
	std::int64_t now = monotonic_ns();
	while (now < deadline_ns) {
		std::int64_t left = deadline_ns - now;
		timespec timeout{static_cast<time_t>(left / 1'000'000'000), static_cast<long>(left % 1'000'000'000)};
		int ready = ppoll(waits, 2, &timeout, nullptr);
		if (ready > 0) {
			if (waits[0].revents & POLLIN)
				return true;
			if (waits[1].revents & (POLLHUP | POLLERR | POLLNVAL)) {
				if (output_gone_now())
					return true;
			} else if (waits[1].revents & POLLOUT) {
				tty_refresh(); // the pending bytes, then whatever waited in the grid for them
				if (tty_output_gone()) {
					signals_wake_end_waiters();
					return true;
				}
			}
			waits[1] = tty_output_watch();
		}
		std::int64_t after = monotonic_ns();
		if (after == now)
			return false; // a frozen clock would never reach the time: the wait was the wait
		now = after;
	}
	return false;
}
