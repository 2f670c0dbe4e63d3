// A terminal or a reader that goes away without telling the program by a
// signal: a terminal closed while the program does not lead its session
// (a shell's compound command, ssh -t, a tmux window) is a hang-up, and a
// pipe's reader that quits while the program waits at its prompt is a
// broken pipe.
#include "robust_support.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fstream>
#include <poll.h>
#include <sys/ioctl.h>

namespace {
using namespace robust;

// Where the terminal goes away.
struct closed_terminal_case {
	const char *name;
	const char *moment; // what the program has drawn when the terminal closes
	bool result_file;   // a finished test's result stands
};

const closed_terminal_case closed_terminal_cases[] = {
	{"during_the_start_tune", "Start...", false},
	{"at_the_prompt", "Continue TEST(y/n)?", true},
};

void PrintTo(const closed_terminal_case &given, std::ostream *out)
{
	*out << given.name;
}

class closed_terminal : public testing::TestWithParam<closed_terminal_case> {};

// The terminal's session leader is a shell that runs the program as its
// child and waits for it, surviving the hang-up (caught by a trap, so the
// program gets the default action); it exits with the program's status.
pid_t lead_session_running(const std::string &program, const fs::path &directory, int slave, std::string &failure)
{
	return spawn({"/bin/sh", "-c", "trap : HUP; \"$0\"; exit $?", program}, terminal_leader(directory, slave),
	             &failure);
}

TEST_P(closed_terminal, without_a_hang_up_signal_is_a_hang_up)
{
	scratch_directory directory;
	int master = -1;
	int slave = -1;
	ASSERT_TRUE(pty_open_pair(25, 80, master, slave));
	std::string program = built_program("kvantometrika");
	std::string failure;
	pid_t leader = lead_session_running(program, directory.path, slave, failure);
	ASSERT_GT(leader, 0) << failure;
	close(slave);
	std::string output;
	bool reached = read_master_until(master, GetParam().moment, run_timeout_ms, output);
	if (GetParam().result_file)
		usleep(200000); // at rest at the prompt
	close(master);
	int status = 0;
	if (!wait_for_child_within(leader, end_timeout_ms, status))
		FAIL() << "still running " << end_timeout_ms << " ms after its terminal went away";
	ASSERT_TRUE(reached) << output;
	ASSERT_TRUE(WIFEXITED(status));
	EXPECT_EQ(WEXITSTATUS(status), 128 + SIGHUP);
	EXPECT_EQ(fs::exists(directory.path / "KVMTR31.KVM"), GetParam().result_file);
}

INSTANTIATE_TEST_SUITE_P(gone, closed_terminal, testing::ValuesIn(closed_terminal_cases),
                         [](const testing::TestParamInfo<closed_terminal_case> &case_info) {
							 return std::string(case_info.param.name);
						 });

TEST(gone, a_reader_that_quits_while_the_program_waits_at_its_prompt_is_a_broken_pipe)
{
	scratch_directory directory;
	// Its standard input is the terminal, its output a pipe whose reader takes one byte and quits.
	pty_session_ptr session =
		start_program({"/bin/bash", "-c", "(exec \"$0\" 2>err) | head -c 1 >/dev/null; echo ${PIPESTATUS[0]} >status",
	                   built_program("kvantometrika")},
	                  program_options(directory.path));
	int status = wait_status_within(session.get(), run_timeout_ms);
	ASSERT_NE(status, -1) << "still at a prompt no one can see";
	EXPECT_EQ(file_bytes(directory.path / "status"), "141\n");
	EXPECT_EQ(file_bytes(directory.path / "err"), "");
	EXPECT_EQ(pty_modes(session.get()), pty_modes_at_start(session.get()));
}

} // namespace

namespace {
using namespace robust;

// A terminal whose writes fail as a gone one's do (EIO for a pseudo-terminal
// whose other side has closed, ENXIO and ENODEV for a device that has gone
// away), at the prompt or during the test: the program ends quietly as at
// a hang-up (by SIGHUP: 129 in a shell), no error report on standard error and no result of
// an unfinished test. The writes fail through a preloaded shim once the
// test makes the file that arms it.
struct failed_write_case {
	const char *name;
	int error_code;
	bool during_the_test; // armed once "Start..." shows, else at the prompt (the window's change then writes)
};

const failed_write_case failed_write_cases[] = {
	{"eio_at_the_prompt", EIO, false},       {"enxio_at_the_prompt", ENXIO, false},
	{"enodev_at_the_prompt", ENODEV, false}, {"eio_during_the_test", EIO, true},
	{"enxio_during_the_test", ENXIO, true},  {"enodev_during_the_test", ENODEV, true},
};

void PrintTo(const failed_write_case &given, std::ostream *out)
{
	*out << given.name;
}

class failed_terminal_write : public testing::TestWithParam<failed_write_case> {};

TEST_P(failed_terminal_write, ends_quietly_with_129_as_a_gone_terminal)
{
	const failed_write_case &given = GetParam();
	scratch_directory directory;
	fs::path armed = directory.path / "fail";
	pty_options options =
		program_options(directory.path, {"LD_PRELOAD=" + built_program("tests/robust/libfailing_write.so"),
	                                     "FAILING_WRITE_ERRNO=" + std::to_string(given.error_code),
	                                     "FAILING_WRITE_AFTER=" + armed.string()});
	pty_session_ptr session =
		start_program({"/bin/sh", "-c", "exec \"$0\" 2>err", built_program("kvantometrika")}, options);
	if (given.during_the_test) {
		ASSERT_TRUE(pty_wait_for_text(session.get(), 3, 33, "Start...", run_timeout_ms))
			<< pty_screen_text(session.get());
		std::ofstream(armed).close();
	} else {
		ASSERT_TRUE(wait_for_prompt(session.get(), run_timeout_ms)) << pty_screen_text(session.get());
		ASSERT_TRUE(fs::exists(directory.path / "KVMTR31.KVM"));
		std::ofstream(armed).close();
		pty_resize(session.get(), 30, 90); // the whole screen is sent anew
	}
	int status = wait_status_within(session.get(), run_timeout_ms);
	ASSERT_NE(status, -1) << "still running with a terminal that takes no write";
	// As at a hang-up: by SIGHUP, which a shell shows as 129.
	ASSERT_TRUE(WIFSIGNALED(status)) << "exit code " << exit_code_of(status);
	EXPECT_EQ(WTERMSIG(status), SIGHUP);
	EXPECT_EQ(file_bytes(directory.path / "err"), "") << "an error report for a gone terminal";
	if (given.during_the_test) {
		EXPECT_FALSE(fs::exists(directory.path / "KVMTR31.KVM")) << "the result of an unfinished test";
	}
	EXPECT_EQ(pty_modes(session.get()), pty_modes_at_start(session.get()));
}

INSTANTIATE_TEST_SUITE_P(gone, failed_terminal_write, testing::ValuesIn(failed_write_cases),
                         [](const testing::TestParamInfo<failed_write_case> &case_info) {
							 return std::string(case_info.param.name);
						 });

} // namespace
