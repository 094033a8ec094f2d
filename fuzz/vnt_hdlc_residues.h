// The residues the internal-coordinate checkpoint fuzz targets read into: a water and a
// Cartesian nitrogen, created afresh for each input, and the conversions an accepted file must
// survive.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "lib/units.h"
#include "zarku/src/vantor/vnt_global.h"
#include "zarku/src/vantor/vnt_hdlc_hdlclib.h"
#include "zarku/src/vantor/vnt_hdlc_interface.h"

namespace kestro::fuzz::hdlc_residues {

inline const std::vector<double> x = {0, 0, 0, 1.43, 1.11, 0, -1.43, 1.11, 0, 4, -3, 1};
inline const std::vector<std::int32_t> micspec(4, 1);

// The residues and the report stream; aborts (a finding) when they cannot be made.
inline void create() {
    using zarku::vnt_global::glob;
    units::open(zarku::vnt_global::stdout_unit, "/dev/null", units::Status::unknown,
                units::Form::formatted, units::Position::rewind);
    zarku::vnt_global::pi = 3.14159265358979323846;
    zarku::vnt_global::printl = -1;
    const bool set = guarded([] {
        const std::vector<std::int32_t> spec = {1, 1, 1, 0}, z = {8, 1, 1, 7};
        const std::vector<double> weight(4, 1.0);
        const std::vector<std::int32_t> none(5, 0);
        glob.nat = 4;
        zarku::vnt_allocate::allocate_i1(glob.spec, 4);
        zarku::vnt_allocate::allocate_i1(glob.micspec, 4);
        std::copy(spec.begin(), spec.end(), glob.spec.flat().begin());
        std::fill(glob.micspec.flat().begin(), glob.micspec.flat().end(), 1);
        zarku::vnt_hdlc_init(4, spec, 1, 0, none, 0, none);
        zarku::vnt_hdlc_create(4, 12, spec, micspec, z, 1, x, weight, weight);
    });
    if (!set)
        std::abort();
}

// After a read that reported success: a conversion may refuse what it is given (the run ends),
// but never read astray. Then everything is taken down for the next input.
inline void convert_and_destroy(bool tok, int unit) {
    if (tok && zarku::vnthdlc_hdlclib::hdlc.created) {
        guarded([] {
            std::vector<double> q(12), g(12), xs = x, gx(12, 0.1);
            zarku::vnt_hdlc_xtoi(4, 12, 12, micspec, x, gx, q, g);
            bool ok = false;
            zarku::vnt_hdlc_itox(4, 12, 12, micspec, q, xs, ok);
        });
    }
    guarded([] { zarku::vnt_hdlc_destroy(); });
    zarku::vnthdlc_hdlclib::hdlc = zarku::vnthdlc_hdlclib::Hdlc_ctrl{};
    zarku::vnt_global::vnt_global_reset();
    units::close(unit);
    units::close(zarku::vnt_global::stdout_unit);
}

} // namespace kestro::fuzz::hdlc_residues
