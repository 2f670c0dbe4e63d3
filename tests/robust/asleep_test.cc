// The prompt sleeps until something happens: no wake-up while nothing
// does, and a window change, a continue or an end acted on at once, after
// which it sleeps again; an Esc alone still counts as a key of its own.
#include "robust_support.h"

#include <chrono>
#include <csignal>
#include <fstream>

namespace {
using namespace robust;

// A program at rest at its prompt.
pty_session_ptr program_at_the_prompt(const fs::path &directory)
{
	pty_session_ptr session = start_program({built_program("kvantometrika")}, program_options(directory));
	if (!pty_wait_for_row(session.get(), 22, "Continue TEST(y/n)?", run_timeout_ms))
		return nullptr;
	pty_wait_quiet(session.get(), 300, end_timeout_ms);
	return session;
}

TEST(asleep, at_the_prompt_the_program_does_not_wake_while_nothing_happens)
{
	scratch_directory directory;
	pty_session_ptr session = program_at_the_prompt(directory.path);
	ASSERT_NE(session, nullptr);
	long before = wake_ups(pty_pid(session.get()));
	pty_pump(session.get(), 2000);
	long after = wake_ups(pty_pid(session.get()));
	// A wait on a clock would wake tens of times a second.
	EXPECT_LE(after - before, 2) << "woke " << after - before << " times in 2 s";
	pty_send(session.get(), "n");
	EXPECT_EQ(exit_code_of(wait_status_within(session.get(), end_timeout_ms)), 0);
}

// Checks that a process at rest uses no processor time and wakes at most
// twice over two seconds, as the running session's output is taken in.
void expect_asleep_for_two_seconds(pty_session *session, int pid, const char *after_what)
{
	double time_before = processor_seconds(pid);
	long wakes_before = wake_ups(pid);
	ASSERT_GE(time_before, 0);
	pty_pump(session, 2000);
	double time_used = processor_seconds(pid) - time_before;
	long woken = wake_ups(pid) - wakes_before;
	// A wait that no longer sleeps takes most of the two seconds and wakes thousands of times.
	EXPECT_LT(time_used, 0.2) << "processor seconds used in 2 s after " << after_what;
	EXPECT_LE(woken, 2) << "woke " << woken << " times in 2 s after " << after_what;
}

// Waits until the screen is sent anew after the given offset of the output: its first row comes again.
bool wait_for_screen_sent_after(pty_session *session, std::size_t before, int timeout_ms)
{
	auto start = std::chrono::steady_clock::now();
	while (pty_output(session).find("KVANTOMETRIKA v3.11", before) == std::string::npos &&
	       std::chrono::steady_clock::now() - start < std::chrono::milliseconds(timeout_ms))
		pty_pump(session, 5);
	return pty_output(session).find("KVANTOMETRIKA v3.11", before) != std::string::npos;
}

// An Esc typed alone counts alone once its short settle time is over, so the
// endless wait of the prompt must wake for that time: the "n" typed a
// second later is then a key of its own and ends the program.
TEST(asleep, an_esc_alone_at_the_prompt_settles_and_the_n_after_it_ends_the_program)
{
	scratch_directory directory;
	pty_session_ptr session = program_at_the_prompt(directory.path);
	ASSERT_NE(session, nullptr);
	int pid = pty_pid(session.get());
	long before = wake_ups(pid);
	pty_send(session.get(), "\x1b");
	// The program wakes for the Esc; then the user's pause, far past the settle time.
	for (int waited = 0; waited < run_timeout_ms && wake_ups(pid) == before; waited += 5)
		pty_pump(session.get(), 5);
	ASSERT_GT(wake_ups(pid), before) << "the Esc never woke the program";
	pty_pump(session.get(), 1000);
	EXPECT_EQ(pty_row_text(session.get(), 22), "Continue TEST(y/n)?");
	pty_send(session.get(), "n");
	EXPECT_EQ(exit_code_of(wait_status_within(session.get(), end_timeout_ms)), 0) << pty_screen_text(session.get());
}

// After Ctrl-Z and fg at the prompt the screen is drawn again, and the
// prompt then sleeps as before.
TEST(asleep, after_a_stop_and_fg_at_the_prompt_the_program_sleeps_again)
{
	scratch_directory directory;
	// A job-control shell runs the program in the foreground; "fg" brings it back after the stop.
	pty_session_ptr session =
		start_program({"/bin/bash", "-c", "set -m; \"$0\"; fg >/dev/null; exit 0", built_program("kvantometrika")},
	                  program_options(directory.path));
	ASSERT_TRUE(wait_for_prompt(session.get(), run_timeout_ms)) << pty_screen_text(session.get());
	int pid = wait_for_child_running(session.get(), built_program("kvantometrika"), end_timeout_ms);
	ASSERT_GT(pid, 0);
	pty_wait_quiet(session.get(), 300, end_timeout_ms);
	std::size_t before = pty_bytes_received(session.get());
	pty_send(session.get(), "\x1a"); // Ctrl-Z
	ASSERT_TRUE(wait_for_screen_sent_after(session.get(), before, end_timeout_ms)) << "not drawn again after fg";
	ASSERT_TRUE(wait_for_prompt(session.get(), end_timeout_ms)) << pty_screen_text(session.get());
	pty_wait_quiet(session.get(), 300, end_timeout_ms);
	expect_asleep_for_two_seconds(session.get(), pid, "the stop and fg");
	pty_send(session.get(), "n");
	EXPECT_EQ(exit_code_of(wait_status_within(session.get(), end_timeout_ms)), 0);
}

// What wakes the prompt, and what it then does.
struct wake_case {
	const char *name;
	void (*happen)(pty_session *session);
};

const wake_case wake_cases[] = {
	// A larger window: the whole screen is sent anew.
	{"a_window_change", [](pty_session *session) { pty_resize(session, 30, 100); }},
	// A continue (as after a stop whose shell drew over the screen): the whole screen anew.
	{"a_continue", [](pty_session *session) { pty_signal(session, SIGCONT); }},
};

void PrintTo(const wake_case &given, std::ostream *out)
{
	*out << given.name;
}

class prompt_wakes : public testing::TestWithParam<wake_case> {};

TEST_P(prompt_wakes, at_once_and_the_screen_is_drawn_anew)
{
	scratch_directory directory;
	pty_session_ptr session = program_at_the_prompt(directory.path);
	ASSERT_NE(session, nullptr);
	std::size_t before = pty_bytes_received(session.get());
	auto told = std::chrono::steady_clock::now();
	GetParam().happen(session.get());
	// The screen sent anew brings its first row again.
	std::size_t seen = before;
	while (pty_output(session.get()).find("KVANTOMETRIKA v3.11", seen) == std::string::npos &&
	       std::chrono::steady_clock::now() - told < std::chrono::milliseconds(end_timeout_ms))
		pty_pump(session.get(), 5);
	double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - told).count();
	ASSERT_NE(pty_output(session.get()).find("KVANTOMETRIKA v3.11", before), std::string::npos)
		<< "the screen was not sent again";
	EXPECT_LT(seconds, 1.0) << "drawn anew " << seconds << " s later";
	EXPECT_EQ(pty_row_text(session.get(), 22), "Continue TEST(y/n)?");
	EXPECT_EQ(pty_row_text(session.get(), 19), literal::screen_at_the_prompt[7]);
	pty_wait_quiet(session.get(), 300, end_timeout_ms);
	expect_asleep_for_two_seconds(session.get(), pty_pid(session.get()), GetParam().name);
	pty_send(session.get(), "n");
	EXPECT_EQ(exit_code_of(wait_status_within(session.get(), end_timeout_ms)), 0);
	expect_terminal_restored(session.get());
}

INSTANTIATE_TEST_SUITE_P(asleep, prompt_wakes, testing::ValuesIn(wake_cases),
                         [](const testing::TestParamInfo<wake_case> &case_info) {
							 return std::string(case_info.param.name);
						 });

} // namespace
