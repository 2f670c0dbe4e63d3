// Program lifecycle shared by the console's files: the running profile,
// the Ctrl-Break flag and the one routine every way out reaches.
#pragma once

#include "console.h"

#include <atomic>

// The profile given to console_start.
console_profile running_profile();

// Set from the signal handlers (SIGINT, SIGTERM) and at the end of
// standard input; acted on at the next text, character or number write.
extern std::atomic<bool> break_requested;

// Set on SIGHUP or when the terminal has gone: end without drawing.
extern std::atomic<bool> terminal_gone;

// Ends the program as after Ctrl-Break if one is pending.
void act_on_break();

// Marks that no key can come any more (end of standard input).
void request_break();

// The routine every way out reaches: notes drained, speaker off, file
// closed, final screen sent, terminal restored, then exit with the code.
[[noreturn]] void finish_program(int exit_code);

// Closes the program's output file if one is open, ignoring failures (file.cc).
void close_open_file_quietly();

// The place named in an error report when writing the screen itself fails.
inline constexpr int location_screen_output = 0x5A;

// Ends the program with the running profile's error report for a write to
// the screen that failed with the given failure code (not a gone terminal).
[[noreturn]] void report_output_failure(int error_code);
