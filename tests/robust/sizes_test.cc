// Terminal sizes: kvantometrika runs in any window of at least 80x23 (the
// rows it uses) and refuses a smaller one before it draws anything, lumo cuts
// its report to a small window, and a window resized at the prompt shows the
// screen right in every size.
#include "robust_support.h"

#include <csignal>
#include <string>
#include <sys/resource.h>

namespace {
using namespace robust;

// One cell as the tests compare it: character and colours.
struct shown_cell {
	std::string text;
	int foreground;
	int background;

	// Memberwise equality, so a cell with the right character but a wrong colour counts as
	// different.
	bool operator==(const shown_cell &) const = default;
};

// The cells of the top-left rows x columns of the emulator's screen.
std::vector<std::vector<shown_cell>> cells_of(pty_session *session, int rows, int columns)
{
	// The emulator counts rows and columns from 1 and these vectors from 0, so the cell at row r,
	// column c ends up in cells[r - 1][c - 1].
	std::vector<std::vector<shown_cell>> cells;
	for (int row = 1; row <= rows; row++) {
		std::vector<shown_cell> line;
		for (int column = 1; column <= columns; column++) {
			pty_cell cell = pty_cell_at(session, row, column);
			line.push_back({cell.text, cell.foreground, cell.background});
		}
		cells.push_back(line);
	}
	return cells;
}

// Checks that the screen's top-left part equals the same part of a snapshot
// and that every cell beyond the snapshot is blank.
void expect_screen_matches(pty_session *session, const std::vector<std::vector<shown_cell>> &snapshot)
{
	int rows = pty_rows(session);
	int columns = pty_columns(session);
	for (int row = 1; row <= rows; row++)
		for (int column = 1; column <= columns; column++) {
			pty_cell cell = pty_cell_at(session, row, column);
			bool inside = row <= static_cast<int>(snapshot.size()) && column <= static_cast<int>(snapshot[0].size());
			if (inside) {
				const shown_cell &wanted = snapshot[row - 1][column - 1];
				ASSERT_EQ((shown_cell{cell.text, cell.foreground, cell.background}), wanted)
					<< "at " << row << "," << column << " in " << columns << "x" << rows << ": \"" << cell.text
					<< "\" instead of \"" << wanted.text << "\"\n"
					<< pty_screen_text(session);
			} else {
				ASSERT_EQ(cell.text, " ") << "at " << row << "," << column << " in " << columns << "x" << rows;
			}
		}
}

// The 1-based cursor position.
std::pair<int, int> cursor_of(pty_session *session)
{
	auto [row, column, visible] = pty_cursor(session);
	return {row, column};
}

// Columns come first, as in the usual "80x25" notation, while program_options and pty_resize take
// rows first. The calls below therefore pass size.rows before size.columns.
struct window_size {
	int columns;
	int rows;
};

class too_small : public testing::TestWithParam<window_size> {};

TEST_P(too_small, kvantometrika_names_both_sizes_and_how_to_get_one_in_80_column_lines_and_exits_1)
{
	window_size size = GetParam();
	scratch_directory directory;
	pty_session_ptr session =
		start_program({built_program("kvantometrika")}, program_options(directory.path, {}, size.rows, size.columns));
	int status = wait_status_within(session.get(), end_timeout_ms);
	ASSERT_NE(status, -1) << pty_screen_text(session.get());
	EXPECT_EQ(exit_code_of(status), 1);
	const std::string &output = pty_output(session.get());
	std::string found = std::to_string(size.columns) + "x" + std::to_string(size.rows);
	// Two lines of at most 80 characters, wrapped between words.
	std::string expected = "kvantometrika: needs a window of at least 80x23, this one is " + found +
	                       "; make the\r\nwindow larger (in xterm: resize -s 25 80)\r\n";
	if (found.size() > 5)
		expected = "kvantometrika: needs a window of at least 80x23, this one is " + found +
		           "; make\r\nthe window larger (in xterm: resize -s 25 80)\r\n";
	EXPECT_EQ(output, expected);
	std::size_t line_start = 0;
	for (std::size_t end = output.find("\r\n"); end != std::string::npos; end = output.find("\r\n", line_start)) {
		EXPECT_LE(end - line_start, 80u) << output;
		line_start = end + 2;
	}
	EXPECT_EQ(pty_modes(session.get()), pty_modes_at_start(session.get()));
	EXPECT_FALSE(fs::exists(directory.path / "KVMTR31.KVM"));
}

INSTANTIATE_TEST_SUITE_P(window, too_small,
                         testing::Values(window_size{79, 25}, window_size{80, 22}, window_size{79, 23},
                                         window_size{40, 10}, window_size{200, 5}, window_size{2, 1}),
                         [](const testing::TestParamInfo<window_size> &case_info) {
							 return std::to_string(case_info.param.columns) + "x" +
	                                std::to_string(case_info.param.rows);
						 });

TEST(window, lumo_on_30x8_cuts_its_report_without_wrapping_and_scrolls_one_line_for_the_prompt)
{
	scratch_directory directory;
	pty_session_ptr full = start_program({built_program("lumo")}, program_options(directory.path));
	ASSERT_EQ(exit_code_of(wait_status_within(full.get(), end_timeout_ms)), 0);
	// These two checks guard the test itself: if the full report fitted into 30 columns and 8
	// rows, the small window would cut nothing and the comparison would prove nothing.
	ASSERT_GT(pty_row_text(full.get(), 8).size(), 30u) << "row 8 reaches past a 30-column window";
	ASSERT_NE(pty_row_text(full.get(), 9), "") << "row 9 lies below an 8-row window";
	// What the 8-row window shows (rows 1 to 8), moved up by one line: rows 2 to 8, then a blank row.
	std::vector<std::vector<shown_cell>> reference = cells_of(full.get(), 9, 30);
	// Nine rows were taken. Dropping the first leaves rows 2 to 9, and overwriting the last, which
	// the small window has no room for, gives rows 2 to 8 and a blank one: exactly 8 rows of 30
	// cells, so every cell of the small window is compared with its colours too.
	reference.erase(reference.begin());
	reference.back() = std::vector<shown_cell>(30, shown_cell{" ", -1, -1});

	pty_session_ptr small = start_program({built_program("lumo")}, program_options(directory.path, {}, 8, 30));
	ASSERT_EQ(exit_code_of(wait_status_within(small.get(), end_timeout_ms)), 0);
	expect_screen_matches(small.get(), reference);
	EXPECT_EQ(cursor_of(small.get()), std::make_pair(8, 1)) << "column 1 of the blank row below the report";
	EXPECT_FALSE(pty_alternate_screen(small.get()));
}

class big_enough : public testing::TestWithParam<window_size> {};

TEST_P(big_enough, kvantometrika_runs_to_its_prompt_and_leaves_the_cursor_below_it)
{
	window_size size = GetParam();
	scratch_directory directory;
	pty_session_ptr session =
		start_program({built_program("kvantometrika")}, program_options(directory.path, {}, size.rows, size.columns));
	ASSERT_TRUE(pty_wait_for_row(session.get(), 22, prompt_text, run_timeout_ms)) << pty_screen_text(session.get());
	ASSERT_TRUE(pty_wait_quiet(session.get(), 100, 5000));
	EXPECT_EQ(pty_row_text(session.get(), 1).find(title_text), 26u);
	EXPECT_EQ(pty_row_text(session.get(), 19), rule_line);
	EXPECT_EQ(cursor_of(session.get()), std::make_pair(23, 1));
	std::vector<std::string> rows_at_the_prompt = screen_rows(session.get());
	pty_send(session.get(), "\x03");
	int status = wait_status_within(session.get(), end_timeout_ms);
	ASSERT_NE(status, -1);
	ASSERT_TRUE(WIFSIGNALED(status));
	EXPECT_EQ(WTERMSIG(status), SIGINT);
	// Row 23 is blank: the cursor stays there, nothing scrolls and no row changes.
	EXPECT_EQ(screen_rows(session.get()), rows_at_the_prompt);
	EXPECT_EQ(cursor_of(session.get()), std::make_pair(23, 1));
	expect_terminal_restored(session.get());
}

INSTANTIATE_TEST_SUITE_P(window, big_enough, testing::Values(window_size{80, 24}, window_size{80, 23}),
                         [](const testing::TestParamInfo<window_size> &case_info) {
							 return std::to_string(case_info.param.columns) + "x" +
	                                std::to_string(case_info.param.rows);
						 });

class reported_size : public testing::TestWithParam<window_size> {};

// A terminal may report any size up to 65535x65535 (stty sets it at will):
// the programs must neither fail nor take long on a huge one.
TEST_P(reported_size, lumo_in_a_window_of_any_reported_size_writes_its_report_and_ends)
{
	window_size size = GetParam();
	scratch_directory directory;
	pty_session_ptr reference = start_program({built_program("lumo")}, program_options(directory.path));
	ASSERT_EQ(exit_code_of(wait_status_within(reference.get(), end_timeout_ms)), 0);

	std::string script =
		"stty rows " + std::to_string(size.rows) + " cols " + std::to_string(size.columns) + " && exec \"$L\"";
	pty_session_ptr session = start_program(shell_command(script), program_options(directory.path));
	int status = wait_status_within(session.get(), end_timeout_ms);
	ASSERT_NE(status, -1) << "lumo took longer than " << end_timeout_ms << " ms";
	ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status) << ":\n" << pty_screen_text(session.get());
	EXPECT_EQ(WEXITSTATUS(status), 0);
	EXPECT_EQ(screen_rows(session.get()), screen_rows(reference.get()));
	// The largest of the processes this test has run and reaped: the report needs little memory.
	rusage usage{};
	getrusage(RUSAGE_CHILDREN, &usage);
	EXPECT_LT(usage.ru_maxrss, 128 * 1024) << "KB of memory at most for a report of 10 rows";
}

