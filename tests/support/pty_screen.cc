// A program on a pseudo-terminal whose output runs through libvterm, so that
// tests read the screen a user would see. Everything here waits with bounded
// timeouts, and closing a session always kills and reaps its program.
#include "pty_screen.h"

#include "spawn.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <vterm.h>

extern char **environ;

struct pty_session {
	pid_t pid = -1;
	int master = -1;
	VTerm *terminal = nullptr;
	VTermScreen *screen = nullptr;
	VTermState *state = nullptr;
	int rows = 0;
	int columns = 0;
	std::string output;        // every byte the program wrote
	std::string pending_input; // bytes for the program not yet written
	bool cursor_visible = true;
	bool alternate_screen = false;
	bool slave_closed = false; // read gave EIO: nothing more can arrive
	bool reaped = false;
	int wait_status = 0;
	std::string modes_at_start;
	bool erase_in_default_colours = false;
	std::string unfinished_sequence; // the start of a control sequence the last read cut off
	std::chrono::steady_clock::time_point last_output;
	int reader_bytes_per_second = 0;                    // 0: every byte taken as it comes
	std::chrono::steady_clock::time_point reader_start; // when the slow reader began
	std::size_t reader_taken = 0;                       // the bytes it has taken since
};

namespace {
using steady = std::chrono::steady_clock;

// Longest a single send may take to reach a program that reads nothing.
constexpr int send_timeout_ms = 5000;
// Longest the final drain after the program's end may wait for its last bytes.
constexpr int drain_timeout_ms = 1000;

// Milliseconds left until the deadline, never below zero.
int remaining_ms(steady::time_point deadline)
{
	auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - steady::now()).count();
	return static_cast<int>(std::clamp<long long>(left, 0, 60000));
}

// The deadline a timeout in milliseconds gives from now (negative counts as zero).
steady::time_point deadline_after(int milliseconds)
{
	return steady::now() + std::chrono::milliseconds(std::max(milliseconds, 0));
}

// Appends the UTF-8 form of one code point.
void append_utf8(std::string &text, std::uint32_t code)
{
	if (code < 0x80) {
		text += static_cast<char>(code);
	} else if (code < 0x800) {
		text += static_cast<char>(0xC0 | (code >> 6));
		text += static_cast<char>(0x80 | (code & 0x3F));
	} else if (code < 0x10000) {
		text += static_cast<char>(0xE0 | (code >> 12));
		text += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
		text += static_cast<char>(0x80 | (code & 0x3F));
	} else if (code < 0x110000) {
		text += static_cast<char>(0xF0 | (code >> 18));
		text += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
		text += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
		text += static_cast<char>(0x80 | (code & 0x3F));
	} else {
		text += "\xEF\xBF\xBD";
	}
}

// Number of code points in UTF-8 text (continuation bytes are not counted).
std::size_t code_point_count(std::string_view text)
{
	return static_cast<std::size_t>(std::count_if(
		text.begin(), text.end(), [](char byte) { return (static_cast<unsigned char>(byte) & 0xC0) != 0x80; }));
}

// Cuts trailing blanks.
std::string without_trailing_blanks(std::string text)
{
	text.erase(text.find_last_not_of(' ') + 1);
	return text;
}

// The emulator's answers to terminal queries go back to the program.
void on_emulator_output(const char *bytes, std::size_t length, void *user)
{
	auto *session = static_cast<pty_session *>(user);
	session->pending_input.append(bytes, length);
}

// Tracks the terminal properties the tests read: cursor visibility and the alternate screen.
int on_terminal_property(VTermProp property, VTermValue *value, void *user)
{
	auto *session = static_cast<pty_session *>(user);
	if (property == VTERM_PROP_CURSORVISIBLE)
		session->cursor_visible = value->boolean != 0;
	else if (property == VTERM_PROP_ALTSCREEN)
		session->alternate_screen = value->boolean != 0;
	return 1;
}

// The screen's callbacks: value-initialised, so that members a newer
// libvterm adds (sb_clear since 0.3) are null as well.
VTermScreenCallbacks make_screen_callbacks()
{
	VTermScreenCallbacks callbacks{};
	callbacks.settermprop = on_terminal_property;
	return callbacks;
}

const VTermScreenCallbacks screen_callbacks = make_screen_callbacks();

