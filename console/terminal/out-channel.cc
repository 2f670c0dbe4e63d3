// Descriptors of their own for the terminals the program writes, and
// writes on them that never wait past what the caller allows.
#include "terminal/out-channel.h"

#include "process/ending.h"
#include "process/signals.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace {

// Whether a descriptor refers to the same device as a path's open.
bool same_device(int first, int second)
{
	struct stat a {};
	struct stat b {};
	return fstat(first, &a) == 0 && fstat(second, &b) == 0 && S_ISCHR(a.st_mode) && S_ISCHR(b.st_mode) &&
	       a.st_rdev == b.st_rdev;
}

// Opens a terminal path for writing without blocking; -1 unless it is the
// terminal of the descriptor.
int open_twin(const char *path, int descriptor)
{
	int own = open(path, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
	if (own < 0)
		return -1;
	if (isatty(own) && same_device(own, descriptor))
		return own;
	close(own);
	return -1;
}

} // namespace

out_channel open_out_channel(int descriptor)
{
	if (!isatty(descriptor))
		return out_channel{descriptor, true};
	std::string path = "/proc/self/fd/" + std::to_string(descriptor);
	int own = open_twin(path.c_str(), descriptor);
	if (own < 0)
		own = open_twin("/dev/tty", descriptor); // the controlling terminal needs no right on the device's node
	if (own < 0)
		return out_channel{descriptor, true};
	return out_channel{own, false};
}

bool same_terminal(int first, int second)
{
	return isatty(first) && isatty(second) && same_device(first, second);
}

// Whether a terminal's flow and queue may be changed without stopping this
// process: it owns the foreground, or the terminal is not its controlling
// one (which stops no one).
bool may_change_flow(int descriptor)
{
	if (!isatty(descriptor))
		return false;
	pid_t group = tcgetpgrp(descriptor);
	return group == getpgrp() || (group < 0 && errno == ENOTTY);
}

void discard_queued_output(int descriptor)
{
	if (may_change_flow(descriptor))
		tcflush(descriptor, TCOFLUSH);
}

void restart_held_output(int descriptor)
{
	if (may_change_flow(descriptor)) {
		// TCOON alone lets go only what TCOOFF held (Linux): held by TCOOFF
		// first, the output held by Ctrl-S goes with it.
		tcflow(descriptor, TCOOFF);
		tcflow(descriptor, TCOON);
	}
}

ssize_t out_channel_write(const out_channel &channel, const char *bytes, std::size_t length, bool from_handler)
{
	if (!channel.blocks)
		return write(channel.descriptor, bytes, length);
	pollfd ready{channel.descriptor, POLLOUT, 0};
	if (poll(&ready, 1, 0) == 0) {
		errno = EAGAIN;
		return -1;
	}
	if (from_handler || !isatty(channel.descriptor))
		return write(channel.descriptor, bytes, length);
	// A terminal reports room for a few bytes and then holds the write
	// until it has taken the rest: the ticks cut such a write short.
	signals_start_interrupting_ticks();
	ssize_t written = write(channel.descriptor, bytes, length);
	int saved_errno = errno;
	signals_stop_interrupting_ticks();
	errno = saved_errno;
	if (written < 0 && errno == EINTR)
		errno = EAGAIN; // interrupted before a byte went: no room after all
	return written;
}

int stream_hang_up_watches(pollfd *watches)
{
	static int terminals = -1; // a bit for each standard stream that is a terminal, asked once
	if (terminals < 0) {
		terminals = 0;
		for (int descriptor = 0; descriptor < 3; descriptor++)
			if (isatty(descriptor))
				terminals |= 1 << descriptor;
	}
	int count = 0;
	for (int descriptor = 0; descriptor < 3; descriptor++)
		if (terminals & (1 << descriptor))
			watches[count++] = pollfd{descriptor, 0, 0};
	return count;
}

bool stream_found_gone(const pollfd &watch)
{
	if ((watch.revents & (POLLHUP | POLLERR)) == 0)
		return false;
	note_terminal_gone();
	signals_wake_end_waiters();
	return true;
}

write_end out_channel_wait_for_room(const out_channel &channel, end_budget budget, int reserve_ms)
{
	int left = end_budget_left_ms(budget, reserve_ms);
	if (left == 0)
		return write_end::given_up;
	// A normal end's wait sleeps until there is room, and wakes at once for
	// an end request or a stream's terminal gone.
	pollfd waits[5] = {{channel.descriptor, POLLOUT, 0}};
	int count = 1;
	bool watches_requests = budget.deadline_ns < 0;
	if (watches_requests && end_drops_work(current_end_reason()))
		return write_end::cut; // a request came before the wait: the end goes on within its budget
	if (watches_requests && signals_end_wake_fd() >= 0)
		waits[count++] = pollfd{signals_end_wake_fd(), POLLIN, 0};
	int streams_at = count;
	count += stream_hang_up_watches(waits + count);
	int ready = poll(waits, static_cast<nfds_t>(count), left);
	if (ready == 0)
		return write_end::given_up;
	if (ready < 0)
		return write_end::taken; // a signal: the caller tries again, and finds the end's news
	for (int at = streams_at; at < count; at++)
		if (stream_found_gone(waits[at]))
			return write_end::cut;
	if (waits[0].revents & (POLLOUT | POLLERR | POLLHUP | POLLNVAL))
		return write_end::taken;
	if (watches_requests && end_drops_work(current_end_reason()))
		return write_end::cut;
	return write_end::taken;
}

write_end out_channel_write_all(const out_channel &channel, std::string_view &bytes, end_budget budget)
{
	bool restarted = false;
	while (!bytes.empty()) {
		ssize_t written = out_channel_write(channel, bytes.data(), bytes.size(), false);
		if (written > 0) {
			bytes.remove_prefix(static_cast<std::size_t>(written));
			continue;
		}
		int error_code = written < 0 ? errno : EAGAIN;
		if (error_code == EINTR)
			continue;
		if (error_code != EAGAIN && error_code != EWOULDBLOCK)
			return write_end::failed;
		if (!restarted && budget.deadline_ns >= 0) {
			// An end request lets held output go, as for the screen's last bytes.
			restarted = true;
			restart_held_output(channel.descriptor);
			continue;
		}
		write_end waited = out_channel_wait_for_room(channel, budget);
		if (waited != write_end::taken)
			return waited;
	}
	return write_end::taken;
}
