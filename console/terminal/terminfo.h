// What the terminal's terminfo entry tells about erasing and colours.
#pragma once

// Whether the terminal named fills erased cells with the current
// background colour (terminfo's bce). A name the system does not know
// counts as a terminal that does not, so that the cells are painted.
bool terminal_erases_in_background(const char *term);

// Whether the entry of the terminal named says it shows any 24-bit colour:
// the capability RGB (a flag, a number or a text, as entries such as
// xterm-direct and tmux-direct give it) or tmux's flag Tc. A name the
// system does not know says nothing of the kind.
bool terminal_entry_has_direct_colour(const char *term);
