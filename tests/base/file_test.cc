// The result-file host layer in a temporary working directory, and the
// table from the host's failure codes to the error numbers.
#include "base/errors.h"
#include "base/file.h"
#include "lifecycle/session.h"
#include "process/signals.h"

#include "scratch_directory.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <grp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {
namespace fs = std::filesystem;

// Runs a file step as a user other than root where the test runs as root
// (root may write any file whatever its mode): in a child process that
// takes the ids of nobody. Gives the step's error number.
template <typename step>
int as_a_plain_user(step run)
{
	if (geteuid() != 0)
		return run();
	pid_t child = fork();
	if (child == 0) {
		if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)
			_exit(250);
		_exit(run());
	}
	int status = 0;
	waitpid(child, &status, 0);
	return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Each test runs in a new temporary working directory, left again afterwards.
class output_file : public ::testing::Test {
  protected:
	void SetUp() override
	{
		ASSERT_FALSE(directory.empty());
	}

	void TearDown() override
	{
		close_open_file_quietly();
	}

	scratch_directory scratch{"numbers-file", true};
	fs::path directory = scratch.path;
};

// The two records of a 29.66 s run, item by item as the program hands them over.
const char *const result_items[] = {
	"\"", "This Computer", "\"", ",", "252.8658142089844", "\r\n",
	"\"", "Time(sec.)",    "\"", ",", "29.65999984741211", "\r\n",
};
const std::string result_bytes = "\"This Computer\",252.8658142089844\r\n\"Time(sec.)\",29.65999984741211\r\n";

// Writes the result items and closes, expecting every step to succeed.
void write_result_file()
{
	ASSERT_EQ(try_open_output_file("kvmtr31.kvm").error_number, 0);
	for (const char *item : result_items)
		ASSERT_EQ(try_write_file_item(item).error_number, 0);
	ASSERT_EQ(try_close_output_file().error_number, 0);
}

TEST(output_file_name, capital_letters)
{
	EXPECT_EQ(system_file_name("kvmtr31.kvm"), "KVMTR31.KVM");
	EXPECT_EQ(system_file_name("Mixed_Case-9.txt"), "MIXED_CASE-9.TXT");
	EXPECT_EQ(system_file_name("\xe9t\xe9"), "\xe9T\xe9"); // bytes outside a-z stay as they are
}

TEST_F(output_file, creates_the_file_under_its_capital_name)
{
	write_result_file();
	EXPECT_EQ(file_bytes("KVMTR31.KVM"), result_bytes);
	EXPECT_EQ(result_bytes.size(), 67u);
	EXPECT_FALSE(fs::exists("kvmtr31.kvm"));
}

TEST_F(output_file, truncates_a_longer_old_file)
{
	std::ofstream("KVMTR31.KVM", std::ios::binary) << std::string(500, 'x');
	write_result_file();
	EXPECT_EQ(file_bytes("KVMTR31.KVM"), result_bytes);
	// A second run replaces the first.
	ASSERT_EQ(try_open_output_file("kvmtr31.kvm").error_number, 0);
	ASSERT_EQ(try_write_file_item("second").error_number, 0);
	ASSERT_EQ(try_close_output_file().error_number, 0);
	EXPECT_EQ(file_bytes("KVMTR31.KVM"), "second");
}

// Each item reaches the new file beside the old one at once; the old one
// stands unchanged until the close renames the new one over it.
TEST_F(output_file, each_item_goes_to_the_new_file_and_the_old_stands_until_the_close)
{
	std::ofstream("KVMTR31.KVM", std::ios::binary) << "old\r\n";
	ASSERT_EQ(try_open_output_file("kvmtr31.kvm").error_number, 0);
	std::vector<std::string> names = names_in(directory);
	ASSERT_EQ(names.size(), 2u);
	EXPECT_EQ(names[0], "KVMTR31.KVM");
	ASSERT_EQ(names[1].size(), 18u) << names[1];
	EXPECT_EQ(names[1].substr(0, 12), "KVMTR31.KVM.") << "the new file, beside the old";
	fs::path new_file = directory / names[1];
	EXPECT_EQ(fs::file_size(new_file), 0u);
	ASSERT_EQ(try_write_file_item("\"This Computer\"").error_number, 0);
	EXPECT_EQ(fs::file_size(new_file), 15u);
	ASSERT_EQ(try_write_file_item("").error_number, 0);
	EXPECT_EQ(fs::file_size(new_file), 15u);
	EXPECT_EQ(file_bytes("KVMTR31.KVM"), "old\r\n");
	ASSERT_EQ(try_close_output_file().error_number, 0);
	EXPECT_EQ(file_bytes("KVMTR31.KVM"), "\"This Computer\"");
	EXPECT_EQ(names_in(directory), std::vector<std::string>{"KVMTR31.KVM"});
}

