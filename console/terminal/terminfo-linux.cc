// The terminal's terminfo entry, read with the system's terminfo library.
#include "terminal/terminfo.h"

#include <cstring>
#include <string>
#include <term.h>

bool terminfo_open(const char *term)
{
	if (term == nullptr || *term == '\0')
		return false;
	// With an error place given, an unknown name is told, never printed.
	int error = 0;
	return setupterm(term, 1, &error) == 0 && error == 1;
}

bool terminfo_flag(const char *name)
{
	std::string capability(name); // the library takes a name it may not change as char *
	return tigetflag(capability.data()) > 0;
}

bool terminfo_present(const char *name)
{
	std::string capability(name);
	// Each type is asked for by its own call: a capability of another type
	// answers -1 (flag), -2 (number) or (char *)-1 (text).
	const char *text = tigetstr(capability.data());
	return tigetflag(capability.data()) > 0 || tigetnum(capability.data()) > 0 ||
	       (text != nullptr && text != reinterpret_cast<const char *>(-1));
}

int terminfo_number(const char *name)
{
	std::string capability(name);
	int number = tigetnum(capability.data());
	return number > 0 ? number : 0;
}

std::string terminfo_text(const char *name)
{
	std::string capability(name);
	const char *text = tigetstr(capability.data());
	if (text == nullptr || text == reinterpret_cast<const char *>(-1))
		return "";
	std::string found;
	for (const char *at = text; *at != '\0'; at++) {
		if (at[0] == '$' && at[1] == '<') {
			// A delay for the terminal's sake, not bytes it receives.
			const char *end = std::strchr(at, '>');
			if (end != nullptr) {
				at = end;
				continue;
			}
		}
		found += *at;
	}
	return found;
}

void terminfo_close()
{
	del_curterm(cur_term);
	cur_term = nullptr;
}
