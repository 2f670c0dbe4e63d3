// The sound device on Linux: the PC speaker through its input device or the
// console's tone ioctl, else a square wave through ALSA, else silence.
//
// The device is chosen once, at tone_open, by KVANTOMETRIKA_SOUND (see
// tone.h). The speaker and the console take the tone directly; for ALSA a
// feeder thread writes the wave in short periods, so that a change of tone is
// heard within a few milliseconds. Nothing here ever blocks the program for
// long: devices are opened non-blocking, and a missing or busy device means
// silence.
#include "tone.h"

#include "clock.h"
#include "pc-timer.h"

#include <alsa/asoundlib.h>
#include <fcntl.h>
#include <glob.h>
#include <linux/input.h>
#include <linux/kd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <ctime>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {
enum class device_kind { none, speaker, console, alsa };

// What the user asked for in KVANTOMETRIKA_SOUND.
enum class device_choice { automatic, none, speaker, console, alsa };

// The major number of the Linux virtual consoles and the highest console minor.
constexpr unsigned int virtual_console_major = 4;
constexpr unsigned int highest_console_minor = 63;

// ALSA stream: sample rate, amplitude of the square wave, and the latency asked for.
constexpr unsigned int alsa_rate = 48000;
constexpr std::int16_t alsa_amplitude = 6000;
constexpr unsigned int alsa_latency_us = 20000;
constexpr int alsa_wait_ms = 20;

// Never destroyed: the program may end while the feeder waits on feeder_wake,
// and destroying a condition variable that a thread waits on blocks the exit.
std::mutex &device_lock = *new std::mutex; // guards everything below
device_kind the_device = device_kind::none;
int device_fd = -1; // the speaker's input device or the console

// The ALSA stream and its feeder's orders.
snd_pcm_t *pcm = nullptr;
std::thread *feeder = nullptr;
std::condition_variable &feeder_wake = *new std::condition_variable; // waited on without a timeout only
bool feeder_stop = false;
bool tone_sounding = false;
double tone_hz = 0;

// The device choice named by the environment; automatic when unset or unknown.
device_choice choice_from_environment()
{
	const char *value = std::getenv("KVANTOMETRIKA_SOUND");
	if (value == nullptr)
		return device_choice::automatic;
	std::string name(value);
	if (name == "none")
		return device_choice::none;
	if (name == "speaker")
		return device_choice::speaker;
	if (name == "console")
		return device_choice::console;
	if (name == "alsa")
		return device_choice::alsa;
	return device_choice::automatic;
}

// The frequency in whole Hz of a divisor, rounded.
int hz_of_divisor(int divisor)
{
	return static_cast<int>((timer_input_hz + divisor / 2) / divisor);
}

// Whether an input device can sound tones (it has SND_TONE among its sound events).
bool input_device_has_tone(int fd)
{
	unsigned long bits[(SND_MAX + 1 + 8 * sizeof(unsigned long) - 1) / (8 * sizeof(unsigned long))] = {};
	if (ioctl(fd, EVIOCGBIT(EV_SND, sizeof bits), bits) < 0)
		return false;
	constexpr std::size_t bits_per_word = 8 * sizeof(unsigned long);
	return (bits[SND_TONE / bits_per_word] >> (SND_TONE % bits_per_word)) & 1UL;
}

// The paths matching a pattern, sorted; none when nothing matches.
std::vector<std::string> paths_matching(const char *pattern)
{
	std::vector<std::string> paths;
	glob_t found{};
	if (glob(pattern, 0, nullptr, &found) == 0) {
		for (std::size_t i = 0; i < found.gl_pathc; i++)
			paths.emplace_back(found.gl_pathv[i]);
	}
	globfree(&found);
	return paths;
}

// Opens the PC speaker's input device; -1 when there is none this user may write.
int open_speaker()
{
	std::vector<std::string> candidates = paths_matching("/dev/input/by-path/*pcspkr*");
	for (const std::string &path : paths_matching("/dev/input/event*"))
		candidates.push_back(path);
	for (const std::string &path : candidates) {
		int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
		if (fd < 0)
			continue;
		if (input_device_has_tone(fd))
			return fd;
		close(fd);
	}
	return -1;
}

// Whether a descriptor is a Linux virtual console.
bool is_virtual_console(int fd)
{
	struct stat info{};
	if (fstat(fd, &info) != 0 || !S_ISCHR(info.st_mode))
		return false;
	unsigned int minor_number = minor(info.st_rdev);
	return major(info.st_rdev) == virtual_console_major && minor_number >= 1 &&
	       minor_number <= highest_console_minor;
}

// Whether the console's tone ioctl works on a descriptor (it is tried with silence).
bool console_tone_works(int fd)
{
	return ioctl(fd, KIOCSOUND, 0) == 0;
}

