// A host without a terminfo library: every clear is painted cell by cell,
// which every terminal shows alike, and no entry claims 24-bit colour.
// lumo links this one too: it clears only in the terminal's own colours,
// and takes 24-bit colour from COLORTERM alone.
#include "terminal/terminfo.h"

bool terminal_erases_in_background(const char *)
{
	return false;
}

bool terminal_entry_has_direct_colour(const char *)
{
	return false;
}
