// lumo: a one-shot system report. Starts the console, gathers the host's
// facts in the order version, memory, model byte, writes the report and ends.
#include "console.h"
#include "report.h"

// Runs the report from start to end; exit code 0.
int main()
{
	console_start(console_profile::report);

	report_facts facts;
	dos_version_value version = dos_version();
	facts.dos_major = version.major;
	facts.dos_minor = version.minor;
	facts.memory_kb = conventional_memory_kb();
	facts.model_byte = machine_model_byte();

	write_report(facts);
	console_end();
}
