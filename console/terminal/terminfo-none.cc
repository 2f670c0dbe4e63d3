// A host without a terminfo library: every clear is painted cell by cell,
// which every terminal shows alike.
#include "terminal/terminfo.h"

bool terminal_erases_in_background(const char *)
{
	return false;
}
