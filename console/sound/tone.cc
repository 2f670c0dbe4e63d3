// The sound back end of Linux: the choice among the tone devices and the
// switches that reach the chosen one.
//
// The device is chosen once, at tone_open, by KVANTOMETRIKA_SOUND (see
// tone.h). The state a signal handler needs (which device is open, the tone
// last set, whether a handler has silenced it) is kept in lock-free atomics.
// A switch re-checks the silence after writing, so that a tone written by
// the player while a handler silences the device is taken back at once.
#include "sound/tone.h"

#include "sound/tone-devices.h"

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <string>

namespace {
enum device_kind : int { none_device, speaker_device, console_device, alsa_device };

// What the user asked for in KVANTOMETRIKA_SOUND.
enum class device_choice { automatic, none, speaker, console, alsa, unknown };

static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free,
              "the signal handlers need lock-free atomics");

std::mutex &switch_lock = *new std::mutex; // one switch at a time; never destroyed
std::atomic<int> open_device{none_device};
std::atomic<int> tone_set{0};          // the divisor last switched on, 0 for silence
std::atomic<bool> signal_silenced{false};
std::string &warning_text = *new std::string;
bool has_warning = false;

// The device choice named by the environment.
device_choice choice_from_environment(std::string &value)
{
	const char *named = std::getenv("KVANTOMETRIKA_SOUND");
	value = named != nullptr ? named : "";
	if (value.empty() || value == "auto")
		return device_choice::automatic;
	if (value == "none")
		return device_choice::none;
	if (value == "speaker")
		return device_choice::speaker;
	if (value == "console")
		return device_choice::console;
	if (value == "alsa")
		return device_choice::alsa;
	return device_choice::unknown;
}

// The name of a device kind as tone_device gives it.
const char *device_name(int kind)
{
	switch (kind) {
	case speaker_device:
		return "speaker";
	case console_device:
		return "console";
	case alsa_device:
		return "alsa";
	default:
		return "none";
	}
}

// Opens the device of a kind; false when this user has none of that kind.
bool open_kind(int kind)
{
	bool opened = false;
	switch (kind) {
	case speaker_device:
		opened = speaker_open();
		break;
	case console_device:
		opened = console_tone_open();
		break;
	case alsa_device:
		opened = alsa_open();
		break;
	default:
		return true;
	}
	if (opened)
		open_device.store(kind);
	return opened;
}

// Writes a divisor to the device switched in real time; async-signal-safe.
void write_switch(int kind, int divisor)
{
	switch (kind) {
	case speaker_device:
		speaker_write(divisor);
		break;
	case console_device:
		console_tone_write(divisor);
		break;
	default:
		break; // a sample stream follows the schedule, not the switches
	}
}

// Sets the tone and writes it unless a handler has silenced the device.
void switch_tone(int divisor)
{
	std::lock_guard<std::mutex> hold(switch_lock);
	int kind = open_device.load();
	tone_set.store(divisor);
	if (signal_silenced.load())
		return;
	write_switch(kind, divisor);
	if (signal_silenced.load())
		write_switch(kind, 0); // a handler silenced the device while the tone went out
}

// Silences and releases the open device; a sample stream plays out what
// it holds of its schedule, or drops it.
void close_device(bool drop_stream)
{
	int kind;
	{
		std::lock_guard<std::mutex> hold(switch_lock);
		kind = open_device.exchange(none_device);
		tone_set.store(0);
		write_switch(kind, 0);
	}
	switch (kind) {
	case speaker_device:
		speaker_close();
		break;
	case console_device:
		console_tone_close();
		break;
	case alsa_device:
		if (drop_stream)
			alsa_close_now();
		else
			alsa_close();
		break;
	default:
		break;
	}
}

// The longest line of a warning: what an 80-column line leaves after a
// program name of up to 14 characters and ": ".
constexpr std::size_t warning_line_limit = 64;

// A text broken into lines of at most warning_line_limit characters
// between words; a word longer than a line stands on a line of its own.
std::string wrapped_between_words(const std::string &text)
{
	std::string lines;
	std::size_t line_length = 0;
	std::size_t at = 0;
	while (at < text.size()) {
		std::size_t word_end = text.find(' ', at);
		if (word_end == std::string::npos)
			word_end = text.size();
		std::size_t word_length = word_end - at;
		if (line_length > 0 && line_length + 1 + word_length > warning_line_limit) {
			lines += '\n';
			line_length = 0;
		} else if (line_length > 0) {
			lines += ' ';
			line_length++;
		}
		lines.append(text, at, word_length);
		line_length += word_length;
		at = word_end + 1;
	}
	return lines;
}

// Keeps a message for tone_warning, wrapped to fit an 80-column line.
void warn(const std::string &text)
{
	warning_text = wrapped_between_words(text);
	has_warning = true;
}
} // namespace

void tone_open()
{
	tone_close();
	has_warning = false;
	signal_silenced.store(false);
	std::string value;
	device_choice choice = choice_from_environment(value);
	std::lock_guard<std::mutex> hold(switch_lock);
	int wanted = none_device;
	switch (choice) {
	case device_choice::none:
		return;
	case device_choice::speaker:
		wanted = speaker_device;
		break;
	case device_choice::console:
		wanted = console_device;
		break;
	case device_choice::alsa:
		wanted = alsa_device;
		break;
	case device_choice::unknown:
		warn("KVANTOMETRIKA_SOUND=" + value +
		     ": unknown; sound chosen automatically (known: none, speaker, console, alsa, auto)");
		[[fallthrough]];
	case device_choice::automatic:
		for (int kind : {speaker_device, console_device, alsa_device})
			if (open_kind(kind))
				return;
		return;
	}
	if (!open_kind(wanted))
		warn(std::string("KVANTOMETRIKA_SOUND=") + device_name(wanted) + ": cannot be opened; no sound");
}

void tone_schedule(const tone_note &note)
{
	if (open_device.load() == alsa_device)
		alsa_schedule(note);
}

void tone_on(int divisor)
{
	switch_tone(divisor > 0 ? divisor : 0);
}

void tone_off()
{
	switch_tone(0);
}

void tone_close()
{
	close_device(false);
}

void tone_close_now()
{
	close_device(true);
}

const char *tone_device()
{
	return device_name(open_device.load());
}

const char *tone_warning()
{
	return has_warning ? warning_text.c_str() : nullptr;
}

void tone_silence_from_signal()
{
	signal_silenced.store(true);
	write_switch(open_device.load(), 0);
}

void tone_resume_from_signal()
{
	if (!signal_silenced.exchange(false))
		return;
	int kind = open_device.load();
	int divisor = tone_set.load();
	if (divisor == 0)
		return;
	write_switch(kind, divisor);
	// A switch made meanwhile found the device silenced and wrote nothing: its tone is the one to sound.
	int now_set = tone_set.load();
	if (now_set != divisor)
		write_switch(kind, now_set);
}
