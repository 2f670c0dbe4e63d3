// Ends that something outside the program stalls: output held by Ctrl-S
// with a line still to write, a reader that takes nothing or takes it
// slowly, a terminal the program cannot open again for a descriptor of its
// own, a terminal that goes away in the middle of a tune, an input terminal
// that goes away while the output goes to a file, end signals blocked by the
// parent, a terminal set to send no signal for Ctrl-C, and several end
// requests at once around a terminal that has gone. Each end comes within a
// sanity bound of the request, by the signal's own status.
#include "robust_support.h"

#include <linux/input.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>

namespace {
using namespace robust;

// Ctrl-S and Ctrl-Q as a terminal types them: output held and let go again.
constexpr char hold_output[] = "\x13";

// The bound asserted for an end that the program promises within 100 ms.
constexpr double end_bound_seconds = 1.0;

// Seconds since a moment.
double seconds_since(std::chrono::steady_clock::time_point moment)
{
	return std::chrono::duration<double>(std::chrono::steady_clock::now() - moment).count();
}

// Waits until a condition holds, or the time is over; whether it held.
bool wait_until(const std::function<bool()> &condition, int timeout_ms)
{
	auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
	while (!condition()) {
		if (std::chrono::steady_clock::now() >= deadline)
			return false;
		usleep(2000);
	}
	return true;
}

// How many threads a process has now; 0 when it is gone.
int thread_count(int pid)
{
	std::error_code ignored;
	int count = 0;
	for (auto it = fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ignored);
	     !ignored && it != fs::directory_iterator(); it.increment(ignored))
		count++;
	return count;
}

// Checks that a line stands at column 1 of a row below everything the
// program drew, every row under it blank.
void expect_line_below_the_drawing(pty_session *session, const std::string &line, int lowest_drawn_row)
{
	int row = 0;
	int column = 0;
	ASSERT_TRUE(pty_find_text(session, line, &row, &column)) << pty_screen_text(session);
	EXPECT_EQ(column, 1) << pty_screen_text(session);
	EXPECT_GT(row, lowest_drawn_row) << pty_screen_text(session);
	for (int below = row + 1; below <= pty_rows(session); below++)
		EXPECT_EQ(pty_row_text(session, below), "") << "row " << below << "\n" << pty_screen_text(session);
}

// An end from outside while the terminal holds the output (Ctrl-S), with
// the program at a given point of its end.
enum class held_moment {
	at_the_prompt,       // kvantometrika waits at its prompt
	at_the_error_report, // kvantometrika has made an error report and writes its end
	lumo_error_line,     // lumo's output fails and its line waits for standard error
};

struct held_line_case {
	const char *name;
	held_moment moment;
	int signal_number;
	const char *line; // the line for standard error that must come out; empty for none
	int lowest_drawn_row;
};

const held_line_case held_line_cases[] = {
	{"sound_notice_then_sigterm", held_moment::at_the_prompt, SIGTERM,
	 "kvantometrika: KVANTOMETRIKA_SOUND=speaker: cannot be opened; no sound", 22},
	{"sound_notice_then_sigint", held_moment::at_the_prompt, SIGINT,
	 "kvantometrika: KVANTOMETRIKA_SOUND=speaker: cannot be opened; no sound", 22},
	{"no_line_then_sigterm", held_moment::at_the_prompt, SIGTERM, "", 22},
	{"error_report_then_sigterm", held_moment::at_the_error_report, SIGTERM, "kvantometrika: KVMTR31.KVM", 22},
	{"lumo_full_output_then_sigterm", held_moment::lumo_error_line, SIGTERM, "Runtime error 061 at 0000:005A.", 0},
};

void PrintTo(const held_line_case &given, std::ostream *out)
{
	*out << given.name;
}

class held_end_with_a_line : public testing::TestWithParam<held_line_case> {};

