// Placeholder until this file is written.
#include "pty_screen.h"
