// A burst of typed-ahead keys: 100 "y" and an "n" typed during the first
// run give 100 further complete runs and a clean end, with the result file
// holding the last run and the program's memory steady from run to run.
#include "robust_support.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <sstream>

namespace {
using namespace robust;

// The resident memory of a process's own (anonymous) pages in KB, from
// /proc; -1 when it cannot be read. The pages of its files (the program, its
// libraries) are left out: a busy machine's kernel may take those back at
// any moment, which would show as memory going and coming between runs.
long resident_kb(int pid)
{
	std::ifstream status("/proc/" + std::to_string(pid) + "/status");
	std::string line;
	while (std::getline(status, line))
		if (line.rfind("RssAnon:", 0) == 0) {
			std::istringstream fields(line.substr(8));
			long kb = -1;
			fields >> kb;
			return kb;
		}
	return -1;
}

// Runs whose memory is compared: the first lies past the start-up, the last near the end.
constexpr std::size_t early_run = 10;
constexpr std::size_t late_run = 90;

// Most the resident memory may grow between the two runs.
constexpr long growth_bound_kb = 64;

TEST(burst, a_hundred_y_and_an_n_typed_ahead_give_a_hundred_more_runs_and_a_clean_end)
{
	scratch_directory directory;
	pty_session_ptr session = start_program({built_program("kvantometrika")}, program_options(directory.path));
	ASSERT_TRUE(pty_wait_for_text(session.get(), 3, 33, "Start...", run_timeout_ms));
	int pid = pty_pid(session.get());
	pty_send(session.get(), std::string(100, 'y') + "n");

	// Follow the runs by their start captions; sample the memory as each begins.
	std::vector<long> memory_at_run; // index: run number - 1
	std::size_t seen_up_to = 0;
	std::size_t runs = 0;
	int status = 0;
	auto started = std::chrono::steady_clock::now();
	while (!pty_exited(session.get(), &status)) {
		ASSERT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(280))
			<< "after " << runs << " runs:\n"
			<< pty_screen_text(session.get());
		pty_pump(session.get(), 20);
		const std::string &output = pty_output(session.get());
		for (std::size_t at = output.find("Start...", seen_up_to); at != std::string::npos;
		     at = output.find("Start...", seen_up_to)) {
			seen_up_to = at + 8;
			runs++;
			memory_at_run.push_back(resident_kb(pid));
		}
	}
	double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
	ASSERT_TRUE(pty_wait_exit(session.get(), end_timeout_ms, &status));
	EXPECT_EQ(exit_code_of(status), 0);

	const std::string &output = pty_output(session.get());
	EXPECT_EQ(occurrences(output, "Start..."), 101u);
	EXPECT_EQ(occurrences(output, "End Test"), 101u) << "every run complete";
	EXPECT_EQ(pty_screen_text(session.get()).find_first_not_of('\n'), std::string::npos)
		<< "n clears the screen:\n"
		<< pty_screen_text(session.get());
	expect_terminal_restored(session.get());
	float steps_per_second = 0;
	float elapsed_seconds = 0;
	EXPECT_TRUE(read_result_figures(directory.path, steps_per_second, elapsed_seconds))
		<< file_bytes(directory.path / "KVMTR31.KVM");
	EXPECT_GT(elapsed_seconds, 0.3f);

	ASSERT_GT(memory_at_run.size(), late_run);
	long early = memory_at_run[early_run - 1];
	long late = memory_at_run[late_run - 1];
	long lowest = early;
	long highest = early;
	for (std::size_t run = early_run; run <= late_run; run++) {
		lowest = std::min(lowest, memory_at_run[run - 1]);
		highest = std::max(highest, memory_at_run[run - 1]);
	}
	std::printf(
		"burst: %zu runs in %.1f s; resident memory at run %zu: %ld KB, at run %zu: %ld KB "
		"(runs %zu-%zu: %ld-%ld KB); %zu bytes sent to the terminal\n",
		runs, seconds, early_run, early, late_run, late, early_run, late_run, lowest, highest, output.size());
	ASSERT_GT(early, 0) << "no memory figure from /proc";
	EXPECT_LE(late - early, growth_bound_kb) << "memory grows from run to run";
	EXPECT_LE(highest - lowest, growth_bound_kb);
}

} // namespace
