// The sound device's open never holds kvantometrika: a sound server that
// takes the connection and never answers (ALSA's pulse plug-in would wait
// for it about 30 s), a device that would open only after the bound, and
// configuration files that cannot be read to an end. The open runs in a
// sound process of its own, which the program does not wait for; an end
// asked for meanwhile is acted on at once; a device not ready within 3 s
// plays nothing for the run (its process killed), and the end says so on
// one line.
#include "process_figures.h"
#include "pty_screen.h"
#include "prompt_wait.h"
#include "scratch_directory.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {
namespace fs = std::filesystem;

constexpr int screen_timeout_ms = 10000;
constexpr int run_timeout_ms = 30000;
// A sanity bound for an end asked for while the open is under way: the
// open itself may take 3 s, a sound server that never answers 30 s.
constexpr double end_bound_seconds = 1.0;

// A "sound server" on the loopback that takes every connection and never
// says a word, keeping the connections open.
struct silent_listener {
	int listener = -1;
	int port = 0;
	int stop_pipe[2] = {-1, -1};
	std::atomic<int> accepted{0};
	std::thread acceptor;

	silent_listener()
	{
		listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
		sockaddr_in address{};
		address.sin_family = AF_INET;
		address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
		socklen_t length = sizeof address;
		if (listener < 0 || bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
		    listen(listener, 8) != 0 || getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length) != 0 ||
		    pipe2(stop_pipe, O_CLOEXEC) != 0) {
			ADD_FAILURE() << "no listener on 127.0.0.1";
			return;
		}
		port = ntohs(address.sin_port);
		acceptor = std::thread([this] {
			std::vector<int> held;
			for (;;) {
				pollfd waits[2] = {{listener, POLLIN, 0}, {stop_pipe[0], POLLIN, 0}};
				if (poll(waits, 2, -1) < 0 || waits[1].revents != 0)
					break;
				int connection = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
				if (connection >= 0) {
					held.push_back(connection);
					accepted++;
				}
			}
			for (int connection : held)
				close(connection);
		});
	}

	~silent_listener()
	{
		if (stop_pipe[1] >= 0 && write(stop_pipe[1], "x", 1) != 1)
			ADD_FAILURE() << "the listener could not be stopped";
		if (acceptor.joinable())
			acceptor.join();
		for (int descriptor : {listener, stop_pipe[0], stop_pipe[1]})
			if (descriptor >= 0)
				close(descriptor);
	}

	std::string server() const
	{
		return "tcp:127.0.0.1:" + std::to_string(port);
	}
};

// ThreadSanitizer's options for a program that may load libpulse: its races are not the program's.
std::string sanitizer_options()
{
	const char *given = std::getenv("TSAN_OPTIONS");
	std::string options = given != nullptr ? given : "";
	return "TSAN_OPTIONS=" + options + (options.empty() ? "" : ":") + "suppressions=" TSAN_SUPPRESSIONS_PATH;
}

// The program's run on a pseudo-terminal in a scratch directory, with ALSA
// configured by a file there and the speaker's search pointed at nothing,
// so that the automatic order comes to ALSA. choice: KVANTOMETRIKA_SOUND,
// empty for unset; alsa_config_path empty: ALSA_CONFIG_PATH unset, the
// system's configuration and the scratch HOME's ~/.asoundrc read.
pty_session_ptr start_program(const scratch_directory &scratch, const std::string &alsa_config_path,
                              const std::string &choice, std::vector<std::string> env = {})
{
	pty_options options;
	options.working_directory = scratch.path.string();
	if (alsa_config_path.empty())
		options.unset_env.push_back("ALSA_CONFIG_PATH");
	else
		env.push_back("ALSA_CONFIG_PATH=" + alsa_config_path);
	env.push_back("KVANTOMETRIKA_SPEAKER=" + (scratch.path / "no-speaker").string());
	env.push_back("HOME=" + scratch.path.string());
	env.push_back(sanitizer_options());
	if (choice.empty())
		options.unset_env.push_back("KVANTOMETRIKA_SOUND");
	else
		env.push_back("KVANTOMETRIKA_SOUND=" + choice);
	options.env = env;
	return pty_start({built_program("kvantometrika")}, options);
}

