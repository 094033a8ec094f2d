/*
 * Rebuilds the one-electron and Fock matrices of an isolated atom pair and reduces them, with the
 * given density, to one energy. Resonance terms and then the rotated electron-core terms gather in
 * h, a packed lower triangle with B's orbitals ahead of A's. A copy of h takes on the two-electron
 * terms to become f, so h has to be complete before that copy.
 */
#include "xjq/qm2_dhc.h"

#include <array>
#include <cmath>

#include "kestro/core/fatal.h"
#include "xjq/qm2_core_core.h"
#include "xjq/qm2_fock_d.h"
#include "xjq/qm2_h1elec.h"
#include "xjq/qm2_repp.h"
#include "xjq/qm2_repp_d.h"
#include "xjq/qm2_scf.h"
#include "xjq/rotation.h"

namespace kestro {
namespace {

constexpr double bohr2_per_angstrom2 = 3.5710643119105887;
// Exactly 100 times the factor above, so the two constants must change together.
constexpr double resonance_cut_bohr2 = 357.10643119105885; // (10 A)^2

} // namespace

double qm2_dhc(const qm2_params_module::Qm2_params_type& p, const Qmqm_method& method,
               std::span<const double> density, const Two_atom_pair& in) {
    const int na = in.norbs_first, nb = in.norbs_second;
    // One atom with nine orbitals is enough to send the whole pair through the d routines.
    const bool d_pair = na > 8 || nb > 8;
    const int n = na + nb;
    // Packed blocks of up to 18 orbitals; the pair's two-electron block up to 45 x 45.
    std::array<double, 171> h{}, f{};
    const double* xa = in.coords_first;
    const double* xb = in.coords_second;
    const double w[3] = {xb[0] - xa[0], xb[1] - xa[1], xb[2] - xa[2]};
    const double r2 = w[0] * w[0] + w[1] * w[1] + w[2] * w[2];
    const double r = std::sqrt(r2), r2b = r2 * bohr2_per_angstrom2;
    // Takes 1-based indices with i >= j; H(5, 1) is element 10. A swapped pair would address a
    // different element.
    const auto H = [&](int i, int j) -> double& {
        return h[static_cast<std::size_t>(i * (i - 1) / 2 + j - 1)];
    };
    // At or beyond the cutoff only resonance is dropped; the other terms are still computed.
    if (r2b < resonance_cut_bohr2) {
        if (d_pair) {
            qm2_h1elec_d(p, method.ntypes, r2b, xa, xb, na, nb, nb + 1, 1, in.type_first,
                         in.type_second, n, h);
        } else {
            std::array<double, 81> block{};
            qm2_h1elec(p, method.ntypes, r2b, xa, xb, na, nb, block, in.type_first, in.type_second);
            // A's orbitals are the rows, which keeps the target in the lower triangle: with nb =
            // 1, a = 1..4 fills H(2, 1) to H(5, 1).
            for (int a = 1; a <= na; ++a)
                for (int b = 1; b <= nb; ++b)
                    H(nb + a, b) += block[static_cast<std::size_t>(a - 1 + 9 * (b - 1))];
        }
    }
    rotation::Rotation_table t{};
    rotation::getrotationmatrix(w, t, d_pair ? 1 : 0);
    std::array<double, 2025> wp{};
    std::array<double, 22> ri{};
    std::array<double, 20> core{};
    int count = 0;
    const Nddo_pair pair{in.first_atom, in.second_atom, in.type_first, in.type_second};
    if (d_pair) {
        count = qm2_rotate_qmqm_d(p, method.d_method, pair, in.z_first, in.z_second, xa, xb, t, wp,
                                  ri, core, nullptr);
    } else {
        qm2_rotate_qmqm(p, method.d_method, pair, xa, xb, std::span<double, 100>(wp.data(), 100),
                        count, ri, core, nullptr);
    }
    // The fifth argument is the packed 1-based position of A's first diagonal element, 15 for nb =
    // 4.
    rotation::rotatecore(nb + 1, 1, na, nb, (nb + 1) * (nb + 2) / 2, 1, core, t, h);
    const Core_pair cp{in.first_atom,  in.second_atom, in.type_first,
                       in.type_second, in.z_first,     in.z_second};
    // Needs ri[0] from the rotation call above.
    const double e_core =
        qm2_core_core_repulsion(p, method.ntypes, method.core, cp, r, 1.0 / r, ri[0]);
    // The two orientations of the pair together add its Coulomb and exchange terms.
    f = h;
    const std::span<const double> wpair(wp.data(), static_cast<std::size_t>(count));
    qm2_fock_d::w2fock_atompair(wpair, f, density, nb, na, 1, nb + 1);
    qm2_fock_d::w2fock_atompair(wpair, f, density, na, nb, nb + 1, 1);
    // Only the used triangle is passed on, 36 of 171 elements for two four-orbital atoms.
    const auto size = static_cast<std::size_t>(n * (n + 1) / 2);
    return qm2_helect(n - 1, density, std::span<const double>(h).first(size),
                      std::span<const double>(f).first(size)) +
           e_core;
}

} // namespace kestro
