// The writer of the terminal's bytes, which never waits for the terminal:
// what it does not take now stays pending and goes first at the next
// send, and only the end waits for the last bytes, and not long once an
// end is requested. A failed write is recorded and reported to the caller,
// never acted on here: the lifecycle (session.cc) decides how the program
// ends. The host terminal (tty.cc) sends through it; the lifecycle asks it
// about the output and writes standard error's lines through it.
#pragma once

#include "terminal/out-channel.h"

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

// Writes what the output takes now of the pending bytes, never waiting;
// true when none are left (the screen on its way has then been taken whole).
bool flush_pending();

// Hands bytes to the output after those still pending, and writes what it takes now.
void send_now(const std::string &bytes);

// Hands bytes to the output after those still pending, and waits until it
// has taken them all (plain output's text).
void send_all(const std::string &bytes);

// The end's writes, each within the budget it is handed (ending.h), less a
// reserve kept for the bytes that must follow when these are given up.
// The pending bytes, then the bytes: a normal end's budget waits, asleep,
// for as long as the terminal takes nothing, and comes back cut when an end
// request or a gone stream ends the wait. What is not taken stays pending
// after a cut; after given_up or failed nothing more is sent.
write_end send_last_screen(const std::string &bytes, end_budget budget, int reserve_ms);

// Drops the bytes still pending; whether there were any.
bool drop_pending();

// Lets output held by Ctrl-S go (an end request does, as a typed Ctrl-C does).
void let_held_output_go();

// Drops what the terminal has queued and not sent on (an end request gives it up).
void discard_queued_output_now();

// An end request's last bytes: what the terminal has queued and not sent
// on dropped where asked, held output let go, and the bytes (the leave)
// written within the budget; nothing more is sent after them.
void write_after_giving_up(const std::string &bytes, end_budget budget, bool drop_queued);

// One write of what the output takes now, never waiting for room.
ssize_t write_without_waiting(const char *bytes, std::size_t length);

// The same from a signal handler: async-signal-safe.
ssize_t write_from_handler(const char *bytes, std::size_t length);

// Writes a line for standard error (its line end included) once the
// terminal is restored, within the budget: through the output's own
// descriptor when standard error is the same terminal, else through one of
// its own. What is not taken stays in the view (after a cut, the caller
// writes the rest within the end request's budget).
write_end tty_say_on_standard_error(std::string_view &line, end_budget budget);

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
