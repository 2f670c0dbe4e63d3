// The terminal layer end to end: a small program on the console library
// runs on a pseudo-terminal whose output feeds a terminal emulator, and the
// cells, colours, cursor and terminal modes are checked as a user sees them.
#include "pty_screen.h"
#include "prompt_wait.h"
#include "scratch_directory.h"
#include "spawn.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr int wait_ms = 10000;

// Starts the probe program with a profile and scenario on a fresh pty.
pty_session_ptr start_probe(const std::string &profile, const std::string &scenario, const pty_options &options = {})
{
	return pty_start({TERM_PROBE_PATH, profile, scenario}, options);
}

// Waits for the probe's waiting line, drawn after all its cells.
void wait_until_waiting(pty_session *session)
{
	ASSERT_TRUE(pty_wait_for_row(session, 10, "waiting", wait_ms)) << pty_screen_text(session);
}

// Waits for the end and gives the exit code, or -1 when the program did not exit normally.
int exit_code_of(pty_session *session)
{
	int status = 0;
	if (!pty_wait_exit(session, wait_ms, &status))
		return -2;
	return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Pumps until the bytes appear in the output written after the given offset.
bool wait_for_output_after(pty_session *session, std::string_view bytes, std::size_t offset)
{
	for (int waited = 0; waited < wait_ms; waited += 20) {
		if (pty_output(session).find(bytes, offset) != std::string::npos)
			return true;
		pty_pump(session, 20);
	}
	return false;
}

// Expects a cell's text and colours.
void expect_cell(pty_session *session, int row, int column, const char *text, int foreground, int background)
{
	pty_cell cell = pty_cell_at(session, row, column);
	EXPECT_EQ(cell.text, text) << row << "," << column;
	EXPECT_EQ(cell.foreground, foreground) << row << "," << column;
	EXPECT_EQ(cell.background, background) << row << "," << column;
}

// The probe's drawing in the speed-test profile, in UTF-8 and in look-alikes.
void expect_probe_drawing(pty_session *session, bool utf8, bool colour)
{
	int grey = colour ? 7 : -1;
	int black = colour ? 0 : -1;
	EXPECT_EQ(pty_row_text(session, 2), utf8 ? "  ╔═╗" : "  +=+");
	EXPECT_EQ(pty_row_text(session, 3), utf8 ? "  ║░║" : "  |.|");
	EXPECT_EQ(pty_row_text(session, 4), utf8 ? "  ╚═╝" : "  +=+");
	EXPECT_EQ(pty_row_text(session, 6), "         grey");
	EXPECT_EQ(pty_row_text(session, 7), utf8 ? "         cyan█☺" : "         cyan#o");
	EXPECT_EQ(pty_row_text(session, 8), "         yellow");
	expect_cell(session, 2, 3, utf8 ? "╔" : "+", grey, black);
	expect_cell(session, 6, 10, "g", grey, black);
	expect_cell(session, 7, 10, "c", colour ? 6 : -1, black);
	expect_cell(session, 7, 14, utf8 ? "█" : "#", colour ? 6 : -1, black);
	expect_cell(session, 8, 10, "y", colour ? 11 : -1, black);
	expect_cell(session, 20, 70, " ", grey, black); // the clear is in attribute 7 everywhere
}

// Runs a shell command line, standard output and error into files; gives the wait status.
int run_shell(const std::string &command, std::string *out, std::string *err)
{
	scratch_directory directory("term-e2e");
	EXPECT_FALSE(directory.path.empty()) << "no scratch directory could be made";
	std::string out_path = (directory.path / "out").string();
	std::string err_path = (directory.path / "err").string();
	int status = std::system(("exec 3>&1; (" + command + ") >" + out_path + " 2>" + err_path).c_str());
	if (out)
		*out = directory.read("out");
	if (err)
		*err = directory.read("err");
	return status;
}

TEST(e2e, cells_colours_and_cursor_reach_the_terminal)
{
	auto session = start_probe("speed", "wait");
	wait_until_waiting(session.get());
	expect_probe_drawing(session.get(), true, true);
	auto [row, column, visible] = pty_cursor(session.get());
	EXPECT_EQ(row, 11);
	EXPECT_EQ(column, 1);
	EXPECT_TRUE(visible);
	EXPECT_FALSE(pty_alternate_screen(session.get()));
	EXPECT_EQ(pty_output(session.get()).find("\x1b[3J"), std::string::npos);
	pty_send(session.get(), "q");
	EXPECT_EQ(exit_code_of(session.get()), 0);
	// What was drawn stays; the colours are back to the terminal's own.
	expect_probe_drawing(session.get(), true, true);
	const std::string &output = pty_output(session.get());
	EXPECT_EQ(output.substr(output.size() - 4), "\x1b[0m");
}

TEST(e2e, a_locale_without_utf8_gets_the_ascii_look_alikes)
{
	pty_options options;
	options.env = {"LANG=C", "LC_ALL=C"};
	auto session = start_probe("speed", "wait", options);
	wait_until_waiting(session.get());
	expect_probe_drawing(session.get(), false, true);
	for (char byte : pty_output(session.get()))
		ASSERT_LT(static_cast<unsigned char>(byte), 0x80);
}

TEST(e2e, a_utf8_locale_that_is_not_installed_still_gets_utf8)
{
	pty_options options;
	options.env = {"LANG=xx_YY.UTF-8"};
	options.unset_env = {"LC_ALL", "LC_CTYPE"};
	auto session = start_probe("speed", "wait", options);
	wait_until_waiting(session.get());
	expect_probe_drawing(session.get(), true, true);
}

TEST(e2e, a_codeset_named_utf8_is_utf8_however_the_name_is_written)
{
	// Locales that are not installed: the codeset alone (as ssh clients send
	// LC_CTYPE), and with a modifier; each over an installed LANG of the other kind.
	struct locale_case {
		std::vector<std::string> env;
		bool utf8;
	};
	const locale_case cases[] = {
		{{"LC_CTYPE=UTF-8", "LANG=C"}, true},
		{{"LC_CTYPE=utf8", "LANG=C"}, true},
		{{"LC_ALL=xx_YY.UTF-8@euro", "LANG=C"}, true},
		{{"LC_CTYPE=xx_YY.utf-8@latin", "LANG=C"}, true},
		{{"LC_CTYPE=KOI8-R", "LANG=C.UTF-8"}, false},
		{{"LC_CTYPE=xx_YY.KOI8-R@euro", "LANG=C.UTF-8"}, false},
		{{"LC_CTYPE=xx_YY@euro", "LANG=C.UTF-8"}, false},
	};
	for (const locale_case &given : cases) {
		SCOPED_TRACE(given.env[0]);
		pty_options options;
		options.env = given.env;
		options.unset_env = {"LC_ALL", "LC_CTYPE"};
		std::erase(options.unset_env, given.env[0].substr(0, given.env[0].find('=')));
		auto session = start_probe("speed", "wait", options);
		wait_until_waiting(session.get());
		expect_probe_drawing(session.get(), given.utf8, true);
		pty_send(session.get(), "q");
		EXPECT_EQ(exit_code_of(session.get()), 0);
	}
}

TEST(e2e, no_color_sends_no_colours_and_keeps_the_layout)
{
	pty_options options;
	options.env = {"NO_COLOR=1"};
	auto session = start_probe("speed", "wait", options);
	wait_until_waiting(session.get());
	expect_probe_drawing(session.get(), true, false);
}

TEST(e2e, a_dumb_terminal_gets_no_control_sequences_and_the_screen_as_text)
{
	pty_options options;
	options.env = {"TERM=dumb"};
	auto session = start_probe("speed", "wait", options);
	pty_pump(session.get(), 300);
	pty_send(session.get(), "q");
	EXPECT_EQ(exit_code_of(session.get()), 0);
	const std::string &output = pty_output(session.get());
	EXPECT_EQ(output.find('\x1b'), std::string::npos);
	EXPECT_NE(output.find("  ╔═╗\r\n  ║░║\r\n  ╚═╝\r\n\r\n         grey\r\n"), std::string::npos) << output;
	EXPECT_EQ(pty_modes(session.get()), pty_modes_at_start(session.get()));
}

TEST(e2e, piped_output_is_the_final_screen_as_plain_text)
{
	std::string out, err;
	// In a UTF-8 locale whatever the caller's (a fresh system has none set).
	int status = run_shell("LC_ALL=C.UTF-8 " + std::string(TERM_PROBE_PATH) + " speed end </dev/null", &out, &err);
	ASSERT_TRUE(WIFEXITED(status));
	EXPECT_EQ(WEXITSTATUS(status), 0);
	EXPECT_EQ(out, "\n  ╔═╗\n  ║░║\n  ╚═╝\n\n         grey\n         cyan█☺\n         yellow\n");
	EXPECT_EQ(err, "");
}

TEST(e2e, a_window_below_the_minimum_shows_a_notice_and_then_the_whole_screen_again)
{
	auto session = start_probe("speed", "wait");
	wait_until_waiting(session.get());
	pty_resize(session.get(), 7, 12);
	ASSERT_TRUE(pty_wait_for_row(session.get(), 1, "Window too s", wait_ms)) << pty_screen_text(session.get());
	pty_pump(session.get(), 200);
	EXPECT_EQ(pty_screen_text(session.get()), "Window too s\n\n\n\n\n\n");
	pty_resize(session.get(), 30, 100);
	ASSERT_TRUE(pty_wait_for_row(session.get(), 10, "waiting", wait_ms)) << pty_screen_text(session.get());
	pty_pump(session.get(), 100);
	expect_probe_drawing(session.get(), true, true);
	EXPECT_EQ(pty_row_text(session.get(), 26), ""); // the grid stays 80x25
}

TEST(e2e, changed_cells_reach_the_terminal_while_the_program_computes)
{
	auto session = start_probe("speed", "busy");
	ASSERT_TRUE(pty_wait_for_text(session.get(), 12, 1, "count ", wait_ms));
	std::string first = pty_row_text(session.get(), 12);
	pty_pump(session.get(), 200);
	int status = 0;
	ASSERT_FALSE(pty_exited(session.get(), &status)) << "the probe should still be counting";
	EXPECT_NE(pty_row_text(session.get(), 12), first); // newer counts came while it computed
	EXPECT_EQ(exit_code_of(session.get()), 0);
}

struct way_out {
	const char *name;
	int signal_number; // 0: the keys are typed instead
	const char *keys;
	int exit_code; // -1: ended by a signal
	bool colours_reset;
	int end_signal; // the signal that ends it, when it does not exit
};

// Names the case in test output.
void PrintTo(const way_out &w, std::ostream *out)
{
	*out << w.name;
}

class terminal_way_out : public ::testing::TestWithParam<way_out> {};

TEST_P(terminal_way_out, restores_the_modes_and_colours)
{
	const way_out &w = GetParam();
	auto session = start_probe("speed", "wait");
	wait_until_waiting(session.get());
	EXPECT_NE(pty_modes(session.get()), pty_modes_at_start(session.get())); // no echo, non-canonical
	if (w.signal_number == 0)
		pty_send(session.get(), w.keys);
	else
		pty_signal(session.get(), w.signal_number);
	int status = 0;
	ASSERT_TRUE(pty_wait_exit(session.get(), wait_ms, &status));
	if (w.exit_code >= 0) {
		ASSERT_TRUE(WIFEXITED(status));
		EXPECT_EQ(WEXITSTATUS(status), w.exit_code);
	} else {
		ASSERT_TRUE(WIFSIGNALED(status));
		EXPECT_EQ(WTERMSIG(status), w.end_signal);
	}
	EXPECT_EQ(pty_modes(session.get()), pty_modes_at_start(session.get()));
	const std::string &output = pty_output(session.get());
	if (w.colours_reset) {
		EXPECT_EQ(output.substr(output.size() - 4), "\x1b[0m");
	}
	expect_probe_drawing(session.get(), true, true); // nothing cleared, nothing garbled
}

INSTANTIATE_TEST_SUITE_P(each, terminal_way_out,
                         ::testing::Values(way_out{"normal_end", 0, "q", 0, true, 0},
                                           way_out{"ctrl_c_typed", 0, "\x03", -1, true, SIGINT},
                                           way_out{"interrupt", SIGINT, "", -1, true, SIGINT},
                                           way_out{"terminate", SIGTERM, "", -1, true, SIGTERM},
                                           way_out{"hang_up", SIGHUP, "", -1, true, SIGHUP},
                                           way_out{"quit", SIGQUIT, "", -1, true, SIGQUIT}),
                         [](const auto &test) { return std::string(test.param.name); });

TEST(e2e, a_stop_gives_the_terminal_back_and_a_continue_redraws)
{
	// A job-control shell runs the probe in the foreground, as a user's shell does;
	// Ctrl-Z stops it, and "fg" brings it back a moment later.
	pty_session_ptr session =
		pty_start({"/bin/bash", "-c", "set -m; \"$0\" speed wait; sleep 1; fg >/dev/null; exit 0", TERM_PROBE_PATH});
	wait_until_waiting(session.get());
	std::string program_modes = pty_modes(session.get());
	EXPECT_NE(program_modes, pty_modes_at_start(session.get()));
	pty_send(session.get(), "\x1a");
	pty_pump(session.get(), 400);
	EXPECT_EQ(pty_modes(session.get()), pty_modes_at_start(session.get())); // while it is stopped
	std::size_t before = pty_output(session.get()).size();
	ASSERT_TRUE(wait_for_output_after(session.get(), "\x1b[H\x1b[2J", before)); // the whole screen again
	ASSERT_TRUE(pty_wait_for_row(session.get(), 10, "waiting", wait_ms));
	pty_pump(session.get(), 200);
	EXPECT_EQ(pty_modes(session.get()), program_modes);
	expect_probe_drawing(session.get(), true, true);
	pty_send(session.get(), "q");
	EXPECT_EQ(exit_code_of(session.get()), 0);
	EXPECT_EQ(pty_modes(session.get()), pty_modes_at_start(session.get()));
}

TEST(e2e, the_report_profile_keeps_the_terminal_colours)
{
	auto session = start_probe("report", "end");
	EXPECT_EQ(exit_code_of(session.get()), 0);
	expect_cell(session.get(), 2, 3, "╔", -1, -1);
	expect_cell(session.get(), 6, 10, "g", -1, -1);
	expect_cell(session.get(), 7, 10, "c", 6, -1);
	expect_cell(session.get(), 8, 10, "y", 11, -1);
	expect_cell(session.get(), 20, 70, " ", -1, -1);
	auto [row, column, visible] = pty_cursor(session.get());
	EXPECT_EQ(row, 9);
	EXPECT_EQ(column, 1);
	EXPECT_EQ(pty_modes(session.get()), pty_modes_at_start(session.get()));
	const std::string &output = pty_output(session.get());
	EXPECT_EQ(output.substr(output.size() - 4), "\x1b[0m");
}

TEST(e2e, a_break_in_the_report_profile_writes_caret_c_and_ends_by_the_signal)
{
	auto session = start_probe("report", "wait");
	wait_until_waiting(session.get());
	pty_signal(session.get(), SIGINT);
	int status = 0;
	ASSERT_TRUE(pty_wait_exit(session.get(), wait_ms, &status));
	ASSERT_TRUE(WIFSIGNALED(status));
	EXPECT_EQ(WTERMSIG(status), SIGINT);
	// The end request is acted on at once, in the wait after "waiting" at
	// (10,1): "^C" stands where the cursor rested, at (11,1).
	EXPECT_EQ(pty_row_text(session.get(), 10), "waiting");
	EXPECT_EQ(pty_row_text(session.get(), 11), "^C");
	auto [row, column, visible] = pty_cursor(session.get());
	EXPECT_EQ(row, 12);
	EXPECT_EQ(column, 1);
}

TEST(e2e, a_report_wider_and_taller_than_its_layout_takes_the_window)
{
	pty_options options;
	options.rows = 40;
	options.columns = 120;
	auto session = start_probe("report", "end", options);
	EXPECT_EQ(exit_code_of(session.get()), 0);
	EXPECT_EQ(pty_row_text(session.get(), 7), "         cyan█☺");
	expect_cell(session.get(), 39, 119, " ", -1, -1);
}

TEST(e2e, a_report_in_a_small_window_is_cut_not_wrapped)
{
	pty_options options;
	options.rows = 6;
	options.columns = 11;
	auto session = start_probe("report", "end", options);
	EXPECT_EQ(exit_code_of(session.get()), 0);
	// The end scrolls one line, so that the cursor stands on a blank row below the report.
	EXPECT_EQ(pty_screen_text(session.get()), "  ╔═╗\n  ║░║\n  ╚═╝\n\n         gr\n");
	auto [row, column, visible] = pty_cursor(session.get());
	EXPECT_EQ(row, 6);
	EXPECT_EQ(column, 1);
}

TEST(e2e, the_speed_test_refuses_a_window_smaller_than_80x23)
{
	pty_options options;
	options.rows = 20;
	options.columns = 60;
	auto session = start_probe("speed", "wait", options);
	EXPECT_EQ(exit_code_of(session.get()), 1);
	const std::string &output = pty_output(session.get());
	EXPECT_EQ(output,
	          "kvantometrika: needs a window of at least 80x23, this one is 60x20; make the\r\n"
	          "window larger (in xterm: resize -s 25 80)\r\n");
	EXPECT_EQ(pty_modes(session.get()), pty_modes_at_start(session.get()));
}

TEST(e2e, an_error_report_stands_on_the_next_row_and_gives_the_error_number)
{
	auto session = start_probe("speed", "error");
	EXPECT_EQ(exit_code_of(session.get()), 61);
	EXPECT_EQ(pty_row_text(session.get(), 10).rfind("Error 61  at pgm-ctr:", 0), 0u) << pty_row_text(session.get(), 10);
	expect_probe_drawing(session.get(), true, true);
	EXPECT_EQ(pty_modes(session.get()), pty_modes_at_start(session.get()));
}

TEST(e2e, a_file_name_in_an_error_message_is_shown_escaped)
{
	// A name with an erase, the C1 control CSI, a byte of no character and
	// U+202E, in a directory that is not there.
	std::string err;
	int status =
		run_shell("LC_ALL=C.UTF-8 " + std::string(TERM_PROBE_PATH) +
	                  " speed file \"$(printf 'nodir/\\033[2J\\302\\233\\377\\342\\200\\256.kvm')\" </dev/null",
	              nullptr, &err);
	ASSERT_TRUE(WIFEXITED(status));
	EXPECT_EQ(WEXITSTATUS(status), 76);
	EXPECT_EQ(err,
	          "kvantometrika: NODIR/\\x1b[2J\\xc2\\x9b\\xff\\xe2\\x80\\xae.KVM: No such file or\n"
	          "directory (error 76 at 5)\n");
}

TEST(e2e, a_terminal_that_goes_away_ends_the_program_quietly)
{
	int master = -1, slave = -1;
	ASSERT_TRUE(pty_open_pair(25, 80, master, slave));
	spawn_options options;
	options.own_session = true;
	options.controlling_terminal = slave;
	// With the hang-up signal ignored, only the failing writes tell the program.
	options.ignored = {SIGHUP};
	std::string failure;
	pid_t child = spawn({TERM_PROBE_PATH, "speed", "wait"}, options, &failure);
	ASSERT_GT(child, 0) << failure;
	close(slave);
	std::string seen;
	for (int waited = 0; waited < wait_ms && seen.find("waiting") == std::string::npos; waited += 10) {
		pollfd output{master, POLLIN, 0};
		if (poll(&output, 1, 10) > 0) {
			char buffer[4096];
			ssize_t got = read(master, buffer, sizeof buffer);
			if (got > 0)
				seen.append(buffer, static_cast<std::size_t>(got));
		}
	}
	ASSERT_NE(seen.find("waiting"), std::string::npos);
	close(master);
	int status = 0;
	if (!wait_for_exit(child, wait_ms, status))
		FAIL() << "the program went on after its terminal had gone";
	ASSERT_TRUE(WIFEXITED(status));
	EXPECT_EQ(WEXITSTATUS(status), 0);
}

struct closed_stream {
	const char *name;
	const char *profile;
	const char *redirection;
	int exit_code;
	const char *message;
};

// Names the case in test output.
void PrintTo(const closed_stream &c, std::ostream *out)
{
	*out << c.name;
}

class terminal_closed_stream : public ::testing::TestWithParam<closed_stream> {};

TEST_P(terminal_closed_stream, is_told_on_standard_error)
{
	const closed_stream &c = GetParam();
	std::string err;
	int status = run_shell(std::string(TERM_PROBE_PATH) + " " + c.profile + " end " + c.redirection, nullptr, &err);
	ASSERT_TRUE(WIFEXITED(status));
	EXPECT_EQ(WEXITSTATUS(status), c.exit_code);
	EXPECT_EQ(err, c.message);
}

INSTANTIATE_TEST_SUITE_P(
	each, terminal_closed_stream,
	::testing::Values(
		closed_stream{"speed_output", "speed", "</dev/null >&-", 1, "kvantometrika: standard output is closed\n"},
		closed_stream{"speed_input", "speed", "<&-", 1, "kvantometrika: standard input is closed\n"},
		closed_stream{"report_output", "report", "</dev/null >&-", 1, "lumo: standard output is closed\n"},
		closed_stream{"report_input", "report", "<&-", 0, ""},
		closed_stream{"report_output_full", "report", "</dev/null >/dev/full", 61, "Runtime error 061 at 0000:005A.\n"},
		closed_stream{"speed_output_full", "speed", "</dev/null >/dev/full", 61,
                      "kvantometrika: standard output: No space left on device (error 61 at 90)\n"},
		closed_stream{"report_error_closed", "report", "</dev/null >/dev/full 2>&-", 61, ""}),
	[](const auto &test) { return std::string(test.param.name); });

// Mouse reports typed at kvantometrika's prompt, in every form a terminal
// sends: none is a key, so the program stays at its prompt. Its answers are
// y and n, and a click in the old form at column 78 carries an n, one at
// column 89 a y.
TEST(e2e, mouse_reports_typed_at_the_speed_test_s_prompt_are_no_keys)
{
	struct report {
		const char *name;
		std::string bytes;
	};
	const report reports[] = {
		{"x10 press at column 78", "\x1b[M n!"},
		{"x10 press at column 89", "\x1b[M y!"},
		{"x10 release at column 78, row 22", "\x1b[M#n6"},
		{"x10 wheel at column 89", "\x1b[M`y!"},
		{"x10 beyond column 94", "\x1b[M \xd9\x90"},
		{"sgr press and release at column 78", "\x1b[<0;78;22M\x1b[<0;78;22m"},
		{"sgr press at column 89", "\x1b[<0;89;5M"},
		{"urxvt press and release at column 78", "\x1b[32;78;22M\x1b[35;78;22M"},
		{"urxvt press at column 89", "\x1b[32;89;5M"},
	};
	scratch_directory directory;
	pty_options options;
	options.env = {"KVANTOMETRIKA_SOUND=none", "LANG=C.UTF-8", "TERM=xterm-256color"};
	options.unset_env = {"LC_ALL", "LC_CTYPE", "NO_COLOR"};
	options.working_directory = directory.path.string();
	auto session = pty_start({built_program("kvantometrika")}, options);
	ASSERT_TRUE(wait_for_prompt(session.get(), 20000)) << pty_screen_text(session.get());
	ASSERT_TRUE(pty_wait_quiet(session.get(), 100, 5000));
	const std::string prompt_screen = pty_screen_text(session.get());
	for (const report &typed : reports) {
		pty_send(session.get(), typed.bytes);
		pty_pump(session.get(), 300);
		int status = 0;
		ASSERT_FALSE(pty_exited(session.get(), &status)) << typed.name << " ended the program";
		ASSERT_EQ(pty_screen_text(session.get()), prompt_screen) << typed.name << " left the prompt";
	}
	pty_send(session.get(), "n");
	EXPECT_EQ(exit_code_of(session.get()), 0);
}

} // namespace