// A configuration whose default device is a sound server, the one PULSE_SERVER names.
std::string pulse_configuration(const scratch_directory &scratch)
{
	std::string config = (scratch.path / "asound.conf").string();
	std::ofstream(config) << "pcm.!default { type pulse }\n";
	return config;
}

// Whether the pulse plug-in is there to be loaded.
bool has_pulse_plugin()
{
	for (const char *directory : {"/usr/lib/x86_64-linux-gnu/alsa-lib", "/usr/lib/i386-linux-gnu/alsa-lib",
	                              "/usr/lib/aarch64-linux-gnu/alsa-lib", "/usr/lib64/alsa-lib", "/usr/lib/alsa-lib"})
		if (fs::exists(fs::path(directory) / "libasound_module_pcm_pulse.so"))
			return true;
	return false;
}

// Pumps the terminal until the listener has taken a connection, or the time is over.
bool wait_for_connection(pty_session *session, const silent_listener &listener, int timeout_ms)
{
	auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
	while (listener.accepted.load() == 0 && std::chrono::steady_clock::now() < deadline)
		pty_pump(session, 10);
	return listener.accepted.load() > 0;
}

// The seconds the result file gives as the run's time; -1 when it has none.
double result_seconds(const scratch_directory &scratch)
{
	std::string result = scratch.read("KVMTR31.KVM");
	std::size_t time_at = result.find("\"Time(sec.)\",");
	return time_at == std::string::npos ? -1 : std::stod(result.substr(time_at + 13));
}

// The peak resident memory of a running process in kB, from /proc; -1 when unknown.
long peak_resident_kb(int pid)
{
	std::ifstream status("/proc/" + std::to_string(pid) + "/status");
	std::string line;
	while (std::getline(status, line))
		if (line.rfind("VmHWM:", 0) == 0)
			return std::stol(line.substr(6));
	return -1;
}

// Waits until a process has no live child, or the time is over.
bool wait_until_no_live_child(int pid, int timeout_ms)
{
	auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
	while (!live_children(pid).empty()) {
		if (std::chrono::steady_clock::now() >= deadline)
			return false;
		std::this_thread::sleep_for(std::chrono::milliseconds(20));
	}
	return true;
}

// Asks for the end and waits for it; gives its wait status and how long it took.
int end_and_time(pty_session *session, int signal_number, double &seconds)
{
	auto asked = std::chrono::steady_clock::now();
	if (signal_number == SIGINT)
		pty_send(session, "\x03"); // Ctrl-C typed: SIGINT from the terminal
	else
		pty_signal(session, signal_number);
	int status = -1;
	if (!pty_wait_exit(session, run_timeout_ms, &status))
		status = -1;
	seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count();
	return status;
}

// An end asked for while the open waits on a sound server that never answers.
struct end_case {
	const char *name;
	const char *choice; // KVANTOMETRIKA_SOUND, "" for unset
	int signal_number;
};

const end_case end_cases[] = {
	{"ctrl_c_with_the_automatic_choice", "", SIGINT},
	{"sigterm_with_alsa_named", "alsa", SIGTERM},
	{"sighup_with_alsa_named", "alsa", SIGHUP},
};

} // namespace

