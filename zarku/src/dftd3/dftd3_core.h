// The D3 dispersion core for molecules: the reference grid of every element pair made from the
// reference C6 list, the pair cut-off radii, the per-element factors, coordination numbers, the
// C6 interpolation with its derivatives, and the dispersion energy and gradient of versions 2
// (D2) to 6 (D3 with zero, Becke-Johnson, modified zero and modified Becke-Johnson damping) with
// the optional three-body term. Bohr and hartree throughout.
#pragma once

#include <array>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "lib/export.h"
#include "zarku/src/dftd3/dftd3_data.h"

namespace zarku::dftd3_common {
// Packed reference indices to atomic numbers (in place) and reference numbers.
KESTRO_EXPORT void limit(int& ia, int& ja, int& refa, int& refb);
} // namespace zarku::dftd3_common

namespace zarku::dftd3_core {

using dftd3_pars::max_elements;
using dftd3_pars::max_refs;

// One entry of the reference grid: C6 of reference r1 of Z1 with reference r2 of Z2 and the two
// references' coordination numbers; -1 in all three where no row fills it.
struct Reference_pair {
    double c6 = -1.0, cn1 = -1.0, cn2 = -1.0;
};

// The reference grid (Z1, Z2, r1, r2) and the reference count of every element.
struct Reference_tables {
    std::vector<Reference_pair> grid =
        std::vector<Reference_pair>(max_elements * max_elements * max_refs * max_refs);
    std::array<int, max_elements> n_ref{};
    const Reference_pair& at(int z1, int z2, int r1, int r2) const {
        return grid[index(z1, z2, r1, r2)];
    }
    Reference_pair& at(int z1, int z2, int r1, int r2) { return grid[index(z1, z2, r1, r2)]; }
    static std::size_t index(int z1, int z2, int r1, int r2) {
        return static_cast<std::size_t>(((z1 - 1) * max_elements + (z2 - 1)) * max_refs + r1 - 1) *
                   max_refs +
               static_cast<std::size_t>(r2 - 1);
    }
};

// The grid from the reference list; flagged elements (entry Z - 1 of a list) collapse to the
// reference with the smallest (min) or largest (max) coordination number.
KESTRO_EXPORT Reference_tables copyc6(bool min_mode, std::span<const bool> min_list, bool max_mode,
                                      std::span<const bool> max_list);
// The grid without flagged elements, made once for the process.
KESTRO_EXPORT std::shared_ptr<const Reference_tables> default_tables();

// Pair cut-off radii R0 (94 x 94, bohr, symmetric), with the Å length of one bohr.
KESTRO_EXPORT std::vector<double> setr0ab(double bohr_in_angstrom);
// The radii at 0.52917726 Å per bohr, made once for the process.
KESTRO_EXPORT const std::vector<double>& default_r0();

// Q_Z = sqrt(0.5 <r^4>/<r^2> sqrt(Z)) and 4/3 of the covalent radii in bohr, by Z - 1.
KESTRO_EXPORT const std::array<double, max_elements>& r2r4();
KESTRO_EXPORT const std::array<double, max_elements>& rcov();

// Number of the unordered pair (i, j), i = j included, from 1.
inline int lin(int i, int j) {
    const int m = std::max(i, j), k = std::min(i, j);
    return m * (m - 1) / 2 + k;
}

// Coordination numbers of the n atoms (iz atomic numbers, xyz 3 x n).
KESTRO_EXPORT void ncoord(int n, std::span<const double> rcov, std::span<const int> iz,
                          std::span<const double> xyz, std::span<double> cn, double cn_cutoff2);

// Interpolated C6 of elements za, zb at coordination numbers cna, cnb.
KESTRO_EXPORT double getc6(const Reference_tables& t, int za, int zb, double cna, double cnb);

// C6 and its derivatives by the two coordination numbers.
KESTRO_EXPORT void get_dc6_dcnij(const Reference_tables& t, int nrefa, int nrefb, double cna,
                                 double cnb, int za, int zb, double& c6, double& dc6a,
                                 double& dc6b);

// What a dispersion evaluation needs besides the molecule.
struct Settings {
    const Reference_tables* tables = nullptr;
    const double* r0 = nullptr; // 94 x 94
    double s6 = 1.0, s8 = 0.0, sr6 = 1.0, sr8 = 1.0, sr10 = 1.0;
    double alpha6 = 14.0, alpha8 = 16.0, alpha10 = 18.0;
    int version = 3;
    bool no_three_body = true;
    double pair_cutoff2 = 9000.0;
    double cn_cutoff2 = 1600.0;
};

struct Energy_terms {
    double e6 = 0.0, e8 = 0.0, e10 = 0.0, e12 = 0.0, e3body = 0.0;
};

// The energy sums; the dispersion energy is -s6 e6 - s8 e8 - e3body.
KESTRO_EXPORT Energy_terms edisp(const Settings& s, int n, std::span<const double> xyz,
                                 std::span<const int> iz);

// Adds dE/dx (3 x n) to g, analytically or by central differences, with the energy of its own
// in disp and the sum of |g| in gnorm; atoms marked in fixed (when given) get a zero gradient.
KESTRO_EXPORT void gdisp(const Settings& s, int n, std::span<const double> xyz,
                         std::span<const int> iz, bool numerical_gradient, bool verbose,
                         std::span<double> g, double& disp, double& gnorm,
                         std::span<const bool> fixed);

// The damping parameters of `func` for `version` (2 to 6; tz picks the second zero-damping
// table): the version's defaults, then the table row. ierr 34 when the table has no such name;
// a version outside 2 to 6 writes nothing.
KESTRO_EXPORT void setfuncpar(std::string_view func, int version, bool tz, double& s6, double& sr6,
                              double& s8, double& sr8, double& alpha, int& ierr);

// Atomic number of an element symbol (its first two letters, any case), 0 when none.
KESTRO_EXPORT void elem(std::string_view string, int& z);

// Writes the reason on the run log, creates the empty file "dscf_problem" in the working folder
// and ends the run through the engine's fatal exit.
[[noreturn]] KESTRO_EXPORT void stoprun(std::string_view text);

} // namespace zarku::dftd3_core
