// The fork and exec of the tests and benchmarks (pty_start keeps its own,
// which shows a failed start on the terminal it made). Everything the child
// needs is made before the fork, so that the child only makes system calls
// (the test may have threads); a failing step is written as two numbers to
// a close-on-exec pipe, which a successful exec closes unread.
#include "spawn.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <string_view>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <chrono>
#include <unistd.h>

extern char **environ;

namespace {
// The step of the child's set-up that failed, as told to the parent.
enum failed_step : int { step_session, step_terminal, step_group, step_null, step_stream, step_directory, step_exec };

struct child_failure {
	int step;
	int error;
};

// The name of a NAME=value entry (all of it when it has no "=").
std::string_view name_of(std::string_view entry)
{
	return entry.substr(0, entry.find('='));
}

// The environment the options ask for, as NAME=value entries.
std::vector<std::string> child_environment(const spawn_options &options)
{
	std::vector<std::string> base;
	if (options.replace_environment)
		base = options.whole_environment;
	else
		for (char **entry = environ; *entry != nullptr; entry++)
			base.emplace_back(*entry);
	std::vector<std::string> environment;
	for (const std::string &entry : base) {
		bool dropped = false;
		for (const std::string &name : options.unset)
			dropped = dropped || name_of(entry) == name;
		for (const std::string &given : options.set)
			dropped = dropped || name_of(entry) == name_of(given);
		if (!dropped)
			environment.push_back(entry);
	}
	for (const std::string &given : options.set) {
		for (auto at = environment.begin(); at != environment.end(); ++at)
			if (name_of(*at) == name_of(given)) {
				environment.erase(at);
				break;
			}
		environment.push_back(given);
	}
	return environment;
}

// In the child: tells the parent which step failed and ends.
[[noreturn]] void fail(int report, failed_step step)
{
	child_failure failure{step, errno};
	ssize_t written = write(report, &failure, sizeof failure);
	(void)written;
	_exit(127);
}

// In the child: the set-up the options ask for, then the program.
[[noreturn]] void run_child(const spawn_options &options, char *const *argv, char *const *envp, int report)
{
	if (options.own_session && setsid() < 0)
		fail(report, step_session);
	if (options.controlling_terminal >= 0 && ioctl(options.controlling_terminal, TIOCSCTTY, 0) != 0)
		fail(report, step_terminal);
	if (options.own_process_group && setpgid(0, 0) != 0)
		fail(report, step_group);
	if (options.no_core_file) {
		rlimit no_core{0, 0};
		setrlimit(RLIMIT_CORE, &no_core);
	}
	// Each stream's source is first copied above the standard three, so
	// that placing one never overwrites the source of another.
	const spawn_stream *streams[3] = {&options.input, &options.output, &options.error};
	int sources[3] = {-1, -1, -1};
	for (int target = 0; target < 3; target++) {
		int source = target;
		switch (streams[target]->kind) {
		case spawn_stream::inherit:
			source = options.controlling_terminal >= 0 ? options.controlling_terminal : target;
			break;
		case spawn_stream::null:
			source = open("/dev/null", O_RDWR | O_CLOEXEC);
			if (source < 0)
				fail(report, step_null);
			break;
		case spawn_stream::descriptor: source = streams[target]->fd; break;
		case spawn_stream::closed: source = -1; break;
		}
		if (source >= 0 && source != target && (sources[target] = fcntl(source, F_DUPFD_CLOEXEC, 3)) < 0)
			fail(report, step_stream);
		if (source == target)
			sources[target] = target;
	}
	for (int target = 0; target < 3; target++) {
		if (sources[target] < 0)
			close(target);
		else if (sources[target] != target && dup2(sources[target], target) < 0)
			fail(report, step_stream);
		else if (sources[target] == target)
			fcntl(target, F_SETFD, 0);
	}
	if (report > 3)
		close_range(3, static_cast<unsigned>(report - 1), 0);
	close_range(static_cast<unsigned>(report + 1), ~0U, 0);
	if (!options.directory.empty() && chdir(options.directory.c_str()) != 0)
		fail(report, step_directory);
	if (options.reset_signals) {
		for (int signal_number : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGPIPE, SIGWINCH, SIGCHLD, SIGALRM, SIGTSTP,
		                          SIGTTIN, SIGTTOU, SIGUSR1, SIGUSR2, SIGXFSZ})
			std::signal(signal_number, SIG_DFL);
		sigset_t none;
		sigemptyset(&none);
		sigprocmask(SIG_SETMASK, &none, nullptr);
	}
	for (int signal_number : options.ignored)
		std::signal(signal_number, SIG_IGN);
	if (!options.blocked.empty()) {
		sigset_t blocked;
		sigemptyset(&blocked);
		for (int signal_number : options.blocked)
			sigaddset(&blocked, signal_number);
		sigprocmask(SIG_BLOCK, &blocked, nullptr);
	}
	execvpe(argv[0], argv, envp);
	fail(report, step_exec);
}

