/*
 * Removes from the potentials and fields what each atom's own screened multipoles produce at its
 * own position. The functions read the Ewald coefficient and the multipole range anew on each call
 * and subtract in place, so each must run once per accumulated sum.
 */
#include "kestro/pgm/pol_gauss_self.h"

#include "kestro/core/ew_cntrl.h"
#include "kestro/pgm/pol_gauss_multipoles.h"

namespace kestro::pol_gauss_self {

namespace {

namespace mp = pol_gauss_multipoles;

double beta() {
    return ewald::pme_pars_real.ew_coeff;
}

// The atoms of the multipole range, 0-based.
template <class F> void each_atom(std::int32_t natom, F&& f) {
    // The range is 1-based and inclusive, clipped to 1..natom: start 3, end 6 and natom 5 give
    // indices 2, 3 and 4.
    for (std::int32_t i = mp::start_multipoles; i <= mp::end_multipoles && i <= natom; ++i)
        if (i >= 1)
            f(static_cast<std::size_t>(i - 1));
}

} // namespace

double self_b0(double b) {
    return 2.0 * b / 1.7724538509055159;
}

double self_kappa(double b) {
    return 4.0 * b * b * b / 5.317361552716548;
}

void pgm_self_ene_frc(std::int32_t natom, std::span<const double> induced,
                      std::span<double> potential) {
    const double b0 = self_b0(beta()), kappa = self_kappa(beta());
    each_atom(natom, [&](std::size_t i) {
        const double* g = &mp::global_multipole[10 * i];
        double* phi = &potential[10 * i];
        phi[0] -= b0 * g[0];
        for (int a = 0; a < 3; ++a) {
            phi[1 + a] -= kappa * (g[1 + a] + induced[3 * i + a]);
            // Near zero the screening function is b0 - kappa r^2 / 2, whose second derivative is
            // -kappa; subtracting it gives the plus sign. The mixed derivatives vanish there, so
            // slots 7 to 9 stay untouched.
            phi[4 + a] += kappa * g[0];
        }
    });
}

void pgm_self_perm_field(std::int32_t natom, std::span<double> field) {
    const double kappa = self_kappa(beta());
    each_atom(natom, [&](std::size_t i) {
        for (int a = 0; a < 3; ++a)
            field[3 * i + a] -= kappa * mp::global_multipole[10 * i + 1 + a];
    });
}

void pgm_self_dipole_field(std::int32_t natom, std::span<const double> dipoles,
                           std::span<double> field) {
    const double kappa = self_kappa(beta());
    each_atom(natom, [&](std::size_t i) {
        for (int a = 0; a < 3; ++a)
            field[3 * i + a] -= kappa * dipoles[3 * i + a];
    });
}

} // namespace kestro::pol_gauss_self
