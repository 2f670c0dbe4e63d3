// The model byte on a Linux host: read from the BIOS ROM through /dev/mem
// where this user may, else the value an AT-class firmware keeps there.
#include "console/facts.h"
#include "facts/readers.h"

#include <fcntl.h>
#include <sys/utsname.h>
#include <unistd.h>

namespace {
// Physical address of the model byte, F000:FFFE.
constexpr off_t model_byte_address = 0xFFFFE;

// The byte every AT-class PC firmware keeps at F000:FFFE.
constexpr std::uint8_t at_class_model_byte = 0xFC;
} // namespace

bool machine_is_x86(std::string_view machine)
{
	if (machine == "x86_64")
		return true;
	// i386, i486, i586, i686
	return machine.size() == 4 && machine[0] == 'i' && machine[1] >= '3' && machine[1] <= '6' &&
	       machine.substr(2) == "86";
}

std::uint8_t model_byte_from_device(const char *device_path, std::string_view machine)
{
	// Only an x86 host has the PC's ROM at this address; elsewhere it may be a
	// device register, which must not be read for a report.
	if (!machine_is_x86(machine))
		return 0;
	int device = open(device_path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
	if (device < 0)
		return at_class_model_byte;
	unsigned char byte = 0;
	ssize_t count = pread(device, &byte, 1, model_byte_address);
	close(device);
	if (count != 1)
		return at_class_model_byte;
	return byte;
}

std::uint8_t machine_model_byte()
{
	struct utsname names {};
	if (uname(&names) != 0)
		return 0;
	return model_byte_from_device("/dev/mem", names.machine);
}
