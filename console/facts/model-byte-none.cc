// The model byte on a host without a PC BIOS: 00h, which names no machine.
#include "console/facts.h"

std::uint8_t machine_model_byte()
{
	return 0;
}
