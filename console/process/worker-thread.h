// The worker threads of the console services (the note player, the sound
// stream's feeder): started with the asynchronous signals blocked, so that
// every one of them reaches the main thread, whose handlers own them.
#pragma once

#include <thread>

// Starts a thread that runs a function, with the asynchronous signals
// blocked in it; the caller's own mask is as before. nullptr when the host
// refuses a thread. The caller joins and deletes it.
std::thread *start_worker_thread(void (*body)());
