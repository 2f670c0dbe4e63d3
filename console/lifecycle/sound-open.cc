// The opening of the sound device once the first frame is out.
#include "lifecycle/sound-open.h"

#include "lifecycle/session.h"
#include "sound/tone.h"
#include "terminal/tty.h"

void open_sound_after_frame()
{
	tty_refresh();
	// While the device opens, what the terminal had no room for goes out as
	// it takes it; a terminal or reader gone ends the wait as an end request.
	tone_open_begin();
	pollfd output = tty_output_watch();
	while (tone_open_wait(output)) {
		if (output.revents != 0) {
			tty_refresh();
			tty_check_output();
			act_on_output_failure();
		}
		output = tty_output_watch();
	}
	tone_open_end();
}
