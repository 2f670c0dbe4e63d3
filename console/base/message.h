// Messages on standard error and standard output fitted to a text console:
// a line longer than the console is broken between words; outside text in
// a message (an argument, a variable's value, a file or device name) shown
// so that it cannot drive the terminal.
#pragma once

#include <string>
#include <string_view>

// Columns of the narrowest console a message must fit.
inline constexpr std::size_t message_columns = 80;

// The text with every line longer than the columns broken at the last blank
// that lets it fit (the blank replaced by a line end); a single word longer
// than a line stands on a line of its own. Columns are terminal columns
// (text_columns).
std::string fit_to_columns(std::string_view text, std::size_t columns = message_columns);

// The columns UTF-8 text takes on a terminal: two for a wide (East Asian
// wide or full-width) character, none for a combining one, one for any
// other character and for each byte of no whole character.
std::size_t text_columns(std::string_view text);

// Outside text as a message shows it: printable ASCII as it is and, where
// the locale is UTF-8, every whole printable character; each other byte
// (control characters, C1 controls, invalid UTF-8, the bidirectional
// formatting characters U+202A-U+202E and U+2066-U+2069, and every byte
// above 0x7F in another locale) as \xHH, so that the text can neither move
// the cursor, change the terminal, nor reorder the line.
std::string shown_outside_text(std::string_view text, bool utf8);

// The same in the user's locale (UTF-8 as the environment names it).
std::string shown_outside_text(std::string_view text);
