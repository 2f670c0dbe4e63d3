// kvantometrika: a computer speed test for a text terminal.
#include "console.h"
#include "speedtest.h"

// Starts the console services once and runs tests until the user answers "n".
int main()
{
	console_start(console_profile::speed_test);
	run_program();
}
