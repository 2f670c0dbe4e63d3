// Counting a text's places in another, for output read from the programs.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// How many times a text occurs in another (overlapping places each count).
inline std::size_t occurrences(const std::string &text, std::string_view part)
{
	std::size_t count = 0;
	for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
		count++;
	return count;
}
