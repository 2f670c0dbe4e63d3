// What the program knows of particular terminals, in one place: the output
// form, the glyph form, the colour form and how an erase fills the cells,
// decided once from standard output, the environment and the terminfo
// entry of $TERM.
#include "terminal/features.h"

#include "base/locale.h"
#include "terminal/cp437.h"
#include "terminal/terminfo.h"

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <langinfo.h>
#include <string>
#include <unistd.h>

namespace {

// Whether a text (possibly absent) begins with a prefix.
bool starts_with(const char *text, const char *prefix)
{
	return text != nullptr && std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

// Whether an environment variable is set to a text that is not empty.
bool is_set(const char *name)
{
	const char *value = std::getenv(name);
	return value != nullptr && *value != '\0';
}

// Whether the terminal's entry says it shows any 24-bit colour: RGB in any
// of its forms (a flag, a number of bits or a text, as xterm-direct and
// tmux-direct give it) or tmux's flag Tc.
bool entry_has_direct_colour()
{
	return terminfo_present("RGB") || terminfo_flag("Tc");
}

// Whether the terminal shows any 24-bit colour, so that the PC's colours
// can be sent as they are. Its terminfo entry is the word of whatever
// shows the program. COLORTERM (truecolor or 24bit) is a claim every
// program started in the terminal inherits, through a multiplexer too, so
// it is taken only where none stands between: GNU screen (TERM screen*, or
// $STY set) drops 24-bit colour, and tmux ($TMUX set, or TERM tmux*)
// passes it only where it has been told that its own terminal shows it,
// which its entry tmux-direct tells and COLORTERM does not. The Linux
// console shows the ANSI colours in the VGA values already, and a 24-bit
// colour only as the nearest of its sixteen (brown becomes red): there the
// ANSI colours are the exact ones.
bool shows_direct_colour(const char *term, bool entry_open)
{
	if (starts_with(term, "linux"))
		return false;
	if (entry_open && entry_has_direct_colour())
		return true;
	const char *claim = std::getenv("COLORTERM");
	if (claim == nullptr || (std::strcmp(claim, "truecolor") != 0 && std::strcmp(claim, "24bit") != 0))
		return false;
	bool in_screen = starts_with(term, "screen") || is_set("STY");
	bool in_tmux = starts_with(term, "tmux") || is_set("TMUX");
	return !in_screen && !in_tmux;
}

// A terminal erases in the current background where its entry says bce; a
// name the system does not know counts as one that does not, so that the
// cleared cells are painted.
bool erases_in_background(bool entry_open)
{
	return entry_open && terminfo_flag("bce");
}

// What the terminal's entry declares of the sequences the mirror sends
// beyond those every terminal is taken to parse (the cursor position CSI
// r;c H, CSI 2J, SGR 0 and the ANSI colours): a move by column only where
// hpa is CSI n G (Emacs' ansi-term, eterm-color, reads that one column
// off, and vt100 has no hpa); the erase as the entry's clear makes it;
// colours only where setaf and setab are declared (24-bit ones too), the
// bright ones only where it shows 16 or more. An entry the system does not
// know, or a program that reads none, keeps to the sequences every terminal
// parses.
void take_entry_sequences(terminal_features &found, bool entry_open)
{
	if (!entry_open) {
		found.column_move = false;
		found.bright_colours = false;
		return;
	}
	found.column_move = terminfo_text("hpa") == "\x1b[%i%p1%dG";
	if (terminfo_text("clear") == "\x1b[H\x1b[J")
		found.erase_display = "\x1b[J";
	int colours = terminfo_number("colors");
	bool declares_colours = colours >= 8 && !terminfo_text("setaf").empty() && !terminfo_text("setab").empty();
	if (!declares_colours) {
		// A terminal without colours gets none, whatever COLORTERM claims.
		found.colour = false;
		found.direct_colour = false;
	}
	found.bright_colours = colours >= 16 || found.direct_colour;
}

} // namespace

terminal_features terminal_features_find()
{
	terminal_features found;
	const char *term = std::getenv("TERM");
	bool dumb = term != nullptr && std::strcmp(term, "dumb") == 0;
	found.plain_output = !isatty(1) || dumb;
	found.utf8 = locale_is_utf8();
	found.colour = !is_set("NO_COLOR");
	if (found.plain_output) {
		// Plain text: no colours sent, nothing erased.
		found.direct_colour = false;
		found.background_erase = true;
		return found;
	}
	bool entry_open = terminfo_open(term);
	found.direct_colour = found.colour && shows_direct_colour(term, entry_open);
	found.background_erase = erases_in_background(entry_open);
	take_entry_sequences(found, entry_open);
	if (entry_open)
		terminfo_close();
	return found;
}