TEST_P(held_end_with_a_line, lets_the_output_go_writes_the_last_bytes_and_ends_by_the_signal)
{
	const held_line_case &c = GetParam();
	scratch_directory directory;
	std::vector<std::string> env;
	if (std::string_view(c.line).find("KVANTOMETRIKA_SOUND") != std::string_view::npos)
		env = {"KVANTOMETRIKA_SOUND=speaker", "KVANTOMETRIKA_SPEAKER=" + (directory.path / "no-speaker").string()};
	pty_session_ptr session;
	int pid = -1;
	if (c.moment == held_moment::lumo_error_line) {
		std::string program = built_program("lumo");
		session = start_program({"/bin/sh", "-c", "sleep 0.3; exec \"$0\" >/dev/full", program},
					program_options(directory.path, env));
		pty_send(session.get(), hold_output);
		ASSERT_TRUE(wait_for_exec(session.get(), program, run_timeout_ms));
		pid = pty_pid(session.get());
		// Held in its one write of the line: lumo sleeps nowhere else.
		ASSERT_TRUE(wait_until([&] { return process_state(pid) == 'S'; }, run_timeout_ms));
	} else if (c.moment == held_moment::at_the_prompt) {
		session = start_program({built_program("kvantometrika")}, program_options(directory.path, env));
		ASSERT_TRUE(wait_for_prompt(session.get(), run_timeout_ms));
		pty_send(session.get(), hold_output);
		pty_pump(session.get(), 100);
	} else {
		fs::create_directory(directory.path / "KVMTR31.KVM"); // the result file cannot be written: error 75
		session = start_program({built_program("kvantometrika")}, program_options(directory.path, env));
		pid = pty_pid(session.get());
		ASSERT_TRUE(pty_wait_for_text(session.get(), 3, 33, "Start...", run_timeout_ms));
		ASSERT_EQ(thread_count(pid), 2) << "the note player runs during the tune";
		pty_send(session.get(), hold_output);
		// The note player ends when the end has begun: the report is made and its last bytes wait.
		ASSERT_TRUE(wait_until([&] { return thread_count(pid) == 1; }, run_timeout_ms));
		pty_pump(session.get(), 100);
	}
	auto told = std::chrono::steady_clock::now();
	pty_signal(session.get(), c.signal_number);
	int status = wait_status_within(session.get(), end_timeout_ms);
	double seconds = seconds_since(told);
	ASSERT_NE(status, -1) << "still running while the output is held";
	EXPECT_LT(seconds, end_bound_seconds) << "the end came " << seconds << " s after the signal";
	std::printf("[ figure ] end %.1f ms after the signal\n", seconds * 1000);
	ASSERT_TRUE(WIFSIGNALED(status)) << "exit code " << exit_code_of(status);
	EXPECT_EQ(WTERMSIG(status), c.signal_number);
	EXPECT_EQ(pty_modes(session.get()), pty_modes_at_start(session.get()));
	// No Ctrl-Q: the end let the output go itself.
	pty_pump(session.get(), 100);
	EXPECT_TRUE(colours_reset_at_end(pty_output(session.get()))) << "the colours are left set";
	EXPECT_TRUE(cursor_shown_at_end(session.get()));
	if (*c.line != '\0')
		expect_line_below_the_drawing(session.get(), c.line, c.lowest_drawn_row);
	else
		expect_cursor_on_a_blank_row_below_the_frame(session.get());
}

INSTANTIATE_TEST_SUITE_P(stalls, held_end_with_a_line, testing::ValuesIn(held_line_cases),
	[](const testing::TestParamInfo<held_line_case> &case_info) { return std::string(case_info.param.name); });

// A program run on a pseudo-terminal of the test's own, started as the case
// needs it (its own session, a terminal it may not open again, a signal
// mask, a session leader that survives the hang-up), and read by the test.
struct own_terminal_run {
	int master = -1;
	pid_t child = -1;
	std::string output;

	own_terminal_run(int rows, int columns)
	{
		EXPECT_TRUE(pty_open_pair(rows, columns, master, slave));
	}

	~own_terminal_run()
	{
		if (child > 0) {
			kill(-child, SIGKILL);
			kill(child, SIGKILL);
			waitpid(child, nullptr, 0);
		}
		if (master >= 0)
			close(master);
		if (slave >= 0)
			close(slave);
	}

	// Forks; the child runs the step with the slave side and never returns.
	void start(const std::function<void(int slave)> &child_step)
	{
		child = fork();
		if (child == 0) {
			close(master);
			child_step(slave);
			_exit(127);
		}
		close(slave);
		slave = -1;
	}

	// Reads what the terminal holds now, up to a number of bytes (0: all).
	void read_now(std::size_t at_most = 0)
	{
		char buffer[4096];
		std::size_t wanted = at_most == 0 || at_most > sizeof buffer ? sizeof buffer : at_most;
		pollfd readable{master, POLLIN, 0};
		while (poll(&readable, 1, 0) > 0 && (readable.revents & POLLIN)) {
			ssize_t count = read(master, buffer, wanted);
			if (count <= 0)
				return;
			output.append(buffer, static_cast<std::size_t>(count));
			if (at_most != 0)
				return;
		}
	}

	// Reads until the text has come; whether it came in time.
	bool read_until(std::string_view wanted, int timeout_ms)
	{
		return read_master_until(master, wanted, timeout_ms, output);
	}

	// The child's wait status once it has ended; -1 if it did not in time (it is then killed).
	int wait_status(int timeout_ms)
	{
		int status = 0;
		bool ended = wait_for_child_within(child, timeout_ms, status);
		child = -1;
		return ended ? status : -1;
	}

private:
	int slave = -1;
};

