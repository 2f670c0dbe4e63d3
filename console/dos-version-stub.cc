// The version query on a host that gives none: version 0.0.
#include "console.h"

dos_version_value dos_version()
{
	return {0, 0};
}
