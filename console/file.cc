// Placeholder until this file is written.
#include "console.h"
void open_output_file(std::string_view, int) {}
void write_file_item(std::string_view, int) {}
void close_output_file(int) {}