// An error or break end drops the unfinished new file: the old one stands.
TEST_F(output_file, an_end_before_the_close_keeps_the_previous_file)
{
	std::ofstream("KVMTR31.KVM", std::ios::binary) << "old\r\n";
	ASSERT_EQ(try_open_output_file("kvmtr31.kvm").error_number, 0);
	ASSERT_EQ(try_write_file_item("\"This Computer\"").error_number, 0);
	close_open_file_quietly();
	EXPECT_EQ(file_bytes("KVMTR31.KVM"), "old\r\n");
	EXPECT_EQ(names_in(directory), std::vector<std::string>{"KVMTR31.KVM"});
	EXPECT_EQ(try_write_file_item("more").error_number, error_number_for_errno(EBADF));
	EXPECT_EQ(try_close_output_file().error_number, 0);
	EXPECT_EQ(file_bytes("KVMTR31.KVM"), "old\r\n");
}

TEST_F(output_file, normal_permissions_less_the_umask)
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

// A second open drops the unfinished first file and starts the new one.
TEST_F(output_file, open_again_drops_the_first)
{
	ASSERT_EQ(try_open_output_file("first.txt").error_number, 0);
	ASSERT_EQ(try_write_file_item("one").error_number, 0);
	ASSERT_EQ(try_open_output_file("second.txt").error_number, 0);
	ASSERT_EQ(try_write_file_item("two").error_number, 0);
	ASSERT_EQ(try_close_output_file().error_number, 0);
	EXPECT_EQ(file_bytes("SECOND.TXT"), "two");
	EXPECT_EQ(names_in(directory), std::vector<std::string>{"SECOND.TXT"});
}

// A symbolic link in the name's place is replaced, never followed: its
// target (a file, a missing one, a full device) is never written.
TEST_F(output_file, symbolic_links_are_replaced_not_followed)
{
	std::ofstream("target", std::ios::binary) << "target's own";
	fs::create_symlink("target", "KVMTR31.KVM");
	write_result_file();
	EXPECT_FALSE(fs::is_symlink("KVMTR31.KVM"));
	EXPECT_EQ(file_bytes("KVMTR31.KVM"), result_bytes);
	EXPECT_EQ(file_bytes("target"), "target's own");

	fs::remove("KVMTR31.KVM");
	fs::create_symlink("missing", "KVMTR31.KVM");
	write_result_file();
	EXPECT_EQ(file_bytes("KVMTR31.KVM"), result_bytes);
	EXPECT_EQ(names_in(directory), (std::vector<std::string>{"KVMTR31.KVM", "target"}));

	if (fs::exists("/dev/full")) {
		fs::remove("KVMTR31.KVM");
		fs::create_symlink("/dev/full", "KVMTR31.KVM");
		write_result_file();
		EXPECT_EQ(file_bytes("KVMTR31.KVM"), result_bytes);
		EXPECT_TRUE(fs::is_character_file("/dev/full"));
	}
}

// With "old" as the previous result, opens the new file and writes one item
// under a file-size limit of the given bytes (the program's own signal
// set-up lets the limit show as a failed write); gives the item's failure.
file_failure write_old_and_new_under_size_limit(rlim_t limit, const char *item)
{
	signals_start();
	std::ofstream("KVMTR31.KVM", std::ios::binary) << "old\r\n";
	rlimit old_limit{};
	getrlimit(RLIMIT_FSIZE, &old_limit);
	rlimit small_limit = old_limit;
	small_limit.rlim_cur = limit;
	if (file_failure failure = try_open_output_file("kvmtr31.kvm"); failure.error_number != 0)
		return failure;
	setrlimit(RLIMIT_FSIZE, &small_limit);
	file_failure failure = try_write_file_item(item);
	setrlimit(RLIMIT_FSIZE, &old_limit);
	return failure;
}

// A write the system takes only in part (here cut by the file-size limit) is
// a full disk, and the new file goes.
TEST_F(output_file, short_write_is_disk_full_and_the_old_file_stands)
{
	file_failure failure = write_old_and_new_under_size_limit(10, "\"This Computer\",252.8658142089844\r\n");
	EXPECT_EQ(failure.error_number, 61);
	EXPECT_EQ(failure.error_code, EFBIG);
	EXPECT_EQ(failure.name, "KVMTR31.KVM");
	EXPECT_EQ(failure.reason, "File too large");
	EXPECT_EQ(try_close_output_file().error_number, 0) << "nothing is open any more";
	EXPECT_EQ(file_bytes("KVMTR31.KVM"), "old\r\n");
	EXPECT_EQ(names_in(directory), std::vector<std::string>{"KVMTR31.KVM"});
}

// A write the system refuses outright (here at a file-size limit of 0):
// the new file goes at once, before anything else ends the program.
TEST_F(output_file, a_refused_write_removes_the_new_file_at_once)
{
	EXPECT_EQ(write_old_and_new_under_size_limit(0, "\"This Computer\"").error_number, 61);
	EXPECT_EQ(names_in(directory), std::vector<std::string>{"KVMTR31.KVM"});
	EXPECT_EQ(file_bytes("KVMTR31.KVM"), "old\r\n");
}

