// Lines broken between words so that a message fits a text console.
#include "base/message.h"

namespace {
// The columns a piece of UTF-8 text takes: one for every byte that starts a character.
std::size_t columns_of(std::string_view text)
{
	std::size_t count = 0;
	for (char c : text)
		if ((static_cast<unsigned char>(c) & 0xC0) != 0x80)
			count++;
	return count;
}

// Appends one line of the text (no line end in it), broken between words.
void append_fitted_line(std::string &out, std::string_view line, std::size_t columns)
{
	while (columns_of(line) > columns) {
		// The last blank at which the line's head fits; else the first blank after a long word.
		std::size_t cut = std::string_view::npos;
		for (std::size_t at = line.find(' '); at != std::string_view::npos; at = line.find(' ', at + 1)) {
			if (columns_of(line.substr(0, at)) > columns && cut != std::string_view::npos)
				break;
			cut = at;
			if (columns_of(line.substr(0, at)) > columns)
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
