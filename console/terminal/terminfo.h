// What the terminal's terminfo entry tells about erasing.
#pragma once

// Whether the terminal named fills erased cells with the current
// background colour (terminfo's bce). A name the system does not know
// counts as a terminal that does not, so that the cells are painted.
bool terminal_erases_in_background(const char *term);
