// The report screen a fact set should give, built from the layout's own
// terms (rows, columns, shade codes) rather than from the report's code.
#pragma once

#include "report.h"

#include <string>
#include <vector>

// Rows 1 to 9 of the report as code page 437 text, trailing blanks cut.
inline std::vector<std::string> expected_report_rows(const report_facts &facts, std::string_view machine_name)
{
	const std::string light(1, '\xB0'), medium(1, '\xB1'), dark(1, '\xB2');
	std::string edge;
	for (int i = 0; i < 31; i++)
		edge += light;
	std::string title_row = light + light + light + light + medium + " Lumo Utilities v2.0 " + medium +
		light + light + light + light;
	std::string maker_row = light + medium + dark + std::string(maker_text) + dark + medium + light + light;
	return {
		"",
		"",
		edge,
		title_row,
		maker_row,
		edge,
		"Version DOS on your PC_:" + std::to_string(facts.dos_major) + "." + std::to_string(facts.dos_minor),
		"DOS RAM on your PC_____:" + std::to_string(facts.memory_kb) + " Kbite",
		"Type your computer_____:" + std::string(machine_name),
	};
}

// The UTF-8 form of a row of code page 437 text: the shades become U+2591-U+2593.
inline std::string utf8_of_report_row(std::string_view row)
{
	std::string text;
	for (char c : row) {
		auto code = static_cast<unsigned char>(c);
		if (code >= 176 && code <= 178) {
			text += "\xE2\x96";
			text += static_cast<char>(0x91 + (code - 176));
		} else {
			text += c;
		}
	}
	return text;
}
