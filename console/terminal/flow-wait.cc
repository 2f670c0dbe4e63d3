// The wait that keeps the screen flowing while the program waits.
#include "terminal/flow-wait.h"

#include "base/clock.h"
#include "process/signals.h"
#include "terminal/out-channel.h"
#include "terminal/tty.h"

#include <cerrno>
#include <time.h>

namespace {

// The output found gone: every wait wakes, as for an end request.
bool output_found_gone()
{
	if (!tty_output_gone())
		return false;
	signals_wake_end_waiters();
	return true;
}

} // namespace

flow_woke flow_wait(std::int64_t deadline_ns, pollfd *own)
{
	for (;;) {
		if (output_found_gone())
			return flow_woke::end;
		pollfd waits[7] = {{signals_end_wake_fd(), POLLIN, 0},
		                   {signals_screen_wake_fd(), POLLIN, 0},
		                   tty_output_watch(),
		                   own != nullptr ? pollfd{own->fd, own->events, 0} : pollfd{-1, 0, 0}};
		constexpr int streams_at = 4;
		int count = streams_at + stream_hang_up_watches(waits + streams_at);
		timespec timeout{};
		timespec *limit = nullptr;
		std::int64_t now = monotonic_ns();
		if (deadline_ns >= 0) {
			std::int64_t left = deadline_ns > now ? deadline_ns - now : 0;
			timeout = timespec{static_cast<time_t>(left / 1'000'000'000), static_cast<long>(left % 1'000'000'000)};
			limit = &timeout;
		}
		int ready = ppoll(waits, static_cast<nfds_t>(count), limit, nullptr);
		if (ready < 0 && errno != EINTR)
			return flow_woke::time;
		if (ready <= 0) {
			// A signal that asks for something wakes one of the pipes; any
			// other (a window change's, a tick's) leaves the wait its time.
			std::int64_t after = monotonic_ns();
			if (deadline_ns >= 0 && (after >= deadline_ns || after == now))
				return flow_woke::time; // a frozen clock would never reach the time: the wait was the wait
			continue;
		}
		if (waits[0].revents & POLLIN)
			return flow_woke::end;
		for (int at = streams_at; at < count; at++)
			if (stream_found_gone(waits[at]))
				return flow_woke::end;
		if (waits[2].revents & (POLLHUP | POLLERR | POLLNVAL)) {
			tty_check_output();
			if (output_found_gone())
				return flow_woke::end;
		}
		if (own != nullptr && waits[3].revents != 0) {
			own->revents = waits[3].revents;
			return flow_woke::own;
		}
		bool refresh = (waits[2].revents & POLLOUT) != 0;
		if (waits[1].revents & POLLIN) {
			signals_take_screen_wake(); // the refresh takes the news in
			refresh = true;
		}
		if (refresh)
			tty_refresh(); // the pending bytes, then whatever waited in the grid for them
		if (deadline_ns >= 0 && monotonic_ns() == now)
			return flow_woke::time; // a frozen clock would never reach the time: the wait was the wait
	}
}
