// Keys from standard input: the bytes it holds are read without waiting,
// decoded in order and kept until polled, so keys typed during a run wait
// for the prompt. Standard input keeps its blocking mode (it may share its
// open file description with standard output on a terminal); poll() with a
// zero timeout tells when a read cannot block.
#include "terminal/keyboard.h"

#include "process/ending.h"
#include "base/clock.h"
#include "terminal/flow-wait.h"
#include "terminal/keys.h"

#include <algorithm>
#include <cerrno>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace {

key_decoder the_decoder;
// How far the end of standard input has come: open; reached (no byte can
// come, decoded keys may still wait); noted (the last key has been taken and
// the lifecycle told, once: it ends the program at the next poll).
enum class input_end_state { open, reached, noted };
input_end_state input_end = input_end_state::open;
int input_is_terminal = -1; // whether standard input is a terminal, asked once

// Bytes taken from standard input by one poll; more wait for the next one.
constexpr std::size_t read_size = 4096;

bool input_is_a_terminal()
{
	if (input_is_terminal < 0)
		input_is_terminal = isatty(0) ? 1 : 0;
	return input_is_terminal == 1;
}

// Marks the end of standard input and resolves what the decoder holds
// unfinished; a terminal that ends has gone (a pipe or a file merely ends).
void end_input()
{
	input_end = input_end_state::reached;
	if (input_is_a_terminal())
		note_terminal_gone();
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
	if (input_end != input_end_state::open || the_decoder.keys.size() >= key_queue_limit)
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
		input_end = input_end_state::reached; // standard input is not open
		key_decoder_finish(the_decoder);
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
		if (!input_is_a_terminal() || (input.revents & POLLHUP))
			end_input();
	} else if (!is_transient(errno)) {
		end_input(); // a read error: no more keys can be had
	}
}

} // namespace

void keyboard_start()
{
	input_is_a_terminal();
}

std::string keyboard_take_key()
{
	read_ready_input();
	key_decoder_settle(the_decoder, monotonic_ms());
	std::string key = key_decoder_take(the_decoder);
	// No key waits and none can come: the lifecycle learns of the end once,
	// as it learns of a gone terminal, and acts on it at the next poll.
	if (key.empty() && input_end == input_end_state::reached && the_decoder.keys.empty()) {
		input_end = input_end_state::noted;
		note_input_ended();
	}
	return key;
}

void keyboard_wait(int milliseconds)
{
	if (milliseconds == 0 || !the_decoder.keys.empty())
		return;
	bool without_limit = milliseconds < 0;
	if (input_end != input_end_state::open && without_limit)
		return; // no key can come: the next poll acts on the end
	std::int64_t now_ms = monotonic_ms();
	std::int64_t deadline_ms = without_limit ? -1 : now_ms + milliseconds;
	std::int64_t escape_due = key_decoder_deadline(the_decoder);
	if (escape_due >= 0) {
		// Wake when an Esc waiting for the rest of a sequence is due to count alone.
		escape_due = std::max(escape_due, now_ms);
		if (deadline_ms < 0 || escape_due < deadline_ms)
			deadline_ms = escape_due;
	}
	// A key, an end request, a gone terminal or a signal (EINTR) ends the
	// wait at once; the screen's news and the output's room are taken in by
	// the wait itself. An ended input is always readable: it is not watched,
	// and the wait sleeps its time.
	pollfd input{input_end != input_end_state::open ? -1 : 0, POLLIN, 0};
	std::int64_t deadline_ns = deadline_ms < 0 ? -1 : monotonic_ns() + (deadline_ms - now_ms) * 1'000'000;
	flow_wait(deadline_ns, &input);
}

void keys_drop_waiting()
{
	key_decoder_reset(the_decoder);
	// Only while the program owns the terminal's foreground: from a
	// background job the flush would stop the program (SIGTTOU).
	if (input_is_a_terminal() && tcgetpgrp(0) == getpgrp())
		tcflush(0, TCIFLUSH);
}
