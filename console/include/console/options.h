// The command line of both programs: --help and --version answered on
// standard output, anything else refused on standard error. Taken before
// console_start, so that none of it touches the screen, the terminal's
// modes or the working directory.
#pragma once

// What a program tells about itself.
struct program_about {
	const char *name;    // the program's name, as messages give it
	const char *version; // its version number
	const char *usage;   // the text of --help, ending with a line end
};

// Returns when no argument was given, or only "--" (the end of the
// options); otherwise ends the program: --help or --version (first, and
// alone but for a "--" after it) answered with 0, anything else refused
// with 2, its control characters shown escaped.
void take_command_line(int argc, char **argv, const program_about &about);
