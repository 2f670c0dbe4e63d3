// The Linux tone devices as the program's own code drives them: the
// speaker's tone events recorded through a FIFO in place of the pcspkr
// event device, silence and resume from real signal handlers, and the
// warnings about the choice of the device.
#include "sound/tone.h"

#include <gtest/gtest.h>

#include <linux/input.h>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {
extern "C" void silence_handler(int)
{
	tone_silence_from_signal();
}

extern "C" void resume_handler(int)
{
	tone_resume_from_signal();
}

// A FIFO standing in for the speaker's event device, with its reader open.
struct recorded_speaker {
	std::string directory;
	std::string path;
	int reader = -1;

	recorded_speaker()
	{
		char pattern[] = "/tmp/tone-device-XXXXXX";
		directory = mkdtemp(pattern);
		path = directory + "/pcspkr";
		EXPECT_EQ(mkfifo(path.c_str(), 0600), 0);
		reader = open(path.c_str(), O_RDONLY | O_NONBLOCK);
		EXPECT_GE(reader, 0);
		setenv("KVANTOMETRIKA_SOUND", "speaker", 1);
		setenv("KVANTOMETRIKA_SPEAKER", path.c_str(), 1);
	}

	~recorded_speaker()
	{
		tone_close();
		close(reader);
		unlink(path.c_str());
		rmdir(directory.c_str());
		unsetenv("KVANTOMETRIKA_SPEAKER");
		unsetenv("KVANTOMETRIKA_SOUND");
	}

	// The tone values (Hz, 0 for off) of the events written since the last call.
	std::vector<int> events()
	{
		std::vector<int> values;
		input_event event{};
		while (read(reader, &event, sizeof event) == static_cast<ssize_t>(sizeof event)) {
			EXPECT_EQ(event.type, EV_SND);
			EXPECT_EQ(event.code, SND_TONE);
			values.push_back(event.value);
		}
		return values;
	}
};
} // namespace

TEST(tone_device, speaker_events_are_the_tones_in_hz_and_off_at_the_close)
{
	recorded_speaker speaker;
	tone_open();
	ASSERT_STREQ(tone_device(), "speaker");
	EXPECT_EQ(tone_warning(), nullptr);
	tone_on(1004); // d of octave 4: 1188.4 Hz
	tone_off();
	tone_on(847); // f: 1408.7 Hz
	tone_close();
	EXPECT_EQ(speaker.events(), (std::vector<int>{1188, 0, 1409, 0}));
}

TEST(tone_device, a_signal_handler_silences_the_speaker_and_the_resume_puts_the_tone_back)
{
	recorded_speaker speaker;
	std::signal(SIGUSR1, silence_handler);
	std::signal(SIGUSR2, resume_handler);
	tone_open();
	ASSERT_STREQ(tone_device(), "speaker");
	tone_on(1004);
	raise(SIGUSR1); // as a fatal signal or Ctrl-Z would
	EXPECT_EQ(speaker.events(), (std::vector<int>{1188, 0}));

	// While stopped, the player's switches stay silent; the resume sounds the last one.
	tone_on(677); // a: 1762.5 Hz
	EXPECT_EQ(speaker.events(), (std::vector<int>{}));
	raise(SIGUSR2);
	EXPECT_EQ(speaker.events(), (std::vector<int>{1762}));

	// Stopped in a silent part: the resume sounds nothing.
	tone_off();
	raise(SIGUSR1);
	raise(SIGUSR2);
	EXPECT_EQ(speaker.events(), (std::vector<int>{0, 0}));
	std::signal(SIGUSR1, SIG_DFL);
	std::signal(SIGUSR2, SIG_DFL);
}

TEST(tone_device, the_warning_names_an_unknown_choice_or_a_device_that_cannot_be_opened)
{
	struct warning_case {
		const char *sound;
		const char *speaker;
		const char *device;  // nullptr: whichever the machine has
		const char *warning; // nullptr: none
	};
	char pattern[] = "/tmp/tone-warning-XXXXXX";
	std::string directory = mkdtemp(pattern);
	std::string plain_file = directory + "/plain";
	close(open(plain_file.c_str(), O_WRONLY | O_CREAT, 0600));
	// ALSA is kept from every device of the machine: its default device cannot be opened.
	std::string alsa_config = directory + "/asound.conf";
	int config = open(alsa_config.c_str(), O_WRONLY | O_CREAT, 0600);
	std::string no_device = "pcm.!default { type plug slave.pcm \"no_such_sound_device\" }\n";
	ASSERT_EQ(write(config, no_device.data(), no_device.size()), static_cast<ssize_t>(no_device.size()));
	close(config);
	setenv("ALSA_CONFIG_PATH", alsa_config.c_str(), 1);
	const std::string nowhere = directory + "/no-such-device";

	const warning_case cases[] = {
		{"none", nullptr, "none", nullptr},
		{"xyz", nowhere.c_str(), nullptr,
		 "unknown KVANTOMETRIKA_SOUND value \"xyz\" (none, speaker, console, alsa or auto); sound chosen automatically"},
		{"speaker", nowhere.c_str(), "none",
		 "the sound device \"speaker\" (KVANTOMETRIKA_SOUND) cannot be opened; no sound"},
		// An ordinary file is never taken for the speaker, and is left as it was.
		{"speaker", plain_file.c_str(), "none",
		 "the sound device \"speaker\" (KVANTOMETRIKA_SOUND) cannot be opened; no sound"},
		{"alsa", nullptr, "none", "the sound device \"alsa\" (KVANTOMETRIKA_SOUND) cannot be opened; no sound"},
	};
	for (const warning_case &c : cases) {
		setenv("KVANTOMETRIKA_SOUND", c.sound, 1);
		if (c.speaker != nullptr)
			setenv("KVANTOMETRIKA_SPEAKER", c.speaker, 1);
		else
			unsetenv("KVANTOMETRIKA_SPEAKER");
		tone_open();
		if (c.device != nullptr) {
			EXPECT_STREQ(tone_device(), c.device) << c.sound;
		}
		if (c.warning == nullptr) {
			EXPECT_EQ(tone_warning(), nullptr) << c.sound;
		} else {
			EXPECT_STREQ(tone_warning(), c.warning) << c.sound;
		}
		tone_close();
	}
	struct stat plain{};
	ASSERT_EQ(stat(plain_file.c_str(), &plain), 0);
	EXPECT_EQ(plain.st_size, 0);
	unsetenv("KVANTOMETRIKA_SOUND");
	unsetenv("KVANTOMETRIKA_SPEAKER");
	unsetenv("ALSA_CONFIG_PATH");
	unlink(plain_file.c_str());
	unlink(alsa_config.c_str());
	rmdir(directory.c_str());
}