// Writes as much of the pending input as the terminal takes now; drops it once the program is gone.
void flush_input(pty_session *session)
{
	while (!session->pending_input.empty()) {
		ssize_t written = write(session->master, session->pending_input.data(), session->pending_input.size());
		if (written > 0) {
			session->pending_input.erase(0, static_cast<std::size_t>(written));
			continue;
		}
		if (written < 0 && errno == EINTR)
			continue;
		if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
			return;
		session->pending_input.clear(); // EIO: nobody reads the terminal any more
		return;
	}
}

// The SGR parameters that give the emulator's pen its present background back.
std::string background_parameters(VTermState *state)
{
	VTermValue value{};
	vterm_state_get_penattr(state, VTERM_ATTR_BACKGROUND, &value);
	const VTermColor &colour = value.color;
	if (VTERM_COLOR_IS_DEFAULT_BG(&colour))
		return "49";
	if (VTERM_COLOR_IS_INDEXED(&colour))
		return "48;5;" + std::to_string(colour.indexed.idx);
	return "48;2;" + std::to_string(colour.rgb.red) + ";" + std::to_string(colour.rgb.green) + ";" +
	       std::to_string(colour.rgb.blue);
}

// Hands the program's bytes to the emulator. For a terminal without bce,
// every sequence that erases, inserts or scrolls in cells runs with the
// default background, and the pen's background is put back after it.
void feed_emulator(pty_session *session, const char *bytes, std::size_t length)
{
	if (!session->erase_in_default_colours) {
		vterm_input_write(session->terminal, bytes, length);
		return;
	}
	std::string text = session->unfinished_sequence + std::string(bytes, length);
	session->unfinished_sequence.clear();
	std::size_t done = 0;
	std::size_t at = 0;
	while ((at = text.find("\x1b[", at)) != std::string::npos) {
		std::size_t end = at + 2;
		while (end < text.size() && static_cast<unsigned char>(text[end]) >= 0x20 &&
		       static_cast<unsigned char>(text[end]) <= 0x3F)
			end++;
		if (end >= text.size()) {
			session->unfinished_sequence = text.substr(at);
			text.resize(at);
			break;
		}
		if (std::strchr("JKX@PLMST", text[end]) != nullptr) {
			vterm_input_write(session->terminal, text.data() + done, at - done);
			std::string restore = "\x1b[" + background_parameters(session->state) + "m";
			vterm_input_write(session->terminal, "\x1b[49m", 5);
			vterm_input_write(session->terminal, text.data() + at, end + 1 - at);
			vterm_input_write(session->terminal, restore.data(), restore.size());
			done = end + 1;
		}
		at = end;
	}
	if (done < text.size())
		vterm_input_write(session->terminal, text.data() + done, text.size() - done);
}

// How many bytes a slow reader takes now; the buffer's size for a reader
// that takes every byte, and for any once the program has ended (its bytes
// are all in the terminal then, and only the test waits for them).
std::size_t reader_allowance(const pty_session *session, std::size_t buffer_size)
{
	if (session->reader_bytes_per_second <= 0 || session->reaped)
		return buffer_size;
	double seconds = std::chrono::duration<double>(steady::now() - session->reader_start).count();
	auto due = static_cast<std::size_t>(seconds * session->reader_bytes_per_second);
	return due > session->reader_taken ? std::min(due - session->reader_taken, buffer_size) : 0;
}

// Reads everything available now (for a slow reader, what it takes by now) into the emulator;
// tells whether any byte came.
bool read_available(pty_session *session)
{
	bool any = false;
	char buffer[16384];
	while (!session->slave_closed) {
		std::size_t allowance = reader_allowance(session, sizeof buffer);
		if (allowance == 0)
			break;
		ssize_t count = read(session->master, buffer, allowance);
		if (count > 0) {
			auto length = static_cast<std::size_t>(count);
			session->reader_taken += length;
			session->output.append(buffer, length);
			feed_emulator(session, buffer, length);
			session->last_output = steady::now();
			any = true;
			continue;
		}
		if (count < 0 && errno == EINTR)
			continue;
		if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
			break;
		session->slave_closed = true; // EIO (or end of file): the program's side is closed
	}
	flush_input(session);
	return any;
}

