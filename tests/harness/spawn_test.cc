// The spawner the tests start programs with: a start that fails is told to
// the caller, and each option reaches the program, as a shell command shows.
#include "scratch_directory.h"
#include "spawn.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {
constexpr int spawn_wait_ms = 20000;

// Runs a program with the options, its standard output a pipe; what it wrote and its exit code.
std::string output_of_program(const std::vector<std::string> &argv, spawn_options options, int &code)
{
	int out[2];
	if (pipe2(out, O_CLOEXEC) != 0)
		return "pipe failed";
	options.output = spawn_stream::to(out[1]);
	std::string failure;
	pid_t pid = spawn(argv, options, &failure);
	close(out[1]);
	std::string text;
	char buffer[4096];
	ssize_t got;
	while (pid > 0 && (got = read(out[0], buffer, sizeof buffer)) > 0)
		text.append(buffer, static_cast<std::size_t>(got));
	close(out[0]);
	int status = 0;
	code = pid > 0 && wait_for_exit(pid, spawn_wait_ms, status) && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
	return pid > 0 ? text : failure;
}

// The same for a shell command.
std::string output_of(const std::string &command, const spawn_options &options, int &code)
{
	return output_of_program({"sh", "-c", command}, options, code);
}

TEST(spawn, a_start_that_fails_is_told_and_leaves_no_child)
{
	std::string failure;
	EXPECT_EQ(spawn({"/nonexistent/program"}, {}, &failure), -1);
	EXPECT_EQ(failure, "spawn: cannot run /nonexistent/program: No such file or directory");
	spawn_options elsewhere;
	elsewhere.directory = "/nonexistent/directory";
	EXPECT_EQ(spawn({"true"}, elsewhere, &failure), -1);
	EXPECT_EQ(failure, "spawn: cannot enter /nonexistent/directory: No such file or directory");
	EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1); // reaped: no child is left
}

TEST(spawn, the_directory_environment_and_streams_reach_the_program)
{
	scratch_directory directory;
	setenv("SPAWN_TEST_KEPT", "kept", 1);
	setenv("SPAWN_TEST_GONE", "there", 1);
	spawn_options options;
	options.directory = directory.path;
	options.unset = {"SPAWN_TEST_GONE"};
	options.set = {"SPAWN_TEST_NEW=old", "SPAWN_TEST_NEW=new"};
	options.input = spawn_stream::to_null();
	options.error.kind = spawn_stream::closed;
	// A descriptor the test left open for its children, above the spawner's own.
	int null = open("/dev/null", O_RDONLY);
	int stray = fcntl(null, F_DUPFD, 50);
	close(null);
	int code = -1;
	std::string text = output_of(
		"pwd; echo \"$SPAWN_TEST_KEPT ${SPAWN_TEST_GONE-unset} $SPAWN_TEST_NEW\"; "
		"cat; echo x >&2 || echo closed; ls /proc/self/fd",
		options, code);
	close(stray);
	EXPECT_EQ(code, 0);
	// ls reads the folder through the lowest free descriptor, the closed
	// error stream's 2: nothing else is passed on.
	EXPECT_EQ(text, directory.path.string() + "\nkept unset new\nclosed\n0\n1\n2\n");

	spawn_options whole;
	whole.replace_environment = true;
	whole.whole_environment = {"PATH=/usr/bin:/bin", "ONLY=this"};
	EXPECT_EQ(output_of("env | grep -v '^PWD=' | sort", whole, code), "ONLY=this\nPATH=/usr/bin:/bin\n");
}

TEST(spawn, groups_sessions_cores_and_signals)
{
	spawn_options group;
	group.own_process_group = true;
	group.no_core_file = true;
	// Core files allowed here, so that the program's 0 is the spawner's doing.
	rlimit cores{};
	getrlimit(RLIMIT_CORE, &cores);
	rlimit allowed{cores.rlim_max, cores.rlim_max};
	setrlimit(RLIMIT_CORE, &allowed);
	int code = -1;
	std::string ids = output_of("cut -d' ' -f1,5,6 /proc/$$/stat; ulimit -c", group, code);
	setrlimit(RLIMIT_CORE, &cores);
	if (cores.rlim_max == 0)
		std::printf("no core files may be allowed here: the limit of 0 is not the spawner's alone\n");
	char pid[32], pgid[32], sid[32], core[32];
	ASSERT_EQ(std::sscanf(ids.c_str(), "%31s %31s %31s %31s", pid, pgid, sid, core), 4) << ids;
	EXPECT_STREQ(pid, pgid);
	EXPECT_EQ(std::stol(sid), getsid(0));
	EXPECT_STREQ(core, "0");

	spawn_options session;
	session.own_session = true;
	session.ignored = {SIGHUP};
	std::signal(SIGUSR1, SIG_IGN); // reset to the default for the program
	std::string seen =
		output_of("cut -d' ' -f1,6 /proc/$$/stat; grep -E '^Sig(Ign|Blk)' /proc/self/status", session, code);
	std::signal(SIGUSR1, SIG_DFL);
	ASSERT_EQ(std::sscanf(seen.c_str(), "%31s %31s", pid, sid), 2) << seen;
	EXPECT_STREQ(pid, sid);
	// SIGHUP (bit 0) ignored and nothing else; nothing blocked.
	EXPECT_NE(seen.find("SigBlk:\t0000000000000000\nSigIgn:\t0000000000000001\n"), std::string::npos) << seen;

	// The mask emptied of what the test blocks (SIGUSR1), and then the
	// blocked ones added; read by grep itself (a shell empties its mask).
	spawn_options masked;
	masked.blocked = {SIGINT, SIGTERM};
	sigset_t test_blocks;
	sigemptyset(&test_blocks);
	sigaddset(&test_blocks, SIGUSR1);
	sigset_t before;
	pthread_sigmask(SIG_BLOCK, &test_blocks, &before);
	seen = output_of_program({"grep", "-E", "^Sig(Ign|Blk)", "/proc/self/status"}, masked, code);
	pthread_sigmask(SIG_SETMASK, &before, nullptr);
	EXPECT_EQ(code, 0);
	// SIGINT (bit 1) and SIGTERM (bit 14) blocked; nothing ignored.
	EXPECT_EQ(seen, "SigBlk:\t0000000000004002\nSigIgn:\t0000000000000000\n");
}
} // namespace
