// The one table from the host's failure codes to the error numbers that the
// error report shows, after the failures a DOS disk operation could meet.
// The codes every POSIX system has stand here; a host's own codes are
// looked up in its errors file (errors-linux.cc, errors-none.cc).
#include "base/errors.h"

#include <cerrno>

namespace {
struct errno_mapping {
	int error_code;
	int error_number;
};

constexpr errno_mapping errno_table[] = {
	{ENOSPC, error_disk_full}, // no space left: the disk takes only part of a write
	{EDQUOT, error_disk_full}, // quota exceeded: the same for this user
	{EFBIG, error_disk_full},  // past the file-size limit: the file takes only part of a write
	{EMFILE, 67},              // too many open files in the process
	{ENFILE, 67},              // too many open files in the system
	{EROFS, 70},               // read-only file system: the disk is write-protected
	{EIO, 72},                 // input/output error: a data error on the disk
	{ENXIO, 57},               // no such device or address: a device failure
	{ENODEV, 57},              // no such device
	{EACCES, 75},              // access denied
	{EPERM, 75},               // operation not permitted
	{EISDIR, 75},              // a directory of that name: it cannot be opened for writing
	{ENOENT, 76},              // no such file or directory: path not found
	{ENOTDIR, 76},             // a part of the path is not a directory
};
} // namespace

int error_number_for_errno(int error_code)
{
	for (const errno_mapping &mapping : errno_table)
		if (mapping.error_code == error_code)
			return mapping.error_number;
	if (int error_number = host_error_number_for_errno(error_code); error_number != 0)
		return error_number;
	return error_other_failure;
}

const char *error_description(int error_number)
{
	switch (error_number) {
	case 11: return "division by zero";
	case 57: return "device failure";
	case 61: return "disk full";
	case 67: return "too many open files";
	case 70: return "disk write-protected";
	case 71: return "drive not ready";
	case 72: return "disk media error";
	case 75: return "access denied";
	case 76: return "path not found";
	default: return "failure reported by the system";
	}
}
