/* The anchor of the start figures: an ncurses program that draws the same
 * first frame as kvantometrika (title, maker line, the double box with its
 * shades and the bar's track, "Start..."), then the prompt
 * "Continue TEST(y/n)?" on row 22, and waits in getch() for a key. */
#include <curses.h>
#include <locale.h>

static void put(int row, int column, const char *text)
{
	mvaddstr(row - 1, column - 1, text);
}

int main(void)
{
	setlocale(LC_ALL, "");
	initscr();
	cbreak();
	noecho();
	keypad(stdscr, TRUE);
	for (int column = 25; column <= 46; column++)
		for (int row = 4; row <= 6; row++)
			put(row, column, "\u2591");
	put(3, 25, "\u2554");
	put(3, 47, "\u2557");
	put(7, 25, "\u255a");
	put(7, 47, "\u255d");
	for (int row = 4; row <= 6; row++) {
		put(row, 25, "\u2551");
		put(row, 47, "\u2551");
	}
	for (int column = 26; column <= 46; column++) {
		put(3, column, "\u2550");
		put(7, column, "\u2550");
	}
	put(1, 27, "KVANTOMETRIKA v3.11");
	put(2, 24, "Floating-point speed test");
	for (int column = 32; column <= 40; column++)
		put(5, column, "\u2592");
	put(3, 33, "Start...");
	refresh();
	put(22, 1, "Continue TEST(y/n)?");
	refresh();
	getch();
	endwin();
	return 0;
}
