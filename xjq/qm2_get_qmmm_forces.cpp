/*
 * Adds the gradient of the QM-MM interaction to both sides, the QM atoms and the MM points of the
 * pair list. The entry point checks the global records and builds a pair list, which a loop over
 * QM atoms and MM points walks, choosing a kernel by orbital count: closed formulas for 1 and 4
 * orbitals, central differences for 9. The kernels form an unswitched gradient in eV/A and its
 * energy, then share one last step that applies the switching and converts units. Each pair
 * gradient refers to the QM atom and is subtracted from the MM point. An optional OPNQ term
 * follows.
 */
#include "xjq/qm2_get_qmmm_forces.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "kestro/core/fatal.h"
#include "kestro/qmmm/qm2_struct.h"
#include "kestro/qmmm/qmmm_nml.h"
#include "kestro/qmmm/qmmm_struct.h"
#include "xjq/opnq.h"
#include "xjq/qm2_calc_rij_and_eqns.h"
#include "xjq/qm2_mulliken.h"
#include "xjq/qm2_scf.h"

namespace kestro {
namespace {

constexpr double ev_to_kcal = 23.061;
constexpr double hartree = 27.21;
constexpr double half_hartree = 13.605;
constexpr double angstrom_per_bohr = 0.529177249;
constexpr double bohr_per_angstrom = 1.8897259885789233;
// The squared factor appears because the integrals use bohr while the coordinates are in A: one
// factor converts the derivative, the other comes from writing the distance in bohr as a multiple
// of delta.
constexpr double ss_slope = 97.16865992708712;      // 27.21 x bohr^2 per A^2
constexpr double half_slope = 48.58432996354356;    // 13.605 x bohr^2 per A^2
constexpr double quarter_slope = 24.29216498177178; // 6.8025 x bohr^2 per A^2
constexpr double mm_core_exponent = 5.0;

// Derivatives of the local integrals along the pair vector: d(I)/dx_c = coefficient * delta_c.
struct Radial {
    double ss = 0, s_sigma = 0, sigma_sigma = 0, pi_pi = 0;
};

Radial radial_derivatives(const Qmmm_local& l, bool heavy) {
    const double* R = l.rows;
    const auto cube = [](double x) { return x * x * x; };
    Radial d;
    d.ss = -ss_slope * cube(R[5]);
    if (!heavy)
        return d;
    // The shifted distances rb + d1 and rb - d1 do not cancel against 1/r, so these terms need kb
    // = bohr_per_angstrom / r explicitly.
    const double rb = bohr_per_angstrom * l.r, kb = bohr_per_angstrom * l.rinv;
    d.s_sigma = half_hartree * kb * ((rb - l.d1) * cube(R[7]) - (rb + l.d1) * cube(R[6]));
    // The R[9] and R[10] terms are split into a part proportional to the distance, which takes the
    // constant quarter_slope, and a part from the shift, which takes kb and enters with opposite
    // signs.
    d.sigma_sigma = d.ss + half_slope * cube(R[8]) - quarter_slope * (cube(R[9]) + cube(R[10])) +
                    half_hartree * kb * l.d2 * (cube(R[10]) - cube(R[9]));
    d.pi_pi = d.ss + half_slope * (cube(R[8]) - cube(R[11]));
    return d;
}

// The core-core term's derivative coefficient (eV/A^2, times delta_c) and its energy (eV).
double core_core_slope(const qm2_params_module::Qm2_params_type& p, const Qmmm_interaction& how,
                       const Qmmm_pair_input& in, const Qmmm_local& l, double dss, int column,
                       double& energy) {
    // The energy is filled in on both branches, since the switching needs it beside the slope. The
    // slope must remain the derivative of the same expression that qmmm_core_core evaluates, so a
    // change to one calls for a change to the other.
    const double q = in.xyzq_mm[3];
    const double z = p.atom_core_chg(in.qm_index);
    energy = qmmm_core_core(p, how, in, l, -q * l.ss, column);
    if (how.modified) {
        // Two scale factors per atom type, picked by column: type 3 uses elements 5 and 6. The
        // return value is the derivative of q z ss + |q| z ss (exp(-f2 r) - exp(-f1 r)), divided
        // by r so that it can multiply delta.
        const double f1 = p.mmx_scale_f1(2 * (in.type - 1) + column);
        const double f2 = p.mmx_scale_f2(2 * (in.type - 1) + column);
        const double e1 = std::exp(-f1 * l.r), e2 = std::exp(-f2 * l.r);
        const double aq = std::abs(q) * z;
        return q * z * dss + aq * (dss * (e2 - e1) + l.ss * (f1 * e1 - f2 * e2) * l.rinv);
    }
    const double qz = q * z, aqz = std::abs(qz);
    const double alpha = p.atom_alpha(in.qm_index);
    // Product rule on q z ss + |q z| ss (exp_qm + exp_mm): the first two terms differentiate ss,
    // the last the exponentials, with decay constants alpha and 5.0. The exponentials take the
    // absolute charge, so their sign does not follow that of the MM charge.
    double slope = qz * dss + aqz * (l.exp_qm + l.exp_mm) * dss -
                   aqz * l.ss * (alpha * l.exp_qm + mm_core_exponent * l.exp_mm) * l.rinv;
    // Derivative of (z q / r) sum K exp(-L (r - M)^2). Inside the sum, 2 L d / r comes from the
    // Gaussian and 1/r^2 from the 1/r prefactor. Each type has four slots, so type 2 begins at
    // element 5. Terms with an exponent of 30 or more are dropped, where exp(-30) is about 1e-13.
    if (how.gaussians) {
        double sum = 0;
        for (int k = 1; k <= p.gauss_count(in.type); ++k) {
            const std::int64_t at = 4 * std::int64_t{in.type - 1} + k;
            const double d = l.r - p.gauss_m(at), L = p.gauss_l(at);
            const double arg = L * d * d;
            if (arg < 30.0)
                sum += p.gauss_k(at) * std::exp(-arg) * (2.0 * L * d * l.rinv + l.rinv * l.rinv);
        }
        slope -= z * q * l.rinv * sum;
    }
    return slope;
}

// The switched pair gradient (kcal/(mol A)) from the unswitched one g0 (eV/A) and energy e0.
void finish(const Qmmm_interaction& how, const Qmmm_pair_input& in, const Qmmm_local& l,
            const double* delta, const double* g0, double e0, double q_mull, double* out) {
    // Without switching, only the unit conversion is left; q_mull and e0 are not used, which is
    // why callers may pass zero for them.
    if (!how.switching) {
        for (int c = 0; c < 3; ++c)
            out[c] = ev_to_kcal * g0[c];
        return;
    }
    // The defaults cover distances up to r_lo, where the result is the plain pair gradient. At
    // r_hi and beyond s is 0 and ds stays 0, leaving just the point-charge term.
    double s = 1.0, ds = 0.0;
    if (l.r >= how.r_hi) {
        s = 0.0;
    } else if (l.r > how.r_lo) {
        qm2_switch_func(l.r, how.r_lo, how.r_hi, s);
        qm2_switch_derv(l.r, how.r_lo, how.r_hi, ds);
    }
    // Differentiates s e0 + (1 - s) ec, where ec is the Coulomb energy of the MM charge with the
    // Mulliken charge. The factor 27.21 x 0.529177249 = 14.399 eV A gives, for charges 0.5 and
    // -0.4 at 10 A, ec = -0.288 eV. Past r_hi the gradient is then 23.061 x 0.288 / 10 = 0.66
    // kcal/(mol A) in size.
    const double ec = in.xyzq_mm[3] * q_mull * l.rinv * hartree * angstrom_per_bohr;
    for (int c = 0; c < 3; ++c)
        out[c] = ev_to_kcal * (s * g0[c] + (e0 - ec) * ds * delta[c] * l.rinv -
                               (1.0 - s) * ec * delta[c] * l.rinv * l.rinv);
}

} // namespace

void qm2_deriv_qmmm_light(const qm2_params_module::Qm2_params_type& p, const Qmmm_interaction& how,
                          const Qmmm_pair_input& in, double p_ss, double q_mull, double* out) {
    const Qmmm_local l = qmmm_local_integrals(p, how, in, false);
    const Radial d = radial_derivatives(l, false);
    const double q = in.xyzq_mm[3];
    double e_core = 0;
    // Column 1 is for an MM hydrogen, column 2 for other elements. An atomic number of 0, passed
    // when the list carries none, also lands in column 2.
    const int column = in.mm_atomic_number == 1 ? 1 : 2;
    // The electrons contribute with the sign opposite to the core, hence -q p_ss. Both parts
    // depend on the distance alone, so a single coefficient times delta is the whole gradient.
    const double slope = -q * p_ss * d.ss + core_core_slope(p, how, in, l, d.ss, column, e_core);
    double delta[3], g0[3];
    for (int c = 0; c < 3; ++c) {
        delta[c] = in.xyz_qm[c] - in.xyzq_mm[c];
        g0[c] = slope * delta[c];
    }
    finish(how, in, l, delta, g0, -q * p_ss * l.ss + e_core, q_mull, out);
}

// The energy is written with the unit pair vector x instead of a rotated local frame. Its gradient
// has a radial part, with x held fixed, and a transverse part from the turning of x. For a pair
// along z, psx is the (z,s) element and xpx the (z,z) element, so sigma_sigma weighs (z,z) and
// pi_pi weighs (x,x) + (y,y).
void qm2_deriv_qmmm_heavy(const qm2_params_module::Qm2_params_type& p, const Qmmm_interaction& how,
                          const Qmmm_pair_input& in, const double* pb, double q_mull, double* out) {
    const Qmmm_local l = qmmm_local_integrals(p, how, in, true);
    const Radial d = radial_derivatives(l, true);
    const double q = in.xyzq_mm[3];
    double delta[3], x[3];
    for (int c = 0; c < 3; ++c) {
        delta[c] = in.xyz_qm[c] - in.xyzq_mm[c];
        x[c] = delta[c] * l.rinv;
    }
    // The block (s,s), (x,s), (x,x), (y,s), (y,x), (y,y), (z,s), (z,x), (z,y), (z,z).
    const double pss = pb[0];
    const double ps[3] = {pb[1], pb[3], pb[6]};
    const double pp[3][3] = {{pb[2], pb[4], pb[7]}, {pb[4], pb[5], pb[8]}, {pb[7], pb[8], pb[9]}};
    // Frame-free unit-charge terms: (p_a, s) = X_a s-sigma, (p_a, p_b) = X_a X_b sigma-sigma +
    // (delta_ab - X_a X_b) pi-pi.
    double psx = 0, ppx[3] = {0, 0, 0}, xpx = 0;
    for (int a = 0; a < 3; ++a) {
        psx += ps[a] * x[a];
        for (int b = 0; b < 3; ++b)
            ppx[a] += pp[a][b] * x[b];
    }
    for (int a = 0; a < 3; ++a)
        xpx += x[a] * ppx[a];
    const double trace = pp[0][0] + pp[1][1] + pp[2][2];
    const double sg = l.s_sigma, gp = l.sigma_sigma - l.pi_pi;
    // The factor 2 on the s-p term stands for both triangles of the density. The p-p part needs
    // none, because pp is filled as a full symmetric matrix.
    const double e_el = -q * (pss * l.ss + 2.0 * sg * psx + gp * xpx + l.pi_pi * trace);
    double e_core = 0;
    const double radial = -q * (pss * d.ss + 2.0 * d.s_sigma * psx +
                                (d.sigma_sigma - d.pi_pi) * xpx + d.pi_pi * trace) +
                          core_core_slope(p, how, in, l, d.ss, 1, e_core);
    double g0[3];
    // Since dx_a/d(delta_c) = (1 if a = c, else 0, minus x_a x_c) / r, psx and xpx yield the
    // bracketed vectors, both perpendicular to x. The trace does not depend on direction and adds
    // nothing here. The 2 on the gp term comes from x occurring twice in xpx.
    for (int c = 0; c < 3; ++c)
        g0[c] = radial * delta[c] -
                q * l.rinv * (2.0 * sg * (ps[c] - psx * x[c]) + 2.0 * gp * (ppx[c] - xpx * x[c]));
    finish(how, in, l, delta, g0, e_el + e_core, q_mull, out);
}

namespace {

// A 9-orbital atom: central differences (1e-6 A) of each pair's energy at the fixed density.
void d_atom_pair_gradients(const qm2_params_module::Qm2_params_type& p, const Qmmm_interaction& how,
                           int i, int type, int f, const double* xyz, const Qmmm_pair_list& pairs,
                           std::span<const double> density, double q_mull,
                           std::span<double> qm_grad, std::span<double> mm_grad) {
    std::array<double, 45> pd{};
    int m = 0;
    for (int k = f; k <= f + 8; ++k)
        for (int l = f; l <= k; ++l)
            pd[static_cast<std::size_t>(m++)] =
                density[static_cast<std::size_t>(p.tri_offset(k) + l - 1)];
    double x[3] = {xyz[0], xyz[1], xyz[2]};
    // The input points at the local copy x, so shifting x in the loop below moves the atom that
    // energy() sees, while xyz keeps the original position.
    Qmmm_pair_input in{i, type, x, nullptr, 0, nullptr};
    std::array<double, 45> block{};
    const auto energy = [&] {
        double e_core = 0;
        qm2_qmmm_d_block(p, in, block, e_core);
        return qm2_helect(8, pd, block, block) + e_core;
    };
    constexpr double h = 1e-6;
    double sum[3] = {0, 0, 0};
    for (int j = 0; j < pairs.npairs; ++j) {
        in.xyzq_mm = pairs.xyzq.data() + 4 * j;
        double g0[3];
        for (int c = 0; c < 3; ++c) {
            // Each position is set from xyz instead of being stepped back and forth, so x returns
            // exactly to its start and no rounding builds up over the pair list.
            x[c] = xyz[c] + h;
            const double ep = energy();
            x[c] = xyz[c] - h;
            const double em = energy();
            x[c] = xyz[c];
            // 500000 is 1/(2h). The result stays in eV/A, as finish converts it; converting here
            // too would apply the factor twice.
            g0[c] = (ep - em) * 500000.0;
        }
        // Just r and rinv are filled in, the two members that finish reads. The other integrals of
        // this record must not be relied on here.
        Qmmm_local l;
        double delta[3], r2 = 0;
        for (int c = 0; c < 3; ++c) {
            delta[c] = xyz[c] - in.xyzq_mm[c];
            r2 += delta[c] * delta[c];
        }
        l.rinv = 1.0 / std::sqrt(r2);
        l.r = r2 * l.rinv;
        // The unshifted energy enters only the switching formula, so the extra evaluation is
        // skipped when there is none. x has been restored by this point.
        const double e0 = how.switching ? energy() : 0.0;
        double g[3];
        finish(how, in, l, delta, g0, e0, q_mull, g);
        for (int c = 0; c < 3; ++c) {
            mm_grad[static_cast<std::size_t>(3 * j + c)] -= g[c];
            sum[c] += g[c];
        }
    }
    for (int c = 0; c < 3; ++c)
        qm_grad[static_cast<std::size_t>(3 * (i - 1) + c)] += sum[c];
}

} // namespace

void qm2_qmmm_pair_gradients(const qm2_params_module::Qm2_params_type& p,
                             const Qmmm_interaction& how, std::span<const double> coords,
                             std::span<const std::int32_t> type_index, int first, int last,
                             const Qmmm_pair_list& pairs, std::span<const double> density,
                             std::span<const double> q_mull, std::span<double> qm_grad,
                             std::span<double> mm_grad) {
    if (pairs.npairs <= 0)
        return;
    // Counts atom-pair columns in the integral store, starting from the first atom of this range
    // and not from atom 1. It has to advance by npairs for atoms that skip the inner loop as well,
    // or later atoms would read another atom's integrals. With 100 pairs, the third atom of the
    // range starts at column 200, element 2200.
    std::int64_t c = 0;
    for (int i = first; i <= last; ++i) {
        const int n = p.atom_norbs(i), f = p.atom_orb_range(2 * std::int64_t{i - 1} + 1);
        if (n == 9) {
            d_atom_pair_gradients(p, how, i, type_index[static_cast<std::size_t>(i - 1)], f,
                                  coords.data() + 3 * (i - 1), pairs, density,
                                  how.switching ? q_mull[static_cast<std::size_t>(i - 1)] : 0.0,
                                  qm_grad, mm_grad);
            c += pairs.npairs;
            continue;
        }
        if (n != 1 && n != 4) {
            c += pairs.npairs;
            continue;
        }
        // Packed lower triangle of the atom's own density: 1 element for one orbital, 10 for four,
        // in the order the heavy kernel unpacks.
        double block[10];
        int m = 0;
        for (int k = f; k < f + n; ++k)
            for (int l = f; l <= k; ++l)
                block[m++] = density[static_cast<std::size_t>(p.tri_offset(k) + l - 1)];
        const double qm = how.switching ? q_mull[static_cast<std::size_t>(i - 1)] : 0.0;
        Qmmm_pair_input in{i,
                           type_index[static_cast<std::size_t>(i - 1)],
                           coords.data() + 3 * (i - 1),
                           nullptr,
                           0,
                           nullptr};
        double sum[3] = {0, 0, 0};
        for (int j = 0; j < pairs.npairs; ++j, ++c) {
            // One input record is reused over the list, so its MM fields have to be set again for
            // each point before a kernel is called. An absent store is signalled by a null
            // pointer.
            in.xyzq_mm = pairs.xyzq.data() + 4 * j;
            in.mm_atomic_number = pairs.mm_atomic_number.empty() ? 0 : pairs.mm_atomic_number[j];
            in.rij = pairs.store.empty() ? nullptr : pairs.store.data() + 11 * c;
            double g[3];
            if (n == 1)
                qm2_deriv_qmmm_light(p, how, in, block[0], qm, g);
            else
                qm2_deriv_qmmm_heavy(p, how, in, block, qm, g);
            for (int k = 0; k < 3; ++k) {
                mm_grad[static_cast<std::size_t>(3 * j + k)] -= g[k];
                sum[k] += g[k];
            }
        }
        for (int k = 0; k < 3; ++k)
            qm_grad[static_cast<std::size_t>(3 * (i - 1) + k)] += sum[k];
    }
}

namespace {

// The OPNQ term less the Lennard-Jones energy it replaces, for QM atoms first..last (link atoms
// have no term), at the converged charges.
void opnq_pair_gradients(int first, int last, int npairs, std::span<double> qm_grad,
                         std::span<double> mm_grad) {
    // Done once before the loops; the charge of each QM atom is then obtained once and used for
    // its whole row of MM points. The pair calls take 1-based indices, while the gradient offsets
    // use j - 1.
    opnq::refresh();
    for (int i = first; i <= last; ++i) {
        double q = 0;
        qm2_calc_mulliken(i, q);
        double sum[3] = {0, 0, 0};
        for (int j = 1; j <= npairs; ++j) {
            double e = 0, dedn = 0, e_lj = 0;
            Point3 g{}, g_lj{};
            opnq::opnq_fock_atom_pair(i, j, q, e, dedn, &g);
            opnq::opnq_lj_atom_pair(i, j, e_lj, &g_lj);
            for (int k = 0; k < 3; ++k) {
                const double pair = ev_to_kcal * (g[k] - g_lj[k]);
                mm_grad[static_cast<std::size_t>(3 * (j - 1) + k)] -= pair;
                sum[k] += pair;
            }
        }
        for (int k = 0; k < 3; ++k)
            qm_grad[static_cast<std::size_t>(3 * (i - 1) + k)] += sum[k];
    }
}

} // namespace

void qm2_get_qmmm_forces(std::span<double> qm_grad, std::span<const double> mm_xyzq,
                         std::span<double> mm_grad, std::span<const double> qm_charges) {
    auto& rs = qmmm_module::qmmm_struct;
    const auto& nml = qmmm_module::qmmm_nml;
    const auto& p = qmmm_module::qm2_params;
    const auto& qm2 = qmmm_module::qm2_struct;
    const int npairs = rs.qm_mm_pair_count;
    // Returns before the checks, so a step without MM pairs needs no density matrix, charges or
    // pair store.
    if (npairs == 0)
        return;
    const int n = rs.nquant_plus_nlink;
    const std::string who = "QMMM: qm2_get_qmmm_forces: ";
    if (npairs < 0 || static_cast<std::int64_t>(mm_xyzq.size()) < 4 * std::int64_t{npairs} ||
        static_cast<std::int64_t>(mm_grad.size()) < 3 * std::int64_t{npairs})
        fatal_line(who + "the pair count " + std::to_string(npairs) +
                   " does not fit the pair list or its gradient.");
    if (n < 0 || static_cast<std::int64_t>(qm_grad.size()) < 3 * std::int64_t{n})
        fatal_line(who + "the QM gradient does not hold " + std::to_string(n) + " QM atoms.");
    const std::int64_t norbs = qm2.norbs;
    if (!qm2.density_matrix.allocated() || qm2.density_matrix.size() < norbs * (norbs + 1) / 2)
        fatal_line(who + "no density matrix for the QM region.");
    const Qmmm_interaction how = qmmm_interaction(nml.qmtheory, nml.qmmm_int, nml.qmmm_switch,
                                                  nml.r_switch_lo, nml.r_switch_hi);
    // q_mull is indexed by QM atom only under switching, so an empty charge array is accepted
    // otherwise.
    if (how.switching && static_cast<std::int64_t>(qm_charges.size()) < n)
        fatal_line(who + "switching needs the Mulliken charge of every QM atom.");
    Qmmm_pair_list pairs;
    pairs.npairs = npairs;
    pairs.xyzq = mm_xyzq;
    if (how.modified) {
        if (!rs.pair_mm_atomic_numbers.allocated() || rs.pair_mm_atomic_numbers.size() < npairs)
            fatal_line(who + "the modified QM-MM interface needs the atomic numbers of the pair "
                             "list.");
        pairs.mm_atomic_number = {rs.pair_mm_atomic_numbers.data(),
                                  static_cast<std::size_t>(npairs)};
    }
    const auto range = qm_atom_range(n);
    const auto& store = qmmm_module::qm2_rij_eqns;
    // The store is measured in columns of 11 values for this range of atoms: 3 atoms with 100
    // pairs need 300 columns, or 3300 values.
    const std::int64_t columns = std::int64_t{range.last - range.first + 1} * npairs;
    if (nml.qmmmrij_incore != 0) {
        if (!store.qmmmrijdata.allocated() || store.qmmmrij_allocated < columns)
            fatal_line(who + "the QM-MM pair store is not filled for this step.");
        pairs.store = {store.qmmmrijdata.data(), static_cast<std::size_t>(11 * columns)};
    }
    qm2_qmmm_pair_gradients(
        p, how, {rs.qm_positions.data(), 3 * static_cast<std::size_t>(n)},
        {rs.qm_atom_type_index.data(), static_cast<std::size_t>(n)}, range.first, range.last, pairs,
        {qm2.density_matrix.data(), static_cast<std::size_t>(qm2.density_matrix.size())},
        qm_charges, qm_grad, mm_grad);
    if (qmmm_module::qmmm_opnq.useopnq != 0)
        opnq_pair_gradients(range.first, std::min(range.last, rs.nquant), npairs, qm_grad,
                            mm_grad);
}

} // namespace kestro
