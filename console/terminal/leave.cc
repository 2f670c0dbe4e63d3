// The leave bytes a handler writes, in slots that a refresh fills and a
// handler reads.
#include "terminal/leave.h"

#include <algorithm>
#include <atomic>

namespace {

constexpr int leave_slots = 3;
leave_bytes leave_buffers[leave_slots] = {};
std::atomic<int> leave_ready{-1}; // the slot a handler may write; -1 for none
int leave_taken = -1;             // the slot of the screen the terminal has taken whole
int leave_coming = -1;            // the slot of the screen whose bytes are pending

} // namespace

// They begin with CAN, which ends a control sequence that a write cut
// short left open, and place the cursor outright, wherever the terminal
// has it.
int make_placed_leave_bytes(const terminal_mirror &mirror, const screen_grid &grid, std::string &bytes)
{
	// Only what the leave reads of the mirror: the window, the colour form;
	// the cursor unknown, so that the leave places it.
	terminal_mirror scratch;
	scratch.window_rows = mirror.window_rows;
	scratch.window_columns = mirror.window_columns;
	scratch.cursor_row = 0;
	scratch.cursor_column = 0;
	scratch.terminal = mirror.terminal;
	bytes.assign(1, '\x18');
	mirror_leave(scratch, grid, bytes);
	return scratch.cursor_row;
}

void prepare_leave_bytes(const terminal_mirror &mirror, const screen_grid &grid)
{
	static std::string bytes; // kept, so that no refresh allocates for it
	int row = make_placed_leave_bytes(mirror, grid, bytes);
	int next = 0;
	while (next == leave_ready.load() || next == leave_taken)
		next++;
	if (bytes.size() > leave_bytes_size)
		bytes.resize(0);
	std::copy(bytes.begin(), bytes.end(), leave_buffers[next].bytes);
	leave_buffers[next].length = bytes.size();
	leave_buffers[next].row = row;
	leave_coming = next;
	bool lower = leave_taken < 0 || leave_buffers[next].row >= leave_buffers[leave_taken].row;
	leave_ready.store(lower ? next : leave_taken);
}

void note_pending_taken()
{
	if (leave_coming >= 0) {
		leave_taken = leave_coming;
		leave_coming = -1;
		leave_ready.store(leave_taken);
	}
}

void forget_leave_bytes()
{
	leave_ready.store(-1);
	leave_taken = leave_coming = -1;
}

const leave_bytes *leave_bytes_for_handler()
{
	int ready = leave_ready.load();
	return ready >= 0 ? &leave_buffers[ready] : nullptr;
}
