/*
 * Compiles only when facts/readers.h can be included first, with nothing before it; main just
 * returns 0.
 */
#include "facts/readers.h"
int main() {}
