// Keyboard input: the decoder from terminal bytes to PC key texts, and the
// waiting keys of standard input.
//
// A key text is one character for a key with a character code (Enter 13,
// Backspace 8, Tab 9, Esc 27, letters and digits as they are), or a zero
// byte followed by the PC scan code for a key without one (arrows, Home,
// End, PgUp, PgDn, Ins, Del, F1-F12) and for Alt with a key (Alt-n is a
// zero byte and 49, the scan code of the N key). The decoder is pure: it is handed
// bytes and the time they were read, and keeps no clock of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

// Decoder state: bytes of an unfinished escape sequence and the time its
// first byte arrived, the rest of a UTF-8 character being skipped, and the
// decoded keys waiting in order.
struct key_decoder {
	std::string pending;
	std::int64_t pending_since_ms = 0;
	bool overlong = false;           // a sequence past its bound, swallowed to its final byte
	std::uint8_t utf8_remaining = 0; // continuation bytes of a skipped UTF-8 character
	std::deque<std::string> keys;
};

// Most keys kept waiting; further ones are dropped like a full PC key buffer would.
inline constexpr std::size_t key_queue_limit = 4096;

// Most bytes of an escape sequence kept; a longer one is dropped whole.
inline constexpr std::size_t key_sequence_limit = 32;

// How long an Esc may wait for the rest of a sequence before it counts as the Esc key.
inline constexpr std::int64_t key_decoder_settle_ms = 25;

// PC scan codes of the keys without a character code.
inline constexpr std::uint8_t scan_up = 72;
inline constexpr std::uint8_t scan_down = 80;
inline constexpr std::uint8_t scan_left = 75;
inline constexpr std::uint8_t scan_right = 77;
inline constexpr std::uint8_t scan_home = 71;
inline constexpr std::uint8_t scan_end = 79;
inline constexpr std::uint8_t scan_page_up = 73;
inline constexpr std::uint8_t scan_page_down = 81;
inline constexpr std::uint8_t scan_insert = 82;
inline constexpr std::uint8_t scan_delete = 83;
inline constexpr std::uint8_t scan_f1 = 59; // F1-F10 are 59-68
inline constexpr std::uint8_t scan_f11 = 133;
inline constexpr std::uint8_t scan_f12 = 134;
inline constexpr std::uint8_t scan_alt_1 = 120; // Alt-1 to Alt-0, Alt--, Alt-= are 120-131
inline constexpr std::uint8_t scan_alt_tab = 165;

// Feeds bytes read at a time in milliseconds. Timing is applied only by
// key_decoder_settle, so bytes read together always join one sequence.
void key_decoder_feed(key_decoder &decoder, const std::uint8_t *bytes, std::size_t length, std::int64_t now_ms);

// Resolves a lone Esc once about 25 ms have passed without the rest of a sequence.
void key_decoder_settle(key_decoder &decoder, std::int64_t now_ms);

// Resolves whatever is unfinished at once, for the end of the input.
void key_decoder_finish(key_decoder &decoder);

// The time by which key_decoder_settle will resolve the unfinished sequence; -1 when none.
std::int64_t key_decoder_deadline(const key_decoder &decoder);

// Takes the oldest decoded key; empty when none.
std::string key_decoder_take(key_decoder &decoder);

// Forgets every waiting key and any unfinished sequence or character.
void key_decoder_reset(key_decoder &decoder);

// True for a text the decoder may give: one character, or a zero byte and a known scan code.
bool is_key_text(const std::string &text);

// Drops every waiting key and any unfinished sequence.
void keys_drop_waiting();
