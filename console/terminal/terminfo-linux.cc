// The terminal's terminfo entry, read with the system's terminfo library.
#include "terminal/terminfo.h"

#include <term.h>

bool terminal_erases_in_background(const char *term)
{
	if (term == nullptr || *term == '\0')
		return false;
	int error = 0;
	// With an error place given, an unknown name is told, never printed.
	if (setupterm(term, 1, &error) != 0 || error != 1)
		return false;
	char capability[] = "bce";
	bool erases = tigetflag(capability) > 0;
	del_curterm(cur_term);
	cur_term = nullptr;
	return erases;
}
