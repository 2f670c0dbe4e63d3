// Error numbers of the error report for the host's failure codes.
#pragma once

// The error number for an errno value (51 for any failure not listed).
int error_number_for_errno(int error_code);
