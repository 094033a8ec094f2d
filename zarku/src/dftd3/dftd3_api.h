// The dispersion library's interface: a calculator prepared from the caller's options, damping
// parameters by functional name or by value, and the molecular dispersion energy and gradient.
// Coordinates in bohr, energies in hartree, gradients in hartree/bohr.
#pragma once

#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "lib/export.h"
#include "zarku/src/dftd3/dftd3_core.h"

namespace zarku::dftd3_api {

struct Dftd3_input {
    bool three_body = false;
    bool numerical_gradient = false;
    std::vector<bool> min_c6_elements;      // entry Z - 1: keep the reference of smallest CN
    std::vector<bool> max_c6_elements;      // entry Z - 1: keep the reference of largest CN
    double pair_cutoff = 94.86832980505137; // sqrt(9000) bohr
    double cn_cutoff = 40.0;                // bohr
};

struct Dftd3_calc {
    bool no_three_body = true;
    bool numerical_gradient = false;
    int version = 0;
    double s6 = 0.0, sr6 = 0.0, s8 = 0.0, sr8 = 0.0, alpha = 0.0;
    double pair_cutoff2 = 0.0, cn_cutoff2 = 0.0;
    // The reference grid and the cut-off radii: the process's own tables unless min or max
    // lists asked for a grid of the calculator's own.
    std::shared_ptr<const dftd3_core::Reference_tables> tables;
    const std::vector<double>* r0_pair = nullptr;
};

KESTRO_EXPORT void dftd3_init(Dftd3_calc& calc, const Dftd3_input& input);

// ierr 0 or 34 (no parameters for the functional and version).
KESTRO_EXPORT void dftd3_set_functional(Dftd3_calc& calc, std::string_view func, int version,
                                        bool tz, int& ierr);

// s6, sr6, s8, sr8, alpha; another count ends the run with "Invalid number of custom
// parameters".
KESTRO_EXPORT void dftd3_set_params(Dftd3_calc& calc, std::span<const double> params, int version);

// The dispersion energy of the n atoms (coords 3 x n, izp atomic numbers 1 to 94) and, when
// grads is not empty, its gradient (3 x n). Atomic numbers outside 1 to 94, a count that does
// not fit the arrays and non-finite coordinates end the run naming them.
KESTRO_EXPORT void dftd3_dispersion(const Dftd3_calc& calc, std::span<const double> coords,
                                    std::span<const int> izp, double& disp,
                                    std::span<double> grads);

// The dispersion energy of a periodic cell (cell 3 x 3, column k lattice vector k, bohr) and,
// when grads (3 x n) and stress (3 x 3, hartree/bohr^3) are given, its gradient and the stress
// -W / V. Giving only one of the two, a singular or non-finite cell and a cell that needs more
// than 1000 images along a lattice vector end the run naming them.
KESTRO_EXPORT void dftd3_pbc_dispersion(const Dftd3_calc& calc, std::span<const double> xyz,
                                        std::span<const int> iz, std::span<const double> cell,
                                        double& energy, std::span<double> grads = {},
                                        std::span<double> stress = {});

// Atomic number of an element symbol, 0 when none.
KESTRO_EXPORT int get_atomic_number(std::string_view species);

} // namespace zarku::dftd3_api
