// The timed run: 7500 counted steps of single-precision arithmetic with a
// counter line and a progress bar, measured with the tick clock.
#include "speedtest.h"

#include "console/console.h"

volatile float square_result = 0;
volatile float log_result = 0;
volatile float sine_result = 0;
volatile float result_copies[result_copy_slots] = {};

float run_steps(float &bar_column)
{
	float step_count = 0;
	for (;;) {
		step_count = step_count + 1;
		compute_results(step_count);
		if (step_count < first_displayed_step)
			continue;
		place_cursor(counter_row, counter_column);
		write_text(counter_caption);
		write_free_number(step_count);
		end_line();
		empty_subroutine();
		copy_results();
		if (static_cast<long>(step_count) % bar_advance_interval == 0)
			bar_column = bar_column + 1;
		write_char_item(bar_row, static_cast<int>(bar_column), bar_block);
		if (bar_column > bar_limit_column || step_count >= total_steps)
			break;
	}
	return step_count;
}

double reading_difference(float start_seconds, float end_seconds)
{
	// The tick count returns to zero at midnight; a run across it gets the
	// day back, so that its time and speed stay true and positive.
	double difference = static_cast<double>(end_seconds) - static_cast<double>(start_seconds);
	if (end_seconds < start_seconds)
		difference += clock_seconds_per_day;
	return difference;
}

run_figures figures_of_readings(float step_count, float start_seconds, float end_seconds)
{
	double difference = reading_difference(start_seconds, end_seconds);
	if (difference == 0)
		report_error(11, location_speed_division);
	run_figures figures;
	figures.step_count = step_count;
	figures.elapsed_seconds = static_cast<float>(difference);
	figures.steps_per_second = static_cast<float>(static_cast<double>(step_count) / difference);
	return figures;
}

run_figures run_timed()
{
	float bar_column = bar_start_column;
	float start_seconds = clock_seconds();
	write_text_item(3, 33, start_caption);
	play_notes(start_tune);
	float step_count = run_steps(bar_column);
	float end_seconds = clock_seconds();
	return figures_of_readings(step_count, start_seconds, end_seconds);
}
