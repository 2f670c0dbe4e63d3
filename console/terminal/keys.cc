// The key decoder: terminal bytes in, PC key texts out. No input or output
// happens here; the caller hands in bytes and the time it read them.
//
// Plain bytes are keys as a PC keyboard gives them: CR stays 13, the
// terminal's Backspace (DEL, 127) becomes 8, Tab 9 and Esc 27 stay, other
// ASCII bytes pass as they are. A zero byte (Ctrl-@) is dropped, since a
// one-character text of zero would read as half of an extended key.
// Characters beyond ASCII (UTF-8 sequences of two to four bytes) are dropped
// whole: the programs answer only ASCII keys, and a code page 437 form would
// exist for few of them. A byte that cannot start a UTF-8 character is
// dropped alone.
//
// Escape sequences in their CSI (ESC [) and SS3 (ESC O) forms, the Linux
// console's ESC [ [ A-E and the rxvt forms become a zero byte and the scan
// code; modifiers (Shift, Ctrl, Alt) are ignored, so Ctrl+Up is Up. A
// sequence that is not known is dropped whole. Esc followed by a byte that
// starts no sequence, read with it or within the settle time, is one key:
// Alt with that key, given as a PC keyboard gives Alt keys, a zero byte and
// the scan code of the key's place on the keyboard (Alt-n is 0 and 49), so
// that it is never taken for the plain key. An Alt key without a PC code
// (Alt with a control key or a character beyond ASCII) is dropped whole.
//
// A mouse report is no key, and is dropped whole in each form a terminal
// sends: the X10 and normal form ESC [ M and three bytes of any value (a
// click left on by a program that crashed must not type its coordinates:
// column 78 comes as "n"), the SGR form ESC [ < b;x;y M or m, and the urxvt
// form ESC [ b;x;y M.
#include "terminal/keys.h"