// Waits up to the time for the terminal to have output (or room for pending input), and
// takes in what came; returns at the first bytes read.
bool pump_once(pty_session *session, int milliseconds)
{
	if (session->slave_closed) {
		if (milliseconds > 0)
			poll(nullptr, 0, std::min(milliseconds, 5));
		return false;
	}
	pollfd entry{session->master, POLLIN, 0};
	if (!session->pending_input.empty())
		entry.events |= POLLOUT;
	if (reader_allowance(session, 1) == 0) {
		// A slow reader takes nothing more until its next byte is due (a few milliseconds).
		entry.events &= static_cast<short>(~POLLIN);
		milliseconds = std::min(milliseconds, 5);
		if (entry.events == 0) {
			poll(nullptr, 0, milliseconds);
			return read_available(session);
		}
	}
	int ready = poll(&entry, 1, milliseconds);
	if (ready == 0 && reader_allowance(session, 1) != 0 && (entry.events & POLLIN) == 0)
		return read_available(session);
	if (ready <= 0)
		return false;
	if (entry.revents & POLLOUT)
		flush_input(session);
	if (entry.revents & (POLLIN | POLLHUP | POLLERR))
		return read_available(session);
	return false;
}

// Reaps the program if it has ended; tells whether it has.
bool try_reap(pty_session *session)
{
	if (session->reaped)
		return true;
	int status = 0;
	pid_t result = waitpid(session->pid, &status, WNOHANG);
	if (result == session->pid) {
		session->reaped = true;
		session->wait_status = status;
	} else if (result < 0 && errno == ECHILD) {
		session->reaped = true; // reaped elsewhere; the status is lost
	}
	return session->reaped;
}

// After the program's end takes in its last bytes, up to the point the terminal reports closed.
void drain_after_exit(pty_session *session)
{
	auto deadline = deadline_after(drain_timeout_ms);
	while (!session->slave_closed && remaining_ms(deadline) > 0) {
		pollfd entry{session->master, POLLIN, 0};
		if (poll(&entry, 1, remaining_ms(deadline)) <= 0)
			break;
		read_available(session);
	}
}

// The terminal modes in the `stty -g` form: the four flag words, then every control character, in hex.
std::string modes_text(int fd)
{
	termios modes{};
	if (tcgetattr(fd, &modes) != 0)
		return {};
	char part[64];
	std::snprintf(part, sizeof part, "%lx:%lx:%lx:%lx", static_cast<unsigned long>(modes.c_iflag),
	              static_cast<unsigned long>(modes.c_oflag), static_cast<unsigned long>(modes.c_cflag),
	              static_cast<unsigned long>(modes.c_lflag));
	std::string text = part;
	for (std::size_t index = 0; index < NCCS; ++index) {
		std::snprintf(part, sizeof part, ":%lx", static_cast<unsigned long>(modes.c_cc[index]));
		text += part;
	}
	return text;
}

// Removes every "NAME=..." entry for the name.
void remove_variable(std::vector<std::string> &environment, std::string_view name)
{
	std::erase_if(environment, [&](const std::string &entry) {
		return entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 && entry[name.size()] == '=';
	});
}

// Sets "NAME=value", replacing an entry of the same name.
void set_variable(std::vector<std::string> &environment, const std::string &assignment)
{
	auto equals = assignment.find('=');
	if (equals == std::string::npos || equals == 0)
		return;
	remove_variable(environment, std::string_view(assignment).substr(0, equals));
	environment.push_back(assignment);
}

// The program's environment: ours, made into a UTF-8 xterm of a known locale and size
// source, then the options' additions and removals.
std::vector<std::string> child_environment(const pty_options &options)
{
	std::vector<std::string> environment;
	for (char **entry = environ; entry && *entry; ++entry)
		environment.emplace_back(*entry);
	set_variable(environment, "TERM=xterm-256color");
	set_variable(environment, "LANG=C.UTF-8");
	// These would override LANG, the terminal's own size or the colours its entry tells, and
	// make runs depend on the caller.
	for (std::string_view name : {"LC_ALL", "LC_CTYPE", "COLUMNS", "LINES", "COLORTERM", "STY", "TMUX"})
		remove_variable(environment, name);
	for (const auto &assignment : options.env)
		set_variable(environment, assignment);
	for (const auto &name : options.unset_env)
		remove_variable(environment, name);
	return environment;
}