TEST_P(reported_size, kvantometrika_in_a_window_of_any_reported_size_runs_to_its_prompt)
{
	window_size size = GetParam();
	scratch_directory directory;
	std::string script =
		"stty rows " + std::to_string(size.rows) + " cols " + std::to_string(size.columns) + " && exec \"$K\"";
	pty_session_ptr session = start_program(shell_command(script), program_options(directory.path));
	ASSERT_TRUE(wait_for_prompt(session.get(), run_timeout_ms)) << pty_screen_text(session.get());
	EXPECT_EQ(pty_row_text(session.get(), 1).find("KVANTOMETRIKA v3.11"), 26u);
	EXPECT_EQ(pty_row_text(session.get(), 19), literal::screen_at_the_prompt[7]);
	pty_send(session.get(), "n");
	EXPECT_EQ(exit_code_of(wait_status_within(session.get(), end_timeout_ms)), 0);
	expect_terminal_restored(session.get());
}

INSTANTIATE_TEST_SUITE_P(window, reported_size,
                         testing::Values(window_size{0, 0}, window_size{1000, 1000}, window_size{10000, 10000},
                                         window_size{65535, 65535}, window_size{65535, 25}, window_size{80, 65535}),
                         [](const testing::TestParamInfo<window_size> &case_info) {
							 return std::to_string(case_info.param.columns) + "x" +
	                                std::to_string(case_info.param.rows);
						 });

