// What the benchmarks share: reading a program's terminal until texts have
// come, and printing a set of figures. A benchmark starts its programs with
// the tests' spawn() (tests/support/spawn.h).
#pragma once

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <poll.h>
#include <string>
#include <unistd.h>
#include <vector>

// Reads what the program writes to the master side, appending it to the
// output, until every one of the texts stands in it after the offset from;
// false when the time runs out or the program's side closes first.
inline bool read_until(int master, std::string &output, const std::vector<std::string> &texts, double seconds,
                       std::size_t from = 0)
{
	auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
	auto all_there = [&] {
		return std::all_of(texts.begin(), texts.end(),
		                   [&](const std::string &text) { return output.find(text, from) != std::string::npos; });
	};
	char buffer[65536];
	while (!all_there()) {
		if (std::chrono::steady_clock::now() > deadline)
			return false;
		pollfd ready{master, POLLIN, 0};
		int got_ready = poll(&ready, 1, 50);
		if (got_ready < 0)
			return false;
		if (got_ready == 0)
			continue;
		ssize_t got = read(master, buffer, sizeof buffer);
		if (got <= 0)
			return false;
		output.append(buffer, static_cast<std::size_t>(got));
	}
	return true;
}

// Prints the mean and the extremes of a set of milliseconds, or the words
// for none when there are none.
inline void print_figures(const char *what, const std::vector<double> &ms, const char *none = "no figures")
{
	if (ms.empty()) {
		std::printf("%s: %s\n", what, none);
		return;
	}
	double sum = 0;
	for (double m : ms)
		sum += m;
	auto [low, high] = std::minmax_element(ms.begin(), ms.end());
	std::printf("%s: mean %.1f ms, min %.1f ms, max %.1f ms (%zu runs)\n", what, sum / static_cast<double>(ms.size()),
	            *low, *high, ms.size());
}

// Prints the mean, the spread and the extremes of a set of seconds beside
// the target they should meet.
inline void print_figures_against(const char *what, const std::vector<double> &seconds, double target)
{
	if (seconds.empty()) {
		std::printf("%s: no figures\n", what);
		return;
	}
	double sum = 0;
	for (double s : seconds)
		sum += s;
	double mean = sum / static_cast<double>(seconds.size());
	double squares = 0;
	for (double s : seconds)
		squares += (s - mean) * (s - mean);
	double spread = seconds.size() > 1 ? std::sqrt(squares / static_cast<double>(seconds.size() - 1)) : 0;
	auto [low, high] = std::minmax_element(seconds.begin(), seconds.end());
	std::printf("%s: mean %.6f s, spread (sd) %.6f s, min %.6f s, max %.6f s; target %.6f s, mean off by %+.3f ms\n",
	            what, mean, spread, *low, *high, target, (mean - target) * 1e3);
}
