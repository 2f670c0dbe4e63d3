// Output held by the terminal (Ctrl-S, a link that does not take the bytes)
// and the ways out around it: a hold does not enter the figure, a signal
// from outside still ends the program at once, a stop typed meanwhile puts
// the cursor below what the terminal shows, a second stop does what the
// first did, and keys typed during a run a signal ends are not left for the shell.
#include "robust_support.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <sys/ioctl.h>
#include <thread>

namespace {
using namespace robust;

// Waits until a process has the number of threads, or the time is over; whether it came.
bool wait_until_threads(int pid, int wanted, int timeout_ms)
{
	auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
	for (;;) {
		if (thread_count(pid) == wanted)
			return true;
		if (std::chrono::steady_clock::now() >= deadline)
			return false;
		usleep(1000);
	}
}

// Ctrl-S and Ctrl-Q as a terminal types them: output held and let go again.
constexpr char hold_output[] = "\x13";
constexpr char release_output[] = "\x11";

// Seconds since a moment.
double seconds_since(std::chrono::steady_clock::time_point moment)
{
	return std::chrono::duration<double>(std::chrono::steady_clock::now() - moment).count();
}

TEST(held_output, a_hold_through_a_whole_test_does_not_enter_its_figure)
{
	scratch_directory directory;
	pty_session_ptr session = start_program({built_program("kvantometrika")}, program_options(directory.path));
	ASSERT_TRUE(wait_for_prompt(session.get(), run_timeout_ms));
	fs::remove(directory.path / "KVMTR31.KVM");
	pty_send(session.get(), hold_output);
	pty_pump(session.get(), 100);
	pty_send(session.get(), "y");
	// The second test runs to its prompt while the terminal takes nothing.
	pty_pump(session.get(), 3000);
	std::size_t before_release = pty_bytes_received(session.get());
	pty_send(session.get(), release_output);
	// The held screen comes out (the quiet is counted from the last byte before the hold).
	for (int waited = 0; waited < run_timeout_ms && pty_bytes_received(session.get()) == before_release; waited += 10)
		pty_pump(session.get(), 10);
	ASSERT_TRUE(pty_wait_quiet(session.get(), 500, run_timeout_ms));
	float steps_per_second = 0;
	float elapsed_seconds = 0;
	ASSERT_TRUE(read_result_figures(directory.path, steps_per_second, elapsed_seconds));
	// The test itself takes about 0.4 s; the hold's 3 s are not in it.
	EXPECT_LT(elapsed_seconds, 2.0f);
	EXPECT_GT(steps_per_second, 7500 / 2.0f);
	EXPECT_EQ(pty_row_text(session.get(), 20), own_row_for(steps_per_second, elapsed_seconds))
		<< pty_screen_text(session.get());
	EXPECT_EQ(pty_row_text(session.get(), 22), literal::prompt_question);
	pty_send(session.get(), "n");
	EXPECT_EQ(exit_code_of(wait_status_within(session.get(), end_timeout_ms)), 0);
	expect_terminal_restored(session.get());
}

// A signal from outside while the output is held.
struct held_end_case {
	const char *name;
	const char *program; // kvantometrika or lumo
	int signal_number;
};

const held_end_case held_end_cases[] = {
	{"kvantometrika_sigterm", "kvantometrika", SIGTERM},
	{"kvantometrika_sighup", "kvantometrika", SIGHUP},
	{"kvantometrika_sigint", "kvantometrika", SIGINT},
	{"lumo_sigterm", "lumo", SIGTERM},
	{"lumo_sigint", "lumo", SIGINT},
};

void PrintTo(const held_end_case &given, std::ostream *out)
{
	*out << given.name;
}

class held_output_end : public testing::TestWithParam<held_end_case> {};

TEST_P(held_output_end, comes_at_once_by_the_signal_with_the_modes_restored)
{
	scratch_directory directory;
	const held_end_case &c = GetParam();
	std::string program = built_program(c.program);
	// The output is held before the program writes a byte.
	pty_session_ptr session =
		start_program({"/bin/sh", "-c", "sleep 0.3; exec \"$0\"", program}, program_options(directory.path));
	pty_send(session.get(), hold_output);
	ASSERT_TRUE(wait_for_exec(session.get(), program, run_timeout_ms));
	if (std::string(c.program) == "kvantometrika") {
		// At the prompt (let through), then a new test whose first write is held.
		pty_send(session.get(), release_output);
		ASSERT_TRUE(wait_for_prompt(session.get(), run_timeout_ms));
		fs::remove(directory.path / "KVMTR31.KVM");
		pty_send(session.get(), hold_output);
		pty_pump(session.get(), 100);
		pty_send(session.get(), "y");
		// The new test's start tune (its player's thread): stopped there, before
		// its result can be written, the program is told to end and continued.
		int pid = pty_pid(session.get());
		ASSERT_TRUE(wait_until_threads(pid, 2, run_timeout_ms)) << "no new test began";
		kill(pid, SIGSTOP);
		for (int waited = 0; waited < run_timeout_ms && process_state(pid) != 'T'; waited++)
			usleep(1000);
		ASSERT_EQ(process_state(pid), 'T');
		ASSERT_EQ(thread_count(pid), 2) << "stopped outside the start tune";
		ASSERT_FALSE(fs::exists(directory.path / "KVMTR31.KVM")) << "stopped once the test had ended";
	} else {
		// lumo sleeps only in its one write, held.
		int pid = pty_pid(session.get());
		for (int waited = 0; waited < run_timeout_ms && process_state(pid) != 'S'; waited++)
			usleep(1000);
		ASSERT_EQ(process_state(pid), 'S') << "lumo never came to its held write";
	}
	auto told = std::chrono::steady_clock::now();
	pty_signal(session.get(), c.signal_number);
	if (std::string(c.program) == "kvantometrika")
		pty_signal(session.get(), SIGCONT);
	int status = wait_status_within(session.get(), end_timeout_ms);
	double seconds = seconds_since(told);
	ASSERT_NE(status, -1) << "still running while the output is held";
	EXPECT_LT(seconds, 1.0) << "the end came " << seconds << " s after the signal";
	ASSERT_TRUE(WIFSIGNALED(status)) << "exit code " << exit_code_of(status);
	EXPECT_EQ(WTERMSIG(status), c.signal_number);
	EXPECT_EQ(pty_modes(session.get()), pty_modes_at_start(session.get()));
	EXPECT_FALSE(fs::exists(directory.path / "KVMTR31.KVM")) << "the result of an unfinished test";
}

INSTANTIATE_TEST_SUITE_P(held_output, held_output_end, testing::ValuesIn(held_end_cases),
                         [](const testing::TestParamInfo<held_end_case> &case_info) {
							 return std::string(case_info.param.name);
						 });

// What the shell writes once the program has stopped. Debian 12's bash says
// "[1]+  Stopped" of itself in a non-interactive job-control shell, Debian
// 13's says nothing, so the scripts below say it, where that line would go.
#define STOPPED_LINE "echo '[1]+  Stopped'"

// Where the shell waits, the program stopped, until the test has looked
// and made the file.
#define WAIT_FOR_FILE(name) "until [ -e " name " ]; do sleep 0.01; done"

// How many rows of the screen hold a text.
int rows_saying(pty_session *session, const char *text)
{
	int rows = 0;
	for (int row = 1; row <= pty_rows(session); row++)
		rows += pty_row_text(session, row).find(text) != std::string::npos;
	return rows;
}

// Checks that the shell's "Stopped" line stands at column 1 of a row below
// everything the terminal shows of the program: every row under it is blank.
void expect_shell_line_below_the_drawing(pty_session *session, int first_row)
{
	int stopped_row = 0;
	for (int row = first_row; row <= pty_rows(session); row++)
		if (pty_row_text(session, row).find("Stopped") != std::string::npos)
			stopped_row = row;
	ASSERT_GT(stopped_row, 0) << pty_screen_text(session);
	EXPECT_EQ(pty_row_text(session, stopped_row).rfind("[1]+", 0), 0u) << pty_screen_text(session);
	for (int below = stopped_row + 1; below <= pty_rows(session); below++)
		EXPECT_EQ(pty_row_text(session, below), "") << "row " << below << "\n" << pty_screen_text(session);
}

TEST(held_output, a_stop_typed_while_a_refresh_is_held_puts_the_cursor_below_what_the_terminal_shows)
{
	scratch_directory directory;
	std::string program = built_program("kvantometrika");
	pty_session_ptr session =
		start_program({"/bin/bash", "-c",
	                   "set -m; \"$0\"; " STOPPED_LINE "; " WAIT_FOR_FILE("fg") "; fg >/dev/null; exit 0", program},
	                  program_options(directory.path));
	int pid = wait_for_child_running(session.get(), program, run_timeout_ms);
	ASSERT_GT(pid, 0);
	ASSERT_TRUE(wait_for_prompt(session.get(), run_timeout_ms));
	pty_send(session.get(), hold_output);
	pty_pump(session.get(), 100);
	pty_send(session.get(), "y");
	// The new test has begun (its start tune's player runs): its refresh is held.
	ASSERT_TRUE(wait_until_threads(pid, 2, run_timeout_ms)) << "no new test began";
	// Ctrl-Z lets the output go (the terminal does so for every signal key) and stops the program.
	pty_send(session.get(), "\x1a");
	for (int waited = 0; waited < run_timeout_ms && rows_saying(session.get(), "Stopped") == 0; waited += 10)
		pty_pump(session.get(), 10);
	ASSERT_TRUE(pty_wait_quiet(session.get(), 100, run_timeout_ms));
	expect_shell_line_below_the_drawing(session.get(), 1);
	EXPECT_EQ(pty_modes(session.get()), pty_modes_at_start(session.get()));
	std::ofstream(directory.path / "fg").close();
	ASSERT_TRUE(wait_for_prompt(session.get(), run_timeout_ms));
	pty_send(session.get(), "n");
	EXPECT_EQ(exit_code_of(wait_status_within(session.get(), end_timeout_ms)), 0);
	expect_terminal_restored(session.get());
}

TEST(held_output, a_second_stop_restores_the_terminal_and_puts_the_cursor_below_the_drawing_as_the_first)
{
	scratch_directory directory;
	std::string program = built_program("kvantometrika");
	pty_session_ptr session = start_program(
		{"/bin/bash", "-c",
	     "set -m; \"$0\"; " STOPPED_LINE "; " WAIT_FOR_FILE("fg1") "; fg >/dev/null; " STOPPED_LINE
	                                                               "; " WAIT_FOR_FILE("fg2") "; fg >/dev/null; exit 0",
	     program},
		program_options(directory.path));
	int pid = wait_for_child_running(session.get(), program, run_timeout_ms);
	ASSERT_GT(pid, 0);
	ASSERT_TRUE(pty_wait_for_text(session.get(), 3, 33, "Start...", run_timeout_ms)) << pty_screen_text(session.get());
	for (int stop = 1; stop <= 2; stop++) {
		SCOPED_TRACE(testing::Message() << "stop " << stop);
		pty_send(session.get(), "\x1a");
		// Stopped, and the shell has said so (the screen sent anew after
		// the first stop's fg holds no earlier line of the shell's).
		for (int waited = 0;
		     waited < run_timeout_ms && (process_state(pid) != 'T' || rows_saying(session.get(), "Stopped") == 0);
		     waited += 10)
			pty_pump(session.get(), 10);
		ASSERT_TRUE(pty_wait_quiet(session.get(), 100, run_timeout_ms));
		ASSERT_TRUE(process_state(pid) == 'T') << pty_screen_text(session.get());
		EXPECT_EQ(pty_modes(session.get()), pty_modes_at_start(session.get()));
		EXPECT_TRUE(colours_reset_at_end(pty_output(session.get())));
		EXPECT_EQ(pty_row_text(session.get(), 7), "                        ╚═════════════════════╝")
			<< pty_screen_text(session.get());
		expect_shell_line_below_the_drawing(session.get(), 8);
		std::ofstream(directory.path / ("fg" + std::to_string(stop))).close();
		// fg continues it; the next stop comes as soon as it runs with its
		// own modes back. Typed before that, the terminal itself would echo
		// the key as "^Z" in the shell's modes, as it does for any program.
		for (int waited = 0; waited < run_timeout_ms && (process_state(pid) == 'T' ||
		                                                 pty_modes(session.get()) == pty_modes_at_start(session.get()));
		     waited++) {
			pty_pump(session.get(), 0);
			usleep(1000);
		}
	}
	ASSERT_TRUE(wait_for_prompt(session.get(), run_timeout_ms));
	pty_send(session.get(), "n");
	EXPECT_EQ(exit_code_of(wait_status_within(session.get(), end_timeout_ms)), 0);
	expect_terminal_restored(session.get());
}

TEST(held_output, keys_typed_during_a_run_that_a_signal_ends_are_not_left_for_the_shell)
{
	scratch_directory directory;
	std::string program = built_program("kvantometrika");
	pty_session_ptr session =
		start_program({"/bin/bash", "-c", "\"$0\"; read -t 1 line; echo \"[$line]\" >left", program},
	                  program_options(directory.path));
	int pid = wait_for_child_running(session.get(), program, run_timeout_ms);
	ASSERT_GT(pid, 0);
	ASSERT_TRUE(pty_wait_for_text(session.get(), 3, 33, "Start...", run_timeout_ms));
	pty_send(session.get(), "date\r");
	// The keys wait in the terminal's input (read through the program's own
	// standard input), where the program reads none during its test.
	int input = open(("/proc/" + std::to_string(pid) + "/fd/0").c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
	ASSERT_GE(input, 0);
	int waiting = 0;
	for (int waited = 0; waited < run_timeout_ms && waiting < 5; waited++) {
		pty_pump(session.get(), 1);
		ioctl(input, FIONREAD, &waiting);
	}
	close(input);
	ASSERT_EQ(waiting, 5) << "the typed keys never reached the terminal's input";
	kill(pid, SIGTERM);
	int status = wait_status_within(session.get(), run_timeout_ms);
	ASSERT_NE(status, -1);
	EXPECT_EQ(file_bytes(directory.path / "left"), "[]\n");
}

} // namespace
