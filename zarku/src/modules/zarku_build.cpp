/*
 * Exports the library's name through an unmangled C symbol.
 */
#include "lib/export.h"

extern "C" KESTRO_EXPORT const char* zarku_library_name() { return "zarku"; }
