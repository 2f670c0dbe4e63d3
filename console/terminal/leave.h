// The bytes a stop or a quit writes from its handler: the cursor to a
// fresh blank row below what the terminal shows, in the terminal's own
// colours. They are made outside the handler, at every refresh, for the
// screen about to be sent, and the handler only reads them: one slot holds
// them for the screen the terminal has taken whole, one for the screen on
// its way, and the handler reads the slot published last, without a lock.
#pragma once

#include "terminal/mirror.h"

#include <cstddef>
#include <string>

// The leave bytes of one screen, as a handler writes them.
constexpr std::size_t leave_bytes_size = 64;
struct leave_bytes {
	char bytes[leave_bytes_size];
	std::size_t length;
	int row; // the row the cursor goes to
};

// The leave bytes for a grid into a string, wherever the terminal has the
// cursor (the mirror gives the window and the terminal's features); gives
// the row the cursor goes to.
int make_placed_leave_bytes(const terminal_mirror &mirror, const screen_grid &grid, std::string &bytes);

// Makes the leave bytes of the screen about to be sent and publishes them
// for the handler: while the screen is on its way the handler gets the
// lower of the two rows, so that the cursor goes below whatever the
// terminal will show.
void prepare_leave_bytes(const terminal_mirror &mirror, const screen_grid &grid);

// The screen on its way has been taken whole: its leave bytes are those of the shown screen.
void note_pending_taken();

// No leave bytes for the handler until the next refresh prepares them (the
// screen shows something else, or the end writes its own).
void forget_leave_bytes();

// The leave bytes a handler may write now; nullptr for none. Async-signal-safe.
const leave_bytes *leave_bytes_for_handler();
