// The prompt sleeps until something happens: no wake-up while nothing
// does, and a window change, a continue or an end acted on at once.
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
	pty_send(session.get(), "n");
	EXPECT_EQ(exit_code_of(wait_status_within(session.get(), end_timeout_ms)), 0);
	expect_terminal_restored(session.get());
}

INSTANTIATE_TEST_SUITE_P(asleep, prompt_wakes, testing::ValuesIn(wake_cases),
	[](const testing::TestParamInfo<wake_case> &case_info) { return std::string(case_info.param.name); });

} // namespace
