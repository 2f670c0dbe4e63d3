// Messages fitted to an 80-column console: broken between words, never inside one.
#include "base/message.h"

#include <gtest/gtest.h>

namespace {
struct fit_case {
	const char *text;
	std::size_t columns;
	const char *fitted;
};

const fit_case fit_cases[] = {
	{"short line", 80, "short line"},
	{"kvantometrika: KVMTR31.KVM: Permission denied (error 75 at 140)", 80,
     "kvantometrika: KVMTR31.KVM: Permission denied (error 75 at 140)"},
	{"one two three four", 9, "one two\nthree\nfour"},
	{"one two three", 7, "one two\nthree"},
	{"a verylongword b", 5, "a\nverylongword\nb"},
	{"first line\nsecond one here", 10, "first line\nsecond one\nhere"},
	{"\xc3\xa9\xc3\xa9\xc3\xa9 \xc3\xa9\xc3\xa9", 6, "\xc3\xa9\xc3\xa9\xc3\xa9 \xc3\xa9\xc3\xa9"},
	{"", 80, ""},
	// Wide characters take two columns, combining ones none.
	{"\u6f22\u5b57\u6f22 \u5b57\u6f22", 6, "\u6f22\u5b57\u6f22\n\u5b57\u6f22"},
	{"e\u0301e\u0301e\u0301 e\u0301e\u0301", 6, "e\u0301e\u0301e\u0301 e\u0301e\u0301"},
	{"ends with a line end\n", 80, "ends with a line end\n"},
};

TEST(fit_to_columns, breaks_between_words)
{
	for (const fit_case &c : fit_cases)
		EXPECT_EQ(fit_to_columns(c.text, c.columns), c.fitted) << c.text;
}
TEST(text_columns, counts_terminal_columns)
{
	EXPECT_EQ(text_columns("abc"), 3u);
	EXPECT_EQ(text_columns("\u6f22\u5b57"), 4u); // CJK: two each
	EXPECT_EQ(text_columns("\uff21"), 2u);       // a full-width letter
	EXPECT_EQ(text_columns("e\u0301"), 1u);      // a combining accent: none
	EXPECT_EQ(text_columns("\xc3\xa9\xff"), 2u); // one each for a character and a stray byte
}

// Outside text shown in a message: what a terminal would act on becomes \xHH.
TEST(shown_outside_text, escapes_controls_c1_invalid_utf8_and_bidirectional_formatting)
{
	struct shown_case {
		const char *text;
		bool utf8;
		const char *shown;
	};
	const shown_case cases[] = {
		{"plain text", true, "plain text"},
		{"\x1b[2J\x07\x7f", true, "\\x1b[2J\\x07\\x7f"},
		{"caf\xc3\xa9", true, "caf\xc3\xa9"},
		{"caf\xc3\xa9", false, "caf\\xc3\\xa9"},
		{"\xc2\x9b", true, "\\xc2\\x9b"},                                     // C1 CSI
		{"\xff\xc3", true, "\\xff\\xc3"},                                     // no character, a cut one
		{"\xc0\xaf", true, "\\xc0\\xaf"},                                     // an overlong form
		{"\xe2\x80\xaa\xe2\x80\xae", true, "\\xe2\\x80\\xaa\\xe2\\x80\\xae"}, // U+202A, U+202E
		{"\xe2\x81\xa6\xe2\x81\xa9", true, "\\xe2\\x81\\xa6\\xe2\\x81\\xa9"}, // U+2066, U+2069
		{"\xe2\x80\xa9\xe2\x81\xaa", true, "\xe2\x80\xa9\xe2\x81\xaa"},       // U+2029, U+206A: not of them
		{"\u6f22", true, "\u6f22"},
	};
	for (const shown_case &c : cases)
		EXPECT_EQ(shown_outside_text(c.text, c.utf8), c.shown) << c.text;
}
} // namespace