namespace {

// Appends a key text unless the queue is full, as a full PC key buffer drops keys.
void push_key(key_decoder &decoder, std::string text)
{
	if (decoder.keys.size() < key_queue_limit)
		decoder.keys.push_back(std::move(text));
}

// Appends a key with a character code.
void push_char(key_decoder &decoder, std::uint8_t code)
{
	push_key(decoder, std::string(1, static_cast<char>(code)));
}

// Appends a key without a character code: a zero byte and the scan code.
void push_scan(key_decoder &decoder, std::uint8_t scan)
{
	std::string text(2, '\0');
	text[1] = static_cast<char>(scan);
	push_key(decoder, std::move(text));
}

// Decodes one byte that arrives with no sequence unfinished (defined below).
void feed_plain(key_decoder &decoder, std::uint8_t byte, std::int64_t now_ms);

// Forgets the unfinished sequence.
void clear_pending(key_decoder &decoder)
{
	decoder.pending.clear();
	decoder.overlong = false;
}

// The PC scan code of Alt with a key, by the byte the key gives alone or
// with Shift (US layout); 0 for a byte whose Alt key has no PC code.
std::uint8_t alt_scan(std::uint8_t byte)
{
	// Scan codes of the letter keys a-z.
	static constexpr std::uint8_t letter_scans[26] = {30, 48, 46, 32, 18, 33, 34, 35, 23, 36, 37, 38, 50,
	                                                  49, 24, 25, 16, 19, 31, 20, 22, 47, 17, 45, 21, 44};
	if (byte >= 'a' && byte <= 'z')
		return letter_scans[byte - 'a'];
	if (byte >= 'A' && byte <= 'Z')
		return letter_scans[byte - 'A'];
	if (byte >= '1' && byte <= '9')
		return static_cast<std::uint8_t>(scan_alt_1 + (byte - '1'));
	// clang-format off
	switch (byte) {
	case '0': case ')': return scan_alt_1 + 9;
	case '!': return scan_alt_1;
	case '@': return scan_alt_1 + 1;
	case '#': return scan_alt_1 + 2;
	case '$': return scan_alt_1 + 3;
	case '%': return scan_alt_1 + 4;
	case '^': return scan_alt_1 + 5;
	case '&': return scan_alt_1 + 6;
	case '*': return scan_alt_1 + 7;
	case '(': return scan_alt_1 + 8;
	case '-': case '_': return scan_alt_1 + 10;
	case '=': case '+': return scan_alt_1 + 11;
	case '[': case '{': return 26;
	case ']': case '}': return 27;
	case ';': case ':': return 39;
	case '\'': case '"': return 40;
	case '`': case '~': return 41;
	case '\\': case '|': return 43;
	case ',': case '<': return 51;
	case '.': case '>': return 52;
	case '/': case '?': return 53;
	case ' ': return 57;
	case '\r': return 28;              // Alt-Enter
	case '\t': return scan_alt_tab;     // Alt-Tab
	case 8: case 127: return 14;        // Alt-Backspace
	default: return 0;
	}
	// clang-format on
}

// Esc and one byte that starts no sequence: one Alt key, or none when it has
// no PC code. Esc before a further Esc is the Esc key, and the second Esc
// starts anew (it may begin a sequence of its own).
void finish_alt(key_decoder &decoder, std::uint8_t byte, std::int64_t now_ms)
{
	clear_pending(decoder);
	if (byte == 27) {
		push_char(decoder, 27);
		feed_plain(decoder, byte, now_ms);
	} else if (std::uint8_t scan = alt_scan(byte); scan != 0) {
		push_scan(decoder, scan);
	} else if (byte >= 0x80) {
		feed_plain(decoder, byte, now_ms); // a character beyond ASCII is skipped whole
	}
}

// Gives up on the unfinished sequence: a lone Esc is the Esc key, Esc and
// "[" or "O" is Alt with that key, anything longer is a sequence cut short
// and is dropped whole.
void resolve_pending(key_decoder &decoder)
{
	bool whole = !decoder.overlong;
	std::size_t size = decoder.pending.size();
	std::uint8_t second = size == 2 ? static_cast<std::uint8_t>(decoder.pending[1]) : 0;
	clear_pending(decoder);
	if (whole && size == 1)
		push_char(decoder, 27);
	else if (whole && size == 2)
		push_scan(decoder, alt_scan(second));
}

// Adds a byte to the unfinished sequence, or marks it overlong at its bound.
void append_pending(key_decoder &decoder, std::uint8_t byte)
{
	if (decoder.pending.size() < key_sequence_limit)
		decoder.pending.push_back(static_cast<char>(byte));
	else
		decoder.overlong = true;
}

// The numbers of a parameter text such as "1;5"; false when it holds
// anything but digits and semicolons or more than two numbers. An empty
// field reads as 0; values saturate so no digit string can overflow.
bool parse_parameters(const std::string &text, int numbers[2], int *count)
{
	numbers[0] = 0;
	numbers[1] = 0;
	*count = text.empty() ? 0 : 1;
	for (char c : text) {
		if (c == ';') {
			if (*count == 2)
				return false;
			(*count)++;
		} else if (c >= '0' && c <= '9') {
			int &value = numbers[*count - 1];
			if (value < 10000)
				value = value * 10 + (c - '0');
		} else {
			return false;
		}
	}
	return true;
}

// The scan code of a cursor key by its final letter (A-D, H, F), 0 for none.
std::uint8_t cursor_scan(char final_byte)
{
	switch (final_byte) {
	case 'A': return scan_up;
	case 'B': return scan_down;
	case 'C': return scan_right;
	case 'D': return scan_left;
	case 'H': return scan_home;
	case 'F': return scan_end;
	default: return 0;
	}
}

// The scan code of an rxvt shifted or controlled arrow (a-d), 0 for none.
std::uint8_t rxvt_arrow_scan(char final_byte)
{
	switch (final_byte) {
	case 'a': return scan_up;
	case 'b': return scan_down;
	case 'c': return scan_right;
	case 'd': return scan_left;
	default: return 0;
	}
}

// The scan code of F1-F4 by the final letter P-S, 0 for none.
std::uint8_t pf_scan(char final_byte)
{
	if (final_byte >= 'P' && final_byte <= 'S')
		return static_cast<std::uint8_t>(scan_f1 + (final_byte - 'P'));
	return 0;
}

// The scan code of an "ESC [ n ~" key by its number, 0 for none.
std::uint8_t tilde_scan(int number)
{
	switch (number) {
	case 1: return scan_home;
	case 2: return scan_insert;
	case 3: return scan_delete;
	case 4: return scan_end;
	case 5: return scan_page_up;
	case 6: return scan_page_down;
	case 7: return scan_home; // rxvt
	case 8: return scan_end;  // rxvt
	case 23: return scan_f11;
	case 24: return scan_f12;
	default: break;
	}
	if (number >= 11 && number <= 15)
		return static_cast<std::uint8_t>(scan_f1 + (number - 11));
	if (number >= 17 && number <= 21)
		return static_cast<std::uint8_t>(scan_f1 + 5 + (number - 17));
	return 0;
}

// The character of an application-keypad key sent as ESC O and a letter, 0 for none.
std::uint8_t keypad_char(char final_byte)
{
	if (final_byte >= 'p' && final_byte <= 'y')
		return static_cast<std::uint8_t>('0' + (final_byte - 'p'));
	switch (final_byte) {
	case 'M': return 13;
	case 'X': return '=';
	case 'j': return '*';
	case 'k': return '+';
	case 'l': return ',';
	case 'm': return '-';
	case 'n': return '.';
	case 'o': return '/';
	default: return 0;
	}
}

// Decodes a finished CSI sequence (ESC [ parameters final) into a key, or drops it.
void finish_csi(key_decoder &decoder, char final_byte)
{
	int numbers[2];
	int count = 0;
	bool plain = !decoder.overlong && parse_parameters(decoder.pending.substr(2), numbers, &count);
	clear_pending(decoder);
	if (!plain)
		return;
	std::uint8_t scan = 0;
	if (final_byte == '~')
		scan = count >= 1 ? tilde_scan(numbers[0]) : 0;
	else if (final_byte == '^' || final_byte == '@' || final_byte == '$')
		scan = count == 1 ? tilde_scan(numbers[0]) : 0; // rxvt Ctrl, Ctrl+Shift, Shift forms
	else if (cursor_scan(final_byte) != 0)
		scan = cursor_scan(final_byte); // ESC [ A, ESC [ 1;5A, ESC [ 5A
	else if (pf_scan(final_byte) != 0 && (count == 0 || numbers[0] <= 1))
		scan = pf_scan(final_byte); // ESC [ 1;2P; a report such as ESC [ 24;80R is no key
	else if (count == 0)
		scan = rxvt_arrow_scan(final_byte);
	if (scan != 0)
		push_scan(decoder, scan);
}

// Decodes a finished SS3 sequence (ESC O, optional modifier digits, final) into a key, or drops it.
void finish_ss3(key_decoder &decoder, char final_byte)
{
	int numbers[2];
	int count = 0;
	bool plain = !decoder.overlong && parse_parameters(decoder.pending.substr(2), numbers, &count);
	clear_pending(decoder);
	if (!plain)
		return;
	if (std::uint8_t scan = cursor_scan(final_byte); scan != 0)
		push_scan(decoder, scan);
	else if (std::uint8_t f = pf_scan(final_byte); f != 0)
		push_scan(decoder, f);
	else if (std::uint8_t arrow = rxvt_arrow_scan(final_byte); arrow != 0)
		push_scan(decoder, arrow);
	else if (std::uint8_t code = keypad_char(final_byte); code != 0)
		push_char(decoder, code);
}

// Decodes one byte that arrives with no sequence unfinished.
void feed_plain(key_decoder &decoder, std::uint8_t byte, std::int64_t now_ms)
{
	if (decoder.utf8_remaining > 0) {
		if (byte >= 0x80 && byte <= 0xBF) {
			decoder.utf8_remaining--;
			return;
		}
		decoder.utf8_remaining = 0; // a character cut short: the new byte stands on its own
	}
	if (byte == 27) {
		decoder.pending.assign(1, '\x1b');
		decoder.pending_since_ms = now_ms;
	} else if (byte == 127) {
		push_char(decoder, 8);
	} else if (byte == 0) {
		// Ctrl-@: dropped.
	} else if (byte < 0x80) {
		push_char(decoder, byte);
	} else if (byte >= 0xC2 && byte <= 0xDF) {
		decoder.utf8_remaining = 1;
	} else if (byte >= 0xE0 && byte <= 0xEF) {
		decoder.utf8_remaining = 2;
	} else if (byte >= 0xF0 && byte <= 0xF4) {
		decoder.utf8_remaining = 3;
	}
	// Any other byte above 127 starts no character and is dropped alone.
}

// The bytes of an X10 or normal mouse report: ESC [ M and three bytes.
constexpr std::size_t mouse_report_length = 6;

// Whether the unfinished sequence is an X10 or normal mouse report, whose
// three bytes after ESC [ M are taken whatever their values.
bool in_mouse_report(const key_decoder &decoder)
{
	return decoder.pending.size() >= 3 && decoder.pending.compare(0, 3, "\x1b[M") == 0;
}

// Decodes one byte that continues an unfinished escape sequence.
void feed_sequence(key_decoder &decoder, std::uint8_t byte, std::int64_t now_ms)
{
	if (in_mouse_report(decoder)) {
		decoder.pending.push_back(static_cast<char>(byte));
		if (decoder.pending.size() == mouse_report_length)
			clear_pending(decoder); // the whole report, dropped
		return;
	}
	if (decoder.pending.size() == 1) {
		if (byte == '[' || byte == 'O') {
			decoder.pending.push_back(static_cast<char>(byte));
		} else {
			finish_alt(decoder, byte, now_ms);
		}
		return;
	}
	if (byte < 0x20 || byte > 0x7E) {
		// A control byte or one beyond ASCII breaks the sequence off; it counts on its own.
		resolve_pending(decoder);
		feed_plain(decoder, byte, now_ms);
		return;
	}
	bool csi = decoder.pending[1] == '[';
	if (csi && decoder.pending.size() == 2 && byte == '[') {
		decoder.pending.push_back('['); // Linux console F1-F5: ESC [ [ A-E
		return;
	}
	if (csi && decoder.pending.size() == 2 && byte == 'M') {
		decoder.pending.push_back('M'); // an X10 or normal mouse report: three bytes follow
		return;
	}
	if (csi && decoder.pending.size() == 3 && decoder.pending[2] == '[') {
		clear_pending(decoder);
		if (byte >= 'A' && byte <= 'E')
			push_scan(decoder, static_cast<std::uint8_t>(scan_f1 + (byte - 'A')));
		return;
	}
	char previous = decoder.pending.back();
	if (csi && byte == '$' && previous >= '0' && previous <= '9') {
		finish_csi(decoder, '$'); // rxvt Shift form, ESC [ 2 $
		return;
	}
	if (byte < 0x40) {
		append_pending(decoder, byte); // parameter or intermediate byte
		return;
	}
	if (csi)
		finish_csi(decoder, static_cast<char>(byte));
	else
		finish_ss3(decoder, static_cast<char>(byte));
}

} // namespace

