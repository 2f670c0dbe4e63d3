// Placeholder until this file is written.
#include "console.h"
#include "keys.h"
std::string poll_key() { return {}; }
void await_key(int) {}
void keys_drop_waiting() {}
