// The note player's timing: the foreground hold, the tail that runs on,
// the drain at the end, and the order and times of the tones it sounds.
#include "clock.h"
#include "sound/notes.h"
#include "tone_recorder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {
// Generous bound on any hold on a loaded machine: far above every tune here.
constexpr std::int64_t sanity_bound_ns = 2000000000;

// Nanoseconds of a count of note ticks.
std::int64_t ticks(std::int64_t count)
{
	return note_ticks_to_ns(count);
}

// The nanoseconds one notes_play call holds its caller.
std::int64_t hold_of(const std::string &text)
{
	std::int64_t before = monotonic_ns();
	notes_play(text);
	return monotonic_ns() - before;
}

// The divisors of the recorded switches, 0 for silence.
std::vector<int> divisors_of(const std::vector<tone_event> &events)
{
	std::vector<int> divisors;
	for (const tone_event &e : events)
		divisors.push_back(e.divisor);
	return divisors;
}

// Shows a measured figure in the test's output.
void show(const char *what, std::int64_t ns)
{
	std::printf("%s: %.6f s\n", what, static_cast<double>(ns) / 1e9);
}
} // namespace

TEST(note_player, start_tune_holds_252_ticks_and_the_drain_waits_for_its_tail)
{
	forget_recorded_tones();
	std::int64_t start = monotonic_ns();
	notes_play("t250 d f");
	std::int64_t released = monotonic_ns();
	notes_drain();
	std::int64_t drained = monotonic_ns();
	show("hold", released - start);
	show("hold and tail", drained - start);

	// The first note starts one tick after the call: 1 + 139 + (122 - 10) ticks.
	EXPECT_GE(released - start, ticks(252));
	EXPECT_LT(released - start, sanity_bound_ns);
	// The drain returns only after the second note's sounded part: 1 + 139 + 122 ticks.
	EXPECT_GE(drained - start, ticks(262));
	EXPECT_LT(drained - start, sanity_bound_ns);

	std::vector<tone_event> events = recorded_tones();
	ASSERT_EQ(divisors_of(events), (std::vector<int>{1004, 0, 847, 0, 0}));
	// No switch comes before its time on the tick grid of the call.
	EXPECT_GE(events[0].at_ns - start, ticks(1));
	EXPECT_GE(events[1].at_ns - start, ticks(1 + 122));
	EXPECT_GE(events[2].at_ns - start, ticks(1 + 139));
	EXPECT_GE(events[3].at_ns - start, ticks(1 + 139 + 122));
}

TEST(note_player, a_busy_player_appends_and_the_tempo_stays_for_the_next_string)
{
	forget_recorded_tones();
	std::int64_t start = monotonic_ns();
	notes_play("t250 d f");
	std::int64_t second = monotonic_ns();
	notes_play("a c"); // no tempo: 250 from the first string
	std::int64_t released = monotonic_ns();
	notes_drain();
	show("second hold", released - second);

	// Either appended after the first tune's tail or started afresh: never sooner.
	EXPECT_GE(released - start, ticks(252 + 252));
	// At tempo 250 the second hold is about 278 ticks (0.48 s); at the start
	// tempo of 120 it would be about 563 ticks (0.97 s).
	EXPECT_LT(released - second, 800000000);
	EXPECT_EQ(divisors_of(recorded_tones()), (std::vector<int>{1004, 0, 847, 0, 677, 0, 1129, 0, 0}));
}

TEST(note_player, strings_without_notes_return_at_once_and_keep_their_tempo)
{
	forget_recorded_tones();
	EXPECT_LT(hold_of(""), 100000000);
	EXPECT_LT(hold_of("t250"), 100000000);
	EXPECT_LT(hold_of("x y z"), 100000000);
	std::int64_t hold = hold_of("d f"); // tempo 250 from above
	notes_drain();
	EXPECT_GE(hold, ticks(252));
	EXPECT_LT(hold, 800000000);
	EXPECT_EQ(divisors_of(recorded_tones()), (std::vector<int>{1004, 0, 847, 0, 0}));
}

TEST(note_player, drain_without_notes_only_turns_the_sound_off_and_the_player_starts_again)
{
	forget_recorded_tones();
	notes_drain();
	notes_drain();
	EXPECT_EQ(divisors_of(recorded_tones()), (std::vector<int>{0, 0}));
	for (int round = 0; round < 3; round++) {
		std::int64_t hold = hold_of("t250 a c");
		notes_drain();
		EXPECT_GE(hold, ticks(252)) << "round " << round;
		EXPECT_LT(hold, sanity_bound_ns) << "round " << round;
	}
	EXPECT_EQ(recorded_tones().size(), 2u + 3u * 5u);
}