// The whole frame is out, "Start..." with it, and the open waits on the
// server: each end asked for is acted on at once, by its own signal.
TEST(open_bound, a_sound_server_that_never_answers_holds_no_end_asked_for)
{
	if (!has_pulse_plugin())
		GTEST_SKIP() << "ALSA's pulse plugin is missing (Debian package libasound2-plugins)";
	for (const end_case &given : end_cases) {
		SCOPED_TRACE(given.name);
		scratch_directory scratch("open-under-way");
		silent_listener server;
		pty_session_ptr run =
			start_program(scratch, pulse_configuration(scratch), given.choice, {"PULSE_SERVER=" + server.server()});
		ASSERT_TRUE(wait_for_connection(run.get(), server, screen_timeout_ms)) << pty_screen_text(run.get());
		ASSERT_TRUE(pty_wait_for_text(run.get(), 7, 47, "\u255d", screen_timeout_ms)) << pty_screen_text(run.get());
		double seconds = 0;
		int status = end_and_time(run.get(), given.signal_number, seconds);
		std::cout << "end " << given.name << ": " << seconds * 1000 << " ms after it was asked for\n";

		ASSERT_NE(status, -1) << "still running " << run_timeout_ms << " ms after the end was asked for";
		EXPECT_LT(seconds, end_bound_seconds);
		ASSERT_TRUE(WIFSIGNALED(status)) << "exit code " << WEXITSTATUS(status);
		EXPECT_EQ(WTERMSIG(status), given.signal_number);
		EXPECT_EQ(pty_modes(run.get()), pty_modes_at_start(run.get()));
		if (given.signal_number != SIGHUP) {
			// The cursor on a blank row below the frame, where the shell's prompt covers nothing.
			pty_cursor_position cursor = pty_cursor(run.get());
			EXPECT_EQ(cursor.column, 1);
			EXPECT_GT(cursor.row, 7);
			for (int row = cursor.row; row <= pty_rows(run.get()); row++)
				EXPECT_EQ(pty_row_text(run.get(), row), "") << "row " << row << "\n" << pty_screen_text(run.get());
		}
		EXPECT_NE(pty_output(run.get()).find("Start..."), std::string::npos) << "the frame waited for the device";
		EXPECT_FALSE(fs::exists(scratch.path / "KVMTR31.KVM"));
		// Asked to end, the program says nothing about a device it gave up.
		EXPECT_EQ(pty_output(run.get()).find("no sound"), std::string::npos) << pty_screen_text(run.get());
	}
}

// Left without an end request, the test begins 3 s after the frame, silent,
// its figure as ever; "n" ends the program at once, which says why it was silent.
TEST(open_bound, a_sound_server_that_never_answers_is_given_up_before_the_timed_part)
{
	if (!has_pulse_plugin())
		GTEST_SKIP() << "ALSA's pulse plugin is missing (Debian package libasound2-plugins)";
	scratch_directory scratch("open-given-up");
	silent_listener server;
	pty_session_ptr run = start_program(scratch, pulse_configuration(scratch), "", {"PULSE_SERVER=" + server.server()});
	ASSERT_TRUE(wait_for_connection(run.get(), server, screen_timeout_ms)) << pty_screen_text(run.get());
	auto connected = std::chrono::steady_clock::now();
	ASSERT_TRUE(pty_wait_for_text(run.get(), 3, 33, "Start...", screen_timeout_ms)) << pty_screen_text(run.get());
	double held = std::chrono::duration<double>(std::chrono::steady_clock::now() - connected).count();
	std::cout << "the open held the start " << held << " s after the connection\n";
	EXPECT_LT(held, 10.0); // versus the plug-in's 30 s; 3 s by the program's bound
	ASSERT_TRUE(wait_for_prompt(run.get(), run_timeout_ms)) << pty_screen_text(run.get());
	// The open is not in the timed interval: the start tune's hold (0.4325 s)
	// read on the 18.2 Hz clock, at least 7 ticks (0.3845 s), and well short of the 3 s.
	double seconds = result_seconds(scratch);
	EXPECT_GE(seconds, 0.38) << scratch.read("KVMTR31.KVM");
	EXPECT_LT(seconds, 2.0) << scratch.read("KVMTR31.KVM");

	auto asked = std::chrono::steady_clock::now();
	pty_send(run.get(), "n");
	int status = -1;
	ASSERT_TRUE(pty_wait_exit(run.get(), run_timeout_ms, &status));
	double ending = std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count();
	std::cout << "n ended it " << ending * 1000 << " ms later, the open still under way\n";
	EXPECT_LT(ending, end_bound_seconds);
	EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
	EXPECT_EQ(pty_modes(run.get()), pty_modes_at_start(run.get()));
	EXPECT_NE(pty_output(run.get()).find("kvantometrika: sound device alsa: not ready within 3 s; no sound\r\n"),
	          std::string::npos)
		<< pty_screen_text(run.get());
}

