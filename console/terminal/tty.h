// The host's terminal: the output form (terminal or plain text), the
// terminal's modes, the window size and the refresh of what the mirror
// makes. The writer beneath it (tty-output.h, included here) answers for
// the output: what a failed write was, what a wait watches, and the lines
// for standard error.
#pragma once

#include "terminal/mirror.h"
#include "terminal/tty-output.h"

// What the program asks of the host terminal at its start.
struct tty_request {
	int minimum_window_rows = 0; // a smaller window refuses the start; 0 for none
	int minimum_window_columns = 0;
	bool clears_in_terminal_colours = false; // every clear is in the terminal's own colours
	bool sets_key_modes = false;             // keys are read: non-canonical input without echo
};

// Decides the output form, measures the window, checks it against the
// minimum, sets up the mirror and puts the terminal in its modes; false
// (and nothing changed) when the window is smaller than the minimum.
bool tty_start(const tty_request &request);

// Sizes the mirror after the grid has been reset.
void tty_attach_grid();

// Tells the mirror that the grid was cleared.
void tty_note_clear();

// Sends the cells that changed since the last refresh, in one write that
// never waits: bytes the terminal does not take now stay pending, and the
// changes wait in the grid until it has taken them.
void tty_refresh();

// The program waits for a key: a terminal gets the changed cells, plain
// output the screen as text unless this screen has been printed already.
void tty_show_waiting();

// The grid is about to be cleared: plain output gets the screen as text
// first, unless it has been printed already.
void tty_before_clear();

// Refreshes when the last refresh is about 15 ms old; cheap otherwise.
void tty_refresh_if_due();

// The end's last screen (or the plain-text screen) and the terminal's own
// modes back, within the budget (ending.h): a normal end's budget delivers
// the whole last screen however long the terminal takes, and comes back
// cut, nothing restored yet, when an end request or a gone terminal cuts
// the wait (the lifecycle then calls again with the request's budget); an
// end request's gives up what the terminal has not taken, lets a hold go
// and puts the cursor below what the terminal shows.
write_end tty_finish(end_budget budget);

// Before a stop or an end by a signal or by exit(): the cursor to a fresh
// blank row below what is drawn, the terminal's own modes and colours back;
// nothing when the final screen has been sent. Async-signal-safe.
void tty_restore_from_signal();

// The program's modes again after a stop, when it owns the foreground; async-signal-safe.
void tty_reapply_from_signal();

// The window size as the terminal reports it, 0 when it tells none.
int tty_window_rows();
int tty_window_columns();