// The index 0-15 of a palette colour, or the nearest one for any other RGB colour.
int palette_index_of(VTermState *state, const VTermColor &colour)
{
	int best = 0;
	long best_distance = -1;
	for (int index = 0; index < 16; ++index) {
		VTermColor entry;
		vterm_state_get_palette_color(state, index, &entry);
		vterm_state_convert_color_to_rgb(state, &entry);
		long red = long{entry.rgb.red} - colour.rgb.red;
		long green = long{entry.rgb.green} - colour.rgb.green;
		long blue = long{entry.rgb.blue} - colour.rgb.blue;
		long distance = red * red + green * green + blue * blue;
		if (best_distance < 0 || distance < best_distance) {
			best = index;
			best_distance = distance;
		}
	}
	return best;
}

// A cell colour as an ANSI index, -1 for the default colour of its kind.
int colour_index(VTermState *state, const VTermColor &colour, bool foreground)
{
	if (foreground ? VTERM_COLOR_IS_DEFAULT_FG(&colour) : VTERM_COLOR_IS_DEFAULT_BG(&colour))
		return -1;
	if (VTERM_COLOR_IS_INDEXED(&colour))
		return colour.indexed.idx;
	return palette_index_of(state, colour);
}

// A 24-bit cell colour as "#RRGGBB"; empty for an indexed or default one.
std::string rgb_text(const VTermColor &colour, bool foreground)
{
	bool is_default = foreground ? VTERM_COLOR_IS_DEFAULT_FG(&colour) : VTERM_COLOR_IS_DEFAULT_BG(&colour);
	if (is_default || !VTERM_COLOR_IS_RGB(&colour))
		return {};
	char text[8];
	std::snprintf(text, sizeof text, "#%02X%02X%02X", colour.rgb.red, colour.rgb.green, colour.rgb.blue);
	return text;
}

// The UTF-8 text of an emulator cell: " " when empty, "" for the right half of a wide character.
std::string cell_text(const VTermScreenCell &cell)
{
	if (cell.chars[0] == 0)
		return " ";
	if (cell.chars[0] == static_cast<std::uint32_t>(-1))
		return "";
	std::string text;
	for (int index = 0; index < VTERM_MAX_CHARS_PER_CELL && cell.chars[index] != 0; ++index)
		append_utf8(text, cell.chars[index]);
	return text;
}

// Whether a 1-based position lies on the screen.
bool on_screen(const pty_session *session, int row, int column)
{
	return row >= 1 && row <= session->rows && column >= 1 && column <= session->columns;
}

// The text of the cells from a 1-based position, as many cells as it takes to hold the
// wanted number of code points (the right halves of wide characters add none).
std::string text_at(pty_session *session, int row, int column, std::size_t code_points)
{
	std::string text;
	std::size_t taken = 0;
	for (int at = column; taken < code_points && on_screen(session, row, at); ++at) {
		std::string cell = pty_cell_at(session, row, at).text;
		taken += code_point_count(cell);
		text += cell;
	}
	return text;
}

// Pumps until the condition holds or the time is over; checks once more at the end.
template <typename Condition>
bool pump_until(pty_session *session, int timeout_ms, Condition condition)
{
	auto deadline = deadline_after(timeout_ms);
	read_available(session);
	while (!condition()) {
		int left = remaining_ms(deadline);
		if (left <= 0 || session->slave_closed)
			return condition();
		pump_once(session, left);
	}
	return true;
}
} // namespace

