// The opening of the sound device, which the lifecycle schedules.
#pragma once

// Sends the screen as it stands, then starts the open of the sound device
// the program's choice names, once: run by the first tune, so that the
// first whole frame reaches the terminal before anything of the device is
// done, and before the program starts a thread of its own (tone.h). The
// open is not waited for: the tune's notes go to the device as it opens.
void open_sound_with_first_tune();
