// kvantometrika: a computer speed test for a text terminal.
#include "console/console.h"
#include "console/options.h"
#include "speedtest-profile.h"
#include "speedtest.h"

namespace {
// The figures here are plain text, repeated by hand from other places: 7500 is total_steps, nine
// is the number of entries in reference_rows, and 80x23 is the profile's minimum window. A change
// to one of those has to be made here as well.
const char usage_text[] =
	"Usage: kvantometrika [--help | --version] [--]\n"
	"A computer speed test for a text terminal: times 7500 floating-point steps,\n"
	"shows the speed and the time below a table of nine reference machines, and\n"
	"asks whether to test again. Needs a window of at least 80x23.\n"
	"\n"
	"Keys at the prompt \"Continue TEST(y/n)?\":\n"
	"  y       test again\n"
	"  n       clear the screen and end\n"
	"  Ctrl-C  end at once, at any moment, leaving the screen as it stands\n"
	"Ctrl-C, SIGTERM and a hang-up end it at once, also while the output is held\n"
	"(Ctrl-S); a terminal that takes nothing then is given up after 60 ms.\n"
	"\n"
	"File: KVMTR31.KVM in the working directory, written anew by every test.\n"
	"\n"
	"Sound: KVANTOMETRIKA_SOUND=none, speaker, console, alsa or auto (the default).\n"
	"The start waits for no device; through ALSA each tune goes to the sound\n"
	"server whole as it begins, so that a busy machine does not break it. A\n"
	"device not open within 3 s (a server that never answers, a configuration\n"
	"that never ends) is given up at no further cost: silent for the run, and\n"
	"the end says so on standard error.\n"
	"\n"
	"Exit status: 0 after n or at the end of standard input; 1 when the window\n"
	"is too small or a standard stream is closed; 2 for an unknown argument;\n"
	"the error number after an error report (for instance 75, access denied);\n"
	"130 after Ctrl-C, 143 after SIGTERM, 129 after a hang-up and 141 when the\n"
	"reader of its output quit early.\n"
	"\n"
	"Manual: man kvantometrika (in the source tree: man -l doc/kvantometrika.1)\n";
} // namespace

// Answers the command line, starts the console services once and runs
// tests until the user answers "n".
int main(int argc, char **argv)
{
	// One profile serves both calls below, so the name given with the command line is the one the
	// console starts under.
	console_profile profile = speed_test_profile();
	// Comes before console_start, so that arguments are dealt with before the console is set up.
	take_command_line(argc, argv, {profile.name, "3.11", usage_text});
	console_start(profile);
	// Never returns: run_test repeats without end, and "n" leaves through console_end inside
	// ask_again. Code placed after this call would not run.
	run_program();
}