pty_session_ptr pty_start(const std::vector<std::string> &argv, const pty_options &options)
{
	if (argv.empty() || argv[0].empty())
		throw std::invalid_argument("pty_start: no program given");
	if (options.rows < 1 || options.columns < 1 || options.rows > 1000 || options.columns > 1000)
		throw std::invalid_argument("pty_start: terminal size out of range");

	int master = -1;
	int slave = -1;
	if (!pty_open_pair(options.rows, options.columns, master, slave))
		throw std::runtime_error(std::string("pty_start: openpty: ") + std::strerror(errno));
	fcntl(master, F_SETFD, FD_CLOEXEC);
	fcntl(slave, F_SETFD, FD_CLOEXEC);

	// The modes as the terminal starts, before the program can change them.
	std::string modes_at_start = modes_text(master);

	// A session of its own with the slave as its controlling terminal and
	// every standard stream, signals as a shell gives them.
	spawn_options start;
	start.own_session = true;
	start.controlling_terminal = slave;
	start.directory = options.working_directory;
	start.replace_environment = true;
	start.whole_environment = child_environment(options);
	std::string failure;
	pid_t pid = spawn(argv, start, &failure);
	close(slave);
	if (pid < 0) {
		close(master);
		throw std::runtime_error(failure);
	}

	auto *session = new pty_session;
	session->master = master;
	session->rows = options.rows;
	session->columns = options.columns;
	session->modes_at_start = modes_at_start;
	session->erase_in_default_colours = options.erase_in_default_colours;
	session->reader_bytes_per_second = options.reader_bytes_per_second;
	session->reader_start = steady::now();
	session->last_output = steady::now();
	session->pid = pid;
	fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);

	session->terminal = vterm_new(options.rows, options.columns);
	vterm_set_utf8(session->terminal, 1);
	vterm_output_set_callback(session->terminal, on_emulator_output, session);
	session->state = vterm_obtain_state(session->terminal);
	session->screen = vterm_obtain_screen(session->terminal);
	vterm_screen_set_callbacks(session->screen, &screen_callbacks, session);
	vterm_screen_enable_altscreen(session->screen, 1);
	vterm_screen_reset(session->screen, 1);
	return pty_session_ptr(session);
}

bool pty_open_pair(int rows, int columns, int &master, int &slave)
{
	winsize size{};
	size.ws_row = static_cast<unsigned short>(rows);
	size.ws_col = static_cast<unsigned short>(columns);
	return openpty(&master, &slave, nullptr, nullptr, &size) == 0;
}

void pty_send(pty_session *session, std::string_view bytes)
{
	session->pending_input.append(bytes);
	flush_input(session);
	// A program that is busy writing must be read from while it takes in the keys.
	auto deadline = deadline_after(send_timeout_ms);
	while (!session->pending_input.empty() && !session->slave_closed && remaining_ms(deadline) > 0)
		pump_once(session, std::min(remaining_ms(deadline), 50));
}

void pty_pump(pty_session *session, int milliseconds)
{
	auto deadline = deadline_after(milliseconds);
	read_available(session);
	while (remaining_ms(deadline) > 0 && !session->slave_closed)
		pump_once(session, remaining_ms(deadline));
}

bool pty_wait_for_text(pty_session *session, int row, int column, std::string_view text, int timeout_ms)
{
	std::size_t cells = code_point_count(text);
	return pump_until(session, timeout_ms, [&] { return text_at(session, row, column, cells) == text; });
}

bool pty_wait_for_row(pty_session *session, int row, std::string_view text, int timeout_ms)
{
	return pump_until(session, timeout_ms, [&] { return pty_row_text(session, row) == text; });
}

bool pty_wait_for_screen_text(pty_session *session, std::string_view text, int timeout_ms)
{
	return pump_until(session, timeout_ms, [&] { return pty_screen_text(session).find(text) != std::string::npos; });
}

bool pty_wait_for_output(pty_session *session, std::string_view bytes, int timeout_ms)
{
	return pump_until(session, timeout_ms, [&] { return session->output.find(bytes) != std::string::npos; });
}

bool pty_wait_quiet(pty_session *session, int quiet_ms, int timeout_ms)
{
	auto deadline = deadline_after(timeout_ms);
	read_available(session);
	while (true) {
		auto quiet_until = session->last_output + std::chrono::milliseconds(std::max(quiet_ms, 0));
		if (steady::now() >= quiet_until || session->slave_closed)
			return true;
		if (remaining_ms(deadline) <= 0)
			return false;
		pump_once(session, std::min(remaining_ms(deadline), remaining_ms(quiet_until) + 1));
	}
}

bool pty_wait_exit(pty_session *session, int timeout_ms, int *wait_status)
{
	auto deadline = deadline_after(timeout_ms);
	while (!try_reap(session)) {
		if (remaining_ms(deadline) <= 0)
			return false;
		pump_once(session, std::min(remaining_ms(deadline), 10));
	}
	drain_after_exit(session);
	if (wait_status)
		*wait_status = session->wait_status;
	return true;
}

bool pty_exited(pty_session *session, int *wait_status)
{
	if (!try_reap(session))
		return false;
	if (wait_status)
		*wait_status = session->wait_status;
	return true;
}

