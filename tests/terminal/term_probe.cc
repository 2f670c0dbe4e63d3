// A small program on the console library for the terminal tests: it draws
// a few cells in colours in the profile named on its command line and then
// waits, ends or fails as the scenario says.
//
//   term_probe speed [wait|end|error|busy]   the speed-test profile
//   term_probe speed file NAME               opens NAME as the result file (an error report when it fails)
//   term_probe report [wait|end]             the report profile
//
// "busy" rewrites a counter for 1.5 s without polling keys or waiting,
// as the timed run computes, and then ends.
#include "console/console.h"
#include "report-profile.h"
#include "speedtest-profile.h"

#include <chrono>
#include <string>
#include <string_view>

namespace {

// A few cells in colours: a box, a shade, a block, a face and text.
void draw_cells()
{
	clear_screen();
	place_cursor(2, 3);
	write_char(201);
	write_char(205);
	write_char(187);
	end_line();
	place_cursor(3, 3);
	write_char(186);
	write_char(176);
	write_char(186);
	end_line();
	place_cursor(4, 3);
	write_char(200);
	write_char(205);
	write_char(188);
	end_line();
	place_cursor(6, 10);
	write_text("grey");
	end_line();
	set_text_colour(3);
	place_cursor(7, 10);
	write_text("cyan");
	write_char(219);
	write_char(1);
	end_line();
	set_text_colour(14);
	place_cursor(8, 10);
	write_text("yellow");
	end_line();
}

// Polls keys and rewrites a line until "q" (normal end) or a break.
void wait_for_quit()
{
	for (;;) {
		std::string key = poll_key();
		if (key == "q")
			console_end();
		place_cursor(10, 1);
		write_text("waiting");
		end_line();
		await_key(20);
	}
}

// Rewrites a counter line as fast as it can for 1.5 s, then ends.
void count_busily()
{
	auto start = std::chrono::steady_clock::now();
	for (int count = 0; std::chrono::steady_clock::now() - start < std::chrono::milliseconds(1500); count++) {
		place_cursor(12, 1);
		write_text("count ");
		write_text(std::to_string(count));
		end_line();
	}
	console_end();
}

} // namespace

int main(int argc, char **argv)
{
	std::string_view profile = argc > 1 ? argv[1] : "speed";
	std::string_view scenario = argc > 2 ? argv[2] : "wait";
	console_start(profile == "report" ? report_profile() : speed_test_profile());
	draw_cells();
	if (scenario == "error")
		report_error(61, 3);
	if (scenario == "file" && argc > 3) {
		open_output_file(argv[3], 5);
		close_output_file(6);
	}
	if (scenario == "end")
		console_end();
	if (scenario == "busy")
		count_busily();
	wait_for_quit();
}
