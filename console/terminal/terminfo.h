// A terminal's terminfo entry: whether it has a capability. What an answer
// means for the program is decided by the terminal's features (features.cc).
#pragma once

#include <string>

// Opens the entry of the terminal named for the questions below; false
// (and nothing open) when the system knows no such entry.
bool terminfo_open(const char *term);

// Whether the open entry has the boolean capability, set.
bool terminfo_flag(const char *name);

// Whether the open entry has the capability in any of its types: a flag
// that is set, a number above 0 or a text.
bool terminfo_present(const char *name);

// The open entry's number capability; 0 when it has none.
int terminfo_number(const char *name);

// The open entry's text capability, its padding ($<...>) left out; empty
// when it has none.
std::string terminfo_text(const char *name);

// Closes the entry that terminfo_open opened.
void terminfo_close();
