// Keyboard input: the decoder from terminal bytes to PC key texts, and the
// waiting keys of standard input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

// Decoder state: bytes of an unfinished escape sequence and the time its
// first byte arrived, and the decoded keys waiting in order.
struct key_decoder {
	std::string pending;
	std::int64_t pending_since_ms = 0;
	std::deque<std::string> keys;
};

// Most keys kept waiting; further ones are dropped like a full PC key buffer would.
inline constexpr std::size_t key_queue_limit = 4096;

// Feeds bytes read at a time in milliseconds.
void key_decoder_feed(key_decoder &decoder, const std::uint8_t *bytes, std::size_t length, std::int64_t now_ms);

// Resolves a lone Esc once about 25 ms have passed without the rest of a sequence.
void key_decoder_settle(key_decoder &decoder, std::int64_t now_ms);

// Takes the oldest decoded key; empty when none.
std::string key_decoder_take(key_decoder &decoder);

// Drops every waiting key and any unfinished sequence.
void keys_drop_waiting();
