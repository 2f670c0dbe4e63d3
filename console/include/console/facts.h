// The system facts a report asks of the host: the DOS version, the
// conventional memory and the BIOS machine model byte, each answered from
// what the host tells (facts/*-linux.cc) or by a stub (facts/*-none.cc).
#pragma once

#include <cstdint>

// The DOS version as a major and a minor number.
struct dos_version_value {
	std::uint8_t major;
	std::uint8_t minor;
};

// The host's DOS version: the major and minor numbers of its system release.
dos_version_value dos_version();

// The conventional memory in KB, at most 640.
std::uint16_t conventional_memory_kb();

// The BIOS machine model byte at F000:FFFE, or the value a host of its kind keeps there.
std::uint8_t machine_model_byte();
