// The signal mask of the program's worker threads: they block the
// asynchronous signals, so that every one of them reaches the main thread,
// whose handlers (signals.cc) own them.
#include "signals.h"
#include "worker-thread.h"

#include <pthread.h>

namespace {

// The signals that arrive from outside the program and belong to the main thread.
constexpr int async_signals[] = {SIGINT,  SIGTERM, SIGHUP,  SIGQUIT, SIGWINCH,  SIGTSTP, SIGCONT,
                                 SIGALRM, SIGUSR1, SIGUSR2, SIGXCPU, SIGVTALRM, SIGPROF, SIGTTIN, SIGTTOU};

} // namespace

sigset_t signals_block_async()
{
	sigset_t blocked;
	sigemptyset(&blocked);
	for (int signal_number : async_signals)
		sigaddset(&blocked, signal_number);
	sigset_t previous;
	pthread_sigmask(SIG_BLOCK, &blocked, &previous);
	return previous;
}

void signals_restore_mask(const sigset_t &mask)
{
	pthread_sigmask(SIG_SETMASK, &mask, nullptr);
}

std::thread *start_worker_thread(void (*body)())
{
	// The new thread inherits the mask of the thread that starts it.
	sigset_t previous = signals_block_async();
	std::thread *started = nullptr;
	try {
		started = new std::thread(body);
	} catch (...) {
		started = nullptr;
	}
	signals_restore_mask(previous);
	return started;
}
