// The host's terminal: the output form (terminal or plain text), the
// terminal's modes, the window size and the write of what the mirror
// makes. A failed write is recorded and returned, never acted on here: the
// lifecycle (session.cc) decides how the program ends.
#pragma once

#include "terminal/mirror.h"

#include <poll.h>
#include <string_view>

// What the program asks of the host terminal at its start.
struct tty_request {
	int minimum_window_rows = 0;      // a smaller window refuses the start; 0 for none
	int minimum_window_columns = 0;
	bool clears_in_terminal_colours = false; // every clear is in the terminal's own colours
	bool sets_key_modes = false;      // keys are read: non-canonical input without echo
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

// Final refresh (or the plain-text screen) and the terminal's own modes back.
void tty_finish();

// Before a stop or an end by a signal or by exit(): the cursor to a fresh
// blank row below what is drawn, the terminal's own modes and colours back;
// nothing when the final screen has been sent. Async-signal-safe.
void tty_restore_from_signal();

// Writes a line for standard error (its line end included) once the
// terminal is restored: through the output's own descriptor when standard
// error is the same terminal, else through one of its own, so that the
// write waits for a held terminal only until an end is requested, and
// then within the end's bound (ending.h).
void tty_say_on_standard_error(std::string_view line);

// The program's modes again after a stop, when it owns the foreground; async-signal-safe.
void tty_reapply_from_signal();

// What a wait watches on the output: room for the bytes a refresh left
// pending, and always a reader that quit or a terminal that went away.
pollfd tty_output_watch();

// Notes a reader that quit (a pipe with no reader: as a broken pipe) or a
// terminal that went away (a hang-up), seen without writing.
void tty_check_output();

// Whether a write found the terminal or the reader gone.
bool tty_output_gone();

// Whether output can still be drawn: a terminal or plain output, not gone or failed.
bool tty_output_usable();

// The failure code of a write that failed for a reason other than a gone
// terminal; 0 when none failed.
int tty_output_error();

// The window size as the terminal reports it, 0 when it tells none.
int tty_window_rows();
int tty_window_columns();
