// Program lifecycle shared by the console's files: the running profile,
// the Ctrl-Break flag and the one routine every way out reaches.
#pragma once

#include "console.h"

#include "signals.h"

// The profile given to console_start.
console_profile running_profile();

// Ends the program as after Ctrl-Break if one is pending.
void act_on_break();

// Ends the program with the error report if a write to the screen has
// failed for a reason other than a gone terminal.
void act_on_output_failure();

// Marks that no key can come any more (end of standard input).
void request_break();

// The routine every way out reaches: notes drained, speaker off, file
// closed, final screen sent, terminal restored, then exit with the code;
// or, given the signal of a break and a code of 0, the end by that signal.
[[noreturn]] void finish_program(int exit_code, int signal_number = 0);

// The place named in an error report when writing the screen itself fails.
inline constexpr int location_screen_output = 0x5A;

// Ends the program with the running profile's error report for a write to
// the screen that failed with the given failure code (not a gone terminal).
[[noreturn]] void report_output_failure(int error_code);
