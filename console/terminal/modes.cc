// The terminal's modes: put on standard input, when it is a terminal, for
// reading single keys without echo, with Ctrl-C kept as the end key, and
// restored on every way out; the restores a signal handler needs are
// async-signal-safe.
#include "terminal/modes.h"

#include <atomic>
#include <termios.h>
#include <unistd.h>

namespace {

termios saved_modes{};
termios program_modes{};
std::atomic<bool> modes_applied{false};

// Whether this process owns the terminal's foreground, so that changing its modes does not stop it.
bool in_foreground()
{
	return tcgetpgrp(0) == getpgrp();
}

// Ctrl-C ends the program at any moment, at the prompt as during a test,
// where keys are not read: the terminal sends the signal for it. A
// terminal set to send none (stty -isig, raw, intr undef) sends it for
// Ctrl-C in the program's modes, and for Ctrl-C alone: its quit and stop
// keys stay without a signal. A key of the user's own choice for the
// signal (stty intr ^X) stays that key.
void keep_ctrl_c_ending(termios &modes)
{
	constexpr cc_t ctrl_c = 0x03;
	if (!(modes.c_lflag & ISIG)) {
		modes.c_lflag |= ISIG;
		modes.c_cc[VINTR] = ctrl_c;
		modes.c_cc[VQUIT] = _POSIX_VDISABLE;
		modes.c_cc[VSUSP] = _POSIX_VDISABLE;
	} else if (modes.c_cc[VINTR] == _POSIX_VDISABLE) {
		modes.c_cc[VINTR] = ctrl_c;
	}
}

} // namespace

void modes_apply_for_keys()
{
	if (!isatty(0) || tcgetattr(0, &saved_modes) != 0)
		return;
	program_modes = saved_modes;
	program_modes.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
	program_modes.c_iflag &= static_cast<tcflag_t>(~ICRNL); // Enter arrives as CR, as a PC keyboard gives it
	// A read returns at once, with nothing when nothing waits: a Ctrl-C
	// flushes the input between the poll that saw a key and its read,
	// and a blocking read would then wait for the next key.
	program_modes.c_cc[VMIN] = 0;
	program_modes.c_cc[VTIME] = 0;
	keep_ctrl_c_ending(program_modes);
	if (tcsetattr(0, TCSANOW, &program_modes) == 0)
		modes_applied.store(true);
}

void modes_restore()
{
	if (modes_applied.exchange(false))
		tcsetattr(0, TCSANOW, &saved_modes);
}

void modes_restore_from_signal()
{
	if (modes_applied.load())
		tcsetattr(0, TCSANOW, &saved_modes);
}

void modes_reapply_from_signal()
{
	if (modes_applied.load() && in_foreground())
		tcsetattr(0, TCSANOW, &program_modes);
}
