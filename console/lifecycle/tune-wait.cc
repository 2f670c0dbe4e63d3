// The wait inside a tune. A tune holds the program for up to half a second
// while the terminal may still owe part of the last refresh (a first frame
// larger than what it takes at once), the window may change, or a terminal
// of any standard stream may go away without a hang-up signal (a session
// leader that catches SIGHUP, a program with no controlling terminal): the
// wait is the one that keeps the screen flowing (terminal/flow-wait.h), so
// that the rest of the screen goes out while the tune plays, a window made
// too small shows its notice at once, and a gone terminal ends the tune as
// a signal does.
#include "lifecycle/tune-wait.h"

#include "terminal/flow-wait.h"

bool wait_in_tune(std::int64_t deadline_ns)
{
	return flow_wait(deadline_ns, nullptr) == flow_woke::end;
}
