// The ends as the developer's map tables them (doc/developers.md, "The
// ends"), on the real program, each case one row (how the end came) met in
// one state of the terminal: a normal end over a terminal that takes the
// bytes slowly delivers the whole last screen and says 0 (or its error),
// and over output held with Ctrl-S waits for Ctrl-Q and then does so; an
// end request over a slow terminal, after the kernel's flush of a typed
// Ctrl-C too, ends at once with the cursor below what the terminal shows;
// an end request that comes while a window made too small still owes its
// notice leaves the notice; a window below the minimum still tells an
// unknown sound choice. The end requests over held output and the gone
// column stand in stalls_test.cc and held_output_test.cc.
#include "robust_support.h"

#include <csignal>
#include <functional>

namespace {
using namespace robust;

// The bound asserted for an end that the program promises within 100 ms.
constexpr double request_bound_seconds = 1.0;

// What a serial line of 9600 baud takes is 960 bytes a second; the cases
// run a screen of about 80 KB (more than a pseudo-terminal holds unread) at
// this rate, so that the program's end finds most of it not yet taken.
constexpr int slow_bytes_per_second = 24000;

double seconds_after(std::chrono::steady_clock::time_point moment)
{
	return std::chrono::duration<double>(std::chrono::steady_clock::now() - moment).count();
}

// Checks that the cursor stands at column 1 of a row below every row that
// shows something, every row from it down blank.
void expect_cursor_below_everything_shown(pty_session *session)
{
	auto [row, column, visible] = pty_cursor(session);
	EXPECT_EQ(column, 1) << pty_screen_text(session);
	for (int below = row; below <= pty_rows(session); below++)
		EXPECT_EQ(pty_row_text(session, below), "") << "row " << below << "\n" << pty_screen_text(session);
}

// A normal end over a slow terminal: how it comes, and what it leaves.
enum class normal_end { input_ends, n_typed, error_report };

struct normal_end_case {
	const char *name;
	normal_end how;
	int exit_code;
};

const normal_end_case normal_end_cases[] = {
	{"end_of_input", normal_end::input_ends, 0},
	{"n_at_the_prompt", normal_end::n_typed, 0},
	{"error_report", normal_end::error_report, 75},
};

void PrintTo(const normal_end_case &given, std::ostream *out)
{
	*out << given.name;
}

class normal_end_over_a_slow_terminal : public testing::TestWithParam<normal_end_case> {};

TEST_P(normal_end_over_a_slow_terminal, delivers_the_whole_last_screen_and_restores_the_terminal_after_it)
{
	const normal_end_case &c = GetParam();
	scratch_directory directory;
	pty_options options = program_options(directory.path, {"TERM=screen"}, 200, 300);
	options.erase_in_default_colours = true;
	options.reader_bytes_per_second = slow_bytes_per_second;
	std::string program = built_program("kvantometrika");
	std::vector<std::string> argv = {program};
	if (c.how == normal_end::input_ends)
		argv = {"/bin/sh", "-c", "exec \"$0\" </dev/null", program};
	if (c.how == normal_end::error_report)
		fs::create_directory(directory.path / "KVMTR31.KVM"); // the result file cannot be written: error 75
	pty_session_ptr session = start_program(argv, options);
	if (c.how == normal_end::n_typed) {
		ASSERT_TRUE(wait_for_prompt(session.get(), run_timeout_ms)) << pty_screen_text(session.get());
		pty_send(session.get(), "n");
	}
	int status = wait_status_within(session.get(), run_timeout_ms);
	ASSERT_NE(status, -1) << "still running";
	EXPECT_EQ(exit_code_of(status), c.exit_code);
	std::printf("[ figure ] %zu bytes delivered\n", pty_output(session.get()).size());
	EXPECT_TRUE(colours_reset_at_end(pty_output(session.get()))) << "the colours are left set";
	EXPECT_EQ(pty_modes(session.get()), pty_modes_at_start(session.get()));
	if (c.how == normal_end::n_typed) {
		// The clear that "n" makes is shown: nothing stays, the cursor at the top.
		for (int row = 1; row <= pty_rows(session.get()); row++)
			EXPECT_EQ(pty_row_text(session.get(), row), "") << "row " << row;
		auto [row, column, visible] = pty_cursor(session.get());
		EXPECT_EQ(row, 1);
		EXPECT_EQ(column, 1);
		return;
	}
	// The last screen whole: the frame, the table and the prompt.
	EXPECT_EQ(pty_row_text(session.get(), 1).find("KVANTOMETRIKA v3.11"), 26u) << pty_screen_text(session.get());
	EXPECT_EQ(pty_row_text(session.get(), 8), literal::screen_at_the_prompt[7]);
	EXPECT_EQ(pty_row_text(session.get(), 19), literal::screen_at_the_prompt[7]);
	if (c.how == normal_end::input_ends) {
		EXPECT_EQ(pty_row_text(session.get(), 22), "Continue TEST(y/n)?");
		EXPECT_TRUE(fs::exists(directory.path / "KVMTR31.KVM")) << "the finished test's result";
		expect_cursor_below_everything_shown(session.get());
	} else {
		int row = 0;
		int column = 0;
		ASSERT_TRUE(pty_find_text(session.get(), "kvantometrika: KVMTR31.KVM", &row, &column))
			<< pty_screen_text(session.get());
		EXPECT_EQ(column, 1);
		EXPECT_GT(row, 22);
	}
}

INSTANTIATE_TEST_SUITE_P(ends, normal_end_over_a_slow_terminal, testing::ValuesIn(normal_end_cases),
                         [](const testing::TestParamInfo<normal_end_case> &case_info) {
							 return std::string(case_info.param.name);
						 });

// Waits until a condition holds, or the time is over; whether it held.
bool holds_within(const std::function<bool()> &condition, int timeout_ms)
{
	auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
	while (!condition()) {
		if (std::chrono::steady_clock::now() >= deadline)
			return false;
		usleep(2000);
	}
	return true;
}

// A normal end over output held with Ctrl-S from before the program's first
// byte: the end waits for Ctrl-Q, asleep, and then delivers the whole last
// screen and says 0.
class normal_end_over_held_output : public testing::TestWithParam<normal_end_case> {};

TEST_P(normal_end_over_held_output, waits_for_ctrl_q_and_then_delivers_the_whole_last_screen)
{
	const normal_end_case &c = GetParam();
	scratch_directory directory;
	std::string program = built_program("kvantometrika");
	std::string redirect = c.how == normal_end::input_ends ? " </dev/null" : "";
	pty_session_ptr session =
		start_program({"/bin/sh", "-c", "sleep 0.3; exec \"$0\"" + redirect, program}, program_options(directory.path));
	pty_send(session.get(), "\x13");
	ASSERT_TRUE(wait_for_exec(session.get(), program, run_timeout_ms));
	int pid = pty_pid(session.get());
	// The run completes under the hold: its result is written, the end tune's player is gone.
	ASSERT_TRUE(holds_within([&] { return fs::exists(directory.path / "KVMTR31.KVM"); }, run_timeout_ms));
	if (c.how == normal_end::n_typed)
		pty_send(session.get(), "n");
	ASSERT_TRUE(holds_within([&] { return thread_count(pid) == 1 && process_state(pid) == 'S'; }, run_timeout_ms));
	pty_pump(session.get(), 200);
	int status = 0;
	ASSERT_FALSE(pty_exited(session.get(), &status)) << "ended while held, status " << status;
	pty_send(session.get(), "\x11");
	status = wait_status_within(session.get(), run_timeout_ms);
	EXPECT_EQ(exit_code_of(status), c.exit_code);
	EXPECT_TRUE(colours_reset_at_end(pty_output(session.get()))) << "the colours are left set";
	EXPECT_EQ(pty_modes(session.get()), pty_modes_at_start(session.get()));
	if (c.how == normal_end::n_typed) {
		EXPECT_EQ(pty_screen_text(session.get()).find_first_not_of('\n'), std::string::npos)
			<< pty_screen_text(session.get());
		return;
	}
	EXPECT_EQ(pty_row_text(session.get(), 1).find("KVANTOMETRIKA v3.11"), 26u) << pty_screen_text(session.get());
	EXPECT_EQ(pty_row_text(session.get(), 19), literal::screen_at_the_prompt[7]);
	EXPECT_EQ(pty_row_text(session.get(), 22), "Continue TEST(y/n)?");
	expect_cursor_below_everything_shown(session.get());
}

const normal_end_case held_normal_end_cases[] = {
	{"end_of_input", normal_end::input_ends, 0},
	{"n_typed_ahead", normal_end::n_typed, 0},
};

INSTANTIATE_TEST_SUITE_P(ends, normal_end_over_held_output, testing::ValuesIn(held_normal_end_cases),
                         [](const testing::TestParamInfo<normal_end_case> &case_info) {
							 return std::string(case_info.param.name);
						 });

// An end request over a slow terminal (240x60 on a terminal without
// background erase, 2400 bytes a second) while the first frame is on its
// way (the run itself has finished by then, the terminal still drawing it):
// what the terminal has not taken is given up, and the cursor goes
// below what it shows. A typed Ctrl-C makes the kernel drop what the
// terminal had queued, bytes the program counted as taken.
struct slow_request_case {
	const char *name;
	const char *typed; // typed at the terminal, or nullptr
	int sent;          // sent from outside, or 0
	int status_signal;
};

const slow_request_case slow_request_cases[] = {
	{"typed_ctrl_c", "\x03", 0, SIGINT},
	{"sigint", nullptr, SIGINT, SIGINT},
	{"sigterm", nullptr, SIGTERM, SIGTERM},
	{"sighup", nullptr, SIGHUP, SIGHUP},
};

void PrintTo(const slow_request_case &given, std::ostream *out)
{
	*out << given.name;
}

class end_request_over_a_slow_terminal : public testing::TestWithParam<slow_request_case> {};

TEST_P(end_request_over_a_slow_terminal, ends_at_once_with_the_cursor_below_what_the_terminal_shows)
{
	const slow_request_case &c = GetParam();
	scratch_directory directory;
	pty_options options = program_options(directory.path, {"TERM=tmux-256color"}, 60, 240);
	options.erase_in_default_colours = true;
	options.reader_bytes_per_second = 2400;
	pty_session_ptr session = start_program({built_program("kvantometrika")}, options);
	// A second's worth of the frame has come, the rest is on its way.
	auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(run_timeout_ms);
	while (pty_bytes_received(session.get()) < 2400 && std::chrono::steady_clock::now() < deadline)
		pty_pump(session.get(), 10);
	ASSERT_GE(pty_bytes_received(session.get()), 2400u);
	auto told = std::chrono::steady_clock::now();
	if (c.typed != nullptr)
		pty_send(session.get(), c.typed);
	else
		pty_signal(session.get(), c.sent);
	int status = wait_status_within(session.get(), end_timeout_ms);
	double seconds = seconds_after(told);
	ASSERT_NE(status, -1) << "still running";
	EXPECT_LT(seconds, request_bound_seconds) << "the end came " << seconds << " s after the request";
	ASSERT_TRUE(WIFSIGNALED(status)) << "exit code " << exit_code_of(status);
	EXPECT_EQ(WTERMSIG(status), c.status_signal);
	EXPECT_EQ(pty_modes(session.get()), pty_modes_at_start(session.get()));
	EXPECT_TRUE(colours_reset_at_end(pty_output(session.get()))) << "the colours are left set";
	expect_cursor_below_everything_shown(session.get());
}

INSTANTIATE_TEST_SUITE_P(ends, end_request_over_a_slow_terminal, testing::ValuesIn(slow_request_cases),
                         [](const testing::TestParamInfo<slow_request_case> &case_info) {
							 return std::string(case_info.param.name);
						 });

// A window made too small, and an end request that comes before the wait
// has shown the notice: the end leaves the notice, the cursor on the row
// below it, never the screen cut to the small window.
struct small_window_case {
	const char *name;
	bool at_the_prompt; // else in the start tune
	const char *typed;  // typed at the terminal, or nullptr
	int sent;           // sent from outside, or 0
	int status_signal;
};

const small_window_case small_window_cases[] = {
	{"sigterm_in_the_start_tune", false, nullptr, SIGTERM, SIGTERM},
	{"ctrl_c_in_the_start_tune", false, "\x03", 0, SIGINT},
	{"sigterm_at_the_prompt", true, nullptr, SIGTERM, SIGTERM},
	{"ctrl_c_at_the_prompt", true, "\x03", 0, SIGINT},
};

void PrintTo(const small_window_case &given, std::ostream *out)
{
	*out << given.name;
}

class window_made_too_small : public testing::TestWithParam<small_window_case> {};

TEST_P(window_made_too_small, then_an_end_request_leaves_the_notice)
{
	const small_window_case &c = GetParam();
	scratch_directory directory;
	pty_session_ptr session = start_program({built_program("kvantometrika")}, program_options(directory.path));
	if (c.at_the_prompt)
		ASSERT_TRUE(wait_for_prompt(session.get(), run_timeout_ms)) << pty_screen_text(session.get());
	else
		ASSERT_TRUE(pty_wait_for_text(session.get(), 3, 33, "Start...", run_timeout_ms));
	pty_resize(session.get(), 12, 50);
	if (c.typed != nullptr)
		pty_send(session.get(), c.typed);
	else
		pty_signal(session.get(), c.sent);
	int status = wait_status_within(session.get(), end_timeout_ms);
	ASSERT_NE(status, -1) << "still running";
	ASSERT_TRUE(WIFSIGNALED(status)) << "exit code " << exit_code_of(status);
	EXPECT_EQ(WTERMSIG(status), c.status_signal);
	EXPECT_EQ(pty_screen_text(session.get()), "Window too small: needs 80x23\n\n\n\n\n\n\n\n\n\n\n");
	auto [row, column, visible] = pty_cursor(session.get());
	EXPECT_EQ(row, 2);
	EXPECT_EQ(column, 1);
	EXPECT_TRUE(colours_reset_at_end(pty_output(session.get()))) << "the colours are left set";
}

INSTANTIATE_TEST_SUITE_P(ends, window_made_too_small, testing::ValuesIn(small_window_cases),
                         [](const testing::TestParamInfo<small_window_case> &case_info) {
							 return std::string(case_info.param.name);
						 });

// A window below the minimum refuses the start; an unknown sound choice is
// still told, as at every other end.
TEST(ends, a_window_below_the_minimum_still_tells_an_unknown_sound_choice)
{
	scratch_directory directory;
	pty_session_ptr session = start_program({built_program("kvantometrika")},
	                                        program_options(directory.path, {"KVANTOMETRIKA_SOUND=bogus"}, 20, 79));
	int status = wait_status_within(session.get(), end_timeout_ms);
	EXPECT_EQ(exit_code_of(status), 1);
	const std::string &output = pty_output(session.get());
	EXPECT_NE(output.find("kvantometrika: needs a window of at least 80x23"), std::string::npos) << output;
	EXPECT_NE(output.find("kvantometrika: KVANTOMETRIKA_SOUND=bogus: unknown;"), std::string::npos) << output;
}

} // namespace
