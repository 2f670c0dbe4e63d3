// The real kvantometrika's ends, as a user meets them:
//   the end of input over a slow terminal: `kvantometrika </dev/null` on a
//     pseudo-terminal that a reader takes at a given rate (960 bytes a
//     second is a 9600-baud line): the bytes the reader got, the status and
//     the time to the end;
//   a gone terminal that is only some of the streams: the program in a
//     session of its own with no controlling terminal (setsid), the other
//     streams going to a file (an input not on the terminal is a pipe that
//     stays open), the terminal closed 0.2 s after the start (in the start
//     tune): the time from the close to the end, the status and whether a
//     result file was left.
// Prints figures only.
//
// Usage: bench_speedtest_ends [rows columns bytes-a-second] [repetitions] [program]
//   (default 60 240 960, 5 repetitions, the kvantometrika of this build)
#include "bench_support.h"
#include "pty_screen.h"
#include "spawn.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {
using steady = std::chrono::steady_clock;

double seconds_since(steady::time_point moment)
{
	return std::chrono::duration<double>(steady::now() - moment).count();
}

// A scratch directory for one run, emptied first.
fs::path scratch(const char *name)
{
	fs::path path = fs::temp_directory_path() / ("bench-ends-" + std::to_string(getpid()) + "-" + name);
	fs::remove_all(path);
	fs::create_directories(path);
	return path;
}

// The wait status as a shell gives it: 128 and the signal for a program a signal ended.
int shell_status(int status)
{
	return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
}

// The end of input over a terminal read at the rate: bytes got, status, seconds.
void end_of_input_over_a_slow_reader(int rows, int columns, int rate, const char *program)
{
	int master = -1;
	int slave = -1;
	if (!pty_open_pair(rows, columns, master, slave)) {
		std::perror("openpty");
		return;
	}
	fs::path directory = scratch("slow");
	spawn_options options;
	options.own_session = true;
	options.controlling_terminal = slave;
	options.input = spawn_stream::to_null();
	options.directory = directory;
	options.set = {"KVANTOMETRIKA_SOUND=none", "TERM=tmux-256color", "LANG=C.UTF-8"};
	std::string failure;
	auto started = steady::now();
	pid_t child = spawn({program}, options, &failure);
	close(slave);
	if (child < 0) {
		std::fprintf(stderr, "%s\n", failure.c_str());
		close(master);
		return;
	}
	std::size_t got = 0;
	int status = 0;
	bool ended = false;
	double ended_after = 0;
	char buffer[4096];
	for (;;) {
		if (!ended && waitpid(child, &status, WNOHANG) == child) {
			ended = true;
			ended_after = seconds_since(started);
		}
		auto due = static_cast<std::size_t>(seconds_since(started) * rate);
		std::size_t allowance = ended ? sizeof buffer : due > got ? std::min(due - got, sizeof buffer) : 0;
		pollfd readable{master, POLLIN, 0};
		if (allowance == 0 || poll(&readable, 1, 10) <= 0) {
			if (ended)
				break;
			if (allowance == 0)
				usleep(10000);
			continue;
		}
		ssize_t count = read(master, buffer, allowance);
		if (count <= 0)
			break;
		got += static_cast<std::size_t>(count);
		if (seconds_since(started) > 600) {
			kill(child, SIGKILL);
			std::printf("end of input over a %d B/s reader (%dx%d): still running after 600 s\n", rate, columns, rows);
			close(master);
			return;
		}
	}
	close(master);
	std::printf("end of input over a %d B/s reader (%dx%d): %zu bytes delivered, status %d, %.2f s\n", rate, columns,
	            rows, got, shell_status(status), ended_after);
	fs::remove_all(directory);
}

// Which streams are on the terminal that goes.
struct gone_case {
	const char *name;
	bool input, output, error;
};

// One run of a gone stream: milliseconds from the close to the end; the status and the result file.
double one_gone_stream(const gone_case &c, const char *program, int &status, bool &result_left)
{
	int master = -1;
	int slave = -1;
	if (!pty_open_pair(25, 80, master, slave))
		return -1;
	fs::path directory = scratch(c.name);
	int file = open((directory / "streams.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
	int keys[2] = {-1, -1};
	if (file < 0 || pipe2(keys, O_CLOEXEC) != 0)
		return -1;
	spawn_options options;
	options.own_session = true;
	options.input = spawn_stream::to(c.input ? slave : keys[0]);
	options.output = spawn_stream::to(c.output ? slave : file);
	options.error = spawn_stream::to(c.error ? slave : file);
	options.directory = directory;
	options.set = {"KVANTOMETRIKA_SOUND=none", "TERM=xterm-256color", "LANG=C.UTF-8"};
	std::string failure;
	auto started = steady::now();
	pid_t child = spawn({program}, options, &failure);
	close(slave);
	close(file);
	close(keys[0]);
	if (child < 0) {
		std::fprintf(stderr, "%s\n", failure.c_str());
		return -1;
	}
	char buffer[65536];
	while (seconds_since(started) < 0.2) {
		pollfd readable{master, POLLIN, 0};
		if (poll(&readable, 1, 5) > 0 && read(master, buffer, sizeof buffer) <= 0)
			break;
	}
	auto gone = steady::now();
	close(master);
	bool ended = false;
	while (!ended && seconds_since(gone) < 10) {
		ended = waitpid(child, &status, WNOHANG) == child;
		if (!ended)
			usleep(100);
	}
	double ms = seconds_since(gone) * 1000;
	close(keys[1]);
	if (!ended) {
		kill(child, SIGKILL);
		waitpid(child, &status, 0);
	}
	result_left = fs::exists(directory / "KVMTR31.KVM");
	fs::remove_all(directory);
	return ended ? ms : -1;
}

} // namespace

int main(int argc, char **argv)
{
	int rows = argc > 3 ? std::atoi(argv[1]) : 60;
	int columns = argc > 3 ? std::atoi(argv[2]) : 240;
	int rate = argc > 3 ? std::atoi(argv[3]) : 960;
	int repetitions = argc > 4 ? std::atoi(argv[4]) : 5;
	const char *program = argc > 5 ? argv[5] : KVANTOMETRIKA_PATH;

	end_of_input_over_a_slow_reader(rows, columns, rate, program);
	const gone_case cases[] = {
		{"input", true, false, false},
		{"output", false, true, false},
		{"error", false, false, true},
		{"all three streams", true, true, true},
	};
	for (const gone_case &c : cases) {
		std::vector<double> ms;
		int status = 0;
		int results = 0;
		int still_running = 0;
		for (int run = 0; run < repetitions; run++) {
			bool result_left = false;
			double taken = one_gone_stream(c, program, status, result_left);
			if (taken >= 0)
				ms.push_back(taken);
			else
				still_running++;
			results += result_left;
		}
		std::string what = std::string("the terminal gone, only the ") + c.name + " (last status " +
		                   std::to_string(shell_status(status)) + ", " + std::to_string(results) + " result files, " +
		                   std::to_string(still_running) + " still running after 10 s)";
		print_figures(what.c_str(), ms);
	}
}
