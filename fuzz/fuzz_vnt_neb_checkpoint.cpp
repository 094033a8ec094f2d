// The elastic band's checkpoint file: the input is the file. The reader takes nothing from a
// file it refuses and never leaves an image index outside the path.
#include "fuzz/vnt_checkpoint_reader.h"
#include "zarku/src/vantor/vnt_allocate.h"
#include "zarku/src/vantor/vnt_neb.h"

using zarku::vnt_neb::neb;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return kestro::fuzz::vnt_checkpoint_reader(
        data, size, "vnt_neb",
        [] {
            // The record of a band of three images of two plain variables, as its set-up
            // leaves it.
            using namespace zarku::vnt_allocate;
            zarku::vnt_global::glob.nivar = 6;
            neb.nimage = 3;
            neb.varperimage = 2;
            neb.iimage = 1;
            allocate_r1(neb.ene, 3);
            allocate_l1(neb.frozen, 3);
            allocate_r1(neb.grad_true, 6);
            allocate_r2(neb.xcoords_img, 2, 3);
        },
        [] {
            bool ok = false;
            zarku::vnt_checkpoint_neb_read(ok);
            if (neb.iimage < 1 || neb.iimage > 3 || neb.ene.size() != 3 ||
                neb.xcoords_img.size() != 6 || (!ok && neb.iimage != 1))
                std::abort();
        },
        [] { zarku::vnt_neb::neb_reset(); });
}
