// Fuzz target for the key decoder: any byte stream, read in any pieces at
// any times, gives only well-formed key texts, and the decoder's unfinished
// sequence and its queue stay within their bounds.
//
// The input is a list of pieces. Each piece starts with two control bytes:
// the first gives the piece's length (low 5 bits) and how far the clock
// moves before it is read (high 3 bits); the second chooses what follows
// the read (settle, take keys, finish, reset, read the piece many times).
#include "terminal/keys.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace {

// Stops the run with a message; libFuzzer keeps the input that caused it.
[[noreturn]] void fail(const char *what)
{
	std::fprintf(stderr, "fuzz_keys: %s\n", what);
	std::abort();
}

// Whether a scan code is one the decoder may give, listed here on its own
// rather than taken from the decoder.
bool known_scan(unsigned char scan)
{
	static const unsigned char scans[] = {
		72, 80, 75, 77, 71, 79, 73, 81, 82, 83, 59, 60, 61, 62, 63, 64, 65, 66, 67, 68, 133, 134,
		// Alt keys: Backspace, the letter rows, Enter, the punctuation, space, 1 to =, Tab.
		14, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 43, 44,
		45, 46, 47, 48, 49, 50, 51, 52, 53, 57, 120, 121, 122, 123, 124, 125, 126, 127, 128, 129, 130, 131, 165};
	return std::find(std::begin(scans), std::end(scans), scan) != std::end(scans);
}

// Checks one key text: one non-zero character, or a zero byte and a known scan code.
void check_key(const std::string &key)
{
	if (key.size() == 1) {
		if (key[0] == '\0')
			fail("a one-character key of zero");
		return;
	}
	if (key.size() != 2)
		fail("a key text that is neither one nor two characters");
	if (key[0] != '\0')
		fail("a two-character key that does not start with zero");
	if (!known_scan(static_cast<unsigned char>(key[1])))
		fail("an unknown scan code");
}

// Checks the decoder's bounds and the shape of what it holds.
void check_state(const key_decoder &decoder)
{
	if (decoder.pending.size() > key_sequence_limit)
		fail("the unfinished sequence grew past its bound");
	if (!decoder.pending.empty() && decoder.pending[0] != '\x1b')
		fail("an unfinished sequence that does not start with Esc");
	if (decoder.keys.size() > key_queue_limit)
		fail("the queue grew past its limit");
	if (decoder.utf8_remaining > 3)
		fail("a UTF-8 character longer than four bytes");
}

// Checks the keys added behind the first `before` ones (keys are only added at the back).
void check_new_keys(const key_decoder &decoder, std::size_t before)
{
	if (decoder.keys.size() < before)
		fail("keys vanished without being taken");
	for (std::size_t i = before; i < decoder.keys.size(); i++)
		check_key(decoder.keys[i]);
}

// Takes up to the given number of keys, checking each.
void take_keys(key_decoder &decoder, std::size_t most)
{
	for (std::size_t i = 0; i < most; i++) {
		std::string key = key_decoder_take(decoder);
		if (key.empty()) {
			if (!decoder.keys.empty())
				fail("an empty key taken while keys wait");
			return;
		}
		check_key(key);
	}
}

} // namespace

// Runs the decoder over one input; every finding aborts.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
	static const std::int64_t clock_steps[8] = {0, 1, 5, 12, 24, 25, 26, 1000};
	key_decoder decoder;
	std::int64_t now = 0;
	std::size_t at = 0;
	while (at < size) {
		std::uint8_t shape = data[at++];
		std::uint8_t actions = at < size ? data[at++] : 0;
		std::size_t length = std::min<std::size_t>(shape & 0x1F, size - at);
		now += clock_steps[shape >> 5];
		int repeats = (actions & 0x40) ? 150 : 1;
		std::size_t before = decoder.keys.size();
		for (int r = 0; r < repeats; r++)
			key_decoder_feed(decoder, data + at, length, now);
		at += length;
		check_state(decoder);
		check_new_keys(decoder, before);
		before = decoder.keys.size();
		if (actions & 0x01)
			key_decoder_settle(decoder, now);
		check_new_keys(decoder, before);
		if (actions & 0x02)
			take_keys(decoder, 1);
		if (actions & 0x04)
			take_keys(decoder, key_queue_limit);
		std::int64_t deadline = key_decoder_deadline(decoder);
		if ((deadline >= 0) != !decoder.pending.empty())
			fail("a deadline without an unfinished sequence, or none with one");
		before = decoder.keys.size();
		if (actions & 0x08) {
			key_decoder_settle(decoder, deadline);
			if (deadline >= 0 && !decoder.pending.empty())
				fail("an unfinished sequence outlived its deadline");
		}
		if ((actions & 0xB0) == 0xB0)
			key_decoder_finish(decoder);
		check_new_keys(decoder, before);
		if (actions == 0xFF) {
			key_decoder_reset(decoder);
			if (!decoder.keys.empty() || !decoder.pending.empty())
				fail("a reset kept something");
		}
		check_state(decoder);
	}
	std::size_t before = decoder.keys.size();
	key_decoder_finish(decoder);
	check_new_keys(decoder, before);
	if (!decoder.pending.empty() || decoder.utf8_remaining != 0)
		fail("finish left something unfinished");
	check_state(decoder);
	take_keys(decoder, key_queue_limit + 1);
	return 0;
}
