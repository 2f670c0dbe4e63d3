// What the user of kvantometrika meets from the host: the prompt waits
// without using the processor; each failure of the result file is told on
// standard error with its own reason and error number; every fatal signal
// leaves the terminal's modes as they were and the speaker silent, and ends
// the program by that signal; a non-blocking terminal output is waited out.
#include "robust_support.h"

#include <linux/input.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>

namespace {
using namespace robust;

TEST(idle_prompt, kvantometrika_waits_at_its_prompt_with_nearly_no_processor_time)
{
	scratch_directory directory;
	pty_session_ptr session = start_program({built_program("kvantometrika")}, program_options(directory.path));
	ASSERT_TRUE(wait_for_prompt(session.get(), run_timeout_ms)) << pty_screen_text(session.get());
	pty_wait_quiet(session.get(), 300, end_timeout_ms);
	int pid = pty_pid(session.get());
	double before = processor_seconds(pid);
	ASSERT_GE(before, 0);
	pty_pump(session.get(), 3000);
	double after = processor_seconds(pid);
	// A busy wait takes the whole 3 s; a poll with a timeout takes a few milliseconds.
	EXPECT_LT(after - before, 0.3) << "processor seconds used in 3 s at the prompt";
	pty_send(session.get(), "n");
	EXPECT_EQ(exit_code_of(wait_status_within(session.get(), end_timeout_ms)), 0);
}

// A failure of the result file's open, the error number it is reported
// with and the system's reason that the line on standard error gives.
struct open_failure_case {
	const char *name;
	int error_code;
	int error_number;
	const char *stderr_line;
};

void PrintTo(const open_failure_case &given, std::ostream *out)
{
	*out << given.name;
}

const open_failure_case open_failure_cases[] = {
	{"ENOSPC", ENOSPC, 61, "kvantometrika: KVMTR31.KVM: No space left on device (error 61 at 140)"},
	{"EDQUOT", EDQUOT, 61, "kvantometrika: KVMTR31.KVM: Disk quota exceeded (error 61 at 140)"},
	{"EFBIG", EFBIG, 61, "kvantometrika: KVMTR31.KVM: File too large (error 61 at 140)"},
	{"EMFILE", EMFILE, 67, "kvantometrika: KVMTR31.KVM: Too many open files (error 67 at 140)"},
	{"ENFILE", ENFILE, 67, "kvantometrika: KVMTR31.KVM: Too many open files in system (error 67 at 140)"},
	{"EROFS", EROFS, 70, "kvantometrika: KVMTR31.KVM: Read-only file system (error 70 at 140)"},
	{"ENOMEDIUM", ENOMEDIUM, 71, "kvantometrika: KVMTR31.KVM: No medium found (error 71 at 140)"},
	{"EIO", EIO, 72, "kvantometrika: KVMTR31.KVM: Input/output error (error 72 at 140)"},
	{"EACCES", EACCES, 75, "kvantometrika: KVMTR31.KVM: Permission denied (error 75 at 140)"},
	{"EPERM", EPERM, 75, "kvantometrika: KVMTR31.KVM: Operation not permitted (error 75 at 140)"},
	{"EISDIR", EISDIR, 75, "kvantometrika: KVMTR31.KVM: Is a directory (error 75 at 140)"},
	// The working directory is there, so a creation that finds no such file meets a directory that takes none.
	{"ENOENT", ENOENT, 76, "kvantometrika: KVMTR31.KVM: Directory takes no new files (error 76 at 140)"},
	{"ENOTDIR", ENOTDIR, 76, "kvantometrika: KVMTR31.KVM: Not a directory (error 76 at 140)"},
	{"ENXIO", ENXIO, 57, "kvantometrika: KVMTR31.KVM: No such device or address (error 57 at 140)"},
	{"ENODEV", ENODEV, 57, "kvantometrika: KVMTR31.KVM: No such device (error 57 at 140)"},
	{"ELOOP", ELOOP, 51, "kvantometrika: KVMTR31.KVM: Too many levels of symbolic links (error 51 at 140)"},
	{"EINVAL", EINVAL, 51, "kvantometrika: KVMTR31.KVM: Invalid argument (error 51 at 140)"},
};

class result_file_open_fails_with : public testing::TestWithParam<open_failure_case> {};

TEST_P(result_file_open_fails_with, its_error_number_and_the_reason_on_standard_error)
{
	const open_failure_case &given = GetParam();
	scratch_directory directory;
	pty_options options =
		program_options(directory.path, {"LD_PRELOAD=" + built_program("tests/robust/libfailing_open.so"),
	                                     "FAILING_OPEN_ERRNO=" + std::to_string(given.error_code)});
	pty_session_ptr session = start_program({built_program("kvantometrika")}, options);
	int status = wait_status_within(session.get(), run_timeout_ms);
	ASSERT_NE(status, -1) << pty_screen_text(session.get());
	EXPECT_EQ(exit_code_of(status), given.error_number);
	std::string report = "Error " + std::to_string(given.error_number) + "  at pgm-ctr: 140";
	EXPECT_EQ(pty_row_text(session.get(), 22), report);
	EXPECT_EQ(pty_row_text(session.get(), 23), given.stderr_line) << pty_screen_text(session.get());
	EXPECT_EQ(pty_modes(session.get()), pty_modes_at_start(session.get()));
}

INSTANTIATE_TEST_SUITE_P(host, result_file_open_fails_with, testing::ValuesIn(open_failure_cases),
                         [](const testing::TestParamInfo<open_failure_case> &case_info) {
							 return std::string(case_info.param.name);
						 });

// A speaker stand-in: a FIFO the program takes for the pcspkr event device,
// its tone events read back by the test.
struct speaker_fifo {
	scratch_directory directory;
	fs::path path = directory.path / "pcspkr";
	int reader = -1;
	std::vector<int> tones; // in Hz, 0 for off, in the order written

