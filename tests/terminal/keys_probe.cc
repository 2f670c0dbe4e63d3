// A small program that shows the keys it polls, one a row, so that a test
// can type at it on a pseudo-terminal and read what arrived. Row 1 says
// "ready"; key n stands on row 2 + (n - 1) % 20 as "n text", where text is
// the character for a printable key, its code for a control key, and
// "0:scan" for a key without a character code.
//
// Keys with a meaning: "q" ends; "b" is busy for 300 ms without polling;
// "d" is busy for 1 s and then drops the keys that waited meanwhile.
#include "console/console.h"
#include "speedtest-profile.h"
#include "terminal/keyboard.h"
#include "terminal/keys.h"

#include <string>

#include <time.h>

namespace {

// The key in the form the rows show.
std::string shown(const std::string &key)
{
	if (key.size() == 2 && key[0] == '\0')
		return "0:" + std::to_string(static_cast<unsigned char>(key[1]));
	auto code = static_cast<unsigned char>(key[0]);
	if (code > 0x20 && code < 0x7F)
		return key;
	return std::to_string(code);
}

// Sleeps without looking at the keyboard, as a running test does.
void stay_busy(int milliseconds)
{
	timespec pause{milliseconds / 1000, (milliseconds % 1000) * 1000L * 1000L};
	while (nanosleep(&pause, &pause) != 0) {
	}
}

} // namespace

// Polls keys and shows each until "q".
int main()
{
	console_start(speed_test_profile());
	place_cursor(1, 1);
	write_text("ready");
	end_line();
	int count = 0;
	for (;;) {
		std::string key = poll_key();
		if (key.empty()) {
			await_key(30);
			continue;
		}
		count++;
		place_cursor(2 + (count - 1) % 20, 1);
		write_text(std::to_string(count) + " " + shown(key) + "      ");
		end_line();
		if (key == "q")
			console_end();
		if (key == "b" || key == "d") {
			poll_key(); // sends the row before the pause
			stay_busy(key == "b" ? 300 : 1000);
		}
		if (key == "d")
			keys_drop_waiting();
	}
}
