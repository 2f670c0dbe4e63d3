// The result file's bytes and its failures, written in process into a
// temporary working directory.
#include "speedtest.h"

#include "console.h"
#include "grid_text.h"
#include "scratch_directory.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <unistd.h>

namespace {
namespace fs = std::filesystem;

// Runs each test in a fresh temporary working directory.
class result_file : public testing::Test {
protected:
	void SetUp() override
	{
		fresh_screen_of_record(); // an error report is written on it
		ASSERT_FALSE(directory.empty());
	}

	// The bytes of the result file as it stands.
	std::string file_bytes() const { return scratch.read("KVMTR31.KVM"); }

	scratch_directory scratch{"kvmtr", true};
	fs::path directory = scratch.path;
};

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
	EXPECT_FALSE(fs::exists(directory / "kvmtr31.kvm") && !fs::equivalent(directory / "kvmtr31.kvm", directory / "KVMTR31.KVM"));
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

TEST_F(result_file, failures_end_with_their_error_numbers)
{
	// A full device takes no byte of the first item.
	fs::create_symlink("/dev/full", directory / "KVMTR31.KVM");
	EXPECT_EXIT(write_result_file(252.9f, 29.7f), testing::ExitedWithCode(61),
		    "kvantometrika: KVMTR31.KVM: No space left on device \\(error 61 at 141\\)");
	fs::remove(directory / "KVMTR31.KVM");
	// A directory of the same name cannot be opened for writing: access denied.
	fs::create_directory(directory / "KVMTR31.KVM");
	EXPECT_EXIT(write_result_file(252.9f, 29.7f), testing::ExitedWithCode(75),
		    "kvantometrika: KVMTR31.KVM: Is a directory \\(error 75 at 140\\)");
}
