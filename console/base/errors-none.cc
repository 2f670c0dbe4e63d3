// A host with only the POSIX failure codes: nothing beyond the common table.
#include "base/errors.h"

int host_error_number_for_errno(int)
{
	return 0;
}
