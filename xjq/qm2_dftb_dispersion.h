// Slater-Kirkwood dispersion between the QM atoms of SCC-DFTB: per-element tables (one column per
// count of neighbours within 1.2 A) read once, or per-atom values from DISP.INP; atom and pair
// parameters renewed from the geometry at every energy evaluation (with a trace in DISP.CHEK);
// the damped -C6/r^6 pair energy and its gradient.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace kestro::qm2_dftb_dispersion {

// Reads the element tables of the n atoms' types from path (or DISP.INP of the working
// directory) and writes the report.
void dispersionread(std::int32_t n, std::int32_t ntypes, std::span<const std::int32_t> izp,
                    std::string_view path);
// Atom parameters from the neighbour counts of qm_positions and the pair tables C6, R0.
void dispersion_params(std::int32_t n, std::span<const std::int32_t> izp);
// edisp (hartree) of the atoms at coords (3, n; A).
void dispersion_energy(std::int32_t n, std::span<const double> coords);
// Adds the dispersion gradient (hartree/bohr) at qm_positions to grad (3, n).
void dispersion_grad(std::int32_t n, std::span<double> grad);

// The pair function of distance r (A) with A = c3/R0^c1, B = c5 R0^6/2 (per unit C6, eV).
void dis_e(double r, double a, double b, double& e);
// Its Cartesian derivative for the separation x (3) scaled to hartree/bohr.
void dis_gr(double r, double a, const double x[3], double b, double g[3]);

} // namespace kestro::qm2_dftb_dispersion
