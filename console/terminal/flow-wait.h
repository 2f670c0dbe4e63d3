// The one wait of the program's main thread that keeps the screen flowing:
// the tune's wait, the key wait and the sound device's open wait all go
// through it. It watches the end requests, the screen's news (a window
// change, a continue), the output's room for the bytes a refresh left
// pending, each standard stream that is a terminal for its going away,
// and the caller's own descriptor.
#pragma once

#include <cstdint>
#include <poll.h>

// What ended the wait.
enum class flow_woke {
	time, // the deadline came
	own,  // the caller's descriptor is ready: its revents are set
	end,  // an end request, or a terminal or reader gone (noted, and the end's waiters woken)
};

// Waits until the deadline (the monotonic clock's nanoseconds; -1 for none)
// or until the caller's descriptor (may be null, or its fd -1) is ready. The
// output's pending bytes go out as it takes them, and a window change or a
// continue refreshes the screen at once, without ending the wait.
flow_woke flow_wait(std::int64_t deadline_ns, pollfd *own);
