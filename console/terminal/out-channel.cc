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

bool out_channel_ready_within(const out_channel &channel, int milliseconds)
{
	pollfd waits[2] = {{channel.descriptor, POLLOUT, 0}, {signals_end_wake_fd(), POLLIN, 0}};
	int count = waits[1].fd >= 0 && !is_end_request(current_end_reason()) ? 2 : 1;
	int ready = poll(waits, static_cast<nfds_t>(count), milliseconds);
	return ready > 0 && (waits[0].revents & (POLLOUT | POLLERR | POLLHUP)) != 0;
}

bool out_channel_write_all(const out_channel &channel, const char *bytes, std::size_t length)
{
	bool restarted = false;
	while (length > 0) {
		ssize_t written = out_channel_write(channel, bytes, length, false);
		if (written > 0) {
			bytes += written;
			length -= static_cast<std::size_t>(written);
			continue;
		}
		int error_code = written < 0 ? errno : EAGAIN;
		if (error_code == EINTR)
			continue;
		if (error_code != EAGAIN && error_code != EWOULDBLOCK)
			return false;
		if (!restarted && current_end_reason() == end_reason::signal) {
			// An end that a signal asked for lets held output go, as for the screen's last bytes.
			restarted = true;
			restart_held_output(channel.descriptor);
			continue;
		}
		int left = end_write_wait_left_ms();
		if (left == 0)
			return false; // given up: the end goes on without the rest
		out_channel_ready_within(channel, left);
	}
	return true;
}
