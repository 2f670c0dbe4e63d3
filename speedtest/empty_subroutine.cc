// The empty subroutine of the timed run, in a translation unit of its own
// so that the optimiser cannot see through the call and drop it.
#include "speedtest.h"

// Returns at once; the empty asm keeps the body opaque even to link-time optimisation.
[[gnu::noinline]] void empty_subroutine()
{
	asm volatile("");
}
