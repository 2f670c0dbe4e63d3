// screen_dump: runs a command on a pseudo-terminal, carries out the given steps in order
// (wait for a text, type keys, pump, wait for the end) and prints the final screen as JSON.
//
//   screen_dump [--rows N] [--columns N] [--timeout MS] [--env NAME=VALUE] [--cwd DIR]
//               [--wait-text ROW,COLUMN,TEXT] [--wait-row ROW,TEXT] [--wait-screen TEXT]
//               [--send KEYS] [--pump MS] [--wait-quiet MS] [--wait-exit] ... -- program args...
//
// KEYS take the escapes \r \n \t \e \\ and \xHH. A cell's colours are ANSI indexes (-1 the
// default); one sent in 24 bits is also given as it was sent, "fg_rgb" or "bg_rgb": "#RRGGBB".
// The exit code is 0 when every step succeeded, 1 when a wait ran out of time (the screen is
// printed all the same), 2 on bad usage.
#include "pty_screen.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include <sys/wait.h>

namespace {
struct step {
	std::string kind; // the option's name without "--"
	std::string value;
};

// Prints the usage and gives the exit code for bad usage.
int usage(const char *problem)
{
	std::fprintf(stderr, "screen_dump: %s\n", problem);
	std::fprintf(stderr,
	             "usage: screen_dump [--rows N] [--columns N] [--timeout MS] [--env NAME=VALUE] [--cwd DIR]\n"
	             "       [--wait-text ROW,COLUMN,TEXT] [--wait-row ROW,TEXT] [--wait-screen TEXT]\n"
	             "       [--send KEYS] [--pump MS] [--wait-quiet MS] [--wait-exit] ... -- program args...\n");
	return 2;
}

// The value of a hex digit, or -1.
int hex_value(char digit)
{
	if (digit >= '0' && digit <= '9')
		return digit - '0';
	if (digit >= 'a' && digit <= 'f')
		return digit - 'a' + 10;
	if (digit >= 'A' && digit <= 'F')
		return digit - 'A' + 10;
	return -1;
}

// The bytes of a key string with its escapes resolved.
std::string unescape(const std::string &text)
{
	std::string bytes;
	for (std::size_t index = 0; index < text.size(); ++index) {
		if (text[index] != '\\' || index + 1 == text.size()) {
			bytes += text[index];
			continue;
		}
		char code = text[++index];
		if (code == 'r')
			bytes += '\r';
		else if (code == 'n')
			bytes += '\n';
		else if (code == 't')
			bytes += '\t';
		else if (code == 'e')
			bytes += '\x1b';
		else if (code == 'x' && index + 2 < text.size() && hex_value(text[index + 1]) >= 0 &&
		         hex_value(text[index + 2]) >= 0) {
			bytes += static_cast<char>(hex_value(text[index + 1]) * 16 + hex_value(text[index + 2]));
			index += 2;
		} else
			bytes += code;
	}
	return bytes;
}

// A whole decimal number in a range, or false.
bool parse_number(const std::string &text, int low, int high, int *number)
{
	char *end = nullptr;
	long value = std::strtol(text.c_str(), &end, 10);
	if (text.empty() || *end != '\0' || value < low || value > high)
		return false;
	*number = static_cast<int>(value);
	return true;
}

// Splits "A,REST" at the first comma.
bool split_first(const std::string &text, std::string *first, std::string *rest)
{
	auto comma = text.find(',');
	if (comma == std::string::npos)
		return false;
	*first = text.substr(0, comma);
	*rest = text.substr(comma + 1);
	return true;
}

// Text as a JSON string literal.
std::string json_string(const std::string &text)
{
	std::string literal = "\"";
	for (char byte : text) {
		auto code = static_cast<unsigned char>(byte);
		if (byte == '"' || byte == '\\') {
			literal += '\\';
			literal += byte;
		} else if (code < 0x20 || code == 0x7f) {
			char escaped[8];
			std::snprintf(escaped, sizeof escaped, "\\u%04x", code);
			literal += escaped;
		} else {
			literal += byte;
		}
	}
	return literal + "\"";
}

// Prints the screen, the cursor and the program's end as JSON.
void print_screen(pty_session *session, bool ended, int status)
{
	auto [cursor_row, cursor_column, visible] = pty_cursor(session);
	std::printf("{\n\"rows\": %d,\n\"columns\": %d,\n", pty_rows(session), pty_columns(session));
	std::printf("\"cursor\": {\"row\": %d, \"column\": %d, \"visible\": %s},\n", cursor_row, cursor_column,
	            visible ? "true" : "false");
	if (ended && WIFEXITED(status))
		std::printf("\"exit_code\": %d,\n", WEXITSTATUS(status));
	else if (ended && WIFSIGNALED(status))
		std::printf("\"exit_signal\": %d,\n", WTERMSIG(status));
	else
		std::printf("\"running\": true,\n");
	std::printf("\"cells\": [\n");
	for (int row = 1; row <= pty_rows(session); ++row) {
		std::printf("[");
		for (int column = 1; column <= pty_columns(session); ++column) {
			pty_cell cell = pty_cell_at(session, row, column);
			std::printf("%s{\"text\": %s, \"fg\": %d, \"bg\": %d, \"bold\": %s, \"blink\": %s, \"reverse\": %s",
			            column > 1 ? ", " : "", json_string(cell.text).c_str(), cell.foreground, cell.background,
			            cell.bold ? "true" : "false", cell.blink ? "true" : "false", cell.reverse ? "true" : "false");
			// A colour sent in 24 bits is given as it was sent, beside its nearest index.
			if (!cell.foreground_rgb.empty())
				std::printf(", \"fg_rgb\": \"%s\"", cell.foreground_rgb.c_str());
			if (!cell.background_rgb.empty())
				std::printf(", \"bg_rgb\": \"%s\"", cell.background_rgb.c_str());
			std::printf("}");
		}
		std::printf("]%s\n", row < pty_rows(session) ? "," : "");
	}
	std::printf("]\n}\n");
}

// Carries out one step; false when a wait ran out of time.
bool run_step(pty_session *session, const step &action, int timeout_ms, bool *ended, int *status)
{
	if (action.kind == "send") {
		pty_send(session, unescape(action.value));
		return true;
	}
	if (action.kind == "pump") {
		int milliseconds = 0;
		parse_number(action.value, 0, 600000, &milliseconds);
		pty_pump(session, milliseconds);
		return true;
	}
	if (action.kind == "wait-quiet") {
		int milliseconds = 0;
		parse_number(action.value, 0, 600000, &milliseconds);
		return pty_wait_quiet(session, milliseconds, timeout_ms);
	}
	if (action.kind == "wait-screen")
		return pty_wait_for_screen_text(session, action.value, timeout_ms);
	if (action.kind == "wait-exit") {
		*ended = pty_wait_exit(session, timeout_ms, status);
		return *ended;
	}
	std::string row_text;
	std::string rest;
	int row = 0;
	if (!split_first(action.value, &row_text, &rest) || !parse_number(row_text, 1, 1000, &row))
		return false;
	if (action.kind == "wait-row")
		return pty_wait_for_row(session, row, rest, timeout_ms);
	std::string column_text;
	std::string text;
	int column = 0;
	if (!split_first(rest, &column_text, &text) || !parse_number(column_text, 1, 1000, &column))
		return false;
	return pty_wait_for_text(session, row, column, text, timeout_ms);
}
} // namespace

