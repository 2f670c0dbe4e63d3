// The command line of both programs. The programs take no arguments of
// their own; the two options every command-line tool answers are taken
// here, and anything else ends the program with a one-line pointer to
// --help, before any terminal work is done.
#include "options.h"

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
	bool written = std::fputs(text, stdout) >= 0 && std::fflush(stdout) == 0 && !std::ferror(stdout);
	if (!written) {
		int error_code = errno != 0 ? errno : EIO;
		std::fprintf(stderr, "%s: standard output: %s\n", about.name, std::strerror(error_code));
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
	if (argument == "--help")
		print_and_end(about, about.usage);
	if (argument == "--version") {
		std::string line = std::string(about.name) + " " + about.version + "\n";
		print_and_end(about, line.c_str());
	}
	const char *kind = !argument.empty() && argument[0] == '-' ? "unknown option" : "unexpected argument";
	std::fprintf(stderr, "%s: %s '%s'; see %s --help\n", about.name, kind, argv[1], about.name);
	std::exit(2);
}