TEST(window, a_resized_window_shows_the_prompt_screen_right_in_every_size)
{
	scratch_directory directory;
	pty_session_ptr session = start_program({built_program("kvantometrika")}, program_options(directory.path));
	ASSERT_TRUE(wait_for_prompt(session.get(), run_timeout_ms)) << pty_screen_text(session.get());
	ASSERT_TRUE(pty_wait_quiet(session.get(), 200, 5000));
	std::vector<std::vector<shown_cell>> snapshot = cells_of(session.get(), 25, 80);
	ASSERT_EQ(cursor_of(session.get()), std::make_pair(23, 1));

	for (window_size size : {window_size{100, 30}, window_size{80, 23}, window_size{80, 25}, window_size{81, 26}}) {
		SCOPED_TRACE(testing::Message() << "resized to " << size.columns << "x" << size.rows);
		std::size_t before = pty_bytes_received(session.get());
		pty_resize(session.get(), size.rows, size.columns);
		// The whole screen is sent anew (the cursor put below the prompt last);
		// then the program is quiet again.
		for (int waited = 0; waited < run_timeout_ms && pty_bytes_received(session.get()) == before; waited += 5)
			pty_pump(session.get(), 5);
		ASSERT_GT(pty_bytes_received(session.get()), before) << "nothing was sent after the resize";
		ASSERT_TRUE(pty_wait_quiet(session.get(), 200, run_timeout_ms));
		expect_screen_matches(session.get(), snapshot);
		std::pair<int, int> cursor = cursor_of(session.get());
		EXPECT_EQ(cursor.first, std::min(23, size.rows));
		EXPECT_EQ(cursor.second, 1);
	}
	pty_send(session.get(), "n");
	EXPECT_EQ(exit_code_of(wait_status_within(session.get(), end_timeout_ms)), 0);
	expect_terminal_restored(session.get());
}

