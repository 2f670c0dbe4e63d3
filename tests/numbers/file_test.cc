// The result-file host layer in a temporary working directory, and the
// table from the host's failure codes to the error numbers.
#include "facts/errors.h"
#include "file.h"
#include "session.h"
#include "signals.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
namespace fs = std::filesystem;

// The whole content of a file.
std::string file_bytes(const fs::path &path)
{
	std::ifstream in(path, std::ios::binary);
	return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Each test runs in a new temporary working directory, left again afterwards.
class OutputFile : public ::testing::Test {
protected:
	void SetUp() override
	{
		old_directory = fs::current_path();
		std::string pattern = (fs::temp_directory_path() / "numbers-file-XXXXXX").string();
		ASSERT_NE(mkdtemp(pattern.data()), nullptr);
		directory = pattern;
		fs::current_path(directory);
	}

	void TearDown() override
	{
		close_open_file_quietly();
		fs::current_path(old_directory);
		std::error_code ignored;
		fs::remove_all(directory, ignored);
	}

	fs::path old_directory;
	fs::path directory;
};

// The two records of a 29.66 s run, item by item as the program hands them over.
const char *const result_items[] = {
	"\"", "This Computer", "\"", ",", "252.8658142089844", "\r\n",
	"\"", "Time(sec.)", "\"", ",", "29.65999984741211", "\r\n",
};
const std::string result_bytes = "\"This Computer\",252.8658142089844\r\n\"Time(sec.)\",29.65999984741211\r\n";

// Writes the result items and closes, expecting every step to succeed.
void write_result_file()
{
	ASSERT_EQ(try_open_output_file("kvmtr31.kvm"), 0);
	for (const char *item : result_items)
		ASSERT_EQ(try_write_file_item(item), 0);
	ASSERT_EQ(try_close_output_file(), 0);
}

TEST(OutputFileName, CapitalLetters)
{
	EXPECT_EQ(system_file_name("kvmtr31.kvm"), "KVMTR31.KVM");
	EXPECT_EQ(system_file_name("Mixed_Case-9.txt"), "MIXED_CASE-9.TXT");
	EXPECT_EQ(system_file_name("\xe9t\xe9"), "\xe9T\xe9"); // bytes outside a-z stay as they are
}

TEST_F(OutputFile, CreatesTheFileUnderItsCapitalName)
{
	write_result_file();
	EXPECT_EQ(file_bytes("KVMTR31.KVM"), result_bytes);
	EXPECT_EQ(result_bytes.size(), 67u);
	EXPECT_FALSE(fs::exists("kvmtr31.kvm"));
}

TEST_F(OutputFile, TruncatesALongerOldFile)
{
	std::ofstream("KVMTR31.KVM", std::ios::binary) << std::string(500, 'x');
	write_result_file();
	EXPECT_EQ(file_bytes("KVMTR31.KVM"), result_bytes);
	// A second run replaces the first.
	ASSERT_EQ(try_open_output_file("kvmtr31.kvm"), 0);
	ASSERT_EQ(try_write_file_item("second"), 0);
	ASSERT_EQ(try_close_output_file(), 0);
	EXPECT_EQ(file_bytes("KVMTR31.KVM"), "second");
}

// Each item reaches the file at once, before the close.
TEST_F(OutputFile, EachItemIsHandedOverAtOnce)
{
	ASSERT_EQ(try_open_output_file("kvmtr31.kvm"), 0);
	EXPECT_EQ(fs::file_size("KVMTR31.KVM"), 0u);
	ASSERT_EQ(try_write_file_item("\"This Computer\""), 0);
	EXPECT_EQ(fs::file_size("KVMTR31.KVM"), 15u);
	ASSERT_EQ(try_write_file_item(""), 0);
	EXPECT_EQ(fs::file_size("KVMTR31.KVM"), 15u);
	// An error or break end closes the file and keeps what was written.
	close_open_file_quietly();
	EXPECT_EQ(file_bytes("KVMTR31.KVM"), "\"This Computer\"");
	EXPECT_EQ(try_write_file_item("more"), error_number_for_errno(EBADF));
	EXPECT_EQ(try_close_output_file(), 0);
}

TEST_F(OutputFile, NormalPermissionsLessTheUmask)
{
	struct umask_case {
		mode_t mask;
		unsigned mode;
	};
	for (umask_case c : {umask_case{022, 0644}, umask_case{077, 0600}, umask_case{0, 0666}}) {
		fs::remove("KVMTR31.KVM");
		mode_t old_mask = umask(c.mask);
		write_result_file();
		umask(old_mask);
		struct stat info {};
		ASSERT_EQ(stat("KVMTR31.KVM", &info), 0);
		EXPECT_EQ(info.st_mode & 07777, c.mode) << "umask " << c.mask;
	}
}

// A second open closes the file still open and starts the new one.
TEST_F(OutputFile, OpenAgainClosesTheFirst)
{
	ASSERT_EQ(try_open_output_file("first.txt"), 0);
	ASSERT_EQ(try_write_file_item("one"), 0);
	ASSERT_EQ(try_open_output_file("second.txt"), 0);
	ASSERT_EQ(try_write_file_item("two"), 0);
	ASSERT_EQ(try_close_output_file(), 0);
	EXPECT_EQ(file_bytes("FIRST.TXT"), "one");
	EXPECT_EQ(file_bytes("SECOND.TXT"), "two");
}

// The result name as a link to a full device: the write fails with no space left.
TEST_F(OutputFile, FullDeviceIsDiskFull)
{
	if (!fs::exists("/dev/full"))
		GTEST_SKIP() << "no /dev/full";
	fs::create_symlink("/dev/full", "KVMTR31.KVM");
	ASSERT_EQ(try_open_output_file("kvmtr31.kvm"), 0);
	EXPECT_EQ(try_write_file_item("\""), 61);
}

// A write the system takes only in part (here cut by the file-size limit) is
// a full disk. The program's own signal set-up lets the limit show as a
// failed write instead of ending the process.
TEST_F(OutputFile, ShortWriteIsDiskFull)
{
	signals_start();
	rlimit old_limit{};
	getrlimit(RLIMIT_FSIZE, &old_limit);
	rlimit small_limit = old_limit;
	small_limit.rlim_cur = 10;
	ASSERT_EQ(try_open_output_file("kvmtr31.kvm"), 0);
	setrlimit(RLIMIT_FSIZE, &small_limit);
	int error_number = try_write_file_item("\"This Computer\",252.8658142089844\r\n");
	setrlimit(RLIMIT_FSIZE, &old_limit);
	EXPECT_EQ(error_number, 61);
	EXPECT_EQ(try_close_output_file(), 0);
	EXPECT_EQ(file_bytes("KVMTR31.KVM"), "\"This Comp");
}

// A working directory that has been removed: the path is not found.
TEST_F(OutputFile, RemovedWorkingDirectoryIsPathNotFound)
{
	fs::create_directory("gone");
	fs::current_path("gone");
	fs::remove(directory / "gone");
	EXPECT_EQ(try_open_output_file("kvmtr31.kvm"), 76);
	fs::current_path(directory);
}

// A read-only file of the same name: access denied (root may write it anyway).
TEST_F(OutputFile, ReadOnlyFileIsAccessDenied)
{
	if (geteuid() == 0)
		GTEST_SKIP() << "root may write a read-only file";
	std::ofstream("KVMTR31.KVM") << "old";
	fs::permissions("KVMTR31.KVM", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
	EXPECT_EQ(try_open_output_file("kvmtr31.kvm"), 75);
	EXPECT_EQ(file_bytes("KVMTR31.KVM"), "old");
}

// No descriptor free in the process: too many open files.
TEST_F(OutputFile, NoFreeDescriptorIsTooManyFiles)
{
	int next_free = dup(0);
	if (next_free < 0)
		next_free = dup(2);
	ASSERT_GE(next_free, 0);
	close(next_free);
	rlimit old_limit{};
	getrlimit(RLIMIT_NOFILE, &old_limit);
	rlimit small_limit = old_limit;
	small_limit.rlim_cur = static_cast<rlim_t>(next_free);
	setrlimit(RLIMIT_NOFILE, &small_limit);
	int error_number = try_open_output_file("kvmtr31.kvm");
	setrlimit(RLIMIT_NOFILE, &old_limit);
	EXPECT_EQ(error_number, 67);
}

// A directory of the result's name is no failure the table names.
TEST_F(OutputFile, DirectoryOfTheNameIsAccessDeniedAndItsCauseIsKept)
{
	fs::create_directory("KVMTR31.KVM");
	EXPECT_EQ(try_open_output_file("kvmtr31.kvm"), 75);
	EXPECT_EQ(last_file_failure().name, "KVMTR31.KVM");
	EXPECT_EQ(last_file_failure().error_code, EISDIR);
}

TEST_F(OutputFile, NameWithZeroByteIsRefused)
{
	EXPECT_EQ(try_open_output_file(std::string_view("kvm\0tr", 6)), 51);
	EXPECT_FALSE(fs::exists("KVM"));
}

struct errno_case {
	int error_code;
	int error_number;
};

const errno_case errno_cases[] = {
	{ENOSPC, 61}, {EDQUOT, 61}, {EMFILE, 67}, {ENFILE, 67}, {EROFS, 70},  {ENOMEDIUM, 71},
	{EIO, 72},    {ENXIO, 57},  {ENODEV, 57}, {EACCES, 75}, {EPERM, 75},  {ENOENT, 76},
	{ENOTDIR, 76}, {EINVAL, 51}, {EISDIR, 75}, {EFBIG, 61}, {EBADF, 51}, {ELOOP, 51},
	{ENAMETOOLONG, 51}, {0, 51}, {-1, 51}, {100000, 51},
};

TEST(ErrorNumbers, ForHostFailureCodes)
{
	for (const errno_case &c : errno_cases)
		EXPECT_EQ(error_number_for_errno(c.error_code), c.error_number) << "errno " << c.error_code;
}
} // namespace
