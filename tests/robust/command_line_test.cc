// The command line of both programs: --help and --version answer on
// standard output with exit code 0, any other argument gets one line on
// standard error and exit code 2; none of them draws on the terminal,
// changes its modes or writes a file.
#include "robust_support.h"

namespace {
using namespace robust;

struct option_case {
	const char *name;
	const char *command; // run by /bin/sh; $K and $L are the programs
	int exit_code;
	std::vector<std::string> output_parts; // each must stand in standard output
	const char *exact_output;              // or standard output exactly, when not null
	const char *error;                     // standard error exactly
};

const option_case option_cases[] = {
	{"kvantometrika_help",
     "\"$K\" --help",
     0,
     {"Usage: kvantometrika", "speed test", "Continue TEST(y/n)?", "y ", "n ", "Ctrl-C", "KVMTR31.KVM", "Exit status",
      "130", "143", "man kvantometrika"},
     "Usage: kvantometrika [--help | --version] [--]\n"
     "A computer speed test for a text terminal: times 7500 floating-point steps,\n"
     "shows the speed and the time below a table of nine reference machines, and\n"
     "asks whether to test again. Needs a window of at least 80x23.\n"
     "\n"
     "Keys at the prompt \"Continue TEST(y/n)?\":\n"
     "  y       test again\n"
     "  n       clear the screen and end\n"
     "  Ctrl-C  end at once, at any moment, leaving the screen as it stands\n"
     "Ctrl-C, SIGTERM and a hang-up end it at once, also while the output is held\n"
     "(Ctrl-S); a terminal that takes nothing then is given up after 60 ms.\n"
     "\n"
     "File: KVMTR31.KVM in the working directory, written anew by every test.\n"
     "\n"
     "Sound: KVANTOMETRIKA_SOUND=none, speaker, console, alsa or auto (the default).\n"
     "The start waits for no device; through ALSA each tune goes to the sound\n"
     "server whole as it begins, so that a busy machine does not break it. A\n"
     "device not open within 3 s (a server that never answers, a configuration\n"
     "that never ends) is given up at no further cost: silent for the run, and\n"
     "the end says so on standard error.\n"
     "\n"
     "Exit status: 0 after n or at the end of standard input; 1 when the window\n"
     "is too small or a standard stream is closed; 2 for an unknown argument;\n"
     "the error number after an error report (for instance 75, access denied);\n"
     "130 after Ctrl-C, 143 after SIGTERM, 129 after a hang-up and 141 when the\n"
     "reader of its output quit early.\n"
     "\n"
     "Manual: man kvantometrika (in the source tree: man -l doc/kvantometrika.1)\n",
     ""},
	{"kvantometrika_version", "\"$K\" --version", 0, {}, "kvantometrika 3.11\n", ""},
	{"kvantometrika_unknown_option",
     "\"$K\" --colour",
     2,
     {},
     "",
     "kvantometrika: unknown option '--colour'; see kvantometrika --help\n"},
	{"kvantometrika_argument",
     "\"$K\" again",
     2,
     {},
     "",
     "kvantometrika: unexpected argument 'again'; see kvantometrika --help\n"},
	{"lumo_help",
     "\"$L\" --help",
     0,
     {"Usage: lumo", "system report", "Ctrl-C", "Exit status", "man lumo"},
     "Usage: lumo [--help | --version] [--]\n"
     "A one-shot system report for a text terminal: clears the screen, draws a\n"
     "banner and writes the system version, the conventional memory in KB and\n"
     "the type of the computer, then ends at once, leaving the report on the screen.\n"
     "\n"
     "Keys: none are read; a Ctrl-C typed while the output is held (Ctrl-S) lets\n"
     "the report out whole and ends it; SIGTERM or a hang-up then ends it at once,\n"
     "giving up what the terminal has not taken within 60 ms.\n"
     "\n"
     "Files: reads /sys/firmware/memmap for the memory and, where this user may\n"
     "(as a rule only root), /dev/mem for the type; writes none.\n"
     "\n"
     "Exit status: 0 after the report; 1 when standard output is closed; 2 for\n"
     "an unknown argument; the error number when the output fails (61 for a\n"
     "full disk); 130 after Ctrl-C, 143 after SIGTERM, 129 after a hang-up and\n"
     "141 when the reader of its output quit early.\n"
     "\n"
     "Manual: man lumo (in the source tree: man -l doc/lumo.1)\n",
     ""},
	{"lumo_version", "\"$L\" --version", 0, {}, "lumo 2.0\n", ""},
	{"lumo_unknown_option", "\"$L\" -v", 2, {}, "", "lumo: unknown option '-v'; see lumo --help\n"},
	// "--" ends the options: what follows it is an argument, which neither program takes.
	{"kvantometrika_argument_after_the_options",
     "\"$K\" -- again",
     2,
     {},
     "",
     "kvantometrika: unexpected argument 'again'; see kvantometrika --help\n"},
	{"lumo_option_after_the_options",
     "\"$L\" -- --help",
     2,
     {},
     "",
     "lumo: unexpected argument '--help'; see lumo --help\n"},
	// An answer takes nothing after it but the end of the options.
	{"kvantometrika_help_with_an_argument",
     "\"$K\" --help x",
     2,
     {},
     "",
     "kvantometrika: unexpected argument 'x'; see kvantometrika --help\n"},
	{"lumo_help_with_an_argument", "\"$L\" --help x", 2, {}, "", "lumo: unexpected argument 'x'; see lumo --help\n"},
	{"lumo_version_with_an_unknown_option",
     "\"$L\" --version -x",
     2,
     {},
     "",
     "lumo: unknown option '-x'; see lumo --help\n"},
	{"kvantometrika_help_and_version",
     "\"$K\" --help --version",
     2,
     {},
     "",
     "kvantometrika: unexpected argument '--version'; see kvantometrika --help\n"},
	// After "--" even a word that looks like an option is an argument.
	{"kvantometrika_dash_word_after_the_options",
     "\"$K\" -- -x",
     2,
     {},
     "",
     "kvantometrika: unexpected argument '-x'; see kvantometrika --help\n"},
	{"lumo_dash_word_after_the_options",
     "\"$L\" -- -x",
     2,
     {},
     "",
     "lumo: unexpected argument '-x'; see lumo --help\n"},
	{"kvantometrika_help_after_the_options",
     "\"$K\" -- --help",
     2,
     {},
     "",
     "kvantometrika: unexpected argument '--help'; see kvantometrika --help\n"},
	{"lumo_help_after_the_options_ended",
     "\"$L\" -- x --help",
     2,
     {},
     "",
     "lumo: unexpected argument 'x'; see lumo --help\n"},
	{"lumo_version_then_the_end_of_the_options", "\"$L\" --version --", 0, {}, "lumo 2.0\n", ""},
	{"kvantometrika_version_then_an_argument_after_the_end",
     "\"$K\" --version -- x",
     2,
     {},
     "",
     "kvantometrika: unexpected argument 'x'; see kvantometrika --help\n"},
	// A refused argument's control characters are shown escaped, never sent
    // to the terminal: an Esc that would clear the screen, a line end, a tab,
    // a delete and, in a UTF-8 locale, the C1 control U+009B (CSI); a
    // printable non-ASCII character stands as it is there, and as its bytes
    // in a locale that is not UTF-8.
	{"kvantometrika_control_characters",
     "\"$K\" \"$(printf '\\033[2J\\t\\177')\"",
     2,
     {},
     "",
     "kvantometrika: unexpected argument '\\x1b[2J\\x09\\x7f'; see kvantometrika --help\n"},
	{"lumo_line_end_in_an_option",
     "\"$L\" \"$(printf -- '--x\\ny')\"",
     2,
     {},
     "",
     "lumo: unknown option '--x\\x0ay'; see lumo --help\n"},
	{"lumo_utf8_characters",
     "LC_ALL=C.UTF-8 \"$L\" \"$(printf 'caf\\303\\251\\302\\233x\\303')\"",
     2,
     {},
     "",
     "lumo: unexpected argument 'caf\u00e9\\xc2\\x9bx\\xc3'; see lumo --help\n"},
	// A sequence broken in the middle: its lead byte is shown escaped, the byte after it as it is.
	{"kvantometrika_utf8_sequence_broken_in_the_middle",
     "LC_ALL=C.UTF-8 \"$K\" \"$(printf 'a\\303(b')\"",
     2,
     {},
     "",
     "kvantometrika: unexpected argument 'a\\xc3(b'; see kvantometrika --help\n"},
	{"lumo_utf8_characters_in_the_c_locale",
     "LC_ALL=C \"$L\" \"$(printf 'caf\\303\\251')\"",
     2,
     {},
     "",
     "lumo: unexpected argument 'caf\\xc3\\xa9'; see lumo --help\n"},
	// In a UTF-8 locale as well: an OSC that would retitle the window, a
    // BEL, the C1 control CSI, a byte of no character, and the
    // bidirectional controls U+202E (right-to-left override) and U+2066
    // (left-to-right isolate), which would make the line show reordered.
	{"kvantometrika_osc_c1_invalid_utf8_and_bidi_controls",
     "LC_ALL=C.UTF-8 \"$K\" \"$(printf 'a\\033]0;x\\007\\302\\233\\377\\342\\200\\256b\\342\\201\\246')\"",
     2,
     {},
     "",
     "kvantometrika: unexpected argument\n"
     "'a\\x1b]0;x\\x07\\xc2\\x9b\\xff\\xe2\\x80\\xaeb\\xe2\\x81\\xa6'; see kvantometrika --help\n"},
	// Lines fitted by terminal columns: each of these characters takes two.
	{"kvantometrika_wide_characters",
     "LC_ALL=C.UTF-8 \"$K\" '\u6f22\u5b57\u6f22\u5b57\u6f22\u5b57\u6f22\u5b57 \u6f22\u5b57\u6f22\u5b57\u6f22\u5b57\u6f22\u5b57 "
     "\u6f22\u5b57\u6f22\u5b57\u6f22\u5b57\u6f22\u5b57 \u6f22\u5b57\u6f22\u5b57\u6f22\u5b57\u6f22\u5b57'",
     2,
     {},
     "",
     "kvantometrika: unexpected argument '\u6f22\u5b57\u6f22\u5b57\u6f22\u5b57\u6f22\u5b57 \u6f22\u5b57\u6f22\u5b57\u6f22\u5b57\u6f22\u5b57\n"
     "\u6f22\u5b57\u6f22\u5b57\u6f22\u5b57\u6f22\u5b57 \u6f22\u5b57\u6f22\u5b57\u6f22\u5b57\u6f22\u5b57'; see kvantometrika --help\n"},
	// An answer that cannot be written: 1, and one line on standard error naming why.
	{"kvantometrika_help_into_a_full_device",
     "{ \"$K\" --help >/dev/full; }",
     1,
     {},
     "",
     "kvantometrika: standard output: No space left on device\n"},
	{"lumo_version_into_a_full_device",
     "{ \"$L\" --version >/dev/full; }",
     1,
     {},
     "",
     "lumo: standard output: No space left on device\n"},
	// A message longer than an 80-column line is broken between words.
	{"kvantometrika_long_option",
     "\"$K\" --a-long-option-name-typed-by-mistake-at-a-prompt",
     2,
     {},
     "",
     "kvantometrika: unknown option\n"
     "'--a-long-option-name-typed-by-mistake-at-a-prompt'; see kvantometrika --help\n"},
};

class command_line : public testing::TestWithParam<option_case> {};

TEST_P(command_line, answers_on_its_streams_and_touches_neither_the_terminal_nor_the_directory)
{
	const option_case &given = GetParam();
	scratch_directory directory;
	pty_session_ptr session = start_program(
		shell_command(std::string(given.command) + " > out 2> err; echo $? > status"), program_options(directory.path));
	ASSERT_EQ(exit_code_of(wait_status_within(session.get(), end_timeout_ms)), 0);
	EXPECT_EQ(file_bytes(directory.path / "status"), std::to_string(given.exit_code) + "\n");
	std::string output = file_bytes(directory.path / "out");
	if (given.exact_output != nullptr) {
		EXPECT_EQ(output, given.exact_output);
	}
	for (const std::string &part : given.output_parts)
		EXPECT_NE(output.find(part), std::string::npos) << "\"" << part << "\" in:\n" << output;
	EXPECT_EQ(file_bytes(directory.path / "err"), given.error);
	EXPECT_EQ(pty_output(session.get()), "") << "nothing reaches the terminal";
	EXPECT_EQ(pty_modes(session.get()), pty_modes_at_start(session.get()));
	EXPECT_FALSE(fs::exists(directory.path / "KVMTR31.KVM"));
}

INSTANTIATE_TEST_SUITE_P(options, command_line, testing::ValuesIn(option_cases),
                         [](const testing::TestParamInfo<option_case> &case_info) {
							 return std::string(case_info.param.name);
						 });

// The exit status of an answer that cannot be written, as the manuals give it.
constexpr int unwritten_answer_status = 1;

// An answer to an output that takes nothing: a full device.
struct unwritten_answer_case {
	const char *name;
	const char *command; // run by /bin/sh; $K and $L are the programs
	const char *error;   // standard error exactly
};

const unwritten_answer_case unwritten_answer_cases[] = {
	{"kvantometrika_help", "\"$K\" --help", "kvantometrika: standard output: No space left on device\n"},
	{"lumo_version", "\"$L\" --version", "lumo: standard output: No space left on device\n"},
};

class unwritten_answer : public testing::TestWithParam<unwritten_answer_case> {};

TEST_P(unwritten_answer, ends_with_its_status_and_one_line_on_standard_error)
{
	const unwritten_answer_case &given = GetParam();
	scratch_directory directory;
	pty_session_ptr session =
		start_program(shell_command(std::string(given.command) + " > /dev/full 2> err; echo $? > status"),
	                  program_options(directory.path));
	ASSERT_EQ(exit_code_of(wait_status_within(session.get(), end_timeout_ms)), 0);
	EXPECT_EQ(file_bytes(directory.path / "status"), std::to_string(unwritten_answer_status) + "\n");
	EXPECT_EQ(file_bytes(directory.path / "err"), given.error);
	EXPECT_EQ(pty_output(session.get()), "") << "nothing reaches the terminal";
}

INSTANTIATE_TEST_SUITE_P(options, unwritten_answer, testing::ValuesIn(unwritten_answer_cases),
                         [](const testing::TestParamInfo<unwritten_answer_case> &case_info) {
							 return std::string(case_info.param.name);
						 });

// "--" alone ends the options and the programs run as without it.
TEST(command_line, the_end_of_the_options_alone_runs_the_programs)
{
	scratch_directory directory;
	pty_session_ptr session = start_program(
		shell_command("\"$L\" -- > report; echo $? > lumo_status; printf n | \"$K\" -- > screen; echo $? > status"),
		program_options(directory.path));
	ASSERT_EQ(exit_code_of(wait_status_within(session.get(), run_timeout_ms)), 0);
	EXPECT_EQ(file_bytes(directory.path / "lumo_status"), "0\n");
	EXPECT_NE(file_bytes(directory.path / "report").find("Lumo Utilities v2.0"), std::string::npos);
	EXPECT_EQ(file_bytes(directory.path / "status"), "0\n");
	EXPECT_NE(file_bytes(directory.path / "screen").find("KVANTOMETRIKA v3.11"), std::string::npos);
	EXPECT_EQ(file_bytes(directory.path / "KVMTR31.KVM").rfind("\"This Computer\",", 0), 0u);
}

// The value of the sound variable in the "unknown" notice is shown as a
// refused argument is: its controls cannot erase the screen.
TEST(command_line, an_unknown_sound_value_is_shown_escaped)
{
	scratch_directory directory;
	pty_session_ptr session = start_program(
		shell_command("LC_ALL=C.UTF-8 KVANTOMETRIKA_SOUND=\"$(printf '\\033[2J\\302\\233\\377\\342\\200\\256')\" "
	                  "\"$K\" </dev/null >screen 2>err"),
		program_options(directory.path));
	ASSERT_EQ(exit_code_of(wait_status_within(session.get(), run_timeout_ms)), 0);
	std::string err = file_bytes(directory.path / "err");
	EXPECT_EQ(err.substr(0, err.find('\n') + 1),
	          "kvantometrika: KVANTOMETRIKA_SOUND=\\x1b[2J\\xc2\\x9b\\xff\\xe2\\x80\\xae: unknown;\n");
	EXPECT_EQ(err.find('\x1b'), std::string::npos);
	EXPECT_EQ(pty_output(session.get()), "");
}

// Every form of bytes that is no UTF-8 character, in a refused argument in a
// UTF-8 locale, reaches the terminal as \xHH, each of its bytes, as a cut
// sequence does; the characters around it stand as they are.
struct malformed_case {
	const char *name;
	const char *bytes;   // as printf(1) writes them, between "a" and "b"
	const char *escaped; // what the message shows between "a" and "b"
};

const malformed_case malformed_cases[] = {
	{"overlong_four_bytes_euro_sign", "\\360\\202\\202\\254", "\\xf0\\x82\\x82\\xac"},
	{"overlong_three_bytes", "\\340\\202\\240", "\\xe0\\x82\\xa0"},
	{"overlong_three_bytes_slash", "\\340\\200\\257", "\\xe0\\x80\\xaf"},
	{"overlong_two_bytes_c0", "\\300\\257", "\\xc0\\xaf"},
	{"overlong_two_bytes_c1", "\\301\\277", "\\xc1\\xbf"},
	{"surrogate_first", "\\355\\240\\200", "\\xed\\xa0\\x80"},
	{"surrogate_last", "\\355\\277\\277", "\\xed\\xbf\\xbf"},
	{"above_u10ffff", "\\364\\220\\200\\200", "\\xf4\\x90\\x80\\x80"},
	{"lead_f5", "\\365\\200\\200\\200", "\\xf5\\x80\\x80\\x80"},
	{"five_byte_form_f8", "\\370\\210\\200\\200\\200", "\\xf8\\x88\\x80\\x80\\x80"},
	{"lead_fe_ff", "\\376\\377", "\\xfe\\xff"},
	{"lone_continuation_bytes", "\\200\\277", "\\x80\\xbf"},
	{"two_byte_sequence_cut", "\\303", "\\xc3"},
	{"three_byte_sequence_cut", "\\342\\202", "\\xe2\\x82"},
	{"four_byte_sequence_cut", "\\360\\237\\230", "\\xf0\\x9f\\x98"},
	{"c1_control_csi", "\\302\\233", "\\xc2\\x9b"},
	{"c1_control_nel", "\\302\\205", "\\xc2\\x85"},
};

void PrintTo(const malformed_case &given, std::ostream *out)
{
	*out << given.name;
}

class malformed_utf8 : public testing::TestWithParam<malformed_case> {};

TEST_P(malformed_utf8, in_a_refused_argument_reaches_the_terminal_as_its_escaped_bytes)
{
	const malformed_case &given = GetParam();
	scratch_directory directory;
	std::string argument = std::string("\"$(printf 'a") + given.bytes + "b')\"";
	pty_session_ptr session =
		start_program(shell_command("export LC_ALL=C.UTF-8; \"$L\" " + argument + "; \"$K\" " + argument),
	                  program_options(directory.path));
	ASSERT_EQ(exit_code_of(wait_status_within(session.get(), end_timeout_ms)), 2);
	std::string shown = std::string("'a") + given.escaped + "b'";
	const std::string &output = pty_output(session.get());
	EXPECT_NE(output.find("lumo: unexpected argument " + shown + "; see lumo --help\r\n"), std::string::npos)
		<< testing::PrintToString(output);
	EXPECT_NE(output.find(shown + "; see kvantometrika"), std::string::npos) << testing::PrintToString(output);
	for (unsigned char byte : output)
		ASSERT_LT(byte, 0x80) << "a byte of no character sent as it is: " << testing::PrintToString(output);
	EXPECT_EQ(pty_modes(session.get()), pty_modes_at_start(session.get()));
}

INSTANTIATE_TEST_SUITE_P(options, malformed_utf8, testing::ValuesIn(malformed_cases),
                         [](const testing::TestParamInfo<malformed_case> &case_info) {
							 return std::string(case_info.param.name);
						 });

TEST(command_line_on_a_terminal, the_versions_follow_the_shell_s_text_without_clearing_the_screen)
{
	scratch_directory directory;
	pty_session_ptr session = start_program(shell_command("echo before; \"$K\" --version; \"$L\" --version"),
	                                        program_options(directory.path));
	ASSERT_EQ(exit_code_of(wait_status_within(session.get(), end_timeout_ms)), 0);
	EXPECT_EQ(pty_row_text(session.get(), 1), "before");
	EXPECT_EQ(pty_row_text(session.get(), 2), "kvantometrika 3.11");
	EXPECT_EQ(pty_row_text(session.get(), 3), "lumo 2.0");
	EXPECT_EQ(pty_output(session.get()).find('\x1b'), std::string::npos) << "no control sequence at all";
	EXPECT_FALSE(fs::exists(directory.path / "KVMTR31.KVM"));
}

} // namespace
