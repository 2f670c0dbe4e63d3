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
//
// The open runs on a worker thread, which tells its end through a pipe
// that the main thread's wait polls beside the end requests; the state the
// two share is kept under open_lock, which no device's open holds.
#include "sound/tone.h"

#include "base/clock.h"
#include "base/message.h"
#include "process/signals.h"
#include "sound/tone-back-end.h"
#include "process/worker-thread.h"

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>

namespace {
static_assert(std::atomic<const tone_back_end *>::is_always_lock_free && std::atomic<int>::is_always_lock_free &&
                  std::atomic<bool>::is_always_lock_free,
              "the signal handlers need lock-free atomics");

std::mutex &switch_lock = *new std::mutex;                 // one switch at a time; never destroyed
std::atomic<const tone_back_end *> open_back_end{nullptr}; // nullptr: silent
std::atomic<int> tone_set{0};                              // the divisor last switched on, 0 for silence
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

constexpr std::int64_t ns_per_second = 1000000000;
constexpr std::int64_t open_bound_ns = tone_open_bound_seconds * ns_per_second;

// An open of the device on its thread, from tone_open_begin until the
// thread has ended and been taken back, or, given up, has ended on its own.
struct open_attempt {
	bool under_way = false;                // a thread is opening, or has not been taken back
	bool waited = false;                   // begun and not yet ended by tone_open_end
	bool finished = false;                 // the thread's open has returned
	bool given_up = false;                 // nobody takes what it opens: the thread releases it
	const tone_back_end *trying = nullptr; // the back end it opens now
	const tone_back_end *opened = nullptr; // the back end it opened, once finished
	int saved_stderr = -1;                 // the program's standard error while the open has it on /dev/null
	std::thread *thread = nullptr;
	std::int64_t deadline_ns = 0;
};
std::mutex &open_lock = *new std::mutex; // never destroyed: a thread left behind may take it at the end
open_attempt attempt;                    // under open_lock
pending_choice opening;                  // the choice the thread opens: set before it starts, read-only meanwhile
int open_done_pipe[2] = {-1, -1};        // a byte once the thread's open has returned; never closed

// Sends standard error to /dev/null for the open, keeping the program's own.
// Called with open_lock held.
void quiet_standard_error()
{
	attempt.saved_stderr = fcntl(2, F_DUPFD_CLOEXEC, 3);
	int null_fd = attempt.saved_stderr < 0 ? -1 : open("/dev/null", O_WRONLY | O_CLOEXEC);
	if (null_fd >= 0) {
		dup2(null_fd, 2);
		close(null_fd);
	}
}

// The program's own standard error again, once: by the thread when its open
// returns, or by the end of the program before its last lines. Called with
// open_lock held.
void give_back_standard_error()
{
	if (attempt.saved_stderr < 0)
		return;
	dup2(attempt.saved_stderr, 2);
	close(attempt.saved_stderr);
	attempt.saved_stderr = -1;
}

// Empties the pipe of ended opens.
void drain_open_done_pipe()
{
	char bytes[16];
	while (open_done_pipe[0] >= 0 && read(open_done_pipe[0], bytes, sizeof bytes) > 0) {
	}
}

// Opens one back end on the thread, noting it as the one being opened.
bool thread_opens(const tone_back_end &back_end, bool named)
{
	{
		std::lock_guard<std::mutex> hold(open_lock);
		attempt.trying = &back_end;
	}
	return back_end.open(opening.variables, named);
}

// The open's thread: the named back end, or the first in the automatic
// order that opens. A device opened after the open was given up is
// released unheard, before the thread tells its end.
void open_on_thread()
{
	const tone_back_end *opened = nullptr;
	if (opening.named != nullptr) {
		if (thread_opens(*opening.named, true))
			opened = opening.named;
	} else {
		for (const tone_back_end *const *row = tone_back_ends; *row != nullptr && opened == nullptr; row++)
			if (thread_opens(**row, false))
				opened = *row;
	}
	bool release;
	{
		// The last hold of the lock unless given up: a wait that ends takes the thread back.
		std::lock_guard<std::mutex> hold(open_lock);
		attempt.finished = true;
		attempt.opened = opened;
		give_back_standard_error();
		release = attempt.given_up;
	}
	if (release && opened != nullptr) {
		write_switch(opened, 0);
		opened->close(true);
	}
	char byte = 1;
	ssize_t written = write(open_done_pipe[1], &byte, 1);
	(void)written;
	if (release) {
		std::lock_guard<std::mutex> hold(open_lock);
		attempt.under_way = false; // its byte is in the pipe, which the next open empties first
	}
}

// Gives up the open being waited for: its thread is left to finish on its
// own; one that has finished is taken back, with what it opened released.
// Called with open_lock held.
void give_up_open()
{
	attempt.waited = false;
	if (attempt.finished) {
		attempt.thread->join(); // it needs the lock no more: it only returns
		delete attempt.thread;
		attempt.thread = nullptr;
		drain_open_done_pipe();
		if (attempt.opened != nullptr) {
			write_switch(attempt.opened, 0);
			attempt.opened->close(true);
		}
		attempt = open_attempt{};
		return;
	}
	attempt.given_up = true;
	attempt.thread->detach();
	delete attempt.thread;
	attempt.thread = nullptr;
}

// The warning for a device not open in time: the choice as the variable
// named it, or in the automatic order the back end being opened.
void warn_not_ready(const pending_choice &choice, const tone_back_end *trying)
{
	std::string said = "sound device";
	if (choice.named != nullptr)
		said = std::string(choice.variables.choice) + "=" + choice.named->name;
	else if (trying != nullptr)
		said += std::string(" ") + trying->name;
	warn(said + ": not ready within " + std::to_string(tone_open_bound_seconds) + " s; no sound");
}

// Gives up an open still waited for, and gives back the standard error
// that an open still under way holds: for the close and the end.
void leave_open_behind()
{
	std::lock_guard<std::mutex> hold(open_lock);
	if (attempt.waited)
		give_up_open();
	give_back_standard_error();
}

// Whether an end has been requested.
bool end_requested()
{
	pollfd ready{signals_end_wake_fd(), POLLIN, 0};
	return ready.fd >= 0 && poll(&ready, 1, 0) > 0 && (ready.revents & POLLIN);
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
		warn(std::string(variables.choice) + "=" + shown_outside_text(value) +
		     ": unknown; sound chosen automatically (known: " + known_names() + ")");
}

void tone_open_begin()
{
	if (!chosen.pending)
		return;
	chosen.pending = false;
	std::lock_guard<std::mutex> hold(open_lock);
	if (attempt.under_way) {
		// An open given up earlier is still under way and holds its back end.
		warn_not_ready(chosen, nullptr);
		return;
	}
	if (open_done_pipe[0] < 0 && pipe2(open_done_pipe, O_NONBLOCK | O_CLOEXEC) != 0) {
		open_done_pipe[0] = open_done_pipe[1] = -1;
		return; // no way to wait for it: silence
	}
	drain_open_done_pipe();
	opening = chosen;
	attempt = open_attempt{};
	quiet_standard_error();
	attempt.thread = start_worker_thread(open_on_thread);
	if (attempt.thread == nullptr) {
		give_back_standard_error(); // the host gives no thread: silence
		return;
	}
	attempt.under_way = true;
	attempt.waited = true;
	attempt.deadline_ns = monotonic_ns() + open_bound_ns;
}

bool tone_open_wait(pollfd &also)
{
	also.revents = 0;
	std::int64_t deadline_ns;
	{
		std::lock_guard<std::mutex> hold(open_lock);
		if (!attempt.waited || attempt.finished)
			return false;
		deadline_ns = attempt.deadline_ns;
	}
	std::int64_t now = monotonic_ns();
	if (now >= deadline_ns)
		return false;
	std::int64_t left = deadline_ns - now;
	timespec timeout{static_cast<time_t>(left / ns_per_second), static_cast<long>(left % ns_per_second)};
	pollfd waits[3] = {{open_done_pipe[0], POLLIN, 0}, {signals_end_wake_fd(), POLLIN, 0}, also};
	int ready = ppoll(waits, 3, &timeout, nullptr);
	if (ready > 0 && ((waits[0].revents | waits[1].revents) & POLLIN) != 0)
		return false;
	also.revents = ready > 0 ? waits[2].revents : 0;
	// A clock that stands still (faked) would never reach the deadline: the wait was the wait.
	return also.revents != 0 || monotonic_ns() != now;
}

void tone_open_end()
{
	std::unique_lock<std::mutex> hold(open_lock);
	if (!attempt.waited)
		return;
	if (!attempt.finished) {
		const tone_back_end *trying = attempt.trying;
		give_up_open();
		hold.unlock();
		if (!end_requested())
			warn_not_ready(opening, trying);
		return;
	}
	attempt.waited = false;
	std::thread *ended = attempt.thread;
	attempt.thread = nullptr;
	const tone_back_end *opened = attempt.opened;
	hold.unlock();
	ended->join(); // its standard error given back and its byte written, it only returns
	delete ended;
	drain_open_done_pipe();
	hold.lock();
	attempt = open_attempt{};
	hold.unlock();
	if (opened != nullptr) {
		std::lock_guard<std::mutex> switching(switch_lock);
		open_back_end.store(opened);
	} else if (opening.named != nullptr) {
		warn(std::string(opening.variables.choice) + "=" + opening.named->name + ": cannot be opened; no sound");
	}
}

bool tone_open_left_behind()
{
	std::lock_guard<std::mutex> hold(open_lock);
	return attempt.under_way;
}

void tone_open_chosen()
{
	tone_open_begin();
	pollfd nothing_else{-1, 0, 0};
	while (tone_open_wait(nothing_else)) {
	}
	tone_open_end();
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
	leave_open_behind();
	close_device(false);
}

void tone_close_now()
{
	leave_open_behind();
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
