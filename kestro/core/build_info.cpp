/*
 * Reports the constant from whichever kestro_build_config.h the include path selects.
 */
#include "kestro/core/build_info.h"

#include "kestro_build_config.h"

extern "C" int kestro_build_is_les() {
    return kestro::build::les ? 1 : 0;
}
