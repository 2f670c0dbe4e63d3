// The harness itself: small shell commands on a pseudo-terminal, read back through the emulator.
#include "process_figures.h"
#include "pty_screen.h"
#include "scratch_directory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

namespace {
constexpr int wait_ms = 10000;

// Starts a shell command line on a fresh pty.
pty_session_ptr start_shell(const std::string &script, const pty_options &options = {})
{
	return pty_start({"/bin/sh", "-c", script}, options);
}

// Runs a command line to its end and gives its exit code.
int run_to_end(pty_session *session)
{
	int status = -1;
	EXPECT_TRUE(pty_wait_exit(session, wait_ms, &status));
	EXPECT_TRUE(WIFEXITED(status));
	return WEXITSTATUS(status);
}

TEST(pty_screen, cells_carry_text_colours_and_attributes)
{
	auto session = start_shell(
		"/bin/printf '"
		"\\033[34mA\\033[94mB\\033[0mC"                 // columns 1-3
		"\\033[1;5;7;41mD\\033[0m"                      // column 4
		"\\033[37;40mE\\033[97;104mF\\033[0m"           // columns 5-6
		"\\033[38;5;9mG\\033[38;2;205;0;0mH\\033[0m"    // columns 7-8
		"\\342\\224\\214\\342\\224\\200\\342\\224\\220" // columns 9-11: box corners and line
		" \\033[38;2;170;170;170;48;2;0;0;0mI\\033[0m"  // column 13: 24-bit grey on black
		"\\033[2;1H\\346\\274\\242x'");                 // row 2: a wide character, then x
	ASSERT_EQ(run_to_end(session.get()), 0);

	struct expected {
		int column;
		const char *text;
		int foreground;
		int background;
		const char *foreground_rgb;
		const char *background_rgb;
		bool bold;
		bool blink;
		bool reverse;
	};
	const expected cases[] = {
		{1, "A", 4, -1, "", "", false, false, false},
		{2, "B", 12, -1, "", "", false, false, false},
		{3, "C", -1, -1, "", "", false, false, false},
		{4, "D", -1, 1, "", "", true, true, true},
		{5, "E", 7, 0, "", "", false, false, false},
		{6, "F", 15, 12, "", "", false, false, false},
		{7, "G", 9, -1, "", "", false, false, false},
		{8, "H", 1, -1, "#CD0000", "", false, false, false},
		{9, "\u250c", -1, -1, "", "", false, false, false},
		{10, "\u2500", -1, -1, "", "", false, false, false},
		{11, "\u2510", -1, -1, "", "", false, false, false},
		{12, " ", -1, -1, "", "", false, false, false},
		{13, "I", 8, 0, "#AAAAAA", "#000000", false, false, false},
	};
	for (const auto &want : cases) {
		SCOPED_TRACE("column " + std::to_string(want.column));
		pty_cell cell = pty_cell_at(session.get(), 1, want.column);
		EXPECT_EQ(cell.text, want.text);
		EXPECT_EQ(cell.foreground, want.foreground);
		EXPECT_EQ(cell.background, want.background);
		EXPECT_EQ(cell.foreground_rgb, want.foreground_rgb);
		EXPECT_EQ(cell.background_rgb, want.background_rgb);
		EXPECT_EQ(cell.bold, want.bold);
		EXPECT_EQ(cell.blink, want.blink);
		EXPECT_EQ(cell.reverse, want.reverse);
	}
	EXPECT_EQ(pty_row_text(session.get(), 1), "ABCDEFGH\u250c\u2500\u2510 I");
	EXPECT_TRUE(pty_wait_for_text(session.get(), 1, 9, "\u250c\u2500\u2510", 0));
	EXPECT_FALSE(pty_wait_for_text(session.get(), 1, 9, "\u2500\u2500", 0));
	int row = 0;
	int column = 0;
	EXPECT_TRUE(pty_find_text(session.get(), "CDE", &row, &column));
	EXPECT_EQ(row, 1);
	EXPECT_EQ(column, 3);
	EXPECT_EQ(pty_cell_at(session.get(), 2, 1).text, "\u6f22");
	EXPECT_EQ(pty_cell_at(session.get(), 2, 2).text, "");
	EXPECT_EQ(pty_cell_at(session.get(), 2, 3).text, "x");
	EXPECT_TRUE(pty_wait_for_text(session.get(), 2, 1, "\u6f22x", 0));
	EXPECT_EQ(pty_row_text(session.get(), 2), "\u6f22x");
	EXPECT_EQ(pty_cell_at(session.get(), 26, 1).text, "");
	EXPECT_EQ(pty_cell_at(session.get(), 1, 81).text, "");
}

TEST(pty_screen, a_terminal_without_bce_erases_in_its_own_colours_and_keeps_the_pen)
{
	// Blue background, then an erase of the screen and of a line's rest (the
	// erase sequence split across two writes), then a blue "X".
	std::string script = "printf '\\033[44m\\033[2'; sleep 0.1; printf 'J\\033[3;1H\\033[K\\033[5;5HX'";
	for (bool without_bce : {false, true}) {
		SCOPED_TRACE(without_bce ? "without bce" : "with bce");
		pty_options options;
		options.erase_in_default_colours = without_bce;
		pty_session_ptr session = start_shell(script, options);
		EXPECT_EQ(run_to_end(session.get()), 0);
		int erased = without_bce ? -1 : 4;
		EXPECT_EQ(pty_cell_at(session.get(), 1, 1).background, erased);
		EXPECT_EQ(pty_cell_at(session.get(), 3, 40).background, erased);
		EXPECT_EQ(pty_cell_at(session.get(), 5, 5).text, "X");
		EXPECT_EQ(pty_cell_at(session.get(), 5, 5).background, 4) << "the pen keeps its colour";
	}
}

TEST(pty_screen, cursor_position_and_visibility)
{
	auto session = start_shell("printf '\\033[5;10Hx\\033[?25l'; read line; printf '\\033[?25h\\033[20;1H'");
	ASSERT_TRUE(pty_wait_for_text(session.get(), 5, 10, "x", wait_ms));
	ASSERT_TRUE(pty_wait_for_output(session.get(), "\033[?25l", wait_ms));
	auto [row, column, visible] = pty_cursor(session.get());
	EXPECT_EQ(row, 5);
	EXPECT_EQ(column, 11);
	EXPECT_FALSE(visible);

	pty_send(session.get(), "\r");
	ASSERT_EQ(run_to_end(session.get()), 0);
	pty_cursor_position at_end = pty_cursor(session.get());
	EXPECT_EQ(at_end.row, 20);
	EXPECT_EQ(at_end.column, 1);
	EXPECT_TRUE(at_end.visible);
	EXPECT_FALSE(pty_alternate_screen(session.get()));
}

TEST(pty_screen, exit_status_signals_and_failed_start)
{
	// The program ends before anyone reads its terminal: its output must still reach the screen.
	auto exits = start_shell("echo bye; exit 3");
	usleep(300000);
	EXPECT_EQ(run_to_end(exits.get()), 3);
	EXPECT_EQ(pty_row_text(exits.get(), 1), "bye");
	// Nothing more can come once the program has gone: a wait gives up at once.
	auto before = std::chrono::steady_clock::now();
	EXPECT_FALSE(pty_wait_for_row(exits.get(), 2, "never", wait_ms));
	EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5));

	auto killed = start_shell("kill -TERM $$");
	int status = 0;
	ASSERT_TRUE(pty_wait_exit(killed.get(), wait_ms, &status));
	ASSERT_TRUE(WIFSIGNALED(status));
	EXPECT_EQ(WTERMSIG(status), SIGTERM);

	// A program that cannot be started is told to the test, with the reason.
	try {
		pty_start({"/nonexistent/program"});
		ADD_FAILURE() << "a missing program was started";
	} catch (const std::runtime_error &failure) {
		EXPECT_STREQ(failure.what(), "spawn: cannot run /nonexistent/program: No such file or directory");
	}
}

