// The one reason for ending, from what the signal owner noted and what the
// terminal and the keyboard reported, and the end's budget for the writes.
#include "process/ending.h"

#include "process/signals.h"

#include <atomic>
#include <chrono>
#include <csignal>

namespace {

std::atomic<bool> terminal_gone_noted{false};
std::atomic<bool> reader_gone_noted{false};
bool input_end_noted = false;
end_reason settled_reason = end_reason::none; // fixed when the end began; none before it
std::int64_t request_deadline_ns = -1;        // set at the first ask of the budget after an end request

std::int64_t steady_ns()
{
	return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
	    .count();
}

// The reason as the reports alone stand, whether or not the end has begun.
end_reason reported_end_reason()
{
	if (terminal_gone_noted.load())
		return end_reason::terminal_gone;
	if (signals_hang_up_seen())
		return end_reason::hang_up;
	if (signals_end_signal() != 0)
		return end_reason::signal;
	if (reader_gone_noted.load())
		return end_reason::reader_gone;
	if (input_end_noted)
		return end_reason::input_ended;
	return end_reason::none;
}

} // namespace

end_kind end_kind_of(end_reason reason)
{
	switch (reason) {
	case end_reason::none: return end_kind::none;
	case end_reason::input_ended:
	case end_reason::failure_reported:
	case end_reason::finishing: return end_kind::normal;
	case end_reason::signal:
	case end_reason::hang_up: return end_kind::request;
	case end_reason::terminal_gone:
	case end_reason::reader_gone: return end_kind::gone;
	}
	return end_kind::none;
}

end_reason current_end_reason()
{
	end_reason reported = reported_end_reason();
	if (settled_reason == end_reason::none || end_drops_work(reported))
		return reported;
	return settled_reason;
}

bool end_drops_work(end_reason reason)
{
	end_kind kind = end_kind_of(reason);
	return kind == end_kind::request || kind == end_kind::gone;
}

bool end_is_asked(end_reason reason)
{
	return reason == end_reason::input_ended || end_drops_work(reason);
}

end_budget end_budget_now()
{
	if (!end_drops_work(current_end_reason()))
		return end_budget{};
	if (request_deadline_ns < 0)
		request_deadline_ns = steady_ns() + std::int64_t{end_request_bound_ms} * 1'000'000;
	return end_budget{request_deadline_ns, signals_end_signal() == SIGINT};
}

int end_budget_left_ms(end_budget budget, int reserve_ms)
{
	if (budget.deadline_ns < 0)
		return -1;
	std::int64_t left_ns = budget.deadline_ns - steady_ns() - std::int64_t{reserve_ms} * 1'000'000;
	if (left_ns <= 0)
		return 0;
	return static_cast<int>((left_ns + 999'999) / 1'000'000);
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
	request_deadline_ns = -1;
}
