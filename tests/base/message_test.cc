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
	{"ends with a line end\n", 80, "ends with a line end\n"},
};

TEST(fit_to_columns, breaks_between_words)
{
	for (const fit_case &c : fit_cases)
		EXPECT_EQ(fit_to_columns(c.text, c.columns), c.fitted) << c.text;
}
} // namespace
