// The descriptor of end requests as signals.h gives it, made from a pipe
// that the test writes in place of a signal handler.
#include "end_request_stand_in.h"

#include "process/signals.h"

#include <fcntl.h>
#include <unistd.h>

namespace {
// The two ends of the pipe.
struct pipe_ends {
	int read_end = -1;
	int write_end = -1;
};

// The pipe, made on first use (by whichever thread) and never closed.
const pipe_ends &end_pipe()
{
	static const pipe_ends ends = [] {
		int made[2];
		if (pipe2(made, O_NONBLOCK | O_CLOEXEC) != 0)
			return pipe_ends{};
		return pipe_ends{made[0], made[1]};
	}();
	return ends;
}
} // namespace

int signals_end_wake_fd()
{
	return end_pipe().read_end;
}

void request_end_for_test()
{
	char byte = 1;
	ssize_t written = write(end_pipe().write_end, &byte, 1);
	(void)written;
}

void forget_end_request()
{
	char bytes[16];
	while (read(end_pipe().read_end, bytes, sizeof bytes) > 0) {
	}
}
