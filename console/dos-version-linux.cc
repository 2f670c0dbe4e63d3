// Placeholder until this file is written.
#include "console.h"
dos_version_value dos_version() { return {0, 0}; }
