// The result file's host part on Linux: the append-only mark (chattr +a)
// as statx reports it, without opening or following the entry.
#include "base/file.h"

#include <fcntl.h>
#include <sys/stat.h>

bool host_append_only(const char *path)
{
	struct statx found {};
	if (::statx(AT_FDCWD, path, AT_SYMLINK_NOFOLLOW | AT_STATX_SYNC_AS_STAT, 0, &found) != 0)
		return false;
	return (found.stx_attributes_mask & STATX_ATTR_APPEND) != 0 && (found.stx_attributes & STATX_ATTR_APPEND) != 0;
}
