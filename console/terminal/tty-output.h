// The writer of the terminal's bytes, which never waits for the terminal:
// what it does not take now stays pending and goes first at the next
// send, and only the end waits for the last bytes, and not long once an
// end is requested. A failed write is recorded and reported to the caller,
// never acted on here: the lifecycle (session.cc) decides how the program
// ends. The host terminal (tty.cc) sends through it; the lifecycle asks it
// about the output and writes standard error's lines through it.
#pragma once

#include <cstddef>
#include <poll.h>
#include <string>
#include <string_view>
#include <sys/types.h>

// A fresh start: nothing failed, nothing pending; notes whether standard
// output is a terminal, whatever the form.
void output_start();

// The descriptor the terminal's bytes go through, opened for a terminal
// (in either form): a non-blocking one of its own on the same terminal
// where it can be had (out-channel.h), standard output itself otherwise.
void output_open_channel(bool terminal_form);

// Whether nothing more is sent: a write failed, or the end gave the rest up.
bool output_stopped();

// Writes the pending bytes. Without waiting, what the output takes now;
// waiting, until it has taken them all, a wait that an end request cuts to
// the end's bound and that a gone terminal or an end signal ends at once.
// True when none are left (the screen on its way has then been taken whole).
bool flush_pending(bool waiting);

// Hands bytes to the output after those still pending, and writes what it takes now.
void send_now(const std::string &bytes);

// Hands bytes to the output after those still pending, and waits until it has taken them all.
void send_all(const std::string &bytes);

// The same for the screen's last bytes at the end, leaving part of the
// end's bound for the leave bytes that follow them when the wait gives up.
void send_last_screen(const std::string &bytes);

// Drops the bytes still pending; whether there were any.
bool drop_pending();

// Whether the end gave up bytes the terminal did not take in its bound.
bool output_was_given_up();

// After the end gave bytes up: drops what the terminal has queued and not
// sent on, and writes the bytes (the leave) within the end's bound.
void write_after_giving_up(const std::string &bytes);

// One write of what the output takes now, never waiting for room.
ssize_t write_without_waiting(const char *bytes, std::size_t length);

// The same from a signal handler: async-signal-safe.
ssize_t write_from_handler(const char *bytes, std::size_t length);

// Writes a line for standard error (its line end included) once the
// terminal is restored: through the output's own descriptor when standard
// error is the same terminal, else through one of its own, so that the
// write waits for a held terminal only until an end is requested, and
// then within the end's bound (ending.h).
void tty_say_on_standard_error(std::string_view line);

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
