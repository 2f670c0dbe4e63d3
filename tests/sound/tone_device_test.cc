// The Linux tone devices as the program's own code drives them: the
// speaker's tone events recorded through a FIFO in place of the pcspkr
// event device, silence and resume from real signal handlers, and the
// warnings about the choice of the device; the console tone only on a
// virtual console that is the program's own terminal.
#include "sound/tone-back-end.h"
#include "sound/tone.h"

#include "scratch_directory.h"

#include <gtest/gtest.h>

#include <linux/input.h>
#include <linux/kd.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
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
	scratch_directory directory{"tone-device"};
	std::string path;
	int reader = -1;

	recorded_speaker()
	{
		path = (directory.path / "pcspkr").string();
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

// ALSA's configuration taken from a file of the given text while this lives.
struct alsa_configured {
	scratch_directory directory{"tone-alsa"};

	explicit alsa_configured(const std::string &text)
	{
		std::string config = (directory.path / "asound.conf").string();
		std::ofstream(config) << text;
		setenv("ALSA_CONFIG_PATH", config.c_str(), 1);
	}

	~alsa_configured()
	{
		unsetenv("ALSA_CONFIG_PATH");
	}
};

// An ALSA default device that can never be opened: ALSA is kept from every device of the machine.
const std::string alsa_without_device = "pcm.!default { type plug slave.pcm \"no_such_sound_device\" }\n";
} // namespace

