/*
 * Works out the logarithm of the reactant's harmonic partition function on a closed ring of 2
 * nimage time slots, along with the reactant energy and the logarithm of a rotational factor. The
 * main routine looks for reactant data in a fixed order: a reactant file, then a one-image Hessian
 * file, then a pair of fragment files. Whichever source answers is reduced to a list of
 * eigenvalues whose first nzero entries are treated as zero modes. Those eigenvalues are combined
 * with the ring's spring modes, in closed form for equal time steps and by diagonalising a spring
 * matrix otherwise. The path and its time steps must already be set up in the shared neb and qts
 * state, and the masses in glob.
 */
#include "zarku/src/vantor/vnt_qts_reactant.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <string>
#include <vector>

#include "lib/ffmt.h"
#include "lib/units.h"
#include "zarku/src/vantor/vnt_constants.h"
#include "zarku/src/vantor/vnt_fail.h"
#include "zarku/src/vantor/vnt_frames.h"
#include "zarku/src/vantor/vnt_global.h"
#include "zarku/src/vantor/vnt_linalg.h"
#include "zarku/src/vantor/vnt_neb.h"
#include "zarku/src/vantor/vnt_qts.h"
#include "zarku/src/vantor/vnt_qts_files.h"

namespace zarku {

namespace {

using kestro::ffmt::list_directed;
using kestro::units::write;
using kestro::units::write_line;
using vnt_global::glob;
using vnt_global::printl;
constexpr int out = vnt_global::stdout_unit;

// Negative sizes become 0 here; a plain cast would wrap them to a huge unsigned value and ruin the
// allocations and bounds tests built on it.
std::size_t count(std::int64_t n) {
    return static_cast<std::size_t>(std::max<std::int64_t>(n, 0));
}

// Callers skip leading entries as zero modes, so the order in which the diagonaliser returns the
// values matters to them.
std::vector<double> eigenvalues(std::int32_t n, std::span<const double> matrix) {
    std::vector<double> values(count(n)), vectors(count(n) * count(n));
    vnt_matrix_diagonalise(n, matrix, values, vectors);
    return values;
}

// The rotational factor of coords (3, nat) with masses m (any common unit).
double inertia_factor(std::int32_t nat, std::int32_t nzero, std::span<const double> coords,
                      std::span<const double> m) {
    // Any other number of zero modes means there is no free rotation to count, and the neutral
    // factor 1 becomes 0 once the logarithm is taken.
    if (!(nzero == 6 || (nzero == 5 && nat <= 2)))
        return 1.0;
    const std::size_t n = count(nat);
    if (coords.size() < 3 * n || m.size() < n)
        vnt_fail("rotational_partition_function: fewer coordinates or masses than atoms");
    // Moments must be taken about the centre of mass, so that the factor does not depend on where
    // the molecule sits.
    double c[3] = {0.0, 0.0, 0.0}, total = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        total += m[i];
        for (std::size_t k = 0; k < 3; ++k)
            c[k] += m[i] * coords[3 * i + k];
    }
    for (double& x : c)
        x /= total;
    if (nzero == 5) {
        if (nat != 2)
            vnt_fail("rotational_partition_function: five zero modes need two atoms");
        // For two atoms this sum equals the reduced mass times the squared distance: unit masses 2
        // apart lie 1 from the centre each, giving 1 + 1 = 2 = 0.5 * 4.
        double moment = 0.0;
        for (std::size_t i = 0; i < 2; ++i)
            for (std::size_t k = 0; k < 3; ++k)
                moment += m[i] * (coords[3 * i + k] - c[k]) * (coords[3 * i + k] - c[k]);
        return moment;
    }
    // Full inertia tensor, symmetric, so row or column order does not matter. The square root of
    // the product of its principal moments is the factor for a nonlinear body.
    double inertia[9] = {};
    for (std::size_t i = 0; i < n; ++i) {
        const double r[3] = {coords[3 * i] - c[0], coords[3 * i + 1] - c[1],
                             coords[3 * i + 2] - c[2]};
        const double r2 = r[0] * r[0] + r[1] * r[1] + r[2] * r[2];
        for (std::size_t a = 0; a < 3; ++a)
            for (std::size_t b = 0; b < 3; ++b)
                inertia[a + 3 * b] += m[i] * ((a == b ? r2 : 0.0) - r[a] * r[b]);
    }
    const std::vector<double> moments = eigenvalues(3, inertia);
    return std::sqrt(moments[0] * moments[1] * moments[2]);
}

// One image of a Hessian file: energy, geometry, Hessian and masses.
struct Fragment {
    double energy = 0.0;
    // The masses are zeroed before reading, and entries that are not positive are later taken to
    // mean that the file gave none.
    std::vector<double> coords, hessian, mass;
};

// Sizes the buffers from the header counts before reading, so nat and nvar must come from the same
// file's header. The two time steps match one image (nimage + 1) and are discarded, as is the
// tunnelling energy.
bool read_fragment(std::int32_t nat, std::int32_t nvar, std::string_view label, Fragment& f) {
    std::int32_t nimage = 1;
    double etunnel = 0.0, dtau[2] = {0.0, 0.0};
    f.coords.assign(3 * count(nat), 0.0);
    f.hessian.assign(count(nvar) * count(nvar), 0.0);
    f.mass.assign(count(nat), 0.0);
    bool tok = false;
    read_qts_hessian(nat, nimage, nvar, -1.0, std::span<double>(&f.energy, 1), f.coords, f.hessian,
                     etunnel, dtau, f.mass, label, tok);
    return tok;
}

// Two fragments from "rs" and "rs2": eigenvalues into lambda, the incoming (reduced) mass in
// amu, the rotational factor. False when they do not make a usable reactant.
bool two_fragments(std::int32_t V, std::int32_t nz, double beta_hbar, std::vector<double>& lambda,
                   std::int32_t& nvib, double& ers, double& mass_incoming, double& qrot) {
    std::int32_t nat1 = 0, k1 = 0, V1 = 0, nat2 = 0, k2 = 0, V2 = 0;
    bool ok1 = false, ok2 = false;
    // Only the headers are read at first, because the fragment sizes are needed to check the fit
    // and size the buffers.
    head_qts_hessian(nat1, k1, V1, "rs", ok1);
    head_qts_hessian(nat2, k2, V2, "rs2", ok2);
    if (!ok1 || !ok2 || k1 != 1 || k2 != 1)
        return false;
    // V1 may not exceed V because all V1 eigenvalues of the first fragment are copied into lambda,
    // which has V entries.
    if (nat1 > glob.nat || nat2 > glob.nat || V1 > 3 * nat1 || V2 > 3 * nat2 || V1 > V) {
        if (printl > 1)
            write_line(out, list_directed({"Fragment Hessian files qts_hessian_rs.txt and "
                                           "qts_hessian_rs2.txt do not fit the system"}));
        return false;
    }
    if (printl > 3)
        write_line(out,
                   list_directed({"Bimolecular case with more than one atom in each molecule."}));
    const double amu = vnt_constants::constant("AMU");
    Fragment f1, f2;
    if (!read_fragment(nat1, V1, "rs", f1))
        return false;
    ers = f1.energy;
    const double m1 = std::accumulate(f1.mass.begin(), f1.mass.end(), 0.0);
    const std::vector<double> l1 = eigenvalues(V1, f1.hessian);
    // The first fragment keeps its zero modes at the front of lambda, where the caller skips the
    // first nz entries.
    std::copy(l1.begin(), l1.end(), lambda.begin());
    // Each fragment turns with the masses of its own file (the system's while it has none).
    const auto masses_of = [](const Fragment& f) {
        const bool given =
            std::all_of(f.mass.begin(), f.mass.end(), [](double m) { return m > 0.0; });
        return given ? std::span<const double>(f.mass)
                     : std::span<const double>(glob.mass.flat()).first(f.mass.size());
    };
    qrot = inertia_factor(nat1, nz, f1.coords, masses_of(f1));
    if (!read_fragment(nat2, V2, "rs2", f2))
        return false;
    const double m2 = std::accumulate(f2.mass.begin(), f2.mass.end(), 0.0);
    // The result is in amu, as the caller multiplies by the amu constant again. Two fragments of 2
    // amu each give 2 * 2 / 4 = 1.
    mass_incoming = m1 * m2 / (m1 + m2) / amu;
    if (printl > 3)
        write(
            out, "(a,f20.10,a)",
            {" Using a reduced mass of ", mass_incoming, " amu calculated from the two fragments"});
    const std::vector<double> l2 = eigenvalues(V2, f2.hessian);
    const std::int32_t nz2 = nat2 == 2 ? 5 : 6;
    // The second fragment's zero modes are left out of the count. With V1 = 9 and a diatomic of V2
    // = 6, nvib is 9 + 6 - 5 = 10 out of V = 15.
    nvib = V1 + V2 - nz2;
    // This test must come before the loop below, which fills lambda up to index nvib - 1.
    if (nvib > V) {
        if (printl > 3)
            write_line(out,
                       list_directed({"Variables per image in bimolecular rates not consistent"}));
        return false;
    }
    // Appends only the second fragment's modes after its zero modes, directly behind the first
    // fragment's: with V1 = 9, V2 = 6 and nz2 = 5, l2[5] goes to lambda[9].
    for (std::int32_t k = nz2; k < V2; ++k)
        lambda[count(V1 + k - nz2)] = l2[count(k)];
    if (printl > 3)
        write(out, "(a,i5)", {"Number of vibrational modes from reactants ", nvib - nz});
    qrot *= inertia_factor(nat2, nz2, f2.coords, masses_of(f2));
    // The temperature part of the classical rotor, with hbar = 1: 2 I / beta for a linear body,
    // sqrt(8 pi I1 I2 I3 / beta^3) for a nonlinear one. Only the second fragment receives it; the
    // first contributes its bare inertia factor.
    if (nat2 == 2)
        qrot *= 2.0 / beta_hbar;
    else if (nat2 > 2)
        qrot *= std::sqrt(8.0 * vnt_global::pi) / std::sqrt(beta_hbar * beta_hbar * beta_hbar);
    return true;
}

} // namespace

