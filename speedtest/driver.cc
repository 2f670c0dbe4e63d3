// The test driver: the screen frame, the order of one test run, and the
// prompt that starts another run or ends the program.
#include "speedtest.h"

#include "console/console.h"

namespace {
constexpr int light_shade = 176;
constexpr int medium_shade = 177;
constexpr int double_vertical = 186;
constexpr int double_top_right = 187;
constexpr int double_bottom_right = 188;
constexpr int double_bottom_left = 200;
constexpr int double_top_left = 201;
constexpr int double_horizontal = 205;
} // namespace

void draw_frame()
{
	for (int column = 25; column <= 46; column++) {
		write_char_item(4, column, light_shade);
		write_char_item(5, column, light_shade);
		write_char_item(6, column, light_shade);
	}
	write_char_item(3, 25, double_top_left);
	write_char_item(3, 47, double_top_right);
	write_char_item(7, 25, double_bottom_left);
	write_char_item(7, 47, double_bottom_right);
	for (int row = 4; row <= 6; row++)
		write_char_item(row, 47, double_vertical);
	for (int column = 26; column <= 46; column++) {
		write_char_item(3, column, double_horizontal);
		write_char_item(7, column, double_horizontal);
	}
	for (int row = 4; row <= 6; row++)
		write_char_item(row, 25, double_vertical);
	write_text_item(1, 27, title_text);
	write_text_item(2, 24, maker_text);
	for (int column = 32; column <= 40; column++)
		write_char_item(5, column, medium_shade);
}

void ask_again()
{
	for (;;) {
		std::string answer_key = poll_key();
		write_text_item(22, 1, prompt_text);
		if (answer_key == "n") {
			clear_screen();
			console_end();
		}
		if (answer_key == "y")
			return;
		// Sleep until a key may be waiting or the screen has news; a key
		// just dropped may have others behind it, so those go on at once.
		if (answer_key.empty())
			await_key(wait_for_news);
	}
}

void run_test()
{
	clear_screen();
	draw_frame();
	run_figures figures = run_timed();
	write_text_item(3, 33, end_caption);
	play_notes(end_tune);
	show_results(figures.steps_per_second, figures.elapsed_seconds);
	write_result_file(figures.steps_per_second, figures.elapsed_seconds);
	ask_again();
}

void run_program()
{
	for (;;)
		run_test();
}
