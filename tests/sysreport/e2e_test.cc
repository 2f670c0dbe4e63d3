// The report programs as a user runs them: lumo (with the host's facts) and
// lumo_with_facts (with chosen facts) on a pseudo-terminal read through a
// terminal emulator, and lumo with its output piped, sent to a full device
// or closed.
#include "literal_screens.h"
#include "pty_screen.h"
#include "spawn.h"

#include "console/console.h"
#include "report.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <regex>
#include <string>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {
constexpr int run_timeout_ms = 20000;

// The cyan of the report lines as the terminal shows it (ANSI colour 6).
constexpr int ansi_cyan = 6;

// Runs a program on a pty until it ends; gives the session and its wait status.
pty_session_ptr run_on_pty(const std::vector<std::string> &argv, int *status, const pty_options &options = {})
{
	pty_session_ptr session = pty_start(argv, options);
	EXPECT_TRUE(pty_wait_exit(session.get(), run_timeout_ms, status)) << argv[0] << " did not end";
	return session;
}

// The three value texts of the report on the terminal (from column 25 of
// rows 7 to 9, the memory size before its unit), each checked by its form.
struct shown_values {
	std::string version;
	std::string memory;
	std::string name;
};
shown_values values_by_form(pty_session *session)
{
	shown_values shown;
	shown.version = pty_row_text(session, 7).substr(std::min<std::size_t>(24, pty_row_text(session, 7).size()));
	std::string memory = pty_row_text(session, 8).substr(std::min<std::size_t>(24, pty_row_text(session, 8).size()));
	shown.memory = memory.substr(0, memory.find(' '));
	shown.name = pty_row_text(session, 9).substr(std::min<std::size_t>(24, pty_row_text(session, 9).size()));
	EXPECT_TRUE(std::regex_match(shown.version, std::regex("(0|[1-9][0-9]{0,2})\\.(0|[1-9][0-9]{0,2})")))
		<< shown.version;
	EXPECT_TRUE(std::regex_match(shown.memory, std::regex("0|[1-9][0-9]{0,4}"))) << shown.memory;
	EXPECT_NE(std::find(literal::lumo_machine_names.begin(), literal::lumo_machine_names.end(), shown.name),
	          literal::lumo_machine_names.end())
		<< shown.name;
	return shown;
}

// Checks the report's text, colours and cursor on the terminal against the
// literal rows for the three values; the window holds at least rows 1 to
// 10 and columns 1 to 37.
void check_report_on_terminal(pty_session *session, const shown_values &values)
{
	std::vector<std::string> rows = literal::lumo_rows(values.version, values.memory, values.name);
	int screen_rows = pty_rows(session);
	for (int row = 1; row <= screen_rows; row++) {
		SCOPED_TRACE("row " + std::to_string(row));
		std::string text = row <= 10 ? rows[static_cast<std::size_t>(row - 1)] : "";
		ASSERT_EQ(pty_row_text(session, row), text);
		for (int column = 1; column <= 40; column++) {
			SCOPED_TRACE("column " + std::to_string(column));
			pty_cell cell = pty_cell_at(session, row, column);
			bool report_line = row >= 7 && row <= 9 && column <= static_cast<int>(text.size());
			EXPECT_EQ(cell.foreground, report_line ? ansi_cyan : -1);
			EXPECT_EQ(cell.background, -1);
			EXPECT_FALSE(cell.bold || cell.blink || cell.reverse);
		}
	}
	auto [row, column, visible] = pty_cursor(session);
	// Column 1 of the blank row below the report, where the shell's prompt
	// goes, also when the type line holds no name and no line end.
	EXPECT_EQ(row, 10);
	EXPECT_EQ(column, 1);
	EXPECT_TRUE(visible);
	EXPECT_FALSE(pty_alternate_screen(session));
}

// Fact sets shown end to end: a named machine, each form of number, an unnamed one.
struct terminal_case {
	const char *facts;
	shown_values shown;
};
const terminal_case terminal_cases[] = {
	{"6,22,640,252", {"6.22", "640", "IBM PC/AT"}},
	{"5,0,0,249", {"5.0", "0", "PC-compatible"}},
	{"3,30,65535,251", {"3.30", "65535", ""}},
};

TEST(lumo_with_facts, shows_the_report_in_its_colours_and_ends_with_0)
{
	for (const terminal_case &c : terminal_cases) {
		SCOPED_TRACE(c.facts);
		int status = 0;
		pty_session_ptr session = run_on_pty({LUMO_WITH_FACTS_PATH, c.facts}, &status);
		ASSERT_TRUE(WIFEXITED(status));
		EXPECT_EQ(WEXITSTATUS(status), 0);
		check_report_on_terminal(session.get(), c.shown);
		EXPECT_EQ(pty_modes(session.get()), pty_modes_at_start(session.get()));
	}
}