// Returns the factor itself, not its logarithm. nat may be smaller than the system, in which case
// the first nat masses of the input are used.
void rotational_partition_function(std::int32_t nat, std::int32_t nzero,
                                   std::span<const double> coords, double& qrot) {
    if (glob.mass.size() < nat)
        vnt_fail("rotational_partition_function: fewer masses than atoms");
    qrot = inertia_factor(nat, nzero, coords, glob.mass.flat());
}

// Mode 1 turns a block-diagonal path Hessian into that of the discretised action: blocks times
// time weight, plus springs between neighbouring slots. Mode 3 only divides rows and columns by
// the square roots of the weights. Mode 2 does both, so the image blocks regain their original
// values and just the springs end up weighted. Other modes leave hess untouched.
void qts_hessian_etos(std::int32_t mode, std::int32_t nimage, std::int32_t varperimage,
                      std::span<const double> dtau, std::span<double> hess) {
    if (mode < 1 || mode > 3)
        return;
    const std::size_t N = count(nimage), V = count(varperimage), M = 2 * N * V;
    if (N < 1 || V < 1 || dtau.size() < N + 1 || hess.size() < M * M)
        vnt_fail("qts_hessian_etos: inconsistent path sizes");
    const auto at = [&](std::size_t i, std::size_t j) -> double& { return hess[i + j * M]; };
    // 0-based path image of half-path image i (1-based) and of its mirror.
    const auto out_image = [&](std::size_t i) { return i - 1; };
    const auto back_image = [&](std::size_t i) { return 2 * N - i; };
    // Each image stands for half of the time interval on either side: steps of 10 and 30 give a
    // weight of 20.
    const auto weight = [&](std::size_t i) { return 0.5 * (dtau[i - 1] + dtau[i]); };
    if (mode <= 2) {
        // The blocks have to be scaled before the springs are added, since the springs already
        // carry their own time steps and must not be multiplied by the weight.
        for (std::size_t i = 1; i <= N; ++i)
            for (const std::size_t p : {out_image(i), back_image(i)})
                for (std::size_t c = 0; c < V; ++c)
                    for (std::size_t r = 0; r < V; ++r)
                        at(p * V + r, p * V + c) *= weight(i);
        // Assigns rather than adds, in both triangles to keep the matrix symmetric. Whatever stood
        // in these entries is lost, so hess should hold only its diagonal blocks on entry.
        const auto couple = [&](std::size_t p, std::size_t q, std::size_t v, double value) {
            at(p * V + v, q * V + v) = value;
            at(q * V + v, p * V + v) = value;
        };
        for (std::size_t i = 1; i <= N; ++i)
            for (std::size_t v = 0; v < V; ++v) {
                const double springs = 1.0 / dtau[i - 1] + 1.0 / dtau[i];
                at(out_image(i) * V + v, out_image(i) * V + v) += springs;
                at(back_image(i) * V + v, back_image(i) * V + v) += springs;
                // Two separate calls would overwrite each other here because couple assigns, so
                // the sum of both links is stored at once.
                if (N == 1) {
                    // A ring of two images: both links join the same pair.
                    couple(0, 1, v, -springs);
                    continue;
                }
                // On the outgoing half the link to the next slot spans dtau[i]; on the mirror half
                // the ring runs backwards, so it spans dtau[i - 1]. For N = 3 the links from slot
                // 0 on use steps 1, 2, 3, 2, 1, 0, and the modulo closes the ring.
                couple(out_image(i), (out_image(i) + 1) % (2 * N), v, -1.0 / dtau[i]);
                couple(back_image(i), (back_image(i) + 1) % (2 * N), v, -1.0 / dtau[i - 1]);
            }
    }
    if (mode >= 2)
        for (std::size_t i = 1; i <= N; ++i) {
            const double s = 1.0 / std::sqrt(weight(i));
            for (const std::size_t p : {out_image(i), back_image(i)})
                for (std::size_t v = 0; v < V; ++v) {
                    const std::size_t k = p * V + v;
                    // Row and column are scaled in the same pass, so the diagonal element gets s
                    // twice, which is 1 / weight, and an element between two images gets the
                    // factor of each.
                    for (std::size_t j = 0; j < M; ++j) {
                        at(k, j) *= s;
                        at(j, k) *= s;
                    }
                }
        }
}

