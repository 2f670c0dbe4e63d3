// The command line of both programs. The programs take no arguments of
// their own; the two options every command-line tool answers are taken
// here, "--" ends the options as for every such tool, and anything else
// ends the program with a pointer to --help, before any terminal work is
// done. Every message is fitted to an 80-column console.
#include "console/options.h"

#include "message.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace {

// Writes the text on standard output and ends with 0, or with 1 when it
// could not be written (a full disk, a closed pipe).
[[noreturn]] void print_and_end(const program_about &about, const char *text)
{
	errno = 0;
	bool written = std::fputs(fit_to_columns(text).c_str(), stdout) >= 0 && std::fflush(stdout) == 0 && !std::ferror(stdout);
	if (!written) {
		int error_code = errno != 0 ? errno : EIO;
		std::string message = std::string(about.name) + ": standard output: " + std::strerror(error_code);
		std::fprintf(stderr, "%s\n", fit_to_columns(message).c_str());
		std::exit(1);
	}
	std::exit(0);
}

} // namespace

void take_command_line(int argc, char **argv, const program_about &about)
{
	if (argc < 2)
		return;
	std::string_view argument = argv[1];
	int first_operand = 1;
	if (argument == "--") {
		// The end of the options: what follows is an argument, which neither program takes.
		if (argc < 3)
			return;
		first_operand = 2;
	} else if (argument == "--help") {
		print_and_end(about, about.usage);
	} else if (argument == "--version") {
		std::string line = std::string(about.name) + " " + about.version + "\n";
		print_and_end(about, line.c_str());
	}
	const char *given = argv[first_operand];
	bool option = first_operand == 1 && given[0] == '-';
	std::string message = std::string(about.name) + ": " + (option ? "unknown option" : "unexpected argument") +
			      " '" + given + "'; see " + about.name + " --help";
	std::fprintf(stderr, "%s\n", fit_to_columns(message).c_str());
	std::exit(2);
}
