// Messages on standard error and standard output fitted to a text console:
// a line longer than the console is broken between words.
#pragma once

#include <string>
#include <string_view>

// Columns of the narrowest console a message must fit.
inline constexpr std::size_t message_columns = 80;

// The text with every line longer than the columns broken at the last blank
// that lets it fit (the blank replaced by a line end); a single word longer
// than a line stands on a line of its own. Columns are counted in
// characters, so a UTF-8 character is one column.
std::string fit_to_columns(std::string_view text, std::size_t columns = message_columns);
