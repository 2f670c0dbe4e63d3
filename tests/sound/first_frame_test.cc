// The first whole frame of kvantometrika, "Start..." with it, reaches the
// terminal without waiting for the sound device. The device is ALSA's file
// device writing into a FIFO that nobody reads yet: its open (in the sound
// process) waits until the test opens the reader, two seconds late but
// within the open's bound. Meanwhile the frame stands whole and the timed
// part runs; the tunes' notes wait for the device, and both tunes reach
// it whole once it opens. An open that takes two seconds stays out of the
// figures on the screen and in the file.
#include "literal_screens.h"
#include "pty_screen.h"
#include "prompt_wait.h"
#include "scratch_directory.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

namespace {
constexpr int screen_timeout_ms = 10000;
constexpr int run_timeout_ms = 60000;

// Reads a FIFO to its end, counting the samples that are not silence.
struct fifo_reader {
	std::atomic<std::int64_t> sounding{0};
	std::atomic<std::int64_t> bytes{0};
	std::thread reader;

	// Opens the reader, which lets the program's open of the device go on.
	explicit fifo_reader(const std::string &path)
	{
		int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
		reader = std::thread([this, fd] {
			char buffer[8192];
			ssize_t got;
			while ((got = read(fd, buffer, sizeof buffer)) > 0) {
				bytes += got;
				for (ssize_t i = 0; i + 1 < got; i += 2)
					if (buffer[i] != 0 || buffer[i + 1] != 0)
						sounding++;
			}
			close(fd);
		});
	}

	// Waits for the end of the stream.
	void join()
	{
		if (reader.joinable())
			reader.join();
	}

	~fifo_reader()
	{
		join();
	}
};
} // namespace

TEST(first_frame, the_frame_is_on_the_screen_before_the_sound_device_opens_and_the_tunes_sound_whole)
{
	scratch_directory scratch("first-frame");
	std::string fifo = (scratch.path / "samples").string();
	ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
	std::string config = (scratch.path / "asound.conf").string();
	std::ofstream(config) << "pcm.!default { type file slave.pcm \"discard\" file \"" << fifo
						  << "\" format \"raw\" }\npcm.discard { type null }\n";

	pty_options options;
	options.env = {"KVANTOMETRIKA_SOUND=alsa", "ALSA_CONFIG_PATH=" + config};
	options.working_directory = scratch.path.string();
	pty_session_ptr run = pty_start({built_program("kvantometrika")}, options);

	// The whole frame drawn, "Start..." with it, while the device's open waits.
	ASSERT_TRUE(pty_wait_for_text(run.get(), 7, 47, "\u255d", screen_timeout_ms)) << pty_screen_text(run.get());
	ASSERT_TRUE(pty_wait_for_text(run.get(), 3, 33, "Start...", screen_timeout_ms)) << pty_screen_text(run.get());
	EXPECT_EQ(pty_row_text(run.get(), 1), "                          KVANTOMETRIKA v3.11");
	EXPECT_EQ(pty_row_text(run.get(), 2), "                       Floating-point speed test");
	EXPECT_EQ(pty_row_text(run.get(), 3),
	          "                        \u2554\u2550\u2550\u2550\u2550\u2550\u2550\u2550"
	          "Start...\u2550\u2550\u2550\u2550\u2550\u2550\u2557");
	// The reader comes two seconds late; the program has run on meanwhile.
	pty_pump(run.get(), 2000);
	fifo_reader samples(fifo);
	ASSERT_TRUE(wait_for_prompt(run.get(), run_timeout_ms)) << pty_screen_text(run.get());
	std::string own_row_shown = pty_row_text(run.get(), 20);
	pty_send(run.get(), "n");
	int status = -1;
	ASSERT_TRUE(pty_wait_exit(run.get(), run_timeout_ms, &status));
	EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
	samples.join();
	// The timed interval holds the start tune's hold (0.4325 s), read on the
	// 18.2 Hz clock: at least 7 ticks (0.3845 s); the device's open is not in it.
	std::string result = file_bytes(scratch.path / "KVMTR31.KVM");
	std::size_t time_at = result.find("\"Time(sec.)\",");
	ASSERT_NE(time_at, std::string::npos) << result;
	double seconds = std::stod(result.substr(time_at + 13));
	EXPECT_GE(seconds, 0.38) << result;
	// The two seconds of the open would make it 2.4 s and more: the bound is
	// a sanity one, well under that.
	EXPECT_LT(seconds, 1.0) << result;
	const std::string speed_start = "\"This Computer\",";
	ASSERT_EQ(result.rfind(speed_start, 0), 0u) << result;
	float steps_per_second = std::strtof(result.c_str() + speed_start.size(), nullptr);
	float elapsed_seconds = std::strtof(result.c_str() + time_at + 13, nullptr);
	EXPECT_NEAR(steps_per_second * elapsed_seconds, 7500.0f, 0.01f) << result;
	// The screen shows the same figures in the table's own row (row 20).
	EXPECT_EQ(own_row_shown,
	          literal::own_row(literal::mask_field(steps_per_second, 8), literal::mask_field(elapsed_seconds, 7)));
	// Both tunes whole: two quarter notes at tempo 250 each (0.24 s, 7/8 of
	// it sounded), about 0.84 s of the square wave at 48000 samples a
	// second; sanity bounds only.
	EXPECT_GT(samples.sounding.load(), 48000 * 6 / 10) << samples.bytes.load() << " bytes";
	EXPECT_LT(samples.sounding.load(), 48000 * 2) << samples.bytes.load() << " bytes";
}
