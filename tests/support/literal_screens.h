// The screens the programs must show, written out as the user sees them
// (UTF-8, trailing blanks cut): kvantometrika's frame as the steps begin,
// its screen at the prompt and its error report, and lumo's report rows.
// The in-memory tests read the screen of record through cp437_utf8 and the
// terminal tests read the emulator; both compare with these same rows.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
// GCC's sanitizer builds take parts of libstdc++'s <regex> for possibly
// uninitialised (false alarms in the library's own code): not warned here.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <regex>
#pragma GCC diagnostic pop
#include <string>
#include <string_view>
#include <vector>

namespace literal {

// The UTF-8 form of a code page 437 byte as the tests expect it on screen;
// bytes outside printable ASCII and the shapes below give "?".
inline std::string cp437_utf8(unsigned char code)
{
	switch (code) {
	case 176: return "░";
	case 177: return "▒";
	case 178: return "▓";
	case 186: return "║";
	case 187: return "╗";
	case 188: return "╝";
	case 200: return "╚";
	case 201: return "╔";
	case 205: return "═";
	case 219: return "█";
	default: return code >= 0x20 && code < 0x7F ? std::string(1, static_cast<char>(code)) : "?";
	}
}

// kvantometrika, rows 1 to 7 when the timed run begins its steps.
// clang-format off
inline const std::vector<std::string> frame_when_the_steps_begin = {
	"                          KVANTOMETRIKA v3.11",
	"                       Floating-point speed test",
	"                        ╔═══════Start...══════╗",
	"                        ║░░░░░░░░░░░░░░░░░░░░░║",
	"                        ║░░░░░░▒▒▒▒▒▒▒▒▒░░░░░░║",
	"                        ║░░░░░░░░░░░░░░░░░░░░░║",
	"                        ╚═════════════════════╝",
};
// clang-format on

// The placeholders of this run's two figure fields on row 20.
inline constexpr std::string_view speed_placeholder = "SSSSSSSS";
inline constexpr std::string_view time_placeholder = "TTTTTTT";

// kvantometrika's question at the end of each run, on row 22.
inline constexpr std::string_view prompt_question = "Continue TEST(y/n)?";

// kvantometrika, rows 1 to 22 at the prompt; row 20 holds the placeholders.
// clang-format off
inline const std::vector<std::string> screen_at_the_prompt = {
	"                          KVANTOMETRIKA v3.11",
	"                       Floating-point speed test",
	"                        ╔═══════End Test══════╗",
	"                        ║░░░░░░░░░░░░░░░░░░░░░║",
	"                        ║░░░░░░██████████░░░░░║",
	"                        ║░░░░░░░░░░░░░░░░░░░░░║",
	"                        ╚═════════════════════╝",
	"*********************************************************************",
	"*** Computer *************** Speed ************************ Time ****",
	"486dx4-120mhz         -----  1608   -------------------      4.7  sec",
	"AT&T Globalyst515(dx66) ---  542.1  -------------------      13.8 sec",
	"386dx40+387           -----  2008   -------------------      3.7  sec",
	"386sx33               -----  194.5  -------------------      38.6 sec",
	"Acros 386sx16         -----  112.2  -------------------      66.8 sec",
	"286/12mhz+287         -----  313.2  -------------------      23.9 sec",
	"EpsonPCe+8087         -----  167.5  -------------------      44.8 sec",
	"TurboXt+8087          -----  252.9  -------------------      29.7 sec",
	"Poisk-1(i8088/4.77mhz) ----  5.8    -------------------    1282.3 sec",
	"*********************************************************************",
	"This COMPUTER *************SSSSSSSS             Time(sec.)TTTTTTT",
	"",
	std::string(prompt_question),
};
// clang-format on

// Row 20 with the two fields put in; a field longer than its place (the
// "%" form) runs on over the cells to its right.
inline std::string own_row(std::string_view speed_field, std::string_view time_field)
{
	std::string row(80, ' ');
	row.replace(0, 27, "This COMPUTER *************");
	row.replace(48, 10, "Time(sec.)");
	row.replace(27, speed_field.size(), speed_field);
	row.replace(58, time_field.size(), time_field);
	return row.substr(0, row.find_last_not_of(' ') + 1);
}

// The screen at the prompt with this run's fields; an error report line
// stands on row 22 in place of the prompt when given.
inline std::vector<std::string> prompt_screen(std::string_view speed_field, std::string_view time_field,
                                              std::string_view row_22 = prompt_question)
{
	std::vector<std::string> rows = screen_at_the_prompt;
	rows[19] = own_row(speed_field, time_field);
	rows[21] = std::string(row_22);
	return rows;
}

// Whether a text has the form of a field through a mask of `places` digits,
// a point and one decimal: right-aligned, "-" right before the first digit.
inline bool has_mask_form(std::string_view field, std::size_t length)
{
	static const std::regex form(" *-?(0|[1-9][0-9]*)\\.[0-9]");
	return field.size() == length && std::regex_match(field.begin(), field.end(), form);
}

// A figure through a mask of `width` cells with one decimal, made from the
// figure's 16 significant digits, halves rounded away from zero; empty when
// it does not fit (the "%" form is not made here).
inline std::string mask_field(float value, std::size_t width)
{
	char scientific[40];
	std::snprintf(scientific, sizeof scientific, "%.15e", std::fabs(static_cast<double>(value)));
	std::string digits = std::string(1, scientific[0]) + std::string(scientific + 2, 15);
	int exponent = std::atoi(std::strchr(scientific, 'e') + 1);
	auto digit_at = [&](int power) {
		int index = exponent - power;
		return index >= 0 && index < 16 ? digits[static_cast<std::size_t>(index)] - '0' : 0;
	};
	long long tenths = 0;
	for (int power = std::max(exponent, 0); power >= -1; power--)
		tenths = tenths * 10 + digit_at(power);
	if (digit_at(-2) >= 5)
		tenths++;
	std::string text = (value < 0 ? "-" : "") + std::to_string(tenths / 10) + "." + std::to_string(tenths % 10);
	return text.size() > width ? "" : std::string(width - text.size(), ' ') + text;
}

// lumo, rows 1 to 10 for the three value texts (version, memory size and
// machine name as they stand from column 25).
inline std::vector<std::string> lumo_rows(std::string_view version, std::string_view memory, std::string_view name)
{
	return {
		"",
		"",
		"░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░",
		"░░░░▒ Lumo Utilities v2.0 ▒░░░░",
		"░▒▓Lumo system facts report▓▒░░",
		"░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░",
		"Version DOS on your PC_:" + std::string(version),
		"DOS RAM on your PC_____:" + std::string(memory) + " Kbite",
		"Type your computer_____:" + std::string(name),
		"",
	};
}

// The names lumo may write for a machine, the empty one included.
inline const std::vector<std::string> lumo_machine_names = {
	"IBM PC", "IBM PC/XT", "IBM PCjr", "IBM PC/AT", "PC-compatible", "",
};

} // namespace literal
