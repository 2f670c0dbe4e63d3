// Error numbers of the error report for the host's failure codes.
#pragma once

// Error number of a write that the disk takes only in part (disk full).
inline constexpr int error_disk_full = 61;

// Error number of any failure the table does not name.
inline constexpr int error_other_failure = 51;

// The error number for an errno value (51 for any failure not listed).
int error_number_for_errno(int error_code);

// The error number for a failure code of this host alone (0 for any other code).
int host_error_number_for_errno(int error_code);

// What an error number means, in a few words ("access denied").
const char *error_description(int error_number);
