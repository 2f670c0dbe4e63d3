// The timed run's arithmetic, loop and figures, in process.
#include "speedtest.h"

#include "console/console.h"
#include "grid_text.h"
#include "lifecycle/session.h"
#include "speedtest-profile.h"

#include <gtest/gtest.h>

// Every comparison here is exact, with no tolerance, so a change of precision or of the order of
// operations in compute_results can fail it.
TEST(kernel, results_of_the_last_steps_in_single_precision)
{
	for (float step = 1; step <= 7499; step = step + 1)
		compute_results(step);
	// Between 2^25 and 2^26 neighbouring floats lie 4 apart: 7499 squared, 56235001, is held as
	// 56235000, while 7500 squared, 56250000, is a multiple of 4 and exact.
	EXPECT_EQ(square_result, 56235000.0f) << "56235001 rounds to nearest in 24 bits";
	compute_results(7500);
	copy_results();
	EXPECT_EQ(square_result, 56250000.0f);
	EXPECT_EQ(log_result, 8.922658f);
	EXPECT_EQ(sine_result, -0.8512359f);
	for (int slot = 0; slot < 5; slot++)
		EXPECT_EQ(result_copies[slot], 56250000.0f) << "slot " << slot + 1;
}

TEST(kernel, steps_draw_the_counter_and_the_bar_and_end_at_7500)
{
	console_take_profile(speed_test_profile());
	fresh_screen_of_record();
	screen_grid &grid = screen_of_record();
	clear_screen();
	// Lays down the track first, so that cells the bar leaves alone still read 176 and can be told
	// from its 219.
	for (int column = 25; column <= 46; column++)
		write_char_item(5, column, 176);
	// These globals outlive a test; zeroed here, they can meet the checks at the end only if
	// run_steps itself computes and copies the results.
	result_copies[0] = 0;
	log_result = 0;
	// run_steps moves this variable on as the bar grows, from 32 to 41 for ten cells.
	float bar_column = 32;
	float steps = run_steps(bar_column);
	EXPECT_EQ(steps, 7500.0f);
	EXPECT_EQ(bar_column, 41.0f);
	EXPECT_EQ(grid_text(8, 28, 18), "Calculation: 7500 ");
	// The 18 characters fill columns 28 to 45, so the cells on either side must stay blank.
	EXPECT_EQ(grid_text(8, 27, 1), " ");
	EXPECT_EQ(grid_text(8, 46, 1), " ");
	for (int column = 25; column <= 46; column++) {
		int expected = column >= 32 && column <= 41 ? 219 : 176;
		EXPECT_EQ(grid_cell(grid, 5, column).character, expected) << "column " << column;
	}
	// The last bar block goes to row 5 and its line end leaves the cursor at the start of row 6.
	EXPECT_EQ(grid.cursor_row, 6);
	EXPECT_EQ(grid.cursor_column, 1);
	EXPECT_EQ(result_copies[0], 56250000.0f);
	EXPECT_EQ(log_result, 8.922658f);
}

TEST(kernel, one_day_of_ticks_is_about_86400_seconds)
{
	// 1573040 ticks of 65536/1193180 s.
	EXPECT_EQ(clock_seconds_per_day, 86399.997854472924);
}

TEST(kernel, figures_from_the_two_readings)
{
	struct reading_case {
		float start_seconds;
		float end_seconds;
		double difference;      // the end less the start, in double precision
		float elapsed_seconds;  // the difference as stored
		float steps_per_second; // 7500 divided by the difference
	};
	// In the first case 1029.66f is stored as 1029.6600341796875, so the difference carries those
	// extra digits. In the last, 12.5 - 86000 + 86399.99785 gives 412.49785.
	const reading_case cases[] = {
		{1000.0f, 1029.66f, 29.6600341796875, 29.6600342f, 252.865524f},
		{0.0f, 0.4394039f, 0.43940389156341553, 0.439403892f, 17068.5781f},
		{43210.5f, 43211.0f, 0.5, 0.5f, 15000.0f},
		// Across midnight the tick count restarts at 0: one day is added back.
		{86399.945f, 0.4943294f, 0.5468713658337947, 0.546871364f, 13714.377f},
		{86000.0f, 12.5f, 412.49785447292379, 412.497864f, 18.1819134f},
	};
	for (const reading_case &c : cases) {
		SCOPED_TRACE(testing::Message() << c.start_seconds << " -> " << c.end_seconds);
		EXPECT_EQ(reading_difference(c.start_seconds, c.end_seconds), c.difference);
		run_figures figures = figures_of_readings(7500, c.start_seconds, c.end_seconds);
		EXPECT_EQ(figures.step_count, 7500.0f);
		EXPECT_EQ(figures.elapsed_seconds, c.elapsed_seconds);
		EXPECT_EQ(figures.steps_per_second, c.steps_per_second);
	}
}

TEST(kernel, speed_taken_from_the_unrounded_difference)
{
	// Late in the day the readings are held to 1/128 s; the speed divides
	// by the exact difference of the two stored readings, 29.65625.
	run_figures figures = figures_of_readings(7500, 70000.0078125f, 70029.6640625f);
	// A shift of 1/128 s in one reading would move this speed by about 0.07.
	EXPECT_EQ(figures.steps_per_second, 252.897781f);
	EXPECT_EQ(figures.elapsed_seconds, 29.65625f);
}

TEST(kernel_death, equal_readings_end_with_division_by_zero)
{
	console_take_profile(speed_test_profile());
	fresh_screen_of_record();
	EXPECT_EXIT(figures_of_readings(7500, 5000.0f, 5000.0f), testing::ExitedWithCode(11),
	            "kvantometrika: division by zero \\(error 11 at 120\\)");
}

// Every error number the programs give, with the reason the line on
// standard error names when no file's failure stands behind it.
struct error_reason {
	int error_number;
	const char *reason;
};

const error_reason error_reasons[] = {
	{11, "division by zero"},    {51, "failure reported by the system"},
	{57, "device failure"},      {61, "disk full"},
	{67, "too many open files"}, {70, "disk write-protected"},
	{71, "drive not ready"},     {72, "disk media error"},
	{75, "access denied"},       {76, "path not found"},
};

TEST(kernel_death, each_error_number_names_its_reason_on_standard_error)
{
	for (const error_reason &given : error_reasons) {
		std::string line = std::string("^kvantometrika: ") + given.reason + " \\(error " +
		                   std::to_string(given.error_number) + " at 7\\)\n$";
		EXPECT_EXIT(
			{
				console_take_profile(speed_test_profile());
				fresh_screen_of_record();
				report_error(given.error_number, 7);
			},
			testing::ExitedWithCode(given.error_number), line)
			<< "error " << given.error_number;
	}
}
