// Whole test runs in process with every screen operation recorded: the
// program's own driver, kernel, table and result file, linked with a
// recording stand-in for the console's face (recording_console.cc) in
// place of the real console library. The clock gives chosen readings, the
// tunes are only noted, the keys are typed from a list, and the screen is
// compared with the literal screens. The result file's writes and close go
// through the C library's write and close, which the linker passes through
// the recorders below (--wrap), so that a chosen one fails.
#include "literal_screens.h"
#include "recording_console.h"
#include "scratch_directory.h"
#include "speedtest.h"

#include "console/console.h"
#include "lifecycle/session.h"
#include "speedtest-profile.h"
#include "terminal/grid.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

extern "C" ssize_t __real_write(int descriptor, const void *bytes, size_t length);
extern "C" int __real_close(int descriptor);

namespace {
namespace fs = std::filesystem;

// Which write to the result file fails, and how; 0: none.
int failing_write = 0;
int failing_errno = 0;
bool failing_close = false;
int result_file_writes = 0;

// The screen of record's rows as UTF-8, trailing blanks cut.
std::vector<std::string> screen_rows()
{
	return recorded_screen_rows();
}

// Whether a descriptor is open on the result file: the new one written
// beside it ("KVMTR31.KVM." and six letters), or the file itself.
bool is_result_file(int descriptor)
{
	char link[64];
	char target[PATH_MAX];
	std::snprintf(link, sizeof link, "/proc/self/fd/%d", descriptor);
	ssize_t length = readlink(link, target, sizeof target - 1);
	if (length <= 0)
		return false;
	std::string_view path(target, static_cast<std::size_t>(length));
	std::size_t slash = path.rfind('/');
	std::string_view name = path.substr(slash + 1);
	return name == "KVMTR31.KVM" || (name.size() == 18 && name.starts_with("KVMTR31.KVM."));
}
} // namespace

// A write to the result file fails when it is the chosen one.
extern "C" ssize_t __wrap_write(int descriptor, const void *bytes, size_t length)
{
	if ((failing_write != 0 || failing_close) && is_result_file(descriptor) && ++result_file_writes == failing_write) {
		errno = failing_errno;
		return -1;
	}
	return __real_write(descriptor, bytes, length);
}

// The close of the result file fails when that is chosen, after the file is closed.
extern "C" int __wrap_close(int descriptor)
{
	bool fail = failing_close && is_result_file(descriptor);
	int result = __real_close(descriptor);
	if (fail) {
		errno = EIO;
		return -1;
	}
	return result;
}

namespace {
// Each test in a fresh working directory, on a fresh 80x25 screen of record.
class recorded_run : public testing::Test {
  protected:
	void SetUp() override
	{
		grid_reset(screen_of_record(), 25, 80, screen_cell{});
		recording_reset();
		ASSERT_FALSE(directory.empty());
	}

	// The result file's bytes as they stand.
	std::string file_bytes() const
	{
		return scratch.read("KVMTR31.KVM");
	}

	// Runs one test run up to its prompt with the clock's two readings.
	void run_to_the_prompt(float start_seconds, float end_seconds)
	{
		readings = {start_seconds, end_seconds};
		keys = {""};
		EXPECT_THROW(run_test(), prompt_reached);
	}

	// The whole screen against rows 1 to 22 of a literal screen, rows 23 to 25 blank.
	void expect_screen(const std::vector<std::string> &expected)
	{
		std::vector<std::string> rows = screen_rows();
		for (std::size_t row = 0; row < 25; row++)
			EXPECT_EQ(rows[row], row < expected.size() ? expected[row] : "") << "row " << row + 1;
		const screen_grid &grid = screen_of_record();
		for (int row = 1; row <= 25; row++)
			for (int column = 1; column <= 80; column++)
				ASSERT_EQ(grid_cell(grid, row, column).attribute, 7) << row << "," << column;
	}

