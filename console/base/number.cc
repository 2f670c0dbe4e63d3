// The number texts of the console services: the free form of a number and
// the digit masks built on its digits.
#include "console/console.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {
// Significant digits of the free form.
constexpr int significant_digits = 16;

// Magnitudes from this power of ten up are written in exponent form.
constexpr int first_exponent_form_power = 16;

// Whole numbers below this are written exactly by the integer path.
constexpr double whole_number_limit = 1e16;

// A magnitude rounded to 16 significant digits: the digits with trailing
// zeros removed (none at all for zero) and the power of ten of the first one.
struct decimal_digits {
	char digits[significant_digits];
	int count = 0;
	int exponent = 0;
};

// The correctly rounded 16-digit decimal of a finite, non-negative magnitude.
decimal_digits decimal_of(double magnitude)
{
	decimal_digits result;
	if (magnitude == 0)
		return result;
	// Scientific form with 15 digits after the point: "d.ddddddddddddddde+XX".
	char text[40];
	auto converted =
		std::to_chars(text, text + sizeof text, magnitude, std::chars_format::scientific, significant_digits - 1);
	const char *end = converted.ptr;
	const char *cursor = text;
	for (; cursor < end && *cursor != 'e'; cursor++)
		if (*cursor >= '0' && *cursor <= '9' && result.count < significant_digits)
			result.digits[result.count++] = *cursor;
	const char *exponent_text = cursor + 1;
	if (exponent_text < end && *exponent_text == '+')
		exponent_text++;
	std::from_chars(exponent_text, end, result.exponent);
	while (result.count > 0 && result.digits[result.count - 1] == '0')
		result.count--;
	return result;
}

// The digit of a decimal form that stands at the given power of ten ('0' outside its digits).
char digit_at(const decimal_digits &decimal, int power)
{
	int index = decimal.exponent - power;
	if (index < 0 || index >= decimal.count)
		return '0';
	return decimal.digits[index];
}

// Appends a magnitude's digits in fixed form (0.1 up to below 10^16): no zero before the point.
void append_fixed_form(std::string &text, const decimal_digits &decimal)
{
	int integer_digits = decimal.exponent + 1;
	for (int power = decimal.exponent; power >= 0; power--)
		text += digit_at(decimal, power);
	if (decimal.count > integer_digits) {
		text += '.';
		for (int index = std::max(integer_digits, 0); index < decimal.count; index++)
			text += decimal.digits[index];
	}
}

// Appends a magnitude's digits in exponent form: "6.25E-002".
void append_exponent_form(std::string &text, const decimal_digits &decimal)
{
	text += decimal.digits[0];
	if (decimal.count > 1) {
		text += '.';
		text.append(decimal.digits + 1, static_cast<std::size_t>(decimal.count - 1));
	}
	text += 'E';
	text += decimal.exponent < 0 ? '-' : '+';
	int power = std::abs(decimal.exponent);
	text += static_cast<char>('0' + power / 100 % 10);
	text += static_cast<char>('0' + power / 10 % 10);
	text += static_cast<char>('0' + power % 10);
}

// The free form of a whole magnitude below 10^16: its exact digits between the sign place and the blank.
std::string whole_number_text(bool negative, double magnitude)
{
	char text[24];
	text[0] = negative ? '-' : ' ';
	auto converted = std::to_chars(text + 1, text + sizeof text - 1, static_cast<std::uint64_t>(magnitude));
	*converted.ptr = ' ';
	return std::string(text, static_cast<std::size_t>(converted.ptr + 1 - text));
}

// The free form of a value that is not a number or is infinite, so that nothing unreadable comes out.
std::string non_finite_text(double value)
{
	if (std::isnan(value))
		return " NaN ";
	return value < 0 ? "-Inf " : " Inf ";
}

// Lays out the masked text of a finite value: n places, the point, m decimals.
// Gives false when the integer digits and the sign need more than n places.
bool fill_mask(std::string &text, double value, int places_before, int decimals, bool has_point)
{
	bool negative = value < 0;
	decimal_digits decimal = decimal_of(std::fabs(value));
	// Rounding only adds digits, so a value with too many already does not fit.
	if (decimal.exponent + 1 + (negative ? 1 : 0) > places_before)
		return false;
	// The digits from the highest integer place (at least the units) down to the last decimal.
	std::string digits;
	for (int power = std::max(decimal.exponent, 0); power >= -decimals; power--)
		digits += digit_at(decimal, power);
	// Halves away from zero: the first dropped digit decides, whatever follows it.
	if (digit_at(decimal, -decimals - 1) >= '5') {
		std::size_t index = digits.size();
		while (index > 0 && digits[index - 1] == '9')
			digits[--index] = '0';
		if (index == 0)
			digits.insert(digits.begin(), '1');
		else
			digits[index - 1]++;
	}
	std::size_t integer_length = digits.size() - static_cast<std::size_t>(decimals);
	std::size_t leading_zeros = 0;
	while (leading_zeros + 1 < integer_length && digits[leading_zeros] == '0')
		leading_zeros++;
	std::size_t places_needed = integer_length - leading_zeros + (negative ? 1 : 0);
	if (places_needed > static_cast<std::size_t>(places_before))
		return false;
	text.assign(static_cast<std::size_t>(places_before) - places_needed, ' ');
	if (negative)
		text += '-';
	text.append(digits, leading_zeros, integer_length - leading_zeros);
	if (has_point) {
		text += '.';
		text.append(digits, integer_length, static_cast<std::size_t>(decimals));
	}
	return true;
}
} // namespace

std::string free_number_text(double value)
{
	if (!std::isfinite(value))
		return non_finite_text(value);
	bool negative = value < 0;
	double magnitude = std::fabs(value);
	// The hot path: counters and other whole numbers, exact and without the decimal conversion.
	if (magnitude < whole_number_limit && magnitude == std::floor(magnitude))
		return whole_number_text(negative, magnitude);
	decimal_digits decimal = decimal_of(magnitude);
	std::string text;
	text.reserve(32);
	text += negative ? '-' : ' ';
	if (decimal.exponent >= -1 && decimal.exponent < first_exponent_form_power)
		append_fixed_form(text, decimal);
	else
		append_exponent_form(text, decimal);
	text += ' ';
	return text;
}

std::string format_with_mask(double value, std::string_view mask)
{
	std::size_t point = mask.find('.');
	bool has_point = point != std::string_view::npos;
	int places_before = static_cast<int>(has_point ? point : mask.size());
	int decimals = has_point ? static_cast<int>(mask.size() - point - 1) : 0;
	std::string text;
	if (std::isfinite(value) && fill_mask(text, value, places_before, decimals, has_point))
		return text;
	// Does not fit: "%" and the unrounded free form, without its leading blank (a "-" stays).
	std::string free_text = free_number_text(value);
	if (!free_text.empty() && free_text[0] == ' ')
		free_text.erase(0, 1);
	return "%" + free_text;
}