void pty_signal(pty_session *session, int signal_number)
{
	if (!session->reaped) // once reaped, the process id may belong to someone else
		kill(session->pid, signal_number);
}

int pty_pid(pty_session *session)
{
	return session->reaped ? -1 : session->pid;
}

pty_cell pty_cell_at(pty_session *session, int row, int column)
{
	pty_cell result;
	if (!on_screen(session, row, column)) {
		result.text.clear();
		return result;
	}
	VTermScreenCell cell{};
	VTermPos position{row - 1, column - 1};
	if (!vterm_screen_get_cell(session->screen, position, &cell))
		return result;
	result.text = cell_text(cell);
	result.foreground = colour_index(session->state, cell.fg, true);
	result.background = colour_index(session->state, cell.bg, false);
	result.foreground_rgb = rgb_text(cell.fg, true);
	result.background_rgb = rgb_text(cell.bg, false);
	result.bold = cell.attrs.bold != 0;
	result.blink = cell.attrs.blink != 0;
	result.reverse = cell.attrs.reverse != 0;
	return result;
}

std::string pty_row_text(pty_session *session, int row)
{
	std::string text;
	for (int column = 1; column <= session->columns; ++column)
		text += pty_cell_at(session, row, column).text;
	return without_trailing_blanks(std::move(text));
}

std::string pty_screen_text(pty_session *session)
{
	std::string text;
	for (int row = 1; row <= session->rows; ++row) {
		if (row > 1)
			text += '\n';
		text += pty_row_text(session, row);
	}
	return text;
}

bool pty_find_text(pty_session *session, std::string_view text, int *row, int *column)
{
	std::size_t cells = code_point_count(text);
	for (int at_row = 1; at_row <= session->rows; ++at_row) {
		for (int at_column = 1; at_column <= session->columns; ++at_column) {
			if (text_at(session, at_row, at_column, cells) == text) {
				if (row)
					*row = at_row;
				if (column)
					*column = at_column;
				return true;
			}
		}
	}
	return false;
}

pty_cursor_position pty_cursor(pty_session *session)
{
	VTermPos position{};
	vterm_state_get_cursorpos(session->state, &position);
	return {position.row + 1, position.col + 1, session->cursor_visible};
}

bool pty_alternate_screen(pty_session *session)
{
	return session->alternate_screen;
}

int pty_rows(pty_session *session)
{
	return session->rows;
}

int pty_columns(pty_session *session)
{
	return session->columns;
}

std::size_t pty_bytes_received(pty_session *session)
{
	return session->output.size();
}

const std::string &pty_output(pty_session *session)
{
	return session->output;
}

void pty_resize(pty_session *session, int rows, int columns)
{
	if (rows < 1 || columns < 1 || rows > 1000 || columns > 1000)
		throw std::invalid_argument("pty_resize: terminal size out of range");
	// Take in what was written for the old size first, as a real terminal would have.
	read_available(session);
	session->rows = rows;
	session->columns = columns;
	vterm_set_size(session->terminal, rows, columns);
	winsize size{};
	size.ws_row = static_cast<unsigned short>(rows);
	size.ws_col = static_cast<unsigned short>(columns);
	ioctl(session->master, TIOCSWINSZ, &size);
}

std::string pty_modes(pty_session *session)
{
	return modes_text(session->master);
}

std::string pty_modes_at_start(pty_session *session)
{
	return session->modes_at_start;
}

void pty_close(pty_session *session)
{
	if (!session)
		return;
	if (!try_reap(session)) {
		// The program leads its own process group: end it and anything it started.
		kill(-session->pid, SIGKILL);
		kill(session->pid, SIGKILL);
		auto deadline = deadline_after(10000);
		while (!try_reap(session) && remaining_ms(deadline) > 0)
			poll(nullptr, 0, 2);
	}
	if (session->terminal)
		vterm_free(session->terminal);
	if (session->master >= 0)
		close(session->master);
	delete session;
}

std::string built_program(std::string_view name)
{
	if (name == "kvantometrika")
		return KVANTOMETRIKA_PATH;
	if (name == "lumo")
		return LUMO_PATH;
	if (!name.empty() && name[0] == '/')
		return std::string(name);
	return std::string(BUILD_TREE_PATH) + "/" + std::string(name);
}