	scratch_directory scratch{"kvmtr-rec", true};
	fs::path directory = scratch.path;
};

// The bar's column from the step that draws it on: the block of each step goes there.
struct bar_change {
	int first_step;
	int column;
};
const bar_change bar_changes[] = {
	{1000, 32}, {1500, 33}, {2250, 34}, {3000, 35}, {3750, 36},
	{4500, 37}, {5250, 38}, {6000, 39}, {6750, 40}, {7500, 41},
};

// The error report a call ends with: its error number and location; {0, 0} when it ends without one.
template <typename call>
std::pair<int, int> report_of(call run)
{
	try {
		run();
	} catch (const error_reported &report) {
		return {report.error_number, report.location};
	}
	return {0, 0};
}

// Whether the recorded operations from `at` are one screen item: place, text or character, line end.
bool is_item(std::size_t at, int row, int column)
{
	return at + 2 < recorded.size() && recorded[at].kind == operation::place && recorded[at].row == row &&
	       recorded[at].column == column && recorded[at + 2].kind == operation::line_end;
}
} // namespace

TEST_F(recorded_run, a_run_to_the_prompt_screen_file_and_order_of_work)
{
	// 29.66 s between the readings: speed 252.865814208984375, time 29.66.
	run_to_the_prompt(0.0f, 29.66f);

	expect_screen(literal::prompt_screen("   252.9", "   29.7"));
	EXPECT_EQ(screen_of_record().cursor_row, 23);
	EXPECT_EQ(screen_of_record().cursor_column, 1);
	EXPECT_EQ(file_bytes(), "\"This Computer\",252.8658142089844\r\n\"Time(sec.)\",29.65999984741211\r\n");

	// Before the counter line of step 1000 the screen is the frame alone.
	std::vector<std::string> frame = literal::frame_when_the_steps_begin;
	frame.resize(25);
	EXPECT_EQ(frame_at_first_step, frame);

	// The order of the run's work: the screen cleared, the frame, the first
	// reading, the start caption and tune, the steps, at once the second
	// reading, the end caption and tune, the table, the prompt.
	std::size_t at = 0;
	ASSERT_EQ(recorded[at].kind, operation::clear);
	while (at < recorded.size() && recorded[at].kind != operation::clock)
		at++;
	ASSERT_LT(at + 5, recorded.size());
	EXPECT_TRUE(is_item(at + 1, 3, 33));
	EXPECT_EQ(recorded[at + 2].words, "Start...");
	ASSERT_EQ(recorded[at + 4].kind, operation::notes);
	EXPECT_EQ(recorded[at + 4].words, "t250 d f");
	at += 5;

	// Steps 1000 to 7500: a counter line and a bar block each, nothing else.
	int step = 1000;
	int counter_lines = 0;
	int bar_blocks = 0;
	while (at < recorded.size() && recorded[at].kind != operation::clock) {
		SCOPED_TRACE(testing::Message() << "step " << step);
		ASSERT_EQ(recorded[at].kind, operation::place) << "a counter line first";
		ASSERT_EQ(recorded[at].row, 8);
		ASSERT_EQ(recorded[at].column, 28);
		ASSERT_EQ(recorded[at + 1].words, "Calculation:");
		ASSERT_EQ(recorded[at + 2].kind, operation::number);
		ASSERT_EQ(recorded[at + 2].value, static_cast<float>(step));
		ASSERT_EQ(recorded[at + 3].kind, operation::line_end);
		counter_lines++;
		at += 4;
		int column = 0;
		for (const bar_change &change : bar_changes)
			if (step >= change.first_step)
				column = change.column;
		ASSERT_TRUE(is_item(at, 5, column)) << "the bar block at column " << column;
		ASSERT_EQ(recorded[at + 1].kind, operation::character);
		ASSERT_EQ(recorded[at + 1].code, 219);
		bar_blocks++;
		at += 3;
		step++;
	}
	EXPECT_EQ(counter_lines, 6501);
	EXPECT_EQ(bar_blocks, 6501);
	ASSERT_LT(at + 4, recorded.size());
	EXPECT_TRUE(is_item(at + 1, 3, 33));
	EXPECT_EQ(recorded[at + 2].words, "End Test");
	ASSERT_EQ(recorded[at + 4].kind, operation::notes);
	EXPECT_EQ(recorded[at + 4].words, "t250 a c");
	at += 5;

	// The table, then one pass of the prompt loop: a poll, then the prompt.
	std::vector<std::string> items;
	for (; at < recorded.size(); at++)
		if (recorded[at].kind == operation::place)
			items.push_back(std::to_string(recorded[at].row) + "," + std::to_string(recorded[at].column) + " " +
			                recorded[at + 1].words);
		else if (recorded[at].kind == operation::key_poll)
			items.push_back("poll");
	// clang-format off
	const std::vector<std::string> expected_items = {
		"8,1 *********************************************************************",
		"9,1 *** Computer *************** Speed ************************ Time ****",
		"10,1 486dx4-120mhz         -----  1608   -------------------      4.7  sec",
		"12,1 386dx40+387           -----  2008   -------------------      3.7  sec",
		"13,1 386sx33               -----  194.5  -------------------      38.6 sec",
		"11,1 AT&T Globalyst515(dx66) ---  542.1  -------------------      13.8 sec",
		"14,1 Acros 386sx16         -----  112.2  -------------------      66.8 sec",
		"15,1 286/12mhz+287         -----  313.2  -------------------      23.9 sec",
		"16,1 EpsonPCe+8087         -----  167.5  -------------------      44.8 sec",
		"17,1 TurboXt+8087          -----  252.9  -------------------      29.7 sec",
		"18,1 Poisk-1(i8088/4.77mhz) ----  5.8    -------------------    1282.3 sec",
		"19,1 *********************************************************************",
		"20,1 This COMPUTER ******************",
		"20,28    252.9",
		"20,49 Time(sec.)",
		"20,59    29.7",
		"poll",
		"22,1 Continue TEST(y/n)?",
	};
	// clang-format on
	EXPECT_EQ(items, expected_items);
}

