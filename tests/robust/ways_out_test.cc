// The ways out that a shell and a user see: a stop or a quit in the middle
// of a test leaves the cursor below the drawing, a reader that quit early
// ends the program as SIGPIPE ends a command, an ended standard input still
// gives the whole screen with the prompt, and Ctrl-C ends the program
// promptly wherever it stands.
#include "robust_support.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>

namespace {
using namespace robust;

TEST(ways_out, a_quit_during_the_start_tune_leaves_the_cursor_on_a_blank_row_below_the_drawing)
{
	scratch_directory directory;
	pty_session_ptr session = start_program({built_program("kvantometrika")}, program_options(directory.path));
	ASSERT_TRUE(pty_wait_for_text(session.get(), 3, 33, "Start...", run_timeout_ms)) << pty_screen_text(session.get());
	pty_send(session.get(), "\x1c"); // Ctrl-backslash
	int status = wait_status_within(session.get(), end_timeout_ms);
	ASSERT_NE(status, -1);
	ASSERT_TRUE(WIFSIGNALED(status));
	EXPECT_EQ(WTERMSIG(status), SIGQUIT);
	EXPECT_EQ(pty_row_text(session.get(), 1).find("KVANTOMETRIKA v3.11"), 26u) << pty_screen_text(session.get());
	EXPECT_EQ(pty_row_text(session.get(), 7), "                        ╚═════════════════════╝");
	expect_cursor_on_a_blank_row_below_the_frame(session.get());
	EXPECT_EQ(pty_modes(session.get()), pty_modes_at_start(session.get()));
}

TEST(ways_out, a_stop_during_the_start_tune_leaves_the_cursor_below_the_drawing_and_fg_draws_again)
{
	scratch_directory directory;
	// A job-control shell runs the program in the foreground; Ctrl-Z stops
	// it, the shell says so, and "fg" brings it back once the test has seen
	// the stop (the file "fg").
	pty_options options = program_options(directory.path);
	std::string program = built_program("kvantometrika");
	pty_session_ptr session = start_program(
		{"/bin/bash", "-c",
	     "set -m; \"$0\"; echo 'shell: stopped'; until [ -e fg ]; do sleep 0.01; done; fg >/dev/null; exit 0", program},
		options);
	int pid = wait_for_child_running(session.get(), program, run_timeout_ms);
	ASSERT_GT(pid, 0);
	ASSERT_TRUE(pty_wait_for_text(session.get(), 3, 33, "Start...", run_timeout_ms)) << pty_screen_text(session.get());
	pty_send(session.get(), "\x1a"); // Ctrl-Z
	ASSERT_TRUE(pty_wait_for_screen_text(session.get(), "shell: stopped", run_timeout_ms))
		<< pty_screen_text(session.get());
	ASSERT_EQ(process_state(pid), 'T');
	// Whatever the shell wrote stands below the frame: rows 1 to 7 are the drawing.
	EXPECT_EQ(pty_row_text(session.get(), 1).find("KVANTOMETRIKA v3.11"), 26u) << pty_screen_text(session.get());
	EXPECT_EQ(pty_row_text(session.get(), 4), "                        ║░░░░░░░░░░░░░░░░░░░░░║")
		<< pty_screen_text(session.get());
	EXPECT_EQ(pty_row_text(session.get(), 6), "                        ║░░░░░░░░░░░░░░░░░░░░░║")
		<< pty_screen_text(session.get());
	EXPECT_EQ(pty_row_text(session.get(), 7), "                        ╚═════════════════════╝");
	EXPECT_EQ(pty_modes(session.get()), pty_modes_at_start(session.get())); // while it is stopped
	std::ofstream(directory.path / "fg").close();
	// After fg the screen is drawn again and the run goes on to its prompt.
	ASSERT_TRUE(wait_for_prompt(session.get(), run_timeout_ms)) << pty_screen_text(session.get());
	EXPECT_EQ(pty_row_text(session.get(), 19), literal::screen_at_the_prompt[7]);
	pty_send(session.get(), "n");
	EXPECT_EQ(exit_code_of(wait_status_within(session.get(), end_timeout_ms)), 0);
	expect_terminal_restored(session.get());
}

// The bytes a stop or a quit at the prompt writes: CAN first, which ends
// any control sequence a cut write left open, then the cursor placed
// outright on the row below the prompt, in the terminal's own colours.
// No terminal shows the difference, so the bytes themselves are read.
struct leave_case {
	const char *name;
	const char *key;
	const char *script; // run by bash with the program as $0
};

const leave_case leave_cases[] = {
	{"a_quit", "\x1c", "\"$0\"; exit 0"},
	{"a_stop", "\x1a", "set -m; \"$0\"; fg >/dev/null; exit 0"},
};

void PrintTo(const leave_case &given, std::ostream *out)
{
	*out << given.name;
}

// At the prompt of a 25-row window: row 23, below the prompt's row 22.
constexpr std::string_view leave_bytes_at_the_prompt = "\x18\x1b[23H\x1b[0m";

class leave_bytes : public testing::TestWithParam<leave_case> {};

TEST_P(leave_bytes, begin_with_can_and_then_place_the_cursor_below_the_screen)
{
	scratch_directory directory;
	pty_session_ptr session = start_program({"/bin/bash", "-c", GetParam().script, built_program("kvantometrika")},
	                                        program_options(directory.path));
	ASSERT_TRUE(wait_for_prompt(session.get(), run_timeout_ms)) << pty_screen_text(session.get());
	pty_wait_quiet(session.get(), 300, end_timeout_ms);
	std::size_t before = pty_bytes_received(session.get());
	pty_send(session.get(), GetParam().key);
	pty_wait_for_output(session.get(), leave_bytes_at_the_prompt, end_timeout_ms);
	std::string written = pty_output(session.get()).substr(before);
	EXPECT_EQ(written.substr(0, leave_bytes_at_the_prompt.size()), leave_bytes_at_the_prompt)
		<< testing::PrintToString(written);
	pty_send(session.get(), "n");
	wait_status_within(session.get(), end_timeout_ms);
}

INSTANTIATE_TEST_SUITE_P(ways_out, leave_bytes, testing::ValuesIn(leave_cases),
                         [](const testing::TestParamInfo<leave_case> &case_info) {
							 return std::string(case_info.param.name);
						 });

// A program whose reader quits before it writes.
struct gone_reader_case {
	const char *name;
	const char *script; // $K and $L are the programs; its status is written to "status"
};

// The reader is a pipe's only reading end, in a process the shell waits
// for before the program starts: it has surely quit, however busy the machine.
const gone_reader_case gone_reader_cases[] = {
	{"kvantometrika", "exec 4> >(true); wait $!; \"$K\" >&4 2>err; echo $? >status"},
	{"lumo", "exec 4> >(true); wait $!; \"$L\" >&4 2>err; echo $? >status"},
};

class gone_reader : public testing::TestWithParam<gone_reader_case> {};

TEST_P(gone_reader, ends_the_program_as_sigpipe_does_with_nothing_on_standard_error)
{
	scratch_directory directory;
	std::string script = std::string("K='") + built_program("kvantometrika") + "'; L='" + built_program("lumo") +
	                     "'; " + GetParam().script;
	pty_session_ptr session = start_program({"/bin/bash", "-c", script}, program_options(directory.path));
	int status = wait_status_within(session.get(), run_timeout_ms);
	ASSERT_NE(status, -1) << "still running after its reader quit";
	EXPECT_EQ(file_bytes(directory.path / "status"), "141\n");
	EXPECT_EQ(file_bytes(directory.path / "err"), "");
	EXPECT_EQ(pty_modes(session.get()), pty_modes_at_start(session.get()));
}

INSTANTIATE_TEST_SUITE_P(ways_out, gone_reader, testing::ValuesIn(gone_reader_cases),
                         [](const testing::TestParamInfo<gone_reader_case> &case_info) {
							 return std::string(case_info.param.name);
						 });

TEST(ways_out, an_ended_standard_input_always_gives_the_whole_screen_with_the_prompt)
{
	scratch_directory directory;
	for (int run = 1; run <= 5; run++) {
		SCOPED_TRACE(testing::Message() << "run " << run);
		std::string command = "cd '" + directory.path.string() + "' && KVANTOMETRIKA_SOUND=none LANG=C.UTF-8 '" +
		                      built_program("kvantometrika") + "' </dev/null >screen.txt 2>err.txt";
		int status = std::system(command.c_str());
		ASSERT_TRUE(WIFEXITED(status));
		EXPECT_EQ(WEXITSTATUS(status), 0);
		std::string screen = file_bytes(directory.path / "screen.txt");
		EXPECT_EQ(occurrences(screen, "KVANTOMETRIKA v3.11"), 1u) << screen;
		EXPECT_NE(screen.find(std::string(literal::screen_at_the_prompt[7]) + "\n"), std::string::npos) << screen;
		EXPECT_NE(screen.find("\n\nContinue TEST(y/n)?\n"), std::string::npos) << screen;
		EXPECT_EQ(file_bytes(directory.path / "err.txt"), "");
	}
}

// Where Ctrl-C comes.
struct prompt_end_case {
	const char *name;
	bool at_the_prompt; // else during the start tune
};

const prompt_end_case prompt_end_cases[] = {{"at_the_prompt", true}, {"during_the_start_tune", false}};

class ctrl_c_ends : public testing::TestWithParam<prompt_end_case> {};

TEST_P(ctrl_c_ends, the_program_within_a_sanity_bound_by_its_signal)
{
	scratch_directory directory;
	pty_session_ptr session = start_program({built_program("kvantometrika")}, program_options(directory.path));
	if (GetParam().at_the_prompt)
		ASSERT_TRUE(wait_for_prompt(session.get(), run_timeout_ms));
	else
		ASSERT_TRUE(pty_wait_for_text(session.get(), 3, 33, "Start...", run_timeout_ms));
	auto told = std::chrono::steady_clock::now();
	pty_send(session.get(), "\x03");
	int status = wait_status_within(session.get(), end_timeout_ms);
	double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - told).count();
	ASSERT_NE(status, -1);
	ASSERT_TRUE(WIFSIGNALED(status));
	EXPECT_EQ(WTERMSIG(status), SIGINT);
	EXPECT_LT(seconds, 1.0) << "the end came " << seconds << " s after Ctrl-C";
	expect_terminal_restored(session.get());
}

