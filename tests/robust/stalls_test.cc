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

#include <algorithm>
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
	// A hang-up from another process (as timeout -s HUP sends) is an end request as SIGTERM is.
	{"no_line_then_sighup", held_moment::at_the_prompt, SIGHUP, "", 22},
	{"error_report_then_sighup", held_moment::at_the_error_report, SIGHUP, "kvantometrika: KVMTR31.KVM", 22},
	{"lumo_full_output_then_sighup", held_moment::lumo_error_line, SIGHUP, "Runtime error 061 at 0000:005A.", 0},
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
		ASSERT_TRUE(wait_until([&] { return thread_count(pid) == 2; }, run_timeout_ms)) << "no note player in the tune";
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
                         [](const testing::TestParamInfo<held_line_case> &case_info) {
							 return std::string(case_info.param.name);
						 });

// Standard error on a terminal of its own, held as well: the line for it
// comes out there once the signal has let the output go, and the end does
// not wait for it.
TEST(stalls, a_line_for_standard_error_on_another_held_terminal_does_not_hold_up_the_end)
{
	scratch_directory directory;
	int error_master = -1;
	int error_slave = -1;
	ASSERT_TRUE(pty_open_pair(25, 80, error_master, error_slave));
	std::string error_terminal = ptsname(error_master);
	pty_session_ptr session =
		start_program({"/bin/sh", "-c", "exec \"$0\" 2>\"$1\"", built_program("kvantometrika"), error_terminal},
	                  program_options(directory.path, {"KVANTOMETRIKA_SOUND=speaker",
	                                                   "KVANTOMETRIKA_SPEAKER=" + (directory.path / "none").string()}));
	ASSERT_TRUE(wait_for_prompt(session.get(), run_timeout_ms));
	pty_send(session.get(), hold_output);
	ASSERT_EQ(write(error_master, hold_output, 1), 1);
	pty_pump(session.get(), 100);
	auto told = std::chrono::steady_clock::now();
	pty_signal(session.get(), SIGTERM);
	int status = wait_status_within(session.get(), end_timeout_ms);
	double seconds = seconds_since(told);
	std::string said;
	read_master_until(error_master, "no sound", 1000, said);
	close(error_master);
	close(error_slave);
	ASSERT_NE(status, -1) << "still running while standard error is held";
	EXPECT_LT(seconds, end_bound_seconds);
	ASSERT_TRUE(WIFSIGNALED(status));
	EXPECT_EQ(WTERMSIG(status), SIGTERM);
	EXPECT_NE(said.find("kvantometrika: KVANTOMETRIKA_SOUND=speaker: cannot be opened; no sound"), std::string::npos)
		<< said;
}

// A program run on a pseudo-terminal of the test's own, started as the case
// needs it (its own session, a terminal it may not open again, a signal
// mask, a session leader that survives the hang-up), and read by the test.
// The test's slave side goes once the program has started.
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

	// The slave side, for the options of the start.
	int slave_side() const
	{
		return slave;
	}

	// Starts the program with the options; whether it started (else the
	// reason is in failure).
	bool start(const std::vector<std::string> &argv, const spawn_options &options)
	{
		child = spawn(argv, options, &failure);
		close(slave);
		slave = -1;
		return child > 0;
	}

	std::string failure;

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

// The program as the leader of a session of its own whose controlling
// terminal (and every standard stream) is the slave, in the directory, with
// no sound, TERM xterm-256color, the C.UTF-8 locale and no NO_COLOR; the
// case's variables on top.
spawn_options leading_the_terminal(const fs::path &directory, int slave, const std::vector<std::string> &env = {})
{
	spawn_options options = terminal_leader(directory, slave);
	options.unset = {"NO_COLOR"};
	options.set.insert(options.set.end(), env.begin(), env.end());
	return options;
}

