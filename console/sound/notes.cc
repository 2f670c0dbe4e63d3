// The note language: note strings into notes of timer ticks and tone divisors.
#include "sound/notes.h"

#include "base/exact-scale.h"

namespace {
// Ticks of a whole note at tempo 1: 139825 / tempo gives a whole note at any tempo.
constexpr int whole_note_ticks_at_tempo_1 = 139825;

// Octave-0 divisors of the letters c, d, e, f, g, a, b (the scale is not equal-tempered).
constexpr int octave_0_divisors[7] = {18078, 16070, 14463, 13559, 12052, 10847, 9642};

// A digit count large enough for any tempo: longer numbers are out of range anyway.
constexpr int saturated_number = 1000000;

// Whether a character is a decimal digit.
bool is_digit(char c)
{
	return c >= '0' && c <= '9';
}

// The note of the current length and octave for a divisor.
note note_of(const note_state &state, int divisor)
{
	int whole = whole_note_ticks_at_tempo_1 / state.tempo;
	int ticks = whole / state.length;
	int silent = ticks / 8; // the last eighth of each note is silent
	return note{divisor, ticks - silent, silent};
}
} // namespace

int note_divisor(char letter, int octave)
{
	int index;
	switch (letter) {
	case 'c':
	case 'C': index = 0; break;
	case 'd':
	case 'D': index = 1; break;
	case 'e':
	case 'E': index = 2; break;
	case 'f':
	case 'F': index = 3; break;
	case 'g':
	case 'G': index = 4; break;
	case 'a':
	case 'A': index = 5; break;
	case 'b':
	case 'B': index = 6; break;
	default: return 0;
	}
	return octave_0_divisors[index] >> octave;
}

std::vector<note> parse_notes(note_state &state, std::string_view text)
{
	std::vector<note> notes;
	std::size_t at = 0;
	while (at < text.size()) {
		char c = text[at++];
		if (c == 't' || c == 'T') {
			// The number may follow after blanks; digits beyond any tempo saturate.
			while (at < text.size() && text[at] == ' ')
				at++;
			if (at == text.size() || !is_digit(text[at]))
				continue; // no number: the command is dropped
			int number = 0;
			while (at < text.size() && is_digit(text[at])) {
				number = number * 10 + (text[at] - '0');
				if (number > saturated_number)
					number = saturated_number;
				at++;
			}
			if (number >= lowest_tempo && number <= highest_tempo)
				state.tempo = number;
			continue;
		}
		int divisor = note_divisor(c, state.octave);
		if (divisor != 0)
			notes.push_back(note_of(state, divisor));
		// Any other character (blanks, digits, marks) is skipped.
	}
	return notes;
}

std::int64_t note_ticks_to_ns(std::int64_t ticks)
{
	// Exact for any count of ticks: ticks * 2048 * 10^9 alone would leave 64 bits.
	constexpr std::int64_t ns_per_second = 1000000000;
	return scale_exactly(ticks, cycles_per_note_tick * ns_per_second, timer_input_hz);
}

std::int64_t note_tick_sample(std::int64_t tick, std::int64_t rate)
{
	// Exact for any tick count a program can reach, like note_ticks_to_ns.
	return scale_exactly(tick, cycles_per_note_tick * rate, timer_input_hz);
}
