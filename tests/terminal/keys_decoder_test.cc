// The key decoder: byte streams from a terminal against the PC key texts
// they must give, with the timing that tells a lone Esc from a sequence.
#include "terminal/keys.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using key_list = std::vector<std::string>;

// The key text of a key without a character code.
std::string scan(std::uint8_t code)
{
	return std::string{'\0', static_cast<char>(code)};
}

// Feeds bytes at a time in milliseconds.
void feed(key_decoder &decoder, const std::string &bytes, std::int64_t now_ms)
{
	key_decoder_feed(decoder, reinterpret_cast<const std::uint8_t *>(bytes.data()), bytes.size(), now_ms);
}

// Takes every waiting key, checking each is a well-formed key text.
key_list take_all(key_decoder &decoder)
{
	key_list keys;
	for (std::string key = key_decoder_take(decoder); !key.empty(); key = key_decoder_take(decoder)) {
		EXPECT_TRUE(is_key_text(key));
		keys.push_back(key);
	}
	return keys;
}

// The keys of a stream read in one piece and left long enough to settle.
key_list decode(const std::string &bytes)
{
	key_decoder decoder;
	feed(decoder, bytes, 1000);
	key_decoder_settle(decoder, 1000 + key_decoder_settle_ms);
	return take_all(decoder);
}

// Printable form of key texts for failure messages.
std::string show(const key_list &keys)
{
	std::string out;
	for (const std::string &key : keys) {
		out += "[";
		for (unsigned char c : key)
			out += (c >= 0x21 && c < 0x7F) ? std::string(1, static_cast<char>(c)) : std::to_string(c) + " ";
		out += "]";
	}
	return out;
}

struct stream_case {
	const char *name;
	std::string bytes;
	key_list expected;
};

// Every named key in its CSI, SS3, Linux-console and rxvt forms, with modifiers.
const std::vector<stream_case> named_keys = {
	{"CSI up", "\x1b[A", {scan(72)}},
	{"CSI down", "\x1b[B", {scan(80)}},
	{"CSI right", "\x1b[C", {scan(77)}},
	{"CSI left", "\x1b[D", {scan(75)}},
	{"CSI home", "\x1b[H", {scan(71)}},
	{"CSI end", "\x1b[F", {scan(79)}},
	{"SS3 up", "\x1bOA", {scan(72)}},
	{"SS3 down", "\x1bOB", {scan(80)}},
	{"SS3 right", "\x1bOC", {scan(77)}},
	{"SS3 left", "\x1bOD", {scan(75)}},
	{"SS3 home", "\x1bOH", {scan(71)}},
	{"SS3 end", "\x1bOF", {scan(79)}},
	{"vt home 1~", "\x1b[1~", {scan(71)}},
	{"insert 2~", "\x1b[2~", {scan(82)}},
	{"delete 3~", "\x1b[3~", {scan(83)}},
	{"vt end 4~", "\x1b[4~", {scan(79)}},
	{"page up 5~", "\x1b[5~", {scan(73)}},
	{"page down 6~", "\x1b[6~", {scan(81)}},
	{"rxvt home 7~", "\x1b[7~", {scan(71)}},
	{"rxvt end 8~", "\x1b[8~", {scan(79)}},
	{"SS3 F1", "\x1bOP", {scan(59)}},
	{"SS3 F2", "\x1bOQ", {scan(60)}},
	{"SS3 F3", "\x1bOR", {scan(61)}},
	{"SS3 F4", "\x1bOS", {scan(62)}},
	{"vt F1 11~", "\x1b[11~", {scan(59)}},
	{"vt F2 12~", "\x1b[12~", {scan(60)}},
	{"vt F3 13~", "\x1b[13~", {scan(61)}},
	{"vt F4 14~", "\x1b[14~", {scan(62)}},
	{"F5 15~", "\x1b[15~", {scan(63)}},
	{"F6 17~", "\x1b[17~", {scan(64)}},
	{"F7 18~", "\x1b[18~", {scan(65)}},
	{"F8 19~", "\x1b[19~", {scan(66)}},
	{"F9 20~", "\x1b[20~", {scan(67)}},
	{"F10 21~", "\x1b[21~", {scan(68)}},
	{"F11 23~", "\x1b[23~", {scan(133)}},
	{"F12 24~", "\x1b[24~", {scan(134)}},
	{"linux F1", "\x1b[[A", {scan(59)}},
	{"linux F2", "\x1b[[B", {scan(60)}},
	{"linux F3", "\x1b[[C", {scan(61)}},
	{"linux F4", "\x1b[[D", {scan(62)}},
	{"linux F5", "\x1b[[E", {scan(63)}},
	{"ctrl up", "\x1b[1;5A", {scan(72)}},
	{"shift left", "\x1b[1;2D", {scan(75)}},
	{"alt end", "\x1b[1;3F", {scan(79)}},
	{"old ctrl up", "\x1b[5A", {scan(72)}},
	{"ctrl delete", "\x1b[3;5~", {scan(83)}},
	{"shift F5", "\x1b[15;2~", {scan(63)}},
	{"ctrl F12", "\x1b[24;5~", {scan(134)}},
	{"shift F1 CSI", "\x1b[1;2P", {scan(59)}},
	{"ctrl F4 CSI", "\x1b[1;5S", {scan(62)}},
	{"shift F1 SS3", "\x1bO2P", {scan(59)}},
	{"rxvt ctrl insert", "\x1b[2^", {scan(82)}},
	{"rxvt shift insert", "\x1b[2$", {scan(82)}},
	{"rxvt ctrl shift F1", "\x1b[11@", {scan(59)}},
	{"rxvt shift up", "\x1b[a", {scan(72)}},
	{"rxvt ctrl left", "\x1bOd", {scan(75)}},
	{"keypad enter", "\x1bOM", {"\r"}},
	{"keypad 9", "\x1bOy", {"9"}},
	{"keypad minus", "\x1bOm", {"-"}},
};

