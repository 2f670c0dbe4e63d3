// The note language: strings into notes, the note state and the tick arithmetic.
#include "sound/notes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {
// A quarter note at a tempo, as the timer ticks give it.
struct quarter_ticks {
	int tempo;
	int sounded;
	int silent;
};

// One parse case: the state's tempo before, the text, the notes and the tempo after.
struct parse_case {
	int tempo_before;
	std::string text;
	std::vector<note> notes;
	int tempo_after;
};

constexpr note d_at_250{1004, 122, 17};
constexpr note f_at_250{847, 122, 17};
constexpr note a_at_250{677, 122, 17};
constexpr note c_at_250{1129, 122, 17};
constexpr note d_at_120{1004, 255, 36};

// Compares two notes field by field.
bool same_note(const note &a, const note &b)
{
	return a.divisor == b.divisor && a.sounded_ticks == b.sounded_ticks && a.silent_ticks == b.silent_ticks;
}

// The notes as readable text for failure messages.
std::string describe(const std::vector<note> &notes)
{
	std::string text;
	for (const note &n : notes)
		text += "{" + std::to_string(n.divisor) + "," + std::to_string(n.sounded_ticks) + "," +
		        std::to_string(n.silent_ticks) + "} ";
	return text;
}
} // namespace

TEST(parse_notes, strings_of_the_language)
{
	const parse_case cases[] = {
		{120, "t250 d f", {d_at_250, f_at_250}, 250}, // the start tune
		{120, "t250 a c", {a_at_250, c_at_250}, 250}, // the end tune
		{120, "T250 D F", {d_at_250, f_at_250}, 250}, // upper case plays the same
		{120, "t250df", {d_at_250, f_at_250}, 250},   // blanks are not needed
		{120, "  t250   d  ", {d_at_250}, 250},       // blanks are skipped
		{120, "t 250 d", {d_at_250}, 250},            // blanks between command and number
		{120, "d", {d_at_120}, 120},                  // start tempo 120
		{120, "", {}, 120},
		{120, "t250", {}, 250},           // a tempo alone plays nothing
		{120, "t32", {}, 32},             // lowest tempo
		{120, "t255", {}, 255},           // highest tempo
		{120, "t0250", {}, 250},          // leading zeros
		{120, "t31 d", {d_at_120}, 120},  // below the range: dropped
		{120, "t256 d", {d_at_120}, 120}, // above the range: dropped
		{120, "t0 d", {d_at_120}, 120},
		{120, "t d", {d_at_120}, 120},                     // no number: dropped
		{120, "dt", {d_at_120}, 120},                      // command at the end with no number
		{120, "t99999999999999999999 d", {d_at_120}, 120}, // a huge number neither overflows nor sets
		{250, "d", {d_at_250}, 250},                       // the tempo of an earlier string stays
		{250, "t31 d", {d_at_250}, 250},                   // a dropped tempo leaves the earlier one
		{120, "x#d1+-!h", {d_at_120}, 120},                // other characters are skipped
		{120, "t250 d t120 d", {d_at_250, d_at_120}, 120}, // tempo changes within a string
	};
	for (const parse_case &c : cases) {
		note_state state;
		state.tempo = c.tempo_before;
		std::vector<note> notes = parse_notes(state, c.text);
		SCOPED_TRACE("text \"" + c.text + "\" gave " + describe(notes));
		ASSERT_EQ(notes.size(), c.notes.size());
		for (std::size_t i = 0; i < notes.size(); i++)
			EXPECT_TRUE(same_note(notes[i], c.notes[i])) << "note " << i;
		EXPECT_EQ(state.tempo, c.tempo_after);
		EXPECT_EQ(state.octave, 4);
		EXPECT_EQ(state.length, 4);
	}
}

TEST(parse_notes, state_starts_at_120_4_4_and_keeps_the_tempo_across_strings)
{
	note_state state;
	EXPECT_EQ(state.tempo, 120);
	EXPECT_EQ(state.octave, 4);
	EXPECT_EQ(state.length, 4);
	parse_notes(state, "t250 d f");
	std::vector<note> end_tune = parse_notes(state, "a c");
	ASSERT_EQ(end_tune.size(), 2u);
	EXPECT_TRUE(same_note(end_tune[0], a_at_250));
	EXPECT_TRUE(same_note(end_tune[1], c_at_250));
}