TEST(window, a_window_shrunk_during_a_run_shows_a_notice_and_grown_back_the_whole_prompt_screen)
{
	scratch_directory directory;
	pty_session_ptr session = start_program({built_program("kvantometrika")}, program_options(directory.path));
	ASSERT_TRUE(pty_wait_for_text(session.get(), 3, 33, "Start...", run_timeout_ms));
	pty_resize(session.get(), 12, 50);
	float steps_per_second = 0;
	float elapsed_seconds = 0;
	for (int waited = 0;
	     waited < run_timeout_ms && !read_result_figures(directory.path, steps_per_second, elapsed_seconds);
	     waited += 20)
		pty_pump(session.get(), 20);
	ASSERT_TRUE(read_result_figures(directory.path, steps_per_second, elapsed_seconds));
	// Too small for the screen: a short notice in what is visible, nothing else.
	ASSERT_TRUE(pty_wait_for_row(session.get(), 1, "Window too small: needs 80x23", run_timeout_ms))
		<< pty_screen_text(session.get());
	ASSERT_TRUE(pty_wait_quiet(session.get(), 200, run_timeout_ms));
	EXPECT_EQ(pty_screen_text(session.get()), "Window too small: needs 80x23\n\n\n\n\n\n\n\n\n\n\n");

	pty_resize(session.get(), 25, 80);
	ASSERT_TRUE(pty_wait_for_row(session.get(), 22, "Continue TEST(y/n)?", run_timeout_ms))
		<< pty_screen_text(session.get());
	ASSERT_TRUE(pty_wait_quiet(session.get(), 200, run_timeout_ms));
	EXPECT_EQ(pty_row_text(session.get(), 1).find("KVANTOMETRIKA v3.11"), 26u);
	EXPECT_TRUE(pty_wait_for_text(session.get(), 3, 33, "End Test", 0));
	EXPECT_EQ(pty_row_text(session.get(), 8), literal::screen_at_the_prompt[7]);
	EXPECT_EQ(pty_row_text(session.get(), 9), literal::screen_at_the_prompt[8]);
	for (int row = 10; row <= 18; row++)
		EXPECT_EQ(pty_row_text(session.get(), row), literal::screen_at_the_prompt[static_cast<std::size_t>(row - 1)]);
	EXPECT_EQ(pty_row_text(session.get(), 19), literal::screen_at_the_prompt[7]);
	EXPECT_EQ(pty_row_text(session.get(), 20), own_row_for(steps_per_second, elapsed_seconds));
	EXPECT_EQ(pty_row_text(session.get(), 22), "Continue TEST(y/n)?");
	for (int row : {21, 23, 24, 25})
		EXPECT_EQ(pty_row_text(session.get(), row), "") << "row " << row;
	EXPECT_EQ(cursor_of(session.get()), std::make_pair(23, 1));
	pty_send(session.get(), "n");
	EXPECT_EQ(exit_code_of(wait_status_within(session.get(), end_timeout_ms)), 0);
	expect_terminal_restored(session.get());
}

} // namespace