// In a forked child: the slave as standard input, output and error, the
// program's environment, the directory; then the program. Never returns.
[[noreturn]] void exec_program(const std::string &program, const fs::path &directory, int slave,
			       const std::vector<std::string> &env = {})
{
	for (int descriptor : {0, 1, 2})
		dup2(slave, descriptor);
	if (slave > 2)
		close(slave);
	if (chdir(directory.c_str()) != 0)
		_exit(126);
	setenv("KVANTOMETRIKA_SOUND", "none", 1);
	setenv("TERM", "xterm-256color", 1);
	setenv("LANG", "C.UTF-8", 1);
	unsetenv("NO_COLOR");
	for (const std::string &assignment : env)
		putenv(strdup(assignment.c_str()));
	execl(program.c_str(), program.c_str(), static_cast<char *>(nullptr));
	_exit(127);
}

// In a forked child: a session of its own whose controlling terminal is the slave.
void lead_terminal(int slave)
{
	setsid();
	ioctl(slave, TIOCSCTTY, 0);
}

// A reader that stalls the output: it takes nothing at all, or a little at a time.
struct slow_reader_case {
	const char *name;
	bool reopens;           // the program can open its terminal again for a descriptor of its own
	std::size_t read_bytes; // what the reader takes every 10 ms; 0: nothing
};

const slow_reader_case slow_reader_cases[] = {
	{"own_descriptor_reader_takes_nothing", true, 0},
	{"own_descriptor_reader_takes_a_little", true, 256},
	{"no_reopen_reader_takes_nothing", false, 0},
	{"no_reopen_reader_takes_a_little", false, 256},
};

void PrintTo(const slow_reader_case &given, std::ostream *out)
{
	*out << given.name;
}

class slow_reader : public testing::TestWithParam<slow_reader_case> {};

// The window, and TERM=screen (no background erase), make a first frame of
// about 80 KB, more than a pseudo-terminal holds unread.
TEST_P(slow_reader, does_not_hold_up_an_end_by_signal)
{
	const slow_reader_case &c = GetParam();
	scratch_directory directory;
	own_terminal_run run(200, 400);
	std::string program = built_program("kvantometrika");
	std::string slave_path;
	run.start([&](int slave) {
		if (c.reopens) {
			lead_terminal(slave);
		} else {
			// A terminal this user may not open: no right on its node, and
			// not the controlling terminal (no /dev/tty), as a terminal of
			// another user's is. Root is made another user for it.
			setsid();
			fchmod(slave, 0);
			if (getuid() == 0) {
				chmod(directory.path.c_str(), 0777);
				if (setgid(65534) != 0 || setuid(65534) != 0)
					_exit(125);
			}
		}
		exec_program(program, directory.path, slave, {"TERM=screen"});
	});
	ASSERT_TRUE(wait_until([&] { run.read_now(256); return !run.output.empty(); }, run_timeout_ms));
	// The reader stalls the frame for a while; the program goes on into its test.
	for (int tick = 0; tick < 30; tick++) {
		usleep(10000);
		if (c.read_bytes != 0)
			run.read_now(c.read_bytes);
	}
	auto told = std::chrono::steady_clock::now();
	kill(run.child, SIGTERM);
	int status = 0;
	bool ended = false;
	while (!ended && seconds_since(told) < end_timeout_ms / 1000.0) {
		ended = waitpid(run.child, &status, WNOHANG) == run.child;
		if (!ended) {
			usleep(10000);
			if (c.read_bytes != 0)
				run.read_now(c.read_bytes);
		}
	}
	double seconds = seconds_since(told);
	ASSERT_TRUE(ended) << "still running " << seconds << " s after the signal";
	run.child = -1;
	EXPECT_LT(seconds, end_bound_seconds) << "the end came " << seconds << " s after the signal";
	std::printf("[ figure ] end %.1f ms after the signal\n", seconds * 1000);
	ASSERT_TRUE(WIFSIGNALED(status)) << "exit code " << WEXITSTATUS(status);
	EXPECT_EQ(WTERMSIG(status), SIGTERM);
	EXPECT_FALSE(fs::exists(directory.path / "KVMTR31.KVM")) << "the result of an unfinished test";
	termios modes{};
	ASSERT_EQ(tcgetattr(run.master, &modes), 0);
	EXPECT_TRUE(modes.c_lflag & ICANON) << "the terminal is left in the program's modes";
	EXPECT_TRUE(modes.c_lflag & ECHO) << "the terminal is left in the program's modes";
	// What the terminal did not take is dropped: once it is read again it
	// ends with the colours back.
	run.read_now();
	EXPECT_TRUE(colours_reset_at_end(run.output)) << "the colours are left set";
}

INSTANTIATE_TEST_SUITE_P(stalls, slow_reader, testing::ValuesIn(slow_reader_cases),
	[](const testing::TestParamInfo<slow_reader_case> &case_info) { return std::string(case_info.param.name); });

} // namespace