TEST(pty_screen, keys_reach_the_program_and_modes_are_read_back)
{
	auto session = start_shell("stty -echo; echo ready; read line; echo \"got:$line\"; stty echo; echo done; read x");
	std::string at_start = pty_modes_at_start(session.get());
	ASSERT_FALSE(at_start.empty());
	ASSERT_TRUE(pty_wait_for_row(session.get(), 1, "ready", wait_ms));
	std::string without_echo = pty_modes(session.get());
	EXPECT_NE(without_echo, at_start);
	// The `stty -g` form: four flag words and the control characters, all in hex.
	EXPECT_EQ(std::count(at_start.begin(), at_start.end(), ':'), 3 + 32);

	pty_send(session.get(), "abc\r");
	ASSERT_TRUE(pty_wait_for_row(session.get(), 2, "got:abc", wait_ms));
	ASSERT_TRUE(pty_wait_for_row(session.get(), 3, "done", wait_ms));
	EXPECT_EQ(pty_modes(session.get()), at_start);
	pty_send(session.get(), "\r");
	EXPECT_EQ(run_to_end(session.get()), 0);
	EXPECT_EQ(pty_modes_at_start(session.get()), at_start);
}

TEST(pty_screen, terminal_queries_are_answered)
{
	// The emulator's cursor position report "ESC [3;7R" goes back to the program as input.
	auto session = start_shell(
		"stty raw -echo; printf '\\033[3;7H\\033[6n'; reply=$(dd bs=1 count=6 2>/dev/null);"
		" stty sane; printf '\\r\\nreply:%s' \"$(printf '%s' \"$reply\" | tr -d '\\033')\"");
	EXPECT_EQ(run_to_end(session.get()), 0);
	EXPECT_EQ(pty_row_text(session.get(), 4), "reply:[3;7R");
}

