// A program run on a pseudo-terminal whose output feeds a real terminal
// emulator (libvterm), so tests can read the screen a user would see:
// characters, colours and the cursor, cell by cell.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct pty_session;

// Kills the program if it still runs and frees everything.
void pty_close(pty_session *session);

// Closes a session when it goes out of scope, so a failed assertion never leaves a program running.
struct pty_session_closer {
	void operator()(pty_session *session) const
	{
		pty_close(session);
	}
};

// A session, owned: the program is ended and the terminal closed when it goes.
using pty_session_ptr = std::unique_ptr<pty_session, pty_session_closer>;

// The program gets the caller's environment with TERM=xterm-256color and LANG=C.UTF-8, and
// without LC_ALL, LC_CTYPE, COLUMNS and LINES, nor the claims of 24-bit colour and of a
// multiplexer between (COLORTERM, STY, TMUX); then `env` and `unset_env` apply.
struct pty_options {
	int rows = 25;
	int columns = 80;
	std::vector<std::string> env;       // "NAME=value" added to (or replacing in) the environment
	std::vector<std::string> unset_env; // names removed from the environment
	std::string working_directory;      // empty: the test's own
	// The emulator fills erased, inserted and scrolled-in cells with the terminal's default
	// colours instead of the current background, as GNU screen does (no bce in terminfo).
	bool erase_in_default_colours = false;
	// A terminal that takes the program's bytes slowly, as a serial line does
	// (960 a second at 9600 baud): the emulator reads no more than this many
	// a second; 0 takes every byte as it comes. Once the program has ended
	// the rest is read at once.
	int reader_bytes_per_second = 0;
};

// One cell as the emulator shows it. Colours are ANSI indexes 0-15 (for a
// 24-bit colour the nearest of the emulator's sixteen), or -1 for the
// terminal's default colour; a 24-bit colour is also given as it was sent.
struct pty_cell {
	std::string text; // UTF-8 of the cell's character, " " when empty
	int foreground = -1;
	int background = -1;
	std::string foreground_rgb; // "#RRGGBB" when the colour was sent in 24 bits, else empty
	std::string background_rgb;
	bool bold = false;
	bool blink = false;
	bool reverse = false;
};

// Opens a bare pseudo-terminal pair of the given size, for a test that runs
// its own child on it; false when the system gives none.
bool pty_open_pair(int rows, int columns, int &master, int &slave);

// Starts the program with its arguments on a new pseudo-terminal (argv[0] is a path, or a
// name looked up in PATH), through the spawner (spawn.h). Throws std::runtime_error if no
// pty can be made or the program cannot be started (the spawner's reason as its text).
pty_session_ptr pty_start(const std::vector<std::string> &argv, const pty_options &options = {});

// Types bytes at the program's terminal.
void pty_send(pty_session *session, std::string_view bytes);

// Reads the program's output into the emulator for the given time (0: only what is there
// now); returns early once the program's side of the terminal has closed.
void pty_pump(pty_session *session, int milliseconds);

// Pumps until the text (UTF-8) stands at the 1-based position, or the time is over.
bool pty_wait_for_text(pty_session *session, int row, int column, std::string_view text, int timeout_ms);

// Pumps until the row (trailing blanks cut) equals the text, or the time is over.
bool pty_wait_for_row(pty_session *session, int row, std::string_view text, int timeout_ms);

// Pumps until the text (UTF-8) stands anywhere on the screen, or the time is over.
bool pty_wait_for_screen_text(pty_session *session, std::string_view text, int timeout_ms);

// Pumps until the program's raw output holds the bytes, or the time is over.
bool pty_wait_for_output(pty_session *session, std::string_view bytes, int timeout_ms);

// Pumps until the program has written nothing for quiet_ms (or has closed its terminal);
// false if it was still writing when timeout_ms ran out.
bool pty_wait_quiet(pty_session *session, int quiet_ms, int timeout_ms);

// Pumps until the program has ended; gives its wait status. Output written
// before the end is all taken in when this returns true.
bool pty_wait_exit(pty_session *session, int timeout_ms, int *wait_status);

// Whether the program has ended, without waiting; gives its wait status when it has.
bool pty_exited(pty_session *session, int *wait_status);

// The program's process id while it runs (-1 once it has been reaped).
int pty_pid(pty_session *session);

// Sends a signal to the program.
void pty_signal(pty_session *session, int signal_number);

// The cell at a 1-based position (text "" off the screen, and for the right half of a wide character).
pty_cell pty_cell_at(pty_session *session, int row, int column);

// The row's text in UTF-8, trailing blanks cut.
std::string pty_row_text(pty_session *session, int row);

// All rows, joined by "\n", trailing blanks of each row cut.
std::string pty_screen_text(pty_session *session);

// Finds the first place (row by row) where the text stands; false if it stands nowhere.
bool pty_find_text(pty_session *session, std::string_view text, int *row, int *column);

// The cursor's 1-based position and whether it is shown.
struct pty_cursor_position {
	int row = 0;
	int column = 0;
	bool visible = false;
};

// Where the cursor stands and whether it is shown.
pty_cursor_position pty_cursor(pty_session *session);

// Whether the program has switched the terminal to its alternate screen.
bool pty_alternate_screen(pty_session *session);

// The terminal's present size.
int pty_rows(pty_session *session);
int pty_columns(pty_session *session);

// Total bytes the program has written to the terminal so far.
std::size_t pty_bytes_received(pty_session *session);

// Every byte the program wrote, for checks on the raw sequences.
const std::string &pty_output(pty_session *session);

// Resizes the terminal (and the emulator), sending SIGWINCH.
void pty_resize(pty_session *session, int rows, int columns);

// The terminal modes of the pty as `stty -g` would print them, read from the controlling side.
std::string pty_modes(pty_session *session);

// The terminal modes as they were when the pty was made, before the program could change them.
std::string pty_modes_at_start(pty_session *session);

// Paths of the built programs, set at build time: "kvantometrika" and "lumo", or
// any other name as a path relative to the top of the build tree.
std::string built_program(std::string_view name);
