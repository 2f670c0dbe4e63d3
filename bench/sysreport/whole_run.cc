// Runs the real lumo many times as a whole process: the mean, median and
// slowest wall time of one run from start to reaped end, with its output to
// /dev/null and on a pseudo-terminal, the bytes one run sends to the
// terminal, and the peak resident memory of the runs.
//
// Usage: bench_sysreport_whole_run [runs] [program]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {
// Seconds of the monotonic clock.
double now_seconds()
{
	return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Starts the program with the given descriptor as its standard input,
// output and error, and as its controlling terminal when setsid is asked
// for; the child shares our memory until it runs the program (posix_spawn),
// so its peak memory is the program's own.
pid_t spawn_on(const char *program, const char *device, bool new_session)
{
	posix_spawn_file_actions_t actions;
	posix_spawn_file_actions_init(&actions);
	posix_spawn_file_actions_addopen(&actions, 0, device, O_RDWR, 0);
	posix_spawn_file_actions_adddup2(&actions, 0, 1);
	posix_spawn_file_actions_adddup2(&actions, 0, 2);
	posix_spawnattr_t attributes;
	posix_spawnattr_init(&attributes);
	if (new_session)
		posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
	char *args[] = {const_cast<char *>(program), nullptr};
	pid_t child = -1;
	if (posix_spawn(&child, program, &actions, &attributes, args, environ) != 0)
		child = -1;
	posix_spawnattr_destroy(&attributes);
	posix_spawn_file_actions_destroy(&actions);
	return child;
}

// Whether a child ended by itself with exit code 0.
bool ended_well(pid_t child)
{
	int status = 0;
	return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Runs the program once with everything on /dev/null.
bool run_to_null(const char *program)
{
	return ended_well(spawn_on(program, "/dev/null", false));
}

// Runs the program once on a new 80x25 pseudo-terminal, reading all it
// sends until its end; gives the byte count through bytes.
bool run_on_pty(const char *program, std::size_t &bytes)
{
	winsize size{};
	size.ws_row = 25;
	size.ws_col = 80;
	int master = -1, slave = -1;
	char name[256];
	if (openpty(&master, &slave, name, nullptr, &size) != 0)
		return false;
	close(slave); // the child opens it by name, after setsid, as its controlling terminal
	pid_t child = spawn_on(program, name, true);
	bytes = 0;
	char buffer[65536];
	while (child > 0) {
		pollfd waiting{master, POLLIN, 0};
		if (poll(&waiting, 1, 5000) <= 0)
			break;
		ssize_t count = read(master, buffer, sizeof buffer);
		if (count <= 0)
			break; // EIO once the program has ended and closed the terminal
		bytes += static_cast<std::size_t>(count);
	}
	bool ended = ended_well(child);
	close(master);
	return ended;
}

// Prints the mean, median and slowest of a set of times in milliseconds.
void print_times(const char *what, std::vector<double> times)
{
	std::sort(times.begin(), times.end());
	double total = 0;
	for (double time : times)
		total += time;
	std::printf("%-28s runs %zu  mean %.3f ms  median %.3f ms  slowest %.3f ms\n", what, times.size(),
	            total / static_cast<double>(times.size()) * 1000, times[times.size() / 2] * 1000, times.back() * 1000);
}
} // namespace

// Times the runs and prints the figures.
int main(int argc, char **argv)
{
	int runs = argc > 1 ? std::atoi(argv[1]) : 200;
	const char *program = argc > 2 ? argv[2] : LUMO_PATH;
	if (runs < 1)
		runs = 1;

	setenv("TERM", "xterm-256color", 1);
	setenv("LANG", "C.UTF-8", 1);
	unsetenv("LC_ALL");
	unsetenv("LC_CTYPE");

	std::vector<double> null_times, pty_times;
	std::size_t bytes = 0;
	for (int i = 0; i < runs; i++) {
		double start = now_seconds();
		if (!run_to_null(program)) {
			std::fprintf(stderr, "%s did not end with 0 (output to /dev/null)\n", program);
			return 1;
		}
		null_times.push_back(now_seconds() - start);
	}
	for (int i = 0; i < runs; i++) {
		double start = now_seconds();
		if (!run_on_pty(program, bytes)) {
			std::fprintf(stderr, "%s did not end with 0 (on a pseudo-terminal)\n", program);
			return 1;
		}
		pty_times.push_back(now_seconds() - start);
	}

	rusage usage{};
	getrusage(RUSAGE_CHILDREN, &usage);
	std::printf("%s\n", program);
	print_times("output to /dev/null:", null_times);
	print_times("on an 80x25 pty:", pty_times);
	std::printf("%-28s %zu\n", "bytes a run sends the pty:", bytes);
	std::printf("%-28s %.2f MB (peak of all runs)\n",
	            "max resident memory:", static_cast<double>(usage.ru_maxrss) / 1024);
	std::printf("targets: under 2 ms a run, under 4 MB\n");
}
