// Signal handling, in one place. The end signals and the hang-up only
// set flags and wake the waits; the lifecycle acts on them. The signals
// that end or stop the program at once first run the registered restore
// routines (the terminal's modes and colours, the tone), async-signal-safe
// calls only, then take their default action.
#include "process/signals.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <initializer_list>
#include <fcntl.h>
#include <pthread.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

std::atomic<int> end_signal{0};
std::atomic<bool> hang_up_seen{false};
std::atomic<bool> window_size_changed{false};
std::atomic<bool> screen_resend_wanted{false};

// The signals that end the program at once by their default action (the
// real-time ones besides, see catch_fatal_signals).
constexpr int fatal_signals[] = {SIGQUIT, SIGILL,  SIGABRT,   SIGFPE,  SIGSEGV, SIGBUS, SIGSYS,  SIGALRM,  SIGUSR1,
                                 SIGUSR2, SIGXCPU, SIGVTALRM, SIGPROF, SIGIO,   SIGPWR, SIGTRAP, SIGSTKFLT};
bool hang_up_ignored_at_start = false;

std::terminate_handler previous_terminate = nullptr;

// The registered restore and resume routines of the lower layers.
struct routine_pair {
	signal_routine restore;
	signal_routine resume;
};
constexpr int routine_places = 4;
routine_pair routines[routine_places] = {};
std::atomic<int> routines_registered{0};

// The self-pipe of end requests: a handler writes a byte, a wait polls the
// read end beside its own descriptors and so wakes at once.
int end_wake_pipe[2] = {-1, -1};

// The self-pipe of the screen's news (a window change, a continue): a
// handler writes a byte, a wait for a key wakes, and the waiter empties it.
int screen_wake_pipe[2] = {-1, -1};

// Makes the read end of a self-pipe readable; async-signal-safe.
void wake_through(const int (&wake_pipe)[2])
{
	int saved_errno = errno;
	if (wake_pipe[1] >= 0) {
		char byte = 1;
		ssize_t written = write(wake_pipe[1], &byte, 1); // a full pipe is awake already
		(void)written;
	}
	errno = saved_errno;
}

// Makes the screen's news descriptor readable; async-signal-safe.
void wake_screen_waiters()
{
	wake_through(screen_wake_pipe);
}

// Makes the end-request descriptor readable; async-signal-safe.
void wake_end_waiters()
{
	wake_through(end_wake_pipe);
}

// Opens the self-pipes, both ends non-blocking and closed on exec.
void open_end_wake_pipe()
{
	if (pipe2(end_wake_pipe, O_NONBLOCK | O_CLOEXEC) != 0)
		end_wake_pipe[0] = end_wake_pipe[1] = -1;
	if (pipe2(screen_wake_pipe, O_NONBLOCK | O_CLOEXEC) != 0)
		screen_wake_pipe[0] = screen_wake_pipe[1] = -1;
}

// Sets a handler; the system calls it interrupts are restarted.
void set_handler(int signal_number, void (*handler)(int))
{
	struct sigaction action {};
	action.sa_handler = handler;
	sigemptyset(&action.sa_mask);
	action.sa_flags = SA_RESTART;
	sigaction(signal_number, &action, nullptr);
}

// Sets the handler of an end signal: the system call it interrupts is not
// restarted, so a blocking call (an open, a write, a wait) returns at once
// with EINTR and the end is acted on.
void set_end_handler(int signal_number, void (*handler)(int))
{
	struct sigaction action {};
	action.sa_handler = handler;
	sigemptyset(&action.sa_mask);
	action.sa_flags = 0;
	sigaction(signal_number, &action, nullptr);
}

// The interrupting ticks: SIGALRM from the interval timer, the action it
// had before them kept for their stop.
constexpr suseconds_t interrupting_tick_us = 5000;
struct sigaction alarm_before_ticks {};
bool ticking = false;

extern "C" void on_interrupting_tick(int) {}

// Whether the program was started with the signal ignored (nohup, a
// background job without job control): it then stays ignored.
bool started_ignored(int signal_number)
{
	struct sigaction present {};
	return sigaction(signal_number, nullptr, &present) == 0 && present.sa_handler == SIG_IGN;
}

