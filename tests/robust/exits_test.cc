// Every way out of kvantometrika leaves the terminal as it was found:
// Ctrl-C, SIGTERM and SIGHUP at each phase of a run, the normal end, and
// interruptions at random moments.
#include "robust_support.h"

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <random>
#include <regex>
#include <sys/ioctl.h>
#include <thread>

namespace {
using namespace robust;

// A moment of a run at which the program is interrupted.
enum class phase {
	at_once,     // as soon as the program has been started
	start_tune,  // "Start..." shown, the start tune holds the run
	quiet_steps, // the start tune's hold about over: the silent steps follow
	end_tune,    // "End Test" shown, the end tune holds the program
	table,       // the comparison table shown
	prompt,      // waiting at "Continue TEST(y/n)?"
};

// A way the program is told to end.
enum class way_out {
	ctrl_c, // Ctrl-C typed at the terminal: SIGINT from the line discipline
	sigterm,
	sighup,
};

// The name of a phase for the test's name.
const char *phase_name(phase moment)
{
	switch (moment) {
	case phase::at_once: return "at_once";
	case phase::start_tune: return "start_tune";
	case phase::quiet_steps: return "quiet_steps";
	case phase::end_tune: return "end_tune";
	case phase::table: return "table";
	case phase::prompt: return "prompt";
	}
	return "?";
}

// The name of a way out for the test's name.
const char *way_name(way_out way)
{
	switch (way) {
	case way_out::ctrl_c: return "ctrl_c";
	case way_out::sigterm: return "sigterm";
	case way_out::sighup: return "sighup";
	}
	return "?";
}

// The signal a way out delivers.
int signal_of(way_out way)
{
	switch (way) {
	case way_out::ctrl_c: return SIGINT;
	case way_out::sigterm: return SIGTERM;
	case way_out::sighup: return SIGHUP;
	}
	return 0;
}

// Tells the program to end the given way.
void interrupt(pty_session *session, way_out way)
{
	if (way == way_out::ctrl_c)
		pty_send(session, "\x03");
	else
		pty_signal(session, signal_of(way));
}

// Runs the program up to the phase; false when the phase never came.
bool reach(pty_session *session, phase moment)
{
	switch (moment) {
	case phase::at_once: return wait_for_exec(session, built_program("kvantometrika"), run_timeout_ms);
	case phase::start_tune: return pty_wait_for_text(session, 3, 33, "Start...", run_timeout_ms);
	case phase::quiet_steps:
		if (!pty_wait_for_text(session, 3, 33, "Start...", run_timeout_ms))
			return false;
		std::this_thread::sleep_for(std::chrono::milliseconds(420));
		return true;
	case phase::end_tune: return pty_wait_for_text(session, 3, 33, "End Test", run_timeout_ms);
	case phase::table: return pty_wait_for_row(session, 19, literal::screen_at_the_prompt[7], run_timeout_ms);
	case phase::prompt: return wait_for_prompt(session, run_timeout_ms) && pty_wait_quiet(session, 100, 2000);
	}
	return false;
}

// Checks that the cursor stands at column 1 of a blank row below all the
// program's text, where a shell's prompt covers nothing.
void expect_cursor_below_the_text(pty_session *session)
{
	auto [row, column, visible] = pty_cursor(session);
	EXPECT_EQ(column, 1) << pty_screen_text(session);
	for (int below = row; below <= pty_rows(session); below++)
		EXPECT_EQ(pty_row_text(session, below), "") << "row " << below << ", the cursor on row " << row << "\n"
													<< pty_screen_text(session);
}

// Checks the end after an interruption: prompt, and with the terminal
// restored. Ctrl-C, SIGTERM and a hang-up end the program by their own
// signal once the terminal is restored, the cursor below the text after
// Ctrl-C and SIGTERM.
void expect_clean_end_after(pty_session *session, way_out way)
{
	auto told = std::chrono::steady_clock::now();
	int status = wait_status_within(session, end_timeout_ms);
	ASSERT_NE(status, -1) << "the program did not end within " << end_timeout_ms << " ms\n" << pty_screen_text(session);
	double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - told).count();
	EXPECT_LT(seconds, end_timeout_ms / 1000.0);
	if (way != way_out::sighup) {
		ASSERT_TRUE(WIFSIGNALED(status)) << "exit code " << exit_code_of(status);
		EXPECT_EQ(WTERMSIG(status), signal_of(way));
		// (A Ctrl-C that came before the program drew is echoed by the terminal as "^C".)
		if (pty_output(session).find("\x1b[") != std::string::npos)
			expect_cursor_below_the_text(session);
	} else {
		// A hang-up ends the program by SIGHUP (status 129), as a shell expects.
		ASSERT_TRUE(WIFSIGNALED(status)) << "exit code " << exit_code_of(status);
		EXPECT_EQ(WTERMSIG(status), SIGHUP);
	}
	expect_terminal_restored(session);
}

