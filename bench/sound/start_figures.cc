// The start figures of kvantometrika beside an ncurses program drawing the
// same frame (ncurses_frame.c), each run on its own 80x25 pseudo-terminal
// in the same run of this bench:
//   1. exec to the whole first frame (title, box, "Start...") on the terminal;
//   2. wake-ups at the prompt "Continue TEST(y/n)?": voluntary context
//      switches of every thread a second (/proc/PID/task/*/status);
//   3. peak memory at the prompt (VmHWM).
// The sound device is the one the environment chooses (KVANTOMETRIKA_SOUND
// as set when the bench runs; unset, the automatic choice). Prints the
// median and least of each figure over the repetitions and the ratios to
// the anchor; asserts nothing.
//
//   bench_sound_start_figures [repetitions] [program] [anchor]
#include "bench_support.h"
#include "process_figures.h"
#include "pty_screen.h"
#include "spawn.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <poll.h>
#include <signal.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {
using bench_clock = std::chrono::steady_clock;

struct run_figures {
	double frame_ms = -1;           // exec to the whole first frame
	double wakeups_per_second = -1; // at the prompt
	long peak_kb = -1;              // VmHWM at the prompt
};

// Drains what the program writes for a while, so that it is never held by a full terminal.
void drain_for(int master, int milliseconds)
{
	auto until = bench_clock::now() + std::chrono::milliseconds(milliseconds);
	char buffer[65536];
	while (bench_clock::now() < until) {
		pollfd ready{master, POLLIN, 0};
		if (poll(&ready, 1, 10) > 0 && read(master, buffer, sizeof buffer) <= 0)
			return;
	}
}

// A number after a field name in a /proc status file; -1 when missing.
long status_field(const std::string &path, const char *field)
{
	std::ifstream status(path);
	std::string line;
	std::size_t length = std::strlen(field);
	while (std::getline(status, line))
		if (line.compare(0, length, field) == 0)
			return std::strtol(line.c_str() + length, nullptr, 10);
	return -1;
}

// One run of a program on a fresh pty: the figures, then the key "n" to end it.
run_figures run_once(const char *program, const char *work_directory)
{
	run_figures figures;
	int master = -1;
	int slave = -1;
	if (!pty_open_pair(25, 80, master, slave)) {
		std::perror("openpty");
		std::exit(1);
	}
	spawn_options options;
	options.own_session = true;
	options.controlling_terminal = slave;
	options.directory = work_directory;
	std::string failure;
	auto started = bench_clock::now();
	pid_t pid = spawn({program}, options, &failure);
	close(slave);
	if (pid < 0) {
		std::fprintf(stderr, "%s\n", failure.c_str());
		std::exit(1);
	}
	std::string output;
	if (read_until(master, output, {"KVANTOMETRIKA v3.11", "\u2554", "\u255d", "Start..."}, 10)) {
		figures.frame_ms = std::chrono::duration<double, std::milli>(bench_clock::now() - started).count();
		if (read_until(master, output, {"Continue TEST(y/n)?"}, 60)) {
			drain_for(master, 300); // the prompt settles
			long before = wake_ups(pid);
			auto from = bench_clock::now();
			drain_for(master, 2000);
			long after = wake_ups(pid);
			double seconds = std::chrono::duration<double>(bench_clock::now() - from).count();
			if (before >= 0 && after >= 0)
				figures.wakeups_per_second = static_cast<double>(after - before) / seconds;
			figures.peak_kb = status_field("/proc/" + std::to_string(pid) + "/status", "VmHWM:");
		}
	}
	ssize_t sent = write(master, "n", 1);
	(void)sent;
	for (int round = 0; round < 200; round++) {
		drain_for(master, 10);
		if (waitpid(pid, nullptr, WNOHANG) == pid) {
			pid = -1;
			break;
		}
	}
	if (pid > 0) {
		kill(pid, SIGKILL);
		waitpid(pid, nullptr, 0);
	}
	close(master);
	return figures;
}

double median(std::vector<double> values)
{
	if (values.empty())
		return -1;
	std::sort(values.begin(), values.end());
	std::size_t middle = values.size() / 2;
	return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

double least(const std::vector<double> &values)
{
	return values.empty() ? -1 : *std::min_element(values.begin(), values.end());
}

// The figures of every run of one program, figure by figure.
struct series {
	std::vector<double> frame_ms, wakeups, peak_mb;
};

void take(series &into, const run_figures &figures)
{
	if (figures.frame_ms >= 0)
		into.frame_ms.push_back(figures.frame_ms);
	if (figures.wakeups_per_second >= 0)
		into.wakeups.push_back(figures.wakeups_per_second);
	if (figures.peak_kb >= 0)
		into.peak_mb.push_back(static_cast<double>(figures.peak_kb) / 1024.0);
}

void print_figure(const char *name, const char *unit, const std::vector<double> &ours,
                  const std::vector<double> &anchor)
{
	double our_median = median(ours);
	double anchor_median = median(anchor);
	std::printf("%-34s %9.2f %s (least %.2f)   ncurses %9.2f %s (least %.2f)", name, our_median, unit, least(ours),
	            anchor_median, unit, least(anchor));
	if (anchor_median > 0)
		std::printf("   ratio %.2fx\n", our_median / anchor_median);
	else
		std::printf("   ratio -\n");
}
} // namespace

int main(int argc, char **argv)
{
	int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
	const char *program = argc > 2 ? argv[2] : KVANTOMETRIKA_PATH;
	const char *anchor = argc > 3 ? argv[3] : NCURSES_FRAME_PATH;
	char work_template[] = "/tmp/start-figures-XXXXXX";
	const char *work_directory = mkdtemp(work_template);
	if (work_directory == nullptr) {
		std::perror("mkdtemp");
		return 1;
	}
	setenv("TERM", "xterm-256color", 1);
	setenv("LANG", "C.UTF-8", 1);
	setenv("LC_ALL", "C.UTF-8", 1);
	const char *sound = std::getenv("KVANTOMETRIKA_SOUND");
	std::printf("%s beside %s, %d runs each, sound: %s\n", program, anchor, repetitions,
	            sound != nullptr ? sound : "automatic");
	series ours, theirs;
	for (int run = 0; run < repetitions; run++) { // taken in turns, so that both see the same machine
		take(ours, run_once(program, work_directory));
		take(theirs, run_once(anchor, work_directory));
	}
	print_figure("exec to the whole first frame", "ms", ours.frame_ms, theirs.frame_ms);
	print_figure("wake-ups at the prompt", "/s", ours.wakeups, theirs.wakeups);
	print_figure("peak memory at the prompt (VmHWM)", "MB", ours.peak_mb, theirs.peak_mb);
	std::string remove = std::string("rm -rf '") + work_directory + "'";
	return std::system(remove.c_str()) == 0 ? 0 : 1;
}