// Plain keys, and the keys a PC keyboard would give for the terminal's bytes.
const std::vector<stream_case> plain_keys = {
	{"letters kept as typed", "yYnN", {"y", "Y", "n", "N"}},
	{"enter is CR", "\r", {"\r"}},
	{"line feed stays 10", "\n", {"\n"}},
	{"DEL backspace becomes 8", "\x7f", {"\b"}},
	{"ctrl-H backspace stays 8", "\b", {"\b"}},
	{"tab", "\t", {"\t"}},
	{"lone esc", "\x1b", {"\x1b"}},
	{"esc esc", "\x1b\x1b", {"\x1b", "\x1b"}},
	{"esc then a sequence", "\x1b\x1b[A", {"\x1b", scan(72)}},
	{"alt+y is one key, never y", "\x1by", {scan(21)}},
	{"alt+n is one key, never n", "\x1bn", {scan(49)}},
	{"alt+shift+n is alt+n", "\x1bN", {scan(49)}},
	{"alt+n between keys", "y\x1bnn", {"y", scan(49), "n"}},
	{"alt+1 and alt+0",
     "\x1b"
     "1\x1b"
     "0",
     {scan(120), scan(129)}},
	{"alt+shift+1 is alt+1", "\x1b!", {scan(120)}},
	{"alt+= and alt+/", "\x1b=\x1b/", {scan(131), scan(53)}},
	{"alt+space", "\x1b ", {scan(57)}},
	{"alt+enter", "\x1b\r", {scan(28)}},
	{"alt+tab", "\x1b\t", {scan(165)}},
	{"alt+backspace", "\x1b\x7f", {scan(14)}},
	{"alt+[ alone", "\x1b[", {scan(26)}},
	{"alt+shift+o alone", "\x1bO", {scan(24)}},
	{"ctrl+alt+a has no code: dropped",
     "\x1b\x01"
     "y",
     {"y"}},
	{"alt+utf-8 dropped whole",
     "\x1b\xc3\xa9"
     "n",
     {"n"}},
	{"ctrl-@ dropped", std::string("a\0b", 3), {"a", "b"}},
	{"two-byte utf-8 dropped whole", "\xc3\xa9y", {"y"}},
	{"three-byte utf-8 dropped whole",
     "a\xe2\x82\xac"
     "b",
     {"a", "b"}},
	{"four-byte utf-8 dropped whole", "\xf0\x9f\x98\x80n", {"n"}},
	{"stray continuation dropped", "\x80y", {"y"}},
	{"invalid lead byte dropped", "\xff\xc0y", {"y"}},
	{"cut utf-8 keeps the next byte", "\xe2\x82y", {"y"}},
	{"utf-8 cut by esc sequence", "\xe2\x1b[A", {scan(72)}},
};

