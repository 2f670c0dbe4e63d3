// The command line of both programs: --help and --version answer on
// standard output with exit code 0, any other argument gets one line on
// standard error and exit code 2; none of them draws on the terminal,
// changes its modes or writes a file.
#include "robust_support.h"

namespace {
using namespace robust;

struct option_case {
	const char *name;
	const char *command;     // run by /bin/sh; $K and $L are the programs
	int exit_code;
	std::vector<std::string> output_parts; // each must stand in standard output
	const char *exact_output; // or standard output exactly, when not null
	const char *error;        // standard error exactly
};

const option_case option_cases[] = {
	{"kvantometrika_help", "\"$K\" --help", 0,
	 {"Usage: kvantometrika", "speed test", "Continue TEST(y/n)?", "y ", "n ", "Ctrl-C", "KVMTR31.KVM", "Exit status",
	  "130", "143", "man kvantometrika"},
	 nullptr, ""},
	{"kvantometrika_version", "\"$K\" --version", 0, {}, "kvantometrika 3.11\n", ""},
	{"kvantometrika_unknown_option", "\"$K\" --colour", 2, {}, "",
	 "kvantometrika: unknown option '--colour'; see kvantometrika --help\n"},
	{"kvantometrika_argument", "\"$K\" again", 2, {}, "",
	 "kvantometrika: unexpected argument 'again'; see kvantometrika --help\n"},
	{"lumo_help", "\"$L\" --help", 0, {"Usage: lumo", "system report", "Ctrl-C", "Exit status", "man lumo"}, nullptr, ""},
	{"lumo_version", "\"$L\" --version", 0, {}, "lumo 2.0\n", ""},
	{"lumo_unknown_option", "\"$L\" -v", 2, {}, "", "lumo: unknown option '-v'; see lumo --help\n"},
	// "--" ends the options: what follows it is an argument, which neither program takes.
	{"kvantometrika_argument_after_the_options", "\"$K\" -- again", 2, {}, "",
	 "kvantometrika: unexpected argument 'again'; see kvantometrika --help\n"},
	{"lumo_option_after_the_options", "\"$L\" -- --help", 2, {}, "",
	 "lumo: unexpected argument '--help'; see lumo --help\n"},
	// A message longer than an 80-column line is broken between words.
	{"kvantometrika_long_option", "\"$K\" --a-long-option-name-typed-by-mistake-at-a-prompt", 2, {}, "",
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
	[](const testing::TestParamInfo<option_case> &case_info) { return std::string(case_info.param.name); });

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