// A device that would open only after the bound (ALSA's file device
// writing into a FIFO nobody reads) plays nothing for the run: its sound
// process is ended at the bound, while the program sits at its prompt, so
// that a reader coming later finds no writer; the end says why there was
// no sound.
TEST(open_bound, a_device_that_opens_late_is_released_unheard)
{
	scratch_directory scratch("open-late");
	std::string fifo = (scratch.path / "samples").string();
	ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
	std::string config = (scratch.path / "asound.conf").string();
	std::ofstream(config) << "pcm.!default { type file slave.pcm \"discard\" file \"" << fifo
						  << "\" format \"raw\" }\npcm.discard { type null }\n";
	pty_session_ptr run = start_program(scratch, config, "alsa");
	ASSERT_TRUE(wait_for_prompt(run.get(), run_timeout_ms)) << pty_screen_text(run.get());
	ASSERT_TRUE(wait_until_no_live_child(pty_pid(run.get()), run_timeout_ms))
		<< "the sound process still waits for its device";

	// Nobody writes the file any more: the reader meets its end at once.
	int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
	ASSERT_GE(reader, 0);
	char buffer[8192];
	EXPECT_EQ(read(reader, buffer, sizeof buffer), 0) << "a writer holds the file";
	close(reader);
	pty_send(run.get(), "n");
	int status = -1;
	ASSERT_TRUE(pty_wait_exit(run.get(), run_timeout_ms, &status));
	EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
	EXPECT_NE(pty_output(run.get()).find("kvantometrika: KVANTOMETRIKA_SOUND=alsa: not ready within 3 s; no sound\r\n"),
	          std::string::npos)
		<< pty_screen_text(run.get());
}

namespace {
// A device that opens at once (ALSA's null device), named or chosen
// automatically, configured through ALSA_CONFIG_PATH or ~/.asoundrc.
struct ready_device_case {
	const char *name;
	const char *choice; // KVANTOMETRIKA_SOUND, "" for unset
	bool in_home;       // ~/.asoundrc, else a file ALSA_CONFIG_PATH names
};

const ready_device_case ready_device_cases[] = {
	{"alsa_named_config_path", "alsa", false},
	{"automatic_config_path", "", false},
	{"alsa_named_asoundrc", "alsa", true},
	{"automatic_asoundrc", "auto", true},
};

void PrintTo(const ready_device_case &given, std::ostream *out)
{
	*out << given.name;
}

class ready_device : public testing::TestWithParam<ready_device_case> {};

// How long "Start..." may come after the frame with a device that is ready
// at once: a sanity bound, well below the open's bound of 3 s.
constexpr double ready_start_bound_seconds = 1.5;
} // namespace

TEST_P(ready_device, does_not_hold_the_start_and_plays_without_a_notice)
{
	const ready_device_case &given = GetParam();
	scratch_directory scratch("open-ready");
	std::string config = (scratch.path / (given.in_home ? ".asoundrc" : "asound.conf")).string();
	std::ofstream(config) << "pcm.!default { type null }\n";
	pty_session_ptr run = start_program(scratch, given.in_home ? "" : config, given.choice);
	ASSERT_TRUE(pty_wait_for_text(run.get(), 7, 47, "\u255d", screen_timeout_ms)) << pty_screen_text(run.get());
	auto framed = std::chrono::steady_clock::now();
	ASSERT_TRUE(pty_wait_for_text(run.get(), 3, 33, "Start...", screen_timeout_ms)) << pty_screen_text(run.get());
	double held = std::chrono::duration<double>(std::chrono::steady_clock::now() - framed).count();
	std::cout << given.name << ": \"Start...\" " << held * 1000 << " ms after the frame\n";
	EXPECT_LT(held, ready_start_bound_seconds);
	ASSERT_TRUE(wait_for_prompt(run.get(), run_timeout_ms)) << pty_screen_text(run.get());
	pty_send(run.get(), "n");
	int status = -1;
	ASSERT_TRUE(pty_wait_exit(run.get(), run_timeout_ms, &status));
	EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
	EXPECT_EQ(pty_output(run.get()).find("no sound"), std::string::npos) << pty_screen_text(run.get());
}

