// Keys from standard input: the bytes it holds are read without waiting,
// decoded in order and kept until polled, so keys typed during a run wait
// for the prompt. Standard input keeps its blocking mode (it may share its
// open file description with standard output on a terminal); poll() with a
// zero timeout tells when a read cannot block.
#include "clock.h"
#include "console.h"
#include "terminal/keys.h"
#include "session.h"
#include "terminal/tty.h"

#include <cerrno>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace {

key_decoder the_decoder;
bool input_ended = false;     // no key can come any more
bool end_reported = false;    // the end has been turned into a break request
int input_is_terminal = -1;   // whether standard input is a terminal, asked once

// Bytes taken from standard input by one poll; more wait for the next one.
constexpr std::size_t read_size = 4096;

// Whether standard input is a terminal.
bool stdin_is_terminal()
{
	if (input_is_terminal < 0)
		input_is_terminal = isatty(0) ? 1 : 0;
	return input_is_terminal == 1;
}

// Marks the end of standard input and resolves what the decoder holds unfinished.
void end_input()
{
	input_ended = true;
	key_decoder_finish(the_decoder);
}

// Whether a failed call may simply be tried again later.
bool is_transient(int error)
{
	return error == EINTR || error == EAGAIN || error == EWOULDBLOCK;
}

// Reads what standard input holds now, if anything, into the decoder; never blocks.
void read_ready_input()
{
	if (input_ended || the_decoder.keys.size() >= key_queue_limit)
		return; // with a full queue the bytes wait in the system's buffer
	pollfd input{0, POLLIN, 0};
	int ready = poll(&input, 1, 0);
	if (ready < 0) {
		if (!is_transient(errno))
			end_input();
		return;
	}
	if (ready == 0)
		return;
	if (input.revents & POLLNVAL) {
		end_input(); // standard input is not open
		return;
	}
	// Take no more bytes than the queue has room for, so that a fast writer
	// on a pipe loses no keys: the rest wait in the system's buffer.
	std::uint8_t buffer[read_size];
	std::size_t room = key_queue_limit - the_decoder.keys.size();
	ssize_t count = read(0, buffer, room < read_size ? room : read_size);
	if (count > 0) {
		key_decoder_feed(the_decoder, buffer, static_cast<std::size_t>(count), monotonic_ms());
	} else if (count == 0) {
		// A pipe or file has ended. A terminal reads 0 only when it has hung
		// up, or when another reader took the bytes first: the latter is no end.
		if (!stdin_is_terminal() || (input.revents & POLLHUP))
			end_input();
	} else if (!is_transient(errno)) {
		end_input(); // a read error: no more keys can be had
	}
}

} // namespace

std::string poll_key()
{
	tty_refresh();
	act_on_output_failure();
	read_ready_input();
	key_decoder_settle(the_decoder, monotonic_ms());
	std::string key = key_decoder_take(the_decoder);
	if (key.empty() && input_ended && !end_reported) {
		// Nothing waits and nothing can come: end as after Ctrl-Break, once.
		end_reported = true;
		request_break();
	}
	return key;
}

void await_key(int milliseconds)
{
	tty_show_waiting();
	act_on_output_failure();
	if (milliseconds <= 0 || !the_decoder.keys.empty())
		return;
	if (input_ended) {
		// An ended input is always readable: sleep the time instead of polling it.
		poll(nullptr, 0, milliseconds);
		return;
	}
	int timeout = milliseconds;
	std::int64_t deadline = key_decoder_deadline(the_decoder);
	if (deadline >= 0) {
		// Wake when an Esc waiting for the rest of a sequence is due to count alone.
		std::int64_t left = deadline - monotonic_ms();
		if (left < timeout)
			timeout = left > 0 ? static_cast<int>(left) : 0;
	}
	pollfd input{0, POLLIN, 0};
	poll(&input, 1, timeout); // a signal ends the wait at once (EINTR)
}

void keys_drop_waiting()
{
	key_decoder_reset(the_decoder);
	// Only while the program owns the terminal's foreground: from a
	// background job the flush would stop the program (SIGTTOU).
	if (stdin_is_terminal() && tcgetpgrp(0) == getpgrp())
		tcflush(0, TCIFLUSH);
}
