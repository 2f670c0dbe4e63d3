// A program run on a pseudo-terminal whose output feeds a real terminal
// emulator (libvterm), so tests can read the screen a user would see:
// characters, colours and the cursor, cell by cell.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

struct pty_session;

struct pty_options {
	int rows = 25;
	int columns = 80;
	std::vector<std::string> env;  // "NAME=value" added to (or replacing in) the environment
	std::vector<std::string> unset_env; // names removed from the environment
	std::string working_directory; // empty: the test's own
};

// One cell as the emulator shows it. Colours are ANSI indexes 0-15, or -1
// for the terminal's default colour.
struct pty_cell {
	std::string text; // UTF-8 of the cell's character, " " when empty
	int foreground = -1;
	int background = -1;
	bool bold = false;
	bool blink = false;
	bool reverse = false;
};

// Starts the program with its arguments on a new pseudo-terminal.
pty_session *pty_start(const std::vector<std::string> &argv, const pty_options &options = {});

// Types bytes at the program's terminal.
void pty_send(pty_session *session, std::string_view bytes);

// Reads the program's output into the emulator for up to the given time.
void pty_pump(pty_session *session, int milliseconds);

// Pumps until the text (UTF-8) stands at the 1-based position, or the time is over.
bool pty_wait_for_text(pty_session *session, int row, int column, std::string_view text, int timeout_ms);

// Pumps until the row (trailing blanks cut) equals the text, or the time is over.
bool pty_wait_for_row(pty_session *session, int row, std::string_view text, int timeout_ms);

// Pumps until the program has ended; gives its wait status.
bool pty_wait_exit(pty_session *session, int timeout_ms, int *wait_status);

// Sends a signal to the program.
void pty_signal(pty_session *session, int signal_number);

// The cell at a 1-based position.
pty_cell pty_cell_at(pty_session *session, int row, int column);

// The row's text in UTF-8, trailing blanks cut.
std::string pty_row_text(pty_session *session, int row);

// All rows, joined by "\n", trailing blanks of each row cut.
std::string pty_screen_text(pty_session *session);

// The cursor's 1-based position and whether it is shown.
void pty_cursor(pty_session *session, int *row, int *column, bool *visible);

// Total bytes the program has written to the terminal so far.
std::size_t pty_bytes_received(pty_session *session);

// Every byte the program wrote, for checks on the raw sequences.
const std::string &pty_output(pty_session *session);

// Resizes the terminal (and the emulator), sending SIGWINCH.
void pty_resize(pty_session *session, int rows, int columns);

// The terminal modes of the pty as `stty -g` would print them, read from the controlling side.
std::string pty_modes(pty_session *session);

// Kills the program if it still runs and frees everything.
void pty_close(pty_session *session);

// Paths of the built programs, set at build time.
std::string built_program(std::string_view name);
