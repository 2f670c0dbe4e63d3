// Placeholder until this file is written.
#include "keys.h"
void key_decoder_feed(key_decoder &, const std::uint8_t *, std::size_t, std::int64_t) {}
void key_decoder_settle(key_decoder &, std::int64_t) {}
std::string key_decoder_take(key_decoder &) { return {}; }
