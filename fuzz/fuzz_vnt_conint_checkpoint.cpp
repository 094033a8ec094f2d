// The Lagrange-Newton checkpoint file: the input is the file. The reader fills only the arrays
// the set-up made.
#include "fuzz/vnt_checkpoint_reader.h"
#include "zarku/src/vantor/vnt_allocate.h"
#include "zarku/src/vantor/vnt_conint.h"

using zarku::vnt_conint::conint;
using zarku::vnt_global::glob;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return kestro::fuzz::vnt_checkpoint_reader(
        data, size, "vnt_conint",
        [] {
            // One atom in Cartesians and the two multipliers, as the set-up leaves them.
            glob.nat = 1;
            glob.nivar = 5;
            glob.imultistate = 3;
            zarku::vnt_allocate::allocate_r1(glob.icoords, 5);
            zarku::vnt_ln_allocate();
        },
        [] {
            bool ok = false;
            zarku::vnt_checkpoint_conint_read(ok);
            if (conint.imean_gradient.size() != 3 || conint.xdiff_gradient.size() != 3)
                std::abort();
        },
        [] { zarku::vnt_conint::conint_reset(); });
}