TEST_F(recorded_run, frame_drawn_cell_by_cell_in_its_order)
{
	run_to_the_prompt(0.0f, 29.66f);
	// The frame of a test run, each cell an item of its own.
	std::vector<std::string> expected;
	for (int column = 25; column <= 46; column++)
		for (int row : {4, 5, 6})
			expected.push_back(std::to_string(row) + "," + std::to_string(column) + " 176");
	for (const char *corner : {"3,25 201", "3,47 187", "7,25 200", "7,47 188", "4,47 186", "5,47 186", "6,47 186"})
		expected.push_back(corner);
	for (int column = 26; column <= 46; column++)
		for (int row : {3, 7})
			expected.push_back(std::to_string(row) + "," + std::to_string(column) + " 205");
	for (const char *edge :
	     {"4,25 186", "5,25 186", "6,25 186", "1,27 KVANTOMETRIKA v3.11", "2,24 Floating-point speed test"})
		expected.push_back(edge);
	for (int column = 32; column <= 40; column++)
		expected.push_back("5," + std::to_string(column) + " 177");
	std::vector<std::string> items;
	for (std::size_t at = 1; at + 2 < recorded.size() && recorded[at].kind == operation::place; at += 3) {
		const operation &written = recorded[at + 1];
		items.push_back(std::to_string(recorded[at].row) + "," + std::to_string(recorded[at].column) + " " +
		                (written.kind == operation::character ? std::to_string(written.code) : written.words));
		EXPECT_EQ(recorded[at + 2].kind, operation::line_end);
	}
	EXPECT_EQ(items, expected);
}

TEST_F(recorded_run, prompt_takes_only_lower_case_y_and_n)
{
	// Every other key is dropped, the prompt written again on each pass; "y" starts a run anew.
	readings = {0.0f, 29.66f, 0.0f, 0.44f};
	keys = {"", "Y", "N", std::string("\0H", 2), std::string("\0;", 2), "\r", "\x1b", " ", "yes", "y", ""};
	EXPECT_THROW(run_test(); run_test(), prompt_reached);
	int prompts = 0;
	int clears = 0;
	for (std::size_t at = 0; at < recorded.size(); at++) {
		if (recorded[at].kind == operation::clear)
			clears++;
		if (is_item(at, 22, 1) && recorded[at + 1].words == literal::prompt_question)
			prompts++;
	}
	EXPECT_EQ(prompts, 11);
	EXPECT_EQ(clears, 2);
	// The second run's screen alone, with its own figures; the file holds them.
	expect_screen(literal::prompt_screen(" 17045.5", "    0.4"));
	EXPECT_EQ(file_bytes(), "\"This Computer\",17045.455078125\r\n\"Time(sec.)\",.4399999976158142\r\n");

	// "n" clears the screen and ends the program.
	keys = {"n"};
	EXPECT_THROW(ask_again(), program_ended);
	expect_screen({});
	EXPECT_EQ(screen_of_record().cursor_row, 1);
}

