// The pending bytes and the one descriptor the terminal's bytes go
// through, with the end's bound on the wait for the last of them.
#include "terminal/tty-output.h"

#include "process/ending.h"
#include "terminal/leave.h"
#include "terminal/out-channel.h"

#include <cerrno>
#include <unistd.h>

namespace {

bool output_dead = false;        // a write failed: nothing more is sent
int output_error = 0;            // its failure code, when the terminal had not gone
int gone_error = 0;              // its failure code, when the terminal or the reader had gone
bool output_is_terminal = false; // standard output was a terminal at the start, whatever the form

// The descriptor the terminal's bytes go through: a non-blocking one of its
// own on the same terminal where it can be had, so that no refresh waits
// for a terminal that does not take output (held by Ctrl-S, a slow link);
// standard output itself otherwise (its writes cut short by the
// interrupting ticks), and for plain output. Set at the start, before the
// handlers that write through it can find terminal output.
out_channel the_channel{1, true};
bool output_restarted = false; // output held by Ctrl-S has been let go for the end
bool output_given_up = false;  // the end gave up bytes the terminal did not take in its bound
// The part of the end's bound a waiting write leaves for the leave bytes
// that follow it when it gives up (the screen's last bytes leave some).
int give_up_reserve_ms = 0;
constexpr int leave_reserve_ms = 20;
// The bytes of refreshes that the terminal has not taken yet, sent before anything new.
std::string pending;

// Whether a failed write means the terminal or the reader has gone.
bool is_gone_error(int error_code)
{
	return error_code == EIO || error_code == EPIPE || error_code == ENXIO || error_code == ENODEV;
}

// Records a write that failed: a gone terminal or reader, or another
// failure; the lifecycle reads which and decides the end.
void write_failed(int error_code)
{
	output_dead = true;
	if (is_gone_error(error_code)) {
		gone_error = error_code;
		if (error_code == EPIPE)
			note_reader_gone();
		else
			note_terminal_gone();
	} else {
		output_error = error_code;
	}
}

// An end that a signal asked for lets output held by Ctrl-S go again
// before its last bytes, as a typed Ctrl-C does in the terminal itself:
// the screen's last bytes and the lines for standard error can then come
// out, and the shell's next lines stand below the drawing.
void restart_output_for_the_end()
{
	if (output_restarted || !output_is_terminal || current_end_reason() != end_reason::signal)
		return;
	output_restarted = true;
	restart_held_output(the_channel.descriptor);
}

// Whether a failed call only asks to be tried again later.
bool is_retry_error(int error_code)
{
	return error_code == EINTR || error_code == EAGAIN || error_code == EWOULDBLOCK;
}

} // namespace

void output_start()
{
	output_dead = false;
	output_error = 0;
	gone_error = 0;
	output_is_terminal = isatty(1) != 0;
}

void output_open_channel(bool terminal_form)
{
	if (terminal_form || output_is_terminal)
		the_channel = open_out_channel(1);
}

bool output_stopped()
{
	return output_dead;
}

ssize_t write_without_waiting(const char *bytes, std::size_t length)
{
	return out_channel_write(the_channel, bytes, length, false);
}

ssize_t write_from_handler(const char *bytes, std::size_t length)
{
	return out_channel_write(the_channel, bytes, length, true);
}

// A signal gives up what the terminal has not taken, so that the screen
// stays as the terminal took it; a terminal that does not take the bytes
// within the end's bound gets no more.
bool flush_pending(bool waiting)
{
	while (!pending.empty() && !output_dead) {
		ssize_t written = write_without_waiting(pending.data(), pending.size());
		if (written > 0) {
			pending.erase(0, static_cast<std::size_t>(written));
			continue;
		}
		int error_code = written < 0 ? errno : EAGAIN;
		if (!is_retry_error(error_code)) {
			write_failed(error_code);
			break;
		}
		if (error_code == EINTR)
			continue;
		if (!waiting)
			return false;
		end_reason reason = current_end_reason();
		int left = end_write_wait_left_ms();
		if (reason == end_reason::terminal_gone || reason == end_reason::signal ||
		    (left >= 0 && left <= give_up_reserve_ms)) {
			output_dead = true; // given up: the end goes on without the rest
			output_given_up = reason != end_reason::terminal_gone;
			break;
		}
		if (left > 0)
			left -= give_up_reserve_ms;
		out_channel_ready_within(the_channel, left);
	}
	if (output_dead)
		pending.clear();
	if (pending.empty())
		note_pending_taken();
	return pending.empty();
}

void send_now(const std::string &bytes)
{
	if (output_dead)
		return;
	pending += bytes;
	flush_pending(false);
}

void send_all(const std::string &bytes)
{
	if (output_dead)
		return;
	pending += bytes;
	flush_pending(true);
}

void send_last_screen(const std::string &bytes)
{
	give_up_reserve_ms = leave_reserve_ms;
	send_all(bytes);
	give_up_reserve_ms = 0;
}

bool drop_pending()
{
	bool any = !pending.empty();
	pending.clear();
	return any;
}

bool output_was_given_up()
{
	return output_given_up;
}

void write_after_giving_up(const std::string &bytes)
{
	discard_queued_output(the_channel.descriptor);
	out_channel_write_all(the_channel, bytes.data(), bytes.size());
}

void tty_say_on_standard_error(std::string_view line)
{
	if (!the_channel.blocks && same_terminal(2, the_channel.descriptor)) {
		restart_output_for_the_end();
		out_channel_write_all(the_channel, line.data(), line.size());
		return;
	}
	static out_channel error_channel = open_out_channel(2);
	out_channel_write_all(error_channel, line.data(), line.size());
}

pollfd tty_output_watch()
{
	if (output_dead)
		return pollfd{-1, 0, 0};
	return pollfd{the_channel.descriptor, static_cast<short>(pending.empty() ? 0 : POLLOUT), 0};
}

void tty_check_output()
{
	if (output_dead)
		return;
	pollfd output{the_channel.descriptor, 0, 0};
	if (poll(&output, 1, 0) <= 0)
		return;
	// A hang-up on a terminal is the terminal gone, in either form (TERM=dumb
	// writes plain text to a terminal); on a pipe it is the reader gone.
	if (output.revents & POLLHUP)
		write_failed(output_is_terminal ? EIO : EPIPE);
	else if ((output.revents & POLLERR) && !output_is_terminal)
		write_failed(EPIPE);
}

bool tty_output_usable()
{
	return !output_dead && current_end_reason() != end_reason::terminal_gone;
}

bool tty_output_gone()
{
	return gone_error != 0;
}

int tty_output_error()
{
	return output_error;
}
