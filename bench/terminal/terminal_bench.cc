// Bytes and time of a whole kvantometrika test run's screen changes:
// through our terminal layer, in the ANSI colours and in 24-bit colours,
// and through ncurses, the same changes refreshed at the same points, each
// on its own pseudo-terminal of 80x25; then the displayed phase through
// the console operations themselves (ANSI colours). Prints figures, the
// bytes of the last run and of the first (which starts from a terminal
// whose colours are unknown); asserts nothing.
//
//   terminal_bench [repetitions]
#include "console/console.h"
#include "speedtest-profile.h"
#include "speedtest.h"
#include "terminal/grid.h"
#include "terminal/tty.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <curses.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

namespace {

// A pseudo-terminal whose output side is read and counted by a thread.
struct counted_pty {
	int master = -1;
	int slave = -1;
	std::atomic<std::size_t> bytes{0};
	std::atomic<bool> stop{false};
	std::thread reader;
};

// Opens an 80x25 pty and starts counting what is written to it.
void open_counted_pty(counted_pty &pty)
{
	winsize size{};
	size.ws_row = 25;
	size.ws_col = 80;
	if (openpty(&pty.master, &pty.slave, nullptr, nullptr, &size) != 0) {
		std::perror("openpty");
		std::exit(1);
	}
	pty.reader = std::thread([&pty] {
		char buffer[65536];
		while (!pty.stop.load()) {
			pollfd input{pty.master, POLLIN, 0};
			if (poll(&input, 1, 20) <= 0)
				continue;
			ssize_t got = read(pty.master, buffer, sizeof buffer);
			if (got > 0)
				pty.bytes += static_cast<std::size_t>(got);
			else if (got < 0 && errno != EINTR && errno != EAGAIN)
				break;
		}
	});
}

// The bytes counted once the reader has taken everything written so far.
std::size_t settled_bytes(counted_pty &pty)
{
	std::size_t seen;
	do {
		seen = pty.bytes.load();
		std::this_thread::sleep_for(std::chrono::milliseconds(15));
	} while (pty.bytes.load() != seen);
	return seen;
}

// Stops the reader and closes the pty.
void close_counted_pty(counted_pty &pty)
{
	pty.stop = true;
	pty.reader.join();
	close(pty.slave);
	close(pty.master);
}

enum class layer { ours, curses };

// The state of one layer's run.
struct screen_run {
	layer kind;
	int output; // our layer's descriptor
	screen_grid grid;
	terminal_mirror mirror;
	std::string bytes;
};

// Every cell blank; the cursor home.
void clear_all(screen_run &run)
{
	if (run.kind == layer::ours) {
		grid_clear(run.grid);
		mirror_cleared(run.mirror, run.grid);
	} else {
		clear();
	}
}

// A code page 437 text at a 1-based position, then the cursor to column 1 of the next row.
void put_item(screen_run &run, int row, int column, std::string_view text)
{
	if (run.kind == layer::ours) {
		grid_place_cursor(run.grid, row, column);
		grid_put_text(run.grid, text.data(), text.size());
		grid_end_line(run.grid);
		return;
	}
	std::string utf8;
	for (char byte : text) {
		char encoded[4];
		int length = utf8_encode(cp437_glyphs[static_cast<unsigned char>(byte)].unicode, encoded);
		utf8.append(encoded, static_cast<std::size_t>(length));
	}
	mvaddstr(row - 1, column - 1, utf8.c_str());
	move(row, 0);
}

// Sends what changed to the terminal.
void refresh_point(screen_run &run)
{
	if (run.kind == layer::ours) {
		run.bytes.clear();
		mirror_render(run.mirror, run.grid, run.bytes);
		std::size_t done = 0;
		while (done < run.bytes.size()) {
			ssize_t written = write(run.output, run.bytes.data() + done, run.bytes.size() - done);
			if (written <= 0)
				break;
			done += static_cast<std::size_t>(written);
		}
	} else {
		refresh();
	}
}

// One whole test run's screen changes: frame, start caption, the 6501
// displayed steps, end caption, table, prompt and the clear after "n".
// A refresh follows each tune and the key poll, and every refresh_every
// displayed steps when that is not 0 (the pacing of a slow machine).
void whole_run(screen_run &run, int refresh_every)
{
	clear_all(run);
	for (int c = 25; c <= 46; c++)
		for (int row = 4; row <= 6; row++)
			put_item(run, row, c, "\xB0");
	put_item(run, 3, 25, "\xC9");
	put_item(run, 3, 47, "\xBB");
	put_item(run, 7, 25, "\xC8");
	put_item(run, 7, 47, "\xBC");
	for (int row = 4; row <= 6; row++)
		put_item(run, row, 47, "\xBA");
	for (int c = 26; c <= 46; c++) {
		put_item(run, 3, c, "\xCD");
		put_item(run, 7, c, "\xCD");
	}
	for (int row = 4; row <= 6; row++)
		put_item(run, row, 25, "\xBA");
	put_item(run, 1, 27, "KVANTOMETRIKA v3.11");
	put_item(run, 2, 24, "a bench of the test frame");
	for (int c = 32; c <= 40; c++)
		put_item(run, 5, c, "\xB1");
	put_item(run, 3, 33, "Start...");
	refresh_point(run);
	int bar_column = 32;
	for (int step = 1000; step <= 7500; step++) {
		put_item(run, 8, 28, "Calculation: " + std::to_string(step) + " ");
		if (step % 750 == 0)
			bar_column++;
		put_item(run, 5, bar_column, "\xDB");
		if (refresh_every > 0 && step % refresh_every == 0)
			refresh_point(run);
	}
	put_item(run, 3, 33, "End Test");
	refresh_point(run);
	// The comparison table as the speed test writes it, rules, header and reference rows.
	put_item(run, 8, 1, rule_line);
	put_item(run, 9, 1, header_line);
	for (const reference_row &reference : reference_rows)
		put_item(run, reference.row, 1, reference.text);
	put_item(run, 19, 1, rule_line);
	put_item(run, 20, 1, "This COMPUTER ******************");
	put_item(run, 20, 28, "  5208.3");
	put_item(run, 20, 49, "Time(sec.)");
	put_item(run, 20, 59, "    1.4");
	put_item(run, 22, 1, "Continue TEST(y/n)?");
	refresh_point(run);
	clear_all(run);
	refresh_point(run);
}

// Monotonic nanoseconds.
std::int64_t now_ns()
{
	return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
	    .count();
}

struct figures {
	double median_ms;
	double best_ms;
	std::size_t bytes;
	std::size_t first_bytes;
};

// Median and best of the times, and the bytes of the last run and of the first.
figures summarise(std::vector<double> times_ms, std::size_t bytes_per_run, std::size_t first_bytes)
{
	std::sort(times_ms.begin(), times_ms.end());
	return {times_ms[times_ms.size() / 2], times_ms.front(), bytes_per_run, first_bytes};
}

// Our terminal layer: the grid and the mirror writing to a pty, its
// colours in 24 bits when direct_colour is set.
figures measure_ours(int repetitions, int refresh_every, bool direct_colour)
{
	counted_pty pty;
	open_counted_pty(pty);
	screen_run run{layer::ours, pty.slave, {}, {}, {}};
	screen_cell pen;
	pen.attribute = 7;
	grid_reset(run.grid, 25, 80, pen);
	run.grid.wrap_whole_items = true;
	mirror_setup(run.mirror, {.direct_colour = direct_colour});
	mirror_attach(run.mirror, run.grid);
	std::vector<double> times;
	std::size_t bytes = 0;
	std::size_t first_bytes = 0;
	for (int i = 0; i < repetitions; i++) {
		std::size_t before = settled_bytes(pty);
		std::int64_t start = now_ns();
		whole_run(run, refresh_every);
		times.push_back(static_cast<double>(now_ns() - start) / 1e6);
		bytes = settled_bytes(pty) - before;
		if (i == 0)
			first_bytes = bytes;
	}
	close_counted_pty(pty);
	return summarise(times, bytes, first_bytes);
}

// ncurses on a pty of its own: the same changes, refreshed at the same points.
figures measure_curses(int repetitions, int refresh_every)
{
	counted_pty pty;
	open_counted_pty(pty);
	FILE *out = fdopen(dup(pty.slave), "w");
	FILE *in = fdopen(dup(pty.slave), "r");
	SCREEN *screen = newterm("xterm-256color", out, in);
	set_term(screen);
	start_color();
	init_pair(1, COLOR_WHITE, COLOR_BLACK); // attribute 7: light grey on black
	bkgdset(COLOR_PAIR(1));
	attrset(COLOR_PAIR(1));
	refresh();
	screen_run run{layer::curses, -1, {}, {}, {}};
	std::vector<double> times;
	std::size_t bytes = 0;
	std::size_t first_bytes = 0;
	for (int i = 0; i < repetitions; i++) {
		std::size_t before = settled_bytes(pty);
		std::int64_t start = now_ns();
		whole_run(run, refresh_every);
		std::fflush(out);
		times.push_back(static_cast<double>(now_ns() - start) / 1e6);
		bytes = settled_bytes(pty) - before;
		if (i == 0)
			first_bytes = bytes;
	}
	endwin();
	delscreen(screen);
	std::fclose(out);
	std::fclose(in);
	close_counted_pty(pty);
	return summarise(times, bytes, first_bytes);
}

// The displayed phase through the console operations themselves, with the
// program's own refresh pacing, on a pty that is the program's terminal:
// 6501 counter lines and bar blocks (no arithmetic), then the refresh of
// the end tune's wait.
figures measure_console_phase(int repetitions, counted_pty &pty)
{
	std::vector<double> times;
	std::size_t bytes = 0;
	std::size_t first_bytes = 0;
	for (int i = 0; i < repetitions; i++) {
		clear_screen();
		tty_refresh();
		std::size_t before = settled_bytes(pty);
		float bar_column = 32;
		std::int64_t start = now_ns();
		for (int step = 1000; step <= 7500; step++) {
			place_cursor(8, 28);
			write_text("Calculation:");
			write_free_number(static_cast<float>(step));
			end_line();
			if (step % 750 == 0)
				bar_column++;
			place_cursor(5, static_cast<int>(bar_column));
			write_char(219);
			end_line();
		}
		tty_refresh();
		times.push_back(static_cast<double>(now_ns() - start) / 1e6);
		bytes = settled_bytes(pty) - before;
		if (i == 0)
			first_bytes = bytes;
	}
	return summarise(times, bytes, first_bytes);
}

// One line of figures.
void print_line(FILE *out, const char *what, const figures &f)
{
	std::fprintf(out, "%-48s %6zu bytes (first %6zu)  %8.3f ms median  %8.3f ms best\n", what, f.bytes, f.first_bytes,
	             f.median_ms, f.best_ms);
}

} // namespace

