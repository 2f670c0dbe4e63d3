// The memory query on a host without a firmware memory map: a fully equipped machine.
#include "console/facts.h"

std::uint16_t conventional_memory_kb()
{
	return 640;
}