// On success qrs and qrot are logarithms and ers is the reactant energy. tok is set only at the
// very end, so every early return reports failure; inconsistent path data stop through vnt_fail
// instead.
void qts_reactant(double& qrs, double& ers, double& qrot, bool& bimol, bool& tok) {
    using vnt_neb::neb;
    tok = bimol = false;
    qrs = ers = qrot = 0.0;
    const std::int32_t N = neb.nimage, V = neb.varperimage, nz = glob.nzero;
    const double bh = vnt_neb::beta_hbar;
    const auto dtau = vnt_qts::qts.dtau.flat();
    if (N < 1 || V < 1 || dtau.size() < count(N) + 1 || !(bh > 0.0))
        vnt_fail("qts_reactant: no instanton path (images, variables, time steps) is set up");
    const auto steps = dtau.first(count(N) + 1);
    const double dtau_min = *std::min_element(steps.begin(), steps.end());
    const double dtau_max = *std::max_element(steps.begin(), steps.end());
    // Equal time step of the closed ring: beta_hbar = 1000 with 10 images gives 1000 / 20 = 50.
    const double tau = bh / (2.0 * N);
    const double amu = vnt_constants::constant("AMU");

    const std::size_t nat = count(glob.nat);
    std::vector<double> lambda(count(V), 0.0), geometry(3 * nat, 0.0), masses(nat, 0.0);
    std::int32_t nvib = 0;
    // A negative value marks the incoming mass as not given; it is tested before the translational
    // part is added.
    double mass_incoming = -1.0;
    double energy = 0.0;
    bool found = false, fragments = false;
    read_qts_reactant(glob.nat, V, energy, nvib, geometry, lambda, mass_incoming, "", masses,
                      found);
    // The reactant file may describe fewer atoms than the system, and the rotational factor must
    // then cover just those.
    std::int32_t rotating = glob.nat;
    if (found) {
        // A file of one fragment: the rotational factor of its own atoms.
        std::int32_t nat_f = 0, nvib_f = 0;
        bool head = false;
        head_qts_reactant(nat_f, nvib_f, "", head);
        if (head)
            rotating = nat_f;
    } else {
        if (printl > 5)
            write_line(out, list_directed({"Attempting to read from file qts_hessian_rs.txt"}));
        nvib = V;
        std::int32_t nimage = 1;
        double etunnel = 0.0, rs_dtau[2] = {0.0, 0.0};
        std::vector<double> h(count(V) * count(V), 0.0);
        read_qts_hessian(glob.nat, nimage, V, -1.0, std::span<double>(&energy, 1), geometry, h,
                         etunnel, rs_dtau, masses, "rs", found);
        if (found && nimage != 1) {
            write_line(out, list_directed({"qts_hessian_rs.txt holds", nimage,
                                           " images instead of one: no reactant partition "
                                           "function from it"}));
            return;
        }
        if (found) {
            // If any mass in the file is not positive, the comparison is skipped and the Hessian
            // is used as it was read.
            const bool have_masses =
                std::all_of(masses.begin(), masses.end(), [](double m) { return m > 0.0; });
            bool differ = false;
            for (std::size_t i = 0; have_masses && i < nat; ++i) {
                const double input = glob.mass.flat()[i];
                if (std::abs(masses[i] - input) > 1e-7) {
                    differ = true;
                    if (printl > 5)
                        write_line(out, list_directed(
                                            {"Mass of atom ", static_cast<std::int32_t>(i + 1),
                                             " differs from Hessian file. File:", masses[i] / amu,
                                             " input ", input / amu}));
                }
            }
            if (differ) {
                std::vector<double> from(nat), to(nat);
                for (std::size_t i = 0; i < nat; ++i) {
                    from[i] = masses[i] / amu;
                    to[i] = glob.mass.flat()[i] / amu;
                }
                // The Hessian is mass-weighted, so it has to be brought to the input masses before
                // its eigenvalues are taken.
                vnt_re_mass_weight_hessian(glob.nat, V, from, to, h);
            }
            lambda = eigenvalues(V, h);
        } else {
            found = two_fragments(V, nz, bh, lambda, nvib, energy, mass_incoming, qrot);
            if (!found) {
                qrot = 0.0;
                return;
            }
            // Records that qrot already holds the product for both fragments, which the
            // single-body calculation below would otherwise overwrite.
            fragments = true;
        }
    }
    if (!fragments)
        rotational_partition_function(rotating, nz, geometry, qrot);
    qrot = std::log(qrot);

    const double ln_tau = std::log(tau);
    // The limit of infinitely many images, where each vibration contributes 1 / (2 sinh(beta omega
    // / 2)), shifted by the same powers of tau as the finite sum. It is only printed, for
    // comparison, and does not enter qrs.
    double l_inf = 2.0 * N * nvib * ln_tau;
    for (std::int32_t k = nz; k < nvib; ++k)
        l_inf -= std::log(2.0 * std::sinh(0.5 * bh * std::sqrt(std::abs(lambda[count(k)]))));
    double sum = 0.0;
    // The free ring has eigenvalues 4 sin^2(j pi / 2N) / tau^2, so no matrix is needed for equal
    // steps. At j = 2N the sine vanishes and only tau * lambda remains, which must be positive for
    // the logarithm.
    for (std::int32_t j = 1; j <= 2 * N; ++j) {
        const double s = std::sin(j * vnt_global::pi / (2.0 * N));
        for (std::int32_t k = nz; k < nvib; ++k)
            sum += std::log(tau * lambda[count(k)] + 4.0 * s * s / tau);
    }
    // The nz terms add the zero modes without their j = 2N member, using the product of 4 sin^2(j
    // pi / 2N) over j < 2N, which is (2N)^2: for 2N = 4 it is 2 * 4 * 2 = 16. The last term
    // removes one factor tau per mode, leaving -1/2 the sum of ln(lambda + 4 s^2 / tau^2), the
    // same quantity as in the unequal-step branch.
    qrs = -0.5 * sum - nz * std::log(2.0 * N) + 0.5 * nz * (2.0 * N - 1.0) * ln_tau +
          0.5 * (2.0 * N * nvib - nz) * ln_tau;
    if (printl > 3) {
        write(
            out, "(a,es18.9)",
            {"Ln Vibrational part of the RS partition function (infinite images)                  ",
             l_inf});
        write(
            out, "(a,es18.9)",
            {"Ln Vibrational part of the RS partition function (nimage images, equi-spaced tau)   ",
             qrs});
    }
    if (std::abs(dtau_max - dtau_min) < 1e-14 * std::abs(dtau_min)) {
        write_line(out, list_directed({" The latter is used"}));
    } else {
        const std::size_t ring = 2 * count(N);
        std::vector<double> chain(ring * ring, 0.0);
        // A zero Hessian with one variable per image leaves just the weighted spring matrix. The
        // springs act alike on every mode, so each eigenvalue of the full problem is a sum mu[j] +
        // lambda[k], and a matrix of order 2N is enough instead of 2N V.
        qts_hessian_etos(2, N, 1, steps, chain);
        const std::vector<double> mu = eigenvalues(static_cast<std::int32_t>(ring), chain);
        double s = 0.0;
        for (std::size_t j = 0; j < ring; ++j)
            for (std::int32_t k = 0; k < nvib; ++k)
                if (j > 0 || k >= nz)
                    s += std::log(std::abs(mu[j] + lambda[count(k)]));
        qrs = -0.5 * s;
    }
    if (nvib < V) {
        if (printl > 3)
            write_line(out, list_directed({"Calculating a bimolecular rate."}));
        // Sum of the logarithms of all 2N links of the ring: the first and last steps occur once,
        // where the path meets its mirror, and the inner ones twice. It is added once for each
        // degree of freedom the reactant lacks.
        double d = std::log(steps[0]) + std::log(steps[count(N)]);
        for (std::int32_t i = 2; i <= N; ++i)
            d += 2.0 * std::log(steps[count(i - 1)]);
        qrs += (V - nvib) * d;
        if (mass_incoming > 0.0) {
            // Translational partition function per unit volume, (m / (2 pi beta))^(3/2) with hbar
            // = 1; the mass is converted from amu to atomic units first.
            const double ln_qt = 1.5 * std::log(mass_incoming * amu / (2.0 * vnt_global::pi * bh));
            if (printl > 3)
                write_line(out,
                           list_directed(
                               {"ln(translational partition function of incoming atom)", ln_qt}));
            qrs += ln_qt;
            // Set only when an incoming mass is known, so a reactant with fewer modes but no mass
            // is still returned as not bimolecular.
            bimol = true;
        } else if (printl > 1) {
            write_line(out, list_directed({"Less DOF in the reactant than in the TS indicates a "
                                           "bimolecular reaction."}));
            write_line(out,
                       list_directed({"However, no mass for the incoming particle is given, "
                                      "thus the translational partition function is ignored."}));
        }
    }
    if (printl > 3)
        write(
            out, "(a,es18.9)",
            {"Ln Vibrational part of the RS partition function (nimage images)                    ",
             qrs});
    ers = energy;
    tok = true;
}

} // namespace zarku
