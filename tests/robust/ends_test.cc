// How the programs end as a shell and its user see them: the status a
// shell reports after Ctrl-C and SIGTERM and a loop that stops, the shell's
// next line below the program's text, the colours the clear after "n"
// leaves (also on a terminal that does not erase in the current
// background), the line on standard error after an error report, and the
// screens as text when the output is a pipe or a file.
#include "robust_support.h"

#include <algorithm>
#include <csignal>
#include <sstream>

namespace {
using namespace robust;

// The process id of a process's child; -1 while it has none.
int child_of(int pid)
{
	std::string path = "/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children";
	std::istringstream children(file_bytes(path));
	int child = -1;
	children >> child;
	return child;
}

// The lines of a text, each without its line end.
std::vector<std::string> lines_of(const std::string &text)
{
	std::vector<std::string> lines;
	std::istringstream in(text);
	for (std::string line; std::getline(in, line);)
		lines.push_back(line);
	return lines;
}

// Expects every cell of the screen in the terminal's own colours, or all with the given background.
void expect_every_background(pty_session *session, int background, int foreground)
{
	for (int row = 1; row <= pty_rows(session); row++)
		for (int column = 1; column <= pty_columns(session); column++) {
			pty_cell cell = pty_cell_at(session, row, column);
			ASSERT_EQ(cell.background, background) << "at " << row << "," << column;
			if (cell.text == " ") {
				ASSERT_EQ(cell.foreground, foreground) << "at " << row << "," << column;
			}
		}
}

struct shell_case {
	const char *name;
	bool ctrl_c; // else SIGTERM to the program alone
	const char *status_line;
};

const shell_case shell_cases[] = {
	{"ctrl_c", true, "status 130"},
	{"sigterm", false, "status 143"},
};

class shell_after : public testing::TestWithParam<shell_case> {};

TEST_P(shell_after, reports_the_signal_and_writes_its_next_line_below_the_program_s_text)
{
	scratch_directory directory;
	// The shell ignores Ctrl-C itself, so that it goes on to say the status.
	pty_session_ptr session = start_program(shell_command("trap '' INT; (trap - INT; exec \"$K\"); echo \"status $?\""),
	                                        program_options(directory.path));
	ASSERT_TRUE(wait_for_prompt(session.get(), run_timeout_ms)) << pty_screen_text(session.get());
	ASSERT_TRUE(pty_wait_quiet(session.get(), 100, 5000));
	std::vector<std::string> rows = screen_rows(session.get());
	if (GetParam().ctrl_c) {
		pty_send(session.get(), "\x03");
	} else {
		int program = child_of(pty_pid(session.get()));
		ASSERT_GT(program, 0);
		kill(program, SIGTERM);
	}
	ASSERT_EQ(exit_code_of(wait_status_within(session.get(), end_timeout_ms)), 0) << pty_screen_text(session.get());
	// The program's rows stay as they were; the shell writes from column 1 of
	// the row below them (a shell may first name the signal, as "Terminated").
	std::vector<std::string> after = screen_rows(session.get());
	EXPECT_EQ(std::vector<std::string>(after.begin(), after.begin() + 22),
	          std::vector<std::string>(rows.begin(), rows.begin() + 22));
	EXPECT_NE(after[22], "") << "the shell's first line on row 23";
	EXPECT_NE(after[22][0], ' ');
	EXPECT_NE(std::find(after.begin() + 22, after.end(), GetParam().status_line), after.end())
		<< pty_screen_text(session.get());
	expect_terminal_restored(session.get());
}

INSTANTIATE_TEST_SUITE_P(ends, shell_after, testing::ValuesIn(shell_cases),
                         [](const testing::TestParamInfo<shell_case> &case_info) {
							 return std::string(case_info.param.name);
						 });

TEST(ends, ctrl_c_stops_a_shell_loop_of_test_runs)
{
	scratch_directory directory;
	pty_session_ptr session =
		start_program({"/bin/bash", "-c", "for i in 1 2 3; do \"$0\"; echo \"after run $i\"; done; echo \"loop done\"",
	                   built_program("kvantometrika")},
	                  program_options(directory.path));
	ASSERT_TRUE(wait_for_prompt(session.get(), run_timeout_ms)) << pty_screen_text(session.get());
	pty_send(session.get(), "\x03");
	int status = wait_status_within(session.get(), end_timeout_ms);
	ASSERT_NE(status, -1) << "the loop went on:\n" << pty_screen_text(session.get());
	EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << "the shell ended by Ctrl-C too";
	pty_pump(session.get(), 200);
	EXPECT_EQ(pty_output(session.get()).find("after run"), std::string::npos) << pty_screen_text(session.get());
	EXPECT_EQ(occurrences(pty_output(session.get()), "Start..."), 1u) << "no second run";
}

struct terminal_kind {
	const char *name;
	const char *term;
	bool background_erase; // whether the terminal fills erased cells with the current background
};

const terminal_kind terminal_kinds[] = {
	{"xterm", "TERM=xterm-256color", true},
	{"screen_without_bce", "TERM=screen", false},
};

class colours_on : public testing::TestWithParam<terminal_kind> {};

TEST_P(colours_on, the_run_is_grey_on_black_everywhere_and_n_leaves_the_terminal_s_own_colours)
{
	scratch_directory directory;
	pty_options options = program_options(directory.path, {GetParam().term});
	options.erase_in_default_colours = !GetParam().background_erase;
	pty_session_ptr session = start_program({built_program("kvantometrika")}, options);
	ASSERT_TRUE(wait_for_prompt(session.get(), run_timeout_ms)) << pty_screen_text(session.get());
	ASSERT_TRUE(pty_wait_quiet(session.get(), 100, 5000));
	// Attribute 7: light grey (ANSI 7) on black (ANSI 0) in every cell, the cleared ones too.
	expect_every_background(session.get(), 0, 7);
	pty_send(session.get(), "n");
	ASSERT_EQ(exit_code_of(wait_status_within(session.get(), end_timeout_ms)), 0);
	EXPECT_EQ(pty_screen_text(session.get()).find_first_not_of('\n'), std::string::npos);
	expect_every_background(session.get(), -1, -1);
	auto [row, column, visible] = pty_cursor(session.get());
	EXPECT_EQ(std::make_pair(row, column), std::make_pair(1, 1));
	expect_terminal_restored(session.get());
}

INSTANTIATE_TEST_SUITE_P(ends, colours_on, testing::ValuesIn(terminal_kinds),
                         [](const testing::TestParamInfo<terminal_kind> &case_info) {
							 return std::string(case_info.param.name);
						 });

TEST(ends, an_error_report_is_followed_by_one_line_on_standard_error_naming_the_file_and_the_reason)
{
	scratch_directory directory;
	fs::create_directory(directory.path / "KVMTR31.KVM");
	pty_session_ptr session =
		start_program(shell_command("\"$K\" > screen.txt 2> err; echo $? > status"), program_options(directory.path));
	ASSERT_EQ(exit_code_of(wait_status_within(session.get(), run_timeout_ms)), 0);
	EXPECT_EQ(file_bytes(directory.path / "status"), "75\n");
	EXPECT_EQ(file_bytes(directory.path / "err"), "kvantometrika: KVMTR31.KVM: Is a directory (error 75 at 140)\n");
	std::vector<std::string> screen = lines_of(file_bytes(directory.path / "screen.txt"));
	ASSERT_EQ(screen.size(), 22u) << file_bytes(directory.path / "screen.txt");
	EXPECT_EQ(screen[21], "Error 75  at pgm-ctr: 140");
}

// The frame's top row as a finished run leaves it, in UTF-8 and in the look-alikes.
const std::string top_row_utf8 = std::string(24, ' ') + "╔═══════End Test══════╗";
const std::string top_row_ascii = std::string(24, ' ') + "+=======End Test======+";

struct piped_case {
	const char *name;
	const char *locale;
	const std::string *top_row;
};

const piped_case piped_cases[] = {
	{"utf8", "LANG=C.UTF-8", &top_row_utf8},
	{"c_locale", "LANG=C", &top_row_ascii},
};

class keys_from_a_pipe_and_output_to_a_file : public testing::TestWithParam<piped_case> {};

TEST_P(keys_from_a_pipe_and_output_to_a_file, y_then_n_gives_both_runs_as_text)
{
	scratch_directory directory;
	pty_session_ptr session = start_program(shell_command("printf 'yn' | \"$K\" > out; echo $? > status"),
	                                        program_options(directory.path, {GetParam().locale}));
	ASSERT_EQ(exit_code_of(wait_status_within(session.get(), 2 * run_timeout_ms)), 0);
	EXPECT_EQ(file_bytes(directory.path / "status"), "0\n");
	std::string text = file_bytes(directory.path / "out");
	EXPECT_EQ(text.find('\x1b'), std::string::npos);
	std::vector<std::string> lines = lines_of(text);
	ASSERT_EQ(lines.size(), 44u) << text;
	float steps_per_second = 0;
	float elapsed_seconds = 0;
	ASSERT_TRUE(read_result_figures(directory.path, steps_per_second, elapsed_seconds));
	for (std::size_t run = 0; run < 2; run++) {
		SCOPED_TRACE("run " + std::to_string(run + 1));
		const std::string *line = lines.data() + run * 22;
		EXPECT_EQ(line[0], "                          KVANTOMETRIKA v3.11");
		EXPECT_EQ(line[2], *GetParam().top_row);
		EXPECT_EQ(line[7], literal::screen_at_the_prompt[7]);
		EXPECT_EQ(line[18], literal::screen_at_the_prompt[7]);
		EXPECT_EQ(line[19].rfind("This COMPUTER *************", 0), 0u);
		EXPECT_EQ(line[20], "");
		EXPECT_EQ(line[21], "Continue TEST(y/n)?");
	}
	EXPECT_EQ(lines[41], own_row_for(steps_per_second, elapsed_seconds)) << "the second run is the file's";
	if (GetParam().top_row == &top_row_ascii) {
		for (unsigned char byte : text)
			ASSERT_LT(byte, 0x80) << "ASCII only";
	}
}

INSTANTIATE_TEST_SUITE_P(ends, keys_from_a_pipe_and_output_to_a_file, testing::ValuesIn(piped_cases),
                         [](const testing::TestParamInfo<piped_case> &case_info) {
							 return std::string(case_info.param.name);
						 });

TEST(ends, output_through_tee_shows_each_run_as_it_waits_at_the_prompt)
{
	scratch_directory directory;
	pty_session_ptr session = start_program(shell_command("\"$K\" | tee log"), program_options(directory.path));
	std::string prompt_line = std::string(literal::prompt_question) + "\r\n";
	ASSERT_TRUE(pty_wait_for_output(session.get(), prompt_line, run_timeout_ms)) << pty_output(session.get());
	// tee writes the log after the terminal: its lines come a moment later.
	for (int waited = 0; waited < run_timeout_ms && lines_of(file_bytes(directory.path / "log")).size() < 22;
	     waited += 5)
		pty_pump(session.get(), 5);
	EXPECT_EQ(lines_of(file_bytes(directory.path / "log")).size(), 22u) << "the first run, before any key";
	pty_send(session.get(), "y");
	bool second = false;
	for (int waited = 0; waited < run_timeout_ms && !second; waited += 20) {
		pty_pump(session.get(), 20);
		second = occurrences(pty_output(session.get()), prompt_line) == 2;
	}
	ASSERT_TRUE(second) << pty_output(session.get());
	pty_send(session.get(), "n");
	ASSERT_EQ(exit_code_of(wait_status_within(session.get(), end_timeout_ms)), 0);
	std::vector<std::string> lines = lines_of(file_bytes(directory.path / "log"));
	ASSERT_EQ(lines.size(), 44u) << "two runs, and nothing after n";
	EXPECT_EQ(lines[21], "Continue TEST(y/n)?");
	EXPECT_EQ(lines[43], "Continue TEST(y/n)?");
	EXPECT_EQ(pty_modes(session.get()), pty_modes_at_start(session.get()));
}

} // namespace
