// The direct sum's common case over vectors of the run-time target (kestro/core/simd.h): the
// cut-off filter of a sublist into packed rows, and the pairs of the rows with the cubic
// erfc table and plain Lennard-Jones (or none).
#pragma once

#include <cstdint>

namespace kestro::ewald::simd {

// Kept pairs: per pair a row of 4 reals (separation x, y, z and the partner's charge) and the
// partner's image (0-based). Both must have room for the pairs plus 16.
struct Columns {
    double* rows;
    std::int64_t* image;
};

// Entries of a sublist (image and translation code, both 1-based) whose r^2 < rc2 go to the
// rows in order; returns their count. xq: x, y, z and charge of each image; tran4: the 18
// translations minus the home position, 4 reals each (the fourth 0).
int cut_filter(const std::uint32_t* entries, std::int32_t count, const double* xq,
               const double* tran4, double rc2, const Columns& out);

// The same test for a shorter list: the entries whose r^2 < r2_keep are copied to `kept` in
// order; returns their count. `kept` has room for count entries and must not overlap them.
int prune_entries(const std::uint32_t* entries, std::int32_t count, const double* xq,
                  const double* tran4, double r2_keep, std::uint32_t* kept);

// The 18 translations of a list minus a home position xi, 4 reals each (the fourth 0, so that
// the charge of a packed record passes), as the filters read them.
struct Translations4 {
    alignas(64) double v[72];
    Translations4(const double* tranvec, const double* xi) {
        for (int t = 0; t < 18; ++t) {
            for (int a = 0; a < 3; ++a)
                v[4 * t + a] = tranvec[3 * t + a] - xi[a];
            v[4 * t + 3] = 0.0;
        }
    }
};

struct Pair_inputs {
    const double* table; // cubic table, 4 reals per knot
    double scale, eedtbdns, del;
    double qi;
    // Lennard-Jones: per image the offset of its type in lj_row (2 (type - 1)), and the home
    // type's row of cn1, cn2 by partner type; null for no van der Waals term.
    const std::int64_t* lj_offset;
    const double* lj_row;
    double* force; // 4 reals per image; +F of each pair is added to its partner
};

struct Pair_sums {
    double e_el = 0, e_vdw = 0, trace = 0;
    double f[3] = {}; // sum of +F over the pairs
    double v[6] = {}; // virial xx, xy, xz, yy, yz, zz
};

// The n pairs of the rows; their sums are added to `sums`. The rows are padded past n.
void pairs(const Pair_inputs& in, const Columns& c, int n, Pair_sums& sums);

} // namespace kestro::ewald::simd
