// The worker threads of the console services: started with every signal
// that comes from outside the program blocked, so that each reaches the
// main thread, whose handlers (signals.cc) own them.
#include "process/worker-thread.h"

#include <csignal>
#include <pthread.h>

namespace {

// The signals a thread's own fault raises in that thread; they stay open.
constexpr int fault_signals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS};

// Blocks every other signal in the calling thread and gives the mask it had.
sigset_t block_outside_signals()
{
	sigset_t blocked;
	sigfillset(&blocked);
	for (int signal_number : fault_signals)
		sigdelset(&blocked, signal_number);
	sigset_t previous;
	pthread_sigmask(SIG_BLOCK, &blocked, &previous);
	return previous;
}

} // namespace

std::thread *start_worker_thread(void (*body)())
{
	// The new thread inherits the mask of the thread that starts it.
	sigset_t previous = block_outside_signals();
	std::thread *started = nullptr;
	try {
		started = new std::thread(body);
	} catch (...) {
		started = nullptr;
	}
	pthread_sigmask(SIG_SETMASK, &previous, nullptr);
	return started;
}
