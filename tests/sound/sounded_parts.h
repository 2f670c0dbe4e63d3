// The tunes as samples: the notes' arithmetic (d, f, a, c at 1188.4,
// 1408.7, 1762.5 and 1056.8 Hz; sounded parts of 122 ticks, 209.40 ms, and
// silent parts of 17 ticks, 29.18 ms, at tempo 250, one tick being
// 2048 / 1193180 s) and the sounded parts of a mono 16-bit recording, each
// with its length and frequency; the samples that reach a FIFO. Headers
// alone, for the sound tests.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

inline constexpr double tick_ms = 2048.0 / 1193180.0 * 1000.0;
inline constexpr double sounded_ms = 122 * tick_ms;                // 209.40 ms
inline constexpr double silent_ms = 17 * tick_ms;                  // 29.18 ms
inline const double tune_hz[4] = {1188.4, 1408.7, 1762.5, 1056.8}; // d f (start tune), a c (end tune)

// A sample counts as sound above this magnitude; the program's wave is at 6000.
inline constexpr int sound_threshold = 500;
// Quiet samples inside a sounded part shorter than this belong to it (edges of a resampled wave).
inline constexpr int longest_quiet_inside = 8;

// One sounded part of a recording: its first and past-the-end samples and its frequency.
struct segment {
	std::int64_t start;
	std::int64_t end;
	double hz;
};

// The sounded parts of a mono recording, in order.
inline std::vector<segment> sounded_parts(const std::vector<std::int16_t> &samples, int rate)
{
	std::vector<segment> parts;
	std::size_t i = 0;
	while (i < samples.size()) {
		if (std::abs(samples[i]) <= sound_threshold) {
			i++;
			continue;
		}
		std::size_t start = i;
		std::size_t last_loud = i;
		int last_sign = samples[i] > 0 ? 1 : -1;
		std::int64_t flips = 0;
		std::size_t first_flip = 0;
		std::size_t last_flip = 0;
		for (; i < samples.size() && i - last_loud < longest_quiet_inside; i++) {
			if (std::abs(samples[i]) <= sound_threshold)
				continue;
			last_loud = i;
			int sign = samples[i] > 0 ? 1 : -1;
			if (sign != last_sign) {
				if (flips == 0)
					first_flip = i;
				last_flip = i;
				flips++;
				last_sign = sign;
			}
		}
		double hz = 0;
		if (flips > 1)
			hz = static_cast<double>(flips - 1) / 2.0 / (static_cast<double>(last_flip - first_flip) / rate);
		parts.push_back(segment{static_cast<std::int64_t>(start), static_cast<std::int64_t>(last_loud + 1), hz});
		i = last_loud + 1;
	}
	return parts;
}

// Milliseconds of a count of samples.
inline double ms_of(std::int64_t samples, int rate)
{
	return static_cast<double>(samples) * 1000.0 / rate;
}

// The parts as text, for a failing check.
inline std::string parts_text(const std::vector<segment> &parts, int rate)
{
	std::string text;
	char line[160];
	for (const segment &s : parts) {
		std::snprintf(line, sizeof line, "  at %.2f ms: %.2f ms at %.1f Hz\n", ms_of(s.start, rate),
		              ms_of(s.end - s.start, rate), s.hz);
		text += line;
	}
	return text;
}

// Checks a pitch within 1 %.
inline void expect_pitch(const segment &s, double hz, int note)
{
	EXPECT_NEAR(s.hz, hz, hz * 0.01) << "note " << note + 1;
}

// Checks the two tunes in a recording's sounded parts: four notes at their
// pitches, each sounded part and the silent part within a tune exact to a
// millisecond, and at least min_pause_ms between the tunes. True when there
// are four parts, so that a caller may look further.
inline bool expect_two_tunes(const std::vector<segment> &parts, int rate, double min_pause_ms)
{
	EXPECT_EQ(parts.size(), 4u) << parts_text(parts, rate);
	if (parts.size() != 4)
		return false;
	for (int note = 0; note < 4; note++) {
		const segment &s = parts[note];
		expect_pitch(s, tune_hz[note], note);
		EXPECT_NEAR(ms_of(s.end - s.start, rate), sounded_ms, 1.0) << "sounded part of note " << note + 1;
	}
	EXPECT_NEAR(ms_of(parts[1].start - parts[0].end, rate), silent_ms, 1.0) << parts_text(parts, rate);
	EXPECT_GE(ms_of(parts[2].start - parts[1].end, rate), min_pause_ms) << parts_text(parts, rate);
	EXPECT_NEAR(ms_of(parts[3].start - parts[2].end, rate), silent_ms, 1.0) << parts_text(parts, rate);
	return true;
}

// Reads a FIFO to its end, keeping its samples and counting those that are not silence.
struct fifo_reader {
	std::atomic<std::int64_t> sounding{0};
	std::atomic<std::int64_t> bytes{0};
	std::vector<std::int16_t> samples; // read once the stream has ended
	std::thread reader;

	// Opens the reader, which lets the program's open of the device go on.
	explicit fifo_reader(const std::string &path)
	{
		int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
		reader = std::thread([this, fd] {
			std::string stream;
			char buffer[8192];
			ssize_t got;
			while ((got = read(fd, buffer, sizeof buffer)) > 0) {
				stream.append(buffer, static_cast<std::size_t>(got));
				bytes += got;
				for (ssize_t i = 0; i + 1 < got; i += 2)
					if (buffer[i] != 0 || buffer[i + 1] != 0)
						sounding++;
			}
			close(fd);
			samples.resize(stream.size() / 2);
			std::memcpy(samples.data(), stream.data(), samples.size() * 2);
		});
	}

	// Waits for the end of the stream.
	void join()
	{
		if (reader.joinable())
			reader.join();
	}

	fifo_reader(const fifo_reader &) = delete;
	fifo_reader &operator=(const fifo_reader &) = delete;

	~fifo_reader()
	{
		join();
	}
};