TEST(tone_device, speaker_events_are_the_tones_in_hz_and_off_at_the_close)
{
	recorded_speaker speaker;
	tone_open({"KVANTOMETRIKA_SOUND", "KVANTOMETRIKA_SPEAKER"});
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
	tone_open({"KVANTOMETRIKA_SOUND", "KVANTOMETRIKA_SPEAKER"});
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
	alsa_configured alsa(alsa_without_device);
	const std::string directory = alsa.directory.path.string();
	std::string plain_file = directory + "/plain";
	close(open(plain_file.c_str(), O_WRONLY | O_CREAT, 0600));
	const std::string nowhere = directory + "/no-such-device";

	const warning_case cases[] = {
		{"none", nullptr, "none", nullptr},
	// Each line fits an 80-column line after "kvantometrika: ".
#if TONE_TEST_WITH_ALSA
		{"xyz", nowhere.c_str(), nullptr,
		 "KVANTOMETRIKA_SOUND=xyz: unknown; sound chosen automatically\n"
		 "(known: none, speaker, console, alsa, auto)"},
		{"a-very-long-misspelt-device-name", nowhere.c_str(), nullptr,
		 "KVANTOMETRIKA_SOUND=a-very-long-misspelt-device-name: unknown;\n"
		 "sound chosen automatically (known: none, speaker, console, alsa,\n"
		 "auto)"},
		{"alsa", nullptr, "none", "KVANTOMETRIKA_SOUND=alsa: cannot be opened; no sound"},
#else
		// A build without ALSA knows no such device.
		{"xyz", nowhere.c_str(), nullptr,
		 "KVANTOMETRIKA_SOUND=xyz: unknown; sound chosen automatically\n"
		 "(known: none, speaker, console, auto)"},
		{"alsa", nowhere.c_str(), nullptr,
		 "KVANTOMETRIKA_SOUND=alsa: unknown; sound chosen automatically\n"
		 "(known: none, speaker, console, auto)"},
#endif
		{"speaker", nowhere.c_str(), "none", "KVANTOMETRIKA_SOUND=speaker: cannot be opened; no sound"},
		// An ordinary file is never taken for the speaker, and is left as it was.
		{"speaker", plain_file.c_str(), "none", "KVANTOMETRIKA_SOUND=speaker: cannot be opened; no sound"},
	};
	for (const warning_case &c : cases) {
		setenv("KVANTOMETRIKA_SOUND", c.sound, 1);
		if (c.speaker != nullptr)
			setenv("KVANTOMETRIKA_SPEAKER", c.speaker, 1);
		else
			unsetenv("KVANTOMETRIKA_SPEAKER");
		tone_open({"KVANTOMETRIKA_SOUND", "KVANTOMETRIKA_SPEAKER"});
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
	struct stat plain {};
	ASSERT_EQ(stat(plain_file.c_str(), &plain), 0);
	EXPECT_EQ(plain.st_size, 0);
	unsetenv("KVANTOMETRIKA_SOUND");
	unsetenv("KVANTOMETRIKA_SPEAKER");
}

TEST(tone_device, a_virtual_console_is_a_character_device_of_major_4_and_minor_1_to_63)
{
	struct device_case {
		const char *name;
		bool character_device;
		unsigned int major_number;
		unsigned int minor_number;
		bool virtual_console;
	};
	const device_case cases[] = {
		{"/dev/tty1", true, 4, 1, true},
		{"/dev/tty63", true, 4, 63, true},
		{"/dev/tty0, the console in front", true, 4, 0, false},
		{"/dev/ttyS0, a serial line", true, 4, 64, false},
		{"/dev/tty, the controlling terminal's alias", true, 5, 0, false},
		{"/dev/console", true, 5, 1, false},
		{"/dev/pts/3, a pseudo-terminal", true, 136, 3, false},
		{"a block device of the same numbers", false, 4, 1, false},
	};
	for (const device_case &c : cases)
		EXPECT_EQ(is_virtual_console_device(c.character_device, c.major_number, c.minor_number), c.virtual_console)
			<< c.name;
}

namespace {
// The program's standard descriptors pointed at one terminal for a while.
struct standard_descriptors_on {
	int saved[3];

	explicit standard_descriptors_on(int terminal)
	{
		for (int fd = 0; fd < 3; fd++) {
			saved[fd] = dup(fd);
			dup2(terminal, fd);
		}
	}

	~standard_descriptors_on()
	{
		for (int fd = 0; fd < 3; fd++) {
			dup2(saved[fd], fd);
			close(saved[fd]);
		}
	}
};

// The device tone_open takes with KVANTOMETRIKA_SOUND set to a choice while
// standard input, output and error are a terminal; and its warning.
std::string device_chosen_on(int terminal, const char *choice, std::string &warning)
{
	setenv("KVANTOMETRIKA_SOUND", choice, 1);
	setenv("KVANTOMETRIKA_SPEAKER", "/nonexistent/pcspkr", 1); // no speaker is found before the console
	std::string device;
	{
		standard_descriptors_on on(terminal);
		tone_open({"KVANTOMETRIKA_SOUND", "KVANTOMETRIKA_SPEAKER"});
		device = tone_device();
		const char *said = tone_warning();
		warning = said != nullptr ? said : "";
		tone_close();
	}
	unsetenv("KVANTOMETRIKA_SOUND");
	unsetenv("KVANTOMETRIKA_SPEAKER");
	return device;
}
} // namespace

TEST(tone_device, the_console_tone_is_not_taken_on_a_pseudo_terminal_also_for_root)
{
	int master = posix_openpt(O_RDWR | O_NOCTTY);
	ASSERT_GE(master, 0);
	ASSERT_EQ(grantpt(master), 0);
	ASSERT_EQ(unlockpt(master), 0);
	int terminal = open(ptsname(master), O_RDWR | O_NOCTTY);
	ASSERT_GE(terminal, 0);
	// ALSA is kept from every device of the machine, so that automatically nothing is left.
	alsa_configured alsa(alsa_without_device);

	std::string warning;
	std::string console = device_chosen_on(terminal, "console", warning);
	EXPECT_EQ(console, "none");
	EXPECT_EQ(warning, "KVANTOMETRIKA_SOUND=console: cannot be opened; no sound");
	std::string automatic = device_chosen_on(terminal, "auto", warning);
	EXPECT_EQ(automatic, "none");
	EXPECT_EQ(warning, "");

	close(terminal);
	close(master);
}

TEST(tone_device, the_console_tone_is_taken_on_a_virtual_console)
{
	int terminal = open("/dev/tty1", O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
	if (terminal < 0)
		GTEST_SKIP() << "no virtual console to be had here (/dev/tty1: " << std::strerror(errno) << ")";
	// Only silence is ever sent to it.
	if (ioctl(terminal, KIOCSOUND, 0) != 0) {
		int refused = errno;
		close(terminal);
		GTEST_SKIP() << "the tone control of /dev/tty1 is refused to this process: " << std::strerror(refused);
	}
	std::string warning;
	std::string device = device_chosen_on(terminal, "console", warning);
	close(terminal);
	EXPECT_EQ(device, "console");
	EXPECT_EQ(warning, "");
}

namespace {
TEST(tone_device, auto_and_an_empty_choice_take_the_speaker_first_without_a_warning)
{
	// ALSA is given a device that always opens, so that only the order decides.
	alsa_configured alsa("pcm.!default { type null }\n");
	for (const char *choice : {"auto", ""}) {
		recorded_speaker speaker;
		setenv("KVANTOMETRIKA_SOUND", choice, 1);
		tone_open({"KVANTOMETRIKA_SOUND", "KVANTOMETRIKA_SPEAKER"});
		EXPECT_STREQ(tone_device(), "speaker") << "KVANTOMETRIKA_SOUND=" << choice;
		EXPECT_EQ(tone_warning(), nullptr) << "KVANTOMETRIKA_SOUND=" << choice;
		tone_close();
	}
}
} // namespace

namespace {
// Whether ALSA's library is mapped into this process now.
bool alsa_library_mapped()
{
	std::ifstream maps("/proc/self/maps");
	std::string line;
	while (std::getline(maps, line))
		if (line.find("libasound.so") != std::string::npos)
			return true;
	return false;
}

// Whether this machine has something ALSA's default device could play
// through on its own: a playback card, a system configuration, a system sound server.
bool machine_has_alsa_output()
{
	if (access("/etc/asound.conf", F_OK) == 0 || access("/run/pulse/native", F_OK) == 0)
		return true;
	for (int card = 0; card < 8; card++)
		for (int device = 0; device < 8; device++)
			if (access(("/dev/snd/pcmC" + std::to_string(card) + "D" + std::to_string(device) + "p").c_str(), F_OK) ==
			    0)
				return true;
	return false;
}

// The environment of a user with no sound configuration and no sound server while this lives.
struct no_sound_setup {
	scratch_directory home{"tone-home"};
	std::vector<std::pair<std::string, std::string>> saved;

	no_sound_setup()
	{
		for (const char *name : {"HOME", "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR", "PULSE_SERVER", "ALSA_CONFIG_PATH"}) {
			const char *value = std::getenv(name);
			if (value != nullptr)
				saved.emplace_back(name, value);
			unsetenv(name);
		}
		setenv("HOME", home.path.c_str(), 1);
		setenv("KVANTOMETRIKA_SOUND", "auto", 1);
		setenv("KVANTOMETRIKA_SPEAKER", "/nonexistent/pcspkr", 1);
	}

	~no_sound_setup()
	{
		unsetenv("HOME");
		unsetenv("KVANTOMETRIKA_SOUND");
		unsetenv("KVANTOMETRIKA_SPEAKER");
		for (const auto &[name, value] : saved)
			setenv(name.c_str(), value.c_str(), 1);
	}
};

// ALSA's configuration directory of this test alone: the system's
// (/usr/share/alsa) mirrored by links, its alsa.conf a copy of its own, named
// by ALSA_CONFIG_DIR while it stands. A watch on that copy sees only the
// opens of this test and of the sound process it starts, never those of a
// test running beside it.
struct private_alsa_directory {
	scratch_directory directory{"tone-alsa-dir"};
	std::string saved;
	bool had_value = false;
	bool made = false;

	private_alsa_directory()
	{
		std::error_code failure;
		std::filesystem::path system("/usr/share/alsa");
		if (!std::filesystem::exists(system / "alsa.conf", failure))
			return;
		for (const auto &entry : std::filesystem::directory_iterator(system, failure)) {
			std::filesystem::path target = directory.path / entry.path().filename();
			if (entry.path().filename() == "alsa.conf")
				std::filesystem::copy_file(entry.path(), target, failure);
			else
				std::filesystem::create_symlink(entry.path(), target, failure);
		}
		if (const char *value = std::getenv("ALSA_CONFIG_DIR")) {
			saved = value;
			had_value = true;
		}
		setenv("ALSA_CONFIG_DIR", directory.path.c_str(), 1);
		made = true;
	}

	~private_alsa_directory()
	{
		if (had_value)
			setenv("ALSA_CONFIG_DIR", saved.c_str(), 1);
		else
			unsetenv("ALSA_CONFIG_DIR");
	}

	// A descriptor that becomes readable once anyone opens the copy of
	// alsa.conf (never blocking); -1 when there is no copy to watch.
	int watch_opens() const
	{
		if (!made)
			return -1;
		int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
		if (watch >= 0 && inotify_add_watch(watch, (directory.path / "alsa.conf").c_str(), IN_OPEN) < 0) {
			close(watch);
			watch = -1;
		}
		return watch;
	}
};
} // namespace

TEST(tone_device, the_automatic_choice_with_nothing_to_play_through_never_loads_alsa)
{
	if (machine_has_alsa_output())
		GTEST_SKIP() << "this machine has a sound card, a sound server or an ALSA configuration of its own";
	// Whoever opens this test's copy of ALSA's configuration file shows here.
	private_alsa_directory alsa_directory;
	int watch = alsa_directory.watch_opens();
	if (watch < 0)
		GTEST_SKIP() << "no /usr/share/alsa/alsa.conf to watch";
	no_sound_setup nothing;
	tone_open({"KVANTOMETRIKA_SOUND", "KVANTOMETRIKA_SPEAKER"});
	EXPECT_STREQ(tone_device(), "none");
	EXPECT_EQ(tone_warning(), nullptr);
	EXPECT_FALSE(alsa_library_mapped());
	tone_close();
	char events[4096];
	EXPECT_LT(read(watch, events, sizeof events), 0) << "ALSA's configuration was read";
	close(watch);
}

#if TONE_TEST_WITH_ALSA
namespace {
// A place ALSA's default device may play through, with no card, no system
// configuration and no system sound server: a user's configuration file, a
// sound server's socket in the user's runtime directory, a named server.
struct play_place_case {
	const char *name;
	const char *variable; // set to the place (a path under the scratch HOME), or nullptr
	const char *place;    // the path made under the scratch HOME; nullptr for none
	bool socket;          // the place is a server's socket, else a configuration file
	const char *device;   // the device the automatic choice then takes
};

const play_place_case play_place_cases[] = {
	{"pipewire_socket", "XDG_RUNTIME_DIR=run", "run/pipewire-0", true, "none"},
	{"pulseaudio_socket", "XDG_RUNTIME_DIR=run", "run/pulse/native", true, "none"},
	{"asoundrc_in_home", nullptr, ".asoundrc", false, "alsa"},
	{"asoundrc_in_home_config", nullptr, ".config/alsa/asoundrc", false, "alsa"},
	{"asoundrc_in_xdg_config_home", "XDG_CONFIG_HOME=elsewhere", "elsewhere/alsa/asoundrc", false, "alsa"},
	{"named_sound_server", "PULSE_SERVER=unix:run/no-server", nullptr, false, "none"},
};

// A socket of the local domain at a path, as a sound server leaves it,
// refusing connections (none is listening: nothing waits on a server that
// never answers); -1 when none could be made.
int bound_socket_at(const std::string &path)
{
	int descriptor = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
	sockaddr_un address{};
	address.sun_family = AF_UNIX;
	if (descriptor < 0 || path.size() >= sizeof address.sun_path)
		return -1;
	path.copy(address.sun_path, path.size());
	if (bind(descriptor, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
		close(descriptor);
		return -1;
	}
	return descriptor;
}
} // namespace

// With nothing else to play through, each such place makes the automatic
// choice try ALSA: its configuration is read (and the device taken where
// the place is a configuration that opens), and the library unloaded again.
TEST(tone_device, a_place_to_play_through_makes_the_automatic_choice_try_alsa)
{
	if (machine_has_alsa_output())
		GTEST_SKIP() << "this machine has a sound card, a sound server or an ALSA configuration of its own";
	private_alsa_directory alsa_directory;
	int watch = alsa_directory.watch_opens();
	if (watch < 0)
		GTEST_SKIP() << "no /usr/share/alsa/alsa.conf to watch";
	for (const play_place_case &c : play_place_cases) {
		SCOPED_TRACE(c.name);
		no_sound_setup nothing;
		std::filesystem::path home = nothing.home.path;
		if (c.variable != nullptr) {
			std::string assignment = c.variable;
			std::string name = assignment.substr(0, assignment.find('='));
			std::string value = assignment.substr(assignment.find('=') + 1);
			if (name != "PULSE_SERVER")
				value = (home / value).string();
			else
				value = "unix:" + (home / value.substr(5)).string();
			setenv(name.c_str(), value.c_str(), 1);
		}
		int server = -1;
		if (c.place != nullptr) {
			std::filesystem::path place = home / c.place;
			std::filesystem::create_directories(place.parent_path());
			if (c.socket) {
				server = bound_socket_at(place.string());
				ASSERT_GE(server, 0) << place;
			} else {
				std::ofstream(place) << "pcm.!default { type null }\n";
			}
		}
		char events[4096];
		while (read(watch, events, sizeof events) > 0) {
		}
		tone_open({"KVANTOMETRIKA_SOUND", "KVANTOMETRIKA_SPEAKER"});
		EXPECT_STREQ(tone_device(), c.device);
		tone_close();
		EXPECT_GT(read(watch, events, sizeof events), 0) << "ALSA was not tried";
		EXPECT_FALSE(alsa_library_mapped());
		if (server >= 0)
			close(server);
		unsetenv("XDG_RUNTIME_DIR");
		unsetenv("XDG_CONFIG_HOME");
		unsetenv("PULSE_SERVER");
	}
	close(watch);
}

TEST(tone_device, alsa_is_unloaded_when_its_device_cannot_be_opened_and_after_its_close)
{
	struct unload_case {
		const char *config;
		const char *choice;
		const char *device;
	};
	const unload_case cases[] = {
		{"pcm.!default { type plug slave.pcm \"no_such_sound_device\" }\n", "alsa", "none"},
		{"pcm.!default { type plug slave.pcm \"no_such_sound_device\" }\n", "auto", "none"},
		{"pcm.!default { type null }\n", "alsa", "alsa"},
		{"pcm.!default { type null }\n", "auto", "alsa"},
	};
	for (const unload_case &c : cases) {
		alsa_configured alsa(c.config);
		setenv("KVANTOMETRIKA_SOUND", c.choice, 1);
		setenv("KVANTOMETRIKA_SPEAKER", "/nonexistent/pcspkr", 1);
		tone_open({"KVANTOMETRIKA_SOUND", "KVANTOMETRIKA_SPEAKER"});
		EXPECT_STREQ(tone_device(), c.device) << c.choice << " " << c.config;
		tone_close();
		EXPECT_FALSE(alsa_library_mapped()) << c.choice << " " << c.config;
	}
	unsetenv("KVANTOMETRIKA_SOUND");
	unsetenv("KVANTOMETRIKA_SPEAKER");
}
#endif