// Checks that the result file, where there is one, holds two whole records.
void expect_whole_result_file(const fs::path &directory)
{
	if (!fs::exists(directory / "KVMTR31.KVM"))
		return;
	float speed = 0;
	float time = 0;
	EXPECT_TRUE(read_result_figures(directory, speed, time)) << file_bytes(directory / "KVMTR31.KVM");
}

using interruption = std::tuple<phase, way_out>;

class interrupted_at : public testing::TestWithParam<interruption> {};

TEST_P(interrupted_at, the_program_ends_promptly_and_restores_the_terminal)
{
	auto [moment, way] = GetParam();
	// A hang-up in the end tune is checked for what it draws: a run where a
	// busy machine delivered it only after the tune's hold (the table drawn
	// by then) does not tell, and is run again.
	constexpr int attempts = 3;
	for (int attempt = 1; attempt <= attempts; attempt++) {
		SCOPED_TRACE("run " + std::to_string(attempt));
		scratch_directory directory;
		pty_session_ptr session = start_program({built_program("kvantometrika")}, program_options(directory.path));
		ASSERT_TRUE(reach(session.get(), moment)) << pty_screen_text(session.get());
		pty_pump(session.get(), 0);
		std::size_t before = pty_output(session.get()).size();
		std::vector<std::string> rows_before = screen_rows(session.get());
		interrupt(session.get(), way);
		expect_clean_end_after(session.get(), way);
		expect_whole_result_file(directory.path);

		std::string after = pty_output(session.get()).substr(before);
		if (way == way_out::sighup && (moment == phase::end_tune || moment == phase::prompt)) {
			bool table_drawn_since = pty_row_text(session.get(), 19) == literal::screen_at_the_prompt[7] &&
			                         rows_before[18] != literal::screen_at_the_prompt[7];
			if (moment == phase::end_tune && table_drawn_since && attempt < attempts)
				continue;
			// A hang-up from another process is an end request: nothing more is
			// drawn, only the leave: at most the cursor to a row below the
			// drawing and the colours reset. (At these two moments the program is
			// idle when the signal comes, so nothing it drew before can be in
			// flight.)
			EXPECT_TRUE(after.empty() || std::regex_match(after, std::regex("(\x1b\\[[0-9]*H)?\x1b\\[0?m")))
				<< testing::PrintToString(after);
		}
		if (way != way_out::sighup && moment == phase::prompt) {
			// Ended as at a normal end, but the screen is not cleared: every row
			// stays as it was, the table and the prompt among them.
			EXPECT_EQ(pty_row_text(session.get(), 19), literal::screen_at_the_prompt[7]);
			EXPECT_EQ(pty_row_text(session.get(), 22), "Continue TEST(y/n)?");
			EXPECT_EQ(screen_rows(session.get()), rows_before);
		}
		break;
	}
}

