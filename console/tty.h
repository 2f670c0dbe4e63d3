// The terminal as the mirror of the screen of record: modes, the refresh
// step that sends changed cells, and the plain-text form for output that
// is not a terminal.
#pragma once

#include "console.h"

// Decides the output form, puts the terminal in its modes and sizes the grid.
void tty_start(console_profile profile);

// Sends the cells that changed since the last refresh, in one write.
void tty_refresh();

// Refreshes when the last refresh is about 15 ms old; cheap otherwise.
void tty_refresh_if_due();

// Final refresh (or the plain-text screen) and the terminal's own modes back.
void tty_finish();

// Restores the terminal's modes only; safe from any way out.
void tty_restore_modes();

// The window size as the terminal reports it, 0 when it tells none.
int tty_window_rows();
int tty_window_columns();
