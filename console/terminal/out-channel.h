// The descriptors the program writes a terminal through. A terminal's
// writes must never hold the program up (a terminal held by Ctrl-S, a
// reader that stopped), so each terminal gets a descriptor of its own that
// does not block, where one can be had; where none can (another user's
// terminal, no /proc), the blocking descriptor's writes are cut short by
// interrupting ticks (signals.h), so that they too return within a few
// milliseconds.
#pragma once

#include "process/ending.h"

#include <cstddef>
#include <poll.h>
#include <string_view>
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

// How a write of the end, or its wait for room, came out.
enum class write_end {
	taken,    // every byte taken (a wait: there is room)
	cut,      // a normal end's wait that an end request or a gone stream cut short
	given_up, // the end request's budget is spent: the rest is given up
	failed,   // the write failed (the caller records why)
};

// Waits, asleep, until the channel has room, within the budget less a
// reserve (a normal end's budget: without limit, until an end request
// or a standard stream's terminal going cuts it; a stream found gone is
// noted as the terminal gone).
write_end out_channel_wait_for_room(const out_channel &channel, end_budget budget, int reserve_ms = 0);

// Writes the bytes, each wait for room within the budget; the bytes not
// taken stay in the view. The first wait of an end request's budget lets
// output held by Ctrl-S go, as a typed Ctrl-C does in the terminal itself.
write_end out_channel_write_all(const out_channel &channel, std::string_view &bytes, end_budget budget);

// The hang-up watches of the standard streams that are terminals (events
// 0: a poll reports only their hang-up or an error), so that a wait learns
// at once of a gone terminal whichever stream it was; gives how many it
// filled, at most 3.
int stream_hang_up_watches(pollfd *watches);

// Whether a watch that stream_hang_up_watches filled reports its terminal
// gone; if so notes it (the terminal gone) and wakes the end's waiters.
bool stream_found_gone(const pollfd &watch);
