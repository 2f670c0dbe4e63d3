// Placeholder until this file is written.
#include "tty.h"
void tty_start(console_profile) {}
void tty_refresh() {}
void tty_refresh_if_due() {}
void tty_finish() {}
void tty_restore_modes() {}
int tty_window_rows() { return 0; }
int tty_window_columns() { return 0; }
