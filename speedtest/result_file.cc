// The result file: this run's speed and time as two records of a small
// text file in the working directory, each item handed on as it is made.
#include "speedtest.h"

#include "console/console.h"

namespace {
// Where each item of a record is written, for the error report.
struct record_locations {
	int label;
	int comma;
	int number;
	int end;
};

// One record: the quoted label, a comma, the number text, CR LF; one write an item.
void write_record(std::string_view label, float value, const record_locations &at)
{
	write_file_item("\"" + std::string(label) + "\"", at.label);
	write_file_item(",", at.comma);
	write_file_item(number_item_text(value), at.number);
	write_file_item("\r\n", at.end);
}
} // namespace

std::string number_item_text(float value)
{
	std::string text = free_number_text(value);
	if (!text.empty() && text.front() == ' ')
		text.erase(0, 1);
	if (!text.empty() && text.back() == ' ')
		text.pop_back();
	return text;
}

void write_result_file(float steps_per_second, float elapsed_seconds)
{
	std::string speed_label(speed_label_text);
	std::string time_label(time_label_text);
	open_output_file(result_file_name, location_open_result_file);
	write_record(speed_label, steps_per_second,
	             {location_speed_label, location_speed_comma, location_speed_number, location_speed_end});
	write_record(time_label, elapsed_seconds,
	             {location_time_label, location_time_comma, location_time_number, location_time_end});
	close_output_file(location_close_result_file);
}
