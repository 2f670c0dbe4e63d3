// The tone choice: the device the program's choice variable names, or the
// first of the host's back ends (tone-back-end.h) that opens, and the
// switches and the schedule that reach it. It names no back end: the table
// of the host's rows is all it knows of them.
//
// The choice is taken at tone_choose and the device opened at
// tone_open_begin, once each (see tone.h). The state a signal handler
// needs (which back end is open, the tone last set, whether a handler has
// silenced it, where the sound process takes its commands) is kept in
// lock-free atomics. A switch re-checks the silence after writing, so that
// a tone written by the player while a handler silences the device is
// taken back at once.
//
// A sample stream lives in a sound process of its own (run_sound_process),
// which answers through a pipe whether its device opened and takes the
// schedule through another; the program never waits for it on its way to
// the first frame or a tune, and kills it at every end.
#include "sound/tone.h"

#include "base/clock.h"
#include "base/message.h"
#include "process/signals.h"
#include "sound/tone-back-end.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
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

// Silences and releases the open device switched in real time.
void close_device()
{
	const tone_back_end *back_end;
	{
		std::lock_guard<std::mutex> hold(switch_lock);
		back_end = open_back_end.exchange(nullptr);
		tone_set.store(0);
		write_switch(back_end, 0);
	}
	if (back_end != nullptr)
		back_end->close();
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
// How long tone_close waits for a sound process to play out its schedule
// (which it bounds at 1.4 s) before it kills it.
constexpr std::int64_t play_out_bound_ns = 1500000000;

// The sound: what tone_choose took and, for a sample stream, its sound
// process. One owner, the main thread; the handlers read only the atomic
// descriptor of the process's commands.
enum class sound_stage {
	idle,    // nothing to open, or a device switched in real time open (open_back_end)
	chosen,  // tone_choose took a choice, tone_open_begin has not acted on it
	opening, // the sound process opens its device and has not answered
	playing, // the sound process opened its device and plays the schedule it is sent
};
struct sound_state {
	sound_stage stage = sound_stage::idle;
	tone_variables variables{};
	const tone_back_end *named = nullptr;  // the choice's back end; nullptr: the automatic order
	const tone_back_end *stream = nullptr; // the stream the sound process runs
	pid_t process = -1;
	int answers = -1; // the process's answer: a byte 'o' (opened) or 'f'; end of file once it has ended
	int exits = -1;   // a descriptor readable once the process has ended (pidfd); -1 where the host has none
	std::int64_t deadline_ns = 0; // the open's bound
};
sound_state sound;
std::atomic<int> stream_commands{-1}; // the write end of the process's commands; -1 without a process

// The warning for a device not open in time: the choice as the variable
// named it, or the back end being opened in the automatic order.
void warn_not_ready()
{
	std::string said = "sound device " + std::string(sound.stream->name);
	if (sound.named != nullptr)
		said = std::string(sound.variables.choice) + "=" + sound.named->name;
	warn(said + ": not ready within " + std::to_string(tone_open_bound_seconds) + " s; no sound");
}

// The warning for a named device that cannot be opened.
void warn_cannot_open()
{
	if (sound.named != nullptr)
		warn(std::string(sound.variables.choice) + "=" + sound.named->name + ": cannot be opened; no sound");
}

// Whether an end has been requested.
bool end_requested()
{
	pollfd ready{signals_end_wake_fd(), POLLIN, 0};
	return ready.fd >= 0 && poll(&ready, 1, 0) > 0 && (ready.revents & POLLIN);
}

// Writes one command to the sound process, whole or not at all; async-signal-safe.
void send_command(int commands, const stream_command &command)
{
	if (commands < 0)
		return;
	ssize_t written = write(commands, &command, sizeof command);
	(void)written; // a full pipe: a process that takes nothing any more, whose notes are lost anyway
}

// Waits until the sound process has ended, for at most a span; true when it has.
bool wait_for_process_end(std::int64_t span_ns)
{
	std::int64_t deadline = monotonic_ns() + span_ns;
	for (;;) {
		int status = 0;
		if (waitpid(sound.process, &status, WNOHANG) == sound.process)
			return true;
		std::int64_t left = deadline - monotonic_ns();
		if (left <= 0)
			return false;
		if (sound.exits >= 0) {
			pollfd ended{sound.exits, POLLIN, 0};
			timespec timeout{static_cast<time_t>(left / ns_per_second), static_cast<long>(left % ns_per_second)};
			if (ppoll(&ended, 1, &timeout, nullptr) == 0)
				return false; // the bound passed: a clock that stands still ends here too
		} else {
			timespec pause{0, 1000000};
			nanosleep(&pause, nullptr);
		}
	}
}

// Ends the sound process: told to play out what its schedule holds (for at
// most play_out_bound_ns), or killed at once, which drops what its stream
// holds. The process is reaped, its descriptors closed.
void end_sound_process(bool play_out)
{
	if (sound.process <= 0)
		return;
	int commands = stream_commands.exchange(-1);
	bool ended = false;
	if (play_out && sound.stage == sound_stage::playing) {
		send_command(commands, stream_command{stream_order::close, 0, 0, 0, 0, 0});
		ended = wait_for_process_end(play_out_bound_ns);
	}
	if (!ended) {
		kill(sound.process, SIGKILL);
		int status = 0;
		while (waitpid(sound.process, &status, 0) < 0 && errno == EINTR) {
		}
	}
	for (int descriptor : {commands, sound.answers, sound.exits})
		if (descriptor >= 0)
			close(descriptor);
	sound.process = -1;
	sound.answers = sound.exits = -1;
	sound.stage = sound_stage::idle;
}

// Takes the sound process's answer if it has come: opened, or not (a
// warning for a named device). Without one by the bound, the process is
// killed, with a warning unless an end was requested.
void take_answer()
{
	if (sound.stage != sound_stage::opening)
		return;
	char answer = 0;
	ssize_t got = read(sound.answers, &answer, 1);
	if (got == 1 && answer == 'o') {
		sound.stage = sound_stage::playing;
		return;
	}
	if (got == 1) {
		end_sound_process(false);
		warn_cannot_open();
		return;
	}
	if (got < 0 && errno == EAGAIN && monotonic_ns() < sound.deadline_ns)
		return; // still opening, within the bound
	// Given up at the bound, or ended without an answer (its own alarm ended it at the bound).
	end_sound_process(false);
	if (!end_requested())
		warn_not_ready();
}

// Moves a descriptor of the sound process to a number of its own; false when it cannot.
bool move_descriptor(int from, int to)
{
	return from == to || dup2(from, to) == to;
}

// The sound process, forked from the program: a fork without exec, made
// before the program starts a thread of its own (the first tune's
// play_notes), so that the device's library may load, allocate and start
// threads as in any program. It dies with the program (and is killed at
// every end of it), takes no signal the program acts on (the program kills
// it), keeps nothing of the program's descriptors, and writes its standard
// error to /dev/null. The open is bounded by the process's own alarm as
// well: an open that never returns (a configuration read without end)
// ends at the bound even while the program sleeps at a prompt.
[[noreturn]] void run_sound_process(const tone_back_end &stream, const tone_variables &variables, bool named,
                                    pid_t program, int commands, int answers)
{
	prctl(PR_SET_PDEATHSIG, SIGKILL);
	if (getppid() != program)
		_exit(0); // the program is gone already
	for (int signal_number = 1; signal_number < NSIG; signal_number++)
		if (signal_number != SIGKILL && signal_number != SIGSTOP)
			signal(signal_number, SIG_DFL); // none of the program's handlers runs here
	for (int signal_number : {SIGINT, SIGQUIT, SIGHUP, SIGTERM, SIGTSTP, SIGTTIN, SIGTTOU, SIGPIPE})
		signal(signal_number, SIG_IGN); // the program's own, which tells its sound process what to do
	sigset_t nothing_blocked;
	sigemptyset(&nothing_blocked);
	sigprocmask(SIG_SETMASK, &nothing_blocked, nullptr);
	rlimit no_core{0, 0};
	setrlimit(RLIMIT_CORE, &no_core);
	alarm(tone_open_bound_seconds);

	// Standard input, output and error on /dev/null; the commands on 3, the answer on 4; nothing else.
	int high_commands = fcntl(commands, F_DUPFD, 10);
	int high_answers = fcntl(answers, F_DUPFD, 10);
	int null_fd = open("/dev/null", O_RDWR);
	if (high_commands < 0 || high_answers < 0 || null_fd < 0)
		_exit(1);
	for (int standard = 0; standard < 3; standard++)
		if (!move_descriptor(null_fd, standard))
			_exit(1);
	if (!move_descriptor(high_commands, 3) || !move_descriptor(high_answers, 4))
		_exit(1);
	if (syscall(SYS_close_range, 5u, ~0u, 0u) != 0)
		for (int descriptor = 5; descriptor < 1024; descriptor++)
			close(descriptor);
	fcntl(3, F_SETFL, O_NONBLOCK);

	bool opened = stream.open(variables, named);
	char answer = opened ? 'o' : 'f';
	if (write(4, &answer, 1) != 1 || !opened)
		_exit(0);
	alarm(0);
	stream.play(3);
	_exit(0);
}

// Starts the sound process of a stream; false when the host gives none.
bool start_sound_process(const tone_back_end &stream)
{
	int commands[2];
	int answers[2];
	if (pipe2(commands, O_CLOEXEC) != 0)
		return false;
	if (pipe2(answers, O_CLOEXEC) != 0) {
		close(commands[0]);
		close(commands[1]);
		return false;
	}
	pid_t program = getpid();
	pid_t process = fork();
	if (process == 0)
		run_sound_process(stream, sound.variables, sound.named != nullptr, program, commands[0], answers[1]);
	close(commands[0]);
	close(answers[1]);
	if (process < 0) {
		close(commands[1]);
		close(answers[0]);
		return false;
	}
	fcntl(commands[1], F_SETFL, O_NONBLOCK);
	fcntl(answers[0], F_SETFL, O_NONBLOCK);
	sound.stage = sound_stage::opening;
	sound.stream = &stream;
	sound.process = process;
	sound.answers = answers[0];
	sound.exits = static_cast<int>(syscall(SYS_pidfd_open, process, 0));
	if (sound.exits >= 0)
		fcntl(sound.exits, F_SETFD, FD_CLOEXEC);
	sound.deadline_ns = monotonic_ns() + open_bound_ns;
	stream_commands.store(commands[1]);
	return true;
}

// Tries one back end: a device switched in real time opens here; a stream
// worth trying gets its sound process, whose answer comes later.
bool try_back_end(const tone_back_end &back_end, bool named)
{
	if (back_end.play == nullptr) {
		if (!back_end.open(sound.variables, named))
			return false;
		std::lock_guard<std::mutex> switching(switch_lock);
		open_back_end.store(&back_end);
		return true;
	}
	return back_end.worth_trying(named) && start_sound_process(back_end);
}
} // namespace

