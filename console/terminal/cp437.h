// Code page 437 as a terminal shows it: each byte's Unicode form and ASCII
// look-alike, the UTF-8 encoding, and whether the locale is UTF-8.
#pragma once

// One code page 437 byte as a terminal may show it: its Unicode form and
// an ASCII look-alike for terminals without UTF-8.
struct cp437_glyph {
	char32_t unicode;
	char look_alike;
};

// The glyph of every code page 437 byte, control codes included.
extern const cp437_glyph cp437_glyphs[256];

// Writes the UTF-8 form of a code point (at most 4 bytes); gives its length.
int utf8_encode(char32_t code_point, char *bytes);

