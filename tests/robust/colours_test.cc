// The colour form each environment gets, every cell checked on the
// terminal: the PC's exact colours in 24 bits where the terminal says it
// shows them, the sixteen ANSI colours elsewhere, none under NO_COLOR; and
// the terminal's own colours wherever the program keeps them (lumo's
// background, the screen cleared by "n"); and the whole window in the
// clear's colours, however large it is.
#include "robust_support.h"

#include <cstdio>

namespace {
using namespace robust;

// A cell's colour as a test names it: "#RRGGBB" when it came in 24 bits,
// "ansi N" for an indexed one, "default" for the terminal's own.
std::string colour_name(int index, const std::string &rgb)
{
	if (!rgb.empty())
		return rgb;
	return index < 0 ? "default" : "ansi " + std::to_string(index);
}

std::string foreground_name(const pty_cell &cell)
{
	return colour_name(cell.foreground, cell.foreground_rgb);
}

std::string background_name(const pty_cell &cell)
{
	return colour_name(cell.background, cell.background_rgb);
}

// Terminfo entries of terminals that say they show any 24-bit colour, each
// a 256-colour xterm otherwise, compiled into a directory for TERMINFO.
constexpr char own_entries[] =
	"kvm-rgb|says RGB as a flag,\n\tRGB, use=xterm-256color,\n"
	"kvm-rgb-bits|says RGB as a number of bits,\n\tRGB#8, use=xterm-256color,\n"
	"kvm-tc|says Tc as tmux has it,\n\tTc, use=xterm-256color,\n";

// Compiles the entries into directory/terminfo; false when tic fails.
bool compile_own_entries(const fs::path &directory)
{
	fs::path source = directory / "entries.src";
	std::FILE *file = std::fopen(source.c_str(), "w");
	if (file == nullptr)
		return false;
	std::fputs(own_entries, file);
	std::fclose(file);
	std::string command = "tic -x -o '" + (directory / "terminfo").string() + "' '" + source.string() + "'";
	return std::system(command.c_str()) == 0;
}

struct colour_case {
	const char *name;
	std::vector<std::string> env;
	bool with_own_entries; // TERMINFO names the directory of the entries above
	bool entry_has_bce;    // the entry of TERM says bce: otherwise the emulator erases as GNU screen does
	const char *grey;      // kvantometrika's foreground in every cell
	const char *black;     // and its background
	const char *cyan;      // lumo's report lines, on the terminal's own background
};

// lumo reads no terminfo entry (it starts in about a millisecond): an
// entry's RGB or Tc alone leaves it in the ANSI colours.
const colour_case colour_cases[] = {
	{"colorterm_truecolor", {"COLORTERM=truecolor"}, false, true, "#AAAAAA", "#000000", "#00AAAA"},
	{"colorterm_24bit", {"COLORTERM=24bit"}, false, true, "#AAAAAA", "#000000", "#00AAAA"},
	{"colorterm_unset", {}, false, true, "ansi 7", "ansi 0", "ansi 6"},
	{"colorterm_empty", {"COLORTERM="}, false, true, "ansi 7", "ansi 0", "ansi 6"},
	{"colorterm_other", {"COLORTERM=rxvt-xpm"}, false, true, "ansi 7", "ansi 0", "ansi 6"},
	{"no_color", {"COLORTERM=truecolor", "NO_COLOR=1"}, false, true, "default", "default", "default"},
	{"gnu_screen_term", {"COLORTERM=truecolor", "TERM=screen"}, false, false, "ansi 7", "ansi 0", "ansi 6"},
	{"gnu_screen_sty", {"COLORTERM=truecolor", "STY=4242.pts-1.host"}, false, true, "ansi 7", "ansi 0", "ansi 6"},
	{"tmux_with_an_inherited_colorterm",
     {"COLORTERM=truecolor", "TERM=tmux-256color", "TMUX=/tmp/tmux-0/default,42,0"},
     false,
     false,
     "ansi 7",
     "ansi 0",
     "ansi 6"},
	{"linux_console", {"COLORTERM=truecolor", "TERM=linux"}, false, true, "ansi 7", "ansi 0", "ansi 6"},
	{"entry_with_rgb", {"TERM=kvm-rgb"}, true, true, "#AAAAAA", "#000000", "ansi 6"},
	{"entry_with_rgb_bits", {"TERM=kvm-rgb-bits"}, true, true, "#AAAAAA", "#000000", "ansi 6"},
	{"entry_with_tc_in_tmux",
     {"TERM=kvm-tc", "TMUX=/tmp/tmux-0/default,42,0"},
     true,
     true,
     "#AAAAAA",
     "#000000",
     "ansi 6"},
	{"entry_with_rgb_and_no_color", {"TERM=kvm-rgb", "NO_COLOR=1"}, true, true, "default", "default", "default"},
	// An entry without setaf and setab gets no colours, whatever COLORTERM
    // claims; an entry with them still gets the 24-bit colours it claims.
	{"vt100_colorterm_truecolor", {"COLORTERM=truecolor", "TERM=vt100"}, false, false, "default", "default", "#00AAAA"},
	{"vt100_colorterm_24bit", {"COLORTERM=24bit", "TERM=vt100"}, false, false, "default", "default", "#00AAAA"},
	{"vt100_colorterm_unset", {"TERM=vt100"}, false, false, "default", "default", "ansi 6"},
	{"vt220_colorterm_truecolor", {"COLORTERM=truecolor", "TERM=vt220"}, false, false, "default", "default", "#00AAAA"},
	{"vt52_colorterm_truecolor", {"COLORTERM=truecolor", "TERM=vt52"}, false, false, "default", "default", "#00AAAA"},
	{"xterm_mono_colorterm_truecolor",
     {"COLORTERM=truecolor", "TERM=xterm-mono"},
     false,
     false,
     "default",
     "default",
     "#00AAAA"},
	{"ansi_mono_colorterm_24bit", {"COLORTERM=24bit", "TERM=ansi-mono"}, false, false, "default", "default", "#00AAAA"},
	{"linux_m_colorterm_truecolor",
     {"COLORTERM=truecolor", "TERM=linux-m"},
     false,
     true,
     "default",
     "default",
     "ansi 6"},
	{"ansi_colorterm_truecolor", {"COLORTERM=truecolor", "TERM=ansi"}, false, false, "#AAAAAA", "#000000", "#00AAAA"},
	// A TERM the system has no entry for: the ANSI colours, and no
    // background erase taken for granted.
	{"unknown_term", {"TERM=kvm-no-such-terminal"}, false, false, "ansi 7", "ansi 0", "ansi 6"},
};

void PrintTo(const colour_case &given, std::ostream *out)
{
	*out << given.name;
}

class colours_of : public testing::TestWithParam<colour_case> {};

// The options of a case: its variables, and the directory of the own entries where it names them.
pty_options case_options(const scratch_directory &directory, const colour_case &given)
{
	std::vector<std::string> env = given.env;
	if (given.with_own_entries) {
		EXPECT_TRUE(compile_own_entries(directory.path)) << "tic could not compile the entries";
		env.push_back("TERMINFO=" + (directory.path / "terminfo").string());
	}
	pty_options options = program_options(directory.path, env);
	options.erase_in_default_colours = !given.entry_has_bce;
	return options;
}

TEST_P(colours_of, kvantometrika_every_cell_at_the_prompt_and_the_terminal_s_own_after_n)
{
	const colour_case &given = GetParam();
	scratch_directory directory;
	pty_session_ptr session = start_program({built_program("kvantometrika")}, case_options(directory, given));
	ASSERT_TRUE(wait_for_prompt(session.get(), run_timeout_ms)) << pty_screen_text(session.get());
	ASSERT_TRUE(pty_wait_quiet(session.get(), 100, 5000));
	for (int row = 1; row <= 25; row++)
		for (int column = 1; column <= 80; column++) {
			pty_cell cell = pty_cell_at(session.get(), row, column);
			ASSERT_EQ(foreground_name(cell), given.grey) << "at " << row << "," << column;
			ASSERT_EQ(background_name(cell), given.black) << "at " << row << "," << column;
		}
	pty_send(session.get(), "n");
	ASSERT_EQ(exit_code_of(wait_status_within(session.get(), end_timeout_ms)), 0);
	for (int row = 1; row <= 25; row++)
		for (int column = 1; column <= 80; column++) {
			pty_cell cell = pty_cell_at(session.get(), row, column);
			ASSERT_EQ(foreground_name(cell), "default") << "at " << row << "," << column;
			ASSERT_EQ(background_name(cell), "default") << "at " << row << "," << column;
		}
	expect_terminal_restored(session.get());
}

TEST_P(colours_of, lumo_cyan_report_lines_on_the_terminal_s_own_background)
{
	const colour_case &given = GetParam();
	scratch_directory directory;
	pty_session_ptr session = start_program({built_program("lumo")}, case_options(directory, given));
	ASSERT_EQ(exit_code_of(wait_status_within(session.get(), end_timeout_ms)), 0);
	for (int row = 1; row <= 25; row++) {
		int text_length = static_cast<int>(pty_row_text(session.get(), row).size());
		for (int column = 1; column <= 80; column++) {
			pty_cell cell = pty_cell_at(session.get(), row, column);
			bool report_line = row >= 7 && row <= 9 && column <= text_length;
			ASSERT_EQ(foreground_name(cell), report_line ? given.cyan : "default") << "at " << row << "," << column;
			ASSERT_EQ(background_name(cell), "default") << "at " << row << "," << column;
		}
	}
	expect_terminal_restored(session.get());
}

INSTANTIATE_TEST_SUITE_P(kinds, colours_of, testing::ValuesIn(colour_cases),
                         [](const testing::TestParamInfo<colour_case> &case_info) {
							 return std::string(case_info.param.name);
						 });

// A window larger than kvantometrika's 80x25 turns black as a whole: on a
// terminal that erases in the current background, and on one that erases
// in its own colours (GNU screen and tmux), where the program paints what
// it clears. After "n" the whole window is in the terminal's own colours.
struct window_case {
	const char *name;
	std::vector<std::string> env;
	bool entry_has_bce;
	int rows;
	int columns;
};

const window_case window_cases[] = {
	{"xterm_with_bce", {}, true, 30, 100},
	{"gnu_screen_without_bce", {"TERM=screen", "STY=4242.pts-1.host"}, false, 30, 100},
	{"gnu_screen_wider_only", {"TERM=screen-256color"}, false, 25, 132},
	{"gnu_screen_taller_only", {"TERM=screen"}, false, 40, 80},
	{"tmux_without_bce", {"TERM=tmux-256color", "TMUX=/tmp/tmux-0/default,42,0"}, false, 50, 160},
	// A TERM the system has no entry for is taken as having no bce.
	{"unknown_term_larger", {"TERM=kvm-no-such-terminal"}, false, 30, 100},
	{"unknown_term_80x25", {"TERM=kvm-no-such-terminal"}, false, 25, 80},
};

void PrintTo(const window_case &given, std::ostream *out)
{
	*out << given.name;
}

class window_of : public testing::TestWithParam<window_case> {};

TEST_P(window_of, kvantometrika_paints_every_cell_of_the_window_black_and_n_gives_it_back)
{
	const window_case &given = GetParam();
	scratch_directory directory;
	pty_options options = program_options(directory.path, given.env, given.rows, given.columns);
	options.erase_in_default_colours = !given.entry_has_bce;
	pty_session_ptr session = start_program({built_program("kvantometrika")}, options);
	ASSERT_TRUE(pty_wait_for_row(session.get(), 22, "Continue TEST(y/n)?", run_timeout_ms))
		<< pty_screen_text(session.get());
	ASSERT_TRUE(pty_wait_quiet(session.get(), 100, 5000));
	for (int row = 1; row <= given.rows; row++)
		for (int column = 1; column <= given.columns; column++)
			ASSERT_EQ(background_name(pty_cell_at(session.get(), row, column)), "ansi 0")
				<< "at " << row << "," << column;
	pty_send(session.get(), "n");
	ASSERT_EQ(exit_code_of(wait_status_within(session.get(), end_timeout_ms)), 0);
	for (int row = 1; row <= given.rows; row++)
		for (int column = 1; column <= given.columns; column++)
			ASSERT_EQ(background_name(pty_cell_at(session.get(), row, column)), "default")
				<< "at " << row << "," << column;
	expect_terminal_restored(session.get());
}

INSTANTIATE_TEST_SUITE_P(kinds, window_of, testing::ValuesIn(window_cases),
                         [](const testing::TestParamInfo<window_case> &case_info) {
							 return std::string(case_info.param.name);
						 });

} // namespace
