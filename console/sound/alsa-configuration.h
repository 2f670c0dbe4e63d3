// What ALSA's library is given to read before its device is opened: the
// configuration files that ALSA_CONFIG_PATH names in place of its own.
// The library reads each to its end and keeps what it read; a name that
// is not a plain file (/dev/zero, a FIFO, a terminal) would have it read
// without end, its memory growing all the while, and a file of a size no
// configuration has would have it hold that much.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The largest configuration file the library is given to read.
inline constexpr std::int64_t alsa_configuration_file_limit = 1024 * 1024;

// The files ALSA_CONFIG_PATH names, as the library takes them: separated
// by colons or blanks, "~/" standing for the home directory.
std::vector<std::string> alsa_configuration_files(const char *config_path, const char *home);

// Whether every file that ALSA_CONFIG_PATH names and that is there is a
// regular file of at most alsa_configuration_file_limit bytes (a name
// that is not there the library passes over). True when it is unset.
bool alsa_configuration_files_bounded();