// Opens a console whose tone ioctl this user may use; -1 when none.
int open_console()
{
	for (int standard : {0, 1}) {
		if (!is_virtual_console(standard))
			continue;
		int fd = fcntl(standard, F_DUPFD_CLOEXEC, 3);
		if (fd < 0)
			continue;
		if (console_tone_works(fd))
			return fd;
		close(fd);
	}
	int fd = open("/dev/tty0", O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
	if (fd < 0)
		return -1;
	if (console_tone_works(fd))
		return fd;
	close(fd);
	return -1;
}

// ALSA's own diagnostics, dropped: the program's screen is the terminal.
void quiet_alsa_error(const char *, int, const char *, int, const char *, ...) {}

// Runs an action with standard error sent to /dev/null, so that nothing a
// sound library prints on opening reaches the screen.
template <typename action>
void with_quiet_stderr(action run)
{
	int saved = fcntl(2, F_DUPFD_CLOEXEC, 3);
	int null_fd = saved < 0 ? -1 : open("/dev/null", O_WRONLY | O_CLOEXEC);
	if (null_fd >= 0)
		dup2(null_fd, 2);
	run();
	if (null_fd >= 0) {
		dup2(saved, 2);
		close(null_fd);
	}
	if (saved >= 0)
		close(saved);
}

// Opens ALSA's default playback device for a mono 16-bit stream; nullptr when it cannot.
snd_pcm_t *open_alsa()
{
	snd_lib_error_set_handler(quiet_alsa_error);
	snd_pcm_t *stream = nullptr;
	with_quiet_stderr([&stream] {
		if (snd_pcm_open(&stream, "default", SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) < 0) {
			stream = nullptr;
			return;
		}
		if (snd_pcm_set_params(stream, SND_PCM_FORMAT_S16, SND_PCM_ACCESS_RW_INTERLEAVED, 1, alsa_rate, 1,
		                       alsa_latency_us) < 0) {
			snd_pcm_close(stream);
			stream = nullptr;
		}
	});
	return stream;
}

// Writes a buffer of frames, waiting for room in short steps and leaving
// off early when the tone changes; counts the frames taken into sent; false
// when the stream failed beyond recovery.
bool write_frames(const std::int16_t *frames, snd_pcm_uframes_t count, double hz_written, std::uint64_t &sent)
{
	while (count > 0) {
		{
			std::lock_guard<std::mutex> hold(device_lock);
			if (feeder_stop || !tone_sounding || tone_hz != hz_written)
				return true;
		}
		snd_pcm_sframes_t written = snd_pcm_writei(pcm, frames, count);
		if (written == -EAGAIN) {
			if (snd_pcm_wait(pcm, alsa_wait_ms) < 0 && snd_pcm_prepare(pcm) < 0)
				return false;
			continue;
		}
		if (written < 0) {
			if (snd_pcm_recover(pcm, static_cast<int>(written), 1) < 0)
				return false;
			continue;
		}
		frames += written;
		count -= static_cast<snd_pcm_uframes_t>(written);
		sent += static_cast<std::uint64_t>(written);
	}
	return true;
}

// The ALSA feeder: a square wave of the current tone while one sounds, the stream stopped otherwise.
void feed_alsa()
{
	snd_pcm_uframes_t buffer_frames = 0;
	snd_pcm_uframes_t period_frames = 0;
	if (snd_pcm_get_params(pcm, &buffer_frames, &period_frames) < 0 || period_frames == 0)
		period_frames = alsa_rate / 200;
	std::vector<std::int16_t> period(period_frames);
	double pace_frames = 2.0 * static_cast<double>(std::max(buffer_frames, period_frames));
	double phase = 0;
	bool running = false;
	std::int64_t stream_start_ns = 0;
	std::uint64_t frames_sent = 0;
	std::unique_lock<std::mutex> hold(device_lock);
	for (;;) {
		if (feeder_stop)
			break;
		if (!tone_sounding) {
			if (running) {
				snd_pcm_drop(pcm); // what is still buffered would sound past the tone's end
				running = false;
			}
			feeder_wake.wait(hold, [] { return feeder_stop || tone_sounding; });
			continue;
		}
		double hz = tone_hz;
		hold.unlock();
		if (!running) {
			snd_pcm_prepare(pcm);
			running = true;
			stream_start_ns = monotonic_ns();
			frames_sent = 0;
		}
		// A device that takes samples faster than it plays them (a null or
		// file device) would let this loop spin: stay at most a few buffers
		// ahead of the clock.
		double due = static_cast<double>(monotonic_ns() - stream_start_ns) * alsa_rate / 1e9;
		double ahead = static_cast<double>(frames_sent) - due;
		if (ahead > pace_frames) {
			double wait_s = std::min((ahead - pace_frames) / alsa_rate, alsa_wait_ms / 1000.0);
			timespec pause{0, static_cast<long>(wait_s * 1e9)};
			nanosleep(&pause, nullptr);
			hold.lock();
			continue;
		}
		double step = hz / alsa_rate;
		for (std::int16_t &sample : period) {
			sample = phase < 0.5 ? alsa_amplitude : static_cast<std::int16_t>(-alsa_amplitude);
			phase += step;
			if (phase >= 1)
				phase -= 1;
		}
		bool healthy = write_frames(period.data(), period.size(), hz, frames_sent);
		hold.lock();
		if (!healthy) {
			// The device has gone: silence from here on, and no busy retrying.
			running = false;
			feeder_wake.wait(hold, [] { return feeder_stop; });
		}
	}
	if (running)
		snd_pcm_drop(pcm);
}

// Opens the device of a kind; false when this user has none of that kind.
bool open_device(device_kind kind)
{
	switch (kind) {
	case device_kind::speaker:
		device_fd = open_speaker();
		break;
	case device_kind::console:
		device_fd = open_console();
		break;
	case device_kind::alsa:
		pcm = open_alsa();
		if (pcm == nullptr)
			return false;
		try {
			feeder = new std::thread(feed_alsa);
		} catch (...) {
			snd_pcm_close(pcm);
			pcm = nullptr;
			return false;
		}
		the_device = kind;
		return true;
	case device_kind::none:
		return true;
	}
	if (device_fd < 0)
		return false;
	the_device = kind;
	return true;
}

// Sends a tone of a frequency to the open device; 0 is silence. The caller holds device_lock.
void set_tone_locked(int divisor)
{
	switch (the_device) {
	case device_kind::speaker: {
		input_event event{};
		event.type = EV_SND;
		event.code = SND_TONE;
		event.value = divisor > 0 ? hz_of_divisor(divisor) : 0;
		ssize_t ignored = write(device_fd, &event, sizeof event); // a lost tone is only a lost sound
		(void)ignored;
		break;
	}
	case device_kind::console:
		ioctl(device_fd, KIOCSOUND, divisor > 0 ? divisor : 0);
		break;
	case device_kind::alsa:
		tone_sounding = divisor > 0;
		tone_hz = divisor > 0 ? static_cast<double>(timer_input_hz) / divisor : 0;
		feeder_wake.notify_one();
		break;
	case device_kind::none:
		break;
	}
}
} // namespace

