// Placeholder until this file is written.
#include "session.h"
#include <cstdlib>
std::atomic<bool> break_requested{false};
std::atomic<bool> terminal_gone{false};
static console_profile the_profile;
console_profile running_profile() { return the_profile; }
void console_start(console_profile p) { the_profile = p; }
void act_on_break() {}
void request_break() { break_requested = true; }
void finish_program(int code) { std::exit(code); }
void console_end() { finish_program(0); }
void report_error(int n, int) { finish_program(n); }
