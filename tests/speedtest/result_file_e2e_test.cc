// The result file of the real kvantometrika, replaced whole or not at all:
// each thing that may stand in its place, a full disk and a file-size limit,
// with the exit status, the stderr line, the last screen row and what is
// left in the directory; and two runs racing on one directory.
#include "pty_screen.h"

#include "literal_screens.h"
#include "scratch_directory.h"
#include "spawn.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <poll.h>
#include <regex>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {
namespace fs = std::filesystem;

// Time a whole run may take on a slow, shared machine.
constexpr int run_timeout_ms = 30000;

// What a finished program left: its exit status (-1 if it did not end in
// time, 128 plus the signal if one ended it), standard output and standard error.
struct finished_run {
	int status = -1;
	std::string output;
	std::string error;
};

// A started program whose standard input is the keys "n", with its standard
// output and standard error read through pipes (which no file-size limit cuts).
struct started_run {
	pid_t child = -1;
	int output = -1;
	int error = -1;
};

// Starts a command in a directory with the sound off and the keys "n" on standard input.
started_run start_in(const fs::path &directory, const std::vector<std::string> &argv)
{
	int input_pipe[2], output_pipe[2], error_pipe[2];
	started_run run;
	if (pipe(input_pipe) != 0 || pipe(output_pipe) != 0 || pipe(error_pipe) != 0)
		return run;
	spawn_options options;
	options.input = spawn_stream::to(input_pipe[0]);
	options.output = spawn_stream::to(output_pipe[1]);
	options.error = spawn_stream::to(error_pipe[1]);
	options.directory = directory;
	options.set = {"KVANTOMETRIKA_SOUND=none", "LC_ALL=C.UTF-8"};
	options.unset = {"NO_COLOR"};
	std::string failure;
	run.child = spawn(argv, options, &failure);
	if (run.child < 0) {
		ADD_FAILURE() << failure;
		for (int descriptor :
		     {input_pipe[0], input_pipe[1], output_pipe[0], output_pipe[1], error_pipe[0], error_pipe[1]})
			close(descriptor);
		return run;
	}
	close(input_pipe[0]);
	close(output_pipe[1]);
	close(error_pipe[1]);
	if (write(input_pipe[1], "n", 1) != 1)
		ADD_FAILURE() << "the key could not be sent";
	close(input_pipe[1]);
	run.output = output_pipe[0];
	run.error = error_pipe[0];
	return run;
}

// Reads both streams to their end and waits for the program, killing it
// when it has not ended within the time.
finished_run finish(started_run run, int timeout_ms = run_timeout_ms)
{
	finished_run done;
	if (run.child < 0)
		return done;
	pollfd streams[2] = {{run.output, POLLIN, 0}, {run.error, POLLIN, 0}};
	std::string *texts[2] = {&done.output, &done.error};
	int open_streams = 2;
	int waited = 0;
	while (open_streams > 0 && waited < timeout_ms) {
		int ready = poll(streams, 2, 100);
		if (ready == 0)
			waited += 100;
		for (int i = 0; i < 2; i++) {
			if (streams[i].fd < 0 || streams[i].revents == 0)
				continue;
			char buffer[4096];
			ssize_t count = read(streams[i].fd, buffer, sizeof buffer);
			if (count > 0) {
				texts[i]->append(buffer, static_cast<std::size_t>(count));
			} else {
				close(streams[i].fd);
				streams[i].fd = -1;
				open_streams--;
			}
		}
	}
	if (open_streams > 0)
		kill(run.child, SIGKILL);
	for (pollfd &stream : streams)
		if (stream.fd >= 0)
			close(stream.fd);
	int status = 0;
	waitpid(run.child, &status, 0);
	if (open_streams == 0)
		done.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
	return done;
}

// The last line of a plain-text screen that is not blank.
std::string last_screen_line(const std::string &screen)
{
	std::string last;
	std::size_t at = 0;
	while (at < screen.size()) {
		std::size_t end = screen.find('\n', at);
		if (end == std::string::npos)
			end = screen.size();
		std::string line = screen.substr(at, end - at);
		if (line.find_first_not_of(' ') != std::string::npos)
			last = line;
		at = end + 1;
	}
	return last;
}

