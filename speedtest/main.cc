// Placeholder until this file is written.
#include "console.h"
int main() { console_start(console_profile::speed_test); console_end(); }
