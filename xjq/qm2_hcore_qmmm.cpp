/*
 * Adds the interaction of the QM atoms with a list of MM charges to the packed core Hamiltonian
 * and to the core-core energy. The main loop sends each pair to a routine chosen by the atom's
 * orbital count; the 1- and 4-orbital routines share the local integrals and the core-core
 * formula, while 9-orbital atoms have their own path. With switching on, each pair is damped, and
 * the removed part returns as a point-charge potential summed per QM atom. Its core share enters
 * the energy at once, but its electron share reaches the matrix only through
 * qm2_hcore_add_switched, which therefore has to run after the loop has filled the potential.
 */
#include "xjq/qm2_hcore_qmmm.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "kestro/core/fatal.h"
#include "kestro/qmmm/qm2_struct.h"
#include "kestro/qmmm/qmmm_nml.h"
#include "kestro/qmmm/qmmm_struct.h"
#include "xjq/qm2_calc_rij_and_eqns.h"
#include "xjq/qm2_repp_d.h"
#include "xjq/rotation.h"

namespace kestro {
namespace {

// Energies in eV. The half and quarter values must stay exact fractions of the first, or the
// multipole differences formed from them no longer cancel when the rows are equal.
constexpr double hartree = 27.21;
constexpr double half_hartree = 13.605;
constexpr double quarter_hartree = 6.8025;
constexpr double bohr_per_angstrom = 1.8897259885789233;
constexpr double angstrom_per_bohr = 0.529177249;
constexpr double mm_core_exponent = 5.0;

// The switch factor of the pair, and its switched-off share added to the potential.
double switch_pair(const Qmmm_interaction& how, const Qmmm_local& l, double q, double* potential,
                   double& w) {
    // Cleared before the early return, so callers get a zero share when switching is off, and
    // *potential is then left alone.
    w = 0;
    if (!how.switching)
        return 1.0;
    // At or beyond r_hi the pair is fully switched off, up to r_lo it is untouched. The polynomial
    // is evaluated strictly between the two, so equal limits never lead to a division by zero.
    double s = 1.0;
    if (l.r >= how.r_hi)
        s = 0.0;
    else if (l.r > how.r_lo)
        qm2_switch_func(l.r, how.r_lo, how.r_hi, s);
    // The Coulomb energy of a unit charge with q, times the share removed. For q = 0.5, r = 10 A
    // and s = 0.25 this is 0.75 * 0.5 * 0.1 * 14.399, about 0.540 eV.
    w = (1.0 - s) * q * l.rinv * hartree * angstrom_per_bohr;
    *potential += w;
    return s;
}

} // namespace

// Takes the distance terms from the pair store or computes them, then forms the integrals from the
// rows in one place for both cases. For a light atom only ss is set and the other three integrals
// stay zero.
Qmmm_local qmmm_local_integrals(const qm2_params_module::Qm2_params_type& p,
                                const Qmmm_interaction& how, const Qmmm_pair_input& in,
                                bool heavy) {
    Qmmm_local l;
    // The modified interface bypasses the store, because it adds the type's mmx_rho to the three
    // rho terms below.
    const bool stored = in.rij != nullptr && !how.modified;
    double* R = l.rows;
    const double* m = p.atom_multipole.data() + 6 * (in.qm_index - 1);
    l.d1 = m[0];
    l.d2 = m[1];
    if (stored) {
        // The store column is 0-based and rows is used from 1, so rows[0] stays unused. In the
        // computed branch rows 1 to 4 are not filled; read r, rinv and the exponentials from their
        // named fields.
        for (int k = 0; k < 11; ++k)
            R[k + 1] = in.rij[k];
        l.rinv = R[1];
        l.r = R[2];
        l.exp_qm = R[3];
        l.exp_mm = R[4];
    } else {
        const double dx = in.xyz_qm[0] - in.xyzq_mm[0], dy = in.xyz_qm[1] - in.xyzq_mm[1],
                     dz = in.xyz_qm[2] - in.xyzq_mm[2];
        const double r2 = dx * dx + dy * dy + dz * dz;
        l.rinv = 1.0 / std::sqrt(r2);
        l.r = r2 * l.rinv;
        l.exp_qm = std::exp(-p.atom_alpha(in.qm_index) * l.r);
        l.exp_mm = std::exp(-mm_core_exponent * l.r);
        const double rho_t = how.modified ? p.mmx_rho(in.type) : 0.0;
        const double d1 = m[0], d2 = m[1];
        const double rho0 = m[2] + rho_t, rho1 = m[3] + rho_t, rho2 = m[4] + rho_t;
        const double rb = bohr_per_angstrom * l.r;
        R[5] = 1.0 / std::sqrt(rb * rb + rho0 * rho0);
        if (heavy)
            multipole_rows(rb, d1, d2, rho1, rho2, R + 6);
    }
    l.ss = hartree * R[5];
    if (heavy) {
        // Each higher integral is built from differences of rows: if rows 8, 9 and 10 were equal,
        // the quarter and half terms would cancel and sigma_sigma would reduce to ss.
        l.s_sigma = half_hartree * (R[6] - R[7]);
        l.sigma_sigma = l.ss + quarter_hartree * (R[9] + R[10]) - half_hartree * R[8];
        l.pi_pi = l.ss + half_hartree * (R[11] - R[8]);
    }
    return l;
}

double qmmm_core_core(const qm2_params_module::Qm2_params_type& p, const Qmmm_interaction& how,
                      const Qmmm_pair_input& in, const Qmmm_local& l, double e_ss, int column) {
    const double q = in.xyzq_mm[3];
    const double z = p.atom_core_chg(in.qm_index);
    // e_ss must be the unswitched -q * ss, so -v is the Coulomb energy of core and charge.
    const double v = e_ss * z;
    if (how.modified) {
        const double f1 = p.mmx_scale_f1(2 * (in.type - 1) + column);
        const double f2 = p.mmx_scale_f2(2 * (in.type - 1) + column);
        // Returns here, so the modified form gets neither the alpha exponentials nor the
        // Gaussians. The scale tables hold two columns per type: type 3, column 2 is element 6.
        return -v + std::abs(q) * z * l.ss * (std::exp(-f2 * l.r) - std::exp(-f1 * l.r));
    }
    // The absolute value makes the exponential term raise the energy for either sign of charge.
    // With q = -0.8, ss = 3 and z = 4, v is 9.6; exponentials summing to 0.05 give -9.6 + 0.48 =
    // -9.12.
    double e = -v + std::abs(v) * (l.exp_qm + l.exp_mm);
    if (how.gaussians) {
        const int n = p.gauss_count(in.type);
        double g = 0;
        for (int k = 1; k <= n; ++k) {
            // Each type owns four consecutive slots, so its count must not exceed 4; type 2 starts
            // at element 5.
            const std::int64_t at = 4 * std::int64_t{in.type - 1} + k;
            const double d = l.r - p.gauss_m(at);
            const double arg = p.gauss_l(at) * d * d;
            if (arg < 30.0)
                g += p.gauss_k(at) * std::exp(-arg);
        }
        e += z * q * l.rinv * g;
    }
    return e;
}

void qm2_switch_func(double r, double r_lo, double r_hi, double& s) {
    // x falls from 1 at r_lo to 0 at r_hi, and s with it; x = 0.5 gives 1.25 - 0.9375 + 0.1875 =
    // 0.5. Nothing is clamped, so the caller must keep r within the limits.
    const double x = (r_hi - r) / (r_hi - r_lo);
    const double x3 = x * x * x;
    s = 10 * x3 - 15 * x3 * x + 6 * x3 * x * x;
}

void qm2_switch_derv(double r, double r_lo, double r_hi, double& ds) {
    const double x = (r_hi - r) / (r_hi - r_lo);
    const double x2 = x * x;
    // Equals -30 x^2 (1 - x)^2 / (r_hi - r_lo), which vanishes at both limits, so the switched
    // energy has no kink there. At x = 0.5 with a 2 A window it is -0.9375.
    ds = (30 * x2 - 60 * x2 * x + 30 * x2 * x2) * (-1.0 / (r_hi - r_lo));
}

Qmmm_interaction qmmm_interaction(const qmmm_qmtheorymodule::Qmtheorytype& q, std::int32_t qmmm_int,
                                  std::int32_t qmmm_switch, double r_lo, double r_hi) {
    Qmmm_interaction how;
    how.qmmm_int = qmmm_int;
    // The method flags are integers, so the bitwise OR is nonzero as soon as one is set. Options 3
    // and 4 without PM3 leave both forms off and give the plain exponential core term.
    const bool gaussian_method = (q.PM3 | q.AM1 | q.AM1_D | q.PDDG_PM3 | q.PM3_CARB1 | q.RM1 |
                                  q.PDDG_PM3_08 | q.PM3_ZNB | q.PM6) != 0;
    how.gaussians = qmmm_int == 2 && gaussian_method;
    how.modified = (qmmm_int == 3 || qmmm_int == 4) && q.PM3 != 0;
    how.switching = qmmm_switch != 0;
    how.r_lo = r_lo;
    how.r_hi = r_hi;
    return how;
}

void qm2_rotate_qmmm_light(const qm2_params_module::Qm2_params_type& p, const Qmmm_interaction& how,
                           const Qmmm_pair_input& in, double& e_ss, double& e_core,
                           double* potential) {
    const Qmmm_local l = qmmm_local_integrals(p, how, in, false);
    const double q = in.xyzq_mm[3];
    e_ss = -q * l.ss;
    // Must come before e_ss is scaled, since the core formula needs the undamped value. The column
    // is 1 for an MM hydrogen and 2 otherwise.
    e_core = qmmm_core_core(p, how, in, l, e_ss, in.mm_atomic_number == 1 ? 1 : 2);
    double w = 0;
    const double s = switch_pair(how, l, q, potential, w);
    if (how.switching) {
        e_ss *= s;
        e_core = e_core * s + w * p.atom_core_chg(in.qm_index);
    }
}

void qm2_rotate_qmmm_heavy(const qm2_params_module::Qm2_params_type& p, const Qmmm_interaction& how,
                           const Qmmm_pair_input& in, std::array<double, 10>& ec, double& e_core,
                           double* potential) {
    const Qmmm_local l = qmmm_local_integrals(p, how, in, true);
    const double q = in.xyzq_mm[3];
    // Unit vector from the charge to the QM atom; its direction sets the sign of the s-p terms.
    double X[3];
    for (int k = 0; k < 3; ++k)
        X[k] = (in.xyz_qm[k] - in.xyzq_mm[k]) * l.rinv;
    // The products of the perpendicular frame axes in closed form (the frame is orthonormal):
    // exact and smooth for every direction, the pair axis on z included.
    const double S = 1.0 - X[0] * X[0], P = -X[0] * X[1], Q = 1.0 - X[1] * X[1];
    const double z1z3 = -X[0] * X[2], z2z3 = -X[1] * X[2], z3z3 = 1.0 - X[2] * X[2];
    const double ss = l.ss, sg = l.s_sigma, gg = l.sigma_sigma, pp = l.pi_pi;
    // Packed lower triangle by rows: ss, xs, xx, ys, yx, yy, zs, zx, zy, zz. The loop in
    // qm2_hcore_qmmm reads it in this order. For a pair along z, X = (0, 0, 1), so xx and yy
    // become pp and zz becomes gg.
    ec = {ss,
          X[0] * sg,
          X[0] * X[0] * gg + S * pp,
          X[1] * sg,
          X[0] * X[1] * gg + P * pp,
          X[1] * X[1] * gg + Q * pp,
          X[2] * sg,
          X[0] * X[2] * gg + z1z3 * pp,
          X[1] * X[2] * gg + z2z3 * pp,
          X[2] * X[2] * gg + z3z3 * pp};
    for (double& v : ec)
        v *= -q;
    // ec[0] is now -q * ss and not yet switched, which is what the core formula expects.
    e_core = qmmm_core_core(p, how, in, l, ec[0], 1);
    double w = 0;
    const double s = switch_pair(how, l, q, potential, w);
    if (how.switching) {
        for (double& v : ec)
            v *= s;
        e_core = e_core * s + w * p.atom_core_chg(in.qm_index);
    }
}

// Works for one charge at a time and takes no interaction options, so the core energy has just the
// exponential form; the caller applies the switch.
void qm2_qmmm_d_block(const qm2_params_module::Qm2_params_type& p, const Qmmm_pair_input& in,
                      std::span<double, 45> block, double& e_core) {
    const double d[3] = {in.xyzq_mm[0] - in.xyz_qm[0], in.xyzq_mm[1] - in.xyz_qm[1],
                         in.xyzq_mm[2] - in.xyz_qm[2]};
    const double r = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    const double q = in.xyzq_mm[3];
    rotation::Rotation_table t{};
    rotation::getrotationmatrix(d, t, 1);
    Multipole_site a = multipole_site(p, in.type, 1);
    a.core = p.atom_core_chg(in.qm_index);
    std::array<double, 22> ri{};
    std::array<double, 20> core{};
    std::array<double, 45> w{};
    qm2_repp_d(a, Multipole_site{}, bohr_per_angstrom * r, ri, core, w, 45, 1, 0);
    // Kept before the scaling by q, so that the charge enters u once and not twice.
    const double c11 = core[0];
    for (double& v : core)
        v *= q;
    std::fill(block.begin(), block.end(), 0.0);
    rotation::rotatecore(1, 0, 9, 0, 1, 0, core, t, block);
    const double u = q * c11 * a.core;
    e_core = -u + std::abs(u) *
                      (std::exp(-p.atom_alpha(in.qm_index) * r) + std::exp(-mm_core_exponent * r));
}

void qm2_hcore_qmmm(const qm2_params_module::Qm2_params_type& p, const Qmmm_interaction& how,
                    std::span<const double> coords, std::span<const std::int32_t> type_index,
                    int first, int last, const Qmmm_pair_list& pairs, std::span<double> h,
                    double& e_qmmm, std::span<double> potential) {
    // Only the potential is reset; h and e_qmmm are added to, so the caller sets their starting
    // values.
    if (how.switching)
        std::fill(potential.begin(), potential.end(), 0.0);
    double dummy = 0;
    // Counts store columns over atoms and charges together, starting at the first atom of this
    // range. With 100 charges, the third atom and j = 5 give column 205.
    std::int64_t c = 0;
    const auto H = [&](std::int64_t k) -> double& { return h[static_cast<std::size_t>(k - 1)]; };
    for (int i = first; i <= last; ++i) {
        const int n = p.atom_norbs(i), f = p.atom_orb_range(2 * std::int64_t{i - 1} + 1);
        double* pot = how.switching ? &potential[static_cast<std::size_t>(i - 1)] : &dummy;
        if (n == 9) {
            Qmmm_pair_input in{i,      type_index[i - 1], coords.data() + 3 * (i - 1), nullptr, 0,
                               nullptr};
            std::array<double, 45> block{};
            for (int j = 0; j < pairs.npairs; ++j, ++c) {
                in.xyzq_mm = pairs.xyzq.data() + 4 * j;
                double e_core = 0;
                qm2_qmmm_d_block(p, in, block, e_core);
                double s = 1.0;
                if (how.switching) {
                    // The switch of the pair distance, as for the s,p atoms.
                    Qmmm_local l;
                    const double* x = in.xyz_qm;
                    const double* y = in.xyzq_mm;
                    const double r2 = (x[0] - y[0]) * (x[0] - y[0]) +
                                      (x[1] - y[1]) * (x[1] - y[1]) + (x[2] - y[2]) * (x[2] - y[2]);
                    l.rinv = 1.0 / std::sqrt(r2);
                    l.r = r2 * l.rinv;
                    // w is the point-charge energy for a unit core, so the core charge multiplies
                    // it here; the electron share has gone to pot.
                    double w = 0;
                    s = switch_pair(how, l, y[3], pot, w);
                    e_core = e_core * s + w * p.atom_core_chg(i);
                }
                int m = 0;
                for (int k = f; k <= f + 8; ++k)
                    for (int l = f; l <= k; ++l)
                        H(p.tri_offset(k) + l) += s * block[static_cast<std::size_t>(m++)];
                e_qmmm += e_core;
            }
            continue;
        }
        if (n != 1 && n != 4) {
            // A skipped atom still owns its columns in the store, so the counter must pass over
            // them or later atoms would read the wrong pairs.
            c += pairs.npairs;
            continue;
        }
        Qmmm_pair_input in{i, type_index[i - 1], coords.data() + 3 * (i - 1), nullptr, 0, nullptr};
        double e_core = 0;
        for (int j = 0; j < pairs.npairs; ++j, ++c) {
            in.xyzq_mm = pairs.xyzq.data() + 4 * j;
            in.mm_atomic_number = pairs.mm_atomic_number.empty() ? 0 : pairs.mm_atomic_number[j];
            in.rij = pairs.store.empty() ? nullptr : pairs.store.data() + 11 * c;
            if (n == 1) {
                double e_ss = 0;
                qm2_rotate_qmmm_light(p, how, in, e_ss, e_core, pot);
                H(p.tri_diag(f)) += e_ss;
            } else {
                std::array<double, 10> ec;
                qm2_rotate_qmmm_heavy(p, how, in, ec, e_core, pot);
                int m = 0;
                for (int k = f; k <= f + 3; ++k)
                    for (int l = f; l <= k; ++l)
                        H(p.tri_offset(k) + l) += ec[static_cast<std::size_t>(m++)];
            }
            e_qmmm += e_core;
        }
    }
}

void qm2_hcore_qmmm(std::span<double> h, double& e_qmmm, std::span<const double> mm_xyzq) {
    auto& rs = qmmm_module::qmmm_struct;
    const auto& nml = qmmm_module::qmmm_nml;
    const auto& p = qmmm_module::qm2_params;
    const int n = rs.nquant_plus_nlink;
    const auto range = qm_atom_range(n);
    const Qmmm_interaction how = qmmm_interaction(nml.qmtheory, nml.qmmm_int, nml.qmmm_switch,
                                                  nml.r_switch_lo, nml.r_switch_hi);
    Qmmm_pair_list pairs;
    pairs.npairs = rs.qm_mm_pair_count;
    // The product is formed in 64 bits, so a large pair count cannot overflow the comparison.
    if (pairs.npairs < 0 ||
        static_cast<std::int64_t>(mm_xyzq.size()) < 4 * std::int64_t{pairs.npairs})
        fatal_line("QMMM: qm2_hcore_qmmm: the pair count " + std::to_string(pairs.npairs) +
                   " does not fit the pair list.");
    pairs.xyzq = mm_xyzq;
    if (how.modified) {
        if (!rs.pair_mm_atomic_numbers.allocated() ||
            rs.pair_mm_atomic_numbers.size() < pairs.npairs)
            fatal_line("QMMM: qm2_hcore_qmmm: the modified QM-MM interface needs the atomic "
                       "numbers of the pair list.");
        pairs.mm_atomic_number = {rs.pair_mm_atomic_numbers.data(),
                                  static_cast<std::size_t>(pairs.npairs)};
    }
    const auto& store = qmmm_module::qm2_rij_eqns;
    const std::int64_t columns = std::int64_t{range.last - range.first + 1} * pairs.npairs;
    if (nml.qmmmrij_incore != 0) {
        // Only the allocation is checked; the values are used as they are, so the store must have
        // been filled for the current positions and this atom range.
        if (!store.qmmmrijdata.allocated() || store.qmmmrij_allocated < columns)
            fatal_line("QMMM: qm2_hcore_qmmm: the QM-MM pair store is not filled for this step.");
        pairs.store = {store.qmmmrijdata.data(), static_cast<std::size_t>(11 * columns)};
    }
    // Stays empty without switching, when the loop does not index it.
    std::span<double> potential;
    if (how.switching) {
        if (!rs.switch_factors.allocated() || rs.switch_factors.size() < n)
            fatal_line("QMMM: qm2_hcore_qmmm: no switched potential for the QM atoms.");
        potential = {rs.switch_factors.data(), static_cast<std::size_t>(n)};
    }
    qm2_hcore_qmmm(p, how, {rs.qm_positions.data(), 3 * static_cast<std::size_t>(n)},
                   {rs.qm_atom_type_index.data(), static_cast<std::size_t>(n)}, range.first,
                   range.last, pairs, h, e_qmmm, potential);
}

void qm2_hcore_add_switched(const qm2_params_module::Qm2_params_type& p, int first, int last,
                            std::span<double> h, std::span<const double> potential) {
    for (int i = first; i <= last; ++i) {
        const int a = p.atom_orb_range(2 * std::int64_t{i - 1} + 1);
        const int b = p.atom_orb_range(2 * std::int64_t{i - 1} + 2);
        // Every orbital of the atom gets the same shift, so the electrons contribute minus the
        // potential times their population. With potential 0.5, core charge 6 and population 6.4,
        // the core share 3.0 and the electron share -3.2 add up to 0.5 times the net charge -0.4.
        for (int k = a; k <= b; ++k)
            h[static_cast<std::size_t>(p.tri_diag(k) - 1)] -=
                potential[static_cast<std::size_t>(i - 1)];
    }
}

void qm2_hcore_add_switched(std::span<double> h, std::span<const double> potential) {
    // The same atom range as in the assembly, so each atom is shifted where its potential was
    // summed.
    const auto range = qm_atom_range(qmmm_module::qmmm_struct.nquant_plus_nlink);
    qm2_hcore_add_switched(qmmm_module::qm2_params, range.first, range.last, h, potential);
}

} // namespace kestro
