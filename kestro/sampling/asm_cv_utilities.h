// The collective-variable set of a string-method program: read once from a file, evaluated for
// given coordinates into values, Jacobian and the mass-weighted metric M = J^T W J, with the
// metric products and distances and the periodic wrapping of paths. One set per process.
//
// A metric is packed symmetric: element i(i-1)/2 + j (1-based) holds M(i, j), j <= i. Paths are
// ncv x npoints, column-major (one variable vector per column).
//
// Variable-set file: ncv on the first record, then ncv "&colvar" groups with the keys
// colvar_type (BOND, ANGLE, DIHEDRAL, PPLANE, MBOND, MANGLE, MDIHEDRAL, MPPLANE), atoms (4
// atom numbers), box (2 clamp bounds, reset for every group) and atoms_file (the centre list of
// a multi-centre kind); atoms, colvar_type and atoms_file carry over from the group before.
#pragma once

#include "lib/export.h"

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace kestro::asm_cv_utilities {

struct Cv_definition {
    std::int32_t kind = 0; // 1 .. 8; 0 for a keyword not recognised
    std::array<std::int32_t, 4> atoms{};
    std::array<double, 2> box{};
    std::int32_t periodic = 0;
    double period = 0;
    std::int32_t multicv_index = 0;
};

KESTRO_EXPORT extern std::int32_t ncv;
KESTRO_EXPORT extern std::int32_t msize; // ncv (ncv + 1) / 2
KESTRO_EXPORT extern std::vector<Cv_definition> cv_list;
KESTRO_EXPORT extern std::vector<double> cvs;
KESTRO_EXPORT extern std::vector<double> jacobian; // 3 natom x ncv, column i = d(cv i)/dx
KESTRO_EXPORT extern std::vector<double> m;        // packed metric

// Reads the set; a second call, a bad file or a bad entry ends the run with a message (and
// leaves the set as it was).
KESTRO_EXPORT void prepare_cvs(std::string_view file);
// x: 3 natom coordinates (A). Fills cvs, jacobian and m.
KESTRO_EXPORT void update_cvs(std::span<const double> x);
KESTRO_EXPORT void get_m(std::span<const double> jacobian, std::span<double> m);
KESTRO_EXPORT void pack_m(std::span<double> packed, std::span<const double> full);
KESTRO_EXPORT void unpack_m(std::span<double> full, std::span<const double> packed);

KESTRO_EXPORT std::vector<double> matmulp(std::span<const double> metric,
                                          std::span<const double> v);
KESTRO_EXPORT double dot_product_m(std::span<const double> a, std::span<const double> b,
                                   std::span<const double> metric);
KESTRO_EXPORT double len2_m(std::span<const double> v, std::span<const double> metric);
KESTRO_EXPORT double len_m(std::span<const double> v, std::span<const double> metric);
KESTRO_EXPORT double dist_m(std::span<const double> a, std::span<const double> b,
                            std::span<const double> metric);
KESTRO_EXPORT void normalize_m(std::span<double> v, std::span<const double> metric);

// Periodic entries wrapped into [-period/2, period/2].
KESTRO_EXPORT std::vector<double> map_periodic(std::span<const double> cv);
KESTRO_EXPORT double cv_distance2(std::span<const double> a, std::span<const double> b,
                                  std::span<const double> metric);
KESTRO_EXPORT double cv_distance(std::span<const double> a, std::span<const double> b,
                                 std::span<const double> metric);
// rows is the path's first extent; it must equal ncv.
KESTRO_EXPORT void to_period(std::span<double> path, std::int32_t rows);
KESTRO_EXPORT void to_continuous(std::span<double> path, std::int32_t rows);
KESTRO_EXPORT void to_box(std::span<double> cv);

// Test support: forgets the set and the multi-centre list, as in a fresh process.
void forget_cvs();

} // namespace kestro::asm_cv_utilities
