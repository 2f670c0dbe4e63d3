// The one reason for ending, from what the signal owner noted and what the
// terminal and the keyboard reported.
#include "process/ending.h"

#include "process/signals.h"

#include <atomic>
#include <chrono>

namespace {

std::atomic<bool> terminal_gone_noted{false};
std::atomic<bool> reader_gone_noted{false};
bool input_end_noted = false;
end_reason settled_reason = end_reason::none;               // fixed when the end began; none before it
std::chrono::steady_clock::time_point end_write_deadline{}; // set at the first ask after an end request
bool end_write_deadline_set = false;

// The reason as the reports alone stand, whether or not the end has begun.
end_reason reported_end_reason()
{
	if (signals_hang_up_seen() || terminal_gone_noted.load())
		return end_reason::terminal_gone;
	if (signals_end_signal() != 0)
		return end_reason::signal;
	if (reader_gone_noted.load())
		return end_reason::reader_gone;
	if (input_end_noted)
		return end_reason::input_ended;
	return end_reason::none;
}

} // namespace

end_reason current_end_reason()
{
	end_reason reported = reported_end_reason();
	if (settled_reason == end_reason::none || end_drops_work(reported))
		return reported;
	return settled_reason;
}

bool is_end_request(end_reason reason)
{
	return reason != end_reason::none && reason != end_reason::failure_reported && reason != end_reason::finishing;
}

bool end_drops_work(end_reason reason)
{
	return reason == end_reason::signal || reason == end_reason::terminal_gone || reason == end_reason::reader_gone;
}

int end_write_wait_left_ms()
{
	if (!is_end_request(current_end_reason()))
		return -1;
	auto now = std::chrono::steady_clock::now();
	if (!end_write_deadline_set) {
		end_write_deadline = now + std::chrono::milliseconds(end_write_bound_ms);
		end_write_deadline_set = true;
	}
	if (now >= end_write_deadline)
		return 0;
	auto left = std::chrono::ceil<std::chrono::milliseconds>(end_write_deadline - now).count();
	return static_cast<int>(left);
}

void note_terminal_gone()
{
	terminal_gone_noted.store(true);
}

void note_reader_gone()
{
	reader_gone_noted.store(true);
}

void note_input_ended()
{
	input_end_noted = true;
}

bool settle_end_reason(end_reason reason)
{
	if (settled_reason != end_reason::none)
		return true;
	settled_reason = reason;
	return false;
}

bool end_has_begun()
{
	return settled_reason != end_reason::none;
}

void forget_end_requests()
{
	signals_forget_for_tests();
	terminal_gone_noted.store(false);
	reader_gone_noted.store(false);
	input_end_noted = false;
	settled_reason = end_reason::none;
	end_write_deadline_set = false;
}
