/*
 * Forms the forces that a Gaussian charge exerts through the density, once analytically and once
 * by finite differences as a check on the same quantity. The analytic path lists the shell pairs,
 * contracts each with exponent-weighted copies, and combines raised and lowered integrals into
 * derivatives for the two basis centres; the charge's own share follows from those. The numerical
 * path moves one coordinate at a time and evaluates the energy again with the density held fixed.
 * Both add to the gradient arrays of the SCF record, so those must hold valid values beforehand.
 */
#include <algorithm>
#include <cmath>
#include <vector>

#include "zarku/src/modules/basis.h"
#include "zarku/src/modules/calculated.h"
#include "zarku/src/modules/linear_algebra.h"
#include "zarku/src/modules/lri.h"
#include "zarku/src/modules/lri_internal.h"
#include "zarku/src/modules/method.h"
#include "zarku/src/modules/molecule.h"
#include "zarku/src/subs/eri_screen.h"

namespace zarku {

namespace {

namespace bas = zarku_basis_module;
namespace calc = zarku_calculated_module;
namespace mol = zarku_molspec_module;

// Gradient entries of centre ic: QM atom ic, or point charge ic - natom.
double* centre_entries(int ic) {
    auto& q = calc::zarku_qm_struct;
    if (ic <= mol::natom)
        return q.gradient.data() + 3 * static_cast<std::size_t>(ic - 1);
    // Point charges are numbered after the atoms: with natom = 3, ic = 5 is the second charge and
    // starts at entry 3.
    return q.extchg_gradient.data() + 3 * static_cast<std::size_t>(ic - mol::natom - 1);
}

} // namespace

// Returns a copy, so later changes to the record do not reach it. denseb is added only when its
// size matches dense; otherwise dense alone is returned.
std::vector<double> total_scf_density() {
    const auto& q = calc::zarku_qm_struct;
    std::vector<double> p(q.dense.begin(), q.dense.end());
    if (zarku_method_module::zarku_method.unrst && q.denseb.size() == q.dense.size())
        for (std::size_t k = 0; k < p.size(); ++k)
            p[k] += q.denseb.data()[k];
    return p;
}

// Each derivative is one integral with a power raised, from a weighted store, minus one with it
// lowered, from the plain store. The outputs are only added to, so atom_grad and centre_grad may
// refer to the same atom's entries.
void add_lri_gradient(const Lri_pairs& pairs, const Gaussian_charge& g, double threshold,
                      kestro::View2<const double> P, std::span<double> atom_grad,
                      double* centre_grad, Lri_work& w) {
    using namespace lri_detail;
    const auto& katom = bas::zarku_basis.katom;
    const double root_s0 = std::sqrt(lri_self_bound(g.zeta, g.Q));
    for (const Eri_shell_pair& p : pairs.list.pairs) {
        if (!(root_s0 * p.bound > threshold))
            continue;
        const Pair_stores st = contract_pair(pairs.list, p, g, true, w);
        // An off-diagonal pair is listed once but stands for both (i, j) and (j, i) of the
        // symmetric P. A diagonal pair loops over all its i and j and already has both.
        const double f = p.s == p.t ? 1.0 : 2.0;
        double* ga = &atom_grad[3 * static_cast<std::size_t>(katom[p.s - 1] - 1)];
        double* gb = &atom_grad[3 * static_cast<std::size_t>(katom[p.t - 1] - 1)];
        const double* A = p.A.data();
        const double* B = p.B.data();
        for (int lJ = p.qstart_t; lJ <= p.qfinal_t; ++lJ)
            for (int lI = p.qstart_s; lI <= p.qfinal_s; ++lI) {
                const double* S = st.at(lI, lJ, 0);
                const double* Sa = st.at(lI, lJ, 1);
                const double* Sb = st.at(lI, lJ, 2);
                const Functions fi = shell_part(p.s, lI), fj = shell_part(p.t, lJ);
                for (int i = fi.first; i <= fi.last; ++i) {
                    const auto ti = powers(i);
                    for (int j = fj.first; j <= fj.last; ++j) {
                        const double pij = P(i, j);
                        if (pij == 0.0)
                            continue;
                        const auto tj = powers(j);
                        // cons belongs to the undifferentiated functions and stays the same for
                        // the raised and lowered terms, which pair_value returns without it.
                        const double scale = f * pij * cons(i) * cons(j);
                        for (int d = 0; d < 3; ++d) {
                            // d/dA of x_A^l e^(-a r_A^2) = 2a x^(l+1) e - l x^(l-1) e
                            auto up = ti, dn = ti;
                            up[d] += 1;
                            double da = pair_value(A, B, up, tj, Sa);
                            // A zero power has no lowered term, and the test keeps negative powers
                            // out of the recurrence. For power 2 the lowered integral is taken
                            // twice.
                            if (ti[d] > 0) {
                                dn[d] -= 1;
                                da -= ti[d] * pair_value(A, B, dn, tj, S);
                            }
                            auto upj = tj, dnj = tj;
                            upj[d] += 1;
                            double db = pair_value(A, B, ti, upj, Sb);
                            if (tj[d] > 0) {
                                dnj[d] -= 1;
                                db -= tj[d] * pair_value(A, B, ti, dnj, S);
                            }
                            ga[d] += scale * da;
                            gb[d] += scale * db;
                            // The integral depends only on the relative positions of A, B and C,
                            // so its three derivatives sum to zero and C takes minus the sum of
                            // the other two.
                            centre_grad[d] -= scale * (da + db);
                        }
                    }
                }
            }
    }
}

namespace zarku_lri_grad_module {

// When ic is a QM atom, its entries receive both its basis-function share and the charge's share.
void compute_lri_grad(const double* C, double zeta, double Q, int ic) {
    auto& q = calc::zarku_qm_struct;
    const Gaussian_charge g = gaussian_charge(C, zeta, Q);
    Lri_pairs pairs;
    build_lri_pairs(pairs);
    Lri_work w;
    const std::vector<double> p = total_scf_density();
    const int n = bas::nbasis;
    add_lri_gradient(
        pairs, g, zarku_method_module::zarku_method.attractioncutoff,
        kestro::View2<const double>(p.data(), n, n),
        std::span<double>(q.gradient.data(), static_cast<std::size_t>(q.gradient.size())),
        centre_entries(ic), w);
}

// The density is copied first and stays fixed, so the differences hold no response of the density.
// Every coordinate costs two full builds of the operator.
void compute_lri_numgrad(const double* C, double zeta, double Q, int ic) {
    auto& q = calc::zarku_qm_struct;
    const int n = bas::nbasis;
    const std::vector<double> p = total_scf_density();
    // A single-precision step of 2e-5 bohr.
    const double h = static_cast<double>(2.0e-5f);
    double centre[3] = {C[0], C[1], C[2]};
    auto energy = [&] {
        // compute_lri adds to o, so without this the energy would include the contributions
        // already there.
        q.o.zero();
        zarku_lri_module::compute_lri(centre, zeta, Q);
        // compute_lri fills only the blocks with II <= JJ, so the matrix is made symmetric before
        // the sum over all elements with P.
        linear_algebra::copysym(q.o.data(), n);
        return linear_algebra::sum2mat(p.data(), q.o.data(), n);
    };
    // x is a reference to the live coordinate, and the primitive-pair tables depend on the
    // geometry, so they are rebuilt after every move. The saved value is put back rather than h
    // added again, which keeps rounding from building up.
    auto difference = [&](double& x) {
        const double x0 = x;
        x = x0 + h;
        zarku_cshell_eri_module::get_eri_precomputables();
        const double ep = energy();
        x = x0 - h;
        zarku_cshell_eri_module::get_eri_precomputables();
        const double em = energy();
        x = x0;
        zarku_cshell_eri_module::get_eri_precomputables();
        return (ep - em) / (2.0 * h);
    };
    // centre is a separate copy, so moving an atom does not carry the charge along even when it
    // sits on that atom; the loop below adds that share.
    for (int a = 1; a <= mol::natom; ++a)
        for (int k = 0; k < 3; ++k)
            q.gradient(3 * (a - 1) + k + 1) +=
                difference(mol::xyz[3 * static_cast<std::size_t>(a - 1) + k]);
    double* gc = centre_entries(ic);
    for (int k = 0; k < 3; ++k)
        gc[k] += difference(centre[k]);
}

} // namespace zarku_lri_grad_module

} // namespace zarku
