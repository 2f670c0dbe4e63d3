// The speed test kvantometrika: the test driver, the timed kernel, the
// comparison table and the result file, and the values they hand on.
#pragma once

#include <cmath>
#include <string>
#include <string_view>

// Locations named in an error report after " at pgm-ctr:", one for every
// step that can fail. They are fixed so that a report tells the step.
enum error_location : int {
	location_speed_division = 120,    // steps / (end - start) with equal readings
	location_open_result_file = 140,  // create or truncate the result file
	location_speed_label = 141,       // record 1: the quoted label
	location_speed_comma = 142,       // record 1: the comma
	location_speed_number = 143,      // record 1: the number text
	location_speed_end = 144,         // record 1: carriage return and line feed
	location_time_label = 145,        // record 2: the quoted label
	location_time_comma = 146,        // record 2: the comma
	location_time_number = 147,       // record 2: the number text
	location_time_end = 148,          // record 2: carriage return and line feed
	location_close_result_file = 149, // close the result file
};

// Fixed texts of the frame and the prompt.
inline constexpr std::string_view title_text = "KVANTOMETRIKA v3.11";
inline constexpr std::string_view maker_text = "Floating-point speed test";
inline constexpr std::string_view start_caption = "Start...";
inline constexpr std::string_view end_caption = "End Test";
inline constexpr std::string_view prompt_text = "Continue TEST(y/n)?";
inline constexpr std::string_view start_tune = "t250 d f";
inline constexpr std::string_view end_tune = "t250 a c";

// Constants of the timed run.
inline constexpr float total_steps = 7500;
inline constexpr float first_displayed_step = 1000;
inline constexpr long bar_advance_interval = 750;
inline constexpr int bar_row = 5;
inline constexpr float bar_start_column = 32;
inline constexpr float bar_limit_column = 40;
inline constexpr int bar_block = 219;
inline constexpr int counter_row = 8;
inline constexpr int counter_column = 28;
inline constexpr std::string_view counter_caption = "Calculation:";
inline constexpr int result_copy_slots = 5;

// One reference machine of the comparison table and the row it stands on.
struct reference_row {
	int row;
	std::string_view text;
};

// The comparison table's fixed texts; the reference rows in their order of writing.
inline constexpr std::string_view rule_line = "*********************************************************************";
inline constexpr std::string_view header_line = "*** Computer *************** Speed ************************ Time ****";
inline constexpr reference_row reference_rows[] = {
	{10, "486dx4-120mhz         -----  1608   -------------------      4.7  sec"},
	{12, "386dx40+387           -----  2008   -------------------      3.7  sec"},
	{13, "386sx33               -----  194.5  -------------------      38.6 sec"},
	{11, "AT&T Globalyst515(dx66) ---  542.1  -------------------      13.8 sec"},
	{14, "Acros 386sx16         -----  112.2  -------------------      66.8 sec"},
	{15, "286/12mhz+287         -----  313.2  -------------------      23.9 sec"},
	{16, "EpsonPCe+8087         -----  167.5  -------------------      44.8 sec"},
	{17, "TurboXt+8087          -----  252.9  -------------------      29.7 sec"},
	{18, "Poisk-1(i8088/4.77mhz) ----  5.8    -------------------    1282.3 sec"},
};
inline constexpr std::string_view own_row_text = "This COMPUTER ******************";
inline constexpr std::string_view time_label_text = "Time(sec.)";
inline constexpr std::string_view speed_mask = "######.#";
inline constexpr std::string_view time_mask = "#####.#";

// The result file's name and the label of its first record.
inline constexpr std::string_view result_file_name = "kvmtr31.kvm";
inline constexpr std::string_view speed_label_text = "This Computer";

// The kernel's results of the latest step. Volatile, so that an optimising
// build makes every store of every step although nothing reads them.
extern volatile float square_result;
extern volatile float log_result;
extern volatile float sine_result;
extern volatile float result_copies[result_copy_slots];

// A subroutine with no body; the call and the return are timed work.
void empty_subroutine();

// The three results of a step, carried in double and rounded to single precision when stored.
inline void compute_results(float step_count)
{
	double count = step_count;
	square_result = static_cast<float>(count * count);
	log_result = static_cast<float>(std::log(count));
	sine_result = static_cast<float>(std::sin(count));
}

// Sets every copy slot, 1 to 5 in turn, to the square of the step.
inline void copy_results()
{
	result_copies[0] = square_result;
	result_copies[1] = square_result;
	result_copies[2] = square_result;
	result_copies[3] = square_result;
	result_copies[4] = square_result;
}

// What the timed run gives: its step count and the two figures that the
// table and the result file take.
struct run_figures {
	float step_count;
	float elapsed_seconds;
	float steps_per_second;
};

// Screen items (items.cc), which the driver, the kernel and the table all
// write through.

// Places the cursor, writes a text and ends the line: one screen item.
void write_text_item(int row, int column, std::string_view text);

// Places the cursor, writes one character and ends the line.
void write_char_item(int row, int column, int code);

// The frame of a test run, item by item: the shaded box, its double-line frame,
// the title, the maker line and the empty progress track.
void draw_frame();

// The steps of the timed run with counter line and bar; gives the step count.
float run_steps(float &bar_column);

// Seconds between two clock readings, one day added when the end lies past midnight.
double reading_difference(float start_seconds, float end_seconds);

// Elapsed time and speed from the two readings; equal readings end with error 11.
run_figures figures_of_readings(float step_count, float start_seconds, float end_seconds);

// The whole timed run, the bar from its start column: first reading,
// caption and start tune, steps, second reading.
run_figures run_timed();

// Rows 8 to 20: the reference table and this run's speed and time.
void show_results(float steps_per_second, float elapsed_seconds);

// The free number text of a value without its leading and trailing blank.
std::string number_item_text(float value);

// Writes the result file anew with this run's two figures.
void write_result_file(float steps_per_second, float elapsed_seconds);

// Polls behind the prompt until "y" (returns) or "n" (clears and ends).
void ask_again();

// One test run from a cleared screen to the answer at the prompt.
void run_test();

// Test runs until the user answers "n".
[[noreturn]] void run_program();