// Whether the bytes are one whole result file: two records, the figures in full free form.
bool is_one_whole_result(const std::string &bytes)
{
	static const std::regex whole("\"This Computer\",[0-9.E+-]+\r\n\"Time\\(sec\\.\\)\",[0-9.E+-]+\r\n");
	return std::regex_match(bytes, whole);
}

// A scratch directory under the system's temporary one, removed at the end
// (an immutable result file made removable first).
class result_file_in_place : public testing::Test {
  protected:
	void SetUp() override
	{
		ASSERT_FALSE(directory.empty());
	}

	void TearDown() override
	{
		std::system(("chattr -i -a '" + (directory / "KVMTR31.KVM").string() + "' 2>/dev/null").c_str());
		std::system(("chattr -a '" + directory.string() + "' 2>/dev/null").c_str());
	}

	scratch_directory scratch{"kvmtr-file"};
	fs::path directory = scratch.path;
};

// The previous result the cases that fail must leave as it is.
const std::string previous_result = "\"This Computer\",17045.455078125\r\n\"Time(sec.)\",.4399999976158142\r\n";

// One thing in the result file's place, or one limit, and what must follow.
struct place_case {
	const char *name;
	// Makes the directory's state; gives the command to run, or an empty one to skip.
	std::function<std::vector<std::string>(const fs::path &directory)> set_up;
	int status;
	const char *error_line;  // standard error exactly
	const char *screen_line; // the last row of the screen
	// What must be left in the directory afterwards.
	std::function<void(const fs::path &directory)> check_left;
};

// A case by its name in a failure message.
void PrintTo(const place_case &given, std::ostream *out)
{
	*out << given.name;
}

// The program, as another user than root where the test runs as root (root
// may write any file whatever its mode); empty when that cannot be done.
std::vector<std::string> as_a_plain_user(const fs::path &directory)
{
	std::vector<std::string> command;
	if (geteuid() == 0) {
		if (std::system("setpriv --reuid=65534 --regid=65534 --clear-groups true 2>/dev/null") != 0)
			return {};
		fs::permissions(directory, fs::perms::all);
		command = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
	}
	command.push_back(built_program("kvantometrika"));
	return command;
}

// A shell script run with a small tmpfs mounted on the directory's "disk",
// filled to the last byte, in a mount namespace of its own; what the run left
// there is copied out beside it, since the mount goes with the namespace.
std::vector<std::string> on_a_full_disk(const fs::path &directory)
{
	std::string unshare = geteuid() == 0 ? "unshare -m" : "unshare -rm";
	if (std::system((unshare + " sh -c 'mount -t tmpfs -o size=64k tmpfs /mnt' 2>/dev/null").c_str()) != 0)
		return {};
	fs::create_directory(directory / "disk");
	std::string script =
		"mount -t tmpfs -o size=64k tmpfs disk && cd disk && "
		"printf '\"This Computer\",17045.455078125\\r\\n\"Time(sec.)\",.4399999976158142\\r\\n' > KVMTR31.KVM && "
		"{ cat /dev/zero > filler 2>/dev/null; true; } && \"$0\"; status=$?; "
		"rm -f filler; cp KVMTR31.KVM ../left; ls -A > ../names; exit $status";
	std::vector<std::string> command;
	if (geteuid() == 0)
		command = {"unshare", "-m", "sh", "-c", script, built_program("kvantometrika")};
	else
		command = {"unshare", "-rm", "sh", "-c", script, built_program("kvantometrika")};
	return command;
}

// Marks a file or directory append-only (chattr +a); false where that
// cannot be done: only root may, and some file systems have no such mark.
bool make_append_only(const fs::path &path)
{
	return geteuid() == 0 && std::system(("chattr +a '" + path.string() + "' 2>/dev/null").c_str()) == 0;
}

// The previous result in the directory, and whatever the run left there
// untouched: what a refusal before the new file is made must leave.
void expect_only_the_previous_result(const fs::path &directory)
{
	EXPECT_EQ(file_bytes(directory / "KVMTR31.KVM"), previous_result);
	EXPECT_EQ(names_in(directory), std::vector<std::string>{"KVMTR31.KVM"}) << "no new file left";
}

