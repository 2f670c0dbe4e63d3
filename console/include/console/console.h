// Console services: the text screen, keyboard, number texts, tones, clock
// and result file that the programs are written against (the
// system facts have their own face, console/facts.h). Each program links its own instance; nothing is shared.
//
// Every failure ends the program through report_error; no operation
// returns an error code to its caller.
#pragma once

#include "console/profile.h"

#include <cstdint>
#include <string>
#include <string_view>

// Starts the services once, as the program's profile asks: screen of
// record, terminal modes, signal handling, clock origin, note state at its
// start values.
void console_start(const console_profile &profile);

// Every cell blank in the current attribute; cursor to (1,1).
void clear_screen();

// Moves the cursor to a 1-based (row, column) position on the screen.
void place_cursor(int row, int column);

// Foreground bits take the colour 0-15, background stays, blink cleared.
void set_text_colour(int colour);

// Stores each code page 437 byte at the cursor in the current attribute.
void write_text(std::string_view text);

// As write_text with one character code.
void write_char(int code);

// Cursor to column 1 of the next row.
void end_line();

// Writes free_number_text of a single-precision value.
void write_free_number(float value);

// Decimal digits of a signed value, blanks on the left up to the width.
void write_integer(std::int32_t value, int width);

// The free form of a number: sign place, 16 significant digits, trailing blank.
std::string free_number_text(double value);

// The value through a digit mask such as "#####.#", or the "%" overflow form.
std::string format_with_mask(double value, std::string_view mask);

// The oldest waiting key without waiting: empty, one character, or a zero
// byte followed by the scan code.
std::string poll_key();

// Sleeps until a key may be waiting or the time has passed; lets a polling
// loop yield the processor between its passes. With wait_for_news there is
// no time: the sleep lasts until a key, an end request or a change the
// screen must follow (a window change, a continue after a stop).
void await_key(int milliseconds);
inline constexpr int wait_for_news = -1;

// Queues a note string and returns when it has nearly finished.
void play_notes(std::string_view notes);

// Seconds since local midnight at the resolution of the 18.2 Hz tick clock.
float clock_seconds();

// The seconds from one midnight to the next on that clock: 1573040 ticks of
// 65536/1193180 s, a little less than 86400.
inline constexpr double clock_seconds_per_day = 1573040.0 * 65536.0 / 1193180.0;

// The program's one output file, replaced whole at the close (output-file.cc):
// opened, written item by item, closed. The location numbers name the calling step in an error report.
void open_output_file(std::string_view name, int location);
void write_file_item(std::string_view bytes, int location);
void close_output_file(int location);

// Ends the program with the numbered error report of the running profile.
[[noreturn]] void report_error(int error_number, int location);

// Ends the program normally: notes drained, speaker off, files closed,
// screen left as it stands, terminal restored.
[[noreturn]] void console_end();
