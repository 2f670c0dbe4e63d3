// Standard streams closed or redirected at start: a clear message and a
// non-zero exit where the program cannot work, a normal run where it can,
// and keys from a pipe or file that end the program at their end.
#include "robust_support.h"

namespace {
using namespace robust;

// A program started by the shell with some of its standard streams closed.
struct closed_case {
	const char *name;
	const char *script;  // $K and $L are the programs
	int exit_code;       // what the program must end with
	const char *message; // the line it must show, or "" for a normal run
};

const closed_case closed_cases[] = {
	{"kvantometrika_stdin", "exec \"$K\" <&-", 1, "kvantometrika: standard input is closed"},
	{"kvantometrika_stdout", "exec \"$K\" >&-", 1, "kvantometrika: standard output is closed"},
	{"kvantometrika_stdin_and_stdout", "exec \"$K\" <&- >&-", 1, "kvantometrika: standard output is closed"},
	{"kvantometrika_all_three", "exec \"$K\" <&- >&- 2>&-", 1, ""},
	{"lumo_stdout", "exec \"$L\" >&-", 1, "lumo: standard output is closed"},
	{"lumo_stdin", "exec \"$L\" <&-", 0, ""},
	{"lumo_stderr", "exec \"$L\" 2>&-", 0, ""},
	{"lumo_stdin_and_stderr", "exec \"$L\" <&- 2>&-", 0, ""},
};

class closed_at_start : public testing::TestWithParam<closed_case> {};

TEST_P(closed_at_start, ends_with_a_clear_message_or_runs_normally_and_never_crashes)
{
	const closed_case &given = GetParam();
	scratch_directory directory;
	pty_session_ptr session = start_program(shell_command(given.script), program_options(directory.path));
	int status = wait_status_within(session.get(), end_timeout_ms);
	ASSERT_NE(status, -1) << "no end: " << pty_screen_text(session.get());
	ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
	EXPECT_EQ(WEXITSTATUS(status), given.exit_code);
	EXPECT_EQ(pty_modes(session.get()), pty_modes_at_start(session.get()));
	std::string message = given.message;
	if (given.exit_code != 0) {
		std::string expected_output = message.empty() ? "" : message + "\r\n";
		EXPECT_EQ(pty_output(session.get()), expected_output) << "the message alone, nothing drawn";
		EXPECT_FALSE(fs::exists(directory.path / "KVMTR31.KVM"));
	} else {
		// lumo's report stands on the screen as usual.
		EXPECT_EQ(pty_row_text(session.get(), 7).rfind("Version DOS on your PC_:", 0), 0u)
			<< pty_screen_text(session.get());
	}
}

INSTANTIATE_TEST_SUITE_P(streams, closed_at_start, testing::ValuesIn(closed_cases),
                         [](const testing::TestParamInfo<closed_case> &case_info) {
							 return std::string(case_info.param.name);
						 });

TEST(streams, kvantometrika_with_standard_error_closed_runs_and_ends_normally)
{
	scratch_directory directory;
	pty_session_ptr session = start_program(shell_command("exec \"$K\" 2>&-"), program_options(directory.path));
	ASSERT_TRUE(wait_for_prompt(session.get(), run_timeout_ms)) << pty_screen_text(session.get());
	pty_send(session.get(), "n");
	int status = wait_status_within(session.get(), end_timeout_ms);
	EXPECT_EQ(exit_code_of(status), 0);
	expect_terminal_restored(session.get());
	float speed = 0;
	float time = 0;
	EXPECT_TRUE(read_result_figures(directory.path, speed, time));
}

// Keys from a pipe and the runs they must give.
struct piped_keys_case {
	const char *name;
	const char *keys; // as printf takes them
	std::size_t runs; // complete test runs before the end
	bool cleared;     // whether the end clears the screen ("n")
};

const piped_keys_case piped_keys_cases[] = {
	{"y", "y", 2, false},
	{"nothing", "", 1, false},
	{"n", "n", 1, true},
	{"other_keys_then_y", "Y\\033[A\\033OPxy", 2, false},
	{"yy_and_an_unfinished_sequence", "yy\\033[1;", 3, false},
	{"y_then_n_then_more", "ynyyy", 2, true},
};

class keys_from_a_pipe : public testing::TestWithParam<piped_keys_case> {};

TEST_P(keys_from_a_pipe, give_their_runs_and_the_end_of_input_ends_the_program)
{
	const piped_keys_case &given = GetParam();
	scratch_directory directory;
	pty_session_ptr session = start_program(shell_command(std::string("printf '") + given.keys + "' | \"$K\""),
	                                        program_options(directory.path));
	int status = wait_status_within(session.get(), static_cast<int>(given.runs) * run_timeout_ms);
	ASSERT_NE(status, -1) << "still running at the end of its input:\n" << pty_screen_text(session.get());
	EXPECT_EQ(exit_code_of(status), 0);
	const std::string &output = pty_output(session.get());
	EXPECT_EQ(occurrences(output, "Start..."), given.runs);
	EXPECT_EQ(occurrences(output, "End Test"), given.runs) << "every run complete";
	EXPECT_EQ(pty_modes(session.get()), pty_modes_at_start(session.get()));
	EXPECT_TRUE(colours_reset_at_end(output));

	float steps_per_second = 0;
	float elapsed_seconds = 0;
	ASSERT_TRUE(read_result_figures(directory.path, steps_per_second, elapsed_seconds))
		<< file_bytes(directory.path / "KVMTR31.KVM");
	auto [cursor_row, cursor_column, visible] = pty_cursor(session.get());
	if (given.cleared) {
		EXPECT_EQ(pty_screen_text(session.get()).find_first_not_of('\n'), std::string::npos)
			<< pty_screen_text(session.get());
		EXPECT_EQ(cursor_row, 1);
	} else {
		// The screen shows the last run, and the file holds its figures. The
		// run completed and its prompt was written before the end, so the
		// cursor rests below it: column 1 of the blank row 23.
		EXPECT_EQ(pty_row_text(session.get(), 19), literal::screen_at_the_prompt[7]);
		EXPECT_EQ(pty_row_text(session.get(), 20), own_row_for(steps_per_second, elapsed_seconds));
		EXPECT_EQ(pty_row_text(session.get(), 22), "Continue TEST(y/n)?");
		EXPECT_EQ(cursor_row, 23);
	}
	EXPECT_EQ(cursor_column, 1);
}

INSTANTIATE_TEST_SUITE_P(streams, keys_from_a_pipe, testing::ValuesIn(piped_keys_cases),
                         [](const testing::TestParamInfo<piped_keys_case> &case_info) {
							 return std::string(case_info.param.name);
						 });

TEST(streams, keys_from_a_file_end_the_program_at_the_end_of_the_file)
{
	scratch_directory directory;
	{
		std::ofstream keys(directory.path / "keys");
		keys << "y";
	}
	pty_session_ptr session = start_program(shell_command("exec \"$K\" < keys"), program_options(directory.path));
	int status = wait_status_within(session.get(), 2 * run_timeout_ms);
	ASSERT_NE(status, -1) << pty_screen_text(session.get());
	EXPECT_EQ(exit_code_of(status), 0);
	EXPECT_EQ(occurrences(pty_output(session.get()), "End Test"), 2u);
}

} // namespace
