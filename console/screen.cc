// Placeholder until this file is written.
#include "console.h"
#include "grid.h"
// Turns console writes into changes of the grid that screen_of_record gives; numbers become text
// first and pass through write_text, so they reach the grid by the same path as strings.
void clear_screen() { grid_clear(screen_of_record()); }
void place_cursor(int r, int c) { grid_place_cursor(screen_of_record(), r, c); }
void set_text_colour(int) {}
void write_text(std::string_view t) { grid_put_text(screen_of_record(), t.data(), t.size()); }
void write_char(int c) { grid_put(screen_of_record(), static_cast<std::uint8_t>(c)); }
void end_line() { grid_end_line(screen_of_record()); }
void write_free_number(float v) { write_text(free_number_text(v)); }
void write_integer(std::int32_t v, int) { write_text(std::to_string(v)); }
