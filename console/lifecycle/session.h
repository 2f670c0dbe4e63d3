// The program's lifecycle, shared by the console's face files: the running
// profile, the end requests, and the one routine every way out reaches.
// It alone ends the program; the layers below report what they saw.
#pragma once

#include "console/console.h"

#include "process/ending.h"
#include "process/signals.h"

#include <string>

// Starts the console services once, as the profile asks (console_start):
// the standard streams checked, the signal owner and the terminal started,
// the grid set up, the clock started and the sound device chosen.
void session_start(const console_profile &profile);

// The profile given to console_start.
const console_profile &running_profile();

// Takes a profile without starting anything: for a program's parts run
// without console_start, as their unit tests run them.
void console_take_profile(const console_profile &profile);

// Ends the program if an end is requested (a signal, a gone terminal or
// reader); the end of the input alone waits for act_on_input_end.
void act_on_end_request();

// Ends the program normally if the end of the input was noticed by an
// earlier poll: called at the start of the next one, so that what the
// program wrote after that poll (its prompt) stands.
void act_on_input_end();

// Ends the program with the error report if a write to the screen has
// failed for a reason other than a gone terminal; a gone terminal or
// reader becomes an end request.
void act_on_output_failure();

// The routine every way out reaches: queued notes dealt with, speaker off,
// file closed, final screen sent, terminal restored, then exit with the
// code; with a code of 0, the end by the signal that asked for it (an end
// signal, a hang-up, a broken pipe) where one did.
[[noreturn]] void finish_program(int exit_code);

// Ends the program with the running profile's error report, as report_error
// does, for a failure whose cause is known in words ("RESULT.TXT: Permission
// denied"): the numbered report's line on standard error names that cause.
[[noreturn]] void report_error_with_cause(int error_number, int location, const std::string &cause);

// The place named in an error report when writing the screen itself fails.
inline constexpr int location_screen_output = 0x5A;

// Ends the program with the running profile's error report for a write to
// the screen that failed with the given failure code (not a gone terminal).
[[noreturn]] void report_output_failure(int error_code);
