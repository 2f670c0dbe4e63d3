// The face's tone operation: the screen is brought up to date, then the
// note player takes the string; and the opening of the sound device once
// the first frame is out.
#include "face/play.h"

#include "console/console.h"

#include "lifecycle/session.h"
#include "sound/notes.h"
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

// Sends the changed cells, then queues the notes and returns when they have nearly sounded.
void play_notes(std::string_view text)
{
	tty_refresh();      // the screen is current while the program waits
	tone_open_chosen(); // a program that plays before it reads the clock: the device opens now
	notes_queue_and_wait(text);
}
