// A host without a terminfo library: no entry is known, so every clear is
// painted cell by cell, which every terminal shows alike, and no entry
// claims 24-bit colour. A program that clears only in the terminal's own
// colours links this one too (console_silent), and takes 24-bit colour
// from COLORTERM alone.
#include "terminal/terminfo.h"

bool terminfo_open(const char *)
{
	return false;
}

bool terminfo_flag(const char *)
{
	return false;
}

bool terminfo_present(const char *)
{
	return false;
}

int terminfo_number(const char *)
{
	return 0;
}

std::string terminfo_text(const char *)
{
	return "";
}

void terminfo_close() {}