INSTANTIATE_TEST_SUITE_P(ways_out, ctrl_c_ends, testing::ValuesIn(prompt_end_cases),
                         [](const testing::TestParamInfo<prompt_end_case> &case_info) {
							 return std::string(case_info.param.name);
						 });

} // namespace

namespace {
using namespace robust;

// A background job of a job-control shell, its input /dev/null, ended by a
// signal during its test: it ends by that signal, as `jobs` shows it, and
// is never stopped for touching the terminal it does not own (its flow,
// its queue, its modes). The shell's own output comes out after it.
struct background_case {
	const char *name;
	const char *sound;  // KVANTOMETRIKA_SOUND: "bogus" leaves a line for standard error to the end
	const char *signal; // as kill names it
	int signal_number;
	const char *shown; // the word `jobs` gives the end
};

const background_case background_cases[] = {
	{"sigterm_with_a_line_for_standard_error", "bogus", "TERM", SIGTERM, "Terminated"},
	{"sigterm", "none", "TERM", SIGTERM, "Terminated"},
	{"sigint_with_a_line_for_standard_error", "bogus", "INT", SIGINT, "Interrupt"},
	{"sighup_with_a_line_for_standard_error", "bogus", "HUP", SIGHUP, "Hangup"},
};

void PrintTo(const background_case &given, std::ostream *out)
{
	*out << given.name;
}

class background_job : public testing::TestWithParam<background_case> {};

TEST_P(background_job, ended_by_a_signal_ends_and_is_not_stopped)
{
	const background_case &given = GetParam();
	scratch_directory directory;
	// The shell signals the job once the test has seen its test begin (the
	// file "go"), then asks `jobs` until the job is no longer running: what
	// it says then (the job's end, or a stop) goes to a file. Its wait for
	// the job's pid gives the status (a shell may forget the job itself once
	// `jobs` has told its end).
	std::string script = std::string("set -m; KVANTOMETRIKA_SOUND=") + given.sound +
	                     " \"$0\" </dev/null & p=$!; exec 2>notices; until [ -e go ]; do sleep 0.01; done; kill -" +
	                     given.signal +
	                     " %1; while jobs >state 2>&1; grep -q Running state; do sleep 0.01; done; cat state >>notices;"
	                     " wait $p; s=$?; echo 'shell: done'; echo \"status $s\" >status";
	pty_options options = program_options(directory.path);
	pty_session_ptr session = start_program({"/bin/bash", "-c", script, built_program("kvantometrika")}, options);
	ASSERT_TRUE(pty_wait_for_text(session.get(), 3, 33, "Start...", run_timeout_ms)) << pty_screen_text(session.get());
	std::ofstream(directory.path / "go").close();
	// The shell's own line to the terminal comes before its status: held
	// output would hold the shell there.
	EXPECT_EQ(wait_for_file_line(session.get(), directory.path / "status", run_timeout_ms),
	          "status " + std::to_string(128 + given.signal_number) + "\n")
		<< pty_screen_text(session.get());
	ASSERT_EQ(exit_code_of(wait_status_within(session.get(), end_timeout_ms)), 0);
	std::string notices = file_bytes(directory.path / "notices");
	EXPECT_NE(notices.find(given.shown), std::string::npos) << notices;
	EXPECT_EQ(notices.find("Stopped"), std::string::npos) << notices;
	EXPECT_EQ(pty_modes(session.get()), pty_modes_at_start(session.get()));
}

INSTANTIATE_TEST_SUITE_P(ways_out, background_job, testing::ValuesIn(background_cases),
                         [](const testing::TestParamInfo<background_case> &case_info) {
							 return std::string(case_info.param.name);
						 });

} // namespace
