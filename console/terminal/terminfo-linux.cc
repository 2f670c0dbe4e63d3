// The terminal's terminfo entry, read with the system's terminfo library.
#include "terminal/terminfo.h"

#include <term.h>

namespace {

// Loads the entry of the terminal named as the current one; false when
// the system has none. With an error place given, an unknown name is told,
// never printed.
bool load_entry(const char *term)
{
	if (term == nullptr || *term == '\0')
		return false;
	int error = 0;
	return setupterm(term, 1, &error) == 0 && error == 1;
}

// Frees the entry that load_entry made current.
void free_entry()
{
	del_curterm(cur_term);
	cur_term = nullptr;
}

} // namespace

bool terminal_erases_in_background(const char *term)
{
	if (!load_entry(term))
		return false;
	char capability[] = "bce";
	bool erases = tigetflag(capability) > 0;
	free_entry();
	return erases;
}

bool terminal_entry_has_direct_colour(const char *term)
{
	if (!load_entry(term))
		return false;
	char rgb[] = "RGB";
	char tc[] = "Tc";
	// Each form of RGB is asked for by its own type: a capability of
	// another type answers -1 (flag), -2 (number) or (char *)-1 (text).
	const char *rgb_text = tigetstr(rgb);
	bool direct = tigetflag(rgb) > 0 || tigetnum(rgb) > 0 ||
	              (rgb_text != nullptr && rgb_text != reinterpret_cast<const char *>(-1)) || tigetflag(tc) > 0;
	free_entry();
	return direct;
}
