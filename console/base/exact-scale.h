// Exact integer scaling by a ratio, within 64 bits: the tick clock and the
// note timing both scale counts by ratios whose plain products would leave
// 64 bits for long spans.
#pragma once

#include <cstdint>

// floor(value * numerator / denominator) for a value of 0 or more, exact
// where value * numerator would not fit: the value is split into whole
// denominators and a rest, so that only rest * numerator (below
// denominator * numerator) and the result itself must fit 64 bits.
constexpr std::int64_t scale_exactly(std::int64_t value, std::int64_t numerator, std::int64_t denominator)
{
	return value / denominator * numerator + value % denominator * numerator / denominator;
}
