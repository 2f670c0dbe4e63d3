// The console services of the speed test with an exception that escapes
// while a tune sounds: the way out through std::terminate.
#include "console/console.h"
#include "speedtest-profile.h"

#include <stdexcept>

int main()
{
	console_start(speed_test_profile());
	play_notes("t250 d f");
	throw std::runtime_error("an exception nobody catches");
}
