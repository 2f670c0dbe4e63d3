// Placeholder until this file is written.
#include "errors.h"
int error_number_for_errno(int) { return 51; }
