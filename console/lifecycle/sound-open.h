// The opening of the sound device, which the lifecycle schedules.
#pragma once

// Sends the screen as it stands, then opens the sound device the program's
// choice names, waiting for it at most tone_open_bound_seconds (an end
// request ends the wait at once). Run just before the program's first
// clock reading, so that its first frame reaches the terminal before the
// device is chosen and opened, and the device is ready (or given up)
// before any timed interval begins.
void open_sound_after_frame();
