// From play_notes to the first sample at a sound server's sink: the sink's
// monitor is recorded by parec into a pipe, every read stamped on the
// monotonic clock, and the first sounded sample after each call is dated
// back from the read that brought it. The figure includes the recording's
// own delivery delay, so it is an upper bound. Prints figures only.
//   bench_sound_first_sample [repetitions] [monitor source]   (default 10, recorded.monitor)
// Run under with-sound-server.sh, which starts a private PulseAudio server
// and routes ALSA's default device to it.
#include "bench_support.h"
#include "spawn.h"

#include "base/clock.h"
#include "console/console.h"
#include "sound/notes.h"
#include "sound/tone.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <mutex>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {
constexpr int rate = 48000;
constexpr int sound_threshold = 500;

std::mutex record_lock;
std::vector<std::int16_t> samples;
// For each read: the count of samples after it and when it came.
std::vector<std::pair<std::size_t, std::int64_t>> reads;
std::atomic<bool> recording_ended{false};

// Reads the recording from the pipe until it closes.
void read_recording(int fd)
{
	std::int16_t buffer[4096];
	for (;;) {
		ssize_t got = read(fd, buffer, sizeof buffer);
		if (got <= 0)
			break;
		std::int64_t now = monotonic_ns();
		std::lock_guard<std::mutex> hold(record_lock);
		samples.insert(samples.end(), buffer, buffer + got / 2);
		reads.emplace_back(samples.size(), now);
	}
	recording_ended.store(true);
}

// The count of samples recorded so far.
std::size_t recorded_count()
{
	std::lock_guard<std::mutex> hold(record_lock);
	return samples.size();
}

// The monotonic time at which the first sounded sample from a position on
// left the sink, dated back from its read; -1 when none came within the wait.
std::int64_t first_sound_after(std::size_t from, int wait_ms)
{
	for (int round = 0; round < wait_ms / 5; round++) {
		{
			std::lock_guard<std::mutex> hold(record_lock);
			for (std::size_t i = from; i < samples.size(); i++) {
				if (std::abs(samples[i]) <= sound_threshold)
					continue;
				auto read_of = std::upper_bound(reads.begin(), reads.end(), i,
				                                [](std::size_t index, const auto &r) { return index < r.first; });
				std::int64_t samples_after = static_cast<std::int64_t>(read_of->first - 1 - i);
				return read_of->second - samples_after * 1000000000 / rate;
			}
		}
		std::this_thread::sleep_for(std::chrono::milliseconds(5));
	}
	return -1;
}

} // namespace

int main(int argc, char **argv)
{
	int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
	std::string monitor = argc > 2 ? argv[2] : "recorded.monitor";
	int pipe_fds[2];
	if (pipe(pipe_fds) != 0)
		return 1;
	spawn_options recording;
	recording.output = spawn_stream::to(pipe_fds[1]);
	std::string failure;
	pid_t recorder = spawn({"parec", "--latency-msec=10", "--device=" + monitor, "--format=s16le", "--rate=48000",
	                        "--channels=1", "--raw"},
	                       recording, &failure);
	if (recorder < 0) {
		std::printf("%s\n", failure.c_str());
		return 1;
	}
	close(pipe_fds[1]);
	std::thread reader(read_recording, pipe_fds[0]);
	// The null sink sends its monitor nothing until its first block is done.
	for (int round = 0; round < 600 && recorded_count() == 0 && !recording_ended.load(); round++)
		std::this_thread::sleep_for(std::chrono::milliseconds(5));
	if (recorded_count() == 0) {
		std::printf("the recording never started (is a sound server running?)\n");
		kill(recorder, SIGTERM);
		reader.join();
		return 1;
	}

	tone_open({"KVANTOMETRIKA_SOUND", "KVANTOMETRIKA_SPEAKER"});
	std::printf("device: %s\n", tone_device());
	std::this_thread::sleep_for(std::chrono::milliseconds(300));
	std::vector<double> running;
	std::vector<double> restarted;
	for (int i = 0; i < 2 * repetitions; i++) {
		// Every other call comes after a pause long enough for the stream to stop for idleness.
		bool after_idle_stop = i % 2 == 1;
		std::this_thread::sleep_for(std::chrono::milliseconds(after_idle_stop ? 1500 : 300));
		std::size_t from = recorded_count();
		std::int64_t called = monotonic_ns();
		play_notes("t250 d");
		notes_drain();
		std::int64_t heard = first_sound_after(from, 3000);
		if (heard >= 0)
			(after_idle_stop ? restarted : running).push_back(static_cast<double>(heard - called) / 1e6);
		// Past the note's silent part and the stream's latency.
		std::this_thread::sleep_for(std::chrono::milliseconds(200));
	}
	print_figures("play_notes to the first sample at the sink, stream running", running, "no sound arrived");
	print_figures("play_notes to the first sample at the sink, stream stopped for idleness", restarted,
	              "no sound arrived");
	tone_close();
	kill(recorder, SIGTERM);
	waitpid(recorder, nullptr, 0);
	reader.join();
	return 0;
}
