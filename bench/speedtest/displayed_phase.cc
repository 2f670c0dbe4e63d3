// Times the displayed phase of the timed run (6501 counter lines and bar
// blocks, with the arithmetic of all 7500 steps) with standard output on a
// pseudo-terminal, as a user's run sends it, and the arithmetic alone.
//
// Usage: bench_speedtest_displayed_phase [runs]
#include "console/console.h"
#include "speedtest-profile.h"
#include "speedtest.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <pty.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {
std::atomic<std::size_t> bytes_read{0};

// Reads and counts what the program sends to the terminal, so that it never blocks.
void drain(int master)
{
	char buffer[65536];
	for (;;) {
		ssize_t n = read(master, buffer, sizeof buffer);
		if (n <= 0)
			return;
		bytes_read += static_cast<std::size_t>(n);
	}
}

// Gives the reader time to take in everything sent so far.
void settle()
{
	std::size_t seen = bytes_read;
	do {
		seen = bytes_read;
		usleep(2000);
	} while (bytes_read != seen);
}

// Milliseconds of the monotonic clock.
double now_ms()
{
	return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The smallest and the middle of a set of timings.
void report(FILE *out, const char *what, std::vector<double> times)
{
	std::sort(times.begin(), times.end());
	std::fprintf(out, "%-44s min %.3f ms  median %.3f ms  (%zu runs)\n", what, times.front(), times[times.size() / 2],
	             times.size());
}
} // namespace

// Runs the phase on a pseudo-terminal many times and prints the figures.
int main(int argc, char **argv)
{
	int runs = argc > 1 ? std::atoi(argv[1]) : 200;
	if (runs < 1)
		runs = 1;
	FILE *out = fdopen(dup(STDOUT_FILENO), "w");
	int master = -1;
	int slave = -1;
	winsize size{};
	size.ws_row = 25;
	size.ws_col = 80;
	if (openpty(&master, &slave, nullptr, nullptr, &size) != 0) {
		std::perror("openpty");
		return 1;
	}
	std::thread reader(drain, master);
	reader.detach();
	dup2(slave, STDIN_FILENO);
	dup2(slave, STDOUT_FILENO);
	setenv("KVANTOMETRIKA_SOUND", "none", 1);
	const char *term = std::getenv("TERM");
	if (term == nullptr || std::string(term) == "dumb")
		setenv("TERM", "xterm-256color", 1);

	console_start(speed_test_profile());
	clear_screen();
	(void)poll_key();

	std::vector<double> arithmetic;
	for (int run = 0; run < runs; run++) {
		double start = now_ms();
		for (float step = 1; step <= total_steps; step = step + 1)
			compute_results(step);
		arithmetic.push_back(now_ms() - start);
	}

	std::vector<double> displayed;
	std::vector<double> displayed_and_sent;
	std::size_t phase_bytes = 0;
	for (int run = 0; run < runs; run++) {
		// The state the frame leaves: an empty track and no counter line, sent.
		for (int column = 32; column <= 40; column++)
			write_char_item(bar_row, column, 177);
		write_char_item(bar_row, 41, 176);
		write_text_item(counter_row, counter_column, std::string(18, ' '));
		(void)poll_key(); // a key poll sends what is still waiting for the terminal
		settle();
		std::size_t bytes_before = bytes_read;

		float bar_column = bar_start_column;
		double start = now_ms();
		run_steps(bar_column);
		double steps_done = now_ms();
		(void)poll_key();
		double sent = now_ms();
		displayed.push_back(steps_done - start);
		displayed_and_sent.push_back(sent - start);
		settle();
		phase_bytes += bytes_read - bytes_before;
	}

	report(out, "arithmetic of 7500 steps", arithmetic);
	report(out, "7500 steps with 6501 displayed", displayed);
	report(out, "7500 steps with 6501 displayed, then sent", displayed_and_sent);
	std::fprintf(out, "%-44s %.0f bytes a run (%zu bytes in %d runs)\n", "terminal output of the phase",
	             static_cast<double>(phase_bytes) / runs, phase_bytes, runs);
	std::fflush(out);
	console_end();
}
