// The result file's host part where the host has no append-only mark.
#include "base/file.h"

bool host_append_only(const char *)
{
	return false;
}
