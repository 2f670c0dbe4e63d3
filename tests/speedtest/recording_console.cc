// The recording stand-in for the console's face: the screen operations
// record their calls and write straight onto the screen of record; the
// clock, keys, tunes, the end and the error report are the test's.
#include "recording_console.h"

#include "console/console.h"
#include "grid_text.h"

std::vector<operation> recorded;
std::deque<float> readings;
std::deque<std::string> keys;
std::vector<std::string> frame_at_first_step;

void recording_reset()
{
	recorded.clear();
	readings.clear();
	keys.clear();
	frame_at_first_step.clear();
}

std::vector<std::string> recorded_screen_rows()
{
	const screen_grid &grid = screen_of_record();
	std::vector<std::string> rows;
	for (int row = 1; row <= grid.rows; row++)
		rows.push_back(grid_row_utf8(grid, row));
	return rows;
}

// Records the clear and blanks the screen of record.
void clear_screen()
{
	recorded.push_back({operation::clear, 0, 0, 0, 0, ""});
	grid_clear(screen_of_record());
}

// Records the place and moves the cursor.
void place_cursor(int row, int column)
{
	if (row == 8 && column == 28 && frame_at_first_step.empty())
		frame_at_first_step = recorded_screen_rows();
	recorded.push_back({operation::place, row, column, 0, 0, ""});
	grid_place_cursor(screen_of_record(), row, column);
}

// Takes the colour into the pen; not recorded.
void set_text_colour(int colour)
{
	screen_cell &pen = screen_of_record().pen;
	pen.attribute = static_cast<std::uint8_t>((pen.attribute & 0x70) | (colour & 0x0F));
}

// Records the text and writes it at the cursor.
void write_text(std::string_view text)
{
	recorded.push_back({operation::text, 0, 0, 0, 0, std::string(text)});
	grid_put_text(screen_of_record(), text.data(), text.size());
}

// Records the character and writes it at the cursor.
void write_char(int code)
{
	recorded.push_back({operation::character, 0, 0, code, 0, ""});
	grid_put(screen_of_record(), static_cast<std::uint8_t>(code));
}

// Records the line end and makes it.
void end_line()
{
	recorded.push_back({operation::line_end, 0, 0, 0, 0, ""});
	grid_end_line(screen_of_record());
}

// Records the number and writes its free form at the cursor.
void write_free_number(float value)
{
	recorded.push_back({operation::number, 0, 0, 0, value, ""});
	std::string text = free_number_text(value);
	grid_put_text(screen_of_record(), text.data(), text.size());
}

// Writes the integer's digits at the cursor; not recorded.
void write_integer(std::int32_t value, int)
{
	std::string text = std::to_string(value);
	grid_put_text(screen_of_record(), text.data(), text.size());
}

// Records the reading and gives the next chosen one.
float clock_seconds()
{
	float reading = 0;
	if (!readings.empty()) {
		reading = readings.front();
		readings.pop_front();
	}
	recorded.push_back({operation::clock, 0, 0, 0, reading, ""});
	return reading;
}

// Records the tune; nothing sounds.
void play_notes(std::string_view notes)
{
	recorded.push_back({operation::notes, 0, 0, 0, 0, std::string(notes)});
}

// Records and gives the next key of the list; with none left the run has reached its prompt.
std::string poll_key()
{
	if (keys.empty())
		throw prompt_reached{};
	std::string key = keys.front();
	keys.pop_front();
	recorded.push_back({operation::key_poll, 0, 0, 0, 0, key});
	return key;
}

// Waits for nothing: the keys are all there.
void await_key(int) {}

// The program's end, thrown to the test.
void console_end()
{
	throw program_ended{};
}

// The error report, thrown to the test.
void report_error(int error_number, int location)
{
	throw error_reported{error_number, location, ""};
}

// The error report with its cause, thrown to the test.
void report_error_with_cause(int error_number, int location, const std::string &cause)
{
	throw error_reported{error_number, location, cause};
}