TEST(pty_screen, resize_reaches_program_and_emulator)
{
	auto session = start_shell(
		"trap 'stty size; printf \"\\033[30;100HZ\"' WINCH; stty size; echo ready;"
		" while :; do sleep 0.02; done");
	ASSERT_TRUE(pty_wait_for_row(session.get(), 2, "ready", wait_ms));
	EXPECT_EQ(pty_row_text(session.get(), 1), "25 80");
	pty_resize(session.get(), 30, 100);
	EXPECT_EQ(pty_rows(session.get()), 30);
	EXPECT_EQ(pty_columns(session.get()), 100);
	ASSERT_TRUE(pty_wait_for_text(session.get(), 30, 100, "Z", wait_ms));
	EXPECT_EQ(pty_row_text(session.get(), 3), "30 100");
}

TEST(pty_screen, environment_and_working_directory)
{
	scratch_directory scratch("harness");
	ASSERT_FALSE(scratch.path.empty());
	const std::filesystem::path &directory = scratch.path;
	setenv("HARNESS_REMOVED", "present", 1);
	setenv("LC_ALL", "POSIX", 1);
	pty_options options;
	options.env = {"HARNESS_ADDED=yes", "LANG=C"};
	options.unset_env = {"HARNESS_REMOVED"};
	options.working_directory = directory.string();
	auto session =
		start_shell("echo \"$TERM $LANG ${LC_ALL-none} $HARNESS_ADDED ${HARNESS_REMOVED-none}\"; pwd -P", options);
	EXPECT_EQ(run_to_end(session.get()), 0);
	EXPECT_EQ(pty_row_text(session.get(), 1), "xterm-256color C none yes none");
	EXPECT_EQ(pty_row_text(session.get(), 2), std::filesystem::canonical(directory).string());

	// The caller's claims of 24-bit colour and of a multiplexer do not reach the program.
	setenv("COLORTERM", "truecolor", 1);
	setenv("STY", "1.pts-0.host", 1);
	setenv("TMUX", "/tmp/tmux-0/default,1,0", 1);
	auto defaults = start_shell("echo \"$LANG ${LC_ALL-none} ${COLORTERM-none} ${STY-none} ${TMUX-none}\"");
	EXPECT_EQ(run_to_end(defaults.get()), 0);
	EXPECT_EQ(pty_row_text(defaults.get(), 1), "C.UTF-8 none none none none");
	for (const char *name : {"HARNESS_REMOVED", "LC_ALL", "COLORTERM", "STY", "TMUX"})
		unsetenv(name);
}

