// The result file's bytes and its failures, written in process into a
// temporary working directory.
#include "speedtest.h"

#include "console/console.h"
#include "grid_text.h"
#include "lifecycle/session.h"
#include "speedtest-profile.h"
#include "scratch_directory.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
namespace fs = std::filesystem;

// Runs each test in a fresh temporary working directory.
class result_file : public testing::Test {
  protected:
	void SetUp() override
	{
		console_take_profile(speed_test_profile());
		fresh_screen_of_record(); // an error report is written on it
		ASSERT_FALSE(directory.empty());
	}

	// The bytes of the result file as it stands.
	std::string file_bytes() const
	{
		return scratch.read("KVMTR31.KVM");
	}

	scratch_directory scratch{"kvmtr", true};
	fs::path directory = scratch.path;
};

// Writes the result file under a file-size limit of 10 bytes, which shows
// as a failed write (the limit's signal ignored, as the program does).
void write_under_a_size_limit_of_ten_bytes()
{
	std::signal(SIGXFSZ, SIG_IGN);
	rlimit small_limit{};
	small_limit.rlim_cur = 10;
	small_limit.rlim_max = 10;
	setrlimit(RLIMIT_FSIZE, &small_limit);
	write_result_file(252.9f, 29.7f);
}

// The two records the file must hold for a pair of figures.
std::string records(const char *speed, const char *time)
{
	return std::string("\"This Computer\",") + speed + "\r\n\"Time(sec.)\"," + time + "\r\n";
}
} // namespace

TEST(result_file_number, free_form_without_its_blanks)
{
	struct number_case {
		float value;
		const char *text;
	};
	const number_case cases[] = {
		{252.865814208984375f, "252.8658142089844"},
		{29.66f, "29.65999984741211"},
		{7500.0f, "7500"},
		{0.0f, "0"},
		{0.5f, ".5"},
		{-0.0868f, "-8.680000156164169E-002"},
		{-86399.8984375f, "-86399.8984375"},
	};
	for (const number_case &c : cases)
		EXPECT_EQ(number_item_text(c.value), c.text) << c.value;
}

TEST_F(result_file, holds_the_two_records_of_a_run)
{
	float elapsed = 29.66f;
	float speed = static_cast<float>(7500.0 / static_cast<double>(elapsed));
	write_result_file(speed, elapsed);
	std::string bytes = file_bytes();
	EXPECT_EQ(bytes, records("252.8658142089844", "29.65999984741211"));
	EXPECT_EQ(bytes.size(), 67u);
	EXPECT_FALSE(fs::exists(directory / "kvmtr31.kvm") &&
	             !fs::equivalent(directory / "kvmtr31.kvm", directory / "KVMTR31.KVM"));
}

TEST_F(result_file, a_second_run_replaces_the_first_and_a_longer_file_is_cut)
{
	{
		std::ofstream old(directory / "KVMTR31.KVM", std::ios::binary);
		old << std::string(500, 'x') << "\x1a";
	}
	write_result_file(252.865814208984375f, 29.66f);
	EXPECT_EQ(file_bytes(), records("252.8658142089844", "29.65999984741211"));
	write_result_file(17045.455078125f, 0.44f);
	EXPECT_EQ(file_bytes(), records("17045.455078125", ".4399999976158142"));
}

TEST_F(result_file, failures_end_with_their_error_numbers_and_keep_the_previous_file)
{
	const std::string previous = records("17045.455078125", ".4399999976158142");
	std::ofstream(directory / "KVMTR31.KVM", std::ios::binary) << previous;
	// A file-size limit of 10 bytes cuts the first item short: the disk is
	// full. (The limit cuts the death test's own record of standard error
	// too, so the line is checked on the real program, in the e2e tests.)
	EXPECT_EXIT(write_under_a_size_limit_of_ten_bytes(), testing::ExitedWithCode(61), "");
	EXPECT_EQ(file_bytes(), previous);
	EXPECT_EQ(std::distance(fs::directory_iterator(directory), fs::directory_iterator()), 1) << "no stray file";
	fs::remove(directory / "KVMTR31.KVM");
	// A directory of the same name cannot be replaced: access denied.
	fs::create_directory(directory / "KVMTR31.KVM");
	EXPECT_EXIT(write_result_file(252.9f, 29.7f), testing::ExitedWithCode(75),
	            "kvantometrika: KVMTR31.KVM: Is a directory \\(error 75 at 140\\)");
	fs::remove(directory / "KVMTR31.KVM");
	// A FIFO is refused at once, never opened, and left.
	ASSERT_EQ(mkfifo((directory / "KVMTR31.KVM").c_str(), 0666), 0);
	EXPECT_EXIT(write_result_file(252.9f, 29.7f), testing::ExitedWithCode(75),
	            "kvantometrika: KVMTR31.KVM: Not a regular file \\(error 75 at 140\\)");
	EXPECT_TRUE(fs::is_fifo(directory / "KVMTR31.KVM"));
}