// How many descriptors of a process are open on a path.
int descriptors_on(int pid, const std::string &path)
{
	std::error_code ignored;
	int count = 0;
	for (auto it = fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ignored);
	     !ignored && it != fs::directory_iterator(); it.increment(ignored))
		count += fs::read_symlink(it->path(), ignored) == path;
	return count;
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
	spawn_options options = leading_the_terminal(directory.path, run.slave_side(), {"TERM=screen"});
	std::vector<std::string> argv = {program};
	if (!c.reopens) {
		// A terminal this user may not open: no right on its node, and not
		// the controlling terminal (no /dev/tty), as a terminal of another
		// user's is. Root runs the program without the rights that override
		// a node's mode, dropped from its bounding set by setpriv.
		options.controlling_terminal = -1;
		options.input = options.output = options.error = spawn_stream::to(run.slave_side());
		ASSERT_EQ(fchmod(run.slave_side(), 0), 0);
		if (getuid() == 0)
			argv = {"setpriv", "--bounding-set", "-dac_override,-dac_read_search", "--", program};
	}
	ASSERT_TRUE(run.start(argv, options)) << run.failure;
	ASSERT_TRUE(wait_until(
		[&] {
			run.read_now(256);
			return !run.output.empty();
		},
		run_timeout_ms));
	// The reader stalls the frame; the program goes on into its test, whose
	// start tune the note player's thread shows. Stopped there, before any
	// result can be written, the program is told to end and continued.
	ASSERT_TRUE(wait_until(
		[&] {
			if (c.read_bytes != 0)
				run.read_now(c.read_bytes);
			return thread_count(run.child) == 2;
		},
		run_timeout_ms))
		<< "no note player: the start tune never began";
	kill(run.child, SIGSTOP);
	ASSERT_TRUE(wait_until([&] { return process_state(run.child) == 'T'; }, run_timeout_ms));
	ASSERT_EQ(thread_count(run.child), 2) << "stopped outside a tune";
	ASSERT_FALSE(fs::exists(directory.path / "KVMTR31.KVM")) << "stopped once the test had ended";
	// Standard input, output and error alone, or a descriptor of its own besides.
	EXPECT_EQ(descriptors_on(run.child, ptsname(run.master)), c.reopens ? 4 : 3);
	auto told = std::chrono::steady_clock::now();
	kill(run.child, SIGTERM);
	kill(run.child, SIGCONT);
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
                         [](const testing::TestParamInfo<slow_reader_case> &case_info) {
							 return std::string(case_info.param.name);
						 });

// The end of the input, with a reader that takes nothing of a screen larger
// than a pseudo-terminal holds unread: the run completes, and its end waits
// for the terminal to take the last screen as long as it takes nothing,
// asleep (no wake-up, no processor time), as a normal end does; an end
// request or the terminal's going then ends it at once, by its own status.
struct unread_end_case {
	const char *name;
	int signal_number; // sent to the program; 0: the terminal goes away instead
	int status_signal; // the signal the end's status gives (the program leads its session)
};

const unread_end_case unread_end_cases[] = {
	{"then_sigterm", SIGTERM, SIGTERM},
	{"then_sighup", SIGHUP, SIGHUP},
	{"then_the_terminal_goes", 0, SIGHUP},
};

void PrintTo(const unread_end_case &given, std::ostream *out)
{
	*out << given.name;
}

class end_of_input_over_a_terminal_nobody_reads : public testing::TestWithParam<unread_end_case> {};

TEST_P(end_of_input_over_a_terminal_nobody_reads, waits_asleep_for_the_last_screen_until_an_end_request)
{
	const unread_end_case &c = GetParam();
	scratch_directory directory;
	own_terminal_run run(200, 400);
	spawn_options options = leading_the_terminal(directory.path, run.slave_side(), {"TERM=screen"});
	options.input = spawn_stream::to_null();
	ASSERT_TRUE(run.start({built_program("kvantometrika")}, options)) << run.failure;
	// The run completes: its result is written, the end tune's player is gone.
	ASSERT_TRUE(wait_until([&] { return fs::exists(directory.path / "KVMTR31.KVM"); }, run_timeout_ms));
	ASSERT_TRUE(wait_until([&] { return thread_count(run.child) == 1; }, run_timeout_ms));
	ASSERT_TRUE(wait_until([&] { return process_state(run.child) == 'S'; }, run_timeout_ms));
	long wakes_before = wake_ups(run.child);
	double processor_before = processor_seconds(run.child);
	usleep(300000);
	int status = 0;
	ASSERT_NE(waitpid(run.child, &status, WNOHANG), run.child)
		<< "ended with the last screen not taken, status " << status;
	EXPECT_EQ(wake_ups(run.child) - wakes_before, 0) << "woke while the terminal took nothing";
	EXPECT_EQ(processor_seconds(run.child), processor_before);
	auto told = std::chrono::steady_clock::now();
	if (c.signal_number != 0) {
		kill(run.child, c.signal_number);
	} else {
		close(run.master);
		run.master = -1;
	}
	status = run.wait_status(end_timeout_ms);
	double seconds = seconds_since(told);
	ASSERT_NE(status, -1) << "still running " << seconds << " s after the end was asked";
	EXPECT_LT(seconds, end_bound_seconds) << "the end came " << seconds << " s after it was asked";
	std::printf("[ figure ] end %.1f ms after it was asked\n", seconds * 1000);
	ASSERT_TRUE(WIFSIGNALED(status)) << "exit code " << WEXITSTATUS(status);
	EXPECT_EQ(WTERMSIG(status), c.status_signal);
	EXPECT_TRUE(fs::exists(directory.path / "KVMTR31.KVM")) << "the finished test's result";
	if (run.master >= 0) {
		termios modes{};
		ASSERT_EQ(tcgetattr(run.master, &modes), 0);
		EXPECT_TRUE(modes.c_lflag & ICANON) << "the terminal is left in the program's modes";
		run.read_now();
		EXPECT_TRUE(colours_reset_at_end(run.output)) << "the colours are left set";
	}
}