// Another user's result file (of the given mode) in a sticky directory of
// a third user's, for a run as root; no command where the test is not root.
std::vector<std::string> as_root_in_another_users_sticky_directory(const fs::path &directory, mode_t file_mode)
{
	if (geteuid() != 0)
		return {}; // only root can give the file and the directory to other users
	fs::path file = directory / "KVMTR31.KVM";
	std::ofstream(file, std::ios::binary) << previous_result;
	EXPECT_EQ(chmod(file.c_str(), file_mode), 0);
	EXPECT_EQ(chown(file.c_str(), 4242, 4242), 0);
	EXPECT_EQ(chmod(directory.c_str(), 01777), 0);
	EXPECT_EQ(chown(directory.c_str(), 4343, 4343), 0);
	return {built_program("kvantometrika")};
}

// The previous result replaced by this run's, a file of root's now, and nothing else left.
void expect_a_new_result_of_root_s(const fs::path &directory)
{
	EXPECT_TRUE(is_one_whole_result(file_bytes(directory / "KVMTR31.KVM")));
	struct stat found {};
	ASSERT_EQ(stat((directory / "KVMTR31.KVM").c_str(), &found), 0);
	EXPECT_EQ(found.st_uid, 0u);
	EXPECT_EQ(names_in(directory), std::vector<std::string>{"KVMTR31.KVM"});
}

