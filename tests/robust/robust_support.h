// Shared pieces of the robustness tests: the real programs started on a
// pseudo-terminal in a scratch directory, and the checks that the terminal
// is left as it was found.
#pragma once

#include "literal_screens.h"
#include "process_figures.h"
#include "prompt_wait.h"
#include "pty_screen.h"
#include "scratch_directory.h"
#include "spawn.h"
#include "text_search.h"

#include "console/console.h"
#include "speedtest.h"

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <csignal>
#include <poll.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace robust {
namespace fs = std::filesystem;

// Time a whole test run may take on a slow, shared machine.
inline constexpr int run_timeout_ms = 20000;

// Time a program may take to end once it has been told to.
inline constexpr int end_timeout_ms = 5000;

// The options for a program on a UTF-8 xterm of the given size in the given
// directory: no sound, colours allowed, the extra variables applied last.
inline pty_options program_options(const fs::path &directory, std::vector<std::string> extra_env = {}, int rows = 25,
                                   int columns = 80)
{
	pty_options options;
	options.rows = rows;
	options.columns = columns;
	options.env = {"KVANTOMETRIKA_SOUND=none", "LANG=C.UTF-8", "TERM=xterm-256color"};
	options.env.insert(options.env.end(), extra_env.begin(), extra_env.end());
	options.unset_env = {"NO_COLOR", "LC_ALL", "LC_CTYPE"};
	for (const std::string &assignment : extra_env) {
		std::string name = assignment.substr(0, assignment.find('='));
		std::erase(options.unset_env, name);
	}
	options.working_directory = directory.string();
	return options;
}

// How many threads a process has now (the note player is the second in a
// tune); 0 when it is gone.
inline int thread_count(int pid)
{
	std::error_code ignored;
	int count = 0;
	for (auto it = fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ignored);
	     !ignored && it != fs::directory_iterator(); it.increment(ignored))
		count++;
	return count;
}

// Starts a command line on a pseudo-terminal.
inline pty_session_ptr start_program(const std::vector<std::string> &argv, const pty_options &options)
{
	return pty_start(argv, options);
}

// A shell command line run by /bin/sh on the terminal, with the kvantometrika
// and lumo paths in $K and $L.
inline std::vector<std::string> shell_command(const std::string &script)
{
	return {"/bin/sh", "-c",
	        "K='" + built_program("kvantometrika") + "'; L='" + built_program("lumo") + "'; " + script};
}

// Waits until the started process runs the program itself (its exec is
// done, so the terminal is its controlling one); false if that never came.
inline bool wait_for_exec(pty_session *session, const std::string &program, int timeout_ms)
{
	std::error_code ignored;
	fs::path wanted = fs::canonical(program, ignored);
	for (int waited = 0; waited <= timeout_ms; waited++) {
		int pid = pty_pid(session);
		if (pid < 0)
			return false;
		fs::path running = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ignored);
		if (!ignored && running == wanted)
			return true;
		usleep(1000);
	}
	return false;
}

// Waits for the program's end; gives its wait status, or -1 when it did not end in time.
inline int wait_status_within(pty_session *session, int timeout_ms)
{
	int status = 0;
	if (!pty_wait_exit(session, timeout_ms, &status))
		return -1;
	return status;
}

