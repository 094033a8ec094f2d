#include "kestro/methods/zund_options.h"

#include "kestro/core/fatal.h"

namespace kestro::mdin_zund_dat_mod {

void init_zund_dat(int /*in*/, int /*out*/) {
    not_implemented("init_zund_dat", "the free-energy library (zund_do_calc > 0)");
}

} // namespace kestro::mdin_zund_dat_mod
