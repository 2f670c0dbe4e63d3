// Code page 437 as a terminal shows it: the Unicode form of each byte, the
// control codes 0-31 and 127 included as the glyphs a PC display shows for
// them, and an ASCII look-alike for terminals whose locale is not UTF-8.
#include "terminal/cp437.h"

#include <cctype>
#include <string>

// clang-format off
const cp437_glyph cp437_glyphs[256] = {
	// 0x00-0x0F: blank, faces, card suits, bullets, gender signs, notes, sun
	{0x0020, ' '}, {0x263A, 'o'}, {0x263B, 'O'}, {0x2665, '*'},
	{0x2666, '*'}, {0x2663, '*'}, {0x2660, '*'}, {0x2022, '*'},
	{0x25D8, '#'}, {0x25CB, 'o'}, {0x25D9, '#'}, {0x2642, 'm'},
	{0x2640, 'f'}, {0x266A, 'd'}, {0x266B, 'd'}, {0x263C, '*'},
	// 0x10-0x1F: pointers, arrows, pilcrow, section sign
	{0x25BA, '>'}, {0x25C4, '<'}, {0x2195, '|'}, {0x203C, '!'},
	{0x00B6, 'P'}, {0x00A7, 'S'}, {0x25AC, '-'}, {0x21A8, '|'},
	{0x2191, '^'}, {0x2193, 'v'}, {0x2192, '>'}, {0x2190, '<'},
	{0x221F, 'L'}, {0x2194, '-'}, {0x25B2, '^'}, {0x25BC, 'v'},
	// 0x20-0x7F: ASCII, and the house glyph at 0x7F
	{0x0020, ' '}, {0x0021, '!'}, {0x0022, '"'}, {0x0023, '#'},
	{0x0024, '$'}, {0x0025, '%'}, {0x0026, '&'}, {0x0027, '\''},
	{0x0028, '('}, {0x0029, ')'}, {0x002A, '*'}, {0x002B, '+'},
	{0x002C, ','}, {0x002D, '-'}, {0x002E, '.'}, {0x002F, '/'},
	{0x0030, '0'}, {0x0031, '1'}, {0x0032, '2'}, {0x0033, '3'},
	{0x0034, '4'}, {0x0035, '5'}, {0x0036, '6'}, {0x0037, '7'},
	{0x0038, '8'}, {0x0039, '9'}, {0x003A, ':'}, {0x003B, ';'},
	{0x003C, '<'}, {0x003D, '='}, {0x003E, '>'}, {0x003F, '?'},
	{0x0040, '@'}, {0x0041, 'A'}, {0x0042, 'B'}, {0x0043, 'C'},
	{0x0044, 'D'}, {0x0045, 'E'}, {0x0046, 'F'}, {0x0047, 'G'},
	{0x0048, 'H'}, {0x0049, 'I'}, {0x004A, 'J'}, {0x004B, 'K'},
	{0x004C, 'L'}, {0x004D, 'M'}, {0x004E, 'N'}, {0x004F, 'O'},
	{0x0050, 'P'}, {0x0051, 'Q'}, {0x0052, 'R'}, {0x0053, 'S'},
	{0x0054, 'T'}, {0x0055, 'U'}, {0x0056, 'V'}, {0x0057, 'W'},
	{0x0058, 'X'}, {0x0059, 'Y'}, {0x005A, 'Z'}, {0x005B, '['},
	{0x005C, '\\'}, {0x005D, ']'}, {0x005E, '^'}, {0x005F, '_'},
	{0x0060, '`'}, {0x0061, 'a'}, {0x0062, 'b'}, {0x0063, 'c'},
	{0x0064, 'd'}, {0x0065, 'e'}, {0x0066, 'f'}, {0x0067, 'g'},
	{0x0068, 'h'}, {0x0069, 'i'}, {0x006A, 'j'}, {0x006B, 'k'},
	{0x006C, 'l'}, {0x006D, 'm'}, {0x006E, 'n'}, {0x006F, 'o'},
	{0x0070, 'p'}, {0x0071, 'q'}, {0x0072, 'r'}, {0x0073, 's'},
	{0x0074, 't'}, {0x0075, 'u'}, {0x0076, 'v'}, {0x0077, 'w'},
	{0x0078, 'x'}, {0x0079, 'y'}, {0x007A, 'z'}, {0x007B, '{'},
	{0x007C, '|'}, {0x007D, '}'}, {0x007E, '~'}, {0x2302, '^'},
	// 0x80-0x9F: accented letters and currency signs
	{0x00C7, 'C'}, {0x00FC, 'u'}, {0x00E9, 'e'}, {0x00E2, 'a'},
	{0x00E4, 'a'}, {0x00E0, 'a'}, {0x00E5, 'a'}, {0x00E7, 'c'},
	{0x00EA, 'e'}, {0x00EB, 'e'}, {0x00E8, 'e'}, {0x00EF, 'i'},
	{0x00EE, 'i'}, {0x00EC, 'i'}, {0x00C4, 'A'}, {0x00C5, 'A'},
	{0x00C9, 'E'}, {0x00E6, 'a'}, {0x00C6, 'A'}, {0x00F4, 'o'},
	{0x00F6, 'o'}, {0x00F2, 'o'}, {0x00FB, 'u'}, {0x00F9, 'u'},
	{0x00FF, 'y'}, {0x00D6, 'O'}, {0x00DC, 'U'}, {0x00A2, 'c'},
	{0x00A3, 'L'}, {0x00A5, 'Y'}, {0x20A7, 'P'}, {0x0192, 'f'},
	// 0xA0-0xAF: accented letters, ordinals, fractions, guillemets
	{0x00E1, 'a'}, {0x00ED, 'i'}, {0x00F3, 'o'}, {0x00FA, 'u'},
	{0x00F1, 'n'}, {0x00D1, 'N'}, {0x00AA, 'a'}, {0x00BA, 'o'},
	{0x00BF, '?'}, {0x2310, '-'}, {0x00AC, '-'}, {0x00BD, '%'},
	{0x00BC, '%'}, {0x00A1, '!'}, {0x00AB, '<'}, {0x00BB, '>'},
	// 0xB0-0xBF: shades, then single and double box drawing
	{0x2591, '.'}, {0x2592, ':'}, {0x2593, '#'}, {0x2502, '|'},
	{0x2524, '+'}, {0x2561, '+'}, {0x2562, '+'}, {0x2556, '+'},
	{0x2555, '+'}, {0x2563, '+'}, {0x2551, '|'}, {0x2557, '+'},
	{0x255D, '+'}, {0x255C, '+'}, {0x255B, '+'}, {0x2510, '+'},
	// 0xC0-0xCF: box drawing
	{0x2514, '+'}, {0x2534, '+'}, {0x252C, '+'}, {0x251C, '+'},
	{0x2500, '-'}, {0x253C, '+'}, {0x255E, '+'}, {0x255F, '+'},
	{0x255A, '+'}, {0x2554, '+'}, {0x2569, '+'}, {0x2566, '+'},
	{0x2560, '+'}, {0x2550, '='}, {0x256C, '+'}, {0x2567, '+'},
	// 0xD0-0xDF: box drawing, then blocks
	{0x2568, '+'}, {0x2564, '+'}, {0x2565, '+'}, {0x2559, '+'},
	{0x2558, '+'}, {0x2552, '+'}, {0x2553, '+'}, {0x256B, '+'},
	{0x256A, '+'}, {0x2518, '+'}, {0x250C, '+'}, {0x2588, '#'},
	{0x2584, '#'}, {0x258C, '#'}, {0x2590, '#'}, {0x2580, '#'},
	// 0xE0-0xEF: Greek letters and mathematical signs
	{0x03B1, 'a'}, {0x00DF, 'B'}, {0x0393, 'G'}, {0x03C0, 'p'},
	{0x03A3, 'S'}, {0x03C3, 's'}, {0x00B5, 'u'}, {0x03C4, 't'},
	{0x03A6, 'F'}, {0x0398, 'O'}, {0x03A9, 'O'}, {0x03B4, 'd'},
	{0x221E, '8'}, {0x03C6, 'f'}, {0x03B5, 'e'}, {0x2229, 'n'},
	// 0xF0-0xFF: mathematical signs, degree, square, no-break space
	{0x2261, '='}, {0x00B1, '+'}, {0x2265, '>'}, {0x2264, '<'},
	{0x2320, '('}, {0x2321, ')'}, {0x00F7, '/'}, {0x2248, '~'},
	{0x00B0, 'o'}, {0x2219, '.'}, {0x00B7, '.'}, {0x221A, 'v'},
	{0x207F, 'n'}, {0x00B2, '2'}, {0x25A0, '#'}, {0x00A0, ' '},
};
// clang-format on