TEST(lumo, shows_the_hosts_facts_and_ends_with_0)
{
	int status = 0;
	pty_session_ptr session = run_on_pty({built_program("lumo")}, &status);
	ASSERT_TRUE(WIFEXITED(status));
	EXPECT_EQ(WEXITSTATUS(status), 0);
	check_report_on_terminal(session.get(), values_by_form(session.get()));
	EXPECT_EQ(pty_modes(session.get()), pty_modes_at_start(session.get()));
}

// The kernel release's major and minor numbers as lumo must show them ("6.1" for 6.1.0-18-amd64).
std::string kernel_major_minor()
{
	utsname names{};
	if (uname(&names) != 0)
		return "?";
	std::smatch parts;
	std::string release = names.release;
	if (!std::regex_search(release, parts, std::regex("^([0-9]+)\\.([0-9]+)")))
		return "?";
	return std::to_string(std::stoi(parts[1])) + "." + std::to_string(std::stoi(parts[2]));
}

// The RAM from address 0 in KB as the firmware's memory map gives it, at
// most 640; 640 when the map has no RAM at 0 or there is no map (this
// machine has more than that).
std::string memory_from_address_zero_kb()
{
	std::error_code missing;
	std::filesystem::directory_iterator entries("/sys/firmware/memmap", missing);
	if (missing)
		return "640";
	for (const auto &entry : entries) {
		auto read_line = [&](const char *name) {
			std::ifstream in(entry.path() / name);
			std::string line;
			std::getline(in, line);
			return line;
		};
		if (read_line("start") == "0x0" && read_line("type") == "System RAM") {
			unsigned long long end = std::stoull(read_line("end"), nullptr, 16);
			return std::to_string(std::min(640ull, (end + 1) / 1024));
		}
	}
	return "640";
}

TEST(lumo, shows_this_machine_s_own_kernel_release_memory_and_type)
{
	int status = 0;
	pty_session_ptr session = run_on_pty({built_program("lumo")}, &status);
	ASSERT_TRUE(WIFEXITED(status));
	EXPECT_EQ(pty_row_text(session.get(), 7), "Version DOS on your PC_:" + kernel_major_minor());
	EXPECT_EQ(pty_row_text(session.get(), 8), "DOS RAM on your PC_____:" + memory_from_address_zero_kb() + " Kbite");
	// Where /dev/mem is closed to this user, an x86 host is named by FCh, what
	// every AT-class firmware keeps there; the byte read from it is the machine's own.
	int memory_device = open("/dev/mem", O_RDONLY | O_CLOEXEC);
	if (memory_device >= 0) {
		close(memory_device);
		return;
	}
	utsname names{};
	ASSERT_EQ(uname(&names), 0);
	std::string machine = names.machine;
	bool x86 = machine == "x86_64" || (machine.size() == 4 && machine[0] == 'i' && machine.substr(2) == "86");
	EXPECT_EQ(pty_row_text(session.get(), 9), x86 ? "Type your computer_____:IBM PC/AT" : "Type your computer_____:");
}

TEST(lumo, keeps_its_layout_on_other_window_sizes)
{
	for (auto [rows, columns] : {std::pair{40, 120}, std::pair{10, 37}, std::pair{12, 40}}) {
		SCOPED_TRACE(std::to_string(columns) + "x" + std::to_string(rows));
		pty_options options;
		options.rows = rows;
		options.columns = columns;
		int status = 0;
		pty_session_ptr session = run_on_pty({LUMO_WITH_FACTS_PATH, "7,10,640,249"}, &status, options);
		ASSERT_TRUE(WIFEXITED(status));
		EXPECT_EQ(WEXITSTATUS(status), 0);
		check_report_on_terminal(session.get(), {"7.10", "640", "PC-compatible"});
	}
}

TEST(lumo, is_cut_on_a_window_too_small_for_it)
{
	pty_options options;
	options.rows = 8;
	options.columns = 30;
	int status = 0;
	pty_session_ptr session = run_on_pty({LUMO_WITH_FACTS_PATH, "6,22,640,252"}, &status, options);
	ASSERT_TRUE(WIFEXITED(status));
	EXPECT_EQ(WEXITSTATUS(status), 0);
	// Nothing wrapped: each row holds the start of its own report row; at the
	// end one line scrolled up, so that the cursor stands on a blank last row.
	// clang-format off
	const char *const rows[] = {
		"",
		"░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░",
		"░░░░▒ Lumo Utilities v2.0 ▒░░░",
		"░▒▓Lumo system facts report▓▒░",
		"░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░",
		"Version DOS on your PC_:6.22",
		"DOS RAM on your PC_____:640 Kb",
		"",
	};
	// clang-format on
	for (int row = 1; row <= 8; row++)
		EXPECT_EQ(pty_row_text(session.get(), row), rows[row - 1]) << "row " << row;
	auto [row, column, visible] = pty_cursor(session.get());
	EXPECT_EQ(row, 8);
	EXPECT_EQ(column, 1);
}

