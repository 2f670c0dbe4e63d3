// Signal handling, in one place. The break signals and the hang-up only
// set flags; the lifecycle acts on them at its next screen write. The
// signals that end or stop the program at once first put the terminal's
// modes and colours back and silence the tone, with async-signal-safe
// calls only, then take their default action.
#include "signals.h"

#include "sound/tone.h"
#include "terminal/tty.h"

#include <cerrno>
#include <cstdlib>
#include <exception>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

std::atomic<bool> break_requested{false};
std::atomic<int> break_signal{0};
std::atomic<bool> terminal_gone{false};
std::atomic<bool> window_size_changed{false};
std::atomic<bool> screen_resend_wanted{false};

namespace {

// The signals that end the program at once by their default action.
constexpr int fatal_signals[] = {SIGQUIT, SIGILL,  SIGABRT, SIGFPE,  SIGSEGV, SIGBUS,
                                 SIGSYS,  SIGALRM, SIGUSR1, SIGUSR2, SIGXCPU, SIGVTALRM};

std::terminate_handler previous_terminate = nullptr;

// The self-pipe of end requests: a handler writes a byte, a wait polls the
// read end beside its own descriptors and so wakes at once.
int end_wake_pipe[2] = {-1, -1};

// Makes the end-request descriptor readable; async-signal-safe.
void wake_end_waiters()
{
	int saved_errno = errno;
	if (end_wake_pipe[1] >= 0) {
		char byte = 1;
		ssize_t written = write(end_wake_pipe[1], &byte, 1); // a full pipe is awake already
		(void)written;
	}
	errno = saved_errno;
}

// Opens the self-pipe, both ends non-blocking and closed on exec.
void open_end_wake_pipe()
{
	if (pipe2(end_wake_pipe, O_NONBLOCK | O_CLOEXEC) != 0)
		end_wake_pipe[0] = end_wake_pipe[1] = -1;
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

// Whether the program was started with the signal ignored (nohup, a
// background job without job control): it then stays ignored.
bool started_ignored(int signal_number)
{
	struct sigaction present {};
	return sigaction(signal_number, nullptr, &present) == 0 && present.sa_handler == SIG_IGN;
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

// The terminal as it was and the tone silent; async-signal-safe.
void restore_for_leaving()
{
	tty_restore_from_signal();
	tone_silence_from_signal();
}

// SIGINT, SIGTERM: a break, acted on at the next screen write.
extern "C" void on_break(int signal_number)
{
	int unset = 0;
	break_signal.compare_exchange_strong(unset, signal_number);
	break_requested.store(true);
	wake_end_waiters();
}

// SIGHUP: the terminal has gone; end without drawing.
extern "C" void on_hang_up(int)
{
	terminal_gone.store(true);
	break_requested.store(true);
	wake_end_waiters();
}

// SIGWINCH: the window size changed; the next refresh sends the whole screen.
extern "C" void on_window_change(int)
{
	window_size_changed.store(true);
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
	tty_reapply_from_signal();
	tone_resume_from_signal();
	screen_resend_wanted.store(true);
	errno = saved_errno;
}

// SIGCONT: the shell may have changed the modes and the screen while the
// program was stopped (by a signal other than SIGTSTP).
extern "C" void on_continue(int)
{
	int saved_errno = errno;
	tty_reapply_from_signal();
	tone_resume_from_signal();
	screen_resend_wanted.store(true);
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
	tty_restore_at_exit();
	tone_silence_from_signal();
}

} // namespace

void signals_start()
{
	static bool started = false;
	if (started)
		return;
	started = true;

	open_end_wake_pipe();
	catch_signal(SIGINT, on_break);
	catch_signal(SIGTERM, on_break);
	catch_signal(SIGHUP, on_hang_up);
	set_handler(SIGWINCH, on_window_change);
	catch_signal(SIGTSTP, on_stop);
	set_handler(SIGCONT, on_continue);
	// A reader that has gone and a file-size limit show as failed writes,
	// not as the end of the process.
	std::signal(SIGPIPE, SIG_IGN);
	std::signal(SIGXFSZ, SIG_IGN);
	for (int signal_number : fatal_signals) {
		struct sigaction present {};
		if (sigaction(signal_number, nullptr, &present) == 0 && present.sa_handler == SIG_DFL &&
		    !(present.sa_flags & SA_SIGINFO))
			set_handler(signal_number, on_fatal_signal);
	}
	previous_terminate = std::set_terminate(on_terminate);
	std::atexit(on_exit_without_end);
}

void signals_end_by(int signal_number)
{
	set_handler(signal_number, SIG_DFL);
	unblock(signal_number);
	raise(signal_number);
	std::_Exit(128 + signal_number); // not reached: the default action ends the process
}

int signals_end_wake_fd()
{
	return end_wake_pipe[0];
}

void signals_wake_end_waiters()
{
	wake_end_waiters();
}
