// Screen items of the speed test: every item is written at an explicit
// position and followed by a line end, so after each one the cursor rests
// at column 1 of the row below. The driver, the kernel and the table all
// write through these.
#include "speedtest.h"

#include "console/console.h"

void write_text_item(int row, int column, std::string_view text)
{
	place_cursor(row, column);
	write_text(text);
	end_line();
}

void write_char_item(int row, int column, int code)
{
	place_cursor(row, column);
	write_char(code);
	end_line();
}