INSTANTIATE_TEST_SUITE_P(stalls, end_of_input_over_a_terminal_nobody_reads, testing::ValuesIn(unread_end_cases),
                         [](const testing::TestParamInfo<unread_end_case> &case_info) {
							 return std::string(case_info.param.name);
						 });

// A window larger than the terminal takes at once, on a terminal without
// background erase (every cleared cell painted): the rest of the first
// frame goes out while the start tune plays, as at the prompt, so that
// "Start..." is shown before the test has ended.
TEST(stalls, a_first_frame_larger_than_the_terminal_takes_goes_out_during_the_start_tune)
{
	scratch_directory directory;
	pty_options options = program_options(directory.path, {"TERM=tmux-256color"}, 60, 240);
	options.erase_in_default_colours = true;
	pty_session_ptr session = start_program({built_program("kvantometrika")}, options);
	ASSERT_TRUE(wait_for_prompt(session.get(), run_timeout_ms)) << pty_screen_text(session.get());
	const std::string &output = pty_output(session.get());
	std::size_t caption = output.find("Start...");
	ASSERT_NE(caption, std::string::npos) << "\"Start...\" never shown";
	EXPECT_LT(caption, output.find("End Test"));
	float steps_per_second = 0;
	float elapsed_seconds = 0;
	ASSERT_TRUE(read_result_figures(directory.path, steps_per_second, elapsed_seconds));
	EXPECT_LT(elapsed_seconds, 2.0f) << "the figure holds the terminal's time";
	pty_send(session.get(), "n");
	EXPECT_EQ(exit_code_of(wait_status_within(session.get(), end_timeout_ms)), 0);
	expect_terminal_restored(session.get());
}

// A shell that leads the terminal's session and runs the program as its
// own child, surviving the hang-up (caught by a trap, so the program keeps
// the default action); it exits with the program's status as a shell gives
// it (128 and the signal for a program a signal ended).
std::vector<std::string> run_by_a_session_leader(const std::string &program)
{
	return {"/bin/sh", "-c", "trap : HUP; \"$0\" \"$@\"; exit $?", program};
}

// The PC speaker recorded through a FIFO in place of its event device.
struct recorded_speaker {
	fs::path fifo;
	int reader = -1;
	std::vector<int> events; // tone values in Hz, 0 for off

	explicit recorded_speaker(const fs::path &directory) : fifo(directory / "pcspkr")
	{
		EXPECT_EQ(mkfifo(fifo.c_str(), 0600), 0);
		reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
		EXPECT_GE(reader, 0);
	}

	~recorded_speaker()
	{
		if (reader >= 0)
			close(reader);
	}

	std::vector<std::string> env() const
	{
		return {"KVANTOMETRIKA_SOUND=speaker", "KVANTOMETRIKA_SPEAKER=" + fifo.string()};
	}

	// Reads the events written so far.
	void read_events()
	{
		input_event event{};
		while (read(reader, &event, sizeof event) == static_cast<ssize_t>(sizeof event))
			if (event.type == EV_SND)
				events.push_back(event.value);
	}

	// Whether a tone sounds now (the last event is not "off").
	bool sounding()
	{
		read_events();
		return !events.empty() && events.back() != 0;
	}
};