// Sequences that name no key are dropped whole; what follows them is kept.
const std::vector<stream_case> unknown_sequences = {
	{"shift tab", "\x1b[Zy", {"y"}},
	{"unknown tilde number", "\x1b[99~y", {"y"}},
	{"keypad 5", "\x1b[E\x1b[G", {}},
	{"device attributes reply", "\x1b[?1;2cn", {"n"}},
	{"cursor position report", "\x1b[24;80Ry", {"y"}},
	{"sgr mouse report", "\x1b[<0;10;5M", {}},
	{"focus in and out", "\x1b[I\x1b[O", {}},
	{"three parameters", "\x1b[27;5;13~", {}},
	{"sub-parameters", "\x1b[1;5:3A", {}},
	{"intermediate byte", "\x1b[1 q", {}},
	{"bracketed paste marks", "\x1b[200~yn\x1b[201~", {"y", "n"}},
	{"unknown SS3", "\x1bOZy", {"y"}},
	{"unknown linux form", "\x1b[[Zy", {"y"}},
	{"cut by a control byte", "\x1b[1;\ry", {"\r", "y"}},
	{"cut by DEL", "\x1b[1\x7f", {"\b"}},
	{"overlong sequence", "\x1b[" + std::string(200, '1') + "Ay", {"y"}},
	{"overlong ends at a control byte", "\x1b[" + std::string(40, ';') + "\t", {"\t"}},
	{"huge parameter", "\x1b[99999999999999999999~y", {"y"}},
	{"keys around unknown", "a\x1b[Zb\x1b[3~c", {"a", "b", scan(83), "c"}},
};

// Mouse reports in every form a terminal sends, each one dropped whole:
// none of its bytes becomes a key, and what follows it is kept.
const std::vector<stream_case> mouse_reports = {
	{"x10 click at column 78 is no n", "\x1b[M n!", {}},
	{"x10 click at column 89 is no y", "\x1b[M y!", {}},
	{"x10 release then a key", "\x1b[M#n!y", {"y"}},
	{"x10 wheel", "\x1b[M`((", {}},
	{"x10 coordinates beyond 94", "\x1b[M \xc8\x90n", {"n"}},
	{"x10 coordinate bytes of esc and zero", std::string("\x1b[M \x1b\0y", 7), {"y"}},
	{"x10 coordinate bytes of control keys", "\x1b[M\r\t\x7fn", {"n"}},
	{"x10 coordinate bytes that look like a sequence", "\x1b[M\x1b[Ay", {"y"}},
	{"two x10 reports in a row", "\x1b[M n!\x1b[M#y!", {}},
	{"sgr press", "\x1b[<0;78;5M", {}},
	{"sgr release then a key", "\x1b[<0;89;5my", {"y"}},
	{"sgr wheel", "\x1b[<64;10;5M", {}},
	{"sgr beyond column 223", "\x1b[<0;300;120M", {}},
	{"urxvt press", "\x1b[32;78;5M", {}},
	{"urxvt release then a key", "\x1b[35;89;5Mn", {"n"}},
	{"keys around reports", "y\x1b[M n!n\x1b[<0;78;5Mq", {"y", "n", "q"}},
};

// Checks each case of a table.
void check_table(const std::vector<stream_case> &table)
{
	for (const stream_case &c : table) {
		key_list got = decode(c.bytes);
		EXPECT_EQ(got, c.expected) << c.name << ": got " << show(got) << ", want " << show(c.expected);
	}
}

// Checks each case of a table read in two pieces within the settle time,
// at every split point: the same keys, and nothing left unfinished.
void check_table_split_across_two_reads(const std::vector<stream_case> &table)
{
	for (const stream_case &c : table) {
		for (std::size_t split = 1; split < c.bytes.size(); split++) {
			key_decoder decoder;
			feed(decoder, c.bytes.substr(0, split), 0);
			key_decoder_settle(decoder, key_decoder_settle_ms - 1);
			feed(decoder, c.bytes.substr(split), key_decoder_settle_ms - 1);
			key_decoder_settle(decoder, key_decoder_settle_ms - 1);
			EXPECT_EQ(take_all(decoder), c.expected) << c.name << " split at " << split;
			EXPECT_TRUE(decoder.pending.empty());
		}
	}
}

TEST(key_decoder, named_keys_in_every_form)
{
	check_table(named_keys);
}

TEST(key_decoder, plain_keys)
{
	check_table(plain_keys);
}

TEST(key_decoder, unknown_sequences_dropped_whole)
{
	check_table(unknown_sequences);
}

TEST(key_decoder, mouse_reports_dropped_whole)
{
	check_table(mouse_reports);
}

TEST(key_decoder, mouse_reports_split_across_two_reads)
{
	// A report read in two pieces within the settle time is still dropped whole.
	check_table_split_across_two_reads(mouse_reports);
}

TEST(key_decoder, every_named_key_split_across_two_reads)
{
	// A sequence read in two pieces within the settle time is one key, at every split point.
	check_table_split_across_two_reads(named_keys);
}

