// The first whole frame of kvantometrika, "Start..." with it, reaches the
// terminal without waiting for the sound device. The device is ALSA's file
// device writing into a FIFO that nobody reads yet: its open (in the sound
// process) waits until the test opens the reader, late (the sound process
// has been opening for a second and a half) but within the open's bound of
// three seconds. Meanwhile the frame stands whole and the timed part runs;
// the tunes' notes wait for the device, and both tunes reach it whole once
// it opens. An open that takes a second and a half stays out of the figures on
// the screen and in the file.
#include "literal_screens.h"
#include "pty_screen.h"
#include "process_figures.h"
#include "prompt_wait.h"
#include "scratch_directory.h"
#include "sounded_parts.h"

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
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {
constexpr int screen_timeout_ms = 10000;
constexpr int run_timeout_ms = 60000;
constexpr double opening_before_reader_s = 1.5;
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
	// The sound process, forked after the frame is shown, opens the device at once.
	std::vector<int> sound_process;
	for (int waited = 0; sound_process.empty() && waited < screen_timeout_ms; waited += 10) {
		pty_pump(run.get(), 10);
		sound_process = live_children(pty_pid(run.get()));
	}
	ASSERT_EQ(sound_process.size(), 1u) << "no sound process";
	// The reader comes late, by the sound process's own age, within the
	// open's bound; the program has run on meanwhile.
	double age = 0;
	while ((age = process_age_seconds(sound_process[0])) >= 0 && age < opening_before_reader_s)
		pty_pump(run.get(), 10);
	ASSERT_GE(age, 0) << "the sound process ended before its device opened\n" << pty_output(run.get());
	fifo_reader samples(fifo);
	ASSERT_TRUE(wait_for_prompt(run.get(), run_timeout_ms)) << pty_screen_text(run.get());
	std::string own_row_shown = pty_row_text(run.get(), 20);
	// The user ends the run once the device plays: an end while the open is
	// still under way gives the device up.
	for (int waited = 0; samples.sounding.load() == 0 && waited < run_timeout_ms; waited += 10)
		pty_pump(run.get(), 10);
	ASSERT_GT(samples.sounding.load(), 0) << "the device never played";
	pty_send(run.get(), "n");
	int status = -1;
	ASSERT_TRUE(pty_wait_exit(run.get(), run_timeout_ms, &status));
	EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
	EXPECT_EQ(pty_output(run.get()).find("no sound"), std::string::npos) << pty_output(run.get());
	samples.join();
	// The timed interval holds the start tune's hold (0.4325 s), read on the
	// 18.2 Hz clock: at least 7 ticks (0.3845 s); the device's open is not in it.
	std::string result = file_bytes(scratch.path / "KVMTR31.KVM");
	std::size_t time_at = result.find("\"Time(sec.)\",");
	ASSERT_NE(time_at, std::string::npos) << result;
	double seconds = std::stod(result.substr(time_at + 13));
	EXPECT_GE(seconds, 0.38) << result;
	// The open's second and a half would make it 1.9 s and more: the bound
	// is a sanity one, well under that.
	EXPECT_LT(seconds, 1.0) << result;
	const std::string speed_start = "\"This Computer\",";
	ASSERT_EQ(result.rfind(speed_start, 0), 0u) << result;
	float steps_per_second = std::strtof(result.c_str() + speed_start.size(), nullptr);
	float elapsed_seconds = std::strtof(result.c_str() + time_at + 13, nullptr);
	EXPECT_NEAR(steps_per_second * elapsed_seconds, 7500.0f, 0.01f) << result;
	// The screen shows the same figures in the table's own row (row 20).
	EXPECT_EQ(own_row_shown,
	          literal::own_row(literal::mask_field(steps_per_second, 8), literal::mask_field(elapsed_seconds, 7)));
	// Both tunes whole, the end tune after the start tune although both
	// reached the device at once.
	expect_two_tunes(sounded_parts(samples.samples, 48000), 48000, silent_ms - 1.0);
}
