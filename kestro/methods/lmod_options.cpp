#include "kestro/methods/lmod_options.h"

#include "kestro/core/fatal.h"

namespace kestro::lmod_driver {

void read_lmod_namelist() {
    not_implemented("read_lmod_namelist", "the &lmod group (low-mode search)");
}

} // namespace kestro::lmod_driver

namespace kestro::lmod_driver {

void write_lmod_namelist() {
    not_implemented("write_lmod_namelist", "the low-mode search minimiser (ntmin 3 or 4)");
}

} // namespace kestro::lmod_driver