int utf8_encode(char32_t code_point, char *bytes)
{
	auto put = [bytes](int index, char32_t value) {
		bytes[index] = static_cast<char>(static_cast<unsigned char>(value));
	};
	if (code_point < 0x80) {
		put(0, code_point);
		return 1;
	}
	if (code_point < 0x800) {
		put(0, 0xC0 | (code_point >> 6));
		put(1, 0x80 | (code_point & 0x3F));
		return 2;
	}
	if (code_point < 0x10000) {
		put(0, 0xE0 | (code_point >> 12));
		put(1, 0x80 | ((code_point >> 6) & 0x3F));
		put(2, 0x80 | (code_point & 0x3F));
		return 3;
	}
	put(0, 0xF0 | (code_point >> 18));
	put(1, 0x80 | ((code_point >> 12) & 0x3F));
	put(2, 0x80 | ((code_point >> 6) & 0x3F));
	put(3, 0x80 | (code_point & 0x3F));
	return 4;
}

bool codeset_is_utf8(const char *codeset)
{
	if (codeset == nullptr)
		return false;
	// "UTF-8" as nl_langinfo gives it, also "utf8" and other spellings without regard to case.
	std::string letters;
	for (const char *c = codeset; *c != '\0'; c++)
		if (*c != '-' && *c != '_')
			letters += static_cast<char>(std::tolower(static_cast<unsigned char>(*c)));
	return letters == "utf8";
}
