// The system report: banner rows 3-6, then the version, memory and type
// lines in cyan, each value from column 25.
#include "report.h"

#include "console/console.h"

#include <string>

namespace {
// The foreground colour of the three report lines (cyan).
constexpr int report_colour = 3;

// Light, medium and dark shade characters of code page 437.
constexpr char light_shade = '\xB0';
constexpr char medium_shade = '\xB1';
constexpr char dark_shade = '\xB2';

// Banner row 2: four light shades, a medium shade, the title, and the mirror of the start.
std::string banner_title_row()
{
	std::string row(4, light_shade);
	row += medium_shade;
	row += title_text;
	row += medium_shade;
	row.append(4, light_shade);
	return row;
}

// Banner row 3: light, medium, dark shade, the maker line, dark, medium, two light shades.
std::string banner_maker_row()
{
	std::string row{light_shade, medium_shade, dark_shade};
	row += maker_text;
	row += {dark_shade, medium_shade, light_shade, light_shade};
	return row;
}

// Writes one banner row in the start colours and ends the line.
void write_banner_row(std::string_view row)
{
	write_text(row);
	end_line();
}

// Writes a value as plain decimal digits: widened without sign, width 0.
void write_count(unsigned value)
{
	write_integer(static_cast<std::int32_t>(value), 0);
}
} // namespace

std::string_view machine_type_name(std::uint8_t model_byte)
{
	for (const machine_type &entry : machine_type_table)
		if (entry.model_byte == model_byte)
			return entry.name;
	return {};
}

void write_report(const report_facts &facts)
{
	clear_screen();

	place_cursor(3, 1);
	write_banner_row(banner_edge_row);
	write_banner_row(banner_title_row());
	write_banner_row(banner_maker_row());
	write_banner_row(banner_edge_row);

	set_text_colour(report_colour);
	write_text(version_label);
	write_count(facts.dos_major);
	write_char('.');
	write_count(facts.dos_minor);
	end_line();

	set_text_colour(report_colour);
	write_text(memory_label);
	write_count(facts.memory_kb);
	write_text(memory_unit);
	end_line();

	set_text_colour(report_colour);
	write_text(type_label);
	// An unmatched byte writes nothing, not even the line end: the cursor stays at column 25.
	std::string_view name = machine_type_name(facts.model_byte);
	if (!name.empty()) {
		write_text(name);
		end_line();
	}
}