TEST(stalls, a_terminal_gone_in_a_tune_without_a_hang_up_signal_ends_the_tune_at_once_with_129)
{
	scratch_directory directory;
	recorded_speaker speaker(directory.path);
	own_terminal_run run(25, 80);
	std::string program = built_program("kvantometrika");
	ASSERT_TRUE(run.start(run_by_a_session_leader(program),
	                      leading_the_terminal(directory.path, run.slave_side(), speaker.env())))
		<< run.failure;
	ASSERT_TRUE(run.read_until("Start...", run_timeout_ms)) << run.output;
	// The first note of the start tune sounds: the terminal goes away.
	ASSERT_TRUE(wait_until(
		[&] {
			run.read_now();
			return speaker.sounding();
		},
		run_timeout_ms));
	std::size_t tones_before = speaker.events.size();
	auto gone = std::chrono::steady_clock::now();
	close(run.master);
	run.master = -1;
	int status = run.wait_status(end_timeout_ms);
	double seconds = seconds_since(gone);
	ASSERT_NE(status, -1) << "still running after its terminal went away";
	EXPECT_LT(seconds, end_bound_seconds) << "the end came " << seconds << " s after the terminal went";
	std::printf("[ figure ] end %.1f ms after the terminal went\n", seconds * 1000);
	ASSERT_TRUE(WIFEXITED(status));
	EXPECT_EQ(WEXITSTATUS(status), 128 + SIGHUP);
	speaker.read_events();
	for (std::size_t at = tones_before; at < speaker.events.size(); at++)
		EXPECT_EQ(speaker.events[at], 0) << "a tone of " << speaker.events[at] << " Hz after the terminal went";
	EXPECT_FALSE(fs::exists(directory.path / "KVMTR31.KVM")) << "the result of an unfinished test";
}

