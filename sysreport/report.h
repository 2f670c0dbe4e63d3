// The system report of lumo: the banner and the three report lines,
// written from four facts handed in by the caller.
#pragma once

#include <cstdint>
#include <string_view>

// The four facts the report shows, gathered once before it is written.
struct report_facts {
	std::uint8_t dos_major = 0;
	std::uint8_t dos_minor = 0;
	std::uint16_t memory_kb = 0;
	std::uint8_t model_byte = 0;
};

// The banner rows, each 31 code page 437 characters.
inline constexpr std::string_view banner_edge_row =
	"\xB0\xB0\xB0\xB0\xB0\xB0\xB0\xB0\xB0\xB0\xB0\xB0\xB0\xB0\xB0\xB0\xB0\xB0\xB0\xB0\xB0\xB0\xB0\xB0\xB0\xB0\xB0\xB0\xB0\xB0\xB0";
inline constexpr std::string_view title_text = " Lumo Utilities v2.0 ";
inline constexpr std::string_view maker_text = "Lumo system facts report";

// The labels of the three report lines; their colons stand in column 24.
inline constexpr std::string_view version_label = "Version DOS on your PC_:";
inline constexpr std::string_view memory_label = "DOS RAM on your PC_____:";
inline constexpr std::string_view memory_unit = " Kbite";
inline constexpr std::string_view type_label = "Type your computer_____:";

// One entry of the machine-type table: a model byte and the name shown for it.
struct machine_type {
	std::uint8_t model_byte;
	std::string_view name;
};

// The model bytes the report can name, in the order they are compared.
inline constexpr machine_type machine_type_table[] = {
	{0xFF, "IBM PC"}, {0xFE, "IBM PC/XT"}, {0xFD, "IBM PCjr"}, {0xFC, "IBM PC/AT"}, {0xF9, "PC-compatible"},
};

// The name for a model byte, or an empty text when the table has none.
std::string_view machine_type_name(std::uint8_t model_byte);

// Clears the screen and writes the banner and the three report lines.
// The console must have been started with the report profile.
void write_report(const report_facts &facts);
