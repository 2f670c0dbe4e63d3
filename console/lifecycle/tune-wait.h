// The face's wait inside a tune, which the note player runs on the main thread.
#pragma once

#include <cstdint>

// Waits towards a time as the prompt's wait does: the bytes of the screen
// that the terminal has not taken yet go out as soon as it has room, and an
// end request or a terminal (or reader) that went away ends the wait at
// once; true when it ended early.
bool wait_in_tune(std::int64_t deadline_ns);