// Sets an end handler unless the program was started with the signal ignored.
void catch_end_signal(int signal_number, void (*handler)(int))
{
	if (!started_ignored(signal_number))
		set_end_handler(signal_number, handler);
}

// Sets a handler unless the program was started with the signal ignored.
void catch_signal(int signal_number, void (*handler)(int))
{
	if (!started_ignored(signal_number))
		set_handler(signal_number, handler);
}

// Unblocks one signal in the calling thread, so that raising it takes effect now.
void unblock(int signal_number)
{
	sigset_t set;
	sigemptyset(&set);
	sigaddset(&set, signal_number);
	pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

// Unblocks the signals the program acts on (the real-time ones too, which
// end it as the named fatal ones do), which a parent may have left
// blocked across its exec (a mask set before the exec stays): blocked, an
// end signal or a stop would never reach its handler. A signal the program
// was started with ignored stays ignored; only the mask changes.
void unblock_handled_signals()
{
	sigset_t set;
	sigemptyset(&set);
	for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGWINCH, SIGTSTP, SIGCONT})
		sigaddset(&set, signal_number);
	for (int signal_number : fatal_signals)
		sigaddset(&set, signal_number);
	for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; signal_number++)
		sigaddset(&set, signal_number);
	pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

// Runs every registered restore routine: the terminal as it was, the tone
// silent; async-signal-safe.
void restore_for_leaving()
{
	int count = routines_registered.load();
	for (int index = 0; index < count; index++)
		if (routines[index].restore != nullptr)
			routines[index].restore();
}

// Runs every registered resume routine after a continue; async-signal-safe.
void resume_after_continue()
{
	int count = routines_registered.load();
	for (int index = 0; index < count; index++)
		if (routines[index].resume != nullptr)
			routines[index].resume();
}

// Notes the signal that asked for the end, the first one only.
void note_end_signal(int signal_number)
{
	int unset = 0;
	end_signal.compare_exchange_strong(unset, signal_number);
	wake_end_waiters();
}

// SIGINT, SIGTERM: an end request, acted on at once.
extern "C" void on_end_signal(int signal_number)
{
	note_end_signal(signal_number);
}

// SIGHUP: the terminal has gone; end without drawing, by the hang-up.
extern "C" void on_hang_up(int signal_number)
{
	hang_up_seen.store(true);
	note_end_signal(signal_number);
}

// SIGWINCH: the window size changed; the next refresh sends the whole screen.
extern "C" void on_window_change(int)
{
	window_size_changed.store(true);
	wake_screen_waiters();
}

// SIGTSTP (Ctrl-Z): the terminal as it was and the tone silent, then stop;
// once continued, the program's modes and tone again and the whole screen
// sent anew.
extern "C" void on_stop(int)
{
	int saved_errno = errno;
	restore_for_leaving();
	set_handler(SIGTSTP, SIG_DFL);
	unblock(SIGTSTP);
	raise(SIGTSTP);
	// Continued.
	set_handler(SIGTSTP, on_stop);
	resume_after_continue();
	screen_resend_wanted.store(true);
	wake_screen_waiters();
	errno = saved_errno;
}

// SIGCONT: the shell may have changed the modes and the screen while the
// program was stopped (by a signal other than SIGTSTP).
extern "C" void on_continue(int)
{
	int saved_errno = errno;
	resume_after_continue();
	screen_resend_wanted.store(true);
	wake_screen_waiters();
	errno = saved_errno;
}

// A signal that ends the program at once: the terminal as it was and the
// tone silent, then the signal's own end.
extern "C" void on_fatal_signal(int signal_number)
{
	restore_for_leaving();
	set_handler(signal_number, SIG_DFL);
	unblock(signal_number);
	raise(signal_number);
}

// Sets the fatal handler on a signal whose action is still the default
// one (a signal started ignored stays ignored).
void catch_fatal_signal(int signal_number)
{
	struct sigaction present {};
	if (sigaction(signal_number, nullptr, &present) == 0 && present.sa_handler == SIG_DFL &&
	    !(present.sa_flags & SA_SIGINFO))
		set_handler(signal_number, on_fatal_signal);
}

