// The host's terminal: the output form (terminal or plain text), the
// terminal's modes, the window size and the write of what the mirror
// makes. A failed write is recorded and returned, never acted on here: the
// lifecycle (session.cc) decides how the program ends.
#pragma once

#include "console.h"
#include "terminal/mirror.h"

// The smallest window the speed test runs in: its rows 1 to 22 and the
// cursor's rest on row 23.
inline constexpr int speed_test_columns = 80;
inline constexpr int speed_test_rows = 23;

// Decides the output form, checks the window and puts the terminal in its
// modes; false (and nothing changed) when the speed test's window is too small.
bool tty_start(console_profile profile);

// Sizes the mirror after the grid has been reset.
void tty_attach_grid();

// Tells the mirror that the grid was cleared.
void tty_note_clear();

// Sends the cells that changed since the last refresh, in one write.
void tty_refresh();

// The program waits for a key: a terminal gets the changed cells, plain
// output the screen as text unless this screen has been printed already.
void tty_show_waiting();

// The grid is about to be cleared: plain output gets the screen as text
// first, unless it has been printed already.
void tty_before_clear();

// Refreshes when the last refresh is about 15 ms old; cheap otherwise.
void tty_refresh_if_due();

// Final refresh (or the plain-text screen) and the terminal's own modes back.
void tty_finish();

// Restores the terminal's modes only; safe from any way out.
void tty_restore_modes();

// The terminal's own modes and colours back; async-signal-safe.
void tty_restore_from_signal();

// The program's modes again after a stop, when it owns the foreground; async-signal-safe.
void tty_reapply_from_signal();

// The colours and modes back on an exit() that did not pass the program's end.
void tty_restore_at_exit();

// Whether output can still be drawn: a terminal or plain output, not gone or failed.
bool tty_output_usable();

// The failure code of a write that failed for a reason other than a gone
// terminal; 0 when none failed.
int tty_output_error();

// The window size as the terminal reports it, 0 when it tells none.
int tty_window_rows();
int tty_window_columns();
