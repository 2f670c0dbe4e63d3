// Placeholder until this file is written.
#include "console.h"
std::uint16_t conventional_memory_kb() { return 640; }
