// The silent sound back end: every tone is silent. For hosts without a
// sound device and for programs that make no sound.
#include "sound/tone.h"

void tone_choose(const tone_variables &) {}

void tone_open_chosen() {}

void tone_open(const tone_variables &) {}

void tone_open_begin() {}

bool tone_open_wait(pollfd &also)
{
	also.revents = 0;
	return false;
}

void tone_open_end() {}

bool tone_open_left_behind()
{
	return false;
}

void tone_schedule(const tone_note &) {}

void tone_on(int) {}

void tone_off() {}

void tone_close() {}

void tone_close_now() {}

const char *tone_device()
{
	return "none";
}

const char *tone_warning()
{
	return nullptr;
}

void tone_silence_from_signal() {}

void tone_resume_from_signal() {}
