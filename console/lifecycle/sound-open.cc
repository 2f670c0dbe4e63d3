// The opening of the sound device with the first tune.
#include "lifecycle/sound-open.h"

#include "sound/tone.h"
#include "terminal/tty.h"

void open_sound_with_first_tune()
{
	tty_refresh();
	tone_open_begin();
}
