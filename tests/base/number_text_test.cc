// The free form of numbers and the digit masks.
#include "console/console.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>

namespace {
// The single-precision values are cast to float: on x87 (the 32-bit build) a
// float literal that becomes a double keeps its excess precision otherwise,
// and the program holds the float itself.
struct free_case {
	double value;
	const char *text;
};

const free_case free_cases[] = {
	// Every example of the number forms, and the counter values of the timed run.
	{0.0, " 0 "},
	{1000.0, " 1000 "},
	{7500.0, " 7500 "},
	{-4.6953125, "-4.6953125 "},
	{1597.33837890625, " 1597.33837890625 "},
	{static_cast<float>(0.1f), " .1000000014901161 "},
	{0.0625, " 6.25E-002 "},
	{0.5, " .5 "},
	// Single-precision values keep all their 16 digits.
	{static_cast<float>(29.66f), " 29.65999984741211 "},
	{252.865814208984375, " 252.8658142089844 "},
	{static_cast<float>(99999.96f), " 99999.9609375 "},
	{static_cast<float>(9.96f), " 9.960000038146973 "},
	{-86399.8984375, "-86399.8984375 "},
	{static_cast<float>(0.35f), " .3499999940395355 "},
	// Doubles are rounded at the 16th digit, the same value read back.
	{0.1, " .1 "},
	{0.35, " .35 "},
	{1.2999999999999998, " 1.3 "},
	{1.0 / 3.0, " .3333333333333333 "},
	{2.0 / 3.0, " .6666666666666666 "},
	{0.12345678901234568, " .1234567890123457 "},
	{123456789012345.67, " 123456789012345.7 "},
	{999999999999999.9, " 999999999999999.9 "},
	{1000000000000000.5, " 1000000000000000 "}, // an exact half at the 17th digit goes to even
	{4503599627370495.5, " 4503599627370496 "},
	// Whole numbers below 10^16 exactly; from 10^16 up in exponent form.
	{-0.0, " 0 "},
	{-7.0, "-7 "},
	{9999999999999998.0, " 9999999999999998 "},
	{9007199254740994.0, " 9007199254740994 "},
	{1e16, " 1E+016 "},
	{-1e16, "-1E+016 "},
	{12345678901234567.0, " 1.234567890123457E+016 "},
	{1e20, " 1E+020 "},
	{1.7976931348623157e308, " 1.797693134862316E+308 "},
	// Below 0.1 in exponent form with three exponent digits.
	{0.09999999999999999, " 9.999999999999999E-002 "},
	{0.099999994039535522, " 9.999999403953552E-002 "}, // the float just below 0.1f
	{1e-5, " 1E-005 "},
	{static_cast<float>(-0.001f), "-1.000000047497451E-003 "},
	{1.5e-300, " 1.5E-300 "},
	{5e-324, " 4.940656458412465E-324 "},
	// Values that are not numbers still give a readable text.
	{std::numeric_limits<double>::quiet_NaN(), " NaN "},
	{std::numeric_limits<double>::infinity(), " Inf "},
	{-std::numeric_limits<double>::infinity(), "-Inf "},
};

TEST(free_number_text, cases)
{
	for (const free_case &c : free_cases)
		EXPECT_EQ(free_number_text(c.value), c.text) << "value " << c.value;
}

// The float just below 0.1f, taken from its neighbour so the table does not rely on a literal.
TEST(free_number_text, float_below_one_tenth)
{
	float below = std::nextafter(0.1f, 0.0f);
	EXPECT_EQ(free_number_text(below), " 9.999999403953552E-002 ");
}

// The whole-number path gives the same text as plain decimal digits, for every counter value and more.
TEST(free_number_text, whole_numbers_are_exact)
{
	for (int n = 0; n <= 20000; n++) {
		ASSERT_EQ(free_number_text(n), " " + std::to_string(n) + " ");
		ASSERT_EQ(free_number_text(-n - 1), "-" + std::to_string(n + 1) + " ");
	}
	for (std::uint64_t n = 1; n < 10000000000000000ull; n = n * 7 + 3)
		ASSERT_EQ(free_number_text(static_cast<double>(n)), " " + std::to_string(n) + " ");
}

// For random values of every magnitude, the text holds 16 correctly rounded
// digits: read back, it is the value rounded by the C library's printf.
TEST(free_number_text, sixteen_digits_read_back)
{
	std::mt19937_64 random(20261222);
	for (int i = 0; i < 100000; i++) {
		std::uint64_t bits = random();
		double value;
		static_assert(sizeof value == sizeof bits);
		std::memcpy(&value, &bits, sizeof value);
		if (!std::isfinite(value))
			continue;
		std::string text = free_number_text(value);
		ASSERT_EQ(text.back(), ' ');
		ASSERT_EQ(text.front(), value < 0 ? '-' : ' ');
		char rounded[40];
		std::snprintf(rounded, sizeof rounded, "%.15e", value);
		ASSERT_EQ(std::strtod(text.c_str(), nullptr), std::strtod(rounded, nullptr)) << text;
		double magnitude = std::fabs(value);
		bool exponent_form = text.find('E') != std::string::npos;
		ASSERT_EQ(exponent_form, magnitude != 0 && (magnitude < 0.1 || magnitude >= 1e16)) << text;
		if (exponent_form) {
			ASSERT_EQ(text.size() - text.find('E'), 6u) << text; // "E", sign, three digits, blank
		}
	}
}

// The single-precision values cast to float, as in the table above.
struct mask_case {
	double value;
	const char *mask;
	const char *text;
};

const mask_case mask_cases[] = {
	// The examples of the digit masks and of the comparison table.
	{4.6953125, "#####.#", "    4.7"},
	{-4.6953125, "#####.#", "   -4.7"},
	{0.04, "#####.#", "    0.0"},
	{static_cast<float>(99999.96f), "#####.#", "%99999.9609375 "},
	{1597.33837890625, "######.#", "  1597.3"},
	{-0.04, "######.#", "    -0.0"},
	{1000000.0, "######.#", "%1000000 "},
	{static_cast<float>(29.66f), "#####.#", "   29.7"},
	{252.865814208984375, "######.#", "   252.9"},
	{static_cast<float>(1282.3f), "#####.#", " 1282.3"},
	{static_cast<float>(7500.0f / 1282.3f), "######.#", "     5.8"},
	{static_cast<float>(0.44f), "#####.#", "    0.4"},
	{static_cast<float>(0.44f), "######.#", "     0.4"},
	{17045.455078125, "######.#", " 17045.5"},
	// Carries, also into a new digit and out of the field.
	{static_cast<float>(9.96f), "#####.#", "   10.0"},
	{9999.96, "#####.#", "10000.0"},
	{static_cast<float>(99999.94f), "#####.#", "99999.9"},
	{999999.96, "######.#", "%999999.96 "},
	{999999.9375, "######.#", "999999.9"},
	{0.96, "######.#", "     1.0"},
	// Halves away from zero on the 16 digits, not on the binary value.
	{0.25, "#####.#", "    0.3"},
	{-0.25, "#####.#", "   -0.3"},
	{0.35, "#####.#", "    0.4"},                      // held as 0.34999999999999997..., written .35
	{static_cast<float>(0.35f), "#####.#", "    0.3"}, // held as 0.3499999940395355
	{0.05, "#####.#", "    0.1"},                      // 5E-002: from the exponent form
	{0.0625, "#.##", "0.06"},
	{0.0625, "#.###", "0.063"},
	{1e-5, "#####.#", "    0.0"},
	{0.0, "#####.#", "    0.0"},
	{-0.0, "#####.#", "    0.0"},
	// The sign takes a place: negative values that no longer fit.
	{-9999.94, "#####.#", "-9999.9"},
	{static_cast<float>(-9999.96f), "#####.#", "%-9999.9599609375 "},
	{-10000.0, "#####.#", "%-10000 "},
	{-86399.8984375, "#####.#", "%-86399.8984375 "},
	{static_cast<float>(-0.1f), "######.#", "    -0.1"},
	// Large, tiny and unreadable values.
	{1e20, "######.#", "%1E+020 "},
	{1.7976931348623157e308, "#####.#", "%1.797693134862316E+308 "},
	{std::numeric_limits<double>::quiet_NaN(), "#####.#", "%NaN "},
	{-std::numeric_limits<double>::infinity(), "#####.#", "%-Inf "},
	// Other mask shapes.
	{2.5, "###", "  3"},
	{3.14159, "##.###", " 3.142"},
	{123.0, "##.#", "%123 "},
};

TEST(format_with_mask, cases)
{
	for (const mask_case &c : mask_cases)
		EXPECT_EQ(format_with_mask(c.value, c.mask), c.text) << "value " << c.value << " mask " << c.mask;
}

// Every value that fits gives exactly the mask's length; the overflow form is longer.
TEST(format_with_mask, field_width)
{
	std::mt19937 random(7500);
	std::uniform_real_distribution<double> spread(-2e6, 2e6);
	for (int i = 0; i < 20000; i++) {
		double value = spread(random) / std::pow(10.0, i % 7);
		for (const char *mask : {"#####.#", "######.#"}) {
			std::string text = format_with_mask(value, mask);
			std::string_view mask_text = mask;
			if (text[0] == '%') {
				ASSERT_GT(text.size(), mask_text.size()) << value;
			} else {
				ASSERT_EQ(text.size(), mask_text.size()) << value;
			}
		}
	}
}
} // namespace
