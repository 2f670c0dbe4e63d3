// The way out while the sound device opens: kvantometrika is started with
// ALSA's default device led to a "sound server" on the loopback that takes
// the connection and never answers (ALSA's pulse plug-in waits about 30 s
// for it), and once the server has the connection a signal asks it to end.
// Measured, from the signal: when the process had ended. Also, without a
// signal: from the connection to the program's first result (the open's
// bound before the timed part). Prints figures only.
//   bench_sound_end_during_open [repetitions] [INT|TERM|HUP] [program]
//   (default 10 TERM, the kvantometrika of this build)
#include "bench_support.h"
#include "spawn.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {
constexpr std::int64_t give_up_ns = 60000000000; // a run that takes longer is killed

// The monotonic clock in nanoseconds.
std::int64_t now_ns()
{
	timespec now{};
	clock_gettime(CLOCK_MONOTONIC, &now);
	return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// A listening socket on 127.0.0.1 and its port; -1 when none.
int listen_on_loopback(int &port)
{
	int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
	sockaddr_in address{};
	address.sin_family = AF_INET;
	address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	socklen_t length = sizeof address;
	if (listener < 0 || bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
	    listen(listener, 8) != 0 || getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length) != 0)
		return -1;
	port = ntohs(address.sin_port);
	return listener;
}

// One run: start, wait for the connection, then signal (0: none, wait for
// the result file instead) and follow to the end. Gives the nanoseconds
// from the connection to the signal's end or to the result; -1 on failure.
std::int64_t measure_once(const char *program, int signal_number)
{
	int port = 0;
	int listener = listen_on_loopback(port);
	if (listener < 0)
		return -1;
	char pattern[] = "/tmp/bench-open-XXXXXX";
	std::string directory = mkdtemp(pattern);
	std::string config = directory + "/asound.conf";
	if (FILE *file = std::fopen(config.c_str(), "w"); file != nullptr) {
		std::fputs("pcm.!default { type pulse }\n", file);
		std::fclose(file);
	}
	std::string server = "tcp:127.0.0.1:" + std::to_string(port);
	int out = open((directory + "/screen.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
	spawn_options options;
	options.directory = directory;
	options.input = spawn_stream::to_null();
	options.output = spawn_stream::to(out);
	options.error = spawn_stream::to(out);
	options.set = {"KVANTOMETRIKA_SOUND=alsa", "ALSA_CONFIG_PATH=" + config, "PULSE_SERVER=" + server,
	               "HOME=" + directory};
	std::string failure;
	pid_t child = spawn({program}, options, &failure);
	close(out);
	if (child < 0) {
		std::fprintf(stderr, "%s\n", failure.c_str());
		close(listener);
		return -1;
	}
	std::int64_t started = now_ns();
	std::int64_t result = -1;
	std::vector<int> held;
	pollfd ready{listener, POLLIN, 0};
	if (poll(&ready, 1, 10000) > 0) {
		held.push_back(accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
		std::int64_t connected = now_ns();
		if (signal_number != 0)
			kill(child, signal_number);
		std::string result_file = directory + "/KVMTR31.KVM";
		while (now_ns() - started < give_up_ns) {
			int status = 0;
			if (signal_number != 0 && waitpid(child, &status, WNOHANG) == child) {
				result = now_ns() - connected;
				child = -1;
				break;
			}
			if (signal_number == 0 && access(result_file.c_str(), F_OK) == 0) {
				result = now_ns() - connected;
				break;
			}
			// Further connections are taken and held, never answered.
			if (poll(&ready, 1, 1) > 0)
				held.push_back(accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
		}
	}
	if (child > 0) {
		kill(child, SIGKILL);
		waitpid(child, nullptr, 0);
	}
	for (int connection : held)
		if (connection >= 0)
			close(connection);
	close(listener);
	// Everything the run left, the sound client's own files in HOME among them.
	std::error_code ignored;
	std::filesystem::remove_all(directory, ignored);
	return result;
}

} // namespace

int main(int argc, char **argv)
{
	int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
	std::string name = argc > 2 ? argv[2] : "TERM";
	int signal_number = name == "INT" ? SIGINT : name == "HUP" ? SIGHUP : SIGTERM;
	const char *program = argc > 3 ? argv[3] : KVANTOMETRIKA_PATH;
	std::vector<double> ended;
	for (int i = 0; i < repetitions; i++)
		if (std::int64_t ns = measure_once(program, signal_number); ns >= 0)
			ended.push_back(static_cast<double>(ns) / 1e6);
	std::vector<double> given_up;
	for (int i = 0; i < std::min(repetitions, 3); i++)
		if (std::int64_t ns = measure_once(program, 0); ns >= 0)
			given_up.push_back(static_cast<double>(ns) / 1e6);
	std::printf("program: %s, ALSA's pulse plug-in led to a server that never answers\n", program);
	print_figures(("SIG" + name + " at the connection to the end of the process").c_str(), ended);
	print_figures("the connection to the first result file, no signal", given_up);
	std::printf("runs that failed: %zu\n", static_cast<std::size_t>(repetitions) - ended.size());
	return 0;
}
