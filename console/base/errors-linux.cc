// The failure codes only Linux has, and their error numbers.
#include "base/errors.h"

#include <cerrno>

int host_error_number_for_errno(int error_code)
{
	switch (error_code) {
	case ENOMEDIUM: // no medium: the drive is not ready
		return 71;
	default: return 0;
	}
}
