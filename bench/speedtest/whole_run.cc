// Runs the real kvantometrika on a pseudo-terminal: the bytes and the wall
// time of whole test runs up to the prompt, and the CPU the program takes
// and the times it wakes (voluntary context switches of all its threads)
// while it waits at the prompt.
//
// Usage: bench_speedtest_whole_run [seconds at the prompt] [program]
#include "bench_support.h"
#include "process_figures.h"
#include "pty_screen.h"
#include "spawn.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <cstdlib>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {
// Seconds of the monotonic clock.
double now_seconds()
{
	return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Reads what the program sends for up to the given time, appending it; false at its end.
bool read_for(int master, std::string &output, double seconds)
{
	double until = now_seconds() + seconds;
	char buffer[65536];
	for (;;) {
		double left = until - now_seconds();
		if (left <= 0)
			return true;
		pollfd waiting{master, POLLIN, 0};
		int ready = poll(&waiting, 1, static_cast<int>(left * 1000) + 1);
		if (ready < 0)
			return false;
		if (ready == 0)
			continue;
		ssize_t n = read(master, buffer, sizeof buffer);
		if (n <= 0)
			return false;
		output.append(buffer, static_cast<std::size_t>(n));
	}
}

// CPU seconds of a process so far: the scheduler's nanoseconds where the
// kernel keeps them, otherwise user plus system clock ticks.
double cpu_seconds(pid_t pid)
{
	std::ifstream scheduled("/proc/" + std::to_string(pid) + "/schedstat");
	unsigned long long run_ns = 0;
	if (scheduled >> run_ns)
		return static_cast<double>(run_ns) / 1e9;
	return processor_seconds(pid);
}
} // namespace

// Two test runs and a wait at the prompt, then "n"; prints the figures.
int main(int argc, char **argv)
{
	double prompt_seconds = argc > 1 ? std::atof(argv[1]) : 3.0;
	const char *program = argc > 2 ? argv[2] : KVANTOMETRIKA_PATH;
	const std::string prompt = "Continue TEST(y/n)?";

	int master = -1;
	int slave = -1;
	if (!pty_open_pair(25, 80, master, slave)) {
		std::perror("openpty");
		return 1;
	}
	spawn_options options;
	options.own_session = true;
	options.controlling_terminal = slave;
	options.set = {"KVANTOMETRIKA_SOUND=none", "TERM=xterm-256color", "LANG=C.UTF-8"};
	std::string failure;
	double started = now_seconds();
	pid_t child = spawn({program}, options, &failure);
	close(slave);
	if (child < 0) {
		std::fprintf(stderr, "%s\n", failure.c_str());
		return 1;
	}

	std::string output;
	if (!read_until(master, output, {prompt}, 30)) {
		std::fprintf(stderr, "no prompt from %s\n", program);
		kill(child, SIGKILL);
		return 1;
	}
	double first_run = now_seconds() - started;
	read_for(master, output, 0.1);
	std::size_t first_bytes = output.size();

	double wait_start = now_seconds();
	double cpu_start = cpu_seconds(child);
	long wake_ups_start = wake_ups(child);
	read_for(master, output, prompt_seconds);
	double cpu_used = cpu_seconds(child) - cpu_start;
	long woken = wake_ups(child) - wake_ups_start;
	double waited = now_seconds() - wait_start;
	std::size_t prompt_bytes = output.size() - first_bytes;

	std::size_t second_from = output.size();
	double second_start = now_seconds();
	if (write(master, "y", 1) != 1 || !read_until(master, output, {prompt}, 30, second_from)) {
		std::fprintf(stderr, "no second run\n");
		kill(child, SIGKILL);
		return 1;
	}
	double second_run = now_seconds() - second_start;
	read_for(master, output, 0.1);
	std::size_t second_bytes = output.size() - second_from;

	if (write(master, "n", 1) != 1)
		return 1;
	read_for(master, output, 1.0);
	int status = 0;
	waitpid(child, &status, 0);

	std::printf("first run to the prompt:  %.3f s, %zu bytes to the terminal (with the start-up)\n", first_run,
	            first_bytes);
	std::printf("second run to the prompt: %.3f s, %zu bytes to the terminal\n", second_run, second_bytes);
	std::printf("waiting at the prompt:    %.4f s CPU in %.2f s = %.3f%% of a core, %zu bytes sent\n", cpu_used, waited,
	            100.0 * cpu_used / waited, prompt_bytes);
	std::printf("wake-ups at the prompt:   %ld in %.2f s = %.1f a second\n", woken, waited,
	            static_cast<double>(woken) / waited);
	std::printf("exit after \"n\":           %d\n", WIFEXITED(status) ? WEXITSTATUS(status) : -1);
}
