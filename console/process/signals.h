// The one owner of the program's signal handling. Every handler is
// installed here; the handlers only set flags or run the async-signal-safe
// restore and resume routines that the lower layers (terminal, sound)
// registered, so the lifecycle (session.cc) acts on what they noted at its
// own points. This file calls no terminal or sound code by name.
#pragma once

#include <atomic>
#include <csignal>

// What the handlers noted, each kept here alone and read through these
// functions (all async-signal-safe).

// The first end signal that came (SIGINT, SIGTERM or SIGHUP); 0 for none.
// What it means for the program is the end's reason to say (ending.h).
int signals_end_signal();

// Whether SIGHUP came, whichever end signal came first: the terminal has gone.
bool signals_hang_up_seen();

// Notes an end signal as its handler does, for a test that asks for an end
// without sending one.
void signals_note_end_signal(int signal_number);

// Takes the window's news: true once after each SIGWINCH (the window may
// have a new size).
bool signals_take_window_news();

// Takes a wanted resend: true once after the program was stopped and
// continued (the shell may have drawn over the screen, so the whole screen
// is sent anew).
bool signals_take_resend();

// Whether the screen has news not yet taken (a window change or a resend).
bool signals_screen_news_waiting();

// Forgets every end signal, hang-up and screen news noted, as at the start
// (for the tests, which run several programs' lives in one process).
void signals_forget_for_tests();

// An async-signal-safe routine of a lower layer: restore puts back what the
// layer changed (before a stop, or an end by a signal or by exit()), resume
// takes it again after a continue.
using signal_routine = void (*)();

// Registers a layer's restore and resume routines (either may be null);
// they run in the order registered. A few places only: the terminal and
// the tone are the layers that register; one more than the places aborts
// the program with a message (a fault of the program's making).
void signals_register_routines(signal_routine restore, signal_routine resume);

// Installs every handler once: the end signals, hang-up, window changes, stop and
// continue, the fatal signals, an escaping exception and exit() without
// the program's own end. SIGPIPE and SIGXFSZ are ignored, so a gone
// reader and a file-size limit show as failed writes.
void signals_start();

// Whether the program was started with hang-ups ignored (nohup): a
// terminal that goes away then ends it without the hang-up's status.
bool signals_hang_up_ignored();

// A descriptor that becomes readable once an end is requested (an end signal, a
// hang-up): a wait polls it beside its own descriptors so that it wakes at
// once. Never read: it stays readable. -1 before signals_start.
int signals_end_wake_fd();

// A descriptor that becomes readable when the screen has news for the
// program: a window change, a continue after a stop. A wait polls it beside
// its own descriptors; the waiter empties it with signals_take_screen_wake
// and then looks at the flags above. -1 before signals_start.
int signals_screen_wake_fd();

// Empties the screen's news descriptor.
void signals_take_screen_wake();

// Makes the end-request descriptor readable, for an end request that does
// not come from a signal (the end of input, a gone terminal). Async-signal-safe.
void signals_wake_end_waiters();

// While started, a tick every few milliseconds interrupts the main
// thread's blocking system call (its handler does nothing and restarts
// nothing): a write to a terminal that could be had only blocking then
// returns, cut short or with EINTR, instead of waiting for a reader that
// takes nothing. Not for a signal handler.
void signals_start_interrupting_ticks();
void signals_stop_interrupting_ticks();

// Ends the process by a signal's default action, so that the shell sees
// it (status 128 + the number); called once the terminal is restored.
[[noreturn]] void signals_end_by(int signal_number);
