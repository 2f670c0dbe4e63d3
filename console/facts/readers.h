// The testable parts of the Linux answers to the system-fact queries:
// each takes what the host gave (a release text, a directory, a device)
// as a parameter, so tests can hand in fixtures.
#pragma once

#include "console/facts.h"

#include <cstdint>
#include <string>
#include <string_view>

// Major and minor number of a kernel release such as "6.1.0-18-amd64";
// each clamped to 255, 0 where the release has no number there.
dos_version_value version_from_release(std::string_view release);

// The conventional memory in KB from a firmware memory map directory
// (entries with files start, end, type): the System RAM that runs on from
// address 0, touching regions joined, at most 640. Without such a region
// (or without the directory), 640 when total_memory_kb is at least 640,
// else total_memory_kb.
std::uint16_t conventional_memory_from_map(const std::string &map_directory, std::uint64_t total_memory_kb);

// The host's memory in KB (sysinfo, else /proc/meminfo); 0 when neither tells.
std::uint64_t host_memory_kb();

// Whether a uname machine name is an x86 processor (x86_64, i386-i686).
bool machine_is_x86(std::string_view machine);

// The byte at physical address 0xFFFFE read from a memory device, or on an
// x86 host the AT-class value FCh when it cannot be read; 00h elsewhere.
std::uint8_t model_byte_from_device(const char *device_path, std::string_view machine);