namespace {
// Ctrl-C at the prompt of a window made too small leaves the screen as it
// stands: the notice, no row of the table cut to the window, and the
// cursor at column 1 of the row below it.
TEST(window, ctrl_c_in_a_window_too_small_leaves_the_notice_as_it_stands)
{
	scratch_directory directory;
	pty_session_ptr session = start_program({built_program("kvantometrika")}, program_options(directory.path));
	ASSERT_TRUE(wait_for_prompt(session.get(), run_timeout_ms)) << pty_screen_text(session.get());
	pty_resize(session.get(), 10, 40);
	ASSERT_TRUE(pty_wait_for_row(session.get(), 1, "Window too small: needs 80x23", run_timeout_ms))
		<< pty_screen_text(session.get());
	ASSERT_TRUE(pty_wait_quiet(session.get(), 100, 5000));
	pty_send(session.get(), "\x03");
	int status = wait_status_within(session.get(), end_timeout_ms);
	ASSERT_TRUE(status >= 0 && WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
	EXPECT_EQ(pty_screen_text(session.get()), "Window too small: needs 80x23\n\n\n\n\n\n\n\n\n");
	EXPECT_EQ(cursor_of(session.get()), std::make_pair(2, 1));
	expect_terminal_restored(session.get());
}
} // namespace

namespace {
// The notice of a window made smaller than 80x23 stands in the terminal's
// own colours, not in the PC's grey on black: SGR 0 goes before it, and
// every cell of the window, the notice's and the erased ones, shows the
// terminal's default colours; on a terminal that erases in the current
// background and on one that does not (GNU screen), at the prompt and
// during a test, the words cut to a narrow window.
struct notice_case {
	const char *name;
	const char *term;
	bool entry_has_bce;
	bool during_the_test; // made small once "Start..." shows, else at the prompt
	int rows;
	int columns;
	const char *notice; // row 1
};

const notice_case notice_cases[] = {
	{"one_row_short_at_the_prompt", "xterm-256color", true, false, 22, 80, "Window too small: needs 80x23"},
	{"one_column_short_at_the_prompt", "xterm-256color", true, false, 25, 79, "Window too small: needs 80x23"},
	{"both_short_at_the_prompt", "xterm-256color", true, false, 12, 50, "Window too small: needs 80x23"},
	{"narrower_than_the_notice_at_the_prompt", "xterm-256color", true, false, 10, 20, "Window too small: ne"},
	{"both_short_during_the_test", "xterm-256color", true, true, 12, 50, "Window too small: needs 80x23"},
	{"gnu_screen_at_the_prompt", "screen", false, false, 12, 50, "Window too small: needs 80x23"},
	{"gnu_screen_during_the_test", "screen", false, true, 20, 79, "Window too small: needs 80x23"},
};

void PrintTo(const notice_case &given, std::ostream *out)
{
	*out << given.name;
}

class small_window_notice : public testing::TestWithParam<notice_case> {};

TEST_P(small_window_notice, stands_in_the_terminal_s_own_colours_in_every_cell)
{
	const notice_case &given = GetParam();
	scratch_directory directory;
	pty_options options = program_options(directory.path, {std::string("TERM=") + given.term});
	options.erase_in_default_colours = !given.entry_has_bce;
	pty_session_ptr session = start_program({built_program("kvantometrika")}, options);
	if (given.during_the_test)
		ASSERT_TRUE(pty_wait_for_text(session.get(), 3, 33, "Start...", run_timeout_ms))
			<< pty_screen_text(session.get());
	else
		ASSERT_TRUE(wait_for_prompt(session.get(), run_timeout_ms)) << pty_screen_text(session.get());
	std::size_t before = pty_bytes_received(session.get());
	pty_resize(session.get(), given.rows, given.columns);
	ASSERT_TRUE(pty_wait_for_row(session.get(), 1, given.notice, run_timeout_ms)) << pty_screen_text(session.get());
	ASSERT_TRUE(pty_wait_quiet(session.get(), 100, run_timeout_ms));
	std::string sent = pty_output(session.get()).substr(before);
	std::size_t notice_at = sent.rfind(given.notice);
	ASSERT_NE(notice_at, std::string::npos);
	std::size_t reset_at = sent.rfind("\x1b[0m", notice_at);
	ASSERT_NE(reset_at, std::string::npos) << "no SGR 0 before the notice: " << testing::PrintToString(sent);
	// No colour is set again between the reset and the notice.
	for (std::size_t at = sent.find("\x1b[", reset_at + 1); at != std::string::npos && at < notice_at;
	     at = sent.find("\x1b[", at + 1)) {
		std::size_t final_byte = sent.find_first_not_of("0123456789;", at + 2);
		EXPECT_NE(sent[final_byte], 'm') << "a colour set before the notice: " << testing::PrintToString(sent);
	}
	for (int row = 1; row <= given.rows; row++)
		for (int column = 1; column <= given.columns; column++) {
			pty_cell cell = pty_cell_at(session.get(), row, column);
			ASSERT_EQ(cell.foreground, -1) << "at " << row << "," << column << ": " << testing::PrintToString(sent);
			ASSERT_EQ(cell.background, -1) << "at " << row << "," << column << ": " << testing::PrintToString(sent);
			ASSERT_TRUE(cell.foreground_rgb.empty() && cell.background_rgb.empty()) << "at " << row << "," << column;
		}
	for (int row = 2; row <= given.rows; row++)
		EXPECT_EQ(pty_row_text(session.get(), row), "") << "row " << row;
	pty_send(session.get(), "\x03");
	int status = wait_status_within(session.get(), end_timeout_ms);
	ASSERT_TRUE(status >= 0 && WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
	expect_terminal_restored(session.get());
}

INSTANTIATE_TEST_SUITE_P(window, small_window_notice, testing::ValuesIn(notice_cases),
                         [](const testing::TestParamInfo<notice_case> &case_info) {
							 return std::string(case_info.param.name);
						 });
} // namespace