INSTANTIATE_TEST_SUITE_P(every, interrupted_at,
                         testing::Combine(testing::Values(phase::at_once, phase::start_tune, phase::quiet_steps,
                                                          phase::end_tune, phase::table, phase::prompt),
                                          testing::Values(way_out::ctrl_c, way_out::sigterm, way_out::sighup)),
                         [](const testing::TestParamInfo<interruption> &case_info) {
							 return std::string(phase_name(std::get<0>(case_info.param))) + "_" +
	                                way_name(std::get<1>(case_info.param));
						 });

TEST(normal_end, n_at_the_prompt_clears_the_screen_and_restores_the_terminal)
{
	scratch_directory directory;
	pty_session_ptr session = start_program({built_program("kvantometrika")}, program_options(directory.path));
	ASSERT_TRUE(reach(session.get(), phase::prompt)) << pty_screen_text(session.get());
	EXPECT_NE(pty_modes(session.get()), pty_modes_at_start(session.get())) << "the program reads keys without echo";
	pty_send(session.get(), "n");
	int status = wait_status_within(session.get(), end_timeout_ms);
	ASSERT_NE(status, -1);
	EXPECT_EQ(exit_code_of(status), 0);
	expect_terminal_restored(session.get());
	EXPECT_EQ(pty_screen_text(session.get()).find_first_not_of('\n'), std::string::npos)
		<< pty_screen_text(session.get());
	expect_whole_result_file(directory.path);
}

TEST(normal_end, lumo_restores_the_terminal)
{
	scratch_directory directory;
	pty_session_ptr session = start_program({built_program("lumo")}, program_options(directory.path));
	int status = wait_status_within(session.get(), end_timeout_ms);
	ASSERT_NE(status, -1);
	EXPECT_EQ(exit_code_of(status), 0);
	EXPECT_EQ(pty_modes(session.get()), pty_modes_at_start(session.get()));
	EXPECT_TRUE(cursor_shown_at_end(session.get()));
	EXPECT_FALSE(pty_alternate_screen(session.get()));
}

// A terminal that goes away: the program runs on a pseudo-terminal of its
// own whose controlling side the test closes, as when a terminal window is
// shut. The program must end promptly, never hang on the dead terminal.
struct gone_case {
	const char *name;
	bool hang_up_ignored; // started as by nohup: only failing writes and reads tell
	bool at_prompt;       // closed at the prompt rather than while the start tune plays
};

const gone_case gone_cases[] = {
	{"while_running", false, false},
	{"at_the_prompt", false, true},
	{"while_running_hang_up_ignored", true, false},
	{"at_the_prompt_hang_up_ignored", true, true},
};

class terminal_gone : public testing::TestWithParam<gone_case> {};

TEST_P(terminal_gone, the_program_ends_promptly)
{
	scratch_directory directory;
	int master = -1;
	int slave = -1;
	ASSERT_TRUE(pty_open_pair(25, 80, master, slave));
	std::string program = built_program("kvantometrika");
	// The terminal's only process, its session leader.
	spawn_options options = terminal_leader(directory.path, slave);
	if (GetParam().hang_up_ignored)
		options.ignored = {SIGHUP};
	std::string failure;
	pid_t pid = spawn({program}, options, &failure);
	ASSERT_GT(pid, 0) << failure;
	close(slave);
	// Read what it draws until the moment comes, then close the terminal.
	std::string output;
	std::string_view wanted = GetParam().at_prompt ? literal::prompt_question : std::string_view("Start...");
	bool reached = read_master_until(master, wanted, run_timeout_ms, output);
	if (GetParam().at_prompt)
		usleep(200000); // at rest at the prompt
	close(master);

	int status = 0;
	if (!wait_for_child_within(pid, end_timeout_ms, status))
		FAIL() << "still running " << end_timeout_ms << " ms after its terminal went away";
	ASSERT_TRUE(reached) << output;
	// The closed terminal hangs up: the end is by SIGHUP (status 129); a
	// write that found the terminal gone before the hang-up came ends with 0.
	if (WIFSIGNALED(status))
		EXPECT_EQ(WTERMSIG(status), SIGHUP);
	else
		EXPECT_EQ(WEXITSTATUS(status), 0);
	if (GetParam().at_prompt)
		expect_whole_result_file(directory.path);
}