TEST(key_decoder, lone_esc_counts_after_the_settle_time)
{
	key_decoder decoder;
	feed(decoder, "\x1b", 100);
	EXPECT_EQ(key_decoder_deadline(decoder), 100 + key_decoder_settle_ms);
	key_decoder_settle(decoder, 100);
	key_decoder_settle(decoder, 100 + key_decoder_settle_ms - 1);
	EXPECT_TRUE(take_all(decoder).empty());
	key_decoder_settle(decoder, 100 + key_decoder_settle_ms);
	EXPECT_EQ(take_all(decoder), key_list{"\x1b"});
	EXPECT_EQ(key_decoder_deadline(decoder), -1);
	// What comes later is read on its own.
	feed(decoder, "[A", 200);
	EXPECT_EQ(take_all(decoder), (key_list{"[", "A"}));
}

TEST(key_decoder, bytes_read_together_join_whatever_their_age)
{
	// Only settling applies the time: bytes fed before it join the sequence,
	// since a poll reads every waiting byte before it settles.
	key_decoder decoder;
	feed(decoder, "\x1b", 0);
	feed(decoder, "[B", 500);
	EXPECT_EQ(take_all(decoder), key_list{scan(80)});
}

TEST(key_decoder, unfinished_sequence_times_out_dropped)
{
	key_decoder decoder;
	feed(decoder, "y\x1b[1;", 0);
	key_decoder_settle(decoder, key_decoder_settle_ms);
	EXPECT_TRUE(decoder.pending.empty());
	EXPECT_EQ(take_all(decoder), key_list{"y"});
}

TEST(key_decoder, finish_resolves_at_once)
{
	key_decoder decoder;
	feed(decoder, "\x1b", 0);
	key_decoder_finish(decoder);
	EXPECT_EQ(take_all(decoder), key_list{"\x1b"});
	feed(decoder, "\x1b[2", 0);
	key_decoder_finish(decoder);
	EXPECT_TRUE(take_all(decoder).empty());
}

TEST(key_decoder, queue_holds_at_most_its_limit)
{
	key_decoder decoder;
	feed(decoder, std::string(key_queue_limit + 100, 'y'), 0);
	feed(decoder, "\x1b[A", 0);
	EXPECT_EQ(decoder.keys.size(), key_queue_limit);
	EXPECT_EQ(decoder.keys.back(), "y");
	// Room made by taking one key takes one more.
	EXPECT_EQ(key_decoder_take(decoder), "y");
	feed(decoder, "n", 0);
	EXPECT_EQ(decoder.keys.size(), key_queue_limit);
	EXPECT_EQ(decoder.keys.back(), "n");
}

TEST(key_decoder, reset_forgets_keys_and_unfinished_input)
{
	key_decoder decoder;
	feed(decoder, "yn\x1b[1", 0);
	key_decoder_reset(decoder);
	EXPECT_TRUE(decoder.keys.empty());
	EXPECT_TRUE(decoder.pending.empty());
	feed(decoder, "\xe2", 0);
	key_decoder_reset(decoder);
	feed(decoder, "\x82y", 0);
	EXPECT_EQ(take_all(decoder), key_list{"y"});
}

TEST(key_decoder, alt_with_a_key_read_apart_within_the_settle_time_is_one_key)
{
	key_decoder decoder;
	feed(decoder, "\x1b", 0);
	key_decoder_settle(decoder, key_decoder_settle_ms - 1);
	feed(decoder, "n", key_decoder_settle_ms - 1);
	EXPECT_EQ(take_all(decoder), key_list{scan(49)});
	// Past the settle time the Esc is a key of its own, and the n another.
	feed(decoder, "\x1b", 100);
	key_decoder_settle(decoder, 100 + key_decoder_settle_ms);
	feed(decoder, "n", 100 + key_decoder_settle_ms);
	EXPECT_EQ(take_all(decoder), (key_list{"\x1b", "n"}));
}

TEST(key_decoder, key_text_check)
{
	EXPECT_TRUE(is_key_text("y"));
	EXPECT_TRUE(is_key_text(scan(49)));
	EXPECT_TRUE(is_key_text(scan(131)));
	EXPECT_FALSE(is_key_text(scan(132)));
	EXPECT_FALSE(is_key_text(scan(29)));
	EXPECT_TRUE(is_key_text(scan(133)));
	EXPECT_TRUE(is_key_text(scan(68)));
	EXPECT_FALSE(is_key_text(scan(69)));
	EXPECT_FALSE(is_key_text(scan(15)));
	EXPECT_FALSE(is_key_text(std::string(1, '\0')));
	EXPECT_FALSE(is_key_text(""));
	EXPECT_FALSE(is_key_text("ab"));
}

} // namespace
