// The PC speaker through its input device (the pcspkr driver): a tone is an
// EV_SND / SND_TONE event carrying the frequency in Hz, 0 for silence. The
// driver keeps the last tone sounding, also after the device is closed.
#include "sound/tone-back-end.h"

#include "base/pc-timer.h"

#include <fcntl.h>
#include <glob.h>
#include <linux/input.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <vector>

namespace {
std::atomic<int> speaker_fd{-1};

// The frequency in whole Hz of a divisor, rounded.
int hz_of_divisor(int divisor)
{
	return static_cast<int>((timer_input_hz + divisor / 2) / divisor);
}

// Whether an input device can sound tones (it has SND_TONE among its sound events).
bool input_device_has_tone(int fd)
{
	constexpr std::size_t bits_per_word = 8 * sizeof(unsigned long);
	unsigned long bits[(SND_MAX + bits_per_word) / bits_per_word] = {};
	if (ioctl(fd, EVIOCGBIT(EV_SND, sizeof bits), bits) < 0)
		return false;
	return (bits[SND_TONE / bits_per_word] >> (SND_TONE % bits_per_word)) & 1UL;
}

// Whether a descriptor is a FIFO: the stand-in that records the events.
bool is_fifo(int fd)
{
	struct stat info {};
	return fstat(fd, &info) == 0 && S_ISFIFO(info.st_mode);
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

// Opens a path for tone events; -1 when it cannot be opened or takes no tones.
// A FIFO is opened only while a reader holds it (non-blocking open).
int open_tone_events(const std::string &path, bool fifo_allowed)
{
	int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
	if (fd < 0)
		return -1;
	if (input_device_has_tone(fd) || (fifo_allowed && is_fifo(fd)))
		return fd;
	close(fd);
	return -1;
}

// Opens the speaker's input device; -1 when there is none this user may write.
int find_speaker(const char *device_variable)
{
	// Only an input device with tones or a FIFO is written: a misset
	// variable can never make the program write into an ordinary file.
	if (const char *named = std::getenv(device_variable); named != nullptr && *named != '\0')
		return open_tone_events(named, true);
	std::vector<std::string> candidates = paths_matching("/dev/input/by-path/*pcspkr*");
	for (const std::string &path : paths_matching("/dev/input/event*"))
		candidates.push_back(path);
	for (const std::string &path : candidates)
		if (int fd = open_tone_events(path, false); fd >= 0)
			return fd;
	return -1;
}

bool speaker_open(const tone_variables &variables, bool)
{
	int fd = find_speaker(variables.speaker);
	if (fd < 0)
		return false;
	speaker_fd.store(fd);
	return true;
}

void speaker_write(int divisor)
{
	int fd = speaker_fd.load();
	if (fd < 0)
		return;
	input_event event{};
	event.type = EV_SND;
	event.code = SND_TONE;
	event.value = divisor > 0 ? hz_of_divisor(divisor) : 0;
	ssize_t ignored = write(fd, &event, sizeof event); // a lost tone is only a lost sound
	(void)ignored;
}

void speaker_close()
{
	int fd = speaker_fd.exchange(-1);
	if (fd >= 0)
		close(fd);
}
} // namespace

extern const tone_back_end speaker_tone_back_end = {"speaker",     speaker_open, speaker_write,
                                                    speaker_close, nullptr,      nullptr};
