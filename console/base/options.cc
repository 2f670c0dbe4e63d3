// The command line of both programs. The programs take no arguments of
// their own; the two options every command-line tool answers are taken
// here, "--" ends the options as for every such tool, and anything else
// ends the program with a pointer to --help, before any terminal work is
// done. Every message is fitted to an 80-column console.
#include "console/options.h"

#include "base/message.h"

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
	bool written =
		std::fputs(fit_to_columns(text).c_str(), stdout) >= 0 && std::fflush(stdout) == 0 && !std::ferror(stdout);
	if (!written) {
		int error_code = errno != 0 ? errno : EIO;
		std::string message = std::string(about.name) + ": standard output: " + std::strerror(error_code);
		std::fprintf(stderr, "%s\n", fit_to_columns(message).c_str());
		std::exit(1);
	}
	std::exit(0);
}

// Refuses an argument: one line on standard error pointing to --help, and 2.
[[noreturn]] void refuse(const program_about &about, const char *given, bool option)
{
	std::string message = std::string(about.name) + ": " + (option ? "unknown option" : "unexpected argument") + " '" +
	                      shown_outside_text(given) + "'; see " + about.name + " --help";
	std::fprintf(stderr, "%s\n", fit_to_columns(message).c_str());
	std::exit(2);
}

} // namespace

void take_command_line(int argc, char **argv, const program_about &about)
{
	// One of --help and --version may come first; "--" may end the
	// options. Every argument is looked at before anything is answered,
	// so that "--help x" is refused as "x" alone is.
	const char *answer = nullptr;
	bool options_ended = false;
	for (int at = 1; at < argc; at++) {
		std::string_view argument = argv[at];
		if (!options_ended && argument == "--") {
			options_ended = true;
		} else if (!options_ended && at == 1 && (argument == "--help" || argument == "--version")) {
			answer = argv[at];
		} else {
			bool option =
				!options_ended && argument.starts_with('-') && argument != "--help" && argument != "--version";
			refuse(about, argv[at], option);
		}
	}
	if (answer == nullptr)
		return;
	if (std::string_view(answer) == "--help")
		print_and_end(about, about.usage);
	std::string line = std::string(about.name) + " " + about.version + "\n";
	print_and_end(about, line.c_str());
}
