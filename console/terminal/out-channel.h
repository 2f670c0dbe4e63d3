// The descriptors the program writes a terminal through. A terminal's
// writes must never hold the program up (a terminal held by Ctrl-S, a
// reader that stopped), so each terminal gets a descriptor of its own that
// does not block, where one can be had; where none can (another user's
// terminal, no /proc), the blocking descriptor's writes are cut short by
// interrupting ticks (signals.h), so that they too return within a few
// milliseconds.
#pragma once

#include <cstddef>
#include <sys/types.h>

// A descriptor to write through, and whether its writes block.
struct out_channel {
	int descriptor = -1;
	bool blocks = true;
};

// A channel on what a standard descriptor refers to: for a terminal, a
// descriptor of its own that does not block, opened through
// /proc/self/fd, else through /dev/tty when that is the same terminal;
// the descriptor itself (blocking) for anything else, or when neither can
// be had. The descriptor itself stays as it is: its open file may be shared
// with the shell and with standard input.
out_channel open_out_channel(int descriptor);

// Whether a descriptor is a terminal that another descriptor is too.
bool same_terminal(int first, int second);

// Lets output held by Ctrl-S go again (tcflow), where this process
// owns the terminal's foreground (elsewhere the call would stop it).
void restart_held_output(int descriptor);

// Drops the bytes written to a terminal that it has not sent on yet
// (tcflush), where the foreground allows as above: for an end that gives
// them up, so that its last bytes find room.
void discard_queued_output(int descriptor);

// One write of what the channel takes now. A channel that does not block
// takes what it has room for; one that blocks writes only once it reports
// room, and then, outside a signal handler, with the interrupting ticks
// running, so that a write larger than the room returns cut short. Sets
// errno to EAGAIN when there is no room. Async-signal-safe with
// from_handler set.
ssize_t out_channel_write(const out_channel &channel, const char *bytes, std::size_t length, bool from_handler);

// Whether the channel takes bytes within the time (-1: no limit) before an
// end is requested; false when the time ran out or an end request came first.
bool out_channel_ready_within(const out_channel &channel, int milliseconds);

// Writes all the bytes, waiting for room without limit until an end is
// requested and from then on within the end's bound (ending.h); gives up
// the rest then, and on a failed write. Whether every byte was taken.
bool out_channel_write_all(const out_channel &channel, const char *bytes, std::size_t length);
