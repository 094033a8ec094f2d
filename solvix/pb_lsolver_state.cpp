// Sizes, options and work arrays of the linear solver module.
#include <string>
#include <string_view>

#include "kestro/core/fatal.h"
#include "solvix/pb_lsolver.h"
#include "solvix/pb_module_arrays.h"

namespace kestro::pb_lsolver {

namespace {

using B1 = std::array<std::int64_t, 1>;

using poisson_boltzmann::drop;
using poisson_boltzmann::grab;

// Both bounds are inclusive, so 1 to N holds N elements and 1 - P to N + P holds N + 2P.
void grab1(Vec& a, std::string_view name, std::int64_t lo, std::int64_t hi) {
    grab(a, name, B1{lo}, B1{hi});
}

// Extents of each multigrid level from the finest, and the level start indices.
void build_level_tables() {
    // The index tables have L + 1 entries: entry l is where level l starts, and the last is one
    // past the end of all levels, from which allocate_array takes its array sizes.
    const std::int32_t L = mg_nlevel;
    grab(mg_index, "mg_index", B1{1}, B1{L + 1});
    grab(mg_index_ext, "mg_index_ext", B1{1}, B1{L + 1});
    grab(mg_x_idx, "mg_x_idx", B1{1}, B1{L + 1});
    grab(mg_size, "mg_size", {1, 1}, {3, L});
    mg_size(1, 1) = l_xm;
    mg_size(2, 1) = l_ym;
    mg_size(3, 1) = l_zm;
    for (std::int32_t l = 2; l <= L; ++l)
        for (int d = 1; d <= 3; ++d) {
            const std::int32_t e = mg_size(d, l - 1);
            // Four levels from 31 points give 31, 15, 7, 3; a periodic 32 gives 32, 16, 8, 4. The
            // division rounds down, so a size that does not halve exactly still gets table entries
            // here and is left for assemble_multigrid to refuse.
            mg_size(d, l) = l_bcopt == 10 ? e / 2 : (e - 1) / 2;
        }
    mg_index(1) = mg_index_ext(1) = mg_x_idx(1) = 1;
    for (std::int32_t l = 1; l <= L; ++l) {
        const std::int64_t p = l == 1 ? l_xmym : std::int64_t{mg_size(1, l)} * mg_size(2, l);
        const std::int64_t n = l == 1 ? l_xmymzm : p * mg_size(3, l);
        // The three tables differ in the room per level: n values, n plus one plane, and n plus
        // two planes. For a finest level of 31 cubed, n = 29791 and p = 961, so level 2 starts at
        // 29792, 30753 and 31714. An offset from one table must not be used on an array laid out
        // by another.
        mg_index(l + 1) = static_cast<std::int32_t>(mg_index(l) + n);
        mg_index_ext(l + 1) = static_cast<std::int32_t>(mg_index_ext(l) + n + p);
        mg_x_idx(l + 1) = static_cast<std::int32_t>(mg_x_idx(l) + n + 2 * p);
    }
}

// Adds up one axis over all levels with a shell point at each end: 32 points on four levels give
// 34 + 18 + 10 + 6 = 68. It reads mg_size, so build_level_tables must have run.
std::int64_t periodic_span(int d) {
    std::int64_t s = 0;
    for (std::int32_t l = 1; l <= mg_nlevel; ++l)
        s += mg_size(d, l) + 2;
    return s;
}

} // namespace

// The values are stored as given: xmym and xmymzm are not computed from xm, ym and zm, so the
// caller must pass matching products. Since allocation, assembly and release all read these
// scalars, they must not change until the arrays are freed. l_level is not set here.
void init_param(std::int32_t xm, std::int32_t ym, std::int32_t zm, std::int32_t xmym,
                std::int32_t xmymzm, std::int32_t maxitn, std::int32_t bcopt, double fmiccg,
                double fmiccg2, double accept, double pbkappa, double epsout, double h,
                double wsor) {
    l_xm = xm;
    l_ym = ym;
    l_zm = zm;
    l_xmym = xmym;
    l_xmymzm = xmymzm;
    l_maxitn = maxitn;
    l_bcopt = bcopt;
    l_fmiccg = fmiccg;
    l_fmiccg2 = fmiccg2;
    l_accept = accept;
    l_pbkappa = pbkappa;
    l_epsout = epsout;
    l_h = h;
    l_wsor = wsor;
    // These three are reset on every call, so a different value has to be set after init_param,
    // and mg_nlevel before allocate_array.
    mg_nlevel = 4;
    ncyc_before = 10;
    ncyc_after = 10;
}

// Bounds are chosen per option to suit the index offsets its solver uses: 1 - P where a plane
// below the grid is read, N + P where one above is. init_array relies on them when it clears the
// spare planes.
void allocate_array(std::int32_t solvopt) {
    const std::int64_t N = l_xmymzm, P = l_xmym;
    const bool periodic = l_bcopt == 10;
    using B3 = Grid3::Bounds;
    // Starting at 0 gives the periodic arrays one extra layer on the lower side of each axis.
    const B3 lo0{0, 0, 0}, hi0{l_xm, l_ym, l_zm};
    switch (solvopt) {
    case 1:
        if (!periodic) {
            grab1(l_ad, "l_ad", 1, N + P);
            grab1(l_am1, "l_am1", 1 - P, N + P);
            grab1(l_am2, "l_am2", 1 - P, N + P);
            grab1(l_am3, "l_am3", 1 - P, N + P);
            // l_rd and l_bv have the plane below the grid but none above, so filling them past N
            // would run off the end.
            grab1(l_rd, "l_rd", 1 - P, N);
            grab1(l_bv, "l_bv", 1 - P, N);
            grab1(l_tv, "l_tv", 1 - P, N + P);
            grab1(l_zv, "l_zv", 1 - P, N + P);
            grab1(l_pv, "l_pv", 1 - P, N + P);
        } else {
            grab(pl_bv, "pl_bv", lo0, hi0);
            // pl_tv is the one array here with its extra layer on the upper side, running from 1
            // to l_xm + 1, so it cannot share the bounds of the loop below.
            grab(pl_tv, "pl_tv", B3{1, 1, 1}, B3{l_xm + 1, l_ym + 1, l_zm + 1});
            Grid3* const rest[] = {&pl_zv,  &pl_pv,  &pl_ad,  &pl_rd,  &pl_am1,
                                   &pl_am2, &pl_am3, &pl_am4, &pl_am5, &pl_am6};
            const char* const names[] = {"pl_zv",  "pl_pv",  "pl_ad",  "pl_rd",  "pl_am1",
                                         "pl_am2", "pl_am3", "pl_am4", "pl_am5", "pl_am6"};
            // Arrays and names are paired by position, so an entry added to one list needs its
            // partner in the other and a new loop count.
            for (int a = 0; a < 10; ++a)
                grab(*rest[a], names[a], lo0, hi0);
            grab(pl_ind, "pl_ind", {1, 1}, {N, 3});
            grab(pl_iv, "pl_iv", B3{1, 1, 1}, hi0);
        }
        break;
    case 2: {
        // Must come first: the sizes H, G and F and the periodic spans below are read from these
        // tables.
        build_level_tables();
        const std::int32_t L = mg_nlevel;
        grab1(mg_onorm, "mg_onorm", 1, L);
        // Covers the finest level only, while the arrays sized by H, G and F hold all levels end
        // to end.
        grab1(l_zv, "l_zv", 1, N);
        if (periodic) {
            // Q is a plane widened by three points along each axis, with the product formed in 64
            // bits. For a grid of 32 cubed Q = 35 * 35 = 1225, so l_scratch_vc runs from -1224 to
            // 44100 and l_scratch_am1 from -1224 to 42875, one plane less.
            const std::int64_t Q = std::int64_t{l_xm + 3} * (l_ym + 3);
            grab1(l_scratch_vc, "l_scratch_vc", 1 - Q, Q * (l_zm + 3) + Q);
            grab1(l_scratch_vf, "l_scratch_vf", 1 - Q, Q * (l_zm + 3) + Q);
            grab1(l_scratch_bz, "l_scratch_bz", 1 - Q, Q * (l_zm + 3) + Q);
            grab1(l_scratch_am1, "l_scratch_am1", 1 - Q, Q * (l_zm + 3));
            grab1(l_scratch_am2, "l_scratch_am2", 1 - Q, Q * (l_zm + 3));
            grab1(l_scratch_am3, "l_scratch_am3", 1 - Q, Q * (l_zm + 3));
        }
        // Last element of each layout. Levels of 31, 15, 7 and 3 points per axis hold 33536
        // points, and their planes add up to 1244, so H = 33536, G = 34780 and F = 36024.
        const std::int64_t H = mg_index(L + 1) - 1, G = mg_index_ext(L + 1) - 1,
                           F = mg_x_idx(L + 1) - 1;
        grab1(l_ad, "l_ad", 1, H);
        grab1(l_bv, "l_bv", 1, H);
        grab1(l_rv, "l_rv", 1, H);
        grab1(l_iv, "l_iv", 1, H);
        grab1(l_bz, "l_bz", 1, H);
        grab1(l_am1, "l_am1", 1, G);
        grab1(l_am2, "l_am2", 1, G);
        grab1(l_am3, "l_am3", 1, G);
        grab1(l_xv, "l_xv", 1, F);
        // One box holds the index maps of all levels, so its extent on each axis is the sum over
        // the levels, not the finest size.
        if (periodic)
            grab(pl_ind3d, "pl_ind3d", B3{0, 0, 0},
                 B3{periodic_span(1), periodic_span(2), periodic_span(3)});
        break;
    }
    // The couplings reach back one plane because row n reads am3(n-P); l_pv needs a plane on both
    // sides since it is read at n - P and n + P.
    case 3:
        grab1(l_ad, "l_ad", 1, N);
        grab1(l_am1, "l_am1", 1 - P, N);
        grab1(l_am2, "l_am2", 1 - P, N);
        grab1(l_am3, "l_am3", 1 - P, N);
        grab1(l_bv, "l_bv", 1, N);
        grab1(l_pv, "l_pv", 1 - P, N + P);
        grab1(l_zv, "l_zv", 1, N);
        if (periodic) {
            grab1(l_am4, "l_am4", 1 - P, N);
            grab1(l_am5, "l_am5", 1 - P, N);
            grab1(l_am6, "l_am6", 1 - P, N);
        }
        break;
    case 4:
        grab1(l_ad, "l_ad", 1, N);
        grab1(l_am1, "l_am1", 1 - P, N);
        grab1(l_am2, "l_am2", 1 - P, N);
        grab1(l_am3, "l_am3", 1 - P, N);
        grab1(l_bv, "l_bv", 1, N);
        grab1(l_zv, "l_zv", 1, N);
        if (periodic) {
            // The bounds include the shell 0 and l_xm + 1 that assemble_sor fills with wrapped
            // indices.
            grab(pl_ind3d, "pl_ind3d", B3{0, 0, 0}, B3{l_xm + 1, l_ym + 1, l_zm + 1});
            grab(pl_ind, "pl_ind", {1, 1}, {N, 3});
        }
        break;
    default:
        break;
    }
}

// Mirrors allocate_array branch by branch, so an array added there must be added here. l_bcopt
// must still have its value from allocation: if it changed from 10 to another value in between,
// the periodic arrays would stay allocated and the next allocation of them would end the run.
void deallocate_array(std::int32_t solvopt) {
    const bool periodic = l_bcopt == 10;
    switch (solvopt) {
    case 1:
        if (!periodic) {
            Vec* const a[] = {&l_ad, &l_am1, &l_am2, &l_am3, &l_rd, &l_bv, &l_tv, &l_zv, &l_pv};
            const char* const n[] = {"l_ad", "l_am1", "l_am2", "l_am3", "l_rd",
                                     "l_bv", "l_tv",  "l_zv",  "l_pv"};
            // The count is written out and must match both lists above, which are paired by
            // position.
            for (int i = 0; i < 9; ++i)
                drop(*a[i], n[i]);
        } else {
            Grid3* const a[] = {&pl_bv,  &pl_tv,  &pl_zv,  &pl_pv,  &pl_ad,  &pl_rd,
                                &pl_am1, &pl_am2, &pl_am3, &pl_am4, &pl_am5, &pl_am6};
            const char* const n[] = {"pl_bv",  "pl_tv",  "pl_zv",  "pl_pv",  "pl_ad",  "pl_rd",
                                     "pl_am1", "pl_am2", "pl_am3", "pl_am4", "pl_am5", "pl_am6"};
            for (int i = 0; i < 12; ++i)
                drop(*a[i], n[i]);
            drop(pl_ind, "pl_ind");
            drop(pl_iv, "pl_iv");
        }
        break;
    case 2: {
        drop(mg_index, "mg_index");
        drop(mg_index_ext, "mg_index_ext");
        drop(mg_x_idx, "mg_x_idx");
        drop(mg_size, "mg_size");
        drop(mg_onorm, "mg_onorm");
        drop(l_zv, "l_zv");
        // Same condition as in allocate_array: the scratch arrays exist only for the periodic
        // case.
        if (periodic) {
            Vec* const s[] = {&l_scratch_vc,  &l_scratch_vf,  &l_scratch_bz,
                              &l_scratch_am1, &l_scratch_am2, &l_scratch_am3};
            const char* const n[] = {"l_scratch_vc",  "l_scratch_vf",  "l_scratch_bz",
                                     "l_scratch_am1", "l_scratch_am2", "l_scratch_am3"};
            for (int i = 0; i < 6; ++i)
                drop(*s[i], n[i]);
        }
        // The arrays that hold all levels, allocated with sizes H, G and F.
        Vec* const a[] = {&l_ad, &l_bv, &l_rv, &l_iv, &l_bz, &l_am1, &l_am2, &l_am3, &l_xv};
        const char* const n[] = {"l_ad",  "l_bv",  "l_rv",  "l_iv", "l_bz",
                                 "l_am1", "l_am2", "l_am3", "l_xv"};
        for (int i = 0; i < 9; ++i)
            drop(*a[i], n[i]);
        if (periodic)
            drop(pl_ind3d, "pl_ind3d");
        break;
    }
    case 3: {
        Vec* const a[] = {&l_ad, &l_am1, &l_am2, &l_am3, &l_bv, &l_pv, &l_zv};
        const char* const n[] = {"l_ad", "l_am1", "l_am2", "l_am3", "l_bv", "l_pv", "l_zv"};
        for (int i = 0; i < 7; ++i)
            drop(*a[i], n[i]);
        // The three wrapped coupling arrays go only when the periodic branch made them.
        if (periodic) {
            drop(l_am4, "l_am4");
            drop(l_am5, "l_am5");
            drop(l_am6, "l_am6");
        }
        break;
    }
    case 4: {
        Vec* const a[] = {&l_ad, &l_am1, &l_am2, &l_am3, &l_bv, &l_zv};
        const char* const n[] = {"l_ad", "l_am1", "l_am2", "l_am3", "l_bv", "l_zv"};
        for (int i = 0; i < 6; ++i)
            drop(*a[i], n[i]);
        if (periodic) {
            drop(pl_ind3d, "pl_ind3d");
            drop(pl_ind, "pl_ind");
        }
        break;
    }
    default:
        break;
    }
}

// Looks at neither the solver option nor l_bcopt, so it serves when the state at the point of
// failure is not known. It goes through every array the header declares; a new one must be listed
// here too, or it would outlive an early exit and stop the next allocation. The scalars keep their
// values.
void release_all() {
    for (Vec* a : {&l_ad,          &l_am1,         &l_am2,        &l_am3,        &l_am4,
                   &l_am5,         &l_am6,         &l_bv,         &l_rd,         &l_tv,
                   &l_zv,          &l_pv,          &l_rv,         &l_iv,         &l_bz,
                   &l_xv,          &mg_onorm,      &l_scratch_vc, &l_scratch_vf, &l_scratch_bz,
                   &l_scratch_am1, &l_scratch_am2, &l_scratch_am3})
        a->release();
    for (Grid3* a : {&pl_ad, &pl_am1, &pl_am2, &pl_am3, &pl_am4, &pl_am5, &pl_am6, &pl_rd, &pl_bv,
                     &pl_zv, &pl_pv, &pl_tv, &pl_iv})
        a->release();
    mg_size.release();
    pl_ind.release();
    for (Ivec* a : {&mg_index, &mg_index_ext, &mg_x_idx})
        a->release();
    pl_ind3d.release();
}

} // namespace kestro::pb_lsolver
