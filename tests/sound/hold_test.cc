// The tune hold and the note times against the tick arithmetic, exactly:
// with the clock recorded, the time the foreground call sleeps towards and
// the times of the player's switches are checked to the nanosecond against
// the ticks of 2048 / 1193180 s counted from the call's reading of the
// clock. A hold too long fails as well as one too short.
#include "sound/notes.h"
#include "recorded_clock.h"
#include "tone_recorder.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {
// The uses of the clock by one thread, readings or deadlines.
std::vector<std::int64_t> uses_by(const std::vector<clock_use> &uses, std::thread::id thread, bool deadlines)
{
	std::vector<std::int64_t> found;
	for (const clock_use &use : uses)
		if (use.thread == thread && use.is_deadline == deadlines)
			found.push_back(use.ns);
	return found;
}
} // namespace

TEST(tune_hold, the_start_tune_holds_exactly_252_ticks_and_its_notes_keep_the_tick_grid)
{
	forget_recorded_tones();
	forget_clock_uses();
	notes_queue_and_wait("t250 d f");
	std::vector<clock_use> during_call = recorded_clock_uses();
	notes_drain();
	std::vector<clock_use> uses = recorded_clock_uses();

	std::thread::id main_thread = std::this_thread::get_id();
	std::vector<std::int64_t> readings = uses_by(during_call, main_thread, false);
	std::vector<std::int64_t> waits = uses_by(during_call, main_thread, true);
	ASSERT_FALSE(readings.empty());
	ASSERT_EQ(waits.size(), 1u);
	// Tick 0 is the call's reading of the clock; the hold ends 1 + 139 + 112 ticks on.
	std::int64_t origin = readings.front();
	EXPECT_EQ(waits[0] - origin, 432538259); // 252 ticks: 0.43254 s
	EXPECT_EQ(waits[0] - origin, note_ticks_to_ns(252));

	// The player sleeps towards each note's start and the end of its sounded part.
	std::vector<std::int64_t> player_waits;
	for (const clock_use &use : uses)
		if (use.thread != main_thread && use.is_deadline)
			player_waits.push_back(use.ns - origin);
	EXPECT_EQ(player_waits, (std::vector<std::int64_t>{1716421, 211119864, 240299032, 449702475}))
		<< "ticks 1, 123, 140 and 262";
	std::vector<tone_event> tones = recorded_tones();
	ASSERT_EQ(tones.size(), 5u);
	EXPECT_EQ(tones[0].divisor, 1004);
	EXPECT_EQ(tones[2].divisor, 847);
}
