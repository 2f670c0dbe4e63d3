// Placeholder until this file is written.
#include "console.h"
std::uint8_t machine_model_byte() { return 0xFC; }
