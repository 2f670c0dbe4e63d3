// The sound device of hosts without one: every tone is silent.
#include "tone.h"

void tone_open() {}

void tone_on(int) {}

void tone_off() {}

void tone_close() {}

const char *tone_device()
{
	return "none";
}

void tone_silence_from_signal() {}

void tone_resume_from_signal() {}

const char *tone_warning()
{
	return nullptr;
}
