// Keys from standard input when it is a pipe: order kept, nothing when
// nothing waits, the end turned into one end request, and waits that
// sleep rather than spin. Each case runs in a child process of its own,
// with the pipe as its standard input, since the keyboard's state is the
// process's own.
#include "console/console.h"
#include "terminal/keyboard.h"
#include "terminal/keys.h"
#include "lifecycle/session.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// What a child reports back: one line a finding.
struct child_report {
	int fd;
};

// Adds a line to the child's report.
void report(child_report &out, const std::string &line)
{
	std::string text = line + "\n";
	ssize_t written = write(out.fd, text.data(), text.size());
	(void)written;
}

// The key text in a readable form: "y", "\r" as 13, extended keys as 0:scan.
std::string show_key(const std::string &key)
{
	if (key.empty())
		return "none";
	if (key.size() == 2 && key[0] == '\0')
		return "0:" + std::to_string(static_cast<unsigned char>(key[1]));
	unsigned char c = static_cast<unsigned char>(key[0]);
	if (c > 0x20 && c < 0x7F)
		return std::string(1, static_cast<char>(c));
	return std::to_string(c);
}

// Runs a case in a child whose standard input is a pipe; the case gets the
// pipe's writing end (it may close it) and a report; gives the report's lines.
std::string run_with_pipe_input(const std::function<void(int writer, child_report &out)> &body)
{
	int result_pipe[2];
	if (pipe(result_pipe) != 0)
		return "pipe failed";
	pid_t child = fork();
	if (child == 0) {
		close(result_pipe[0]);
		int input[2];
		if (pipe(input) != 0 || dup2(input[0], 0) < 0)
			_exit(3);
		close(input[0]);
		child_report out{result_pipe[1]};
		body(input[1], out);
		_exit(0);
	}
	close(result_pipe[1]);
	std::string text;
	char buffer[4096];
	ssize_t count;
	while ((count = read(result_pipe[0], buffer, sizeof buffer)) > 0)
		text.append(buffer, static_cast<std::size_t>(count));
	close(result_pipe[0]);
	int status = 0;
	waitpid(child, &status, 0);
	if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
		text += "child failed\n";
	return text;
}

// Writes all bytes to a file descriptor.
void write_all(int fd, const std::string &bytes)
{
	std::size_t done = 0;
	while (done < bytes.size()) {
		ssize_t count = write(fd, bytes.data() + done, bytes.size() - done);
		if (count <= 0)
			_exit(4);
		done += static_cast<std::size_t>(count);
	}
}

// Processor time of this process so far, in milliseconds.
double cpu_ms()
{
	rusage usage{};
	getrusage(RUSAGE_SELF, &usage);
	return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0 +
	       static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0;
}

