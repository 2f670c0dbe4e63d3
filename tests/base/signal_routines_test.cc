// The signal owner's places for the layers' restore and resume routines:
// as many layers as there are places register, one more is a fault of the
// program's making and ends it at once with a message.
#include "process/signals.h"

#include <cstdlib>
#include <gtest/gtest.h>

namespace {

void no_routine() {}

TEST(signal_routines, four_layers_register_and_a_fifth_aborts_with_a_message)
{
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	EXPECT_EXIT(
		{
			for (int layer = 0; layer < 4; layer++)
				signals_register_routines(no_routine, nullptr);
			std::_Exit(0);
		},
		::testing::ExitedWithCode(0), "");
	EXPECT_DEATH(
		{
			for (int layer = 0; layer < 5; layer++)
				signals_register_routines(no_routine, nullptr);
			std::_Exit(0);
		},
		"signals_register_routines: more than 4 layers register routines");
}

} // namespace