INSTANTIATE_TEST_SUITE_P(every, terminal_gone, testing::ValuesIn(gone_cases),
                         [](const testing::TestParamInfo<gone_case> &case_info) {
							 return std::string(case_info.param.name);
						 });

// Interruptions each shard makes; the shards together make 50.
constexpr int interruptions_per_shard = 10;
constexpr int shards = 5;

// The seed of the fast suite's random interruptions, the same every run so
// that a red run can be repeated as it was; shard n takes this plus n.
constexpr std::uint64_t fixed_seed = 20261225;

// The seed of the clock-seeded interruptions: ROBUST_SEED when given (to
// repeat a run that went red), else the clock.
std::uint64_t clock_seed()
{
	if (const char *given = std::getenv("ROBUST_SEED"); given != nullptr && *given != '\0')
		return std::strtoull(given, nullptr, 10);
	return static_cast<std::uint64_t>(std::chrono::system_clock::now().time_since_epoch().count());
}

// Interrupts runs of the program at moments and in ways drawn from the
// seed (shard n of a base seed takes the base plus n); after each, the
// terminal must be restored and the result file whole. Prints the seed
// first; a base from the clock with how to repeat the shards.
void interrupt_at_random(std::uint64_t base, int shard, bool from_the_clock)
{
	std::uint64_t seed = base + static_cast<std::uint64_t>(shard);
	if (from_the_clock)
		std::printf("random interruptions: seed %llu (ROBUST_SEED=%llu repeats this shard)\n",
		            static_cast<unsigned long long>(seed), static_cast<unsigned long long>(base));
	else
		std::printf("random interruptions: seed %llu\n", static_cast<unsigned long long>(seed));
	std::fflush(stdout);
	std::mt19937_64 random(seed);
	// A run takes about 1 s from start to prompt; the window spans a run and a half.
	std::uniform_int_distribution<int> delay_ms(0, 1600);
	std::uniform_int_distribution<int> way_index(0, 2);
	for (int attempt = 1; attempt <= interruptions_per_shard; attempt++) {
		int delay = delay_ms(random);
		auto way = static_cast<way_out>(way_index(random));
		SCOPED_TRACE(testing::Message() << "seed " << seed << ", interruption " << attempt << ": " << way_name(way)
		                                << " after " << delay << " ms");
		scratch_directory directory;
		pty_session_ptr session = start_program({built_program("kvantometrika")}, program_options(directory.path));
		ASSERT_TRUE(wait_for_exec(session.get(), built_program("kvantometrika"), run_timeout_ms));
		auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(delay);
		while (std::chrono::steady_clock::now() < deadline) {
			pty_pump(session.get(), 5);
			if (shows_prompt(session.get()))
				pty_send(session.get(), "y"); // keep it running: the next run starts at once
		}
		interrupt(session.get(), way);
		expect_clean_end_after(session.get(), way);
		expect_whole_result_file(directory.path);
		if (testing::Test::HasFailure())
			return;
	}
}

// The fast suite's: the same moments and ways every run.
class random_interruptions : public testing::TestWithParam<int> {};

TEST_P(random_interruptions, each_leaves_the_terminal_restored)
{
	interrupt_at_random(fixed_seed, GetParam(), false);
}

INSTANTIATE_TEST_SUITE_P(every, random_interruptions, testing::Range(0, shards));

// The long suite's: new moments and ways each run, from the clock.
class random_interruptions_from_the_clock : public testing::TestWithParam<int> {};

TEST_P(random_interruptions_from_the_clock, each_leaves_the_terminal_restored)
{
	interrupt_at_random(clock_seed(), GetParam(), true);
}

INSTANTIATE_TEST_SUITE_P(every, random_interruptions_from_the_clock, testing::Range(0, shards));

} // namespace