void tone_open()
{
	tone_close();
	device_choice choice = choice_from_environment();
	std::lock_guard<std::mutex> hold(device_lock);
	switch (choice) {
	case device_choice::none:
		return;
	case device_choice::speaker:
		open_device(device_kind::speaker);
		return;
	case device_choice::console:
		open_device(device_kind::console);
		return;
	case device_choice::alsa:
		open_device(device_kind::alsa);
		return;
	case device_choice::automatic:
		for (device_kind kind : {device_kind::speaker, device_kind::console, device_kind::alsa})
			if (open_device(kind))
				return;
		return;
	}
}

void tone_on(int divisor)
{
	std::lock_guard<std::mutex> hold(device_lock);
	set_tone_locked(divisor > 0 ? divisor : 0);
}

void tone_off()
{
	std::lock_guard<std::mutex> hold(device_lock);
	set_tone_locked(0);
}

void tone_close()
{
	std::thread *ending = nullptr;
	{
		std::lock_guard<std::mutex> hold(device_lock);
		set_tone_locked(0);
		if (the_device == device_kind::alsa) {
			feeder_stop = true;
			ending = feeder;
			feeder = nullptr;
		}
	}
	if (ending != nullptr) {
		feeder_wake.notify_one();
		ending->join();
		delete ending;
	}
	std::lock_guard<std::mutex> hold(device_lock);
	if (pcm != nullptr) {
		snd_pcm_close(pcm);
		pcm = nullptr;
	}
	if (device_fd >= 0) {
		close(device_fd);
		device_fd = -1;
	}
	feeder_stop = false;
	tone_sounding = false;
	the_device = device_kind::none;
}

const char *tone_device()
{
	std::lock_guard<std::mutex> hold(device_lock);
	switch (the_device) {
	case device_kind::speaker:
		return "speaker";
	case device_kind::console:
		return "console";
	case device_kind::alsa:
		return "alsa";
	case device_kind::none:
		break;
	}
	return "none";
}

void tone_silence_from_signal() {}

void tone_resume_from_signal() {}

const char *tone_warning()
{
	return nullptr;
}
