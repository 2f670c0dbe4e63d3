// The note player's timing: the foreground hold, the tail that runs on,
// the drain at the end, and the order and times of the tones it sounds;
// an end request that releases the caller at once and the abandon that
// drops the rest.
#include "base/clock.h"
#include "end_request_stand_in.h"
#include "sound/notes.h"
#include "tone_recorder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {
// Generous bound on any hold on a loaded machine: far above every tune here.
constexpr std::int64_t sanity_bound_ns = 2000000000;

// Nanoseconds of a count of note ticks.
std::int64_t ticks(std::int64_t count)
{
	return note_ticks_to_ns(count);
}

// The nanoseconds one notes_queue_and_wait call holds its caller.
std::int64_t hold_of(const std::string &text)
{
	std::int64_t before = monotonic_ns();
	notes_queue_and_wait(text);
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

// Waits until the first tone of a tune has been switched on (the recorder
// has a sounding divisor); false when none came within the sanity bound.
bool wait_for_first_tone()
{
	std::int64_t deadline = monotonic_ns() + sanity_bound_ns;
	while (monotonic_ns() < deadline) {
		for (const tone_event &e : recorded_tones())
			if (e.divisor > 0)
				return true;
		std::this_thread::sleep_for(std::chrono::milliseconds(1));
	}
	return false;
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
	notes_queue_and_wait("t250 d f");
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
	notes_queue_and_wait("t250 d f");
	std::int64_t second = monotonic_ns();
	notes_queue_and_wait("a c"); // no tempo: 250 from the first string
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
		// The drain returns as the last note's sound ends: the next tune is
		// appended after the silent tail still to run (251 ticks to its
		// release from there, however little of the tail a busy machine
		// leaves), or starts afresh a tick from now (252 ticks).
		EXPECT_GE(hold, ticks(251)) << "round " << round;
		EXPECT_LT(hold, sanity_bound_ns) << "round " << round;
	}
	EXPECT_EQ(recorded_tones().size(), 2u + 3u * 5u);
}

// "t32 c d e f": four quarter notes of 1092 ticks (956 sounded) at tempo 32;
// the call holds its caller 1 + 3 * 1092 + 946 = 4223 ticks, about 7.2 s,
// far beyond the sanity bound.
constexpr const char *long_tune = "t32 c d e f";

TEST(note_player, an_end_request_releases_the_caller_and_the_abandon_drops_the_queue_with_the_tone_off)
{
	forget_recorded_tones();
	forget_end_request();
	std::int64_t start = monotonic_ns();
	std::thread requester([] {
		wait_for_first_tone(); // into the first note
		request_end_for_test();
	});
	notes_queue_and_wait(long_tune);
	std::int64_t released = monotonic_ns();
	requester.join();
	show("released after", released - start);
	// Far below the hold of about 7.2 s: a sanity bound for the end request in the first note.
	EXPECT_LT(released - start, sanity_bound_ns) << "the call was not released by the end request";

	std::int64_t abandoned = monotonic_ns();
	notes_abandon();
	std::int64_t returned = monotonic_ns();
	show("abandon", returned - abandoned);
	std::vector<tone_event> events = recorded_tones();
	// The first note sounded; the abandon switched it off and closed the
	// device at once: no later note started.
	ASSERT_EQ(divisors_of(events), (std::vector<int>{1129, 0, closed_at_once}));
	EXPECT_GE(events[1].at_ns, abandoned) << "the tone went off before the abandon";
	EXPECT_LT(returned - abandoned, sanity_bound_ns);

	// Nothing is left queued: the drain has nothing to wait for, and no note sounds meanwhile.
	forget_end_request();
	std::int64_t before_drain = monotonic_ns();
	notes_drain();
	EXPECT_LT(monotonic_ns() - before_drain, sanity_bound_ns);
	EXPECT_EQ(divisors_of(recorded_tones()), (std::vector<int>{1129, 0, closed_at_once, 0}));

	// The player starts afresh for the next string, whole and on its own tick grid.
	forget_recorded_tones();
	std::int64_t hold = hold_of("t250 d f");
	notes_drain();
	EXPECT_GE(hold, ticks(252));
	EXPECT_EQ(divisors_of(recorded_tones()), (std::vector<int>{1004, 0, 847, 0, 0}));
}

TEST(note_player, a_drain_after_an_end_request_drops_the_rest_at_once)
{
	forget_recorded_tones();
	forget_end_request();
	std::thread requester([] {
		wait_for_first_tone(); // into the first note
		request_end_for_test();
	});
	notes_queue_and_wait(long_tune); // released by the request
	requester.join();
	std::int64_t before_drain = monotonic_ns();
	notes_drain();
	EXPECT_LT(monotonic_ns() - before_drain, sanity_bound_ns) << "the drain waited for the queue";
	EXPECT_EQ(divisors_of(recorded_tones()), (std::vector<int>{1129, 0, closed_at_once}));
	forget_end_request();
}

TEST(note_player, a_call_made_after_the_end_request_is_released_at_once)
{
	forget_recorded_tones();
	forget_end_request();
	request_end_for_test(); // already asked for: Ctrl-C before the tune
	std::int64_t hold = hold_of(long_tune);
	notes_abandon();
	EXPECT_LT(hold, sanity_bound_ns);
	// At most the first note had begun; the close at once ends the record.
	std::vector<int> divisors = divisors_of(recorded_tones());
	ASSERT_FALSE(divisors.empty());
	EXPECT_EQ(divisors.back(), closed_at_once);
	for (int divisor : divisors)
		EXPECT_TRUE(divisor == 1129 || divisor == 0 || divisor == closed_at_once) << divisor;
	forget_end_request();
}