INSTANTIATE_TEST_SUITE_P(open_bound, ready_device, testing::ValuesIn(ready_device_cases),
                         [](const testing::TestParamInfo<ready_device_case> &row) {
							 return std::string(row.param.name);
						 });

namespace {
// A configuration file that the sound library would read without end, or
// hold whole: refused before it is given to the library.
struct unbounded_case {
	const char *name;
	std::string (*make)(const scratch_directory &scratch);
};

const unbounded_case unbounded_cases[] = {
	{"dev_zero", [](const scratch_directory &) { return std::string("/dev/zero"); }},
	{"fifo",
     [](const scratch_directory &scratch) {
		 std::string fifo = (scratch.path / "asound.fifo").string();
		 EXPECT_EQ(mkfifo(fifo.c_str(), 0600), 0);
		 return fifo;
	 }},
	{"dev_zero_after_a_plain_file",
     [](const scratch_directory &scratch) {
		 std::string config = (scratch.path / "asound.conf").string();
		 std::ofstream(config) << "pcm.!default { type null }\n";
		 return config + ":/dev/zero";
	 }},
	{"file_over_a_mebibyte",
     [](const scratch_directory &scratch) {
		 // Read whole, it would give a device that plays: the size alone refuses it.
		 std::string config = (scratch.path / "asound.conf").string();
		 std::ofstream out(config);
		 out << "pcm.!default { type null }\n";
		 std::string comment = "#" + std::string(1022, '-') + "\n";
		 for (int line = 0; line < 1025; line++)
			 out << comment;
		 return config;
	 }},
};

void PrintTo(const unbounded_case &given, std::ostream *out)
{
	*out << given.name;
}

class unbounded_configuration : public testing::TestWithParam<unbounded_case> {};
} // namespace

TEST_P(unbounded_configuration, is_refused_and_the_program_ends_at_once_on_sigterm)
{
	scratch_directory scratch("open-unbounded");
	std::string path = GetParam().make(scratch);
	pty_session_ptr run = start_program(scratch, path, "alsa");
	ASSERT_TRUE(wait_for_prompt(run.get(), run_timeout_ms)) << pty_screen_text(run.get());
	long peak_kb = peak_resident_kb(pty_pid(run.get()));
	std::cout << GetParam().name << ": peak resident memory " << peak_kb << " kB\n";
	EXPECT_GT(peak_kb, 0);
	EXPECT_LT(peak_kb, 128 * 1024) << "the configuration was read";
	double seconds = 0;
	int status = end_and_time(run.get(), SIGTERM, seconds);
	std::cout << GetParam().name << ": ended " << seconds * 1000 << " ms after SIGTERM\n";
	ASSERT_NE(status, -1);
	EXPECT_LT(seconds, end_bound_seconds);
	ASSERT_TRUE(WIFSIGNALED(status)) << "exit code " << WEXITSTATUS(status);
	EXPECT_EQ(WTERMSIG(status), SIGTERM);
	EXPECT_EQ(pty_modes(run.get()), pty_modes_at_start(run.get()));
	EXPECT_NE(pty_output(run.get()).find("kvantometrika: KVANTOMETRIKA_SOUND=alsa: cannot be opened; no sound\r\n"),
	          std::string::npos)
		<< pty_screen_text(run.get());
}

INSTANTIATE_TEST_SUITE_P(open_bound, unbounded_configuration, testing::ValuesIn(unbounded_cases),
                         [](const testing::TestParamInfo<unbounded_case> &row) { return std::string(row.param.name); });