// A FIFO, a socket or a device in the name's place is refused at once and
// left as it is; none is ever opened, so a FIFO without a reader cannot block.
TEST_F(output_file, a_name_that_is_no_regular_file_is_refused_at_once_and_left)
{
	ASSERT_EQ(mkfifo("KVMTR31.KVM", 0666), 0);
	file_failure refused = try_open_output_file("kvmtr31.kvm");
	EXPECT_EQ(refused.error_number, 75);
	EXPECT_EQ(refused.error_code, EACCES);
	EXPECT_EQ(refused.name, "KVMTR31.KVM");
	EXPECT_EQ(refused.reason, "Not a regular file");
	EXPECT_TRUE(fs::is_fifo("KVMTR31.KVM"));
	EXPECT_EQ(names_in(directory), std::vector<std::string>{"KVMTR31.KVM"});
	fs::remove("KVMTR31.KVM");

	int socket_descriptor = socket(AF_UNIX, SOCK_STREAM, 0);
	ASSERT_GE(socket_descriptor, 0);
	sockaddr_un address{};
	address.sun_family = AF_UNIX;
	std::strcpy(address.sun_path, "KVMTR31.KVM");
	ASSERT_EQ(bind(socket_descriptor, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
	EXPECT_EQ(try_open_output_file("kvmtr31.kvm").error_number, 75);
	EXPECT_TRUE(fs::is_socket("KVMTR31.KVM"));
	close(socket_descriptor);
}

// A working directory that has been removed: the path is not found.
TEST_F(output_file, removed_working_directory_is_path_not_found)
{
	fs::create_directory("gone");
	fs::current_path("gone");
	fs::remove(directory / "gone");
	file_failure failure = try_open_output_file("kvmtr31.kvm");
	EXPECT_EQ(failure.error_number, 76);
	EXPECT_EQ(failure.reason, "No such file or directory");
	fs::current_path(directory);
}

// A read-only file of the same name: access denied, and the file stays. As
// root the step runs as another user, since root may write it anyway.
TEST_F(output_file, read_only_file_is_access_denied)
{
	std::ofstream("KVMTR31.KVM") << "old";
	fs::permissions("KVMTR31.KVM", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
	fs::permissions(directory, fs::perms::all);
	EXPECT_EQ(as_a_plain_user([] { return try_open_output_file("kvmtr31.kvm").error_number; }), 75);
	EXPECT_EQ(file_bytes("KVMTR31.KVM"), "old");
	EXPECT_EQ(names_in(directory), std::vector<std::string>{"KVMTR31.KVM"});
}

// A directory this user may not write: the new file cannot be made beside
// the old one, so access is denied and the old file stays, even where the
// old file itself could be written.
TEST_F(output_file, a_directory_that_may_not_be_written_is_access_denied)
{
	std::ofstream("KVMTR31.KVM") << "old";
	fs::permissions("KVMTR31.KVM", fs::perms::all);
	fs::permissions(directory, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
	EXPECT_EQ(as_a_plain_user([] { return try_open_output_file("kvmtr31.kvm").error_number; }), 75);
	fs::permissions(directory, fs::perms::owner_all);
	EXPECT_EQ(file_bytes("KVMTR31.KVM"), "old");
	EXPECT_EQ(names_in(directory), std::vector<std::string>{"KVMTR31.KVM"});
}

// No descriptor free in the process: too many open files.
TEST_F(output_file, no_free_descriptor_is_too_many_files)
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
	int error_number = try_open_output_file("kvmtr31.kvm").error_number;
	setrlimit(RLIMIT_NOFILE, &old_limit);
	EXPECT_EQ(error_number, 67);
}

// A directory of the result's name is no failure the table names.
TEST_F(output_file, directory_of_the_name_is_access_denied_and_its_cause_is_kept)
{
	fs::create_directory("KVMTR31.KVM");
	file_failure refused = try_open_output_file("kvmtr31.kvm");
	EXPECT_EQ(refused.error_number, 75);
	EXPECT_EQ(refused.name, "KVMTR31.KVM");
	EXPECT_EQ(refused.error_code, EISDIR);
	EXPECT_EQ(refused.reason, "Is a directory");
}

TEST_F(output_file, name_with_zero_byte_is_refused)
{
	EXPECT_EQ(try_open_output_file(std::string_view("kvm\0tr", 6)).error_number, 51);
	EXPECT_FALSE(fs::exists("KVM"));
}

struct errno_case {
	int error_code;
	int error_number;
};

const errno_case errno_cases[] = {
	{ENOSPC, 61},       {EDQUOT, 61}, {EMFILE, 67}, {ENFILE, 67}, {EROFS, 70}, {ENOMEDIUM, 71},
	{EIO, 72},          {ENXIO, 57},  {ENODEV, 57}, {EACCES, 75}, {EPERM, 75}, {ENOENT, 76},
	{ENOTDIR, 76},      {EINVAL, 51}, {EISDIR, 75}, {EFBIG, 61},  {EBADF, 51}, {ELOOP, 51},
	{ENAMETOOLONG, 51}, {0, 51},      {-1, 51},     {100000, 51},
};

TEST(error_numbers, for_host_failure_codes)
{
	for (const errno_case &c : errno_cases)
		EXPECT_EQ(error_number_for_errno(c.error_code), c.error_number) << "errno " << c.error_code;
}
} // namespace
