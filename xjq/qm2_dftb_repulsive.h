// The short-range repulsive pair potential of SCC-DFTB from the spline tables of the
// Slater-Koster files: an exponential head below the first knot, cubic pieces, a fifth-order
// last piece and zero past the cut-off; its region sum and gradient.
#pragma once

#include <cstdint>
#include <span>

namespace kestro::qm2_dftb_repulsive {

// V_ab(r) (hartree) and dV_ab/dr (hartree/bohr) of the ordered type pair (a, b) at r (bohr).
double dftb_repen(double r, int a, int b);
double dftb_grdrep(double r, int a, int b);

// The repulsive energy (hartree) of n atoms of types izp at coords (3, n; A).
void dftb_repulsive(std::int32_t n, std::span<const std::int32_t> izp,
                    std::span<const double> coords, double& erep);
// Adds the repulsive gradient (hartree/bohr) to grad (3, n).
void dftb_repulsivegrd(std::int32_t n, std::span<const std::int32_t> izp,
                       std::span<const double> coords, std::span<double> grad);

} // namespace kestro::qm2_dftb_repulsive