// Reads the options and steps, runs the command and prints its final screen.
int main(int argc, char **argv)
{
	pty_options options;
	int timeout_ms = 10000;
	std::vector<step> steps;
	std::vector<std::string> command;
	for (int index = 1; index < argc; ++index) {
		std::string option = argv[index];
		if (option == "--") {
			command.assign(argv + index + 1, argv + argc);
			break;
		}
		if (option == "--wait-exit") {
			steps.push_back({"wait-exit", ""});
			continue;
		}
		if (option.rfind("--", 0) != 0 || index + 1 >= argc)
			return usage(("bad option " + option).c_str());
		std::string value = argv[++index];
		std::string kind = option.substr(2);
		if (kind == "rows" || kind == "columns" || kind == "timeout") {
			int number = 0;
			if (!parse_number(value, kind == "timeout" ? 0 : 1, kind == "timeout" ? 600000 : 1000, &number))
				return usage(("bad number for " + option).c_str());
			(kind == "rows" ? options.rows : kind == "columns" ? options.columns : timeout_ms) = number;
		} else if (kind == "env") {
			options.env.push_back(value);
		} else if (kind == "cwd") {
			options.working_directory = value;
		} else if (kind == "send" || kind == "pump" || kind == "wait-quiet" || kind == "wait-screen" ||
		           kind == "wait-row" || kind == "wait-text") {
			steps.push_back({kind, value});
		} else {
			return usage(("unknown option " + option).c_str());
		}
	}
	if (command.empty())
		return usage("no command after --");

	pty_session_ptr session;
	try {
		session = pty_start(command, options);
	} catch (const std::exception &error) {
		std::fprintf(stderr, "screen_dump: %s\n", error.what());
		return 2;
	}
	bool ended = false;
	int status = 0;
	int result = 0;
	for (const auto &action : steps) {
		if (!run_step(session.get(), action, timeout_ms, &ended, &status)) {
			std::fprintf(stderr, "screen_dump: --%s %s: not reached in time\n", action.kind.c_str(),
			             action.value.c_str());
			result = 1;
			break;
		}
	}
	pty_pump(session.get(), 0);
	if (!ended)
		ended = pty_exited(session.get(), &status);
	print_screen(session.get(), ended, status);
	return result;
}