TEST(parse_notes, quarter_note_ticks_at_several_tempi)
{
	// Whole = 139825 / tempo, quarter = whole / 4, silent = quarter / 8, all integer.
	const quarter_ticks cases[] = {{120, 255, 36}, {250, 122, 17}, {32, 956, 136}, {255, 120, 17}};
	for (const quarter_ticks &c : cases) {
		note_state state;
		std::vector<note> notes = parse_notes(state, "t" + std::to_string(c.tempo) + "c");
		ASSERT_EQ(notes.size(), 1u) << "tempo " << c.tempo;
		EXPECT_EQ(notes[0].sounded_ticks, c.sounded) << "tempo " << c.tempo;
		EXPECT_EQ(notes[0].silent_ticks, c.silent) << "tempo " << c.tempo;
	}
}

TEST(parse_notes, divisors_of_every_letter_in_both_cases)
{
	const struct {
		char letter;
		int octave_4_divisor;
	} scale[] = {{'c', 1129}, {'d', 1004}, {'e', 903}, {'f', 847}, {'g', 753}, {'a', 677}, {'b', 602}};
	for (const auto &s : scale) {
		char upper = static_cast<char>(s.letter - 'a' + 'A');
		EXPECT_EQ(note_divisor(s.letter, 4), s.octave_4_divisor) << s.letter;
		EXPECT_EQ(note_divisor(upper, 4), s.octave_4_divisor) << upper;
		note_state state;
		std::vector<note> notes = parse_notes(state, std::string{s.letter, upper});
		ASSERT_EQ(notes.size(), 2u) << s.letter;
		EXPECT_EQ(notes[0].divisor, s.octave_4_divisor) << s.letter;
		EXPECT_EQ(notes[1].divisor, s.octave_4_divisor) << upper;
	}
	EXPECT_EQ(note_divisor('c', 0), 18078);
	EXPECT_EQ(note_divisor('b', 0), 9642);
	EXPECT_EQ(note_divisor('h', 4), 0);
	EXPECT_EQ(note_divisor(' ', 4), 0);
}

TEST(parse_notes, ticks_to_nanoseconds_exact_and_without_overflow)
{
	EXPECT_EQ(note_ticks_to_ns(0), 0);
	EXPECT_EQ(note_ticks_to_ns(1), 1716421);
	EXPECT_EQ(note_ticks_to_ns(252), 432538259); // the start tune's hold
	EXPECT_EQ(note_ticks_to_ns(1193180), 2048000000000);
	EXPECT_EQ(note_ticks_to_ns(1000000000), 1716421663118724); // weeks of ticks
}

TEST(note_samples, the_tunes_in_samples_at_44100_and_48000_hz_without_drift)
{
	// The note boundaries of both tunes at tempo 250, played one after the
	// other from tick 1: each note 122 ticks sounded and 17 silent.
	const std::int64_t boundary_ticks[] = {1, 123, 140, 262, 279, 401, 418, 540, 557};
	struct rate_case {
		std::int64_t rate;
		std::int64_t samples[9]; // floor(tick * 2048 * rate / 1193180)
	};
	const rate_case cases[] = {
		{44100, {75, 9310, 10597, 19831, 21118, 30353, 31640, 40874, 42161}},
		{48000, {82, 10133, 11534, 21585, 22986, 33037, 34438, 44489, 45890}},
	};
	for (const rate_case &c : cases)
		for (int i = 0; i < 9; i++)
			EXPECT_EQ(note_tick_sample(boundary_ticks[i], c.rate), c.samples[i]) << c.rate << " Hz, boundary " << i;
	// Lengths taken from the absolute ticks alternate where one note's worth
	// would be rounded alike every time: at 48000 Hz a silent part is 1401
	// samples here, where 17 ticks alone round down to 1400, which would lose
	// a sample a note.
	EXPECT_EQ(note_tick_sample(17, 48000), 1400);
	EXPECT_EQ(note_tick_sample(122, 44100), 9234);
	// Far into a long run the position is still the exact product.
	EXPECT_EQ(note_tick_sample(1193180007, 48000), 98304000576);
	EXPECT_EQ(note_tick_sample(1193180007, 44100), 90316800529);
}
