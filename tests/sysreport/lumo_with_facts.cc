// lumo's report with facts given on the command line instead of the host's,
// so a test can show any fact set on a real terminal:
//   lumo_with_facts MAJOR,MINOR,MEMORY_KB,MODEL_BYTE [--break]
// --break raises Ctrl-Break (SIGINT) just before the report is written.
#include "console/console.h"
#include "report-profile.h"
#include "report.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {
// Parses "6,22,640,252" into the four facts; false when malformed.
bool parse_facts(const char *text, report_facts &facts)
{
	unsigned long values[4];
	const char *position = text;
	for (int i = 0; i < 4; i++) {
		char *stop = nullptr;
		values[i] = std::strtoul(position, &stop, 0);
		if (stop == position || (i < 3 && *stop != ',') || (i == 3 && *stop != '\0'))
			return false;
		position = stop + 1;
	}
	if (values[0] > 255 || values[1] > 255 || values[2] > 65535 || values[3] > 255)
		return false;
	facts.dos_major = static_cast<std::uint8_t>(values[0]);
	facts.dos_minor = static_cast<std::uint8_t>(values[1]);
	facts.memory_kb = static_cast<std::uint16_t>(values[2]);
	facts.model_byte = static_cast<std::uint8_t>(values[3]);
	return true;
}
} // namespace

// Runs the report as lumo does, with the given facts.
int main(int argc, char **argv)
{
	report_facts facts;
	if (argc < 2 || argc > 3 || !parse_facts(argv[1], facts) || (argc == 3 && std::strcmp(argv[2], "--break") != 0)) {
		std::fputs("usage: lumo_with_facts MAJOR,MINOR,MEMORY_KB,MODEL_BYTE [--break]\n", stderr);
		return 2;
	}
	console_start(report_profile());
	if (argc == 3)
		std::raise(SIGINT);
	write_report(facts);
	console_end();
}
