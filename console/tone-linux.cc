// Placeholder until this file is written.
#include "tone.h"
void tone_open() {}
void tone_on(int) {}
void tone_off() {}
void tone_close() {}
