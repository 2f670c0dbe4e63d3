// Placeholder until this file is written.
#include "console.h"
std::string free_number_text(double v) { return " " + std::to_string(v) + " "; }
std::string format_with_mask(double v, std::string_view) { return std::to_string(v); }