void key_decoder_feed(key_decoder &decoder, const std::uint8_t *bytes, std::size_t length, std::int64_t now_ms)
{
	for (std::size_t i = 0; i < length; i++) {
		if (decoder.pending.empty())
			feed_plain(decoder, bytes[i], now_ms);
		else
			feed_sequence(decoder, bytes[i], now_ms);
	}
}

void key_decoder_settle(key_decoder &decoder, std::int64_t now_ms)
{
	if (!decoder.pending.empty() && now_ms - decoder.pending_since_ms >= key_decoder_settle_ms)
		resolve_pending(decoder);
}

void key_decoder_finish(key_decoder &decoder)
{
	if (!decoder.pending.empty())
		resolve_pending(decoder);
	decoder.utf8_remaining = 0;
}

std::int64_t key_decoder_deadline(const key_decoder &decoder)
{
	if (decoder.pending.empty())
		return -1;
	return decoder.pending_since_ms + key_decoder_settle_ms;
}

std::string key_decoder_take(key_decoder &decoder)
{
	if (decoder.keys.empty())
		return {};
	std::string key = std::move(decoder.keys.front());
	decoder.keys.pop_front();
	return key;
}

void key_decoder_reset(key_decoder &decoder)
{
	clear_pending(decoder);
	decoder.utf8_remaining = 0;
	decoder.keys.clear();
}

bool is_key_text(const std::string &text)
{
	if (text.size() == 1)
		return text[0] != '\0';
	if (text.size() != 2 || text[0] != '\0')
		return false;
	auto scan = static_cast<std::uint8_t>(text[1]);
	switch (scan) {
	case scan_up:
	case scan_down:
	case scan_left:
	case scan_right:
	case scan_home:
	case scan_end:
	case scan_page_up:
	case scan_page_down:
	case scan_insert:
	case scan_delete:
	case scan_f11:
	case scan_f12:
	case scan_alt_tab: return true;
	default: break;
	}
	if (scan >= scan_f1 && scan < scan_f1 + 10)
		return true;
	// The Alt keys: the rows of the main keyboard, space, and Alt-1 to Alt-=.
	bool alt_row = (scan >= 14 && scan <= 28 && scan != 15) || (scan >= 30 && scan <= 41) ||
	               (scan >= 43 && scan <= 53) || scan == 57;
	return alt_row || (scan >= scan_alt_1 && scan <= scan_alt_1 + 11);
}
