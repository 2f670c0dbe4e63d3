// Lines broken between words so that a message fits a text console, and
// outside text made safe to show in one.
#include "base/message.h"

#include "base/locale.h"

#include <iterator>

namespace {
// A range of code points, both ends included.
struct code_range {
	char32_t first;
	char32_t last;
};

// The characters a terminal shows in no column of their own: combining
// marks (accents, the marks of Hebrew, Arabic and Thai, the combining
// blocks) and the zero-width spaces and joiners. A small table of the
// blocks messages may meet, rather than the C library's wcwidth, whose
// answer depends on a locale the program does not set (and that may not
// be installed where the name says UTF-8).
constexpr code_range zero_width[] = {
	{0x0300, 0x036F}, {0x0483, 0x0489}, {0x0591, 0x05BD}, {0x05BF, 0x05BF}, {0x05C1, 0x05C2}, {0x05C4, 0x05C5},
	{0x05C7, 0x05C7}, {0x0610, 0x061A}, {0x064B, 0x065F}, {0x0670, 0x0670}, {0x06D6, 0x06DC}, {0x06DF, 0x06E4},
	{0x06E7, 0x06E8}, {0x06EA, 0x06ED}, {0x0E31, 0x0E31}, {0x0E34, 0x0E3A}, {0x0E47, 0x0E4E}, {0x1AB0, 0x1AFF},
	{0x1DC0, 0x1DFF}, {0x200B, 0x200F}, {0x20D0, 0x20FF}, {0xFE00, 0xFE0F}, {0xFE20, 0xFE2F},
};

// The characters a terminal shows in two columns: the East Asian wide and
// full-width ones (Hangul, CJK, kana, full-width forms) and the emoji blocks.
constexpr code_range double_width[] = {
	{0x1100, 0x115F},   {0x2E80, 0x303E},   {0x3041, 0x33FF},   {0x3400, 0x4DBF},   {0x4E00, 0x9FFF}, {0xA000, 0xA4CF},
	{0xAC00, 0xD7A3},   {0xF900, 0xFAFF},   {0xFE10, 0xFE19},   {0xFE30, 0xFE6F},   {0xFF00, 0xFF60}, {0xFFE0, 0xFFE6},
	{0x1F300, 0x1F64F}, {0x1F900, 0x1F9FF}, {0x20000, 0x2FFFD}, {0x30000, 0x3FFFD},
};

// The bidirectional formatting characters: embeddings, overrides and
// isolates, which make a bidi-aware terminal reorder the rest of the line.
constexpr code_range bidirectional_formatting[] = {{0x202A, 0x202E}, {0x2066, 0x2069}};

template <std::size_t count>
bool in_ranges(const code_range (&ranges)[count], char32_t code_point)
{
	for (const code_range &range : ranges)
		if (code_point >= range.first && code_point <= range.last)
			return true;
	return false;
}

// The UTF-8 character at the start of the text: its length and code point
// when it is whole and in shortest form (not a surrogate, not beyond
// U+10FFFF); length 0 otherwise.
struct decoded {
	std::size_t length;
	char32_t code_point;
};

decoded decode_utf8(std::string_view text)
{
	auto byte = [&](std::size_t at) { return static_cast<unsigned char>(text[at]); };
	unsigned char lead = byte(0);
	if (lead < 0x80)
		return {1, lead};
	std::size_t length = lead >= 0xF0 && lead <= 0xF4  ? 4
	                     : lead >= 0xE0 && lead < 0xF0 ? 3
	                     : lead >= 0xC2 && lead < 0xE0 ? 2
	                                                   : 0;
	if (length == 0 || text.size() < length)
		return {0, 0};
	char32_t code_point = lead & (0x7F >> length);
	for (std::size_t at = 1; at < length; at++) {
		if ((byte(at) & 0xC0) != 0x80)
			return {0, 0};
		code_point = (code_point << 6) | (byte(at) & 0x3F);
	}
	bool shortest = code_point >= (length == 2 ? 0x80u : length == 3 ? 0x800u : 0x10000u);
	bool character = code_point <= 0x10FFFF && (code_point < 0xD800 || code_point > 0xDFFF);
	return shortest && character ? decoded{length, code_point} : decoded{0, 0};
}

// The length of the character at the start of the text when a message may
// show it as it is: printable ASCII, or in a UTF-8 locale a whole character
// that is neither a C1 control (U+0080 to U+009F) nor a bidirectional
// formatting character; 0 for anything else.
std::size_t shown_as_is_length(std::string_view text, bool utf8)
{
	unsigned char first = static_cast<unsigned char>(text[0]);
	if (first >= 0x20 && first < 0x7F)
		return 1;
	if (!utf8 || first < 0x80)
		return 0;
	decoded character = decode_utf8(text);
	if (character.length == 0 || character.code_point < 0xA0 ||
	    in_ranges(bidirectional_formatting, character.code_point))
		return 0;
	return character.length;
}

// Appends one line of the text (no line end in it), broken between words.
void append_fitted_line(std::string &out, std::string_view line, std::size_t columns)
{
	while (text_columns(line) > columns) {
		// The last blank at which the line's head fits; else the first blank after a long word.
		std::size_t cut = std::string_view::npos;
		for (std::size_t at = line.find(' '); at != std::string_view::npos; at = line.find(' ', at + 1)) {
			if (text_columns(line.substr(0, at)) > columns && cut != std::string_view::npos)
				break;
			cut = at;
			if (text_columns(line.substr(0, at)) > columns)
				break;
		}
		if (cut == std::string_view::npos || cut == 0)
			break; // one word, longer than a line: it stands as it is
		out.append(line.substr(0, cut));
		out.push_back('\n');
		line.remove_prefix(cut + 1);
	}
	out.append(line);
}
} // namespace

std::size_t text_columns(std::string_view text)
{
	std::size_t count = 0;
	while (!text.empty()) {
		decoded character = decode_utf8(text);
		if (character.length == 0) {
			count++; // a byte of no whole character: one column, as its \xHH would begin
			text.remove_prefix(1);
			continue;
		}
		if (in_ranges(double_width, character.code_point))
			count += 2;
		else if (!in_ranges(zero_width, character.code_point))
			count += 1;
		text.remove_prefix(character.length);
	}
	return count;
}

std::string shown_outside_text(std::string_view text, bool utf8)
{
	static const char hex_digits[] = "0123456789abcdef";
	std::string shown;
	while (!text.empty()) {
		std::size_t length = shown_as_is_length(text, utf8);
		if (length == 0) {
			unsigned char c = static_cast<unsigned char>(text[0]);
			shown += "\\x";
			shown += hex_digits[c >> 4];
			shown += hex_digits[c & 0xF];
			length = 1;
		} else {
			shown.append(text.substr(0, length));
		}
		text.remove_prefix(length);
	}
	return shown;
}

std::string shown_outside_text(std::string_view text)
{
	return shown_outside_text(text, locale_is_utf8());
}

std::string fit_to_columns(std::string_view text, std::size_t columns)
{
	std::string out;
	while (true) {
		std::size_t end = text.find('\n');
		append_fitted_line(out, text.substr(0, end), columns);
		if (end == std::string_view::npos)
			return out;
		out.push_back('\n');
		text.remove_prefix(end + 1);
	}
}
