// Which engine build a library is.
#pragma once

#include "lib/export.h"

extern "C" {
// 1 for the LES build (libkestroles), 0 for the standard build (libkestro).
KESTRO_EXPORT int kestro_build_is_les();
}
