// The one owner of the program's signal handling. Every handler is
// installed here; the handlers only set flags or do async-signal-safe
// restores (terminal modes and colours, the tone), so the lifecycle
// (session.cc) acts on what they noted at its own points.
#pragma once

#include <atomic>
#include <csignal>

// Set by SIGINT and SIGTERM (and at the end of standard input): a break,
// acted on at the next text, character or number write.
extern std::atomic<bool> break_requested;

// The signal that asked for the break (SIGINT or SIGTERM); 0 for none or
// for the end of standard input.
extern std::atomic<int> break_signal;

// Set on SIGHUP or when the terminal has gone: end without drawing.
extern std::atomic<bool> terminal_gone;

// Set on SIGWINCH: the window may have a new size.
extern std::atomic<bool> window_size_changed;

// Set after the program was stopped and continued: the shell may have
// drawn over the screen, so the whole screen is sent anew.
extern std::atomic<bool> screen_resend_wanted;

// Installs every handler once: breaks, hang-up, window changes, stop and
// continue, the fatal signals, an escaping exception and exit() without
// the program's own end. SIGPIPE and SIGXFSZ are ignored, so a gone
// reader and a file-size limit show as failed writes.
void signals_start();

// A descriptor that becomes readable once an end is requested (a break, a
// hang-up): a wait polls it beside its own descriptors so that it wakes at
// once. Never read: it stays readable. -1 before signals_start.
int signals_end_wake_fd();

// Makes the end-request descriptor readable, for an end request that does
// not come from a signal (the end of input, a gone terminal). Async-signal-safe.
void signals_wake_end_waiters();

// Ends the process by a signal's default action, so that the shell sees
// it (status 128 + the number); called once the terminal is restored.
[[noreturn]] void signals_end_by(int signal_number);

// Blocks the asynchronous signals in the calling thread and gives the mask
// it had: a thread started now inherits the blocked set, so every signal
// reaches the main thread. Put back with signals_restore_mask.
sigset_t signals_block_async();

// Puts back a signal mask that signals_block_async gave.
void signals_restore_mask(const sigset_t &mask);
