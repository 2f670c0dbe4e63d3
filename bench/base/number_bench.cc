// Prints the cost of the free number form for the counter values of the
// timed run (whole numbers 1000 to 7500), of fractional values, of the digit
// masks and of a clock reading. Figures only; nothing here can fail.
#include "base/clock.h"
#include "console/console.h"

#include <benchmark/benchmark.h>

namespace {
// The 6501 counter texts of one displayed phase, as write_free_number makes them.
void counter_texts_of_one_run(benchmark::State &state)
{
	for (auto _ : state) {
		for (int step = 1000; step <= 7500; step++) {
			std::string text = free_number_text(static_cast<float>(step));
			benchmark::DoNotOptimize(text.data());
		}
	}
	state.SetItemsProcessed(state.iterations() * 6501);
}
BENCHMARK(counter_texts_of_one_run);

// A fractional single-precision value through the 16-digit decimal conversion.
void fractional_text(benchmark::State &state)
{
	float value = 29.66f;
	for (auto _ : state) {
		benchmark::DoNotOptimize(value);
		std::string text = free_number_text(value);
		benchmark::DoNotOptimize(text.data());
	}
}
BENCHMARK(fractional_text);

// An exponent-form value.
void exponent_text(benchmark::State &state)
{
	double value = 0.0625;
	for (auto _ : state) {
		benchmark::DoNotOptimize(value);
		std::string text = free_number_text(value);
		benchmark::DoNotOptimize(text.data());
	}
}
BENCHMARK(exponent_text);

// The two fields of the comparison table's own row.
void table_fields(benchmark::State &state)
{
	float speed = 252.865814208984375f;
	float time = 29.66f;
	for (auto _ : state) {
		benchmark::DoNotOptimize(speed);
		benchmark::DoNotOptimize(time);
		std::string speed_field = format_with_mask(speed, "######.#");
		std::string time_field = format_with_mask(time, "#####.#");
		benchmark::DoNotOptimize(speed_field.data());
		benchmark::DoNotOptimize(time_field.data());
	}
}
BENCHMARK(table_fields);

// One clock reading: the monotonic clock, the tick count and the single-precision reading.
void clock_reading(benchmark::State &state)
{
	clock_start();
	for (auto _ : state)
		benchmark::DoNotOptimize(clock_seconds());
}
BENCHMARK(clock_reading);
} // namespace

BENCHMARK_MAIN();
