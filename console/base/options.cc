// The command line of both programs. The programs take no arguments of
// their own; the two options every command-line tool answers are taken
// here, "--" ends the options as for every such tool, and anything else
// ends the program with a pointer to --help, before any terminal work is
// done. Every message is fitted to an 80-column console.
#include "console/options.h"

#include "base/message.h"
#include "terminal/cp437.h"

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <langinfo.h>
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

// The length of the UTF-8 sequence at the start of the text when it is a
// whole, shortest-form character that a terminal shows (not a C1 control,
// U+0080 to U+009F); 0 otherwise.
std::size_t printable_utf8_length(std::string_view text)
{
	auto byte = [&](std::size_t at) { return static_cast<unsigned char>(text[at]); };
	unsigned char lead = byte(0);
	std::size_t length = lead >= 0xF0 && lead <= 0xF4 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
	if (length == 0 || text.size() < length)
		return 0;
	char32_t code_point = lead & (0x7F >> length);
	for (std::size_t at = 1; at < length; at++) {
		if ((byte(at) & 0xC0) != 0x80)
			return 0;
		code_point = (code_point << 6) | (byte(at) & 0x3F);
	}
	bool shortest = code_point >= (length == 2 ? 0x80u : length == 3 ? 0x800u : 0x10000u);
	bool character = code_point <= 0x10FFFF && (code_point < 0xD800 || code_point > 0xDFFF);
	return shortest && character && code_point >= 0xA0 ? length : 0;
}

// Whether the user's locale writes UTF-8; the program ends right after the
// message, so the locale is left as it is.
bool user_locale_is_utf8()
{
	return std::setlocale(LC_CTYPE, "") != nullptr && codeset_is_utf8(nl_langinfo(CODESET));
}

// The argument as the message shows it: a control character (or any byte
// that is not a whole printable character of the locale) as \xHH, so that
// a refused argument cannot move the cursor or change the terminal.
std::string shown_argument(std::string_view argument)
{
	static const char hex_digits[] = "0123456789abcdef";
	bool utf8 = user_locale_is_utf8();
	std::string shown;
	while (!argument.empty()) {
		unsigned char c = static_cast<unsigned char>(argument[0]);
		std::size_t length = c >= 0x20 && c < 0x7F ? 1 : utf8 ? printable_utf8_length(argument) : 0;
		if (length == 0) {
			shown += "\\x";
			shown += hex_digits[c >> 4];
			shown += hex_digits[c & 0xF];
			length = 1;
		} else {
			shown.append(argument.substr(0, length));
		}
		argument.remove_prefix(length);
	}
	return shown;
}

// Refuses an argument: one line on standard error pointing to --help, and 2.
[[noreturn]] void refuse(const program_about &about, const char *given, bool option)
{
	std::string message = std::string(about.name) + ": " + (option ? "unknown option" : "unexpected argument") +
			      " '" + shown_argument(given) + "'; see " + about.name + " --help";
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
			bool option = !options_ended && argument.starts_with('-') && argument != "--help" &&
			              argument != "--version";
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