TEST(lumo, ctrl_break_writes_caret_c_and_ends_by_the_signal)
{
	int status = 0;
	pty_session_ptr session = run_on_pty({LUMO_WITH_FACTS_PATH, "6,22,640,252", "--break"}, &status);
	ASSERT_TRUE(WIFSIGNALED(status));
	EXPECT_EQ(WTERMSIG(status), SIGINT);
	int row = 0, column = 0;
	ASSERT_TRUE(pty_find_text(session.get(), "^C", &row, &column)) << pty_screen_text(session.get());
	EXPECT_EQ(column, 1);
	EXPECT_EQ(pty_row_text(session.get(), row), "^C");
	auto [cursor_row, cursor_column, visible] = pty_cursor(session.get());
	EXPECT_EQ(cursor_row, row + 1);
	EXPECT_EQ(cursor_column, 1);
	// The break ends the report at once: no report line follows.
	EXPECT_FALSE(pty_find_text(session.get(), "Version DOS", &row, &column));
	EXPECT_EQ(pty_modes(session.get()), pty_modes_at_start(session.get()));
}

TEST(lumo, sends_no_colours_under_no_color)
{
	pty_options options;
	options.env = {"NO_COLOR=1"};
	int status = 0;
	pty_session_ptr session = run_on_pty({LUMO_WITH_FACTS_PATH, "6,22,640,252"}, &status, options);
	ASSERT_TRUE(WIFEXITED(status));
	EXPECT_EQ(WEXITSTATUS(status), 0);
	EXPECT_EQ(pty_row_text(session.get(), 7), "Version DOS on your PC_:6.22");
	for (int row = 1; row <= 10; row++)
		for (int column = 1; column <= 40; column++)
			ASSERT_EQ(pty_cell_at(session.get(), row, column).foreground, -1) << row << "," << column;
}

TEST(lumo, uses_ascii_look_alikes_outside_utf8)
{
	pty_options options;
	options.env = {"LANG=C"};
	int status = 0;
	pty_session_ptr session = run_on_pty({LUMO_WITH_FACTS_PATH, "6,22,640,252"}, &status, options);
	ASSERT_TRUE(WIFEXITED(status));
	EXPECT_EQ(WEXITSTATUS(status), 0);
	for (int row = 3; row <= 6; row++) {
		std::string text = pty_row_text(session.get(), row);
		EXPECT_EQ(text.size(), 31u) << "row " << row << ": " << text;
		for (char c : text)
			EXPECT_TRUE(static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) < 0x7F)
				<< "row " << row << ": " << text;
	}
	EXPECT_NE(pty_row_text(session.get(), 4).find(" Lumo Utilities v2.0 "), std::string::npos);
	EXPECT_EQ(pty_row_text(session.get(), 9), "Type your computer_____:IBM PC/AT");
	auto [row, column, visible] = pty_cursor(session.get());
	EXPECT_EQ(row, 10);
	EXPECT_EQ(column, 1);
}

TEST(lumo, writes_plain_text_to_a_dumb_terminal)
{
	pty_options options;
	options.env = {"TERM=dumb"};
	int status = 0;
	pty_session_ptr session = run_on_pty({LUMO_WITH_FACTS_PATH, "6,22,640,252"}, &status, options);
	ASSERT_TRUE(WIFEXITED(status));
	EXPECT_EQ(WEXITSTATUS(status), 0);
	EXPECT_EQ(pty_output(session.get()).find('\x1b'), std::string::npos);
	int row = 0, column = 0;
	ASSERT_TRUE(pty_find_text(session.get(), "Version DOS on your PC_:6.22", &row, &column))
		<< pty_screen_text(session.get());
	EXPECT_EQ(column, 1);
	EXPECT_EQ(pty_row_text(session.get(), row + 2), "Type your computer_____:IBM PC/AT");
}

// What a program run without a terminal wrote and how it ended.
struct plain_run {
	std::string output;
	std::string errors;
	int status = 0;
};

