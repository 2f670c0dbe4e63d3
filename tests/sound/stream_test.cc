// The tunes as heard through ALSA: the real kvantometrika runs one test run
// (standard input at its end) with ALSA's default device routed by a
// private configuration, and the samples that arrive are checked note by
// note against the note arithmetic: d, f, a, c at 1188.4, 1408.7, 1762.5
// and 1056.8 Hz; sounded parts of 122 ticks (209.40 ms) and silent parts of
// 17 ticks (29.18 ms) at tempo 250, one tick being 2048 / 1193180 s.
//   - through ALSA's file device: the samples the program writes, exact to a millisecond;
//   - through a PulseAudio server of the test's own, recorded at its null sink.
#include "scratch_directory.h"
#include "sounded_parts.h"
#include "spawn.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {
namespace fs = std::filesystem;

// Writes a text file.
void write_file(const fs::path &path, const std::string &text)
{
	std::ofstream(path) << text;
}

// Starts a command with extra environment, standard input from /dev/null and
// its output to a file in the directory; the child's pid.
pid_t start_command(const std::vector<std::string> &argv, const std::vector<std::string> &env,
                    const fs::path &directory, const std::string &output_name)
{
	spawn_options options;
	options.directory = directory;
	options.input = spawn_stream::to_null();
	int out = open((directory / output_name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
	int err = open((directory / (output_name + ".err")).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
	options.output = spawn_stream::to(out);
	options.error = spawn_stream::to(err);
	options.set = env;
	std::string failure;
	pid_t child = spawn(argv, options, &failure);
	EXPECT_GT(child, 0) << failure;
	close(out);
	close(err);
	return child;
}

// Waits for a child to end within a time; its wait status, or -1 (then it is killed).
int wait_within(pid_t child, int timeout_ms)
{
	if (child <= 0)
		return -1; // never started: nothing to wait for, and never kill(-1)
	auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
	for (;;) {
		int status = 0;
		if (waitpid(child, &status, WNOHANG) == child)
			return status;
		if (std::chrono::steady_clock::now() >= deadline) {
			kill(child, SIGKILL);
			waitpid(child, nullptr, 0);
			return -1;
		}
		std::this_thread::sleep_for(std::chrono::milliseconds(5));
	}
}

// ThreadSanitizer's options for a program that may load libpulse: its races are not the program's.
std::string sanitizer_options()
{
	const char *given = std::getenv("TSAN_OPTIONS");
	std::string options = given != nullptr ? given : "";
	return "TSAN_OPTIONS=" + options + (options.empty() ? "" : ":") + "suppressions=" TSAN_SUPPRESSIONS_PATH;
}

// Runs the real program once (or another command), ALSA configured by the
// file; true when it ended with 0.
// A command to run at a raised priority where this process may raise one (as
// root), as it is elsewhere. For the sound server's runs: the server keeps only
// a short buffer for the recorder, and a recorder or a program that a busy
// machine keeps from running loses samples or leaves gaps, which the
// recording would show as notes cut short (seen on two shared processors
// with the sanitizer builds beside it).
std::vector<std::string> at_raised_priority(std::vector<std::string> argv)
{
	if (geteuid() == 0)
		argv.insert(argv.begin(), {"nice", "-n", "-15"});
	return argv;
}

bool run_program_once(const fs::path &directory, const fs::path &alsa_config, const std::vector<std::string> &more_env,
                      std::string &errors, const std::vector<std::string> &argv = {KVANTOMETRIKA_PATH})
{
	std::vector<std::string> env = {"KVANTOMETRIKA_SOUND=alsa", "ALSA_CONFIG_PATH=" + alsa_config.string(), "TERM=dumb",
	                                sanitizer_options()};
	env.insert(env.end(), more_env.begin(), more_env.end());
	pid_t child = start_command(argv, env, directory, "screen.txt");
	int status = wait_within(child, 60000);
	errors = file_bytes(directory / "screen.txt.err");
	return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The samples and rate of a mono 16-bit WAV file written by ALSA's file device.
bool read_wav(const fs::path &path, std::vector<std::int16_t> &samples, int &rate)
{
	std::string bytes = file_bytes(path);
	if (bytes.size() < 44 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0)
		return false;
	std::uint16_t channels = 0;
	std::uint32_t sample_rate = 0;
	std::memcpy(&channels, bytes.data() + 22, 2);
	std::memcpy(&sample_rate, bytes.data() + 24, 4);
	if (channels != 1)
		return false;
	rate = static_cast<int>(sample_rate);
	// The data chunk: ALSA's file device leaves its size open while it writes, so take all that follows.
	std::size_t at = 12;
	while (at + 8 <= bytes.size() && bytes.compare(at, 4, "data") != 0) {
		std::uint32_t size = 0;
		std::memcpy(&size, bytes.data() + at + 4, 4);
		at += 8 + size;
	}
	if (at + 8 > bytes.size())
		return false;
	samples.resize((bytes.size() - at - 8) / 2);
	std::memcpy(samples.data(), bytes.data() + at + 8, samples.size() * 2);
	return true;
}

// The samples of a raw mono 16-bit recording.
std::vector<std::int16_t> read_raw(const fs::path &path)
{
	std::string bytes = file_bytes(path);
	std::vector<std::int16_t> samples(bytes.size() / 2);
	std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
	return samples;
}

} // namespace

namespace {
// Records one run of a command through ALSA's file device and checks the
// two tunes in it: four notes exact to a millisecond, the silent part
// within a tune exact, at least min_pause_ms between the tunes, and the
// last silent part played to its end with nothing but silence after it.
void expect_tunes_through_the_file_device(const std::vector<std::string> &argv, double min_pause_ms)
{
	scratch_directory scratch;
	fs::path recording = scratch.path / "samples.wav";
	fs::path config = scratch.path / "asound.conf";
	write_file(config, "pcm.!default { type file slave.pcm \"discard\" file \"" + recording.string() +
	                       "\" format \"wav\" }\npcm.discard { type null }\n");
	std::string errors;
	ASSERT_TRUE(run_program_once(scratch.path, config, {}, errors, argv)) << errors;
	EXPECT_EQ(errors, "");
	std::vector<std::int16_t> samples;
	int rate = 0;
	ASSERT_TRUE(read_wav(recording, samples, rate)) << "no recording in " << recording;
	std::vector<segment> parts = sounded_parts(samples, rate);
	if (!expect_two_tunes(parts, rate, min_pause_ms))
		return;
	EXPECT_GE(ms_of(static_cast<std::int64_t>(samples.size()) - parts[3].end, rate), silent_ms - 1.0)
		<< "the end cut the last silent part";
	for (std::size_t i = static_cast<std::size_t>(parts[3].end); i < samples.size(); i++)
		ASSERT_EQ(samples[i], 0) << "sound after the last note, at " << ms_of(static_cast<std::int64_t>(i), rate)
								 << " ms";
}
} // namespace

TEST(alsa_stream, the_file_device_gets_the_two_tunes_sample_exact_and_silence_after_them)
{
	// Between the tunes lies at least the start tune's last silent part.
	expect_tunes_through_the_file_device({KVANTOMETRIKA_PATH}, silent_ms - 1.0);
}

TEST(alsa_stream, a_tune_after_a_pause_that_stopped_the_stream_is_whole)
{
	// The probe plays the end tune 1.5 s after the start tune.
	expect_tunes_through_the_file_device({NOTES_PROBE_PATH, "pause"}, 1000.0);
}

// Two tunes handed to a device that opens only after both have been
// (ALSA's file device writing into a FIFO that the test opens late) are
// played one after the other: the second, a busy stretch of its own, comes
// after the first, which the late open shifted, and never over it.
TEST(alsa_stream, tunes_that_reach_a_late_device_together_follow_each_other_whole)
{
	scratch_directory scratch;
	fs::path fifo = scratch.path / "samples";
	ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
	fs::path config = scratch.path / "asound.conf";
	write_file(config, "pcm.!default { type file slave.pcm \"discard\" file \"" + fifo.string() +
	                       "\" format \"raw\" }\npcm.discard { type null }\n");
	pid_t child =
		start_command({NOTES_PROBE_PATH, "late"},
	                  {"KVANTOMETRIKA_SOUND=alsa", "ALSA_CONFIG_PATH=" + config.string(), sanitizer_options()},
	                  scratch.path, "probe.txt");
	fs::path said = scratch.path / "probe.txt";
	for (int waited = 0; file_bytes(said).find("queued") == std::string::npos && waited < 10000; waited += 10)
		std::this_thread::sleep_for(std::chrono::milliseconds(10));
	ASSERT_NE(file_bytes(said).find("queued"), std::string::npos) << file_bytes(said);
	fifo_reader samples(fifo.string());
	int status = wait_within(child, 30000);
	samples.join();
	ASSERT_TRUE(status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0)
		<< status << "\n"
		<< file_bytes(scratch.path / "probe.txt.err");
	EXPECT_NE(file_bytes(said).find("device alsa\n"), std::string::npos) << file_bytes(said);

	// Between the tunes lies at least the start tune's last silent part.
	expect_two_tunes(sounded_parts(samples.samples, 48000), 48000, silent_ms - 1.0);
}

namespace {
// A PulseAudio daemon of the test's own: a null sink, a private runtime
// directory and socket, no D-Bus, never exiting by itself. Ended by pactl exit.
struct sound_server {
	fs::path directory;
	fs::path socket;
	std::vector<std::string> env;
	pid_t daemon = -1;
	std::string failure; // why there is no server; empty when it runs

	explicit sound_server(const fs::path &where) : directory(where)
	{
		fs::create_directories(directory / "runtime");
		fs::permissions(directory / "runtime", fs::perms::owner_all);
		socket = directory / "runtime" / "native";
		env = {"XDG_RUNTIME_DIR=" + (directory / "runtime").string(),
		       "HOME=" + directory.string(),
		       "PULSE_RUNTIME_PATH=" + (directory / "runtime" / "pulse").string(),
		       "PULSE_STATE_PATH=" + (directory / "state").string(),
		       "PULSE_SERVER=unix:" + socket.string(),
		       "DBUS_SESSION_BUS_ADDRESS=disabled:",
		       "DISPLAY="};
		write_file(directory / "server.pa",
		           "load-module module-null-sink sink_name=recorded rate=48000 channels=1\n"
		           "load-module module-native-protocol-unix auth-anonymous=1 socket=" +
		               socket.string() + "\nset-default-sink recorded\n");
		// As root the daemon needs --system=false and permission to exit on request.
		// Ahead of a busy machine's builds, as the recorder and the program are:
		// a server kept from running renders its sink late and in bursts.
		daemon = start_command(
			at_raised_priority({"pulseaudio", "-n", "--daemonize=no", "--system=false", "--disallow-exit=no",
		                        "--exit-idle-time=-1", "--use-pid-file=no", "--disable-shm=yes", "--log-level=error",
		                        "-F", (directory / "server.pa").string()}),
			env, directory, "server.log");
		if (daemon < 0) {
			failure = "the PulseAudio daemon could not be started";
			return;
		}
		for (int round = 0; round < 200; round++) {
			int status = 0;
			if (waitpid(daemon, &status, WNOHANG) == daemon) {
				daemon = -1;
				failure = "the PulseAudio daemon ended at its start: " + file_bytes(directory / "server.log.err");
				return;
			}
			if (run({"pactl", "info"}) == 0)
				return;
			std::this_thread::sleep_for(std::chrono::milliseconds(50));
		}
		failure = "the PulseAudio daemon did not answer within 10 s";
	}

	~sound_server()
	{
		if (daemon <= 0)
			return;
		run({"pactl", "exit"});
		if (wait_within(daemon, 5000) == -1)
			std::fprintf(stderr, "the PulseAudio daemon did not end on pactl exit: killed\n");
	}

	// Whether a client's stream plays on the server now (a sink input that is not corked).
	bool a_stream_plays()
	{
		return run({"pactl", "list", "sink-inputs"}) == 0 &&
		       file_bytes(directory / "client.out").find("Corked: no") != std::string::npos;
	}

	// Runs a client command against the server; its exit code, or -1.
	int run(const std::vector<std::string> &argv)
	{
		pid_t child = start_command(argv, env, directory, "client.out");
		int status = wait_within(child, 10000);
		return status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
	}
};

// Whether a program can be found on the search path.
bool on_path(const std::string &name)
{
	const char *path = std::getenv("PATH");
	std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
	std::size_t at = 0;
	while (at <= dirs.size()) {
		std::size_t end = dirs.find(':', at);
		if (end == std::string::npos)
			end = dirs.size();
		if (access((dirs.substr(at, end - at) + "/" + name).c_str(), X_OK) == 0)
			return true;
		at = end + 1;
	}
	return false;
}

// Waits until a raw recording of 16-bit mono samples at 48000 Hz has grown by
// the given seconds of samples, or 10 s have passed.
void wait_for_recorded_bytes(const fs::path &recording, double seconds)
{
	std::error_code ignored;
	std::uintmax_t start = fs::file_size(recording, ignored);
	if (ignored)
		start = 0;
	std::uintmax_t wanted = start + static_cast<std::uintmax_t>(seconds * 48000) * 2;
	auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
	while (std::chrono::steady_clock::now() < deadline) {
		std::uintmax_t size = fs::file_size(recording, ignored);
		if (!ignored && size >= wanted)
			return;
		std::this_thread::sleep_for(std::chrono::milliseconds(5));
	}
}

// How one recording through the server went: empty when every check passed.
std::string check_server_recording(const std::vector<std::int16_t> &samples, int rate, double min_pause_ms)
{
	std::vector<segment> parts = sounded_parts(samples, rate);
	std::string report = parts_text(parts, rate);
	if (parts.size() != 4)
		return std::to_string(parts.size()) + " sounded parts, not 4:\n" + report;
	for (int note = 0; note < 4; note++)
		if (std::abs(parts[note].hz - tune_hz[note]) > tune_hz[note] * 0.01)
			return "note " + std::to_string(note + 1) + " off its pitch:\n" + report;
	// The first note may lose its start while the server wakes up.
	for (int note = 1; note < 4; note++)
		if (std::abs(ms_of(parts[note].end - parts[note].start, rate) - sounded_ms) > 6.0)
			return "sounded part of note " + std::to_string(note + 1) + " not 209 ms:\n" + report;
	if (std::abs(ms_of(parts[1].start - parts[0].end, rate) - silent_ms) > 6.0 ||
	    std::abs(ms_of(parts[3].start - parts[2].end, rate) - silent_ms) > 6.0 ||
	    ms_of(parts[2].start - parts[1].end, rate) < min_pause_ms)
		return "silent parts not 29 ms:\n" + report;
	return "";
}

// The reference player's WAV file: the four notes as the program plays
// them (square waves of the four pitches, 209.40 ms sounded and 29.18 ms
// silent each, the tunes 300 ms apart), after 100 ms of silence.
void write_reference_wav(const fs::path &path)
{
	constexpr int rate = 48000;
	std::vector<std::int16_t> samples(rate / 10, 0);
	for (int note = 0; note < 4; note++) {
		auto sounded = static_cast<std::size_t>(sounded_ms * rate / 1000 + 0.5);
		for (std::size_t i = 0; i < sounded; i++)
			samples.push_back(
				static_cast<std::int64_t>(2.0 * static_cast<double>(i) * tune_hz[note] / rate) % 2 == 0 ? 6000 : -6000);
		samples.resize(samples.size() + static_cast<std::size_t>(silent_ms * rate / 1000 + 0.5), 0);
		if (note % 2 == 1)
			samples.resize(samples.size() + rate * 3 / 10, 0);
	}
	std::uint32_t data_bytes = static_cast<std::uint32_t>(samples.size() * 2);
	std::string header = "RIFF";
	auto put = [&header](std::uint32_t value, int bytes) {
		for (int i = 0; i < bytes; i++)
			header.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
	};
	put(36 + data_bytes, 4);
	header += "WAVEfmt ";
	put(16, 4);
	put(1, 2);
	put(1, 2);
	put(rate, 4);
	put(rate * 2, 4);
	put(2, 2);
	put(16, 2);
	header += "data";
	put(data_bytes, 4);
	std::ofstream out(path, std::ios::binary);
	out.write(header.data(), static_cast<std::streamsize>(header.size()));
	out.write(reinterpret_cast<const char *>(samples.data()), static_cast<std::streamsize>(data_bytes));
}

// Splits a recording at its first pause of more than 2 s, longer than any
// inside one run (the probe's tunes stand 1.5 s apart): what the program played, and what the reference player
// played after it (empty when there is no such pause).
void split_at_long_pause(const std::vector<std::int16_t> &samples, int rate, std::vector<std::int16_t> &first,
                         std::vector<std::int16_t> &second)
{
	std::vector<segment> parts = sounded_parts(samples, rate);
	first = samples;
	second.clear();
	for (std::size_t k = 1; k < parts.size(); k++)
		if (ms_of(parts[k].start - parts[k - 1].end, rate) > 2000.0) {
			auto at = static_cast<std::ptrdiff_t>((parts[k - 1].end + parts[k].start) / 2);
			first.assign(samples.begin(), samples.begin() + at);
			second.assign(samples.begin() + at, samples.end());
			return;
		}
}
} // namespace

TEST(alsa_stream, a_sound_server_plays_every_note_whole_at_its_pitch)
{
	for (const char *tool : {"pulseaudio", "pactl", "parec"})
		if (!on_path(tool))
			GTEST_SKIP() << "no " << tool << " on this machine (Debian packages pulseaudio, pulseaudio-utils)";
	scratch_directory scratch;
	sound_server server(scratch.path / "server");
	if (!server.failure.empty())
		GTEST_SKIP() << "no sound server could be started here: " << server.failure;
	fs::path config = scratch.path / "asound.conf";
	write_file(config, "pcm.!default { type pulse server \"unix:" + server.socket.string() +
	                       "\" }\nctl.!default { type pulse server \"unix:" + server.socket.string() + "\" }\n");

	// The real program, then the probe whose stream stops between its two
	// tunes: there the end tune's first note must be whole too.
	struct run_case {
		std::vector<std::string> argv;
		double min_pause_ms;
	};
	const run_case runs[] = {{{KVANTOMETRIKA_PATH}, silent_ms - 6.0}, {{NOTES_PROBE_PATH, "pause"}, 1000.0}};
	// The reference player aplay plays the same four notes from a file in the
	// same recording, after the program: a recording that lost samples shows
	// in its notes as well, and such a run does not count against the program.
	bool with_reference = on_path("aplay");
	fs::path reference = scratch.path / "reference.wav";
	write_reference_wav(reference);
	for (const run_case &run : runs) {
		// A loaded machine can lose samples of a recording: the best of three
		// runs, not counting those whose reference was not heard whole either.
		std::string failures;
		bool heard = false;
		int counted = 0;
		for (int attempt = 1; attempt <= 6 && counted < 3 && !heard; attempt++) {
			fs::path recording = scratch.path / ("recorded-" + std::to_string(attempt) + ".raw");
			// Raw samples on standard output.
			std::vector<std::string> record =
				at_raised_priority({"parec", "--latency-msec=10", "--device=recorded.monitor", "--format=s16le",
			                        "--rate=48000", "--channels=1", "--raw"});
			pid_t recorder = start_command(record, server.env, scratch.path, recording.filename().string());
			ASSERT_GT(recorder, 0);
			// The null sink sends its monitor nothing until its first block is done:
			// the program starts once the recording holds a tenth of a second,
			// and the recorder stops once it holds 0.3 s more after the program's
			// end (2.5 s before the reference), measured in recorded samples,
			// whatever the machine's load.
			wait_for_recorded_bytes(recording, 0.1);
			std::string errors;
			bool ran = run_program_once(scratch.path, config, server.env, errors, at_raised_priority(run.argv));
			wait_for_recorded_bytes(recording, with_reference ? 2.5 : 0.3);
			if (with_reference) {
				std::vector<std::string> env = {"ALSA_CONFIG_PATH=" + config.string()};
				env.insert(env.end(), server.env.begin(), server.env.end());
				pid_t player = start_command(at_raised_priority({"aplay", "-q", reference.string()}), env, scratch.path,
				                             "aplay.out");
				wait_within(player, 30000);
				wait_for_recorded_bytes(recording, 0.3);
			}
			kill(recorder, SIGINT);
			wait_within(recorder, 5000);
			ASSERT_TRUE(ran) << errors;
			if (errors.find("cannot be opened") != std::string::npos)
				GTEST_SKIP() << "ALSA's pulse plugin is missing (Debian package libasound2-plugins): " << errors;
			EXPECT_EQ(errors, "");
			std::vector<std::int16_t> played;
			std::vector<std::int16_t> referenced;
			split_at_long_pause(read_raw(recording), 48000, played, referenced);
			std::string failure = check_server_recording(played, 48000, run.min_pause_ms);
			heard = failure.empty();
			std::string reference_failure =
				with_reference ? check_server_recording(referenced, 48000, silent_ms - 6.0) : "";
			if (!heard && !reference_failure.empty()) {
				failures += "run " + std::to_string(attempt) +
				            " (not counted: the recording lost the reference's notes too: " + reference_failure +
				            "): " + failure;
				continue;
			}
			counted++;
			failures += "run " + std::to_string(attempt) + ": " + failure;
		}
		EXPECT_TRUE(heard) << run.argv[0] << ": no run of three counted was heard whole:\n" << failures;
	}
}

TEST(alsa_stream, a_signal_during_the_start_tune_drops_the_rest_of_the_stream)
{
	scratch_directory scratch;
	fs::path recording = scratch.path / "samples.wav";
	fs::path config = scratch.path / "asound.conf";
	write_file(config, "pcm.!default { type file slave.pcm \"discard\" file \"" + recording.string() +
	                       "\" format \"wav\" }\npcm.discard { type null }\n");
	std::vector<std::string> env = {"KVANTOMETRIKA_SOUND=alsa", "ALSA_CONFIG_PATH=" + config.string(), "TERM=dumb",
	                                sanitizer_options()};
	// The signal goes at a moment the test has seen: the first note's samples
	// have reached the device, 20 ms of them at least and 100 ms at most, so that more than
	// 100 ms of the note are still to be written (the device takes them in
	// real time). A test that saw the note only later runs the program again.
	pid_t program = -1;
	bool in_the_note = false;
	for (int attempt = 1; attempt <= 3 && !in_the_note; attempt++) {
		if (program > 0)
			wait_within(program, 0);
		fs::remove(recording);
		program = start_command({KVANTOMETRIKA_PATH}, env, scratch.path, "screen.txt");
		ASSERT_GT(program, 0);
		bool sounding = false;
		auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
		while (!sounding && std::chrono::steady_clock::now() < deadline) {
			std::vector<std::int16_t> samples;
			int rate = 0;
			std::vector<segment> parts;
			if (read_wav(recording, samples, rate))
				parts = sounded_parts(samples, rate);
			// At least 20 ms of the note first, enough of it to tell its pitch
			// after the end has cut it.
			sounding = parts.size() > 1 || (parts.size() == 1 && ms_of(parts[0].end - parts[0].start, rate) >= 20.0);
			if (sounding) {
				in_the_note = parts.size() == 1 && ms_of(parts[0].end - parts[0].start, rate) <= 100.0;
				if (in_the_note)
					kill(program, SIGTERM);
			} else {
				std::this_thread::sleep_for(std::chrono::milliseconds(1));
			}
		}
		ASSERT_TRUE(sounding) << "no note reached the device";
	}
	ASSERT_TRUE(in_the_note) << "three runs were seen only after their first 100 ms of sound";
	int status = wait_within(program, 30000);
	ASSERT_NE(status, -1) << "the program did not end";
	ASSERT_TRUE(WIFSIGNALED(status)) << file_bytes(scratch.path / "screen.txt.err");
	EXPECT_EQ(WTERMSIG(status), SIGTERM);

	// Only the first note, cut short: the f that was still to come never reached the device.
	std::vector<std::int16_t> samples;
	int rate = 0;
	ASSERT_TRUE(read_wav(recording, samples, rate));
	std::vector<segment> parts = sounded_parts(samples, rate);
	ASSERT_EQ(parts.size(), 1u) << parts_text(parts, rate);
	expect_pitch(parts[0], tune_hz[0], 0);
	EXPECT_LT(ms_of(parts[0].end - parts[0].start, rate), sounded_ms - 1.0) << parts_text(parts, rate);
}

TEST(alsa_stream, a_sound_server_that_stops_taking_samples_does_not_hold_the_program)
{
	for (const char *tool : {"pulseaudio", "pactl"})
		if (!on_path(tool))
			GTEST_SKIP() << "no " << tool << " on this machine (Debian packages pulseaudio, pulseaudio-utils)";
	scratch_directory scratch;
	sound_server server(scratch.path / "server");
	if (!server.failure.empty())
		GTEST_SKIP() << "no sound server could be started here: " << server.failure;
	fs::path config = scratch.path / "asound.conf";
	write_file(config, "pcm.!default { type pulse server \"unix:" + server.socket.string() + "\" }\n");
	std::vector<std::string> env = {"KVANTOMETRIKA_SOUND=alsa", "ALSA_CONFIG_PATH=" + config.string(), "TERM=dumb",
	                                sanitizer_options()};
	env.insert(env.end(), server.env.begin(), server.env.end());
	pid_t program = start_command({KVANTOMETRIKA_PATH}, env, scratch.path, "screen.txt");
	ASSERT_GT(program, 0);
	// The server stops while the program's stream plays (a moment the test
	// has seen, not a guess that a busy machine may miss): the stream takes
	// no more samples.
	bool plays = false;
	for (int round = 0; round < 2000 && !plays; round++) {
		plays = server.a_stream_plays();
		if (!plays)
			std::this_thread::sleep_for(std::chrono::milliseconds(5));
	}
	ASSERT_TRUE(plays) << "the program's stream never played";
	kill(server.daemon, SIGSTOP);
	auto stopped_at = std::chrono::steady_clock::now();
	int status = wait_within(program, 30000);
	double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - stopped_at).count();
	kill(server.daemon, SIGCONT);
	ASSERT_NE(status, -1) << "the program hung on a stopped sound server";
	EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << file_bytes(scratch.path / "screen.txt.err");
	// A sanity bound only: the run takes about a second, the bounded end about one more.
	EXPECT_LT(seconds, 15.0);
	std::printf("the program ended %.2f s after the server stopped\n", seconds);
	EXPECT_EQ(file_bytes(scratch.path / "screen.txt.err"), "");
}