namespace {
// The processor time a process has taken, in clock ticks; -1 when unknown.
long processor_ticks(int pid)
{
	std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
	std::string line;
	std::getline(stat, line);
	std::size_t after_name = line.rfind(')');
	if (after_name == std::string::npos)
		return -1;
	std::istringstream fields(line.substr(after_name + 2));
	std::string field;
	long user = 0;
	long system = 0;
	for (int number = 3; number <= 15 && fields >> field; number++) {
		if (number == 14)
			user = std::stol(field);
		if (number == 15)
			system = std::stol(field);
	}
	return user + system;
}

// A status field of a running process in kB (VmRSS, VmHWM); -1 when unknown.
long status_kb(int pid, const std::string &field)
{
	std::ifstream status("/proc/" + std::to_string(pid) + "/status");
	std::string line;
	while (std::getline(status, line))
		if (line.rfind(field + ":", 0) == 0)
			return std::stol(line.substr(field.size() + 1));
	return -1;
}

// A configuration that the sound library reads without end, behind a file
// small enough to pass the check of the files ALSA_CONFIG_PATH names.
struct endless_case {
	const char *name;
	std::string (*make)(const scratch_directory &scratch);
	const char *said; // the end's line about the sound
};

const endless_case endless_cases[] = {
	{"including_dev_zero",
     [](const scratch_directory &scratch) {
		 std::string config = (scratch.path / "asound.conf").string();
		 std::ofstream(config) << "</dev/zero>\n";
		 return config;
	 },
     "kvantometrika: KVANTOMETRIKA_SOUND=alsa: not ready within 3 s; no sound\r\n"},
	{"including_itself",
     [](const scratch_directory &scratch) {
		 std::string config = (scratch.path / "asound.conf").string();
		 std::ofstream(config) << "<" << config << ">\n";
		 return config;
	 },
     // The library finds the loop at last, having taken about 100 MB.
     "kvantometrika: KVANTOMETRIKA_SOUND=alsa: cannot be opened; no sound\r\n"},
};

} // namespace

// Given up at the bound, the open costs nothing more: at the prompt the
// program holds no process that still opens, its processor time stands
// still and its memory is that of a program without sound (about 4 MB;
// the sanity bound is well above it and well below what a configuration
// read without end takes within seconds). "n" then ends it at once.
TEST(open_bound, a_configuration_without_end_costs_nothing_once_the_open_is_given_up)
{
	for (const endless_case &given : endless_cases) {
		SCOPED_TRACE(given.name);
		scratch_directory scratch("open-endless");
		pty_session_ptr run = start_program(scratch, given.make(scratch), "alsa");
		int pid = pty_pid(run.get());
		ASSERT_TRUE(wait_for_prompt(run.get(), run_timeout_ms)) << pty_screen_text(run.get());
		ASSERT_TRUE(wait_until_no_live_child(pid, run_timeout_ms)) << "the sound process is still opening";
		long before = processor_ticks(pid);
		pty_pump(run.get(), 1000);
		long after = processor_ticks(pid);
		long resident_kb = status_kb(pid, "VmRSS");
		std::cout << given.name << ": " << after - before << " ticks of processor time in a second at the prompt, "
				  << resident_kb << " kB resident\n";
		ASSERT_GE(before, 0);
		EXPECT_LE(after - before, 5) << "the program still computes at its prompt";
		EXPECT_GT(resident_kb, 0);
		EXPECT_LT(resident_kb, 32 * 1024) << "the configuration read is still held";
		double seconds = 0;
		pty_send(run.get(), "n");
		auto asked = std::chrono::steady_clock::now();
		int status = -1;
		ASSERT_TRUE(pty_wait_exit(run.get(), run_timeout_ms, &status));
		seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count();
		EXPECT_LT(seconds, end_bound_seconds);
		EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
		EXPECT_NE(pty_output(run.get()).find(given.said), std::string::npos) << pty_screen_text(run.get());
	}
}