void tone_choose(const tone_variables &variables)
{
	tone_close();
	has_warning = false;
	signal_silenced.store(false);
	sound.named = nullptr;
	const char *named = std::getenv(variables.choice);
	std::string value = named != nullptr ? named : "";
	if (value == "none")
		return;
	sound.stage = sound_stage::chosen;
	sound.variables = variables;
	bool automatic = value.empty() || value == "auto";
	sound.named = automatic ? nullptr : back_end_named(value);
	if (!automatic && sound.named == nullptr)
		warn(std::string(variables.choice) + "=" + shown_outside_text(value) +
		     ": unknown; sound chosen automatically (known: " + known_names() + ")");
}

void tone_open_begin()
{
	if (sound.stage != sound_stage::chosen)
		return;
	sound.stage = sound_stage::idle;
	if (sound.named != nullptr) {
		if (!try_back_end(*sound.named, true))
			warn_cannot_open();
		return;
	}
	for (const tone_back_end *const *row = tone_back_ends; *row != nullptr; row++)
		if (try_back_end(**row, false))
			return;
}

bool tone_open_wait(pollfd &also)
{
	also.revents = 0;
	if (sound.stage != sound_stage::opening)
		return false;
	std::int64_t now = monotonic_ns();
	if (now >= sound.deadline_ns)
		return false;
	std::int64_t left = sound.deadline_ns - now;
	timespec timeout{static_cast<time_t>(left / ns_per_second), static_cast<long>(left % ns_per_second)};
	pollfd waits[3] = {{sound.answers, POLLIN, 0}, {signals_end_wake_fd(), POLLIN, 0}, also};
	int ready = ppoll(waits, 3, &timeout, nullptr);
	if (ready > 0 && ((waits[0].revents | waits[1].revents) & (POLLIN | POLLHUP)) != 0)
		return false;
	also.revents = ready > 0 ? waits[2].revents : 0;
	// A clock that stands still (faked) would never reach the deadline: the wait was the wait.
	return also.revents != 0 || monotonic_ns() != now;
}

