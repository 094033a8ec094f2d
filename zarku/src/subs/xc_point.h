// What the exchange-correlation quadrature and its gradient share at one grid point: the job's
// functionals (the libxc list, or the built-in closed-shell B3LYP) with the energy density and
// the derivatives they give, and the values of a bin's basis functions at the point.
#pragma once

#include <memory>
#include <vector>

#include "zarku/src/modules/libxc_setup.h"

namespace zarku::xc_point {

// The job's libxc functionals, set up for one quadrature and released with the object.
class Job_functionals {
public:
    explicit Job_functionals(bool polarized);
    bool library() const { return library_; }
    const std::vector<std::unique_ptr<libxc::Functional>>& list() const { return list_; }

private:
    bool library_ = false;
    std::vector<std::unique_ptr<libxc::Functional>> list_;
};

// Points whose (spin) density is below this are left out: a ten-thousandth of the job's
// MATRIXZERO, where a point's share of the energy is far below 1e-10 hartree, so that leaving
// points out as the atoms move makes no jump that counts.
double density_floor();

// Closed shell at alpha density ra with gradient ga: energy density e, v = de/drho and the
// multiplier w of grad rho_a in the matrix element (4 de/dsigma).
struct Closed_xc {
    double e = 0.0, v = 0.0, w = 0.0;
};
Closed_xc closed_point(const Job_functionals& f, double ra, const double ga[3]);

// Open shell (libxc): e, v_a, v_b and the gradient multipliers G_a = 2 s_aa grad rho_a +
// s_ab grad rho_b, G_b = 2 s_bb grad rho_b + s_ab grad rho_a.
struct Open_xc {
    double e = 0.0, va = 0.0, vb = 0.0;
    double ga[3] = {0, 0, 0}, gb[3] = {0, 0, 0};
};
Open_xc open_point(const Job_functionals& f, double ra, double rb, const double ga[3],
                   const double gb[3]);

// Values and first derivatives of the functions of bin `bin` at (x, y, z) into the per-point
// basis arrays.
void basis_at_point(int bin, double x, double y, double z);

} // namespace zarku::xc_point