// The parent's words for a failed step.
std::string failure_text(const child_failure &failure, const std::vector<std::string> &argv,
                         const spawn_options &options)
{
	std::string what;
	switch (failure.step) {
	case step_session: what = "cannot start a session"; break;
	case step_terminal: what = "cannot take its controlling terminal"; break;
	case step_group: what = "cannot make a process group"; break;
	case step_null: what = "cannot open /dev/null"; break;
	case step_stream: what = "cannot place a standard stream"; break;
	case step_directory: what = "cannot enter " + options.directory; break;
	default: what = "cannot run " + argv[0]; break;
	}
	return "spawn: " + what + ": " + std::strerror(failure.error);
}
} // namespace

pid_t spawn(const std::vector<std::string> &argv, const spawn_options &options, std::string *failure)
{
	auto fail_with = [&](const std::string &text) {
		if (failure != nullptr)
			*failure = text;
		return pid_t{-1};
	};
	if (argv.empty() || argv[0].empty())
		return fail_with("spawn: no program given");
	std::vector<char *> child_argv;
	for (const std::string &argument : argv)
		child_argv.push_back(const_cast<char *>(argument.c_str()));
	child_argv.push_back(nullptr);
	std::vector<std::string> environment = child_environment(options);
	std::vector<char *> child_envp;
	for (std::string &entry : environment)
		child_envp.push_back(entry.data());
	child_envp.push_back(nullptr);

	int report[2];
	if (pipe2(report, O_CLOEXEC) != 0)
		return fail_with(std::string("spawn: pipe: ") + std::strerror(errno));
	// Above the standard three, which the child places (where the test has closed one of them).
	for (int &end : report)
		if (end < 3) {
			int moved = fcntl(end, F_DUPFD_CLOEXEC, 3);
			close(end);
			end = moved;
		}
	if (report[0] < 0 || report[1] < 0) {
		for (int end : report)
			if (end >= 0)
				close(end);
		return fail_with(std::string("spawn: pipe: ") + std::strerror(errno));
	}
	pid_t pid = fork();
	if (pid < 0) {
		int error = errno;
		close(report[0]);
		close(report[1]);
		return fail_with(std::string("spawn: fork: ") + std::strerror(error));
	}
	if (pid == 0) {
		close(report[0]);
		run_child(options, child_argv.data(), child_envp.data(), report[1]);
	}
	close(report[1]);
	child_failure told{};
	ssize_t got;
	while ((got = read(report[0], &told, sizeof told)) < 0 && errno == EINTR) {
	}
	close(report[0]);
	if (got == static_cast<ssize_t>(sizeof told)) {
		while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
		}
		return fail_with(failure_text(told, argv, options));
	}
	return pid;
}

bool wait_for_exit(pid_t pid, int timeout_ms, int &status)
{
	if (pid <= 0)
		return false; // never started: nothing to wait for, and never kill(-1)
	auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
	for (;;) {
		pid_t ended = waitpid(pid, &status, WNOHANG);
		if (ended == pid)
			return true;
		if (ended < 0 && errno != EINTR)
			return false;
		if (std::chrono::steady_clock::now() >= deadline)
			break;
		std::this_thread::sleep_for(std::chrono::milliseconds(5));
	}
	kill(pid, SIGKILL);
	waitpid(pid, &status, 0);
	return false;
}
