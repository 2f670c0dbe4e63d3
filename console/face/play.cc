// The face's tone operation: the screen is brought up to date and the sound
// device's open started (the first time), then the note player takes the
// string.
#include "console/console.h"

#include "lifecycle/sound-open.h"
#include "sound/notes.h"

// Sends the changed cells, then queues the notes and returns when they have nearly sounded.
void play_notes(std::string_view text)
{
	open_sound_with_first_tune(); // the screen is current while the program waits
	notes_queue_and_wait(text);
}
