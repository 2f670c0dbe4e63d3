// Placeholder until this file is written.
#include "notes.h"
std::vector<note> parse_notes(note_state &, std::string_view) { return {}; }
