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

// Pair and triple terms shared by the molecular and the periodic sums.
namespace kernels {
// The counting function of the coordination number (covalent radii sum rco) and its derivative
// by r.
double count(double rco, double r);
double dcount(double r, double rco);
// Raw C6 and C8 sums of one pair of versions 3 to 6 at distance r.
void two_body(const Settings& s, double r, double r0, double c6, double c8, Energy_terms& e);
// The angular factor of the three-body term from the three squared distances.
double angular(double a, double b, double c);
// C9 A / (abc)^(3/2) / (1 + 6 tt), tt the damping ratio.
double triple_energy(double a, double b, double c, double c9, double tt);
// D2: e = f / r^6 per unit C6 (r0 already scaled) and de/dr.
struct D2_slope {
    double e, dedr;
};
D2_slope d2_slope(double alpha6, double r, double r0);
// Versions 3 to 6: p, the scaled energy per unit C6 (the pair energy is -C6 p), and x = -dE/dr
// at fixed C6; qq = Q_a Q_b.
struct Pair_slope {
    double p, x;
};
Pair_slope pair_slope(const Settings& s, double r, double r0, double qq, double c6);
// The triple energy of triple_energy with tt = (0.75 rav)^-alpha, and its derivatives by the
// distances of the pairs a, b and c.
struct Triple_slope {
    double e3, xa, xb, xc;
};
Triple_slope triple_slope(double a, double b, double c, double c9, double tt, double alpha);
} // namespace kernels

// Periodic cells: column k of the 3 x 3 column-major cell is lattice vector k (bohr).
using Reps = std::array<int, 3>;
KESTRO_EXPORT void abc_to_xyz(std::span<const double> abc, std::span<double> xyz,
                              std::span<const double> cell, int nat);
// Fractional coordinates, each reduced by its truncating remainder into (-1, 1).
KESTRO_EXPORT void xyz_to_abc(std::span<const double> xyz, std::span<double> abc,
                              std::span<const double> cell, int nat);
KESTRO_EXPORT void inv_cell(std::span<const double> cell, std::span<double> cell_inv);
KESTRO_EXPORT double determinant(std::span<const double> m);
KESTRO_EXPORT double vectorsize(std::span<const double> v);
KESTRO_EXPORT void kreuzprodukt(std::span<const double> a, std::span<const double> b,
                                std::span<double> c);
// Plane spacings inside the cut-off sphere of squared radius r2cut, per lattice direction.
KESTRO_EXPORT void set_criteria(double r2cut, std::span<const double> cell,
                                std::array<double, 3>& reach);
// Repetitions of the cell a lattice sum covers: int(reach) + 1 per direction.
KESTRO_EXPORT Reps repetitions(const std::array<double, 3>& reach);

// Periodic coordination numbers (images counted, an atom's own images included).
KESTRO_EXPORT void pbcncoord(int n, std::span<const double> rcov, std::span<const int> iz,
                             std::span<const double> xyz, std::span<const double> cell,
                             const Reps& reps_cn, double cn_cutoff2, std::span<double> cn);

struct Pbc_sums {
    double sum_c6 = 0.0, sum_c8 = 0.0, sum_3b = 0.0;
};
// The periodic sums; the energy is -(s6 sum_c6 + s8 sum_c8) - sum_3b. s.alpha8 is alpha + 2.
KESTRO_EXPORT Pbc_sums pbcedisp(const Settings& s, int n, std::span<const double> xyz,
                                std::span<const int> iz, std::span<const double> cell,
                                const Reps& reps_pair, const Reps& reps_cn);
// The periodic three-body sum from the roots of the pair C6 (at lin(i, j) - 1).
KESTRO_EXPORT double pbcthreebody(std::span<const double> xyz, std::span<const double> cell, int n,
                                  std::span<const int> iz, const Reps& reps_cn, double cn_cutoff2,
                                  std::span<const double> c6_root, const double* r0_pair);
// Gradient (3 x n, added to on the analytic paths, overwritten by the numerical one) and the
// derivative of the energy by the cell matrix (stress, 3 x 3, set), with the energy and the sum
// of |g|.
KESTRO_EXPORT void pbcgdisp(const Settings& s, int n, std::span<const double> xyz,
                            std::span<const int> iz, bool numerical_gradient, bool verbose,
                            std::span<double> grads, double& energy, double& gradnorm,
                            std::span<double> stress, std::span<const double> cell,
                            const Reps& reps_pair, const Reps& reps_cn);

// Atomic number of an element symbol (its first two letters, any case), 0 when none.
KESTRO_EXPORT void elem(std::string_view string, int& z);

// Writes the reason on the run log, creates the empty file "dscf_problem" in the working folder
// and ends the run through the engine's fatal exit.
[[noreturn]] KESTRO_EXPORT void stoprun(std::string_view text);

} // namespace zarku::dftd3_core
