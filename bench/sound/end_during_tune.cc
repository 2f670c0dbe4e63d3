// The way out during a tune: kvantometrika is started with its sound
// recorded, and 100 ms after the first tone of the start tune a signal asks
// it to end. Measured, from the signal: when the process had ended, and
// what sounded after the signal. Prints figures only.
//   speaker: the PC speaker recorded through a FIFO in place of its event
//            device: also when the tone went off, and how many tones
//            started after the signal;
//   alsa:    ALSA's file device recording the stream: how many notes
//            reached the device (the start tune has two; 1 when the rest
//            was dropped).
//   bench_sound_end_during_tune [repetitions] [INT|TERM|HUP] [speaker|alsa] [program]
//   (default 10 INT speaker, the kvantometrika of this build)
#include "bench_support.h"
#include "spawn.h"

#include <linux/input.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {
constexpr std::int64_t signal_after_ns = 100000000; // 100 ms into the tune
constexpr std::int64_t give_up_ns = 10000000000;    // a run that takes longer is killed

// The monotonic clock in nanoseconds.
std::int64_t now_ns()
{
	timespec now{};
	clock_gettime(CLOCK_MONOTONIC, &now);
	return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// What one run measured, in nanoseconds from the signal.
struct run_result {
	bool valid = false;
	std::int64_t silent_ns = -1; // the first "off" event after the signal; -1: the tone was already off
	std::int64_t ended_ns = 0;
	int tones_after = 0; // tones switched on after the signal
	int notes_in_stream = 0;
	int status = 0;
};

// A sample of the stream counts as sound above this magnitude; the wave is at 6000.
constexpr int sound_threshold = 500;
// Quiet between two notes of a stream: the silent part of 29 ms is longer than this.
constexpr int quiet_between_notes_ms = 10;

// The samples of the WAV file that ALSA's file device writes (its data
// chunk begins after 44 bytes); empty while it has none.
std::vector<std::int16_t> stream_samples(const std::string &path)
{
	std::vector<std::int16_t> samples;
	FILE *file = std::fopen(path.c_str(), "rb");
	if (file == nullptr)
		return samples;
	if (std::fseek(file, 44, SEEK_SET) == 0) {
		std::int16_t buffer[4096];
		std::size_t got;
		while ((got = std::fread(buffer, sizeof buffer[0], 4096, file)) > 0)
			samples.insert(samples.end(), buffer, buffer + got);
	}
	std::fclose(file);
	return samples;
}

// The notes in a stream at 48000 samples a second: runs of sound apart by more than a short quiet.
int notes_in(const std::vector<std::int16_t> &samples)
{
	constexpr std::size_t quiet_samples = 48 * quiet_between_notes_ms;
	int notes = 0;
	std::size_t quiet = quiet_samples;
	for (std::int16_t sample : samples) {
		if (std::abs(sample) > sound_threshold) {
			if (quiet >= quiet_samples)
				notes++;
			quiet = 0;
		} else {
			quiet++;
		}
	}
	return notes;
}

// A child process whose end can be polled.
int open_process_descriptor(pid_t child)
{
	return static_cast<int>(syscall(SYS_pidfd_open, child, 0));
}

// Reads the waiting tone events; returns their values (Hz, 0 for off).
std::vector<int> read_events(int reader)
{
	std::vector<int> values;
	input_event event{};
	while (read(reader, &event, sizeof event) == static_cast<ssize_t>(sizeof event))
		values.push_back(event.value);
	return values;
}

// One run: start, wait for the first tone, signal 100 ms later, follow to the end.
run_result measure_once(const char *program, int signal_number, bool through_alsa)
{
	run_result result;
	char pattern[] = "/tmp/bench-end-XXXXXX";
	std::string directory = mkdtemp(pattern);
	std::string fifo = directory + "/pcspkr";
	std::string config = directory + "/asound.conf";
	std::string stream = directory + "/samples.wav";
	mkfifo(fifo.c_str(), 0600);
	int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
	if (FILE *file = std::fopen(config.c_str(), "w"); file != nullptr) {
		std::fprintf(file,
		             "pcm.!default { type file slave.pcm \"discard\" file \"%s\" format \"wav\" }\n"
		             "pcm.discard { type null }\n",
		             stream.c_str());
		std::fclose(file);
	}
	spawn_options options;
	options.own_process_group = true;
	options.directory = directory;
	options.input = spawn_stream::to_null();
	int out = open((directory + "/screen.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
	options.output = spawn_stream::to(out);
	options.error = spawn_stream::to(out);
	options.set = {std::string("KVANTOMETRIKA_SOUND=") + (through_alsa ? "alsa" : "speaker"),
	               "KVANTOMETRIKA_SPEAKER=" + fifo, "ALSA_CONFIG_PATH=" + config};
	std::string failure;
	pid_t child = spawn({program}, options, &failure);
	close(out);
	if (child < 0) {
		std::fprintf(stderr, "%s\n", failure.c_str());
		std::exit(1);
	}
	int process = open_process_descriptor(child);
	std::int64_t started = now_ns();
	std::int64_t first_tone = -1;
	while (first_tone < 0 && now_ns() - started < give_up_ns) {
		if (through_alsa) {
			if (notes_in(stream_samples(stream)) > 0)
				first_tone = now_ns();
			else
				poll(nullptr, 0, 2);
			continue;
		}
		pollfd ready{reader, POLLIN, 0};
		poll(&ready, 1, 50);
		for (int value : read_events(reader))
			if (value != 0 && first_tone < 0)
				first_tone = now_ns();
	}
	if (first_tone >= 0) {
		timespec pause{0, static_cast<long>(std::max<std::int64_t>(0, first_tone + signal_after_ns - now_ns()))};
		nanosleep(&pause, nullptr);
		bool tone_on = true;
		for (int value : read_events(reader))
			tone_on = value != 0;
		std::int64_t signalled = now_ns();
		kill(child, signal_number);
		bool ended = false;
		while (!ended && now_ns() - signalled < give_up_ns) {
			pollfd ready[2] = {{reader, POLLIN, 0}, {process, POLLIN, 0}};
			poll(ready, process >= 0 ? 2 : 1, process >= 0 ? 1000 : 1);
			std::int64_t at = now_ns();
			for (int value : read_events(reader)) {
				if (value != 0)
					result.tones_after++;
				if (value == 0 && tone_on && result.silent_ns < 0)
					result.silent_ns = at - signalled;
				tone_on = value != 0;
			}
			int status = 0;
			if (waitpid(child, &status, WNOHANG) == child) {
				result.ended_ns = now_ns() - signalled;
				result.status = WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
				result.valid = true;
				ended = true;
			}
		}
	}
	if (!result.valid) {
		kill(child, SIGKILL);
		waitpid(child, nullptr, 0);
	}
	result.notes_in_stream = notes_in(stream_samples(stream));
	if (process >= 0)
		close(process);
	close(reader);
	unlink(fifo.c_str());
	unlink(config.c_str());
	unlink(stream.c_str());
	unlink((directory + "/screen.txt").c_str());
	unlink((directory + "/KVMTR31.KVM").c_str());
	rmdir(directory.c_str());
	return result;
}

} // namespace

int main(int argc, char **argv)
{
	int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
	std::string name = argc > 2 ? argv[2] : "INT";
	int signal_number = name == "TERM" ? SIGTERM : name == "HUP" ? SIGHUP : SIGINT;
	bool through_alsa = argc > 3 && std::strcmp(argv[3], "alsa") == 0;
	const char *program = argc > 4 ? argv[4] : KVANTOMETRIKA_PATH;
	std::vector<double> silent;
	std::vector<double> ended;
	int tones_after = 0;
	int failed = 0;
	std::vector<int> stream_notes;
	std::vector<int> statuses;
	for (int i = 0; i < repetitions; i++) {
		run_result r = measure_once(program, signal_number, through_alsa);
		if (!r.valid) {
			failed++;
			continue;
		}
		if (r.silent_ns >= 0)
			silent.push_back(static_cast<double>(r.silent_ns) / 1e6);
		ended.push_back(static_cast<double>(r.ended_ns) / 1e6);
		tones_after += r.tones_after;
		statuses.push_back(r.status);
		stream_notes.push_back(r.notes_in_stream);
	}
	std::printf("program: %s, SIG%s 100 ms after the first tone of the start tune, through %s\n", program, name.c_str(),
	            through_alsa ? "ALSA (file device)" : "the speaker (FIFO)");
	print_figures("signal to the end of the process", ended);
	if (through_alsa) {
		std::printf("notes that reached the device (of the tune's 2):");
		for (int n : stream_notes)
			std::printf(" %d", n);
		std::printf("\n");
	} else {
		print_figures("signal to the tone off", silent);
		std::printf("tones started after the signal: %d in %zu runs\n", tones_after, ended.size());
	}
	std::printf("exit statuses:");
	for (int s : statuses)
		std::printf(" %d", s);
	std::printf("\nruns that did not end in 10 s: %d\n", failed);
	return 0;
}
