/*
 * Computes energies and forces of bonds, angles, torsions and the 1-4 pairs that ride on torsions,
 * and sums them over blocks of terms. A policy type adds weights, pair factors or per-bead
 * energies at compile time. Each kernel settles first whether callbacks or beads hold it to one
 * thread, then hands a per-term lambda to the runners in terms::, which pass it the force array
 * and side sums to add to. Bonds and angles that need nothing beyond forces, energy and the
 * deviation sum go to the simd:: loops instead. valence_energies goes one step further and runs
 * several such lists in one shared call.
 */
#include "kestro/terms/bonded_kernels.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

#include "kestro/terms/les_terms.h"
#include "kestro/terms/term_threads.h"
#include "kestro/terms/valence_simd.h"

namespace kestro::bonded {

namespace {

// Turns a coordinate offset into the 1-based atom number the callbacks and per-atom tables use:
// offset 6 gives atom 3. The division drops a remainder, so the offset must already be free of the
// sign that torsion lists may carry.
inline int atom_of(std::int32_t offset) {
    return offset / 3 + 1;
}

// Near-zero-sine limit of sin(n phi) / sin(phi) with its cos(phi) dependence: n for even n,
// 0 for odd n (the table 0, 2, 0, 4, ... extended to every integer periodicity).
inline double gmul(std::int32_t m) {
    return (m % 2 == 0) ? static_cast<double>(m) : 0.0;
}

// Adds df times the outer product of d with itself to a 3 by 3 matrix. Here df is (dE/dr)/r, the
// same factor that turns the separation vector into a force, so it must already hold any weight.
inline void add_virial(double* vir, double df, const double d[3]) {
    for (int b = 0; b < 3; ++b)
        for (int a = 0; a < 3; ++a)
            vir[a + 3 * b] += df * d[a] * d[b];
}

// Geometry and energy of one torsion; the derivative dE/dcos(phi) goes to df.
struct Torsion {
    // The last vector runs from l to k, not from k to l; the signs in the force expressions rely
    // on that.
    double xij[3], xkj[3], xkl[3];
    // Unscaled normals of the planes i-j-k and j-k-l, as the cross products xij x xkj and xkl x
    // xkj.
    double d[3], g[3];
    // z1 and z2 are the inverse lengths of d and g, or 0 for a degenerate plane. fz is 1 for a
    // usable torsion and 0 otherwise, and multiplies both the energy and the derivative.
    double z1, z2, fz, cphi, sphi, phi;
};

// Fills every field of t from the four offsets, which must be non-negative; callers strip the
// signs of k and l first.
inline void torsion_geometry(const double* x, std::int32_t i3, std::int32_t j3, std::int32_t k3,
                             std::int32_t l3, Torsion& t) {
    for (int a = 0; a < 3; ++a) {
        t.xij[a] = x[i3 + a] - x[j3 + a];
        t.xkj[a] = x[k3 + a] - x[j3 + a];
        t.xkl[a] = x[k3 + a] - x[l3 + a];
    }
    const double* u = t.xij;
    const double* v = t.xkj;
    const double* w = t.xkl;
    t.d[0] = u[1] * v[2] - u[2] * v[1];
    t.d[1] = u[2] * v[0] - u[0] * v[2];
    t.d[2] = u[0] * v[1] - u[1] * v[0];
    t.g[0] = w[1] * v[2] - w[2] * v[1];
    t.g[1] = w[2] * v[0] - w[0] * v[2];
    t.g[2] = w[0] * v[1] - w[1] * v[0];
    // The small constant keeps the root above zero. It is far below the 0.001 cut-off applied
    // next, so it does not decide which planes count as degenerate.
    const double bi = std::sqrt(t.d[0] * t.d[0] + t.d[1] * t.d[1] + t.d[2] * t.d[2] + 1.0e-18);
    const double bk = std::sqrt(t.g[0] * t.g[0] + t.g[1] * t.g[1] + t.g[2] * t.g[2] + 1.0e-18);
    const double ct = t.d[0] * t.g[0] + t.d[1] * t.g[1] + t.d[2] * t.g[2];
    // Three collinear atoms leave the plane undefined: such a term contributes nothing.
    t.z1 = bi >= 0.001 ? 1.0 / bi : 0.0;
    t.z2 = bk >= 0.001 ? 1.0 / bk : 0.0;
    const double z12 = t.z1 * t.z2;
    t.fz = z12 != 0.0 ? 1.0 : 0.0;
    // Rounding can push the product slightly past 1 in size, where acos would return NaN; the
    // clamp prevents that.
    const double c = std::clamp(z12 * ct, -1.0, 1.0);
    // s = xkj . (g x d)
    const double gxd0 = t.g[1] * t.d[2] - t.g[2] * t.d[1];
    const double gxd1 = t.g[2] * t.d[0] - t.g[0] * t.d[2];
    const double gxd2 = t.g[0] * t.d[1] - t.g[1] * t.d[0];
    const double s = v[0] * gxd0 + v[1] * gxd1 + v[2] * gxd2;
    // The angle lies in 0 to 2 pi, with cis at 0 and trans at pi. In a cis arrangement xij and xkl
    // point opposite ways, so d and g are opposed, c is -1, acos gives pi and phi is 0. The sign
    // of s tells apart the two senses of rotation, and cos(phi) equals -c.
    t.phi = std::numbers::pi - std::copysign(std::acos(c), s);
    t.cphi = std::cos(t.phi);
    t.sphi = std::sin(t.phi);
}

// Evaluates pk + gamc cos(n phi) + gams sin(n phi) for the 1-based type t. A degenerate torsion
// still has a finite phi, since its c is 0, and fz then wipes out the whole sum, constant part
// included.
inline double torsion_energy(const Dihedral_params& par, std::int32_t t, const Torsion& g) {
    const double n = par.pn[t - 1];
    return (par.pk[t - 1] + par.gamc[t - 1] * std::cos(n * g.phi) +
            par.gams[t - 1] * std::sin(n * g.phi)) *
           g.fz;
}

// Blocks each thread should take at least, by the cost of a term: starting threads must cost
// less than they save.
constexpr int least_bond_blocks = 4;
constexpr int least_angle_blocks = 2;
constexpr int least_dihedral_blocks = 1;

} // namespace

// Outside the unnamed namespace, so that the block sums find it by argument.
static Dihedral_energies& operator+=(Dihedral_energies& a, const Dihedral_energies& b) {
    a.dihedral += b.dihedral;
    a.vdw_14 += b.vdw_14;
    a.elec_14 += b.elec_14;
    return a;
}

// Returns the sum of rk (r - req)^2 and adds the forces to f. There are two roads: the vector loop
// when only energy, forces and deviation are wanted, and the scalar term lambda for everything
// else. A change to the energy formula has to be made in both.
template <class Policy>
double bond_energy(const Bond_list& list, const Bond_params& par, const double* x, double* f,
                   const Valence_extras& extras, const Policy& policy) {
    // The decomposition hooks take the terms one by one, in order.
    const bool hooks = extras.decpair != nullptr && (extras.idecomp == 1 || extras.idecomp == 2);
    const int nthreads = hooks || policy.beads()
                             ? 1
                             : terms::term_threads(list.count, block_size, least_bond_blocks);
    // Widens lo and hi to cover the offsets of a run of terms. It has to name each offset array
    // through which the term writes to f, so a new force target needs a new entry here.
    const auto span = [&](std::int32_t n0, std::int32_t n1, std::int64_t& lo, std::int64_t& hi) {
        for (const std::int32_t* o : {list.i, list.j})
            terms::widen_to_offsets(o, n0, n1, lo, hi);
    };
    const terms::Term_sinks sinks{extras.deviation_sum, extras.virial, nullptr};
    // simd::bond_run takes no callback, mask, virial or weight, so any of these sends the list
    // down the scalar road.
    if constexpr (!Policy::weighted && !Policy::les) {
        if (!hooks && extras.outside == nullptr && extras.virial == nullptr) {
            const simd::Bond_rows rows{x, list.i, list.j, list.type, par.rk, par.req};
            const auto run = [&](std::int32_t n0, std::int32_t n1, double* f,
                                 const terms::Term_sinks& s) {
                return simd::bond_run(rows, n0, n1, f, s.deviation);
            };
            return terms::sum_runs_on_threads<double>(list.count, block_size, nthreads, f, sinks,
                                                      span, run);
        }
    }
    // The parameter f hides the outer f, and side sums go through s rather than extras. Writing to
    // the captured originals instead would bypass the arrays and sums that the runner chose for
    // this block.
    const auto term = [&](std::int32_t n, double* f, const terms::Term_sinks& s) {
        const std::int32_t i3 = list.i[n];
        const std::int32_t j3 = list.j[n];
        const std::int32_t t = list.type[n];
        const double xij[3] = {x[i3] - x[j3], x[i3 + 1] - x[j3 + 1], x[i3 + 2] - x[j3 + 2]};
        const double r = std::sqrt(xij[0] * xij[0] + xij[1] * xij[1] + xij[2] * xij[2]);
        double d = r - par.req[t - 1];
        // The mask is indexed by 0-based atom, so offset 6 reads entry 2. Zeroing d before it is
        // used removes the bond from the deviation sum, the energy and the force at once, while a
        // decomposition callback still gets the term with energy 0.
        if (extras.outside != nullptr &&
            (extras.outside[i3 / 3] == 1 || extras.outside[j3 / 3] == 1))
            d = 0.0;
        if (s.deviation != nullptr)
            *s.deviation += d * d;
        const double rk = par.rk[t - 1];
        // With rk 300, req 1.0 and r 1.1, d is 0.1, the energy is 3.0 and df is 60 / 1.1, about
        // 54.5. df is (dE/dr)/r, so multiplying it by the plain separation vector gives the force
        // without normalising.
        double e = rk * d * d;
        // A bond of zero length has no direction: energy, but no force.
        double df = r > 0.0 ? 2.0 * rk * d / r : 0.0;
        // The weight reaches energy, force and virial, as all three follow from e and df. The
        // deviation was added above and stays unweighted.
        if constexpr (Policy::weighted) {
            const std::int32_t atoms[2] = {i3, j3};
            const double w = policy.weight(2, atoms);
            e *= w;
            df *= w;
        }
        if (extras.decpair != nullptr && (extras.idecomp == 1 || extras.idecomp == 2))
            extras.decpair(4, atom_of(i3), atom_of(j3), e);
        if constexpr (Policy::les) {
            if (policy.beads()) {
                const std::int32_t atoms[2] = {i3, j3};
                policy.bead(2, atoms, e);
            }
        }
        // xij points from j to i, so a stretched bond, with df positive, pulls i towards j. The
        // two contributions are equal and opposite, which keeps the net force zero.
        for (int a = 0; a < 3; ++a) {
            f[i3 + a] -= df * xij[a];
            f[j3 + a] += df * xij[a];
        }
        if (s.virial != nullptr)
            add_virial(s.virial, df, xij);
        return e;
    };
    return terms::sum_blocks_on_threads<double>(list.count, block_size, nthreads, f, sinks, span,
                                                term);
}

// Returns the sum of tk (theta - teq)^2 and adds the forces to f, with the same choice between
// vector and scalar road as bond_energy. The angle kernel passes on no virial and does not consult
// extras.outside.
template <class Policy>
double angle_energy(const Angle_list& list, const Angle_params& par, const double* x, double* f,
                    const Valence_extras& extras, const Policy& policy) {
    const bool hooks = extras.decangle != nullptr && (extras.idecomp == 1 || extras.idecomp == 2);
    const int nthreads = hooks || policy.beads()
                             ? 1
                             : terms::term_threads(list.count, block_size, least_angle_blocks);
    const auto span = [&](std::int32_t n0, std::int32_t n1, std::int64_t& lo, std::int64_t& hi) {
        for (const std::int32_t* o : {list.i, list.j, list.k})
            terms::widen_to_offsets(o, n0, n1, lo, hi);
    };
    const terms::Term_sinks sinks{extras.deviation_sum, nullptr, nullptr};
    if constexpr (!Policy::weighted && !Policy::les) {
        if (!hooks) {
            const simd::Angle_rows rows{x, list.i, list.j, list.k, list.type, par.tk, par.teq};
            const auto run = [&](std::int32_t n0, std::int32_t n1, double* f,
                                 const terms::Term_sinks& s) {
                return simd::angle_run(rows, n0, n1, f, s.deviation);
            };
            return terms::sum_runs_on_threads<double>(list.count, block_size, nthreads, f, sinks,
                                                      span, run);
        }
    }
    const auto term = [&](std::int32_t n, double* f, const terms::Term_sinks& s) {
        const std::int32_t i3 = list.i[n];
        const std::int32_t j3 = list.j[n];
        const std::int32_t k3 = list.k[n];
        const std::int32_t t = list.type[n];
        double xij[3], xkj[3];
        for (int a = 0; a < 3; ++a) {
            xij[a] = x[i3 + a] - x[j3 + a];
            xkj[a] = x[k3 + a] - x[j3 + a];
        }
        const double rij2 = xij[0] * xij[0] + xij[1] * xij[1] + xij[2] * xij[2];
        const double rkj2 = xkj[0] * xkj[0] + xkj[1] * xkj[1] + xkj[2] * xkj[2];
        // One root gives the product of both arm lengths, and it is zero when either arm is, so
        // the single test on rik guards the divisions by rij2 and rkj2 too.
        const double rik = std::sqrt(rij2 * rkj2);
        const double dot = xij[0] * xkj[0] + xij[1] * xkj[1] + xij[2] * xkj[2];
        // An arm of zero length has no direction: the angle counts as 90 degrees, no force.
        double c = rik > 0.0 ? dot / rik : 0.0;
        // The limits keep sin(theta) at 0.0447 or more, so the division by it below stays bounded.
        // A straight angle is therefore counted as about 3.097 rad, not pi.
        c = std::max(c, -0.999);
        c = std::min(c, 0.999);
        const double theta = std::acos(c);
        const double dtheta = theta - par.teq[t - 1];
        if (s.deviation != nullptr)
            *s.deviation += dtheta * dtheta;
        const double tk = par.tk[t - 1];
        double e = tk * dtheta * dtheta;
        // This is dE/dcos(theta): 2 tk dtheta times dtheta/dc, which is -1/sin(theta).
        double dfw = rik > 0.0 ? -2.0 * tk * dtheta / std::sqrt(1.0 - c * c) : 0.0;
        if constexpr (Policy::weighted) {
            const std::int32_t atoms[3] = {i3, j3, k3};
            const double w = policy.weight(3, atoms);
            e *= w;
            dfw *= w;
        }
        if (extras.decangle != nullptr && (extras.idecomp == 1 || extras.idecomp == 2))
            extras.decangle(atom_of(i3), atom_of(j3), atom_of(k3), e);
        if constexpr (Policy::les) {
            if (policy.beads()) {
                const std::int32_t atoms[3] = {i3, j3, k3};
                policy.bead(3, atoms, e);
            }
        }
        if (rik > 0.0) {
            // These are the parts of the gradient of cos(theta) by the end atoms, already
            // multiplied by dfw: xkj/rik - c xij/rij2 for i, and the mirror image for k. At 90
            // degrees c is 0 and the force on i lies along xkj alone. The middle atom takes the
            // opposite of both, so the three forces cancel.
            const double cik = dfw / rik;
            const double cii = dfw * c / rij2;
            const double ckk = dfw * c / rkj2;
            for (int a = 0; a < 3; ++a) {
                const double fi = cik * xkj[a] - cii * xij[a];
                const double fk = cik * xij[a] - ckk * xkj[a];
                f[i3 + a] -= fi;
                f[k3 + a] -= fk;
                f[j3 + a] += fi + fk;
            }
        }
        return e;
    };
    return terms::sum_blocks_on_threads<double>(list.count, block_size, nthreads, f, sinks, span,
                                                term);
}

// Returns torsion, 1-4 van der Waals and 1-4 electrostatic energies separately and adds all forces
// to f. Each term computes its torsion first, then, if the list marks it, the pair of its end
// atoms, and writes the joined forces once at the end.
template <class Policy>
Dihedral_energies dihedral_energy(const Dihedral_list& list, const Dihedral_params& par,
                                  const double* x, double* f, const Pair14& p14,
                                  const Dihedral_extras& extras, const Policy& policy) {
    const bool dec_torsion =
        extras.decphi != nullptr && (extras.idecomp == 1 || extras.idecomp == 2);
    // Codes under which the pair energies are reported; 0 means no report. With idecomp 1 both
    // parts use code 4, with 2 they are told apart as 2 and 3, and with 4 as -2 and -3. Mode 4
    // thus reports pairs but no torsion energies, since dec_torsion covers modes 1 and 2.
    int code_el = 0;
    int code_vdw = 0;
    if (extras.decpair != nullptr) {
        if (extras.idecomp == 1)
            code_el = code_vdw = 4;
        if (extras.idecomp == 2)
            code_el = 2, code_vdw = 3;
        if (extras.idecomp == 4)
            code_el = -2, code_vdw = -3;
    }
    const bool hooks = dec_torsion || code_el != 0 || (p14.on && p14.dcdr != nullptr);
    const int nthreads = hooks || policy.beads()
                             ? 1
                             : terms::term_threads(list.count, block_size, least_dihedral_blocks);
    const auto span = [&](std::int32_t n0, std::int32_t n1, std::int64_t& lo, std::int64_t& hi) {
        for (const std::int32_t* o : {list.i, list.j, list.k, list.l})
            terms::widen_to_offsets(o, n0, n1, lo, hi);
    };
    // Only the 1-4 pair feeds these sums, so they stay unattached when p14.on is false. The cph
    // sum also needs trial charges.
    terms::Term_sinks sinks;
    if (p14.on) {
        sinks.virial = p14.virial;
        if (p14.trial_charge != nullptr)
            sinks.cph = p14.cph_difference;
    }
    const auto torsion = [&](std::int32_t n, double* f, const terms::Term_sinks& s) {
        const std::int32_t i3 = list.i[n];
        const std::int32_t j3 = list.j[n];
        // A negative k or l offset names the same atom but tells the code below to skip the 1-4
        // pair: -9 is offset 9, atom 4, with no pair. Offset 0, the first atom, cannot carry this
        // mark.
        const std::int32_t k3 = std::abs(list.k[n]);
        const std::int32_t l3 = std::abs(list.l[n]);
        const std::int32_t t = list.type[n];
        Torsion g;
        torsion_geometry(x, i3, j3, k3, l3, g);
        double e = torsion_energy(par, t, g);
        const double pn = par.pn[t - 1];
        // Moves the sine away from zero without changing its sign, so the division in the general
        // branch has a nonzero divisor.
        const double dums = g.sphi + std::copysign(1.0e-18, g.sphi);
        double df;
        if (std::abs(dums) < 1.0e-6) {
            // Near phi 0 or pi the ratio sin(n phi)/sin(phi) is replaced by its limit. For n = 2
            // the bracket is 2 - 2 + 2 cos(phi), giving 2 at 0 and -2 at pi; for n = 3, gm is 0
            // and it gives 3 at both ends.
            const double gm = gmul(par.ipn[t - 1]);
            df = par.gamc[t - 1] * (pn - gm + gm * g.cphi) * g.fz;
        } else {
            // dE/dphi divided by -sin(phi), which is dE/dcos(phi); the minus sign is absorbed by
            // the order of the two terms.
            df = pn *
                 (par.gamc[t - 1] * std::sin(pn * g.phi) - par.gams[t - 1] * std::cos(pn * g.phi)) /
                 dums * g.fz;
        }
        // Scales the torsion force alone: e was computed before and keeps its full value, and the
        // 1-4 pair below does not use df.
        df *= extras.force_weight;
        double w = 1.0;
        if constexpr (Policy::weighted) {
            const std::int32_t atoms[4] = {i3, j3, k3, l3};
            w = policy.weight(4, atoms);
            e *= w;
            df *= w;
        }
        if (dec_torsion)
            extras.decphi(atom_of(i3), atom_of(j3), atom_of(k3), atom_of(l3), e);
        if constexpr (Policy::les) {
            if (policy.beads()) {
                const std::int32_t atoms[4] = {i3, j3, k3, l3};
                policy.bead(4, atoms, e);
            }
        }
        Dihedral_energies term;
        term.dihedral = e;

        const double z11 = g.z1 * g.z1;
        const double z22 = g.z2 * g.z2;
        const double z12 = g.z1 * g.z2;
        // dc1 to dc3 are the derivatives of cos(phi) by the normal d, and dc4 to dc6 are minus
        // those by the normal g. They use cphi, which is -c, so changing the phi convention means
        // changing these signs too.
        const double dc1 = -g.g[0] * z12 - g.cphi * g.d[0] * z11;
        const double dc2 = -g.g[1] * z12 - g.cphi * g.d[1] * z11;
        const double dc3 = -g.g[2] * z12 - g.cphi * g.d[2] * z11;
        const double dc4 = g.d[0] * z12 + g.cphi * g.g[0] * z22;
        const double dc5 = g.d[1] * z12 + g.cphi * g.g[1] * z22;
        const double dc6 = g.d[2] * z12 + g.cphi * g.g[2] * z22;
        const double xkj = g.xkj[0], ykj = g.xkj[1], zkj = g.xkj[2];
        const double xij = g.xij[0], yij = g.xij[1], zij = g.xij[2];
        const double xkl = g.xkl[0], ykl = g.xkl[1], zkl = g.xkl[2];
        // The chain rule through the cross products turns the derivatives by the normals into
        // Cartesian ones. dr1 to dr3 belong to atom i, dr4 to dr6 to atom l, and drx, dry and drz
        // are the share passed between j and k.
        const double dr1 = df * (dc3 * ykj - dc2 * zkj);
        const double dr2 = df * (dc1 * zkj - dc3 * xkj);
        const double dr3 = df * (dc2 * xkj - dc1 * ykj);
        const double dr4 = df * (dc6 * ykj - dc5 * zkj);
        const double dr5 = df * (dc4 * zkj - dc6 * xkj);
        const double dr6 = df * (dc5 * xkj - dc4 * ykj);
        const double drx = df * (-dc2 * zij + dc3 * yij + dc5 * zkl - dc6 * ykl);
        const double dry = df * (dc1 * zij - dc3 * xij - dc4 * zkl + dc6 * xkl);
        const double drz = df * (-dc1 * yij + dc2 * xij + dc4 * ykl - dc5 * xkl);
        // The end atoms' forces are held back here so that the 1-4 pair force can join them before
        // f is touched.
        double fi[3] = {-dr1, -dr2, -dr3};
        double fl[3] = {-dr4, -dr5, -dr6};

        // The raw list entries are tested, not k3 and l3, whose signs are already gone. Both must
        // be non-negative for the pair to count.
        if (p14.on && list.k[n] >= 0 && list.l[n] >= 0) {
            const double xil[3] = {x[i3] - x[l3], x[i3 + 1] - x[l3 + 1], x[i3 + 2] - x[l3 + 2]};
            const double r2inv = 1.0 / (xil[0] * xil[0] + xil[1] * xil[1] + xil[2] * xil[2]);
            const double scnb = par.one_scnb[t - 1];
            const double scee = par.one_scee[t - 1];
            const int ai = atom_of(i3);
            const int al = atom_of(l3);
            const double qi = p14.charge[ai - 1];
            const double ql = p14.charge[al - 1];
            // The pair factor scales the Coulomb prefactor and both coefficients.
            const double lfac = policy.pair14_factor(i3, l3);
            double a, gq;
            // With eedmeth5 the electrostatic energy falls off as 1/r^2 and intdiel is not
            // applied; otherwise it is 1/(r intdiel). The force factor further down has a matching
            // case for each.
            if (p14.eedmeth5) {
                a = r2inv;
            } else {
                a = std::sqrt(r2inv) / p14.intdiel;
            }
            if constexpr (Policy::les)
                a *= lfac;
            gq = qi * ql * a;
            // Adds the pair energy with trial charges minus that with the current ones, under the
            // same scaling and weight.
            if (p14.trial_charge != nullptr && s.cph != nullptr) {
                const double qti = p14.trial_charge[ai - 1];
                const double qtl = p14.trial_charge[al - 1];
                double trial = qti * qtl * std::sqrt(r2inv) / p14.intdiel;
                if constexpr (Policy::les)
                    trial *= lfac;
                *s.cph += (trial - gq) * scee * w;
            }
            double e_el = gq * scee;
            // The energy is qi ql a scee w, so its derivative by one atom's charge is the other
            // charge times the rest. By this point a already includes the pair factor.
            if (p14.dcdr != nullptr) {
                p14.dcdr(ai, ql * a * scee * w);
                p14.dcdr(al, qi * a * scee * w);
            }
            const double r6 = r2inv * r2inv * r2inv;
            const std::int32_t ic = type_pair_index(p14.atom_type[ai - 1], p14.atom_type[al - 1]);
            double f12 = p14.lj_a[ic - 1] * r6 * r6;
            double f6 = p14.lj_b[ic - 1] * r6;
            if constexpr (Policy::les) {
                f12 *= lfac;
                f6 *= lfac;
            }
            double e_vdw = (f12 - f6) * scnb;
            // dfn is r dE/dr of the van der Waals part, and dividing by r^2 turns the sum into
            // (dE/dr)/r. With f12 = f6 = 1, scnb 1, gq scee 2 and r 2, dfn is -6 and dfw is (-6 -
            // 2) / 4 = -2; under eedmeth5 the charge part counts twice, giving -2.5.
            const double dfn = (6.0 * f6 - 12.0 * f12) * scnb;
            double dfw = p14.eedmeth5 ? (dfn - 2.0 * gq * scee) * r2inv : (dfn - gq * scee) * r2inv;
            if constexpr (Policy::weighted) {
                e_el *= w;
                e_vdw *= w;
                dfw *= w;
            }
            if (code_el != 0) {
                extras.decpair(code_el, ai, al, e_el);
                extras.decpair(code_vdw, ai, al, e_vdw);
            }
            term.elec_14 = e_el;
            term.vdw_14 = e_vdw;
            if constexpr (Policy::les) {
                // The pair is reported as a two-atom term of its own, after the four-atom report
                // of the torsion.
                if (policy.beads()) {
                    const std::int32_t atoms[2] = {i3, l3};
                    policy.bead(2, atoms, e_el + e_vdw);
                }
            }
            // A negative dfw, meaning repulsion, pushes i away from l along xil, and l the
            // opposite way.
            for (int c = 0; c < 3; ++c) {
                fi[c] -= dfw * xil[c];
                fl[c] += dfw * xil[c];
            }
            if (s.virial != nullptr)
                add_virial(s.virial, dfw, xil);
        }

        // dr1 to dr6 and drx, dry, drz each enter twice with opposite signs, so the torsion leaves
        // no net force on the four atoms.
        f[i3] += fi[0];
        f[i3 + 1] += fi[1];
        f[i3 + 2] += fi[2];
        f[j3] += dr1 - drx;
        f[j3 + 1] += dr2 - dry;
        f[j3 + 2] += dr3 - drz;
        f[k3] += drx + dr4;
        f[k3 + 1] += dry + dr5;
        f[k3 + 2] += drz + dr6;
        f[l3] += fl[0];
        f[l3 + 1] += fl[1];
        f[l3 + 2] += fl[2];
        return term;
    };
    return terms::sum_blocks_on_threads<Dihedral_energies>(list.count, block_size, nthreads, f,
                                                           sinks, span, torsion);
}

// Sums the torsion energies with the same geometry and formula as dihedral_energy, but computes no
// forces and no 1-4 pairs and makes no bead reports. Only the torsion callback holds it to one
// thread.
template <class Policy>
double dihedral_energy_only(const Dihedral_list& list, const Dihedral_params& par, const double* x,
                            const Dihedral_extras& extras, const Policy& policy) {
    const bool dec_torsion =
        extras.decphi != nullptr && (extras.idecomp == 1 || extras.idecomp == 2);
    const int nthreads =
        dec_torsion ? 1 : terms::term_threads(list.count, block_size, least_dihedral_blocks);
    // No force is written, so there is no range to report, and the null force array passed below
    // is never used by the term.
    const auto none = [](std::int32_t, std::int64_t&, std::int64_t&) {};
    const auto term = [&](std::int32_t n, double*, const terms::Term_sinks&) {
        const std::int32_t i3 = list.i[n];
        const std::int32_t j3 = list.j[n];
        const std::int32_t k3 = std::abs(list.k[n]);
        const std::int32_t l3 = std::abs(list.l[n]);
        Torsion g;
        torsion_geometry(x, i3, j3, k3, l3, g);
        double e = torsion_energy(par, list.type[n], g);
        if constexpr (Policy::weighted) {
            const std::int32_t atoms[4] = {i3, j3, k3, l3};
            e *= policy.weight(4, atoms);
        }
        if (dec_torsion)
            extras.decphi(atom_of(i3), atom_of(j3), atom_of(k3), atom_of(l3), e);
        return e;
    };
    return terms::sum_blocks_on_threads<double>(list.count, block_size, nthreads, nullptr, {}, none,
                                                term);
}

namespace {

// The vector road's loop of one list of valence_energies, for terms::sum_passes_on_threads.
struct Valence_road {
    // Only the rows that is_angles selects are filled; the others stay empty and must not be read.
    simd::Bond_rows bonds{};
    simd::Angle_rows angles{};
    bool is_angles = false;
    // Static with an untyped context, so that its address fits the pass record. The context must
    // point to a Valence_road that lives until the passes are done.
    static double run(const void* c, std::int32_t n0, std::int32_t n1, double* f,
                      const terms::Term_sinks& s) {
        const auto& r = *static_cast<const Valence_road*>(c);
        return r.is_angles ? simd::angle_run(r.angles, n0, n1, f, s.deviation)
                           : simd::bond_run(r.bonds, n0, n1, f, s.deviation);
    }
    // Has to cover the same offsets as the span lambdas in bond_energy and angle_energy.
    static void span(const void* c, std::int32_t n0, std::int32_t n1, std::int64_t& lo,
                     std::int64_t& hi) {
        const auto& r = *static_cast<const Valence_road*>(c);
        if (r.is_angles) {
            for (const std::int32_t* o : {r.angles.i, r.angles.j, r.angles.k})
                terms::widen_to_offsets(o, n0, n1, lo, hi);
        } else {
            for (const std::int32_t* o : {r.bonds.i, r.bonds.j})
                terms::widen_to_offsets(o, n0, n1, lo, hi);
        }
    }
};

// Lists valence_energies takes in one region.
constexpr std::size_t most_valence_lists = 8;

} // namespace

// Writes the energy of lists[n] to energies[n], which needs at least as many entries as there are
// lists. The choice of road is made for the whole set: a single list that needs the scalar road
// sends them all through one_by_one.
template <class Policy>
void valence_energies(std::span<const Valence_list> lists, const double* x, double* f,
                      std::span<double> energies, const Policy& policy) {
    const auto one_by_one = [&] {
        for (std::size_t n = 0; n < lists.size(); ++n) {
            const Valence_list& v = lists[n];
            energies[n] = v.angles
                              ? angle_energy(v.angle_list, v.angle_params, x, f, v.extras, policy)
                              : bond_energy(v.bonds, v.bond_params, x, f, v.extras, policy);
        }
    };
    if constexpr (Policy::weighted || Policy::les) {
        one_by_one();
    } else {
        // The vector road, with the threads bond_energy and angle_energy would take.
        std::array<Valence_road, most_valence_lists> roads{};
        // Each pass keeps a pointer into roads, so both arrays sit side by side in this scope and
        // are not resized or moved.
        std::array<terms::Term_pass, most_valence_lists> passes{};
        bool shared = lists.size() <= most_valence_lists && !policy.beads();
        bool threaded = false;
        // Stops at the first unsuitable list. The later passes then stay empty, which does no harm
        // because one_by_one does not read them.
        for (std::size_t n = 0; shared && n < lists.size(); ++n) {
            const Valence_list& v = lists[n];
            const Valence_extras& ex = v.extras;
            const bool plain = ex.idecomp != 1 && ex.idecomp != 2;
            Valence_road& r = roads[n];
            terms::Term_pass& p = passes[n];
            r.is_angles = v.angles;
            if (v.angles) {
                // These tests must agree with the vector road conditions in angle_energy and
                // bond_energy. A looser test here would silently drop a callback, mask or virial
                // that the vector loops cannot serve.
                shared = plain || ex.decangle == nullptr;
                const Angle_list& l = v.angle_list;
                r.angles = {x, l.i, l.j, l.k, l.type, v.angle_params.tk, v.angle_params.teq};
                p.count = l.count;
                p.nthreads = terms::term_threads(l.count, block_size, least_angle_blocks);
            } else {
                shared = (plain || ex.decpair == nullptr) && ex.outside == nullptr &&
                         ex.virial == nullptr;
                const Bond_list& l = v.bonds;
                r.bonds = {x, l.i, l.j, l.type, v.bond_params.rk, v.bond_params.req};
                p.count = l.count;
                p.nthreads = terms::term_threads(l.count, block_size, least_bond_blocks);
            }
            p.block = block_size;
            p.f = f;
            p.sinks = {ex.deviation_sum, nullptr, nullptr};
            p.context = &r;
            p.run = &Valence_road::run;
            p.span = &Valence_road::span;
            threaded = threaded || p.nthreads > 1;
        }
        // Up to this point only local records were filled, with no energy or force written, so
        // starting over list by list counts nothing twice. If no list wants more than one thread,
        // a shared run has nothing to gain.
        if (!shared || !threaded) {
            one_by_one();
            return;
        }
        terms::sum_passes_on_threads({passes.data(), lists.size()}, energies);
    }
}

// The templates are defined in a source file, so callers elsewhere can link only against the
// instantiations named here. A new policy needs its own set of lines.
template void valence_energies<Standard_terms>(std::span<const Valence_list>, const double*,
                                               double*, std::span<double>, const Standard_terms&);
template void valence_energies<Les_terms>(std::span<const Valence_list>, const double*, double*,
                                          std::span<double>, const Les_terms&);

template double bond_energy<Standard_terms>(const Bond_list&, const Bond_params&, const double*,
                                            double*, const Valence_extras&, const Standard_terms&);
template double angle_energy<Standard_terms>(const Angle_list&, const Angle_params&, const double*,
                                             double*, const Valence_extras&, const Standard_terms&);
template Dihedral_energies dihedral_energy<Standard_terms>(const Dihedral_list&,
                                                           const Dihedral_params&, const double*,
                                                           double*, const Pair14&,
                                                           const Dihedral_extras&,
                                                           const Standard_terms&);
// Instantiated for Standard_terms alone; the Les_terms set below has no energy-only torsion
// kernel.
template double dihedral_energy_only<Standard_terms>(const Dihedral_list&, const Dihedral_params&,
                                                     const double*, const Dihedral_extras&,
                                                     const Standard_terms&);

template double bond_energy<Les_terms>(const Bond_list&, const Bond_params&, const double*, double*,
                                       const Valence_extras&, const Les_terms&);
template double angle_energy<Les_terms>(const Angle_list&, const Angle_params&, const double*,
                                        double*, const Valence_extras&, const Les_terms&);
template Dihedral_energies dihedral_energy<Les_terms>(const Dihedral_list&, const Dihedral_params&,
                                                      const double*, double*, const Pair14&,
                                                      const Dihedral_extras&, const Les_terms&);

} // namespace kestro::bonded