	// Makes the FIFO and opens its reading end, so that the program's open finds a reader.
	speaker_fifo()
	{
		EXPECT_EQ(mkfifo(path.c_str(), 0600), 0);
		reader = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
		EXPECT_GE(reader, 0);
	}

	~speaker_fifo()
	{
		close(reader);
	}

	speaker_fifo(const speaker_fifo &) = delete;
	speaker_fifo &operator=(const speaker_fifo &) = delete;

	// Takes in the events written so far.
	void read_events()
	{
		input_event event{};
		while (read(reader, &event, sizeof event) == static_cast<ssize_t>(sizeof event))
			if (event.type == EV_SND && event.code == SND_TONE)
				tones.push_back(event.value);
	}

	// The events as text, for a failing check.
	std::string text() const
	{
		std::string shown;
		for (int value : tones)
			shown += value == 0 ? "off " : std::to_string(value) + " ";
		return shown;
	}
};

// The moment a fatal signal comes.
enum class signal_moment { tone_sounding, prompt };

// A fatal signal and when it is sent.
struct fatal_case {
	const char *name;
	int signal_number;
	signal_moment moment;
};

void PrintTo(const fatal_case &given, std::ostream *out)
{
	*out << given.name;
}

class fatal_signal : public testing::TestWithParam<fatal_case> {};

TEST_P(fatal_signal, restores_the_modes_silences_the_speaker_and_ends_the_program_by_that_signal)
{
	const fatal_case &given = GetParam();
	rlimit no_core{0, 0};
	setrlimit(RLIMIT_CORE, &no_core); // inherited: the signals that dump core leave none behind
	speaker_fifo speaker;
	scratch_directory directory;
	pty_options options = program_options(
		directory.path, {"KVANTOMETRIKA_SOUND=speaker", "KVANTOMETRIKA_SPEAKER=" + speaker.path.string()});
	// A sanitizer build leaves these signals to the program's own handlers.
	const char *asan = std::getenv("ASAN_OPTIONS");
	options.env.push_back(std::string("ASAN_OPTIONS=") +
	                      (asan != nullptr && *asan != '\0' ? std::string(asan) + ":" : "") +
	                      "handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0:handle_abort=0");
	pty_session_ptr session = start_program({built_program("kvantometrika")}, options);
	if (given.moment == signal_moment::prompt) {
		ASSERT_TRUE(wait_for_prompt(session.get(), run_timeout_ms)) << pty_screen_text(session.get());
	} else {
		auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(run_timeout_ms);
		while ((speaker.tones.empty() || speaker.tones.back() == 0) && std::chrono::steady_clock::now() < deadline) {
			pty_pump(session.get(), 5);
			speaker.read_events();
		}
		ASSERT_TRUE(!speaker.tones.empty() && speaker.tones.back() != 0) << "no tone came: " << speaker.text();
	}
	pty_signal(session.get(), given.signal_number);
	int status = wait_status_within(session.get(), end_timeout_ms);
	ASSERT_NE(status, -1) << "the program did not end";
	speaker.read_events();
	ASSERT_TRUE(WIFSIGNALED(status)) << "exit code " << exit_code_of(status);
	EXPECT_EQ(WTERMSIG(status), given.signal_number);
	EXPECT_EQ(pty_modes(session.get()), pty_modes_at_start(session.get()));
	EXPECT_TRUE(colours_reset_at_end(pty_output(session.get()))) << "the colours are left set";
	ASSERT_FALSE(speaker.tones.empty()) << "the speaker was never used";
	EXPECT_EQ(speaker.tones.back(), 0) << speaker.text();
}

// Every signal whose default action ends the process, but the end
// requests (SIGINT, SIGTERM, SIGHUP), which end it by themselves once
// the terminal is restored: the named ones and the real-time ones, each
// at the prompt and while a tone sounds.
std::vector<fatal_case> fatal_cases()
{
	struct named {
		const char *name;
		int signal_number;
	};
	const named named_signals[] = {
		{"SIGQUIT", SIGQUIT},     {"SIGILL", SIGILL},   {"SIGABRT", SIGABRT}, {"SIGFPE", SIGFPE},
		{"SIGSEGV", SIGSEGV},     {"SIGBUS", SIGBUS},   {"SIGSYS", SIGSYS},   {"SIGALRM", SIGALRM},
		{"SIGUSR1", SIGUSR1},     {"SIGUSR2", SIGUSR2}, {"SIGXCPU", SIGXCPU}, {"SIGVTALRM", SIGVTALRM},
		{"SIGPROF", SIGPROF},     {"SIGIO", SIGIO},     {"SIGPWR", SIGPWR},   {"SIGTRAP", SIGTRAP},
		{"SIGSTKFLT", SIGSTKFLT},
	};
	static std::vector<std::string> names; // the cases point into it
	std::vector<std::pair<std::string, int>> signals;
	for (const named &each : named_signals)
		signals.emplace_back(each.name, each.signal_number);
	for (int number = SIGRTMIN; number <= SIGRTMAX; number++)
		signals.emplace_back("SIGRTMIN_" + std::to_string(number - SIGRTMIN), number);
	names.reserve(2 * signals.size());
	std::vector<fatal_case> cases;
	for (signal_moment moment : {signal_moment::prompt, signal_moment::tone_sounding})
		for (const auto &[name, number] : signals) {
			names.push_back(name + (moment == signal_moment::prompt ? "_at_the_prompt" : "_in_a_tone"));
			cases.push_back(fatal_case{names.back().c_str(), number, moment});
		}
	return cases;
}

INSTANTIATE_TEST_SUITE_P(host, fatal_signal, testing::ValuesIn(fatal_cases()),
                         [](const testing::TestParamInfo<fatal_case> &case_info) {
							 return std::string(case_info.param.name);
						 });

// A signal that the program's starter ignores stays ignored: sent at the
// prompt, or typed where the terminal sends it, it leaves the program
// waiting there. Every signal the program acts on for itself (the end
// requests, the hang-up, the stop and the continue, the window's change, a
// gone reader's SIGPIPE, the quit key), the named signals that end a
// process and the real-time ones at both ends of their range and beside them.
struct inherited_case {
	std::string name;
	int signal_number;
	const char *key; // typed at the terminal in place of the signal sent, or nullptr
};

void PrintTo(const inherited_case &given, std::ostream *out)
{
	*out << given.name;
}

// The signals the program catches for itself, each sent, and typed where a key sends it.
const inherited_case handled_cases[] = {
	{"SIGINT", SIGINT, nullptr},
	{"SIGINT_typed_ctrl_c", SIGINT, "\x03"},
	{"SIGTERM", SIGTERM, nullptr},
	{"SIGHUP", SIGHUP, nullptr},
	{"SIGTSTP", SIGTSTP, nullptr},
	{"SIGTSTP_typed_ctrl_z", SIGTSTP, "\x1a"},
	{"SIGCONT", SIGCONT, nullptr},
	{"SIGWINCH", SIGWINCH, nullptr},
	{"SIGPIPE", SIGPIPE, nullptr},
	{"SIGXFSZ", SIGXFSZ, nullptr},
	{"SIGQUIT_typed_ctrl_backslash", SIGQUIT, "\x1c"},
};

std::vector<inherited_case> ignored_cases()
{
	std::vector<inherited_case> cases(std::begin(handled_cases), std::end(handled_cases));
	for (const fatal_case &each : fatal_cases()) {
		int real_time = each.signal_number - SIGRTMIN;
		bool chosen = each.signal_number < SIGRTMIN || real_time <= 1 || each.signal_number >= SIGRTMAX - 1;
		if (each.moment == signal_moment::prompt && chosen)
			cases.push_back(inherited_case{each.name, each.signal_number, nullptr});
	}
	return cases;
}

class ignored_at_start : public testing::TestWithParam<inherited_case> {};

TEST_P(ignored_at_start, the_signal_leaves_the_program_at_its_prompt)
{
	const inherited_case &given = GetParam();
	scratch_directory directory;
	// A job-control shell runs the program, so that a stop shows too; the shell
	// between ignores the signal and the program inherits that through exec.
	std::string script = "set -m; sh -c \"trap '' " + std::to_string(given.signal_number) +
	                     "; exec \\\"\\$0\\\"\" \"$0\"; echo \"status $?\" >status";
	pty_options options = program_options(directory.path);
	// AddressSanitizer puts its own handlers for SIGSEGV, SIGBUS and SIGFPE in
	// place before the program's start, so that the ignore it inherited is
	// gone before it can look: under the sanitizer those three are the
	// program's alone, as in every other build.
	if (const char *sanitizer = std::getenv("ASAN_OPTIONS"); sanitizer != nullptr)
		options.env.push_back(std::string("ASAN_OPTIONS=") + sanitizer +
		                      ":handle_segv=0:handle_sigbus=0:handle_sigfpe=0");
	pty_session_ptr session = start_program({"/bin/bash", "-c", script, built_program("kvantometrika")}, options);
	ASSERT_TRUE(wait_for_prompt(session.get(), run_timeout_ms)) << pty_screen_text(session.get());
	int pid = wait_for_child_running(session.get(), built_program("kvantometrika"), end_timeout_ms);
	ASSERT_GT(pid, 0) << "the program never ran";
	if (given.key != nullptr)
		pty_send(session.get(), given.key);
	else
		kill(pid, given.signal_number);
	// A signal that is caught or acted on ends or stops the program at once,
	// and the shell goes on (or ends with a program an interrupt ended).
	int status = wait_status_within(session.get(), 300);
	ASSERT_EQ(status, -1) << "the program ended or stopped:\n" << pty_screen_text(session.get());
	EXPECT_NE(process_state(pid), 'T') << "stopped";
	EXPECT_EQ(pty_row_text(session.get(), 22), "Continue TEST(y/n)?");
	pty_send(session.get(), "n");
	EXPECT_EQ(exit_code_of(wait_status_within(session.get(), end_timeout_ms)), 0);
	EXPECT_EQ(file_bytes(directory.path / "status"), "status 0\n");
	expect_terminal_restored(session.get());
}

INSTANTIATE_TEST_SUITE_P(host, ignored_at_start, testing::ValuesIn(ignored_cases()),
                         [](const testing::TestParamInfo<inherited_case> &case_info) { return case_info.param.name; });

// A signal that the program's starter left blocked across the exec
// (`env --block-signal`) is unblocked: each signal the program acts on does
// what it does for a program started with none blocked. A stop shows only
// where a job-control shell runs the program (the shell then writes
// down its status); every other program runs in the shell's place, which the test
// waits for itself (a shell would end with a program that an interrupt ended).
enum class blocked_action {
	sent,              // the signal sent to the program at its prompt
	typed,             // the key typed at the prompt
	window_too_small,  // the window made smaller than 80x23 at the prompt
	stopped_continued, // stopped by SIGSTOP, then continued
};

struct blocked_case {
	const char *name;
	const char *blocked; // as env --block-signal names it; empty for every signal
	blocked_action action;
	int signal_number; // for sent; 0 for SIGRTMIN
	const char *key;   // for typed
	int end_signal;    // the signal that then ends or stops the program, 0 for none
};

void PrintTo(const blocked_case &given, std::ostream *out)
{
	*out << given.name;
}

const blocked_case blocked_cases[] = {
	{"SIGINT_typed_ctrl_c", "INT", blocked_action::typed, 0, "\x03", SIGINT},
	{"SIGINT", "INT", blocked_action::sent, SIGINT, nullptr, SIGINT},
	{"SIGTERM", "TERM", blocked_action::sent, SIGTERM, nullptr, SIGTERM},
	{"SIGHUP", "HUP", blocked_action::sent, SIGHUP, nullptr, SIGHUP},
	{"SIGQUIT_typed_ctrl_backslash", "QUIT", blocked_action::typed, 0, "\x1c", SIGQUIT},
	{"SIGTSTP_typed_ctrl_z", "TSTP", blocked_action::typed, 0, "\x1a", SIGTSTP},
	{"SIGTSTP", "TSTP", blocked_action::sent, SIGTSTP, nullptr, SIGTSTP},
	{"SIGWINCH", "WINCH", blocked_action::window_too_small, 0, nullptr, 0},
	{"SIGCONT", "CONT", blocked_action::stopped_continued, 0, nullptr, 0},
	{"SIGUSR1", "USR1", blocked_action::sent, SIGUSR1, nullptr, SIGUSR1},
	{"SIGALRM", "ALRM", blocked_action::sent, SIGALRM, nullptr, SIGALRM},
	{"SIGRTMIN", "RTMIN", blocked_action::sent, 0, nullptr, -1},
	{"every_signal_then_sigwinch", "", blocked_action::window_too_small, 0, nullptr, 0},
	{"every_signal_then_sigterm", "", blocked_action::sent, SIGTERM, nullptr, SIGTERM},
};

class blocked_at_start : public testing::TestWithParam<blocked_case> {};

TEST_P(blocked_at_start, is_unblocked_and_the_signal_acts_at_the_prompt)
{
	const blocked_case &given = GetParam();
	scratch_directory directory;
	std::string program = built_program("kvantometrika");
	std::string block = *given.blocked != '\0' ? std::string("--block-signal=") + given.blocked : "--block-signal";
	bool job_shell = given.end_signal == SIGTSTP;
	std::string script =
		job_shell ? "set -m; env " + block + " \"$0\"; echo \"status $?\" >status" : "exec env " + block + " \"$0\"";
	pty_session_ptr session = start_program({"/bin/bash", "-c", script, program}, program_options(directory.path));
	ASSERT_TRUE(wait_for_prompt(session.get(), run_timeout_ms)) << pty_screen_text(session.get());
	int pid = job_shell ? wait_for_child_running(session.get(), program, end_timeout_ms)
	                    : (wait_for_exec(session.get(), program, end_timeout_ms) ? pty_pid(session.get()) : -1);
	ASSERT_GT(pid, 0) << "the program never ran";
	int end_signal = given.end_signal == -1 ? SIGRTMIN : given.end_signal;
	switch (given.action) {
	case blocked_action::sent: kill(pid, given.signal_number != 0 ? given.signal_number : SIGRTMIN); break;
	case blocked_action::typed: pty_send(session.get(), given.key); break;
	case blocked_action::window_too_small:
		pty_resize(session.get(), 20, 60);
		EXPECT_TRUE(pty_wait_for_row(session.get(), 1, "Window too small: needs 80x23", end_timeout_ms))
			<< pty_screen_text(session.get());
		break;
	case blocked_action::stopped_continued: {
		ASSERT_TRUE(pty_wait_quiet(session.get(), 200, end_timeout_ms));
		kill(pid, SIGSTOP);
		for (int waited = 0; waited < end_timeout_ms && process_state(pid) != 'T'; waited += 5)
			pty_pump(session.get(), 5);
		ASSERT_EQ(process_state(pid), 'T');
		// The continue sends the whole screen anew.
		std::size_t before = pty_bytes_received(session.get());
		kill(pid, SIGCONT);
		for (int waited = 0; waited < end_timeout_ms && pty_bytes_received(session.get()) == before; waited += 5)
			pty_pump(session.get(), 5);
		EXPECT_GT(pty_bytes_received(session.get()), before) << "nothing drawn after the continue";
		break;
	}
	}
	if (job_shell) {
		EXPECT_EQ(wait_for_file_line(session.get(), directory.path / "status", end_timeout_ms),
		          "status " + std::to_string(128 + end_signal) + "\n")
			<< pty_screen_text(session.get());
	} else if (end_signal != 0) {
		int status = wait_status_within(session.get(), end_timeout_ms);
		ASSERT_NE(status, -1) << "the signal did nothing";
		ASSERT_TRUE(WIFSIGNALED(status)) << "exit code " << exit_code_of(status);
		EXPECT_EQ(WTERMSIG(status), end_signal);
	} else {
		pty_send(session.get(), "n");
		EXPECT_EQ(exit_code_of(wait_status_within(session.get(), end_timeout_ms)), 0);
	}
}

INSTANTIATE_TEST_SUITE_P(host, blocked_at_start, testing::ValuesIn(blocked_cases),
                         [](const testing::TestParamInfo<blocked_case> &case_info) {
							 return std::string(case_info.param.name);
						 });

TEST(nonblocking_output, is_waited_out_and_the_whole_screen_arrives)
{
	scratch_directory directory;
	pty_session_ptr session =
		start_program({built_program("tests/robust/nonblocking_output"), built_program("kvantometrika")},
	                  program_options(directory.path));
	ASSERT_TRUE(pty_wait_for_text(session.get(), 1, 27, "KVANTOMETRIKA v3.11", run_timeout_ms))
		<< pty_screen_text(session.get());
	// Ctrl-S stops the terminal's output: every write of the run meets
	// EAGAIN until Ctrl-Q lets the output go on.
	pty_send(session.get(), "\x13");
	std::this_thread::sleep_for(std::chrono::milliseconds(1500));
	pty_send(session.get(), "\x11");
	ASSERT_TRUE(wait_for_prompt(session.get(), run_timeout_ms)) << pty_screen_text(session.get());
	ASSERT_TRUE(pty_wait_quiet(session.get(), 300, run_timeout_ms));
	int status = 0;
	ASSERT_FALSE(pty_exited(session.get(), &status)) << "ended with exit code " << exit_code_of(status) << "\n"
													 << pty_screen_text(session.get());
	std::vector<std::string> rows = screen_rows(session.get());
	for (int row = 1; row <= 19; row++)
		EXPECT_EQ(rows[row - 1], literal::screen_at_the_prompt[row - 1]) << "row " << row;
	EXPECT_EQ(rows[20], "");
	pty_send(session.get(), "n");
	EXPECT_EQ(exit_code_of(wait_status_within(session.get(), end_timeout_ms)), 0);
}

} // namespace
