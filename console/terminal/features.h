// What the program knows of the terminal it draws on, found once at the
// start from standard output, the environment and the terminal's terminfo
// entry. Every quirk of a particular terminal (the Linux console, GNU
// screen, tmux, a dumb terminal, an entry's bce, RGB or Tc) is decided in
// features.cc alone; the mirror and the host terminal read the struct.
#pragma once

struct terminal_features {
	bool plain_output = false;    // not a terminal, or a dumb one: the screen as plain text, no control sequences
	bool utf8 = true;             // the locale's character set is UTF-8: glyphs in UTF-8, else ASCII look-alikes
	bool colour = true;           // colours are sent (NO_COLOR not set)
	bool direct_colour = false;   // colours as 24-bit SGR in the VGA values: the terminal shows any RGB colour
	bool background_erase = true; // an erase fills the cells with the current background (bce)
	bool column_move = true;      // the entry declares hpa as CSI n G: a move within a row may go by column
	bool bright_colours = true;   // the entry shows 16 colours or more: PC colours 8-15 as SGR 90-97
	const char *erase_display =
		"\x1b[2J"; // what erases the screen after CSI H: CSI 2J, or CSI J where the entry's clear has it
};

// Finds the features of the terminal on standard output.
terminal_features terminal_features_find();
