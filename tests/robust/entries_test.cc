// Each terminal by its own terminfo entry, as the system's database has it:
// both programs send no control sequence that the entry of TERM does not
// declare, beyond the few the README assumes of every terminal (the cursor
// position CSI r;c H with its parameters left out or not, CSI 2J, SGR 0
// and the ANSI colours 30-37, 39, 40-47, 49, CR, LF and CAN); no SGR has
// more than 10 parameters; and the screen is cell-exact where the entry
// has no hpa (eterm-color, Emacs' ansi-term, and vt100).
#include "robust_support.h"

#include <algorithm>
#include <cstdio>
#include <optional>

namespace {
using namespace robust;

// What `tput -T TERM ARGS` prints: the capability as the system's entry
// expands it; nullopt when the entry lacks it.
std::optional<std::string> entry_capability(const std::string &term, const std::string &args)
{
	std::string command = "tput -T '" + term + "' " + args + " 2>/dev/null";
	std::FILE *pipe = popen(command.c_str(), "r");
	if (pipe == nullptr)
		return std::nullopt;
	std::string text;
	char buffer[256];
	std::size_t got;
	while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
		text.append(buffer, got);
	int status = pclose(pipe);
	if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
		return std::nullopt;
	return text;
}

// Whether the entry has the capability expanding to exactly these bytes.
bool entry_says(const std::string &term, const std::string &args, const std::string &bytes)
{
	std::optional<std::string> found = entry_capability(term, args);
	return found && *found == bytes;
}

// The SGR parameters and the other sequences an entry declares in the
// forms the programs send.
struct entry_forms {
	bool cursor_position; // cup is CSI r;c H
	bool column_move;     // hpa is CSI n G
	bool erase_below;     // ed is CSI J
	bool blink;           // blink is SGR 5
	bool bright;          // setaf 8-15 are SGR 90-97
	bool bce;
};

entry_forms forms_of(const std::string &term)
{
	entry_forms forms{};
	forms.cursor_position = entry_says(term, "cup 4 9", "\x1b[5;10H");
	forms.column_move = entry_says(term, "hpa 9", "\x1b[10G");
	forms.erase_below = entry_says(term, "ed", "\x1b[J");
	forms.blink = entry_says(term, "blink", "\x1b[5m");
	forms.bright = entry_says(term, "setaf 9", "\x1b[91m");
	forms.bce = entry_capability(term, "bce").has_value();
	return forms;
}

// Whether a text is a run of decimal digits, possibly empty.
bool all_digits(std::string_view text)
{
	return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The parameters of a CSI sequence, split at the semicolons.
std::vector<std::string> parameters_of(std::string_view text)
{
	std::vector<std::string> parameters;
	std::size_t start = 0;
	while (true) {
		std::size_t end = text.find(';', start);
		parameters.emplace_back(text.substr(start, end - start));
		if (end == std::string_view::npos)
			return parameters;
		start = end + 1;
	}
}

// Why one SGR parameter is not one the entry declares nor one every
// terminal is assumed to take; empty when it is.
std::string sgr_parameter_fault(const entry_forms &forms, const std::string &parameter)
{
	if (!all_digits(parameter))
		return "a parameter that is no number";
	int value = parameter.empty() ? 0 : std::stoi(parameter);
	bool assumed =
		value == 0 || (value >= 30 && value <= 37) || value == 39 || (value >= 40 && value <= 47) || value == 49;
	if (assumed || (value == 5 && forms.blink) || (value >= 90 && value <= 97 && forms.bright))
		return "";
	return "SGR " + parameter + " is not declared";
}

// Every control sequence of the output that is neither declared by the
// entry nor assumed of every terminal, each with the reason; and every SGR
// of more than 10 parameters.
std::vector<std::string> undeclared_sequences(const entry_forms &forms, const std::string &output)
{
	std::vector<std::string> faults;
	for (std::size_t at = 0; at < output.size(); at++) {
		unsigned char byte = static_cast<unsigned char>(output[at]);
		if (byte == '\r' || byte == '\n' || byte == 0x18)
			continue;
		if (byte < 0x20 && byte != 0x1b) {
			faults.push_back("control byte " + std::to_string(byte));
			continue;
		}
		if (byte != 0x1b)
			continue;
		if (at + 1 >= output.size() || output[at + 1] != '[') {
			faults.push_back("an escape that is no CSI at byte " + std::to_string(at));
			continue;
		}
		std::size_t end = at + 2;
		while (end < output.size() && static_cast<unsigned char>(output[end]) >= 0x30 &&
		       static_cast<unsigned char>(output[end]) <= 0x3F)
			end++;
		if (end >= output.size()) {
			faults.push_back("an unfinished CSI");
			break;
		}
		std::string parameters = output.substr(at + 2, end - at - 2);
		char final = output[end];
		std::string sequence = "CSI " + parameters + " " + final;
		std::vector<std::string> split = parameters_of(parameters);
		bool numbers = std::all_of(split.begin(), split.end(), [](const std::string &p) { return all_digits(p); });
		if (final == 'H') {
			if (!numbers || split.size() > 2 || !forms.cursor_position)
				faults.push_back(sequence + ": no cursor position the entry declares");
		} else if (final == 'G') {
			if (!numbers || split.size() > 1 || !forms.column_move)
				faults.push_back(sequence + ": the entry has no hpa of this form");
		} else if (final == 'J') {
			if (parameters != "2" && !(parameters.empty() && forms.erase_below))
				faults.push_back(sequence + ": no erase the entry declares");
		} else if (final == 'm') {
			if (split.size() > 10)
				faults.push_back(sequence + ": more than 10 parameters");
			for (const std::string &parameter : split)
				if (std::string fault = sgr_parameter_fault(forms, parameter); !fault.empty())
					faults.push_back(sequence + ": " + fault);
		} else {
			faults.push_back(sequence + ": a sequence of no capability the programs use");
		}
		at = end;
	}
	return faults;
}

// The terminals whose entries are checked: those of the system's database.
const char *const checked_entries[] = {"vt100", "ansi", "eterm-color", "screen", "tmux", "linux", "xterm"};

class entry_of : public testing::TestWithParam<const char *> {};

// The options for a program under the entry: the emulator erases as the
// entry says the terminal does.
pty_options entry_options(const scratch_directory &directory, const std::string &term, const entry_forms &forms)
{
	pty_options options = program_options(directory.path, {"TERM=" + term});
	options.erase_in_default_colours = !forms.bce;
	return options;
}

// Skips the test when the system's database has no such entry.
#define SKIP_WITHOUT_ENTRY(term)                                                                                       \
	if (!entry_capability(term, "cup 0 0"))                                                                            \
	GTEST_SKIP() << "no terminfo entry " << (term) << " (scripts/install-deps installs ncurses-term)"

TEST_P(entry_of, kvantometrika_sends_only_what_the_entry_declares_through_a_run_and_its_end)
{
	const std::string term = GetParam();
	SKIP_WITHOUT_ENTRY(term);
	entry_forms forms = forms_of(term);
	scratch_directory directory;
	pty_session_ptr session = start_program({built_program("kvantometrika")}, entry_options(directory, term, forms));
	ASSERT_TRUE(wait_for_prompt(session.get(), run_timeout_ms)) << pty_screen_text(session.get());
	pty_send(session.get(), "y");
	ASSERT_TRUE(pty_wait_for_text(session.get(), 3, 33, "Start...", run_timeout_ms));
	ASSERT_TRUE(wait_for_prompt(session.get(), run_timeout_ms)) << pty_screen_text(session.get());
	pty_send(session.get(), "n");
	ASSERT_EQ(exit_code_of(wait_status_within(session.get(), end_timeout_ms)), 0);
	std::vector<std::string> faults = undeclared_sequences(forms, pty_output(session.get()));
	EXPECT_TRUE(faults.empty()) << term << ": " << testing::PrintToString(faults);
}

TEST_P(entry_of, lumo_sends_only_what_the_entry_declares)
{
	const std::string term = GetParam();
	SKIP_WITHOUT_ENTRY(term);
	entry_forms forms = forms_of(term);
	scratch_directory directory;
	pty_session_ptr session = start_program({built_program("lumo")}, entry_options(directory, term, forms));
	ASSERT_EQ(exit_code_of(wait_status_within(session.get(), end_timeout_ms)), 0);
	EXPECT_EQ(pty_row_text(session.get(), 4), "░░░░▒ Lumo Utilities v2.0 ▒░░░░");
	std::vector<std::string> faults = undeclared_sequences(forms, pty_output(session.get()));
	EXPECT_TRUE(faults.empty()) << term << ": " << testing::PrintToString(faults);
}

INSTANTIATE_TEST_SUITE_P(system, entry_of, testing::ValuesIn(checked_entries),
                         [](const testing::TestParamInfo<const char *> &entry_info) {
							 std::string name = entry_info.param;
							 std::replace(name.begin(), name.end(), '-', '_');
							 return name;
						 });

// Where the entry has no hpa, every cell at the prompt stands where it
// belongs: eterm-color in its eight colours, vt100, which declares none,
// in the terminal's own.
struct exact_case {
	const char *term;
	int grey;  // every cell's foreground (-1: the terminal's own)
	int black; // and its background
};

class exact_screen_under : public testing::TestWithParam<exact_case> {};

TEST_P(exact_screen_under, kvantometrika_every_cell_at_the_prompt)
{
	const exact_case &given = GetParam();
	SKIP_WITHOUT_ENTRY(given.term);
	entry_forms forms = forms_of(given.term);
	ASSERT_FALSE(forms.column_move) << given.term << " was taken for an entry without hpa";
	scratch_directory directory;
	pty_session_ptr session =
		start_program({built_program("kvantometrika")}, entry_options(directory, given.term, forms));
	ASSERT_TRUE(wait_for_prompt(session.get(), run_timeout_ms)) << pty_screen_text(session.get());
	ASSERT_TRUE(pty_wait_quiet(session.get(), 100, 5000));
	float steps_per_second = 0;
	float elapsed_seconds = 0;
	ASSERT_TRUE(read_result_figures(directory.path, steps_per_second, elapsed_seconds));
	std::vector<std::string> expected =
		literal::prompt_screen(literal::mask_field(steps_per_second, 8), literal::mask_field(elapsed_seconds, 7));
	expected.resize(25);
	EXPECT_EQ(screen_rows(session.get()), expected);
	for (int row = 1; row <= 25; row++)
		for (int column = 1; column <= 80; column++) {
			pty_cell cell = pty_cell_at(session.get(), row, column);
			ASSERT_EQ(cell.foreground, given.grey) << "at " << row << "," << column;
			ASSERT_EQ(cell.background, given.black) << "at " << row << "," << column;
		}
	auto [row, column, visible] = pty_cursor(session.get());
	EXPECT_EQ(row, 23);
	EXPECT_EQ(column, 1);
	pty_send(session.get(), "n");
	ASSERT_EQ(exit_code_of(wait_status_within(session.get(), end_timeout_ms)), 0);
	expect_terminal_restored(session.get());
}

INSTANTIATE_TEST_SUITE_P(system, exact_screen_under,
                         testing::Values(exact_case{"eterm-color", 7, 0}, exact_case{"vt100", -1, -1}),
                         [](const testing::TestParamInfo<exact_case> &case_info) {
							 std::string name = case_info.param.term;
							 std::replace(name.begin(), name.end(), '-', '_');
							 return name;
						 });

// In 24 bits too, no SGR carries more than 10 parameters (a terminal such
// as mlterm drops a longer one whole), and the colours stay exact.
TEST(entries, no_sgr_of_more_than_10_parameters_in_24_bit_colour)
{
	scratch_directory directory;
	pty_options options = program_options(directory.path, {"COLORTERM=truecolor"});
	pty_session_ptr session = start_program({built_program("kvantometrika")}, options);
	ASSERT_TRUE(wait_for_prompt(session.get(), run_timeout_ms)) << pty_screen_text(session.get());
	ASSERT_TRUE(pty_wait_quiet(session.get(), 100, 5000));
	pty_cell cell = pty_cell_at(session.get(), 12, 40);
	EXPECT_EQ(cell.foreground_rgb, "#AAAAAA");
	EXPECT_EQ(cell.background_rgb, "#000000");
	pty_send(session.get(), "n");
	ASSERT_EQ(exit_code_of(wait_status_within(session.get(), end_timeout_ms)), 0);
	pty_session_ptr report = start_program({built_program("lumo")}, options);
	ASSERT_EQ(exit_code_of(wait_status_within(report.get(), end_timeout_ms)), 0);
	EXPECT_EQ(pty_cell_at(report.get(), 7, 1).foreground_rgb, "#00AAAA");
	for (pty_session *run : {session.get(), report.get()}) {
		const std::string &output = pty_output(run);
		int sequences = 0;
		for (std::size_t at = output.find("\x1b["); at != std::string::npos; at = output.find("\x1b[", at + 1)) {
			std::size_t end = output.find_first_not_of("0123456789;", at + 2);
			ASSERT_NE(end, std::string::npos);
			if (output[end] != 'm')
				continue;
			sequences++;
			std::vector<std::string> split = parameters_of(output.substr(at + 2, end - at - 2));
			EXPECT_LE(split.size(), 10u) << output.substr(at + 1, end - at);
		}
		EXPECT_GT(sequences, 0);
	}
}

} // namespace