// Every signal whose default action ends the process and that has no
// handler of its own here: the named ones and the real-time ones.
void catch_fatal_signals()
{
	for (int signal_number : fatal_signals)
		catch_fatal_signal(signal_number);
	for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; signal_number++)
		catch_fatal_signal(signal_number);
}

// An escaping exception: the terminal as it was and the tone silent before the program aborts.
void on_terminate()
{
	restore_for_leaving();
	if (previous_terminate != nullptr)
		previous_terminate();
	std::abort();
}

// A way out through exit() that did not pass the program's own end.
void on_exit_without_end()
{
	restore_for_leaving();
}

} // namespace

void signals_start()
{
	static bool started = false;
	if (started)
		return;
	started = true;

	open_end_wake_pipe();
	hang_up_ignored_at_start = started_ignored(SIGHUP);
	catch_end_signal(SIGINT, on_end_signal);
	catch_end_signal(SIGTERM, on_end_signal);
	catch_end_signal(SIGHUP, on_hang_up);
	set_handler(SIGWINCH, on_window_change);
	catch_signal(SIGTSTP, on_stop);
	set_handler(SIGCONT, on_continue);
	// A reader that has gone and a file-size limit show as failed writes,
	// not as the end of the process.
	std::signal(SIGPIPE, SIG_IGN);
	std::signal(SIGXFSZ, SIG_IGN);
	catch_fatal_signals();
	previous_terminate = std::set_terminate(on_terminate);
	std::atexit(on_exit_without_end);
	unblock_handled_signals();
}

void signals_register_routines(signal_routine restore, signal_routine resume)
{
	int count = routines_registered.load();
	if (count >= routine_places) {
		// A layer more than the places: a fault of the program's making, which
		// would leave that layer's state unrestored at a stop or an end.
		std::fprintf(stderr, "signals_register_routines: more than %d layers register routines\n", routine_places);
		std::abort();
	}
	routines[count] = routine_pair{restore, resume};
	routines_registered.store(count + 1);
}

void signals_end_by(int signal_number)
{
	set_handler(signal_number, SIG_DFL);
	unblock(signal_number);
	raise(signal_number);
	std::_Exit(128 + signal_number); // not reached: the default action ends the process
}

void signals_start_interrupting_ticks()
{
	if (ticking)
		return;
	struct sigaction tick {};
	tick.sa_handler = on_interrupting_tick;
	sigemptyset(&tick.sa_mask);
	tick.sa_flags = 0; // not restarted: the interrupted call returns
	sigaction(SIGALRM, &tick, &alarm_before_ticks);
	itimerval every{{0, interrupting_tick_us}, {0, interrupting_tick_us}};
	setitimer(ITIMER_REAL, &every, nullptr);
	ticking = true;
}

void signals_stop_interrupting_ticks()
{
	if (!ticking)
		return;
	// A tick already on its way is taken by the tick's handler when this
	// call returns, before the earlier action comes back.
	itimerval off{};
	setitimer(ITIMER_REAL, &off, nullptr);
	sigaction(SIGALRM, &alarm_before_ticks, nullptr);
	ticking = false;
}

bool signals_hang_up_ignored()
{
	return hang_up_ignored_at_start;
}

int signals_end_wake_fd()
{
	return end_wake_pipe[0];
}

int signals_screen_wake_fd()
{
	return screen_wake_pipe[0];
}

void signals_take_screen_wake()
{
	char bytes[64];
	while (screen_wake_pipe[0] >= 0 && read(screen_wake_pipe[0], bytes, sizeof bytes) > 0) {
	}
}

void signals_wake_end_waiters()
{
	wake_end_waiters();
}

int signals_end_signal()
{
	return end_signal.load();
}

bool signals_hang_up_seen()
{
	return hang_up_seen.load();
}

void signals_note_end_signal(int signal_number)
{
	note_end_signal(signal_number);
}

bool signals_take_window_news()
{
	return window_size_changed.exchange(false);
}

bool signals_take_resend()
{
	return screen_resend_wanted.exchange(false);
}

bool signals_screen_news_waiting()
{
	return window_size_changed.load() || screen_resend_wanted.load();
}

void signals_forget_for_tests()
{
	end_signal.store(0);
	hang_up_seen.store(false);
	window_size_changed.store(false);
	screen_resend_wanted.store(false);
}