TEST(pty_screen, all_output_is_taken_in_by_the_end_and_the_screen_scrolls)
{
	// A burst far larger than the pty's buffer, ended at once: its last bytes are still
	// in the buffer when the program is reaped, and must all reach the screen.
	constexpr int last = 100000;
	auto session = start_shell("seq 1 " + std::to_string(last));
	ASSERT_EQ(run_to_end(session.get()), 0);
	std::size_t expected_bytes = 0;
	for (int number = 1; number <= last; ++number)
		expected_bytes += std::to_string(number).size() + 2; // the number, CR, LF
	EXPECT_EQ(pty_bytes_received(session.get()), expected_bytes);
	EXPECT_EQ(pty_row_text(session.get(), 1), std::to_string(last - 23));
	EXPECT_EQ(pty_row_text(session.get(), 24), std::to_string(last));
	EXPECT_EQ(pty_row_text(session.get(), 25), "");
}

TEST(pty_screen, a_slow_reader_takes_no_more_than_its_rate_and_the_rest_once_the_program_ends)
{
	// A burst larger than the pty's buffer, read at 20000 bytes a second: the
	// writer is held by the terminal, and the reader never runs ahead of its rate.
	constexpr int last = 8000;
	constexpr int rate = 20000;
	pty_options options;
	options.reader_bytes_per_second = rate;
	auto started = std::chrono::steady_clock::now();
	auto session = start_shell("seq 1 " + std::to_string(last), options);
	for (int tick = 0; tick < 20; tick++) {
		pty_pump(session.get(), 10);
		double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
		EXPECT_LE(static_cast<double>(pty_bytes_received(session.get())), seconds * rate + 1);
	}
	ASSERT_EQ(run_to_end(session.get()), 0);
	std::size_t expected_bytes = 0;
	for (int number = 1; number <= last; ++number)
		expected_bytes += std::to_string(number).size() + 2; // the number, CR, LF
	EXPECT_EQ(pty_bytes_received(session.get()), expected_bytes);
	EXPECT_EQ(pty_row_text(session.get(), 24), std::to_string(last));
}

TEST(pty_screen, quiet_wait_and_close_end_the_whole_program)
{
	auto session = start_shell("sleep 100 & echo $!; echo started; wait");
	ASSERT_TRUE(pty_wait_for_row(session.get(), 2, "started", wait_ms));
	EXPECT_TRUE(pty_wait_quiet(session.get(), 100, wait_ms));
	int shell = pty_pid(session.get());
	int sleeper = std::stoi(pty_row_text(session.get(), 1));
	ASSERT_GT(shell, 0);
	auto before = std::chrono::steady_clock::now();
	session.reset();
	EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(10));
	EXPECT_NE(kill(shell, 0), 0); // reaped: the id is gone
	// The background sleep was killed with its group: gone, or a zombie awaiting its new parent.
	std::string state = "Z";
	for (int attempt = 0; attempt < 200; ++attempt) {
		char now = process_state(sleeper);
		if (now == '\0')
			break;
		state = std::string(1, now);
		if (state == "Z")
			break;
		usleep(10000);
	}
	EXPECT_EQ(state, "Z");
}

TEST(pty_screen, built_programs_are_found)
{
	for (const char *name : {"kvantometrika", "lumo", "tests/harness/harness_tests"}) {
		SCOPED_TRACE(name);
		EXPECT_EQ(access(built_program(name).c_str(), X_OK), 0);
	}
	EXPECT_EQ(built_program("/bin/sh"), "/bin/sh");
}
} // namespace
