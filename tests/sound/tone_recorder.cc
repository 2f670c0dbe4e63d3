// A sound device that records every tone switch with its time: the
// player's timing seen from outside.
#include "tone_recorder.h"

#include "base/clock.h"
#include "sound/tone.h"

#include <mutex>

namespace {
std::mutex recorder_lock;
std::vector<tone_event> recorded;

// Records one switch of the tone.
void record(int divisor)
{
	std::int64_t now = monotonic_ns();
	std::lock_guard<std::mutex> hold(recorder_lock);
	recorded.push_back(tone_event{divisor, now});
}
} // namespace

std::vector<tone_event> recorded_tones()
{
	std::lock_guard<std::mutex> hold(recorder_lock);
	return recorded;
}

void forget_recorded_tones()
{
	std::lock_guard<std::mutex> hold(recorder_lock);
	recorded.clear();
}

void tone_open(const tone_variables &) {}

void tone_on(int divisor)
{
	record(divisor);
}

void tone_off()
{
	record(0);
}

void tone_schedule(const tone_note &) {}

void tone_close() {}

void tone_close_now()
{
	record(closed_at_once);
}

const char *tone_device()
{
	return "recorder";
}

const char *tone_warning()
{
	return nullptr;
}

void tone_silence_from_signal() {}

void tone_resume_from_signal() {}
