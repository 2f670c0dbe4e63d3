// Every way out of kvantometrika leaves the PC speaker silent: the tone
// events the program's own code writes are recorded through a FIFO in
// place of the pcspkr event device, and after each way out the last event
// is "off". A stop by Ctrl-Z silences the speaker while stopped, and the
// program's tunes sound again after the continue. An end asked for during
// a tune stops the tone and drops the notes still to come at once.
#include "scratch_directory.h"
#include "spawn.h"

#include <gtest/gtest.h>

#include <linux/input.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <ostream>
#include <poll.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {
namespace fs = std::filesystem;

constexpr int event_timeout_ms = 20000; // a tone must come within this on a loaded machine
constexpr int end_timeout_ms = 10000;

// A program run with the speaker recorded: a scratch directory with the
// FIFO, its reader, and the child process.
struct recorded_run {
	scratch_directory scratch{"kvmtr-way-out"};
	fs::path directory = scratch.path;
	fs::path fifo;
	int reader = -1;
	pid_t child = -1;
	std::vector<int> events; // tone values in Hz, 0 for off, in the order written

	// Starts a program with standard input at its end and the speaker
	// recorded; with the result file blocked by a directory of its name.
	explicit recorded_run(const std::string &program, bool block_result_file = false)
	{
		if (directory.empty()) {
			ADD_FAILURE() << "no scratch directory could be made";
			return;
		}
		if (block_result_file)
			fs::create_directory(directory / "KVMTR31.KVM");
		fifo = directory / "pcspkr";
		EXPECT_EQ(mkfifo(fifo.c_str(), 0600), 0);
		reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
		EXPECT_GE(reader, 0);
		spawn_options options;
		// A process group of its own, whose parent is in another group of
		// the session: never orphaned, so a stop signal does stop it.
		options.own_process_group = true;
		options.no_core_file = true; // the fatal signals leave no core file behind
		options.directory = directory;
		options.input = spawn_stream::to_null();
		int out = open((directory / "screen.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
		options.output = spawn_stream::to(out);
		options.error = spawn_stream::to(out);
		options.set = {"KVANTOMETRIKA_SOUND=speaker", "KVANTOMETRIKA_SPEAKER=" + fifo.string()};
		// A sanitizer build leaves SIGSEGV to the program's own handler.
		for (const char *sanitizer : {"ASAN_OPTIONS", "TSAN_OPTIONS", "UBSAN_OPTIONS"}) {
			const char *given = std::getenv(sanitizer);
			std::string given_options = given != nullptr && *given != '\0' ? std::string(given) + ":" : "";
			options.set.push_back(std::string(sanitizer) + "=" + given_options + "handle_segv=0");
		}
		std::string failure;
		child = spawn({program}, options, &failure);
		EXPECT_GT(child, 0) << failure;
		close(out);
	}

	~recorded_run()
	{
		if (child > 0 && waitpid(child, nullptr, WNOHANG) == 0) {
			kill(child, SIGKILL);
			waitpid(child, nullptr, 0);
		}
		if (reader >= 0)
			close(reader);
	}

	// Reads the events written so far, waiting up to a time for more.
	void read_events(int wait_ms)
	{
		pollfd ready{reader, POLLIN, 0};
		if (poll(&ready, 1, wait_ms) <= 0)
			return;
		input_event event{};
		while (read(reader, &event, sizeof event) == static_cast<ssize_t>(sizeof event)) {
			EXPECT_EQ(event.type, EV_SND);
			EXPECT_EQ(event.code, SND_TONE);
			events.push_back(event.value);
		}
	}

	// Waits until a tone sounds (the last event is not "off"); false if none came in time.
	bool wait_for_tone()
	{
		auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(event_timeout_ms);
		while (std::chrono::steady_clock::now() < deadline) {
			read_events(50);
			if (!events.empty() && events.back() != 0)
				return true;
		}
		return false;
	}

	// The child's wait status once it has ended or stopped; -1 if neither came in time.
	int wait_status(int options)
	{
		auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(end_timeout_ms);
		while (std::chrono::steady_clock::now() < deadline) {
			int status = 0;
			if (waitpid(child, &status, WNOHANG | options) == child) {
				if (WIFEXITED(status) || WIFSIGNALED(status))
					child = -1;
				return status;
			}
			std::this_thread::sleep_for(std::chrono::milliseconds(10));
		}
		return -1;
	}

	// What the program wrote on its standard output and error.
	std::string screen() const
	{
		std::string text;
		FILE *file = std::fopen((directory / "screen.txt").c_str(), "r");
		if (file != nullptr) {
			char buffer[4096];
			std::size_t got;
			while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0)
				text.append(buffer, got);
			std::fclose(file);
		}
		return text;
	}
};

// The events as text, for a failing check.
std::string events_text(const std::vector<int> &events)
{
	std::string text;
	for (int value : events)
		text += std::to_string(value) + (value == 0 ? " off, " : " Hz on, ");
	return text;
}

// How the program is left in each case, and how it must end.
struct way_out_case {
	const char *name;
	int signal_number; // sent while a tone sounds; 0: none
	bool probe;        // the exception probe instead of the real program
	bool ends_by_signal;
	int end_signal;
	int exit_code = 0; // when it ends by exit; -1: the report's own code, not checked here
	bool block_result_file = false;
};

// Names a case in the test's messages.
void PrintTo(const way_out_case &c, std::ostream *out)
{
	*out << c.name;
}

class way_out : public testing::TestWithParam<way_out_case> {};

TEST_P(way_out, leaves_the_last_tone_event_off)
{
	const way_out_case &c = GetParam();
	recorded_run run(c.probe ? WAY_OUT_PROBE_PATH : KVANTOMETRIKA_PATH, c.block_result_file);
	ASSERT_TRUE(run.wait_for_tone()) << "no tone came: " << events_text(run.events) << run.screen();
	if (c.signal_number != 0)
		kill(run.child, c.signal_number);
	int status = run.wait_status(0);
	ASSERT_NE(status, -1) << "the program did not end";
	run.read_events(0);
	if (c.ends_by_signal) {
		ASSERT_TRUE(WIFSIGNALED(status)) << run.screen();
		EXPECT_EQ(WTERMSIG(status), c.end_signal);
	} else {
		ASSERT_TRUE(WIFEXITED(status)) << run.screen();
		if (c.exit_code >= 0) {
			EXPECT_EQ(WEXITSTATUS(status), c.exit_code);
		}
	}
	ASSERT_FALSE(run.events.empty());
	EXPECT_EQ(run.events.back(), 0) << events_text(run.events);
}

const way_out_case way_out_cases[] = {
	{"normal_end", 0, false, false, 0},         // standard input at its end: the program ends at the prompt
	{"sigterm", SIGTERM, false, true, SIGTERM}, // a break: the normal end, then the signal's own
	{"sigint", SIGINT, false, true, SIGINT},
	{"sigquit", SIGQUIT, false, true, SIGQUIT},
	{"sigsegv", SIGSEGV, false, true, SIGSEGV},
	{"sigabrt", SIGABRT, false, true, SIGABRT},
	{"uncaught_exception", 0, true, true, SIGABRT},
	// The result file cannot be written: the error report, right after the end tune.
	{"error_report", 0, false, false, 0, -1, true},
};

INSTANTIATE_TEST_SUITE_P(every, way_out, testing::ValuesIn(way_out_cases),
                         [](const testing::TestParamInfo<way_out_case> &param) {
							 return std::string(param.param.name);
						 });

// An end asked for 100 ms into the start tune ("t250 d f": d sounds 211 ms,
// f starts at 240 ms), and how the program must end.
struct end_during_tune_case {
	const char *name;
	int signal_number;
	int end_signal; // the signal the program ends by; 0: the status is not checked here
};

// Names a case in the test's messages.
void PrintTo(const end_during_tune_case &c, std::ostream *out)
{
	*out << c.name;
}

class end_during_tune : public testing::TestWithParam<end_during_tune_case> {};

// The end is meant to follow within 100 ms; the bound allows for a loaded machine.
constexpr auto end_sanity_bound = std::chrono::seconds(1);

TEST_P(end_during_tune, stops_the_tone_at_once_and_sounds_no_note_after_the_signal)
{
	const end_during_tune_case &c = GetParam();
	recorded_run run(KVANTOMETRIKA_PATH);
	ASSERT_TRUE(run.wait_for_tone()) << "no tone came: " << events_text(run.events) << run.screen();
	// The signal goes as soon as the first tone is seen: the next tone is
	// due about 238 ms later, so none can start between the reading of the
	// events and the signal, however busy the machine.
	run.read_events(0); // every event written before the signal
	std::size_t before_signal = run.events.size();
	auto signalled = std::chrono::steady_clock::now();
	kill(run.child, c.signal_number);
	int status = run.wait_status(0);
	auto ended = std::chrono::steady_clock::now();
	ASSERT_NE(status, -1) << "the program did not end";
	run.read_events(0);

	EXPECT_LT(ended - signalled, end_sanity_bound)
		<< std::chrono::duration_cast<std::chrono::milliseconds>(ended - signalled).count() << " ms";
	ASSERT_FALSE(run.events.empty());
	EXPECT_EQ(run.events.back(), 0) << events_text(run.events);
	for (std::size_t i = before_signal; i < run.events.size(); i++)
		EXPECT_EQ(run.events[i], 0) << "a tone started after the signal: " << events_text(run.events);
	if (c.end_signal != 0) {
		ASSERT_TRUE(WIFSIGNALED(status)) << run.screen();
		EXPECT_EQ(WTERMSIG(status), c.end_signal);
	}
}

const end_during_tune_case end_during_tune_cases[] = {
	{"ctrl_c", SIGINT, SIGINT},
	{"sigterm", SIGTERM, SIGTERM},
	{"hang_up", SIGHUP, 0}, // the status of a hang-up belongs to the tests of the program's end
};

INSTANTIATE_TEST_SUITE_P(every, end_during_tune, testing::ValuesIn(end_during_tune_cases),
                         [](const testing::TestParamInfo<end_during_tune_case> &param) {
							 return std::string(param.param.name);
						 });

TEST(way_out, ctrl_z_silences_the_speaker_while_stopped_and_the_continue_sounds_the_tone_again)
{
	// The stop goes in as soon as the test sees the start tune's first tone.
	// A test kept from running for the whole run (a busy machine) sees the
	// program end by itself before the stop arrives: it runs it again.
	std::unique_ptr<recorded_run> started;
	int status = -1;
	for (int attempt = 1; attempt <= 3; attempt++) {
		started = std::make_unique<recorded_run>(KVANTOMETRIKA_PATH);
		ASSERT_TRUE(started->wait_for_tone()) << events_text(started->events) << started->screen();
		kill(started->child, SIGTSTP);
		status = started->wait_status(WUNTRACED);
		ASSERT_NE(status, -1) << "the program did not stop";
		if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
			break;
	}
	recorded_run &run = *started;
	ASSERT_TRUE(WIFSTOPPED(status)) << "status " << status << "\n" << run.screen();
	run.read_events(100);
	ASSERT_FALSE(run.events.empty());
	EXPECT_EQ(run.events.back(), 0) << "stopped with the tone on: " << events_text(run.events);

	// Stopped during the start tune: the end tune still sounds after the continue.
	std::size_t stopped_at = run.events.size();
	kill(run.child, SIGCONT);
	status = run.wait_status(0);
	ASSERT_NE(status, -1) << "the program did not end after the continue";
	run.read_events(0);
	bool tone_after_continue = false;
	for (std::size_t i = stopped_at; i < run.events.size(); i++)
		tone_after_continue = tone_after_continue || run.events[i] != 0;
	EXPECT_TRUE(tone_after_continue) << events_text(run.events);
	EXPECT_EQ(run.events.back(), 0) << events_text(run.events);
}
} // namespace
