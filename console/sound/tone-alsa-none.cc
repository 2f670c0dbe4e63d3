// A build without ALSA: the sound card is never opened.
#include "sound/tone-devices.h"

bool alsa_open()
{
	return false;
}

void alsa_schedule(const tone_note &) {}

void alsa_close() {}

void alsa_close_now() {}
