// Placeholder until this file is written.
#include "console.h"
#include "notes.h"
void play_notes(std::string_view) {}
void notes_drain() {}
