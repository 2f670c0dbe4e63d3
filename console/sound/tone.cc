// The tone choice: the device the program's choice variable names, or the
// first of the host's back ends (tone-back-end.h) that opens, and the
// switches and the schedule that reach it. It names no back end: the table
// of the host's rows is all it knows of them.
//
// The choice is taken at tone_choose and the device opened at
// tone_open_chosen, once each (see tone.h). The state a signal
// handler needs (which back end is open, the tone last set, whether a
// handler has silenced it) is kept in lock-free atomics. A switch re-checks
// the silence after writing, so that a tone written by the player while a
// handler silences the device is taken back at once.
#include "sound/tone.h"

#include "base/message.h"
#include "sound/tone-back-end.h"

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <string>

namespace {
static_assert(std::atomic<const tone_back_end *>::is_always_lock_free && std::atomic<int>::is_always_lock_free &&
                      std::atomic<bool>::is_always_lock_free,
              "the signal handlers need lock-free atomics");

std::mutex &switch_lock = *new std::mutex; // one switch at a time; never destroyed
std::atomic<const tone_back_end *> open_back_end{nullptr}; // nullptr: silent
std::atomic<int> tone_set{0}; // the divisor last switched on, 0 for silence
std::atomic<bool> signal_silenced{false};
std::string &warning_text = *new std::string;
bool has_warning = false;

// The choice tone_choose took, until tone_open_chosen acts on it.
struct pending_choice {
	bool pending = false;
	tone_variables variables{};
	const tone_back_end *named = nullptr; // nullptr: the automatic order
};
pending_choice chosen;

// The back end of a name; nullptr when the host has none of that name.
const tone_back_end *back_end_named(const std::string &name)
{
	for (const tone_back_end *const *row = tone_back_ends; *row != nullptr; row++)
		if (name == (*row)->name)
			return *row;
	return nullptr;
}

// The names the choice variable takes, as the warning lists them.
std::string known_names()
{
	std::string names = "none";
	for (const tone_back_end *const *row = tone_back_ends; *row != nullptr; row++)
		names += std::string(", ") + (*row)->name;
	return names + ", auto";
}

// Opens a back end and makes it the one in use; false when it cannot be opened.
bool open_back_end_of(const tone_back_end &back_end, const tone_variables &variables, bool named)
{
	if (!back_end.open(variables, named))
		return false;
	open_back_end.store(&back_end);
	return true;
}

// Writes a divisor to a device switched in real time; async-signal-safe.
void write_switch(const tone_back_end *back_end, int divisor)
{
	if (back_end != nullptr && back_end->write != nullptr)
		back_end->write(divisor);
}

// Sets the tone and writes it unless a handler has silenced the device.
void switch_tone(int divisor)
{
	std::lock_guard<std::mutex> hold(switch_lock);
	const tone_back_end *back_end = open_back_end.load();
	tone_set.store(divisor);
	if (signal_silenced.load())
		return;
	write_switch(back_end, divisor);
	if (signal_silenced.load())
		write_switch(back_end, 0); // a handler silenced the device while the tone went out
}

// Silences and releases the open device; a sample stream plays out what
// it holds of its schedule, or drops it.
void close_device(bool drop_stream)
{
	const tone_back_end *back_end;
	{
		std::lock_guard<std::mutex> hold(switch_lock);
		back_end = open_back_end.exchange(nullptr);
		tone_set.store(0);
		write_switch(back_end, 0);
	}
	if (back_end != nullptr)
		back_end->close(drop_stream);
}

// The longest line of a warning: what an 80-column line leaves after a
// program name of up to 14 characters and ": ".
constexpr std::size_t warning_line_limit = 64;

// Keeps a message for tone_warning, wrapped to fit an 80-column line.
void warn(const std::string &text)
{
	warning_text = fit_to_columns(text, warning_line_limit);
	has_warning = true;
}
} // namespace

void tone_choose(const tone_variables &variables)
{
	tone_close();
	has_warning = false;
	signal_silenced.store(false);
	chosen = pending_choice{};
	const char *named = std::getenv(variables.choice);
	std::string value = named != nullptr ? named : "";
	if (value == "none")
		return;
	chosen.pending = true;
	chosen.variables = variables;
	bool automatic = value.empty() || value == "auto";
	chosen.named = automatic ? nullptr : back_end_named(value);
	if (!automatic && chosen.named == nullptr)
		warn(std::string(variables.choice) + "=" + shown_outside_text(value) + ": unknown; sound chosen automatically (known: " +
		     known_names() + ")");
}

void tone_open_chosen()
{
	if (!chosen.pending)
		return;
	chosen.pending = false;
	std::lock_guard<std::mutex> hold(switch_lock);
	if (chosen.named == nullptr) {
		for (const tone_back_end *const *row = tone_back_ends; *row != nullptr; row++)
			if (open_back_end_of(**row, chosen.variables, false))
				return;
		return;
	}
	if (!open_back_end_of(*chosen.named, chosen.variables, true))
		warn(std::string(chosen.variables.choice) + "=" + chosen.named->name + ": cannot be opened; no sound");
}

void tone_open(const tone_variables &variables)
{
	tone_choose(variables);
	tone_open_chosen();
}

void tone_schedule(const tone_note &note)
{
	const tone_back_end *back_end = open_back_end.load();
	if (back_end != nullptr && back_end->schedule != nullptr)
		back_end->schedule(note);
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
	const tone_back_end *back_end = open_back_end.load();
	return back_end != nullptr ? back_end->name : "none";
}

const char *tone_warning()
{
	return has_warning ? warning_text.c_str() : nullptr;
}

void tone_silence_from_signal()
{
	signal_silenced.store(true);
	write_switch(open_back_end.load(), 0);
}

void tone_resume_from_signal()
{
	if (!signal_silenced.exchange(false))
		return;
	const tone_back_end *back_end = open_back_end.load();
	int divisor = tone_set.load();
	if (divisor == 0)
		return;
	write_switch(back_end, divisor);
	// A switch made meanwhile found the device silenced and wrote nothing: its tone is the one to sound.
	int now_set = tone_set.load();
	if (now_set != divisor)
		write_switch(back_end, now_set);
}
