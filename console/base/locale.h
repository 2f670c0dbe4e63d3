// The locale's questions, below every part that writes text.
#pragma once

#include <string>

// The codeset a locale name tells: what stands between its dot and its
// modifier ("xx_XX.UTF-8@euro" tells UTF-8), or the whole name without its
// modifier when it has no dot.
std::string codeset_of_name(const char *name);

// Whether a locale codeset name means UTF-8.
bool codeset_is_utf8(const char *codeset);

// Whether the locale's character set, as the environment names it, is
// UTF-8 (also when that locale is not installed); the program's own
// locale is left as it was.
bool locale_is_utf8();