// Wall-clock milliseconds since an arbitrary origin.
double wall_ms()
{
	using namespace std::chrono;
	return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

TEST(keys_from_pipe, order_kept_and_nothing_when_nothing_waits)
{
	std::string got = run_with_pipe_input([](int writer, child_report &out) {
		report(out, "first " + show_key(poll_key()));
		write_all(writer, "yN\x1b[A\r\x1bOPn");
		std::string keys;
		for (int i = 0; i < 8; i++)
			keys += show_key(poll_key()) + " ";
		report(out, "keys " + keys);
		report(out, std::string("end ") + (current_end_reason() != end_reason::none ? "yes" : "no"));
	});
	EXPECT_EQ(got,
	          "first none\n"
	          "keys y N 0:72 13 0:59 n none none \n"
	          "end no\n");
}

TEST(keys_from_pipe, end_of_input_requests_one_end_after_the_last_key)
{
	std::string got = run_with_pipe_input([](int writer, child_report &out) {
		write_all(writer, "y\x1b");
		close(writer);
		std::string keys;
		for (int i = 0; i < 3; i++)
			keys += show_key(poll_key()) + " ";
		report(out, "keys " + keys);
		report(out, std::string("end ") + (current_end_reason() != end_reason::none ? "yes" : "no"));
		forget_end_requests();
		for (int i = 0; i < 5; i++) {
			poll_key();
			await_key(1);
		}
		report(out, std::string("again ") + (current_end_reason() != end_reason::none ? "yes" : "no"));
	});
	EXPECT_EQ(got,
	          "keys y 27 none \n"
	          "end yes\n"
	          "again no\n");
}

TEST(keys_from_pipe, typed_ahead_burst_kept_whole_and_in_order)
{
	// More bytes than one read takes and than the queue holds: a pipe loses none.
	std::string got = run_with_pipe_input([](int writer, child_report &out) {
		std::string burst;
		std::string expected;
		for (int i = 0; i < 6000; i++) {
			burst += (i % 3 == 2) ? "\x1b[B" : "y";
			expected += (i % 3 == 2) ? "0:80," : "y,";
		}
		burst += "n";
		expected += "n,";
		write_all(writer, burst);
		std::string keys;
		for (std::string key = poll_key(); !key.empty(); key = poll_key())
			keys += show_key(key) + ",";
		report(out, keys == expected ? "all kept in order" : "lost or reordered: " + std::to_string(keys.size()));
	});
	EXPECT_EQ(got, "all kept in order\n");
}

TEST(keys_from_pipe, await_sleeps_without_spinning)
{
	std::string got = run_with_pipe_input([](int writer, child_report &out) {
		double cpu_before = cpu_ms();
		double wall_before = wall_ms();
		await_key(300);
		double waited = wall_ms() - wall_before;
		double cpu = cpu_ms() - cpu_before;
		// Sanity bounds only: the wait really waited and used next to no processor.
		report(out, waited >= 250 ? "waited" : "returned early " + std::to_string(waited));
		report(out, cpu < 30 ? "idle" : "busy " + std::to_string(cpu));
		// A readable key ends the wait at once.
		write_all(writer, "y");
		wall_before = wall_ms();
		await_key(20000);
		waited = wall_ms() - wall_before;
		report(out, waited < 5000 ? "woken" : "slept on");
		report(out, "key " + show_key(poll_key()));
	});
	EXPECT_EQ(got, "waited\nidle\nwoken\nkey y\n");
}

TEST(keys_from_pipe, await_after_the_end_sleeps_without_spinning_and_the_next_poll_ends)
{
	// The end of the input is acted on at the poll after the one that saw
	// it, so what the program writes in between (its prompt) stands; the
	// waits before that poll sleep their time.
	std::string got = run_with_pipe_input([](int writer, child_report &out) {
		close(writer);
		poll_key();
		double cpu_before = cpu_ms();
		double wall_before = wall_ms();
		for (int i = 0; i < 3; i++)
			await_key(100);
		double waited = wall_ms() - wall_before;
		double cpu = cpu_ms() - cpu_before;
		report(out, std::string("end ") + (current_end_reason() != end_reason::none ? "yes" : "no"));
		report(out, waited >= 250 ? "waited" : "returned early " + std::to_string(waited));
		report(out, cpu < 30 ? "idle" : "busy " + std::to_string(cpu));
		poll_key();
		report(out, "not ended");
	});
	EXPECT_EQ(got, "end yes\nwaited\nidle\n");
}

TEST(keys_from_pipe, closed_input_is_an_end)
{
	std::string got = run_with_pipe_input([](int, child_report &out) {
		close(0);
		report(out, "key " + show_key(poll_key()));
		report(out, std::string("end ") + (current_end_reason() != end_reason::none ? "yes" : "no"));
	});
	EXPECT_EQ(got, "key none\nend yes\n");
}

TEST(keys_from_pipe, dropping_waiting_keys)
{
	std::string got = run_with_pipe_input([](int writer, child_report &out) {
		write_all(writer, "yyy\x1b[");
		poll_key();
		keys_drop_waiting();
		write_all(writer, "Bn");
		std::string keys;
		for (int i = 0; i < 4; i++)
			keys += show_key(poll_key()) + " ";
		report(out, "keys " + keys);
	});
	EXPECT_EQ(got, "keys B n none none \n");
}

} // namespace