// Runs a program with standard input from /dev/null, standard output to the
// given descriptor (a pipe when -1, closed when -2) and standard error to a pipe.
plain_run run_plain(const std::vector<std::string> &argv, int output_fd = -1)
{
	plain_run run;
	int output_pipe[2] = {-1, -1};
	int error_pipe[2] = {-1, -1};
	if ((output_fd == -1 && pipe2(output_pipe, O_CLOEXEC) != 0) || pipe2(error_pipe, O_CLOEXEC) != 0) {
		ADD_FAILURE() << "pipe: " << std::strerror(errno);
		return run;
	}
	spawn_options options;
	options.input = spawn_stream::to_null();
	if (output_fd == -1)
		options.output = spawn_stream::to(output_pipe[1]);
	else if (output_fd == -2)
		options.output.kind = spawn_stream::closed;
	else
		options.output = spawn_stream::to(output_fd);
	options.error = spawn_stream::to(error_pipe[1]);
	options.unset = {"LC_ALL", "LC_CTYPE"};
	options.set = {"LANG=C.UTF-8"};
	std::string failure;
	pid_t child = spawn(argv, options, &failure);
	if (child < 0) {
		ADD_FAILURE() << failure;
		for (int descriptor : {output_pipe[0], output_pipe[1], error_pipe[0], error_pipe[1]})
			if (descriptor >= 0)
				close(descriptor);
		return run;
	}
	if (output_fd == -1)
		close(output_pipe[1]);
	close(error_pipe[1]);
	std::vector<pollfd> open_fds;
	if (output_fd == -1)
		open_fds.push_back({output_pipe[0], POLLIN, 0});
	open_fds.push_back({error_pipe[0], POLLIN, 0});
	while (!open_fds.empty() && poll(open_fds.data(), open_fds.size(), run_timeout_ms) > 0) {
		for (std::size_t i = 0; i < open_fds.size(); i++) {
			if (open_fds[i].revents == 0)
				continue;
			char buffer[4096];
			ssize_t count = read(open_fds[i].fd, buffer, sizeof buffer);
			if (count > 0) {
				(open_fds[i].fd == error_pipe[0] ? run.errors : run.output)
					.append(buffer, static_cast<std::size_t>(count));
			} else {
				close(open_fds[i].fd);
				open_fds.erase(open_fds.begin() + static_cast<std::ptrdiff_t>(i));
				break;
			}
		}
	}
	for (const pollfd &fd : open_fds)
		close(fd.fd);
	waitpid(child, &run.status, 0);
	return run;
}

TEST(lumo, piped_output_is_the_report_as_plain_lines)
{
	plain_run run = run_plain({built_program("lumo")});
	ASSERT_TRUE(WIFEXITED(run.status));
	EXPECT_EQ(WEXITSTATUS(run.status), 0);
	EXPECT_EQ(run.errors, "");
	EXPECT_EQ(run.output.find('\x1b'), std::string::npos);
	// The value texts by their form; the rest of each row literally.
	// clang-format off
	std::regex report(
		"\n\n(?:░){31}\n░░░░▒ Lumo Utilities v2\\.0 ▒░░░░\n░▒▓Lumo system facts report▓▒░░\n(?:░){31}\n"
		"Version DOS on your PC_:[0-9]{1,3}\\.[0-9]{1,3}\n"
		"DOS RAM on your PC_____:[0-9]{1,5} Kbite\n"
		"Type your computer_____:(IBM PC|IBM PC/XT|IBM PCjr|IBM PC/AT|PC-compatible)?\n");
	EXPECT_TRUE(std::regex_match(run.output, report)) << run.output;
}
// clang-format on

TEST(lumo, piped_output_of_an_unnamed_machine_ends_with_the_type_label)
{
	plain_run run = run_plain({LUMO_WITH_FACTS_PATH, "5,0,639,0"});
	ASSERT_TRUE(WIFEXITED(run.status));
	EXPECT_EQ(WEXITSTATUS(run.status), 0);
	EXPECT_EQ(run.output,
	          "\n\n░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░\n░░░░▒ Lumo Utilities v2.0 ▒░░░░\n"
	          "░▒▓Lumo system facts report▓▒░░\n░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░\n"
	          "Version DOS on your PC_:5.0\nDOS RAM on your PC_____:639 Kbite\nType your computer_____:\n");
}

TEST(lumo, output_failure_gives_the_runtime_error_report)
{
	int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
	ASSERT_GE(full, 0);
	plain_run run = run_plain({built_program("lumo")}, full);
	close(full);
	ASSERT_TRUE(WIFEXITED(run.status));
	EXPECT_EQ(WEXITSTATUS(run.status), 61);
	EXPECT_TRUE(std::regex_match(run.errors, std::regex("Runtime error 061 at [0-9A-F]{4}:[0-9A-F]{4}\\.\r?\n")))
		<< run.errors;
}

TEST(lumo, closed_standard_output_is_reported_not_a_crash)
{
	plain_run run = run_plain({built_program("lumo")}, -2);
	ASSERT_TRUE(WIFEXITED(run.status)) << "ended by a signal";
	EXPECT_NE(WEXITSTATUS(run.status), 0);
	EXPECT_NE(run.errors, "");
}
} // namespace