int main(int argc, char **argv)
{
	int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
	std::setlocale(LC_ALL, "C.UTF-8");
	setenv("LANG", "C.UTF-8", 1);
	setenv("TERM", "xterm-256color", 1);
	unsetenv("NO_COLOR");
	unsetenv("COLORTERM"); // the console phase in the ANSI colours, whatever terminal runs the bench

	std::printf("one whole test run's screen changes on an 80x25 pty, %d repetitions\n", repetitions);
	print_line(stdout, "ours, refresh at tunes and prompt", measure_ours(repetitions, 0, false));
	print_line(stdout, "ours 24-bit, refresh at tunes and prompt", measure_ours(repetitions, 0, true));
	print_line(stdout, "ncurses, refresh at tunes and prompt", measure_curses(repetitions, 0));
	print_line(stdout, "ours, also every 65 steps (100 refreshes)", measure_ours(repetitions, 65, false));
	print_line(stdout, "ours 24-bit, also every 65 steps (100 refreshes)", measure_ours(repetitions, 65, true));
	print_line(stdout, "ncurses, also every 65 steps (100 refreshes)", measure_curses(repetitions, 65));
	std::fflush(stdout);

	// The console itself: the pty becomes the program's terminal.
	counted_pty pty;
	open_counted_pty(pty);
	int saved_output = dup(1);
	int saved_input = dup(0);
	dup2(pty.slave, 0);
	dup2(pty.slave, 1);
	console_start(speed_test_profile());
	figures phase = measure_console_phase(repetitions, pty);
	std::vector<double> number_times;
	for (int i = 0; i < repetitions; i++) {
		std::int64_t start = now_ns();
		std::size_t total = 0;
		for (int step = 1000; step <= 7500; step++)
			total += free_number_text(static_cast<float>(step)).size();
		number_times.push_back(static_cast<double>(now_ns() - start) / 1e6);
		if (total == 0)
			std::abort();
	}
	FILE *report = fdopen(saved_output, "w");
	print_line(report, "console operations, displayed phase only", phase);
	print_line(report, "  of which free_number_text of the counts", summarise(number_times, 0, 0));
	std::fclose(report);
	close(saved_input);
	console_end(); // on the pty still, so the user's terminal is left alone
}