void tone_open_end()
{
	take_answer();
	if (sound.stage != sound_stage::opening)
		return;
	end_sound_process(false); // the wait ended before the answer: given up
	if (!end_requested())
		warn_not_ready();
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
	take_answer(); // an open past its bound is given up here
	if (sound.stage == sound_stage::opening || sound.stage == sound_stage::playing)
		send_command(stream_commands.load(), stream_command{stream_order::note, note.divisor, note.origin_ns,
		                                                    note.start_tick, note.sounded_ticks, note.silent_ticks});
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
	take_answer();
	if (sound.stage == sound_stage::opening) {
		// Not open yet: nothing of the schedule can be played out.
		end_sound_process(false);
		warn_not_ready();
	}
	end_sound_process(true);
	close_device();
	if (sound.stage == sound_stage::chosen)
		sound.stage = sound_stage::idle;
}

void tone_close_now()
{
	take_answer(); // a device that could not be opened is still told of
	end_sound_process(false);
	close_device();
}

const char *tone_device()
{
	if (sound.stage == sound_stage::opening || sound.stage == sound_stage::playing)
		return sound.stream->name;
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
	send_command(stream_commands.load(), stream_command{stream_order::silence, 0, 0, 0, 0, 0});
}

void tone_resume_from_signal()
{
	if (!signal_silenced.exchange(false))
		return;
	send_command(stream_commands.load(), stream_command{stream_order::resume, 0, 0, 0, 0, 0});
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
