// The face's start, end and error report (console.h): each hands on to the
// program's lifecycle, which alone starts and ends the program.
#include "console/console.h"

#include "lifecycle/session.h"

void console_start(const console_profile &profile)
{
	session_start(profile);
}

void console_end()
{
	finish_program(0);
}

void report_error(int error_number, int location)
{
	report_error_with_cause(error_number, location, "");
}