const place_case place_cases[] = {
	{"a_read_only_file",
     [](const fs::path &directory) {
		 std::ofstream(directory / "KVMTR31.KVM", std::ios::binary) << previous_result;
		 fs::permissions(directory / "KVMTR31.KVM",
	                     fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
		 return as_a_plain_user(directory);
	 },
     75, "kvantometrika: KVMTR31.KVM: Permission denied (error 75 at 140)\n", "Error 75  at pgm-ctr: 140",
     [](const fs::path &directory) {
		 EXPECT_EQ(file_bytes(directory / "KVMTR31.KVM"), previous_result);
		 EXPECT_EQ(names_in(directory), std::vector<std::string>{"KVMTR31.KVM"});
	 }},
	{"an_immutable_file_as_root",
     [](const fs::path &directory) -> std::vector<std::string> {
		 std::ofstream(directory / "KVMTR31.KVM", std::ios::binary) << previous_result;
		 std::string file = (directory / "KVMTR31.KVM").string();
		 if (geteuid() != 0 || std::system(("chattr +i '" + file + "' 2>/dev/null").c_str()) != 0)
			 return {};
		 return {built_program("kvantometrika")};
	 },
     75, "kvantometrika: KVMTR31.KVM: Operation not permitted (error 75 at 140)\n", "Error 75  at pgm-ctr: 140",
     [](const fs::path &directory) {
		 EXPECT_EQ(file_bytes(directory / "KVMTR31.KVM"), previous_result);
		 EXPECT_EQ(names_in(directory), std::vector<std::string>{"KVMTR31.KVM"});
	 }},
	{"a_fifo",
     [](const fs::path &directory) -> std::vector<std::string> {
		 EXPECT_EQ(mkfifo((directory / "KVMTR31.KVM").c_str(), 0666), 0);
		 return {built_program("kvantometrika")};
	 },
     75, "kvantometrika: KVMTR31.KVM: Not a regular file (error 75 at 140)\n", "Error 75  at pgm-ctr: 140",
     [](const fs::path &directory) {
		 EXPECT_TRUE(fs::is_fifo(directory / "KVMTR31.KVM"));
		 EXPECT_EQ(names_in(directory), std::vector<std::string>{"KVMTR31.KVM"});
	 }},
	{"a_directory",
     [](const fs::path &directory) -> std::vector<std::string> {
		 fs::create_directory(directory / "KVMTR31.KVM");
		 return {built_program("kvantometrika")};
	 },
     75, "kvantometrika: KVMTR31.KVM: Is a directory (error 75 at 140)\n", "Error 75  at pgm-ctr: 140",
     [](const fs::path &directory) {
		 EXPECT_TRUE(fs::is_directory(directory / "KVMTR31.KVM"));
		 EXPECT_TRUE(fs::is_empty(directory / "KVMTR31.KVM"));
		 EXPECT_EQ(names_in(directory), std::vector<std::string>{"KVMTR31.KVM"});
	 }},
	{"a_dangling_symbolic_link",
     [](const fs::path &directory) -> std::vector<std::string> {
		 fs::create_symlink("missing", directory / "KVMTR31.KVM");
		 return {built_program("kvantometrika")};
	 },
     0, "", "Continue TEST(y/n)?",
     [](const fs::path &directory) {
		 EXPECT_FALSE(fs::is_symlink(directory / "KVMTR31.KVM"));
		 EXPECT_TRUE(fs::is_regular_file(directory / "KVMTR31.KVM"));
		 EXPECT_TRUE(is_one_whole_result(file_bytes(directory / "KVMTR31.KVM")));
		 EXPECT_EQ(names_in(directory), std::vector<std::string>{"KVMTR31.KVM"}) << "the link's target is not made";
	 }},
	{"a_symbolic_link_to_a_file",
     [](const fs::path &directory) -> std::vector<std::string> {
		 std::ofstream(directory / "target", std::ios::binary) << "target's own\r\n";
		 fs::create_symlink("target", directory / "KVMTR31.KVM");
		 return {built_program("kvantometrika")};
	 },
     0, "", "Continue TEST(y/n)?",
     [](const fs::path &directory) {
		 EXPECT_FALSE(fs::is_symlink(directory / "KVMTR31.KVM"));
		 EXPECT_TRUE(is_one_whole_result(file_bytes(directory / "KVMTR31.KVM")));
		 EXPECT_EQ(file_bytes(directory / "target"), "target's own\r\n");
		 EXPECT_EQ(names_in(directory), (std::vector<std::string>{"KVMTR31.KVM", "target"}));
	 }},
	// /tmp's case: the sticky bit lets only the file's owner (or the
    // directory's, or root) replace it, though anyone may write it.
	{"another_users_writable_file_in_a_sticky_directory",
     [](const fs::path &directory) -> std::vector<std::string> {
		 if (geteuid() != 0)
			 return {}; // only root can leave a file of another user here
		 std::vector<std::string> command = as_a_plain_user(directory);
		 std::ofstream(directory / "KVMTR31.KVM", std::ios::binary) << previous_result;
		 fs::permissions(directory / "KVMTR31.KVM", fs::perms::owner_read | fs::perms::owner_write |
	                                                    fs::perms::group_read | fs::perms::group_write |
	                                                    fs::perms::others_read | fs::perms::others_write);
		 fs::permissions(directory, fs::perms::all | fs::perms::sticky_bit);
		 return command;
	 },
     75, "kvantometrika: KVMTR31.KVM: Operation not permitted (error 75 at 140)\n", "Error 75  at pgm-ctr: 140",
     expect_only_the_previous_result},
	// An append-only directory takes new entries but lets none be renamed
    // or removed: a new file made there could neither replace the name nor go again.
	{"an_append_only_directory",
     [](const fs::path &directory) -> std::vector<std::string> {
		 std::ofstream(directory / "KVMTR31.KVM", std::ios::binary) << previous_result;
		 if (!make_append_only(directory))
			 return {};
		 return {built_program("kvantometrika")};
	 },
     75, "kvantometrika: KVMTR31.KVM: Operation not permitted (error 75 at 140)\n", "Error 75  at pgm-ctr: 140",
     expect_only_the_previous_result},
	{"an_append_only_file",
     [](const fs::path &directory) -> std::vector<std::string> {
		 std::ofstream(directory / "KVMTR31.KVM", std::ios::binary) << previous_result;
		 if (!make_append_only(directory / "KVMTR31.KVM"))
			 return {};
		 return {built_program("kvantometrika")};
	 },
     75, "kvantometrika: KVMTR31.KVM: Operation not permitted (error 75 at 140)\n", "Error 75  at pgm-ctr: 140",
     expect_only_the_previous_result},
	// /proc is there but takes no new file, and answers that none such exists.
	{"proc_as_the_working_directory",
     [](const fs::path &) -> std::vector<std::string> {
		 if (!fs::is_directory("/proc/self"))
			 return {};
		 return {"sh", "-c", "cd /proc && exec \"$0\"", built_program("kvantometrika")};
	 },
     76, "kvantometrika: KVMTR31.KVM: Directory takes no new files (error 76 at 140)\n", "Error 76  at pgm-ctr: 140",
     [](const fs::path &directory) {
		 EXPECT_FALSE(fs::exists("/proc/KVMTR31.KVM"));
		 EXPECT_TRUE(fs::is_empty(directory));
	 }},
	{"a_full_disk", on_a_full_disk, 61, "kvantometrika: KVMTR31.KVM: No space left on device (error 61 at 141)\n",
     "Error 61  at pgm-ctr: 141",
     [](const fs::path &directory) {
		 EXPECT_EQ(file_bytes(directory / "left"), previous_result);
		 EXPECT_EQ(file_bytes(directory / "names"), "KVMTR31.KVM\n") << "no stray file";
	 }},
	{"a_file_size_limit",
     [](const fs::path &directory) -> std::vector<std::string> {
		 std::ofstream(directory / "KVMTR31.KVM", std::ios::binary) << previous_result;
		 if (std::system("command -v prlimit >/dev/null") != 0)
			 return {};
		 return {"prlimit", "--fsize=10", built_program("kvantometrika")};
	 },
     61, "kvantometrika: KVMTR31.KVM: File too large (error 61 at 141)\n", "Error 61  at pgm-ctr: 141",
     [](const fs::path &directory) {
		 EXPECT_EQ(file_bytes(directory / "KVMTR31.KVM"), previous_result);
		 EXPECT_EQ(names_in(directory), std::vector<std::string>{"KVMTR31.KVM"});
	 }},
};

class in_the_place_of_the_result_file : public result_file_in_place, public testing::WithParamInterface<place_case> {};

TEST_P(in_the_place_of_the_result_file, the_status_the_line_and_what_is_left)
{
	const place_case &given = GetParam();
	std::vector<std::string> command = given.set_up(directory);
	if (command.empty())
		GTEST_SKIP() << "this machine cannot make the case (see tests/allowed-skips.txt)";
	finished_run run = finish(start_in(directory, command));
	EXPECT_EQ(run.status, given.status);
	EXPECT_EQ(run.error, given.error_line);
	EXPECT_EQ(last_screen_line(run.output), given.screen_line) << run.output;
	given.check_left(directory);
}

INSTANTIATE_TEST_SUITE_P(result_file, in_the_place_of_the_result_file, testing::ValuesIn(place_cases),
                         [](const testing::TestParamInfo<place_case> &case_info) {
							 return std::string(case_info.param.name);
						 });

// Root in a sticky directory of another user's: the kernel lets root
// replace any user's file there, so the program does too, a file only its
// owner may write as well as one anyone may.
const place_case root_place_cases[] = {
	{"another_users_file_in_another_users_sticky_directory_as_root",
     [](const fs::path &directory) { return as_root_in_another_users_sticky_directory(directory, 0644); }, 0, "",
     "Continue TEST(y/n)?", expect_a_new_result_of_root_s},
	{"another_users_writable_file_in_another_users_sticky_directory_as_root",
     [](const fs::path &directory) { return as_root_in_another_users_sticky_directory(directory, 0666); }, 0, "",
     "Continue TEST(y/n)?", expect_a_new_result_of_root_s},
};

INSTANTIATE_TEST_SUITE_P(result_file_as_root, in_the_place_of_the_result_file, testing::ValuesIn(root_place_cases),
                         [](const testing::TestParamInfo<place_case> &case_info) {
							 return std::string(case_info.param.name);
						 });

// The sanitizer build's options for a run under strace, "ASAN_OPTIONS=..."
// for strace's -E: LeakSanitizer cannot run under ptrace, so its check is off.
std::string leak_check_off()
{
	std::string asan_options = "ASAN_OPTIONS=";
	if (const char *given = std::getenv("ASAN_OPTIONS"))
		asan_options += std::string(given) + ":";
	return asan_options + "detect_leaks=0";
}

// Two runs at once in one directory, the first slowed in every write (a
// tenth of a second each, by strace's fault injection) so that the second
// ends while the first is still writing: the file is the whole result of
// the run that ended last, the slowed one, and no new file is left.
TEST_F(result_file_in_place, two_runs_racing_leave_the_whole_result_of_the_last)
{
	if (std::system("strace -o /dev/null -e inject=write:delay_enter=1 true 2>/dev/null") != 0)
		GTEST_SKIP() << "strace cannot inject delays here: not installed, too old, or ptrace refused "
						"(a container's policy, an emulator such as qemu-user)";
	std::string asan_options = leak_check_off();
	started_run slow = start_in(directory, {"strace", "-f", "-o", "/dev/null", "-E", asan_options, "-e", "trace=write",
	                                        "-e", "inject=write:delay_enter=100000", built_program("kvantometrika")});
	started_run quick = start_in(directory, {built_program("kvantometrika")});
	finished_run quick_done = finish(quick);
	finished_run slow_done = finish(slow);
	ASSERT_EQ(quick_done.status, 0) << quick_done.error;
	ASSERT_EQ(slow_done.status, 0) << slow_done.error;
	std::string bytes = file_bytes(directory / "KVMTR31.KVM");
	ASSERT_TRUE(is_one_whole_result(bytes)) << bytes;
	EXPECT_EQ(names_in(directory), std::vector<std::string>{"KVMTR31.KVM"}) << "no stray file";
	// The file's figures through the screen's masks are those the slowed run showed on row 20.
	std::size_t speed_at = bytes.find(',') + 1;
	float speed = std::strtof(bytes.c_str() + speed_at, nullptr);
	float time = std::strtof(bytes.c_str() + bytes.rfind(',') + 1, nullptr);
	std::string row_20 = "This COMPUTER *************" + literal::mask_field(speed, 8) + "             Time(sec.)" +
	                     literal::mask_field(time, 7);
	EXPECT_NE(slow_done.output.find(row_20 + "\n"), std::string::npos) << row_20 << " in\n" << slow_done.output;
}

// The system calls of one real run, traced: the new file's data reaches the
// disk before the rename puts it in the name's place, and the directory's
// new entry reaches the disk after the rename, so that a power cut leaves
// either the previous result or the whole new one, never an empty or stale file.
TEST_F(result_file_in_place, the_new_file_is_synced_then_renamed_then_the_directory_synced)
{
	if (std::system("strace -o /dev/null -y true 2>/dev/null") != 0)
		GTEST_SKIP() << "strace cannot trace here: not installed, or ptrace refused "
						"(a container's policy, an emulator such as qemu-user)";
	std::string asan_options = leak_check_off();
	fs::path trace = directory / "trace";
	fs::create_directory(directory / "run");
	finished_run run = finish(
		start_in(directory / "run", {"strace", "-f", "-qq", "-y", "-o", trace.string(), "-E", asan_options, "-e",
	                                 "trace=/^(fsync|fdatasync|sync_file_range|syncfs|rename|renameat|renameat2)$",
	                                 built_program("kvantometrika")}));
	ASSERT_EQ(run.status, 0) << run.error;
	ASSERT_TRUE(is_one_whole_result(file_bytes(directory / "run" / "KVMTR31.KVM")));
	// Each traced call as "call(arguments) = result", the process number cut.
	std::vector<std::string> calls;
	std::ifstream in(trace);
	for (std::string line; std::getline(in, line);)
		calls.push_back(std::regex_replace(line, std::regex("^[0-9]+ +| +(?= = )"), ""));
	// The run's directory as a pattern: its path with each sign that means something there escaped.
	std::string run_directory =
		std::regex_replace(fs::canonical(directory / "run").string(), std::regex("[.^$|()\\[\\]{}*+?\\\\]"), "\\$&");
	std::regex file_sync("f(data)?sync\\(\\d+<" + run_directory + "/KVMTR31\\.KVM\\.([0-9A-Z]{6})>\\) = 0");
	std::regex renamed("rename(at2?)?\\(.*\"KVMTR31\\.KVM\\.([0-9A-Z]{6})\", .*\"KVMTR31\\.KVM\"(, 0)?\\) = 0");
	std::regex directory_sync("f(data)?sync\\(\\d+<" + run_directory + ">\\) = 0");
	std::size_t synced = calls.size(), moved = calls.size(), entry_synced = calls.size();
	std::string synced_name, moved_name;
	for (std::size_t at = 0; at < calls.size(); at++) {
		std::smatch found;
		if (synced == calls.size() && std::regex_match(calls[at], found, file_sync)) {
			synced = at;
			synced_name = found[2];
		} else if (moved == calls.size() && std::regex_match(calls[at], found, renamed)) {
			moved = at;
			moved_name = found[2];
		} else if (moved != calls.size() && std::regex_match(calls[at], directory_sync)) {
			entry_synced = at;
		}
	}
	std::string listing;
	for (const std::string &call : calls)
		listing += call + "\n";
	ASSERT_LT(moved, calls.size()) << "no rename of the new file over KVMTR31.KVM in\n" << listing;
	EXPECT_LT(synced, moved) << "the new file is not synced before the rename in\n" << listing;
	EXPECT_EQ(synced_name, moved_name) << "the synced file is not the renamed one in\n" << listing;
	EXPECT_LT(entry_synced, calls.size()) << "the directory is not synced after the rename in\n" << listing;
}

} // namespace
