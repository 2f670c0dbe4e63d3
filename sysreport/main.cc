// lumo: a one-shot system report. Starts the console, gathers the host's
// facts in the order version, memory, model byte, writes the report and ends.
#include "console/console.h"
#include "console/facts.h"
#include "console/options.h"
#include "report-profile.h"
#include "report.h"

namespace {
const char usage_text[] =
	"Usage: lumo [--help | --version] [--]\n"
	"A one-shot system report for a text terminal: clears the screen, draws a\n"
	"banner and writes the system version, the conventional memory in KB and\n"
	"the type of the computer, then ends at once, leaving the report on the screen.\n"
	"\n"
	"Keys: none are read; a Ctrl-C typed while the output is held (Ctrl-S) lets\n"
	"the report out whole and ends it; SIGTERM or a hang-up then ends it at once,\n"
	"giving up what the terminal has not taken within 60 ms.\n"
	"\n"
	"Files: reads /sys/firmware/memmap for the memory and, where this user may\n"
	"(as a rule only root), /dev/mem for the type; writes none.\n"
	"\n"
	"Exit status: 0 after the report; 1 when standard output is closed; 2 for\n"
	"an unknown argument; the error number when the output fails (61 for a\n"
	"full disk); 130 after Ctrl-C, 143 after SIGTERM, 129 after a hang-up and\n"
	"141 when the reader of its output quit early.\n"
	"\n"
	"Manual: man lumo (in the source tree: man -l doc/lumo.1)\n";
} // namespace

// Answers the command line, then runs the report from start to end.
int main(int argc, char **argv)
{
	console_profile profile = report_profile();
	take_command_line(argc, argv, {profile.name, "2.0", usage_text});
	console_start(profile);

	report_facts facts;
	dos_version_value version = dos_version();
	facts.dos_major = version.major;
	facts.dos_minor = version.minor;
	facts.memory_kb = conventional_memory_kb();
	facts.model_byte = machine_model_byte();

	write_report(facts);
	console_end();
}
