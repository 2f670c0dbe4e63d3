// The pending bytes and the one descriptor the terminal's bytes go
// through, with the end's bound on the wait for the last of them.
#include "terminal/tty-output.h"

#include "process/ending.h"
#include "terminal/leave.h"
#include "terminal/out-channel.h"

#include <atomic>
#include <cerrno>
#include <unistd.h>

namespace {

// A write failed: nothing more is sent. Read by the signal handlers' restore.
std::atomic<bool> output_dead{false};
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
	output_dead.store(true);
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

// Whether a failed call only asks to be tried again later.
bool is_retry_error(int error_code)
{
	return error_code == EINTR || error_code == EAGAIN || error_code == EWOULDBLOCK;
}

} // namespace

void output_start()
{
	output_dead.store(false);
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
	return output_dead.load();
}

ssize_t write_without_waiting(const char *bytes, std::size_t length)
{
	return out_channel_write(the_channel, bytes, length, false);
}

ssize_t write_from_handler(const char *bytes, std::size_t length)
{
	return out_channel_write(the_channel, bytes, length, true);
}

// Writes the pending bytes: without waiting, or each wait for room within
// the budget.
write_end write_pending(bool waiting, end_budget budget, int reserve_ms)
{
	write_end outcome = write_end::taken;
	while (!pending.empty() && !output_dead.load()) {
		ssize_t written = write_without_waiting(pending.data(), pending.size());
		if (written > 0) {
			pending.erase(0, static_cast<std::size_t>(written));
			continue;
		}
		int error_code = written < 0 ? errno : EAGAIN;
		if (!is_retry_error(error_code)) {
			write_failed(error_code);
			outcome = write_end::failed;
			break;
		}
		if (error_code == EINTR)
			continue;
		if (!waiting)
			return write_end::cut;
		outcome = out_channel_wait_for_room(the_channel, budget, reserve_ms);
		if (outcome == write_end::given_up)
			output_dead.store(true); // the end goes on without the rest
		if (outcome != write_end::taken)
			break;
	}
	if (output_dead.load())
		pending.clear();
	if (pending.empty())
		note_pending_taken();
	return pending.empty() ? write_end::taken : outcome;
}

bool flush_pending()
{
	return write_pending(false, end_budget{}, 0) == write_end::taken;
}

void send_now(const std::string &bytes)
{
	if (output_dead.load())
		return;
	pending += bytes;
	flush_pending();
}

void send_all(const std::string &bytes)
{
	if (output_dead.load())
		return;
	pending += bytes;
	while (write_pending(true, end_budget_now(), 0) == write_end::cut && !output_dead.load()) {
		// Cut by an end request: the rest within its budget.
	}
}

write_end send_last_screen(const std::string &bytes, end_budget budget, int reserve_ms)
{
	if (output_dead.load())
		return write_end::failed;
	pending += bytes;
	return write_pending(true, budget, reserve_ms);
}

bool drop_pending()
{
	bool any = !pending.empty();
	pending.clear();
	return any;
}

void let_held_output_go()
{
	if (output_is_terminal)
		restart_held_output(the_channel.descriptor);
}

void discard_queued_output_now()
{
	if (output_is_terminal)
		discard_queued_output(the_channel.descriptor);
}

void write_after_giving_up(const std::string &bytes, end_budget budget, bool drop_queued)
{
	pending.clear();
	if (gone_error != 0 || output_error != 0)
		return;
	if (drop_queued)
		discard_queued_output_now();
	std::string_view rest = bytes;
	if (output_is_terminal)
		restart_held_output(the_channel.descriptor);
	write_end outcome = out_channel_write_all(the_channel, rest, budget);
	if (outcome == write_end::failed)
		write_failed(errno);
	output_dead.store(true);
}

write_end tty_say_on_standard_error(std::string_view &line, end_budget budget)
{
	if (!the_channel.blocks && same_terminal(2, the_channel.descriptor)) {
		if (gone_error != 0)
			return write_end::failed;
		return out_channel_write_all(the_channel, line, budget);
	}
	static out_channel error_channel = open_out_channel(2);
	return out_channel_write_all(error_channel, line, budget);
}

pollfd tty_output_watch()
{
	if (output_dead.load())
		return pollfd{-1, 0, 0};
	return pollfd{the_channel.descriptor, static_cast<short>(pending.empty() ? 0 : POLLOUT), 0};
}

void tty_check_output()
{
	if (output_dead.load())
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
	return !output_dead.load() && current_end_reason() != end_reason::terminal_gone;
}

bool tty_output_gone()
{
	return gone_error != 0;
}

int tty_output_error()
{
	return output_error;
}
