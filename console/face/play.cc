// The face's tone operation: the screen is brought up to date, then the
// note player takes the string.
#include "console/console.h"

#include "sound/notes.h"
#include "sound/tone.h"
#include "terminal/tty.h"

// Sends the changed cells, then queues the notes and returns when they have nearly sounded.
void play_notes(std::string_view text)
{
	tty_refresh();      // the screen is current while the program waits
	tone_open_chosen(); // a program that plays before it reads the clock: the device opens now
	notes_queue_and_wait(text);
}