// The exit code of a wait status; -1 when the program did not exit by itself.
inline int exit_code_of(int status)
{
	return status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Whether the colour state after the last SGR sequence of the output is the
// terminal's default: the last SGR sets nothing after its last reset.
inline bool colours_reset_at_end(const std::string &output)
{
	std::size_t at = std::string::npos;
	std::size_t end = 0;
	for (std::size_t start = output.find("\x1b["); start != std::string::npos;
	     start = output.find("\x1b[", start + 1)) {
		std::size_t final_byte = start + 2;
		while (final_byte < output.size() &&
		       (std::isdigit(static_cast<unsigned char>(output[final_byte])) || output[final_byte] == ';'))
			final_byte++;
		if (final_byte < output.size() && output[final_byte] == 'm') {
			at = start;
			end = final_byte;
		}
	}
	if (at == std::string::npos)
		return true; // no colour was ever set
	std::string parameters = output.substr(at + 2, end - at - 2);
	std::size_t last = parameters.rfind(';');
	std::string after = last == std::string::npos ? parameters : parameters.substr(last + 1);
	return after.empty() || after == "0";
}

// Whether the cursor is shown at the end: visible in the emulator, and not
// hidden by a sequence after the last one that shows it.
inline bool cursor_shown_at_end(pty_session *session)
{
	auto [row, column, visible] = pty_cursor(session);
	const std::string &output = pty_output(session);
	std::size_t hidden = output.rfind("\x1b[?25l");
	std::size_t shown = output.rfind("\x1b[?25h");
	return visible && (hidden == std::string::npos || (shown != std::string::npos && shown > hidden));
}

// Checks that the program's end left the terminal as it was found: its
// modes, the default colours and a visible cursor.
inline void expect_terminal_restored(pty_session *session)
{
	EXPECT_EQ(pty_modes(session), pty_modes_at_start(session)) << "terminal modes";
	EXPECT_TRUE(colours_reset_at_end(pty_output(session))) << "the colours are left set";
	EXPECT_TRUE(cursor_shown_at_end(session)) << "the cursor is left hidden";
	EXPECT_FALSE(pty_alternate_screen(session));
}

// The two figures of a result file; false when the file is not two well-formed records.
inline bool read_result_figures(const fs::path &directory, float &steps_per_second, float &elapsed_seconds)
{
	std::string bytes = file_bytes(directory / "KVMTR31.KVM");
	const std::string speed_start = "\"This Computer\",";
	const std::string time_start = "\"Time(sec.)\",";
	std::size_t speed_end = bytes.find("\r\n");
	if (bytes.rfind(speed_start, 0) != 0 || speed_end == std::string::npos)
		return false;
	std::string speed = bytes.substr(speed_start.size(), speed_end - speed_start.size());
	std::string rest = bytes.substr(speed_end + 2);
	if (rest.rfind(time_start, 0) != 0 || rest.size() < time_start.size() + 3 ||
	    rest.compare(rest.size() - 2, 2, "\r\n") != 0 || rest.find("\r\n") != rest.size() - 2)
		return false;
	std::string time = rest.substr(time_start.size(), rest.size() - 2 - time_start.size());
	steps_per_second = std::strtof(speed.c_str(), nullptr);
	elapsed_seconds = std::strtof(time.c_str(), nullptr);
	return number_item_text(steps_per_second) == speed && number_item_text(elapsed_seconds) == time;
}

// The own row of the comparison table for a pair of figures, trailing blanks cut.
inline std::string own_row_for(float steps_per_second, float elapsed_seconds)
{
	return literal::own_row(literal::mask_field(steps_per_second, 8), literal::mask_field(elapsed_seconds, 7));
}

// Every row of the emulator's screen as text, trailing blanks cut.
inline std::vector<std::string> screen_rows(pty_session *session)
{
	std::vector<std::string> rows;
	for (int row = 1; row <= pty_rows(session); row++)
		rows.push_back(pty_row_text(session, row));
	return rows;
}

// Checks that the cursor stands at column 1 of a row below the drawing of
// rows 1 to 7 and that every row from it down is blank.
inline void expect_cursor_on_a_blank_row_below_the_frame(pty_session *session)
{
	auto [row, column, visible] = pty_cursor(session);
	EXPECT_EQ(column, 1) << pty_screen_text(session);
	EXPECT_GE(row, 8) << pty_screen_text(session);
	for (int below = row; below <= pty_rows(session); below++)
		EXPECT_EQ(pty_row_text(session, below), "") << "row " << below << "\n" << pty_screen_text(session);
}

// The process id of the only child of a process (a program a shell runs); -1 when it has none yet.
inline int only_child_of(int pid)
{
	std::ifstream listing("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
	int child = -1;
	if (!(listing >> child))
		return -1;
	return child;
}

// Waits until a process runs a program (its exec is done) and gives its id; -1 when that never came.
inline int wait_for_child_running(pty_session *session, const std::string &program, int timeout_ms)
{
	std::error_code ignored;
	fs::path wanted = fs::canonical(program, ignored);
	for (int waited = 0; waited <= timeout_ms; waited++) {
		int pid = pty_pid(session);
		int child = pid < 0 ? -1 : only_child_of(pid);
		if (child > 0 && fs::read_symlink("/proc/" + std::to_string(child) + "/exe", ignored) == wanted)
			return child;
		usleep(1000);
	}
	return -1;
}

// Reads a pseudo-terminal's master into the output until the text has
// come, the terminal closed or the time is over; whether the text came.
inline bool read_master_until(int master, std::string_view wanted, int timeout_ms, std::string &output)
{
	auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
	while (output.find(wanted) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
		pollfd readable{master, POLLIN, 0};
		if (poll(&readable, 1, 50) > 0) {
			char buffer[4096];
			ssize_t count = read(master, buffer, sizeof buffer);
			if (count <= 0)
				break;
			output.append(buffer, static_cast<std::size_t>(count));
		}
	}
	return output.find(wanted) != std::string::npos;
}

// Waits for a child's end within the time and gives its wait status; false
// when it did not end (it is then killed and reaped).
inline bool wait_for_child_within(pid_t pid, int timeout_ms, int &status)
{
	return wait_for_exit(pid, timeout_ms, status);
}

// Pumps the terminal until a file holds a whole line (a shell's "echo ... >file"
// done) and gives what it holds; empty when that never came. A shell that
// leads the terminal's session hangs the terminal up as it exits, which may
// drop its last output: what it says at its end goes to a file.
inline std::string wait_for_file_line(pty_session *session, const fs::path &file, int timeout_ms)
{
	for (int waited = 0; waited <= timeout_ms; waited += 5) {
		std::string bytes = file_bytes(file);
		if (!bytes.empty() && bytes.back() == '\n')
			return bytes;
		pty_pump(session, 5);
	}
	return "";
}

// The start of the program as the only process of a terminal: the leader
// of a session of its own whose controlling terminal (and every standard
// stream) is the slave side, in the directory, with no sound, TERM
// xterm-256color and the C.UTF-8 locale.
inline spawn_options terminal_leader(const fs::path &directory, int slave)
{
	spawn_options options;
	options.own_session = true;
	options.controlling_terminal = slave;
	options.directory = directory;
	options.set = {"KVANTOMETRIKA_SOUND=none", "TERM=xterm-256color", "LANG=C.UTF-8"};
	return options;
}

} // namespace robust
