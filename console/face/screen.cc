// The screen operations on the screen of record. Changed cells reach the
// terminal at the refresh pace of tty.cc; a profile that sends each line
// also sends each line at its end and a text as soon as it is written.
// Text, character and number writes first act on a pending end request.
#include "console/console.h"

#include "lifecycle/session.h"
#include "terminal/grid.h"
#include "terminal/tty.h"

#include <algorithm>
#include <charconv>
#include <string>

namespace {

// Whether every written line goes to the terminal at once.
bool sends_each_line()
{
	return running_profile().sends_each_line;
}

// Sends the changed cells now; a write that failed ends the program.
void refresh_now()
{
	tty_refresh();
	act_on_output_failure();
}

// Sends the changed cells when the refresh pace says so.
void refresh_when_due()
{
	tty_refresh_if_due();
	act_on_output_failure();
}

// Lets the terminal follow a written item: at once where the profile sends
// each line, at the refresh pace otherwise.
void follow_item()
{
	if (sends_each_line())
		refresh_now();
	else
		refresh_when_due();
}

// Stores a text item at the cursor and lets the terminal follow.
void put_text_item(const char *text, std::size_t length)
{
	grid_put_text(screen_of_record(), text, length);
	follow_item();
}

} // namespace

void clear_screen()
{
	tty_before_clear();
	act_on_output_failure();
	grid_clear(screen_of_record());
	tty_note_clear();
	refresh_when_due();
}

void place_cursor(int row, int column)
{
	grid_place_cursor(screen_of_record(), row, column);
	refresh_when_due();
}

void set_text_colour(int colour)
{
	screen_cell &pen = screen_of_record().pen;
	// Foreground bits take the colour; the background bits stay; blink is cleared.
	pen.attribute = static_cast<std::uint8_t>((pen.attribute & 0x70) | (colour & 0x0F));
	pen.colour_flags = static_cast<std::uint8_t>(pen.colour_flags & ~colour_default_foreground);
}

void write_text(std::string_view text)
{
	act_on_end_request();
	put_text_item(text.data(), text.size());
}

void write_char(int code)
{
	act_on_end_request();
	grid_put(screen_of_record(), static_cast<std::uint8_t>(code));
	refresh_when_due();
}

void end_line()
{
	grid_end_line(screen_of_record());
	follow_item();
}

void write_free_number(float value)
{
	act_on_end_request();
	std::string text = free_number_text(value);
	put_text_item(text.data(), text.size());
}

void write_integer(std::int32_t value, int width)
{
	act_on_end_request();
	char digits[16];
	auto result = std::to_chars(digits, digits + sizeof digits, value);
	auto length = static_cast<std::size_t>(result.ptr - digits);
	// Blanks on the left up to the width; a width beyond the screen means nothing more.
	const screen_grid &grid = screen_of_record();
	auto limit = static_cast<std::size_t>(grid.rows) * static_cast<std::size_t>(grid.columns);
	auto wanted = std::min(static_cast<std::size_t>(std::max(width, 0)), limit);
	if (wanted <= length) {
		put_text_item(digits, length);
		return;
	}
	std::string text(wanted - length, ' ');
	text.append(digits, length);
	put_text_item(text.data(), text.size());
}
