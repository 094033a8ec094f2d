// The LES adjust-list correction of the Ewald sum: with PME and without path integrals the
// electrostatics see plain charges, and each pair of the adjust list (unexcluded, factor away
// from 1) gets (factor - 1) times its bare Coulomb term here. A pair of factor 0 (copies of one
// atom, which may sit at or near one point) is left out of the direct sum instead, and this sum
// takes away its reciprocal part, -erf(beta r) / r q_i q_j, in a form without cancellation at
// any r (the limit -2 beta / sqrt(pi) q_i q_j with no force at r = 0): the direct erfc term and
// a bare -1/r would each grow as 1/r and leave their rounding in the forces.
#include <cmath>

#include "kestro/core/ew_cntrl.h"
#include "kestro/core/lesi.h"
#include "kestro/core/lesr.h"
#include "kestro/ewald/erfc.h"
#include "kestro/ewald/ewald_force.h"
#include "kestro/output/debug_options.h"

namespace kestro::ewald {

void nb_adjust_les_body(const double* charge, double& energy, const double* x, double* frc,
                        double* virial) {
    const auto& li = les::lesi;
    const std::int32_t ntyp = li.les_ntyp;
    const std::int32_t* type = li.les_type.data();
    const double* fac = les::lesr.les_fac.data();
    double e = 0;
    double v0 = 0, v1 = 0, v2 = 0, v4 = 0, v5 = 0, v8 = 0;
    const double beta = ewald::pme_pars_real.ew_coeff;
    for (std::int32_t k = 0; k < li.les_nadj; ++k) {
        const std::int32_t i = li.les_adj_i[static_cast<std::size_t>(k)];
        const std::int32_t j = li.les_adj_j[static_cast<std::size_t>(k)];
        const double lfac = fac[(type[i - 1] - 1) * ntyp + type[j - 1] - 1];
        const double* xi = x + 3 * (i - 1);
        const double* xj = x + 3 * (j - 1);
        // The stored positions, no image: the list is made of pairs of one molecule.
        const double d0 = xj[0] - xi[0], d1 = xj[1] - xi[1], d2 = xj[2] - xi[2];
        const double r2 = d0 * d0 + d1 * d1 + d2 * d2;
        const double qq = charge[i - 1] * charge[j - 1];
        double ep = 0, df = 0;
        if (lfac == 0.0) {
            double g = 0, dg_over_x = 0;
            erf_over_x(beta * std::sqrt(r2), g, dg_over_x);
            ep = -qq * beta * g;
            df = qq * beta * beta * beta * dg_over_x;
        } else if (r2 == 0.0) {
            // A factor other than 0 meets the pair at r = 0: not finite, which the run refuses.
            e += qq * lfac / r2;
            continue;
        } else {
            ep = qq * (lfac - 1.0) / std::sqrt(r2);
            df = ep / r2;
        }
        e += ep;
        const double f0 = df * d0, f1 = df * d1, f2 = df * d2;
        double* fi = frc + 3 * (i - 1);
        double* fj = frc + 3 * (j - 1);
        fj[0] += f0, fj[1] += f1, fj[2] += f2;
        fi[0] -= f0, fi[1] -= f1, fi[2] -= f2;
        v0 -= d0 * f0, v1 -= d1 * f0, v2 -= d2 * f0;
        v4 -= d1 * f1, v5 -= d2 * f1, v8 -= d2 * f2;
    }
    energy = e;
    const double full[9] = {v0, v1, v2, v1, v4, v5, v2, v5, v8};
    for (int k = 0; k < 9; ++k)
        virial[k] = full[k];
}

void nb_adjust_les(const double* charge, double& energy, const double* x, double* frc,
                   std::int32_t /*natom*/, double* virial, std::int32_t use_pme) {
    if (flocntrl.term_adjust == 0 || use_pme == 0)
        return;
    nb_adjust_les_body(charge, energy, x, frc, virial);
}

} // namespace kestro::ewald
