/*
 * Holds the one path record that the band and instanton code share, clears it, and supplies small
 * helpers for single images. load copies an image's Cartesians from the record into glob.xcoords
 * for the next evaluation, and append_to_file writes a frame only when has_file finds an open
 * stream on rank 0. cartesian_weights fills the optimiser weights of image 1 and copies them to
 * the other images.
 */
#include "zarku/src/vantor/vnt_neb.h"

#include <algorithm>

#include "lib/units.h"
#include "zarku/src/vantor/vnt_fail.h"
#include "zarku/src/vantor/vnt_neb_images.h"
#include "zarku/src/vantor/vnt_util.h"

namespace zarku::vnt_neb {

Neb_type neb;
double beta_hbar = 0.0;
double ene_ins_ext = 0.0;

void neb_reset() {
    using namespace vnt_allocate;
    for (auto* a : {&neb.ene, &neb.grad_true, &neb.tangent})
        deallocate_r1(*a);
    deallocate_i1(neb.cstart);
    deallocate_i1(neb.cend);
    deallocate_l1(neb.frozen);
    deallocate_r2(neb.xcoords_img);
    neb = Neb_type{};
    beta_hbar = 0.0;
    ene_ins_ext = 0.0;
}

} // namespace zarku::vnt_neb

namespace zarku::vnt_neb::images {

using vnt_global::glob;

void load(std::int32_t i) {
    const auto c = column(i);
    const auto x = glob.xcoords.flat();
    std::copy_n(c.begin(), std::min(c.size(), x.size()), x.begin());
}

bool has_file(std::int32_t i) {
    return vnt_global::printf > 3 && glob.atom_input && i >= 1 && i <= max_image_files &&
           glob.rank == 0 && kestro::units::is_open(image_file_unit + i);
}

void append_to_file(std::int32_t i, std::span<const double> coords) {
    if (has_file(i))
        vnt_util::write_xyz(image_file_unit + i, glob.nat, glob.znuc.flat(), coords);
}

void cartesian_weights() {
    const auto w = glob.iweight.flat();
    const std::size_t n = count(neb.varperimage);
    std::size_t at = 0;
    if (glob.atom_input) {
        for (std::int32_t a = 1; a <= glob.nat; ++a) {
            const std::int32_t s = glob.spec(a);
            // spec decides how many weights an atom contributes, so atoms with spec 0, -1 and -3
            // give 3 + 0 + 2 = 5. at keeps counting past n without writing, so too many entries
            // are caught below as well as too few.
            const int entries = s >= 0 ? 3 : s == -1 ? 0 : s >= -4 ? 2 : 1;
            for (int k = 0; k < entries; ++k, ++at)
                if (at < n)
                    w[at] = glob.weight(a);
        }
    } else {
        for (; at < n; ++at)
            w[at] = 1.0;
    }
    if (at != n)
        vnt_fail("Error in Cartesian iweight calculation in NEB");
    for (std::int32_t i = 2; i <= neb.nimage; ++i)
        std::copy_n(w.begin(), n, of(glob.iweight, i).begin());
}

} // namespace zarku::vnt_neb::images
