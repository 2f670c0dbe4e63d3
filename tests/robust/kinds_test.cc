// Locales and terminal kinds: a locale without UTF-8 gets ASCII look-alikes
// in the same columns, NO_COLOR gets no colour at all, and a dumb terminal
// or piped output gets the screen as plain text without a single control
// sequence, in the locale's glyphs. Each against the program's own screen on
// an xterm.
#include "robust_support.h"

#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <sstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>

namespace {
using namespace robust;

// A screen as the emulator shows it: the character of every cell, and the colours.
struct screen_capture {
	std::vector<std::vector<std::string>> cells;
	std::vector<std::vector<std::pair<int, int>>> colours;
	std::vector<std::string> rows;
};

// Takes every cell of the screen.
screen_capture capture(pty_session *session)
{
	screen_capture shot;
	for (int row = 1; row <= pty_rows(session); row++) {
		std::vector<std::string> line;
		std::vector<std::pair<int, int>> colour_line;
		for (int column = 1; column <= pty_columns(session); column++) {
			pty_cell cell = pty_cell_at(session, row, column);
			line.push_back(cell.text);
			colour_line.emplace_back(cell.foreground, cell.background);
		}
		shot.cells.push_back(line);
		shot.colours.push_back(colour_line);
		shot.rows.push_back(pty_row_text(session, row));
	}
	return shot;
}

// Whether a cell of kvantometrika's prompt screen holds one of the run's
// figures, which differ from run to run.
bool is_figure_cell(int row, int column)
{
	return row == 20 && ((column >= 28 && column <= 48) || column >= 59);
}

// Runs kvantometrika on a terminal to its prompt and takes the screen, then ends it with "n".
screen_capture kvantometrika_prompt_screen(const fs::path &directory, std::vector<std::string> env,
                                           std::string *output = nullptr)
{
	pty_session_ptr session = start_program({built_program("kvantometrika")}, program_options(directory, env));
	bool prompted = wait_for_prompt(session.get(), run_timeout_ms) && pty_wait_quiet(session.get(), 100, 5000);
	EXPECT_TRUE(prompted) << pty_screen_text(session.get());
	screen_capture shot = capture(session.get());
	pty_send(session.get(), "n");
	EXPECT_EQ(exit_code_of(wait_status_within(session.get(), end_timeout_ms)), 0);
	expect_terminal_restored(session.get());
	if (output != nullptr)
		*output = pty_output(session.get());
	return shot;
}

// Runs lumo on a terminal to its end and takes the screen.
screen_capture lumo_screen(const fs::path &directory, std::vector<std::string> env, std::string *output = nullptr)
{
	pty_session_ptr session = start_program({built_program("lumo")}, program_options(directory, env));
	EXPECT_EQ(exit_code_of(wait_status_within(session.get(), end_timeout_ms)), 0);
	if (output != nullptr)
		*output = pty_output(session.get());
	return capture(session.get());
}

// Whether a cell's text is one printable ASCII character.
bool is_printable_ascii(const std::string &text)
{
	return text.size() == 1 && text[0] >= ' ' && text[0] <= '~';
}

// Checks a screen against the UTF-8 reference: ASCII cells equal, every
// other cell a printable, non-blank ASCII look-alike in the same place.
void expect_look_alikes(const screen_capture &reference, const screen_capture &shown, bool skip_figures)
{
	ASSERT_EQ(shown.cells.size(), reference.cells.size());
	int replaced = 0;
	for (std::size_t row = 0; row < reference.cells.size(); row++)
		for (std::size_t column = 0; column < reference.cells[row].size(); column++) {
			if (skip_figures && is_figure_cell(static_cast<int>(row) + 1, static_cast<int>(column) + 1))
				continue;
			const std::string &wanted = reference.cells[row][column];
			const std::string &got = shown.cells[row][column];
			ASSERT_TRUE(is_printable_ascii(got)) << "at " << row + 1 << "," << column + 1 << ": " << got;
			if (is_printable_ascii(wanted)) {
				ASSERT_EQ(got, wanted) << "at " << row + 1 << "," << column + 1;
			} else {
				ASSERT_NE(got, " ") << "at " << row + 1 << "," << column + 1 << " for " << wanted;
				replaced++;
			}
		}
	EXPECT_GT(replaced, 0) << "the reference holds no character beyond ASCII";
}

// Checks that two screens hold the same characters, the figures aside.
void expect_same_characters(const screen_capture &reference, const screen_capture &shown, bool skip_figures)
{
	ASSERT_EQ(shown.cells.size(), reference.cells.size());
	for (std::size_t row = 0; row < reference.cells.size(); row++)
		for (std::size_t column = 0; column < reference.cells[row].size(); column++) {
			if (skip_figures && is_figure_cell(static_cast<int>(row) + 1, static_cast<int>(column) + 1))
				continue;
			ASSERT_EQ(shown.cells[row][column], reference.cells[row][column]) << "at " << row + 1 << "," << column + 1;
		}
}

// The parameters of every SGR sequence in the output that sets a colour.
std::vector<std::string> colour_sgr_sequences(const std::string &output)
{
	std::vector<std::string> found;
	for (std::size_t start = output.find("\x1b["); start != std::string::npos;
	     start = output.find("\x1b[", start + 1)) {
		std::size_t end = start + 2;
		while (end < output.size() && (std::isdigit(static_cast<unsigned char>(output[end])) || output[end] == ';'))
			end++;
		if (end >= output.size() || output[end] != 'm')
			continue;
		std::string parameters = output.substr(start + 2, end - start - 2);
		std::size_t from = 0;
		while (from <= parameters.size()) {
			std::size_t to = parameters.find(';', from);
			std::string one = parameters.substr(from, to == std::string::npos ? std::string::npos : to - from);
			int value = one.empty() ? 0 : std::stoi(one);
			if ((value >= 30 && value <= 49) || (value >= 90 && value <= 107)) {
				found.push_back(parameters);
				break;
			}
			if (to == std::string::npos)
				break;
			from = to + 1;
		}
	}
	return found;
}

// The locale variables set (LC_ALL over LC_CTYPE over LANG, an empty one
// counting as unset; a locale that is not installed still tells its
// character set by its name, with a modifier too, and a name that is a
// codeset alone is that codeset) and whether the codeset they give is UTF-8.
struct locale_case {
	const char *name;
	std::vector<std::string> assignments;
	bool utf8;
};

const locale_case locale_cases[] = {
	{"LANG_C", {"LANG=C"}, false},
	{"LC_ALL_C", {"LC_ALL=C"}, false},
	{"LC_ALL_POSIX", {"LC_ALL=POSIX"}, false},
	{"LC_CTYPE_C", {"LC_CTYPE=C"}, false},
	{"uninstalled_KOI8_R", {"LANG=ru_RU.KOI8-R"}, false},
	{"uninstalled_UTF_8", {"LANG=xx_XX.UTF-8"}, true},
	{"LC_CTYPE_UTF_8_over_LANG_C", {"LC_CTYPE=C.UTF-8", "LANG=C"}, true},
	{"LC_ALL_C_over_LC_CTYPE_and_LANG_UTF_8", {"LC_ALL=C", "LC_CTYPE=C.UTF-8", "LANG=C.UTF-8"}, false},
	{"LC_ALL_UTF_8_over_LC_CTYPE_and_LANG_C", {"LC_ALL=C.UTF-8", "LC_CTYPE=C", "LANG=C"}, true},
	{"empty_LC_ALL_leaves_LC_CTYPE_UTF_8", {"LC_ALL=", "LC_CTYPE=C.UTF-8", "LANG=C"}, true},
	{"empty_LC_ALL_leaves_LC_CTYPE_C", {"LC_ALL=", "LC_CTYPE=C", "LANG=C.UTF-8"}, false},
	{"uninstalled_LC_ALL_KOI8_R_over_LANG_UTF_8", {"LC_ALL=ru_RU.KOI8-R", "LANG=C.UTF-8"}, false},
	{"uninstalled_LC_ALL_without_codeset_over_LANG_UTF_8", {"LC_ALL=xx_XX", "LANG=C.UTF-8"}, false},
	{"uninstalled_LC_ALL_UTF_8_over_LANG_C", {"LC_ALL=xx_XX.UTF-8", "LANG=C"}, true},
	{"uninstalled_LC_CTYPE_KOI8_R_over_LANG_UTF_8", {"LC_CTYPE=ru_RU.KOI8-R", "LANG=C.UTF-8"}, false},
	{"uninstalled_LC_ALL_KOI8_R_over_uninstalled_LC_CTYPE_UTF_8",
     {"LC_ALL=ru_RU.KOI8-R", "LC_CTYPE=xx_XX.UTF-8"},
     false},
	{"empty_LC_ALL_and_LC_CTYPE_leave_uninstalled_LANG_UTF_8", {"LC_ALL=", "LC_CTYPE=", "LANG=xx_XX.UTF-8"}, true},
	{"uninstalled_UTF_8_with_modifier", {"LANG=xx_XX.UTF-8@euro"}, true},
	{"uninstalled_LC_ALL_utf8_with_modifier_over_LANG_C", {"LC_ALL=xx_XX.utf8@euro", "LANG=C"}, true},
	{"uninstalled_KOI8_R_with_modifier", {"LANG=ru_RU.KOI8-R@euro"}, false},
	{"uninstalled_without_codeset_with_modifier", {"LANG=xx_XX@euro"}, false},
	{"codeset_alone_LC_CTYPE_UTF_8_over_LANG_C", {"LC_CTYPE=UTF-8", "LANG=C"}, true},
	{"codeset_alone_LC_ALL_utf8", {"LC_ALL=utf8"}, true},
	{"codeset_alone_LC_CTYPE_KOI8_R_over_LANG_UTF_8", {"LC_CTYPE=KOI8-R", "LANG=C.UTF-8"}, false},
};

// A screen capture as lines of text: its size, then a line a cell
// ("foreground background text"), then its rows.
std::string capture_text(const screen_capture &shot)
{
	std::ostringstream out;
	std::size_t columns = shot.cells.empty() ? 0 : shot.cells[0].size();
	out << shot.cells.size() << ' ' << columns << '\n';
	for (std::size_t row = 0; row < shot.cells.size(); row++)
		for (std::size_t column = 0; column < columns; column++)
			out << shot.colours[row][column].first << ' ' << shot.colours[row][column].second << ' '
				<< shot.cells[row][column] << '\n';
	for (const std::string &row : shot.rows)
		out << row << '\n';
	return out.str();
}

// Reads a capture written by capture_text; false when the text is not one.
bool read_capture(std::istream &in, screen_capture &shot)
{
	std::size_t rows = 0;
	std::size_t columns = 0;
	if (!(in >> rows >> columns) || in.get() != '\n' || rows > 1000 || columns > 1000)
		return false;
	shot = {};
	for (std::size_t row = 0; row < rows; row++) {
		std::vector<std::string> line;
		std::vector<std::pair<int, int>> colour_line;
		for (std::size_t column = 0; column < columns; column++) {
			std::pair<int, int> colour;
			std::string text;
			if (!(in >> colour.first >> colour.second) || in.get() != ' ' || !std::getline(in, text))
				return false;
			line.push_back(text);
			colour_line.push_back(colour);
		}
		shot.cells.push_back(line);
		shot.colours.push_back(colour_line);
	}
	for (std::size_t row = 0; row < rows; row++) {
		std::string text;
		if (!std::getline(in, text))
			return false;
		shot.rows.push_back(text);
	}
	return true;
}

// The build of the programs and of this test, by the size and time of each
// file: a reference kept for another build is not used.
std::string build_stamp()
{
	std::ostringstream stamp;
	for (const std::string &path :
	     {built_program("kvantometrika"), built_program("lumo"), std::string("/proc/self/exe")}) {
		struct stat status {};
		if (stat(path.c_str(), &status) != 0)
			return "";
		stamp << status.st_size << ' ' << status.st_mtim.tv_sec << ' ' << status.st_mtim.tv_nsec << ' ';
	}
	return stamp.str();
}

// The screens the programs show on the UTF-8 xterm of program_options, the
// reference of every locale case.
struct locale_reference {
	screen_capture kvantometrika;
	screen_capture lumo;
};

// The reference, taken once for a build: CTest runs each case in a process
// of its own, so the first case to come takes it and keeps it in the build
// tree under the build's stamp, and the others read it. A lock on the file
// keeps cases started side by side from taking it twice; a case that finds
// none it can use (or none can be kept) takes it itself.
locale_reference reference_screens()
{
	std::string path = built_program("tests/robust/locale_reference.txt");
	std::string stamp = build_stamp();
	int lock = open((path + ".lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0644);
	if (lock >= 0)
		flock(lock, LOCK_EX);
	locale_reference reference;
	std::ifstream kept(path, std::ios::binary);
	std::string kept_stamp;
	bool usable = !stamp.empty() && std::getline(kept, kept_stamp) && kept_stamp == stamp &&
	              read_capture(kept, reference.kvantometrika) && read_capture(kept, reference.lumo);
	if (!usable) {
		scratch_directory directory;
		reference.kvantometrika = kvantometrika_prompt_screen(directory.path, {});
		reference.lumo = lumo_screen(directory.path, {});
		if (!stamp.empty() && !testing::Test::HasFailure()) {
			std::ofstream(path + ".new", std::ios::binary)
				<< stamp << '\n'
				<< capture_text(reference.kvantometrika) << capture_text(reference.lumo);
			std::rename((path + ".new").c_str(), path.c_str());
		}
	}
	if (lock >= 0)
		close(lock);
	return reference;
}

class locale_of : public testing::TestWithParam<locale_case> {};

TEST_P(locale_of, kvantometrika_keeps_its_layout)
{
	scratch_directory directory;
	screen_capture reference = reference_screens().kvantometrika;
	screen_capture shown = kvantometrika_prompt_screen(directory.path, GetParam().assignments);
	if (GetParam().utf8)
		expect_same_characters(reference, shown, true);
	else
		expect_look_alikes(reference, shown, true);
	EXPECT_EQ(shown.colours, reference.colours);
}

TEST_P(locale_of, lumo_keeps_its_layout)
{
	scratch_directory directory;
	screen_capture reference = reference_screens().lumo;
	screen_capture shown = lumo_screen(directory.path, GetParam().assignments);
	if (GetParam().utf8)
		expect_same_characters(reference, shown, false);
	else
		expect_look_alikes(reference, shown, false);
	EXPECT_EQ(shown.colours, reference.colours);
}

INSTANTIATE_TEST_SUITE_P(kinds, locale_of, testing::ValuesIn(locale_cases),
                         [](const testing::TestParamInfo<locale_case> &case_info) {
							 return std::string(case_info.param.name);
						 });

TEST(no_color, kvantometrika_sends_no_colour_and_keeps_its_layout)
{
	scratch_directory directory;
	screen_capture reference = kvantometrika_prompt_screen(directory.path, {});
	std::string output;
	screen_capture shown = kvantometrika_prompt_screen(directory.path, {"NO_COLOR=1"}, &output);
	expect_same_characters(reference, shown, true);
	EXPECT_EQ(colour_sgr_sequences(output), std::vector<std::string>{});
	for (const auto &line : shown.colours)
		for (auto colour : line)
			ASSERT_EQ(colour, std::make_pair(-1, -1));
}

TEST(no_color, lumo_sends_no_colour_and_keeps_its_layout)
{
	scratch_directory directory;
	screen_capture reference = lumo_screen(directory.path, {});
	std::string output;
	screen_capture shown = lumo_screen(directory.path, {"NO_COLOR=1"}, &output);
	expect_same_characters(reference, shown, false);
	EXPECT_EQ(colour_sgr_sequences(output), std::vector<std::string>{});
	for (const auto &line : shown.colours)
		for (auto colour : line)
			ASSERT_EQ(colour, std::make_pair(-1, -1));
}

TEST(no_color, an_empty_no_color_leaves_the_colours_on)
{
	scratch_directory directory;
	std::string output;
	lumo_screen(directory.path, {"NO_COLOR="}, &output);
	EXPECT_FALSE(colour_sgr_sequences(output).empty());
}

// The rows of a reference screen up to its last non-blank one.
std::vector<std::string> rows_to_last_text(const std::vector<std::string> &rows)
{
	std::vector<std::string> kept = rows;
	while (!kept.empty() && kept.back().empty())
		kept.pop_back();
	return kept;
}

// A way of running a program so that its output is plain text.
struct plain_case {
	const char *name;
	std::vector<std::string> env;
	std::string script;              // run by /bin/sh; $K and $L are the programs
	std::vector<std::string> locale; // the locale of the run and of the terminal screen it is checked against
	bool through_a_pipe;             // the shell's status is cat's; the program's own goes to the file "status"
};

// Cases for kvantometrika. Ctrl-C reaches the whole process group: the
// shell and cat ignore it, so only the program ends on it.
const plain_case kvantometrika_plain_cases[] = {
	{"term_dumb", {"TERM=dumb"}, "exec \"$K\"", {}, false},
	{"term_dumb_no_color", {"TERM=dumb", "NO_COLOR=1"}, "exec \"$K\"", {}, false},
	{"piped", {}, "trap '' INT; { (trap - INT; exec \"$K\"); echo $? > status; } | cat", {}, true},
	{"piped_in_c_locale", {}, "trap '' INT; { (trap - INT; exec \"$K\"); echo $? > status; } | cat", {"LANG=C"}, true},
};

// Cases for lumo.
const plain_case lumo_plain_cases[] = {
	{"term_dumb", {"TERM=dumb"}, "exec \"$L\"", {}, false},
	{"piped", {}, "\"$L\" | cat", {}, true},
	{"piped_in_c_locale", {}, "\"$L\" | cat", {"LC_ALL=C"}, true},
};

// The environment of a plain case: its own variables and its locale.
std::vector<std::string> plain_env(const plain_case &given)
{
	std::vector<std::string> env = given.env;
	env.insert(env.end(), given.locale.begin(), given.locale.end());
	return env;
}

class plain_kvantometrika : public testing::TestWithParam<plain_case> {};

TEST_P(plain_kvantometrika, prints_its_screen_as_text_at_the_prompt_without_control_sequences)
{
	scratch_directory directory;
	screen_capture reference = kvantometrika_prompt_screen(directory.path, GetParam().locale);
	fs::remove(directory.path / "KVMTR31.KVM");

	pty_session_ptr session =
		start_program(shell_command(GetParam().script), program_options(directory.path, plain_env(GetParam())));
	// Nothing shows while it runs; the finished run comes out when it waits at the prompt.
	ASSERT_TRUE(pty_wait_for_output(session.get(), std::string(prompt_text) + "\r\n", run_timeout_ms))
		<< pty_output(session.get());
	float steps_per_second = 0;
	float elapsed_seconds = 0;
	ASSERT_TRUE(read_result_figures(directory.path, steps_per_second, elapsed_seconds));
	pty_pump(session.get(), 300);
	std::size_t printed = pty_bytes_received(session.get());
	pty_send(session.get(), "\x03");
	int status = wait_status_within(session.get(), end_timeout_ms);
	ASSERT_NE(status, -1) << pty_screen_text(session.get());
	if (GetParam().through_a_pipe) {
		EXPECT_EQ(exit_code_of(status), 0) << "cat's exit code";
		EXPECT_EQ(file_bytes(directory.path / "status"), "130\n") << "kvantometrika's own, as the shell tells it";
	} else {
		ASSERT_TRUE(WIFSIGNALED(status));
		EXPECT_EQ(WTERMSIG(status), SIGINT);
	}
	EXPECT_EQ(pty_bytes_received(session.get()), printed) << "the screen printed at the prompt is not printed again";

	const std::string &output = pty_output(session.get());
	EXPECT_EQ(output.find('\x1b'), std::string::npos) << testing::PrintToString(output);
	std::vector<std::string> wanted = rows_to_last_text(reference.rows);
	ASSERT_EQ(wanted.size(), 22u);
	wanted[19] = own_row_for(steps_per_second, elapsed_seconds);
	std::string text;
	for (const std::string &row : wanted)
		text += row + "\r\n"; // the terminal's own line ends: "\n" becomes CR LF
	EXPECT_EQ(output, text);
	EXPECT_EQ(pty_modes(session.get()), pty_modes_at_start(session.get()));
}

INSTANTIATE_TEST_SUITE_P(kinds, plain_kvantometrika, testing::ValuesIn(kvantometrika_plain_cases),
                         [](const testing::TestParamInfo<plain_case> &case_info) {
							 return std::string(case_info.param.name);
						 });

class plain_lumo : public testing::TestWithParam<plain_case> {};

TEST_P(plain_lumo, prints_its_report_as_text_without_control_sequences)
{
	scratch_directory directory;
	screen_capture reference = lumo_screen(directory.path, GetParam().locale);
	pty_session_ptr session =
		start_program(shell_command(GetParam().script), program_options(directory.path, plain_env(GetParam())));
	int status = wait_status_within(session.get(), end_timeout_ms);
	ASSERT_NE(status, -1);
	EXPECT_EQ(exit_code_of(status), 0);
	const std::string &output = pty_output(session.get());
	EXPECT_EQ(output.find('\x1b'), std::string::npos) << testing::PrintToString(output);
	std::string text;
	for (const std::string &row : rows_to_last_text(reference.rows))
		text += row + "\r\n";
	// The text is in the locale's glyphs, as the terminal shows them: UTF-8 or the look-alikes.
	EXPECT_EQ(output, text);
}

INSTANTIATE_TEST_SUITE_P(kinds, plain_lumo, testing::ValuesIn(lumo_plain_cases),
                         [](const testing::TestParamInfo<plain_case> &case_info) {
							 return std::string(case_info.param.name);
						 });

TEST(plain_lumo_file, a_report_sent_to_a_file_holds_the_rows_with_line_feeds)
{
	scratch_directory directory;
	screen_capture reference = lumo_screen(directory.path, {});
	pty_session_ptr session = start_program(shell_command("\"$L\" > report.txt"), program_options(directory.path));
	ASSERT_EQ(exit_code_of(wait_status_within(session.get(), end_timeout_ms)), 0);
	EXPECT_EQ(pty_bytes_received(session.get()), 0u);
	std::string text;
	for (const std::string &row : rows_to_last_text(reference.rows))
		text += row + "\n";
	EXPECT_EQ(file_bytes(directory.path / "report.txt"), text);
}

} // namespace