TEST(stalls, an_input_terminal_gone_while_the_output_goes_to_a_file_ends_with_129)
{
	scratch_directory directory;
	own_terminal_run run(25, 80);
	std::string program = built_program("kvantometrika");
	fs::path screen = directory.path / "screen.txt";
	// Standard input and error on the terminal, the output to the file; the
	// test's own TERM and locale.
	int file = open(screen.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
	ASSERT_GE(file, 0);
	spawn_options options;
	options.own_session = true;
	options.controlling_terminal = run.slave_side();
	options.output = spawn_stream::to(file);
	options.directory = directory.path;
	options.set = {"KVANTOMETRIKA_SOUND=none"};
	bool started = run.start(run_by_a_session_leader(program), options);
	close(file);
	ASSERT_TRUE(started) << run.failure;
	ASSERT_TRUE(wait_until([&] { return file_bytes(screen).find(literal::prompt_question) != std::string::npos; },
	                       run_timeout_ms));
	close(run.master);
	run.master = -1;
	int status = run.wait_status(end_timeout_ms);
	ASSERT_NE(status, -1) << "still at a prompt no one can answer";
	ASSERT_TRUE(WIFEXITED(status));
	EXPECT_EQ(WEXITSTATUS(status), 128 + SIGHUP);
}

// A background job (a shell with job control leads the terminal) whose
// output the terminal holds: the program may neither let the hold go nor
// drop the terminal's queue, which only the foreground may do. Its normal
// end (the end of its input) waits for the terminal; an end request then
// ends it within the request's bound all the same, whatever is left unsaid.
TEST(stalls, an_end_request_over_held_output_a_background_job_may_not_let_go_ends_within_the_bound)
{
	scratch_directory directory;
	own_terminal_run run(25, 80);
	std::string program = built_program("kvantometrika");
	ASSERT_TRUE(run.start({"/bin/sh", "-c", "set -m; \"$0\" </dev/null & wait $!", program},
	                      leading_the_terminal(directory.path, run.slave_side())))
		<< run.failure;
	ASSERT_EQ(write(run.master, hold_output, 1), 1);
	int pid = -1;
	ASSERT_TRUE(wait_until(
		[&] {
			pid = only_child_of(run.child);
			return pid > 0 && fs::exists(directory.path / "KVMTR31.KVM");
		},
		run_timeout_ms));
	ASSERT_TRUE(wait_until([&] { return thread_count(pid) == 1 && process_state(pid) == 'S'; }, run_timeout_ms));
	auto told = std::chrono::steady_clock::now();
	kill(pid, SIGTERM);
	bool ended = wait_until(
		[&] {
			char state = process_state(pid);
			return state == 'Z' || state == '\0';
		},
		end_timeout_ms);
	double seconds = seconds_since(told);
	ASSERT_TRUE(ended) << "still running " << seconds << " s after the signal";
	EXPECT_LT(seconds, end_bound_seconds) << "the end came " << seconds << " s after the signal";
	std::printf("[ figure ] end %.1f ms after the signal\n", seconds * 1000);
	// The shell tells of the job's end on the held terminal: let go, it gives the job's status.
	ASSERT_EQ(write(run.master, "\x11", 1), 1);
	int status = 0;
	ASSERT_TRUE(wait_until(
		[&] {
			run.read_now();
			return waitpid(run.child, &status, WNOHANG) == run.child;
		},
		end_timeout_ms));
	run.child = -1;
	ASSERT_TRUE(WIFEXITED(status));
	EXPECT_EQ(WEXITSTATUS(status), 128 + SIGTERM);
}

// A window made too small while the start tune plays shows its notice
// while the tune still plays: the tune's wait takes in the window's news.
// The test tells the order from its own reads: the speaker's events read
// before the terminal's output, a second note there with no notice yet is
// the fault; the notice read first, then the events with one note, is the
// pass. A run the test watched too late to tell (a busy machine) is run
// again.
TEST(stalls, a_window_made_too_small_in_the_start_tune_shows_its_notice_while_the_first_note_plays)
{
	constexpr int attempts = 3;
	const std::string notice = "Window too small: needs 80x23";
	auto notes_in = [](const recorded_speaker &speaker) {
		return static_cast<int>(
			std::count_if(speaker.events.begin(), speaker.events.end(), [](int value) { return value != 0; }));
	};
	bool told = false;
	for (int attempt = 1; attempt <= attempts && !told; attempt++) {
		SCOPED_TRACE("run " + std::to_string(attempt));
		scratch_directory directory;
		recorded_speaker speaker(directory.path);
		own_terminal_run run(25, 80);
		ASSERT_TRUE(run.start({built_program("kvantometrika")},
		                      leading_the_terminal(directory.path, run.slave_side(), speaker.env())))
			<< run.failure;
		// The first note of the start tune ("d f") sounds: the window shrinks.
		ASSERT_TRUE(wait_until(
			[&] {
				run.read_now();
				return speaker.sounding();
			},
			run_timeout_ms));
		winsize small{};
		small.ws_row = 12;
		small.ws_col = 50;
		ASSERT_EQ(ioctl(run.master, TIOCSWINSZ, &small), 0);
		speaker.read_events();
		if (notes_in(speaker) > 1)
			continue; // the second note had begun before the window changed
		bool shown = false;
		ASSERT_TRUE(wait_until(
			[&] {
				speaker.read_events();
				int notes_before = notes_in(speaker);
				run.read_now();
				shown = run.output.find(notice) != std::string::npos;
				// The tune's wait takes the news in at once: its second note has not begun.
				EXPECT_FALSE(!shown && notes_before > 1)
					<< "the notice came only after the first note of the start tune";
				return shown || notes_before > 1;
			},
			run_timeout_ms))
			<< run.output;
		if (!shown)
			return;
		speaker.read_events();
		if (notes_in(speaker) > 1)
			continue; // the notice and the second note came before the test looked again
		told = true;
		EXPECT_FALSE(fs::exists(directory.path / "KVMTR31.KVM")) << "the notice came after the test";
	}
	EXPECT_TRUE(told) << "in " << attempts
					  << " runs the test never looked early enough to tell the notice from the second note";
}

// A terminal that is only some of the program's standard streams, in a
// session of the program's own with no controlling terminal (setsid), so
// that no hang-up signal comes when it goes: the others go to a file, and
// an input not on the terminal is a pipe that stays open. Gone in the
// start tune, it ends the program at once with 129, the tune silent and no
// result of the unfinished test, whichever stream it was.
struct gone_stream_case {
	const char *name;
	bool input, output, error; // the streams on the terminal
};

const gone_stream_case gone_stream_cases[] = {
	{"input", true, false, false},
	{"output", false, true, false},
	{"error", false, false, true},
	{"all_three", true, true, true},
};

void PrintTo(const gone_stream_case &given, std::ostream *out)
{
	*out << given.name;
}

class gone_stream : public testing::TestWithParam<gone_stream_case> {};

TEST_P(gone_stream, in_the_start_tune_ends_it_at_once_with_129_and_no_result)
{
	const gone_stream_case &c = GetParam();
	scratch_directory directory;
	recorded_speaker speaker(directory.path);
	own_terminal_run run(25, 80);
	int file = open((directory.path / "streams.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
	ASSERT_GE(file, 0);
	int keys[2] = {-1, -1};
	ASSERT_EQ(pipe2(keys, O_CLOEXEC), 0);
	spawn_options options;
	options.own_session = true;
	options.input = spawn_stream::to(c.input ? run.slave_side() : keys[0]);
	options.output = spawn_stream::to(c.output ? run.slave_side() : file);
	options.error = spawn_stream::to(c.error ? run.slave_side() : file);
	options.directory = directory.path;
	options.set = speaker.env();
	options.set.push_back("TERM=xterm-256color");
	bool started = run.start({built_program("kvantometrika")}, options);
	close(file);
	close(keys[0]);
	ASSERT_TRUE(started) << run.failure;
	// The first note of the start tune sounds: the terminal goes away.
	ASSERT_TRUE(wait_until(
		[&] {
			run.read_now();
			return speaker.sounding();
		},
		run_timeout_ms));
	std::size_t tones_before = speaker.events.size();
	auto gone = std::chrono::steady_clock::now();
	close(run.master);
	run.master = -1;
	int status = run.wait_status(end_timeout_ms);
	double seconds = seconds_since(gone);
	close(keys[1]);
	ASSERT_NE(status, -1) << "still running after its terminal went away";
	EXPECT_LT(seconds, end_bound_seconds) << "the end came " << seconds << " s after the terminal went";
	std::printf("[ figure ] end %.1f ms after the terminal went\n", seconds * 1000);
	ASSERT_TRUE(WIFSIGNALED(status)) << "exit code " << WEXITSTATUS(status);
	EXPECT_EQ(WTERMSIG(status), SIGHUP);
	speaker.read_events();
	for (std::size_t at = tones_before + 1; at < speaker.events.size(); at++)
		EXPECT_EQ(speaker.events[at], 0) << "a tone of " << speaker.events[at] << " Hz after the terminal went";
	EXPECT_FALSE(fs::exists(directory.path / "KVMTR31.KVM")) << "the result of an unfinished test";
}

INSTANTIATE_TEST_SUITE_P(stalls, gone_stream, testing::ValuesIn(gone_stream_cases),
                         [](const testing::TestParamInfo<gone_stream_case> &case_info) {
							 return std::string(case_info.param.name);
						 });

// An end signal that the parent left blocked across the exec.
struct blocked_case {
	const char *name;
	const char *typed; // typed at the terminal, or nullptr
	int sent;          // sent from outside, or 0
	int expected_signal;
};

const blocked_case blocked_cases[] = {
	{"typed_ctrl_c", "\x03", 0, SIGINT},
	{"sigterm", nullptr, SIGTERM, SIGTERM},
	{"sighup", nullptr, SIGHUP, SIGHUP},
};

void PrintTo(const blocked_case &given, std::ostream *out)
{
	*out << given.name;
}

class blocked_mask : public testing::TestWithParam<blocked_case> {};

TEST_P(blocked_mask, inherited_does_not_keep_an_end_signal_away)
{
	const blocked_case &c = GetParam();
	scratch_directory directory;
	own_terminal_run run(25, 80);
	std::string program = built_program("kvantometrika");
	spawn_options options = leading_the_terminal(directory.path, run.slave_side());
	options.blocked = {SIGINT, SIGTERM, SIGHUP};
	ASSERT_TRUE(run.start({program}, options)) << run.failure;
	ASSERT_TRUE(run.read_until(literal::prompt_question, run_timeout_ms)) << run.output;
	if (c.typed != nullptr)
		ASSERT_EQ(write(run.master, c.typed, 1), 1);
	else
		kill(run.child, c.sent);
	auto told = std::chrono::steady_clock::now();
	int status = run.wait_status(end_timeout_ms);
	ASSERT_NE(status, -1) << "the signal did nothing";
	EXPECT_LT(seconds_since(told), end_bound_seconds);
	ASSERT_TRUE(WIFSIGNALED(status));
	EXPECT_EQ(WTERMSIG(status), c.expected_signal);
}

INSTANTIATE_TEST_SUITE_P(stalls, blocked_mask, testing::ValuesIn(blocked_cases),
                         [](const testing::TestParamInfo<blocked_case> &case_info) {
							 return std::string(case_info.param.name);
						 });

// A terminal set to send no signal for Ctrl-C, and when the key is typed.
struct no_signal_case {
	const char *name;
	void (*set)(termios &modes); // as stty sets it
	bool during_the_test;        // typed while the test runs, else at the prompt
};

void no_isig(termios &modes)
{
	modes.c_lflag &= static_cast<tcflag_t>(~ISIG);
}

void raw(termios &modes)
{
	cfmakeraw(&modes);
}

void intr_undefined(termios &modes)
{
	modes.c_cc[VINTR] = _POSIX_VDISABLE;
}

const no_signal_case no_signal_cases[] = {
	{"minus_isig_at_the_prompt", no_isig, false},
	{"raw_at_the_prompt", raw, false},
	{"intr_undefined_at_the_prompt", intr_undefined, false},
	{"minus_isig_during_the_test", no_isig, true},
	{"raw_during_the_test", raw, true},
	{"intr_undefined_during_the_test", intr_undefined, true},
};

void PrintTo(const no_signal_case &given, std::ostream *out)
{
	*out << given.name;
}

class no_signal_for_ctrl_c : public testing::TestWithParam<no_signal_case> {};

// The terminal modes as a text to compare.
std::string modes_of(int descriptor)
{
	termios modes{};
	if (tcgetattr(descriptor, &modes) != 0)
		return "";
	std::string text = std::to_string(modes.c_iflag) + ":" + std::to_string(modes.c_oflag) + ":" +
	                   std::to_string(modes.c_cflag) + ":" + std::to_string(modes.c_lflag);
	for (cc_t character : modes.c_cc)
		text += ":" + std::to_string(character);
	return text;
}

TEST_P(no_signal_for_ctrl_c, still_lets_ctrl_c_end_the_program_as_ctrl_c)
{
	const no_signal_case &c = GetParam();
	scratch_directory directory;
	own_terminal_run run(25, 80);
	std::string program = built_program("kvantometrika");
	termios modes{};
	ASSERT_EQ(tcgetattr(run.slave_side(), &modes), 0);
	c.set(modes);
	ASSERT_EQ(tcsetattr(run.slave_side(), TCSANOW, &modes), 0);
	ASSERT_TRUE(run.start({program}, leading_the_terminal(directory.path, run.slave_side()))) << run.failure;
	ASSERT_TRUE(run.read_until(c.during_the_test ? "Start..." : literal::prompt_question, run_timeout_ms))
		<< run.output;
	auto told = std::chrono::steady_clock::now();
	ASSERT_EQ(write(run.master, "\x03", 1), 1);
	int status = 0;
	bool ended = wait_until(
		[&] {
			run.read_now();
			return waitpid(run.child, &status, WNOHANG) == run.child;
		},
		end_timeout_ms);
	ASSERT_TRUE(ended) << "Ctrl-C did nothing";
	run.child = -1;
	EXPECT_LT(seconds_since(told), end_bound_seconds);
	ASSERT_TRUE(WIFSIGNALED(status)) << "exit code " << WEXITSTATUS(status);
	EXPECT_EQ(WTERMSIG(status), SIGINT);
	termios expected{};
	int probe[2] = {-1, -1};
	ASSERT_TRUE(pty_open_pair(25, 80, probe[0], probe[1]));
	tcgetattr(probe[1], &expected);
	c.set(expected);
	tcsetattr(probe[1], TCSANOW, &expected);
	EXPECT_EQ(modes_of(run.master), modes_of(probe[0])) << "the modes the terminal was set to are not restored";
	close(probe[0]);
	close(probe[1]);
	if (c.during_the_test) {
		EXPECT_FALSE(fs::exists(directory.path / "KVMTR31.KVM")) << "the result of an unfinished test";
	}
}

INSTANTIATE_TEST_SUITE_P(stalls, no_signal_for_ctrl_c, testing::ValuesIn(no_signal_cases),
                         [](const testing::TestParamInfo<no_signal_case> &case_info) {
							 return std::string(case_info.param.name);
						 });

// The terminal's other signal keys under modes that send no signal: only
// Ctrl-C is made to end the program, its quit and stop keys (Ctrl-backslash,
// Ctrl-Z, or the user's own) stay without a signal; a user's own key for
// the interrupt ends it as Ctrl-C does, and where only the interrupt key is
// undefined the user's quit key stays the quit. The key is typed at the
// prompt, followed by "n". A stop shows only where a job-control shell
// runs the program (the shell then writes down its status); an interrupted
// program is run in the shell's place, since the shell would end with it.
struct signal_key_case {
	const char *name;
	const char *modes; // given to stty before the program starts
	const char *key;
	int end_signal; // the signal that ends or stops the program, 0 for the end by "n"
	bool job_shell; // run by a job-control shell, else in the shell's place
};

const signal_key_case signal_key_cases[] = {
	{"minus_isig_ctrl_backslash", "-isig", "\x1c", 0, true},
	{"minus_isig_ctrl_z", "-isig", "\x1a", 0, true},
	{"minus_isig_own_quit_and_stop_keys", "-isig quit ^X susp ^Y", "\x18\x19", 0, true},
	{"raw_ctrl_backslash", "raw", "\x1c", 0, true},
	{"raw_ctrl_z", "raw", "\x1a", 0, true},
	{"minus_isig_ctrl_c", "-isig", "\x03", SIGINT, false},
	{"own_interrupt_key", "intr ^X", "\x18", SIGINT, false},
	{"interrupt_undefined_quit_key_stays", "intr undef", "\x1c", SIGQUIT, true},
	{"stop_key_with_signals_on", "sane", "\x1a", SIGTSTP, true},
};

void PrintTo(const signal_key_case &given, std::ostream *out)
{
	*out << given.name;
}

class signal_key : public testing::TestWithParam<signal_key_case> {};

TEST_P(signal_key, under_modes_that_send_no_signal_acts_only_as_the_program_makes_it)
{
	const signal_key_case &c = GetParam();
	scratch_directory directory;
	std::string script = std::string("stty ") + c.modes + "; " +
	                     (c.job_shell ? "set -m; \"$0\"; echo \"status $?\" >status" : "exec \"$0\"");
	pty_session_ptr session =
		start_program({"/bin/bash", "-c", script, built_program("kvantometrika")}, program_options(directory.path));
	ASSERT_TRUE(wait_for_prompt(session.get(), run_timeout_ms)) << pty_screen_text(session.get());
	pty_send(session.get(), std::string(c.key) + "n");
	if (c.job_shell) {
		EXPECT_EQ(wait_for_file_line(session.get(), directory.path / "status", end_timeout_ms),
		          "status " + std::to_string(c.end_signal != 0 ? 128 + c.end_signal : 0) + "\n")
			<< pty_screen_text(session.get());
	} else {
		int status = wait_status_within(session.get(), end_timeout_ms);
		ASSERT_NE(status, -1) << "still running";
		ASSERT_TRUE(WIFSIGNALED(status)) << "exit code " << exit_code_of(status);
		EXPECT_EQ(WTERMSIG(status), c.end_signal);
	}
}

INSTANTIATE_TEST_SUITE_P(stalls, signal_key, testing::ValuesIn(signal_key_cases),
                         [](const testing::TestParamInfo<signal_key_case> &case_info) {
							 return std::string(case_info.param.name);
						 });

// End requests that come together once a stopped program is continued,
// its terminal gone meanwhile: the terminal's going gives the status.
struct together_case {
	const char *name;
	std::vector<int> signals; // sent while stopped, then SIGCONT
};

const together_case together_cases[] = {
	{"sigterm", {SIGTERM}},
	{"sighup_and_sigterm", {SIGHUP, SIGTERM}},
};

void PrintTo(const together_case &given, std::ostream *out)
{
	*out << given.name;
}

class requests_together : public testing::TestWithParam<together_case> {};

TEST_P(requests_together, with_a_gone_terminal_end_with_129_and_no_result_file)
{
	scratch_directory directory;
	own_terminal_run run(25, 80);
	std::string program = built_program("kvantometrika");
	ASSERT_TRUE(run.start(run_by_a_session_leader(program), leading_the_terminal(directory.path, run.slave_side())))
		<< run.failure;
	ASSERT_TRUE(run.read_until("Start...", run_timeout_ms)) << run.output;
	int pid = only_child_of(run.child);
	ASSERT_GT(pid, 0);
	kill(pid, SIGSTOP);
	ASSERT_TRUE(wait_until(
		[&] {
			run.read_now();
			return process_state(pid) == 'T';
		},
		run_timeout_ms));
	close(run.master);
	run.master = -1;
	for (int signal_number : GetParam().signals)
		kill(pid, signal_number);
	kill(pid, SIGCONT);
	int status = run.wait_status(end_timeout_ms);
	ASSERT_NE(status, -1);
	ASSERT_TRUE(WIFEXITED(status));
	EXPECT_EQ(WEXITSTATUS(status), 128 + SIGHUP);
	EXPECT_FALSE(fs::exists(directory.path / "KVMTR31.KVM")) << "the result of an unfinished test";
}

INSTANTIATE_TEST_SUITE_P(stalls, requests_together, testing::ValuesIn(together_cases),
                         [](const testing::TestParamInfo<together_case> &case_info) {
							 return std::string(case_info.param.name);
						 });

} // namespace
