// The face's key operations: the screen is brought up to date, the keyboard
// is asked (it notes the end of the input itself), and the lifecycle alone
// ends the program (an end request, the end of the input).
#include "console/console.h"

#include "lifecycle/session.h"
#include "terminal/keyboard.h"
#include "terminal/tty.h"

std::string poll_key()
{
	tty_refresh();
	act_on_output_failure();
	// An end of the input noticed by an earlier poll ends the program now:
	// the prompt written since then stands on the screen.
	act_on_input_end();
	return keyboard_take_key();
}

void await_key(int milliseconds)
{
	tty_show_waiting();
	act_on_output_failure();
	keyboard_wait(milliseconds);
	// A reader or a terminal that went away while the program waited ends it now.
	tty_check_output();
	act_on_output_failure();
	act_on_end_request();
}
