// Sizes, controls, ionic factors and work arrays of the nonlinear solver module.
#include <array>
#include <string>
#include <string_view>

#include "kestro/core/fatal.h"
#include "solvix/pb_module_arrays.h"
#include "solvix/pb_nlsolver.h"

namespace kestro::pb_nlsolver {

namespace {

using B1 = std::array<std::int64_t, 1>;

using poisson_boltzmann::drop;
using poisson_boltzmann::grab;

// Points at the module's own array rather than at a copy, so grab and drop act on the storage the
// solvers read through at(). The name is only a label passed along with it.
struct Entry {
    Vec* a;
    const char* name;
};

// The one-dimensional arrays of each option with their bounds, in the order of allocation.
struct Layout {
    Entry e;
    // Both bounds are inclusive. A lower bound of 1 - P places a guard plane in front of grid
    // point 1, so a coupling read at i - P stays inside the array for the first plane.
    std::int64_t lo, hi;
};

// The level tables hold one entry past the last level, so that entry minus one is the total length
// over the levels. build_level_tables must have run before.
std::int64_t level_total(const Ivec& index) {
    return index(mg_nlevel + 1) - 1;
}

// The arrays of one option; option 2's per-level bounds come from the level tables.
template <class Fn> void for_each_array(std::int32_t solvopt, Fn&& f) {
    const std::int64_t N = xmymzm, P = xmym;
    switch (solvopt) {
    case 1:
        // pb_nticcg addresses the padded arrays from P + 1: elements 1 to P are the plane below
        // the grid, and the last P of an N + 2P array the plane above. ad, rv, iv, ad1 and zzv are
        // read from element 1 instead, so a change of bounds here has to be matched there.
        for (const Layout& l :
             {Layout{{&ad1, "ad1"}, 1, N}, Layout{{&rv, "rv"}, 1, N}, Layout{{&iv, "iv"}, 1, N},
              Layout{{&zzv, "zzv"}, 1, N}, Layout{{&bv, "bv"}, 1, N + P},
              Layout{{&am1, "am1"}, 1, N + 2 * P}, Layout{{&am2, "am2"}, 1, N + 2 * P},
              Layout{{&am3, "am3"}, 1, N + 2 * P}, Layout{{&ad, "ad"}, 1, N + P},
              Layout{{&sav_am1, "sav_am1"}, 1, N + 2 * P},
              Layout{{&sav_am2, "sav_am2"}, 1, N + 2 * P},
              Layout{{&sav_am3, "sav_am3"}, 1, N + 2 * P}, Layout{{&sav_ad, "sav_ad"}, 1, N + P},
              Layout{{&rd, "rd"}, 1, N + 2 * P}, Layout{{&pv, "pv"}, 1, N + 2 * P},
              Layout{{&tv, "tv"}, 1, N + 2 * P}, Layout{{&zv, "zv"}, 1, N + 2 * P},
              Layout{{&xv, "xv"}, 1, N + 2 * P}, Layout{{&xcorr, "xcorr"}, 1, N + 2 * P}})
            f(l);
        break;
    case 2: {
        const std::int64_t H = level_total(mg_index), G = level_total(mg_index_ext),
                           F = level_total(mg_x_idx);
        // H has one element per grid point of each level, G adds one plane per level for the
        // couplings, and F adds two for the potential and the correction. zv needs only N because
        // relax rebuilds it for whichever level it works on, and the finest is the largest.
        for (const Layout& l :
             {Layout{{&mg_onorm, "mg_onorm"}, 1, mg_nlevel}, Layout{{&zv, "zv"}, 1, N},
              Layout{{&ad, "ad"}, 1, H}, Layout{{&ad1, "ad1"}, 1, H}, Layout{{&bv, "bv"}, 1, H},
              Layout{{&rv, "rv"}, 1, H}, Layout{{&iv, "iv"}, 1, H}, Layout{{&bz, "bz"}, 1, H},
              Layout{{&am1, "am1"}, 1, G}, Layout{{&am2, "am2"}, 1, G}, Layout{{&am3, "am3"}, 1, G},
              Layout{{&xv, "xv"}, 1, F}, Layout{{&xcorr, "xcorr"}, 1, F}})
            f(l);
        break;
    }
    case 3:
        // Here at(1) is grid point 1 itself and the guard plane lies below it, unlike option 1,
        // where the grid starts at P + 1.
        for (const Layout& l :
             {Layout{{&ad, "ad"}, 1, N}, Layout{{&ad1, "ad1"}, 1, N}, Layout{{&bv, "bv"}, 1, N},
              Layout{{&zv, "zv"}, 1, N}, Layout{{&iv, "iv"}, 1, N}, Layout{{&tv, "tv"}, 1, N},
              Layout{{&rv, "rv"}, 1, N}, Layout{{&am1, "am1"}, 1 - P, N},
              Layout{{&am2, "am2"}, 1 - P, N}, Layout{{&am3, "am3"}, 1 - P, N},
              Layout{{&pv, "pv"}, 1 - P, N + P}})
            f(l);
        break;
    case 4:
    case 5:
    case 6:
        for (const Layout& l :
             {Layout{{&ad, "ad"}, 1, N}, Layout{{&ad1, "ad1"}, 1, N}, Layout{{&bv, "bv"}, 1, N},
              Layout{{&zv, "zv"}, 1, N}, Layout{{&iv, "iv"}, 1, N}, Layout{{&am1, "am1"}, 1 - P, N},
              Layout{{&am2, "am2"}, 1 - P, N}, Layout{{&am3, "am3"}, 1 - P, N}})
            f(l);
        // pb_dsor stores the increment of a nonlinear sweep in tv in order to take parts of it
        // back. sor_system hands on a null pointer where tv is not allocated.
        if (solvopt == 6)
            f(Layout{{&tv, "tv"}, 1, N});
        break;
    default:
        for (const Layout& l :
             {Layout{{&ad, "ad"}, 1, N}, Layout{{&ad1, "ad1"}, 1, N}, Layout{{&bv, "bv"}, 1, N},
              Layout{{&rv, "rv"}, 1, N}, Layout{{&iv, "iv"}, 1, N}, Layout{{&tv, "tv"}, 1, N},
              Layout{{&zv, "zv"}, 1, N}, Layout{{&am1, "am1"}, 1 - P, N},
              Layout{{&am2, "am2"}, 1 - P, N}, Layout{{&am3, "am3"}, 1 - P, N},
              Layout{{&xv, "xv"}, 1, N + 2 * P}, Layout{{&xcorr, "xcorr"}, 1, N + 2 * P},
              Layout{{&pv, "pv"}, 1 - P, N + P}})
            f(l);
        break;
    }
}

// Extents of each multigrid level from the finest, and the level start indices (32-bit sums).
void build_level_tables() {
    const std::int32_t L = mg_nlevel;
    grab(mg_index, "mg_index", B1{1}, B1{L + 1});
    grab(mg_index_ext, "mg_index_ext", B1{1}, B1{L + 1});
    grab(mg_x_idx, "mg_x_idx", B1{1}, B1{L + 1});
    grab(mg_size, "mg_size", {1, 1}, {3, L});
    mg_size(1, 1) = xm;
    mg_size(2, 1) = ym;
    mg_size(3, 1) = zm;
    // Integer halving drops the remainder: 63 points give 31, then 15, then 7 on the fourth level.
    for (std::int32_t l = 2; l <= L; ++l)
        for (int d = 1; d <= 3; ++d)
            mg_size(d, l) = (mg_size(d, l - 1) - 1) / 2;
    mg_index(1) = mg_index_ext(1) = mg_x_idx(1) = 1;
    for (std::int32_t l = 1; l <= L; ++l) {
        const std::int32_t p = l == 1 ? xmym : mg_size(1, l) * mg_size(2, l);
        const std::int32_t n = l == 1 ? xmymzm : p * mg_size(3, l);
        // For a finest grid of 63 x 63 x 63, n is 250047 and p is 3969, so level 2 starts at
        // 250048 in the plain arrays, at 254017 in the couplings and at 257986 in the potential.
        // The accessors in the multigrid solver rely on these three paddings.
        mg_index(l + 1) = mg_index(l) + n;
        mg_index_ext(l + 1) = mg_index_ext(l) + n + p;
        mg_x_idx(l + 1) = mg_x_idx(l) + n + 2 * p;
    }
}

} // namespace

// The level in the message is module state read at the moment of the call, not an argument.
void solver_bomb(const char* routine, const std::string& what) {
    fatal_line(std::string(" PB Bomb in ") + routine + "(): " + what + " on level " +
               std::to_string(level));
}

// Has to run before allocate_array, whose bounds come from the sizes stored here. ivalence, kboltz
// and pbtemp must be nonzero since they are divided by.
void init_param(std::int32_t xm_, std::int32_t ym_, std::int32_t zm_, std::int32_t xmym_,
                std::int32_t xmymzm_, std::int32_t maxitn_, std::int32_t npbstep_,
                std::int32_t npbgrid_, double ivalence, double h, double kboltz, double pbtemp,
                double istrng, double wsor_, double lwsor_) {
    uconvg = 1;
    xm = xm_;
    ym = ym_;
    zm = zm_;
    xmym = xmym_;
    xmymzm = xmymzm_;
    mg_nlevel = 4;
    maxitn = maxitn_;
    npbstep = npbstep_;
    npbgrid = npbgrid_;
    wsor = wsor_;
    lwsor = lwsor_;
    idamp = 0;
    itn_checknorm = 10;
    // With h = 0.5, istrng = 2 and ivalence = 1 this is 0.5 * (4 * 0.5) / 1 = 1.
    factor = (h * ((istrng + istrng) * h)) / ivalence;
    ktinv = ivalence * ((1 / kboltz) / pbtemp);
    // The slope of factor * sinh(ktinv * x) at x = 0. The Newton diagonals multiply it by a cosh,
    // and the secant diagonal of the SOR uses it as its limit at zero potential.
    factor1 = ktinv * factor;
    damp = 1;
    inorm = norm = norm2 = savnorm = savnorm2 = 0;
}

void allocate_array(std::int32_t solvopt) {
    // The bounds of option 2 are read from these tables, so they must be filled before
    // for_each_array is called.
    if (solvopt == 2) {
        build_level_tables();
    }
    for_each_array(solvopt, [](const Layout& l) { grab(*l.e.a, l.e.name, B1{l.lo}, B1{l.hi}); });
}

// Expects the solvopt that was given to allocate_array, because the same layout list decides which
// arrays are dropped.
void deallocate_array(std::int32_t solvopt) {
    for_each_array(solvopt, [](const Layout& l) { drop(*l.e.a, l.e.name); });
    // The tables go last: for_each_array still reads them to work out the bounds of option 2, even
    // though drop uses only the array and its name.
    if (solvopt == 2) {
        drop(mg_index, "mg_index");
        drop(mg_index_ext, "mg_index_ext");
        drop(mg_x_idx, "mg_x_idx");
        drop(mg_size, "mg_size");
    }
}

// Names the arrays directly instead of going through a layout, so it needs neither solvopt nor the
// level tables. An array added to a layout has to be added to this list too.
void release_all() {
    for (Vec* a :
         {&ad, &ad1, &am1, &am2,   &am3,    &bv,      &iv,      &zv,      &rv, &tv,      &pv,
          &rd, &zzv, &xv,  &xcorr, &sav_ad, &sav_am1, &sav_am2, &sav_am3, &bz, &mg_onorm})
        a->release();
    mg_size.release();
    for (Ivec* a : {&mg_index, &mg_index_ext, &mg_x_idx})
        a->release();
}

} // namespace kestro::pb_nlsolver