// ALSA named where nothing can be opened (the system's whole configuration
// read, a default device that does not exist) leaves the program at its
// prompt with the memory of a program without sound: the library and the
// configuration were only ever loaded in the sound process.
TEST(open_bound, a_device_that_cannot_be_opened_leaves_no_memory_behind)
{
	if (!fs::exists("/usr/share/alsa/alsa.conf"))
		GTEST_SKIP() << "no /usr/share/alsa/alsa.conf";
	long peak_kb[2] = {-1, -1};
	const char *choices[2] = {"none", "alsa"};
	for (int run_number = 0; run_number < 2; run_number++) {
		scratch_directory scratch("open-refused");
		std::string config = (scratch.path / "asound.conf").string();
		std::ofstream(config) << "</usr/share/alsa/alsa.conf>\n"
							  << "pcm.!default { type plug slave.pcm \"no_such_sound_device\" }\n";
		pty_session_ptr run = start_program(scratch, config, choices[run_number]);
		ASSERT_TRUE(wait_for_prompt(run.get(), run_timeout_ms)) << pty_screen_text(run.get());
		ASSERT_TRUE(wait_until_no_live_child(pty_pid(run.get()), run_timeout_ms));
		peak_kb[run_number] = status_kb(pty_pid(run.get()), "VmHWM");
		pty_send(run.get(), "n");
		int status = -1;
		ASSERT_TRUE(pty_wait_exit(run.get(), run_timeout_ms, &status));
		if (run_number == 1) {
			EXPECT_NE(pty_output(run.get()).find("KVANTOMETRIKA_SOUND=alsa: cannot be opened; no sound"),
			          std::string::npos)
				<< pty_screen_text(run.get());
		}
	}
	std::cout << "peak memory at the prompt: " << peak_kb[0] << " kB silent, " << peak_kb[1] << " kB with alsa named\n";
	ASSERT_GT(peak_kb[0], 0);
	EXPECT_LT(peak_kb[1] - peak_kb[0], 1024) << "the failed open's library and configuration are still held";
}

// SIGTERM at the prompt while the device holds the stream's process in a
// write that never returns (ALSA's file device into a FIFO whose reader
// reads nothing): the end kills the process and waits for nothing.
TEST(open_bound, an_end_asked_for_waits_for_no_stream)
{
	scratch_directory scratch("open-stuck");
	std::string fifo = (scratch.path / "samples").string();
	ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
	int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC); // held, never read
	ASSERT_GE(reader, 0);
	std::string config = (scratch.path / "asound.conf").string();
	std::ofstream(config) << "pcm.!default { type file slave.pcm \"discard\" file \"" << fifo
						  << "\" format \"raw\" }\npcm.discard { type null }\n";
	pty_session_ptr run = start_program(scratch, config, "alsa");
	ASSERT_TRUE(wait_for_prompt(run.get(), run_timeout_ms)) << pty_screen_text(run.get());
	// The FIFO (64 KiB) is full but for less than the device's next write:
	// the stream's writes wait for a reader that never reads.
	constexpr int nearly_full = 56 * 1024;
	int queued = 0;
	for (int round = 0; round < 500 && (ioctl(reader, FIONREAD, &queued) != 0 || queued < nearly_full); round++)
		pty_pump(run.get(), 10);
	ASSERT_GE(queued, nearly_full) << "the stream did not fill the FIFO";
	double seconds = 0;
	int status = end_and_time(run.get(), SIGTERM, seconds);
	close(reader);
	std::cout << "SIGTERM ended it " << seconds * 1000 << " ms later\n";
	ASSERT_NE(status, -1);
	EXPECT_LT(seconds, end_bound_seconds);
	ASSERT_TRUE(WIFSIGNALED(status)) << "exit code " << WEXITSTATUS(status);
	EXPECT_EQ(WTERMSIG(status), SIGTERM);
	EXPECT_EQ(pty_modes(run.get()), pty_modes_at_start(run.get()));
}
