// The real kvantometrika on an 80x25 pseudo-terminal, its output read
// through a terminal emulator: screens, colours, cursor, keys, the result
// file, failures made for real, and a run across midnight.
#include "pty_screen.h"

#include "console/console.h"
#include "literal_screens.h"
#include "prompt_wait.h"
#include "scratch_directory.h"
#include "text_search.h"

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <algorithm>
#include <sys/wait.h>
#include <ctime>
#include <unistd.h>

namespace {
namespace fs = std::filesystem;

constexpr int run_timeout_ms = 20000;

// The cursor where the prompt loop leaves it: column 1 of the row below the prompt.
void expect_cursor_below_prompt(pty_session *session)
{
	auto [cursor_row, cursor_column, visible] = pty_cursor(session);
	EXPECT_EQ(cursor_row, 23);
	EXPECT_EQ(cursor_column, 1);
}

// The whole screen, rows 1 to 25, against literal rows (the rows past them blank).
void expect_screen(pty_session *session, const std::vector<std::string> &expected)
{
	for (int row = 1; row <= 25; row++) {
		auto index = static_cast<std::size_t>(row - 1);
		EXPECT_EQ(pty_row_text(session, row), index < expected.size() ? expected[index] : "") << "row " << row;
	}
}

// This run's two fields on row 20, each checked by its form: eight and seven cells.
void read_fields(pty_session *session, std::string &speed_field, std::string &time_field)
{
	std::string row(80, ' ');
	for (int column = 1; column <= 80; column++)
		row[static_cast<std::size_t>(column - 1)] = pty_cell_at(session, 20, column).text[0];
	speed_field = row.substr(27, 8);
	time_field = row.substr(58, 7);
	EXPECT_TRUE(literal::has_mask_form(speed_field, 8)) << "speed field \"" << speed_field << "\"";
	EXPECT_TRUE(literal::has_mask_form(time_field, 7)) << "time field \"" << time_field << "\"";
}

// Seconds of the real-time clock, with their fraction.
double real_seconds()
{
	timespec now{};
	clock_gettime(CLOCK_REALTIME, &now);
	return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// A fresh working directory for each test, and the program started in it.
class kvantometrika : public testing::Test {
  protected:
	void SetUp() override
	{
		ASSERT_FALSE(directory.empty());
	}

	// The program ends before its directory goes.
	void TearDown() override
	{
		owned_session.reset();
	}

	// Starts the program (or a wrapper command around it) on an 80x25 terminal.
	void start(std::vector<std::string> argv = {}, std::vector<std::string> env = {})
	{
		if (argv.empty())
			argv.push_back(built_program("kvantometrika"));
		pty_options options;
		options.env = {"KVANTOMETRIKA_SOUND=none", "LANG=C.UTF-8", "LC_ALL=C.UTF-8", "TERM=xterm-256color"};
		options.env.insert(options.env.end(), env.begin(), env.end());
		options.unset_env = {"NO_COLOR"};
		options.working_directory = directory.string();
		owned_session = pty_start(argv, options);
		session = owned_session.get();
		ASSERT_NE(session, nullptr);
	}

	// Waits until the prompt stands on row 22.
	bool wait_for_prompt()
	{
		return ::wait_for_prompt(session, run_timeout_ms);
	}

	// Waits for the end of the program and gives its exit code, -1 if it did not exit.
	int exit_code()
	{
		int status = 0;
		if (!pty_wait_exit(session, run_timeout_ms, &status) || !WIFEXITED(status))
			return -1;
		return WEXITSTATUS(status);
	}

	// The bytes of the result file, empty when there is none.
	std::string result_file_bytes() const
	{
		std::ifstream in(directory / "KVMTR31.KVM", std::ios::binary);
		return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
	}

	// The two figures the result file holds; checks the file's form on the way.
	void read_figures(float &steps_per_second, float &elapsed_seconds) const
	{
		std::string bytes = result_file_bytes();
		const std::string speed_start = "\"This Computer\",";
		const std::string time_start = "\"Time(sec.)\",";
		ASSERT_EQ(bytes.rfind(speed_start, 0), 0u) << bytes;
		std::size_t speed_end = bytes.find("\r\n");
		ASSERT_NE(speed_end, std::string::npos);
		std::string speed = bytes.substr(speed_start.size(), speed_end - speed_start.size());
		std::string rest = bytes.substr(speed_end + 2);
		ASSERT_EQ(rest.rfind(time_start, 0), 0u) << bytes;
		ASSERT_EQ(rest.substr(rest.size() - 2), "\r\n");
		std::string time = rest.substr(time_start.size(), rest.size() - 2 - time_start.size());
		steps_per_second = std::strtof(speed.c_str(), nullptr);
		elapsed_seconds = std::strtof(time.c_str(), nullptr);
		// Free form: no zero before the point, no trailing zeros, at most 16 digits.
		static const std::regex number_form("-?([1-9][0-9]*(\\.[0-9]*[1-9])?|\\.[0-9]*[1-9])");
		EXPECT_TRUE(std::regex_match(speed, number_form)) << speed;
		EXPECT_TRUE(std::regex_match(time, number_form)) << time;
		EXPECT_LE(std::count_if(speed.begin(), speed.end(), ::isdigit), 16) << speed;
		EXPECT_LE(std::count_if(time.begin(), time.end(), ::isdigit), 16) << time;
	}

	// The screen at the prompt, its two fields by form and as the file's figures through their masks.
	void expect_prompt_screen(float steps_per_second, float elapsed_seconds)
	{
		std::string speed_field, time_field;
		read_fields(session, speed_field, time_field);
		EXPECT_EQ(speed_field, literal::mask_field(steps_per_second, 8));
		EXPECT_EQ(time_field, literal::mask_field(elapsed_seconds, 7));
		expect_screen(session, literal::prompt_screen(speed_field, time_field));
	}

	// The error report on row 22 below the table, no prompt, and the exit code;
	// then, once the terminal is restored, the line on standard error (the same
	// terminal here) at column 1 of row 23, and the cursor on the blank row below.
	void expect_error_report(int error_number, const char *report, const char *error_line)
	{
		EXPECT_EQ(exit_code(), error_number);
		std::string speed_field, time_field;
		read_fields(session, speed_field, time_field);
		std::vector<std::string> rows = literal::prompt_screen(speed_field, time_field, report);
		rows.push_back(error_line);
		expect_screen(session, rows);
		auto [cursor_row, cursor_column, visible] = pty_cursor(session);
		EXPECT_EQ(cursor_row, 24);
		EXPECT_EQ(cursor_column, 1);
		EXPECT_EQ(pty_output(session).find("Continue"), std::string::npos) << "no prompt after an error";
	}

	scratch_directory scratch{"kvmtr-e2e"};
	fs::path directory = scratch.path;
	pty_session_ptr owned_session;
	pty_session *session = nullptr; // the owned session's, for the checks
};
} // namespace

TEST_F(kvantometrika, at_the_prompt_the_frame_the_table_and_the_file_agree)
{
	start();
	ASSERT_TRUE(wait_for_prompt()) << pty_screen_text(session);
	pty_pump(session, 100);
	float steps_per_second = 0;
	float elapsed_seconds = 0;
	read_figures(steps_per_second, elapsed_seconds);
	EXPECT_GT(elapsed_seconds, 0.3f) << "the start tune lies inside the measured time";
	EXPECT_LT(elapsed_seconds, 30.0f);
	EXPECT_NEAR(steps_per_second * elapsed_seconds, 7500.0f, 0.01f);
	expect_prompt_screen(steps_per_second, elapsed_seconds);

	for (int row = 1; row <= 25; row++)
		for (int column = 1; column <= 80; column++) {
			pty_cell cell = pty_cell_at(session, row, column);
			ASSERT_EQ(cell.foreground, 7) << row << "," << column;
			ASSERT_EQ(cell.background, 0) << row << "," << column;
			ASSERT_FALSE(cell.blink || cell.reverse) << row << "," << column;
		}
	expect_cursor_below_prompt(session);

	pty_send(session, "n");
	EXPECT_EQ(exit_code(), 0);
}

TEST_F(kvantometrika, y_runs_again_from_a_cleared_screen_and_n_clears_and_ends)
{
	start();
	ASSERT_TRUE(wait_for_prompt());
	// The start tune holds the run for about 0.43 s: the new frame stands
	// alone. A test that a busy machine kept from looking until the run had
	// gone past it ("End Test" among the bytes since the y) answers y again.
	constexpr int attempts = 3;
	int runs = 1;
	for (bool seen = false; !seen;) {
		ASSERT_LE(runs, attempts) << "the frame of a new run was never seen before its steps";
		std::size_t before = pty_output(session).size();
		pty_send(session, "y");
		runs++;
		bool past = false;
		for (int waited = 0; !seen && !past && waited < run_timeout_ms; waited += 5) {
			pty_pump(session, 5);
			past = pty_output(session).find("End Test", before) != std::string::npos;
			std::string caption;
			for (int column = 33; column <= 40; column++)
				caption += pty_cell_at(session, 3, column).text;
			seen = !past && caption == "Start...";
		}
		ASSERT_TRUE(seen || past) << pty_screen_text(session);
		if (seen)
			expect_screen(session, literal::frame_when_the_steps_begin);
		// Missed: the run goes on to its prompt, where the next y is taken.
		for (int waited = 0; !seen && pty_output(session).find("(y/n)?", before) == std::string::npos; waited += 5) {
			ASSERT_LT(waited, run_timeout_ms) << "no prompt after the run\n" << pty_screen_text(session);
			pty_pump(session, 5);
		}
	}

	ASSERT_TRUE(wait_for_prompt()) << pty_screen_text(session);
	pty_pump(session, 100);
	float steps_per_second = 0;
	float elapsed_seconds = 0;
	read_figures(steps_per_second, elapsed_seconds);
	expect_prompt_screen(steps_per_second, elapsed_seconds);
	EXPECT_EQ(occurrences(pty_output(session), "Start..."), static_cast<std::size_t>(runs));

	pty_send(session, "n");
	EXPECT_EQ(exit_code(), 0);
	EXPECT_EQ(pty_screen_text(session).find_first_not_of('\n'), std::string::npos) << "the screen is cleared:\n"
																				   << pty_screen_text(session);
	EXPECT_FALSE(result_file_bytes().empty()) << "the result file stays";
}

TEST_F(kvantometrika, other_keys_at_the_prompt_are_dropped)
{
	start();
	ASSERT_TRUE(wait_for_prompt());
	pty_pump(session, 100);
	std::string screen = pty_screen_text(session);
	std::string file = result_file_bytes();
	// Alt-n and Alt-y (Esc and the letter, sent together) are keys of their own, not n and y.
	for (std::string_view key : {"Y", "N", "\x1b[A", "\x1bOP", "\x1b[15~", "\r", " ", "\x1b", "\x1bn", "\x1by"}) {
		pty_send(session, key);
		pty_pump(session, 60);
	}
	int status = 0;
	EXPECT_FALSE(pty_wait_exit(session, 300, &status)) << "the program keeps waiting";
	EXPECT_EQ(pty_screen_text(session), screen);
	EXPECT_EQ(result_file_bytes(), file) << "no new run";
	EXPECT_EQ(occurrences(pty_output(session), "Start..."), 1u);
	expect_cursor_below_prompt(session);
	pty_send(session, "n");
	EXPECT_EQ(exit_code(), 0);
}

TEST_F(kvantometrika, keys_typed_during_a_run_wait_for_the_prompt)
{
	start();
	ASSERT_TRUE(pty_wait_for_text(session, 3, 33, "Start...", run_timeout_ms));
	pty_send(session, "Xyn");
	EXPECT_EQ(exit_code(), 0);
	EXPECT_EQ(occurrences(pty_output(session), "Start..."), 2u) << "two complete runs";
	float steps_per_second = 0;
	float elapsed_seconds = 0;
	read_figures(steps_per_second, elapsed_seconds);
	EXPECT_GT(elapsed_seconds, 0.0f);
}

TEST_F(kvantometrika, ctrl_c_ends_at_once_by_the_signal_with_the_screen_left_and_the_cursor_below_it)
{
	start();
	ASSERT_TRUE(wait_for_prompt());
	pty_signal(session, SIGINT);
	int status = 0;
	ASSERT_TRUE(pty_wait_exit(session, run_timeout_ms, &status));
	ASSERT_TRUE(WIFSIGNALED(status));
	EXPECT_EQ(WTERMSIG(status), SIGINT);
	EXPECT_EQ(pty_row_text(session, 22), "Continue TEST(y/n)?");
	expect_cursor_below_prompt(session);
}

// A symbolic link in the file's place is replaced, never followed: a link
// to a full device gives a regular file with this run's figures.
TEST_F(kvantometrika, a_link_to_a_full_device_is_replaced_not_followed)
{
	fs::create_symlink("/dev/full", directory / "KVMTR31.KVM");
	start();
	ASSERT_TRUE(wait_for_prompt()) << pty_screen_text(session);
	pty_pump(session, 100);
	EXPECT_FALSE(fs::is_symlink(directory / "KVMTR31.KVM"));
	float steps_per_second = 0;
	float elapsed_seconds = 0;
	read_figures(steps_per_second, elapsed_seconds);
	expect_prompt_screen(steps_per_second, elapsed_seconds);
	pty_send(session, "n");
	EXPECT_EQ(exit_code(), 0);
}

// A file-size limit of 10 bytes, set before the program starts, cuts the
// first record's label short: the disk took only part of the write. The
// previous result stays as it was, and the new file is removed.
TEST_F(kvantometrika, a_file_size_limit_reports_error_61_at_the_first_item)
{
	ASSERT_EQ(std::system("command -v prlimit >/dev/null"), 0) << "prlimit is not installed (util-linux)";
	std::ofstream(directory / "KVMTR31.KVM", std::ios::binary)
		<< "\"This Computer\",17045.455078125\r\n\"Time(sec.)\",.4399999976158142\r\n";
	start({"prlimit", "--fsize=10", built_program("kvantometrika")});
	expect_error_report(61, "Error 61  at pgm-ctr: 141",
	                    "kvantometrika: KVMTR31.KVM: File too large (error 61 at 141)");
	EXPECT_EQ(result_file_bytes(), "\"This Computer\",17045.455078125\r\n\"Time(sec.)\",.4399999976158142\r\n");
	EXPECT_EQ(std::distance(fs::directory_iterator(directory), fs::directory_iterator()), 1) << "no stray file";
}

TEST_F(kvantometrika, a_removed_working_directory_reports_error_76)
{
	start();
	ASSERT_TRUE(pty_wait_for_text(session, 3, 33, "Start...", run_timeout_ms));
	fs::remove(directory);
	expect_error_report(76, "Error 76  at pgm-ctr: 140",
	                    "kvantometrika: KVMTR31.KVM: No such file or directory (error 76 at 140)");
}

TEST_F(kvantometrika, a_directory_of_the_same_name_reports_error_75)
{
	fs::create_directory(directory / "KVMTR31.KVM");
	start();
	expect_error_report(75, "Error 75  at pgm-ctr: 140",
	                    "kvantometrika: KVMTR31.KVM: Is a directory (error 75 at 140)");
}

TEST_F(kvantometrika, a_file_the_user_may_not_write_reports_error_75)
{
	fs::path file = directory / "KVMTR31.KVM";
	std::ofstream(file) << "old\r\n";
	bool immutable = false;
	if (geteuid() == 0) {
		// Root may write any file whatever its mode; an immutable one it may not.
		immutable = std::system(("chattr +i '" + file.string() + "' 2>/dev/null").c_str()) == 0;
		if (!immutable)
			GTEST_SKIP() << "no way to make a file root may not write";
	} else {
		fs::permissions(file, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
	}
	start();
	// Root is refused by the immutable flag, any other user by the file's mode.
	expect_error_report(75, "Error 75  at pgm-ctr: 140",
	                    immutable ? "kvantometrika: KVMTR31.KVM: Operation not permitted (error 75 at 140)"
	                              : "kvantometrika: KVMTR31.KVM: Permission denied (error 75 at 140)");
	if (immutable)
		std::system(("chattr -i '" + file.string() + "'").c_str());
	EXPECT_EQ(result_file_bytes(), "old\r\n");
}

TEST_F(kvantometrika, a_read_only_file_system_reports_error_70)
{
	if (geteuid() != 0 || std::system("unshare -m true 2>/dev/null") != 0)
		GTEST_SKIP() << "no private mount namespace for a read-only mount";
	std::string dir = directory.string();
	std::string script = "mount --bind '" + dir + "' '" + dir + "' && mount -o remount,bind,ro '" + dir + "' && cd '" +
	                     dir + "' && exec '" + built_program("kvantometrika") + "'";
	start({"unshare", "-m", "sh", "-c", script});
	expect_error_report(70, "Error 70  at pgm-ctr: 140",
	                    "kvantometrika: KVMTR31.KVM: Read-only file system (error 70 at 140)");
}

TEST_F(kvantometrika, a_run_across_midnight_shows_its_true_time)
{
	ASSERT_EQ(std::system("command -v faketime >/dev/null"), 0) << "faketime is not installed (scripts/install-deps)";
	// The faked clock (monotonic clock and waits included) starts 0.3 s
	// before midnight, inside the start tune's hold of about 0.43 s.
	constexpr double lead = 0.3;
	constexpr double both_tunes = 0.85;
	for (int attempt = 1; attempt <= 3; attempt++) {
		SCOPED_TRACE(testing::Message() << "attempt " << attempt);
		owned_session.reset();
		session = nullptr;
		double started = real_seconds();
		double midnight = std::ceil(started / 86400) * 86400;
		double offset = midnight - lead - started;
		if (offset < 0)
			offset += 86400;
		char offset_text[32];
		std::snprintf(offset_text, sizeof offset_text, "+%.3f", offset);
		// A sanitizer build's runtime must let the preloaded clock library come first.
		std::string asan_options = "ASAN_OPTIONS=verify_asan_link_order=0";
		if (const char *given = std::getenv("ASAN_OPTIONS"); given != nullptr && *given != '\0')
			asan_options += std::string(":") + given;
		start({"faketime", "-f", offset_text, built_program("kvantometrika")}, {"TZ=UTC", asan_options});
		ASSERT_TRUE(wait_for_prompt()) << pty_screen_text(session);
		double prompted = real_seconds();
		pty_pump(session, 100);
		float steps_per_second = 0;
		float elapsed_seconds = 0;
		read_figures(steps_per_second, elapsed_seconds);
		EXPECT_GT(elapsed_seconds, 0.3f);
		EXPECT_LT(elapsed_seconds, 30.0f);
		EXPECT_GT(steps_per_second, 0.0f);
		EXPECT_FLOAT_EQ(steps_per_second, static_cast<float>(7500.0 / static_cast<double>(elapsed_seconds)));
		expect_prompt_screen(steps_per_second, elapsed_seconds);
		pty_send(session, "n");
		EXPECT_EQ(exit_code(), 0);
		// The first reading lies at least both tunes before the prompt, the
		// second at least one tune after the start: when the prompt came
		// soon enough, the two readings lie on both sides of midnight.
		if (prompted + offset - both_tunes < midnight)
			return;
	}
	FAIL() << "in three attempts the two readings never lay on both sides of midnight";
}
