/*
 * Turns the SCF density into Mulliken and Löwdin atomic charges and a dipole vector about the
 * centre of mass. dipole() takes density, overlap and orthogonaliser from the shared SCF record,
 * so it has to run after the SCF; it writes the charges back there and leaves the vector in a
 * variable that last_dipole() returns. The electronic part is summed over pairs of contracted
 * functions, each primitive pair going through xmoment, whose recursion lowers the powers until a
 * plain s-s overlap is left.
 */
#include "zarku/src/subs/dipole.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "lib/units.h"
#include "zarku/src/modules/basis.h"
#include "zarku/src/modules/calculated.h"
#include "zarku/src/modules/files_names.h"
#include "zarku/src/modules/method.h"
#include "zarku/src/modules/molecule.h"
#include "zarku/src/modules/overlap.h"
#include "zarku/src/modules/qm_timers.h"
#include "zarku/src/modules/zarku_constants.h"
#include "zarku/src/modules/zarku_exception.h"
#include "zarku/src/modules/linear_algebra.h"
#include "zarku/src/subs/output.h"

namespace zarku {

namespace {

// Applied only to the printed numbers: a component of 0.75 e bohr prints as 0.75 * 2.541765 =
// 1.9063.
constexpr double debye_per_au = 2.541765;

// Zero until dipole() has run once, then overwritten by each run; callers of last_dipole() hold a
// reference, so they see the new values.
Dipole_result last;

} // namespace

double xmoment(double a, double b, int i, int j, int k, int ii, int jj, int kk, int mx, int my,
               int mz, double Ax, double Ay, double Az, double Bx, double By, double Bz,
               double Cx, double Cy, double Cz) {
    const double g = a + b;
    // The product of the two Gaussians is centred at the exponent-weighted mean: with a = 1 at x =
    // 0 and b = 3 at x = 4, g = 4 and P[0] = 12 / 4 = 3.
    const double P[3] = {(a * Ax + b * Bx) / g, (a * Ay + b * By) / g, (a * Az + b * Bz) / g};
    return xmomentrecurse(a, b, i, j, k, ii, jj, kk, mx, my, mz, Ax, Ay, Az, Bx, By, Bz, Cx, Cy,
                          Cz, P, g);
}

// The total power falls at every level, so the recursion ends at the s-s case. Powers of the two
// primitives are used up first; what remains of the operator powers about C is reduced after that.
// P and g must match a, b, A and B, since they are passed down unchanged.
double xmomentrecurse(double a, double b, int i, int j, int k, int ii, int jj, int kk, int mx,
                      int my, int mz, double Ax, double Ay, double Az, double Bx, double By,
                      double Bz, double Cx, double Cy, double Cz, const double* P, double g) {
    int pa[3] = {i, j, k}, pb[3] = {ii, jj, kk}, pm[3] = {mx, my, mz};
    double A[3] = {Ax, Ay, Az}, B[3] = {Bx, By, Bz};
    const double C[3] = {Cx, Cy, Cz};
    if (i == 0 && j == 0 && k == 0 && ii == 0 && jj == 0 && kk == 0 && mx == 0 && my == 0 &&
        mz == 0) {
        const double pw = std::pow(g, -1.5);
        return zarku_overlap_module::overlap(a, b, 0, 0, 0, 0, 0, 0, Ax, Ay, Az, Bx, By, Bz, P[0],
                                             P[1], P[2], &pw);
    }
    // The smallest nonzero power of the two primitives (first on ties, A before B).
    int pick = -1, best = 0;
    // With powers (2,0,1) on A and (0,1,0) on B, s = 0 gives 2, s = 2 beats it with 1, and s = 4
    // only ties, so the z power of A is reduced.
    for (int s = 0; s < 6; ++s) {
        const int p = s < 3 ? pa[s] : pb[s - 3];
        if (p > 0 && (pick < 0 || p < best)) {
            pick = s;
            best = p;
        }
    }
    // Captures a, b, A and B by reference, so after the exchange below the deeper calls receive
    // the swapped primitives too.
    auto call = [&](const int* qa, const int* qb, const int* qm) {
        return xmomentrecurse(a, b, qa[0], qa[1], qa[2], qb[0], qb[1], qb[2], qm[0], qm[1], qm[2],
                              A[0], A[1], A[2], B[0], B[1], B[2], C[0], C[1], C[2], P, g);
    };
    double result = 0.0;
    if (pick >= 0) {
        if (pick >= 3) {
            // Reduce on the first primitive: exchange the two.
            std::swap(a, b);
            for (int c = 0; c < 3; ++c) {
                std::swap(pa[c], pb[c]);
                std::swap(A[c], B[c]);
            }
            pick -= 3;
        }
        const int K = pick;
        const int n = pa[K], n2 = pb[K], m = pm[K];
        int qa[3] = {pa[0], pa[1], pa[2]};
        // The distance term lowers just this power; the other three also lower a second power in
        // the same direction, each weighted by the power left there over 2g. For n = 3, n2 = 1, m
        // = 0 and g = 2 the weights are P - A, 2/4 and 1/4.
        qa[K] = n - 1;
        // An exactly zero distance drops a whole subtree of calls, not just one product.
        if (P[K] != A[K])
            result += (P[K] - A[K]) * call(qa, pb, pm);
        if (n > 1) {
            int qa2[3] = {pa[0], pa[1], pa[2]};
            qa2[K] = n - 2;
            result += (n - 1) / (2.0 * g) * call(qa2, pb, pm);
        }
        if (n2 > 0) {
            int qb[3] = {pb[0], pb[1], pb[2]};
            qb[K] = n2 - 1;
            result += n2 / (2.0 * g) * call(qa, qb, pm);
        }
        if (m > 0) {
            int qm[3] = {pm[0], pm[1], pm[2]};
            qm[K] = m - 1;
            result += m / (2.0 * g) * call(qa, pb, qm);
        }
        return result;
    }
    int K = -1;
    for (int c = 0; c < 3; ++c)
        if (pm[c] > 0 && (K < 0 || pm[c] < pm[K]))
            K = c;
    const int m = pm[K];
    int qm[3] = {pm[0], pm[1], pm[2]};
    qm[K] = m - 1;
    if (P[K] != C[K])
        result += (P[K] - C[K]) * call(pa, pb, qm);
    if (m > 1) {
        // qm is reused, so this must come after the call with m - 1 has been made.
        qm[K] = m - 2;
        result += (m - 1) / (2.0 * g) * call(pa, pb, qm);
    }
    return result;
}

const Dipole_result& last_dipole() {
    return last;
}

void dipole() {
    namespace u = kestro::units;
    namespace bas = zarku_basis_module;
    namespace consts = zarku_constants_module;
    auto& rec = zarku_calculated_module::zarku_qm_struct;
    const auto& mol = zarku_molspec_module::zarku_molspec;
    const auto& job = zarku_method_module::zarku_method;
    const int unit = zarku_files_module::ioutfile;
    const int natom = zarku_molspec_module::natom;
    const int n = bas::nbasis;

    prtact(unit, "Begin Charge and Dipole Calculation");
    zarku_timer_module::begin_phase(&zarku_timer_module::Timer_phases::t_dipole);

    // The matrices are read as n by n through raw pointers, so their sizes are checked first; a
    // short record ends the job.
    const std::size_t nn = static_cast<std::size_t>(n) * n;
    if (natom < 1 || n < 1 || rec.dense.size() < static_cast<std::int64_t>(nn) ||
        rec.s.size() < static_cast<std::int64_t>(nn) ||
        rec.x.size() < static_cast<std::int64_t>(nn) ||
        (job.unrst && rec.denseb.size() < static_cast<std::int64_t>(nn)) ||
        static_cast<int>(mol.atomicno.size()) < natom ||
        static_cast<int>(mol.nuccharge.size()) < natom ||
        static_cast<int>(zarku_molspec_module::xyz.size()) < 3 * natom)
        zarku_exception_module::stop_with_error(
            "dipole: the molecule, basis and SCF records are not set up for " +
            std::to_string(natom) + " atoms and " + std::to_string(n) + " basis functions");
    for (int k = 0; k < natom; ++k) {
        const int z = mol.atomicno[static_cast<std::size_t>(k)];
        if (z < 0 || z > consts::max_mass_atomic_number)
            zarku_exception_module::stop_with_error(
                "dipole: atom " + std::to_string(k + 1) + " has atomic number " +
                std::to_string(z) + ", which has no atomic mass (the table ends at " +
                std::to_string(consts::max_mass_atomic_number) + ")");
    }

    bas::check_basis_indices(natom);

    // Total density.
    std::vector<double> p(rec.dense.data(), rec.dense.data() + nn);
    // dense alone is the total on restricted jobs; on unrestricted ones it covers one spin and
    // denseb adds the other.
    if (job.unrst)
        for (std::size_t q = 0; q < nn; ++q)
            p[q] += rec.denseb.data()[q];

    // Mulliken from diag(S P); Löwdin from diag(X (S P S) X) = diag(S^1/2 P S^1/2).
    std::vector<double> sp(nn), sps(nn), t(nn), low(nn);
    linear_algebra::dmatmul(n, rec.s.data(), p.data(), sp.data());
    linear_algebra::dmatmul(n, sp.data(), rec.s.data(), sps.data());
    linear_algebra::dmatmul(n, rec.x.data(), sps.data(), t.data());
    linear_algebra::dmatmul(n, t.data(), rec.x.data(), low.data());
    for (auto* q : {&rec.Mulliken, &rec.Lowdin})
        if (q->size() != natom) {
            if (q->allocated())
                q->release();
            q->allocate(natom);
        }
    const auto& first = bas::zarku_basis.first_basis;
    const auto& lastb = bas::zarku_basis.last_basis;
    for (int k = 1; k <= natom; ++k) {
        // Both charges start at the nuclear charge and lose the electrons counted on the atom's
        // own functions, so a surplus of electrons gives a negative value.
        double qm = mol.nuccharge[static_cast<std::size_t>(k - 1)];
        double ql = qm;
        // An atom without functions has first = last = 0.
        for (int mu = std::max(first[static_cast<std::size_t>(k - 1)], 1);
             mu <= lastb[static_cast<std::size_t>(k - 1)]; ++mu) {
            // Diagonal element of a square matrix: for n = 5 and mu = 3 this is 2 * 6 = 12, row 2
            // of column 2 counted from zero.
            const std::size_t d = static_cast<std::size_t>(mu - 1) * (n + 1);
            qm -= sp[d];
            ql -= low[d];
        }
        rec.Mulliken(k) = qm;
        rec.Lowdin(k) = ql;
    }
    u::write(unit, "(4x,\"ATOMIC CHARGES\")", {});
    u::write(unit, "(3x,\"ATOM          MULLIKEN            LOWDIN\")", {});
    double sum_m = 0.0, sum_l = 0.0;
    for (int k = 1; k <= natom; ++k) {
        const std::string sym(
            consts::symbol[static_cast<std::size_t>(mol.atomicno[static_cast<std::size_t>(k - 1)])]
                .view());
        u::write(unit, "(3x,A2,7x,F12.4,7x,F12.4)", {sym, rec.Mulliken(k), rec.Lowdin(k)});
        sum_m += rec.Mulliken(k);
        sum_l += rec.Lowdin(k);
    }
    u::write(unit, "(3x,A5,3x,F12.4,7x,F12.4)", {std::string("TOTAL"), sum_m, sum_l});

    // Centre of mass.
    const double* xyz = zarku_molspec_module::xyz.data();
    double cm[3] = {0, 0, 0}, mass = 0.0;
    for (int k = 0; k < natom; ++k) {
        const double w = consts::emass[static_cast<std::size_t>(mol.atomicno[static_cast<std::size_t>(k)])];
        mass += w;
        for (int c = 0; c < 3; ++c)
            cm[c] += w * xyz[3 * k + c];
    }
    // Written as a negation so that a NaN mass stops the job as well as a zero one.
    if (!(mass > 0.0))
        zarku_exception_module::stop_with_error(
            "dipole: the atoms have no mass, so the centre of mass is undefined");
    for (double& c : cm)
        c /= mass;
    // The moments below are taken about the origin, so shifting the atoms puts the centre of mass
    // there. The choice matters for charged molecules, whose dipole depends on the origin.
    std::vector<double> rel(static_cast<std::size_t>(3) * natom);
    for (int k = 0; k < natom; ++k)
        for (int c = 0; c < 3; ++c)
            rel[static_cast<std::size_t>(3 * k + c)] = xyz[3 * k + c] - cm[c];

    double mu[3] = {0, 0, 0};
    for (int k = 0; k < natom; ++k)
        for (int c = 0; c < 3; ++c)
            mu[c] += mol.nuccharge[static_cast<std::size_t>(k)] * rel[static_cast<std::size_t>(3 * k + c)];

    const auto itype = bas::itype_view();
    const auto aexp = bas::aexp_view();
    const auto dcoeff = bas::dcoeff_view();
    const auto& atom_of = bas::zarku_basis.basis_atom;
    // Only iq >= ip is visited and off-diagonal pairs count twice, which needs a symmetric
    // density: n = 3 takes 6 pairs in place of 9.
    for (int ip = 1; ip <= n; ++ip) {
        const double* A = &rel[static_cast<std::size_t>(3 * (atom_of[static_cast<std::size_t>(ip - 1)] - 1))];
        for (int iq = ip; iq <= n; ++iq) {
            const double* B = &rel[static_cast<std::size_t>(3 * (atom_of[static_cast<std::size_t>(iq - 1)] - 1))];
            double w = p[static_cast<std::size_t>(iq - 1) + static_cast<std::size_t>(ip - 1) * n];
            if (iq != ip)
                w *= 2.0;
            if (w == 0.0)
                continue;
            double sum[3] = {0, 0, 0};
            for (int i = 1; i <= bas::ncontract[static_cast<std::size_t>(ip - 1)]; ++i)
                for (int j = 1; j <= bas::ncontract[static_cast<std::size_t>(iq - 1)]; ++j) {
                    const double cc = dcoeff(i, ip) * dcoeff(j, iq);
                    // The comparisons become the powers (1,0,0), (0,1,0) and (0,0,1), giving the
                    // x, y and z moments in turn about the shifted origin.
                    for (int c = 0; c < 3; ++c)
                        sum[c] += cc * xmoment(aexp(i, ip), aexp(j, iq), itype(1, ip),
                                               itype(2, ip), itype(3, ip), itype(1, iq),
                                               itype(2, iq), itype(3, iq), c == 0, c == 1, c == 2,
                                               A[0], A[1], A[2], B[0], B[1], B[2], 0.0, 0.0, 0.0);
                }
            // Electrons carry charge -1, so their moment is subtracted from the nuclear one.
            for (int c = 0; c < 3; ++c)
                mu[c] -= w * sum[c];
        }
    }
    for (int c = 0; c < 3; ++c)
        last.mu[c] = mu[c];
    const double total = std::sqrt(mu[0] * mu[0] + mu[1] * mu[1] + mu[2] * mu[2]);
    u::write(unit, "(/,4x,\"DIPOLE (DEBYE)\")", {});
    u::write(unit, "(6x,\"X\",9x,\"Y\",9x,\"Z\",8x,\"TOTAL\")", {});
    u::write(unit, "(4f10.4)",
             {mu[0] * debye_per_au, mu[1] * debye_per_au, mu[2] * debye_per_au,
              total * debye_per_au});

    zarku_timer_module::end_phase(&zarku_timer_module::Timer_phases::t_dipole);
    prtact(unit, "End Charge and Dipole Calculation");
}

} // namespace zarku