TEST_F(recorded_run, table_rows_for_sets_of_figures)
{
	// The own row for a pair of figures; every other row as at the prompt.
	struct figures_case {
		float steps_per_second;
		float elapsed_seconds;
		const char *speed_field;
		const char *time_field;
	};
	const figures_case cases[] = {
		{252.865814208984375f, 29.66f, "   252.9", "   29.7"},
		{17045.455f, 0.44f, " 17045.5", "    0.4"},
		{5.848866f, 1282.3f, "     5.8", " 1282.3"},
		{9.96f, 99999.94f, "    10.0", "99999.9"},
		// Halves are rounded away from zero.
		{0.25f, 2.25f, "     0.3", "    2.3"},
		// Figures that do not fit their masks run on from the field with "%".
		{2000000.0f, 0.00375f, "%2000000 ", "    0.0"},
		{0.0607f, 123456.7f, "     0.1", "%123456.703125 "},
		{-0.0868f, -86399.9f, "    -0.1", "%-86399.8984375 "},
		{-5.5f, -9999.9f, "    -5.5", "-9999.9"},
	};
	for (const figures_case &c : cases) {
		SCOPED_TRACE(testing::Message() << c.speed_field << "|" << c.time_field);
		clear_screen();
		place_cursor(8, 28);
		write_text("Calculation: 7500 ");
		show_results(c.steps_per_second, c.elapsed_seconds);
		std::vector<std::string> expected = literal::prompt_screen(c.speed_field, c.time_field, "");
		std::fill(expected.begin(), expected.begin() + 7, "");
		expect_screen(expected);
		EXPECT_EQ(screen_of_record().cursor_row, 21);
		EXPECT_EQ(screen_of_record().cursor_column, 1);
	}
}

TEST_F(recorded_run, each_failing_step_of_the_result_file_names_its_location)
{
	// The write that fails (counted from 1, one write an item), the error,
	// the report's error number and location. The previous file stays as it
	// was, whichever step fails.
	struct failure_case {
		int failing_write;
		int error_code;
		std::pair<int, int> report;
	};
	const failure_case cases[] = {
		{1, ENOSPC, {61, 141}}, {2, ENOSPC, {61, 142}}, {3, ENOSPC, {61, 143}}, {4, ENOSPC, {61, 144}},
		{5, ENOSPC, {61, 145}}, {6, EIO, {72, 146}},    {7, EROFS, {70, 147}},  {8, ENOSPC, {61, 148}},
	};
	const std::string previous = "\"This Computer\",17045.455078125\r\n\"Time(sec.)\",.4399999976158142\r\n";
	std::ofstream(directory / "KVMTR31.KVM", std::ios::binary) << previous;
	for (const failure_case &c : cases) {
		SCOPED_TRACE(testing::Message() << "write " << c.failing_write);
		failing_write = c.failing_write;
		failing_errno = c.error_code;
		result_file_writes = 0;
		EXPECT_EQ(report_of([] { write_result_file(252.865814208984375f, 29.66f); }), c.report);
		EXPECT_EQ(file_bytes(), previous);
		EXPECT_EQ(std::distance(fs::directory_iterator(directory), fs::directory_iterator()), 1) << "no stray file";
	}
	failing_write = 0;
	failing_close = true;
	EXPECT_EQ(report_of([] { write_result_file(252.865814208984375f, 29.66f); }), std::make_pair(72, 149));
	failing_close = false;
	EXPECT_EQ(file_bytes(), previous);
	EXPECT_EQ(std::distance(fs::directory_iterator(directory), fs::directory_iterator()), 1) << "no stray file";
	fs::remove(directory / "KVMTR31.KVM");

	// The working directory gone: the file cannot be created.
	fs::path gone = directory / "gone";
	fs::create_directory(gone);
	fs::current_path(gone);
	fs::remove(gone);
	EXPECT_EQ(report_of([] { write_result_file(252.865814208984375f, 29.66f); }), std::make_pair(76, 140));
	fs::current_path(directory);
}

TEST_F(recorded_run, equal_readings_end_with_division_by_zero_at_its_step)
{
	readings = {5000.0f, 5000.0f};
	EXPECT_EQ(report_of([] { run_test(); }), std::make_pair(11, 120));
}
