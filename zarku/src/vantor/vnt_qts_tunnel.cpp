/*
 * Builds matrices of spring-coupled images, integrates a barrier transmission over energy and sums
 * atomic displacements along the path. The splitting determinant sends the instanton's images and
 * then the reactant through the same chain routine, and subtracts half the logarithms of the
 * second set of eigenvalues from those of the first. It takes sizes and coordinates from the
 * global state and lets the reactant file overwrite the Cartesian coordinates there. The barrier
 * factor depends on its arguments alone, and the path length report only reads image coordinates.
 */
#include "zarku/src/vantor/vnt_qts_tunnel.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "lib/ffmt.h"
#include "lib/units.h"
#include "zarku/src/vantor/vnt_constants.h"
#include "zarku/src/vantor/vnt_fail.h"
#include "zarku/src/vantor/vnt_global.h"
#include "zarku/src/vantor/vnt_linalg.h"
#include "zarku/src/vantor/vnt_neb.h"
#include "zarku/src/vantor/vnt_qts_files.h"

namespace zarku {

namespace {

using kestro::ffmt::list_directed;
using kestro::units::write;
using kestro::units::write_line;
using vnt_global::glob;
using vnt_global::printl;
constexpr int out = vnt_global::stdout_unit;

std::size_t count(std::int64_t n) {
    return static_cast<std::size_t>(std::max<std::int64_t>(n, 0));
}

// Eigenvalues of the open chain of N images with equal steps tau: block(i) is the V x V Hessian
// of image i (0-based, by columns).
template <class Block>
std::vector<double> open_chain_eigenvalues(std::size_t N, std::size_t V, double tau, Block block) {
    // After the division by tau the diagonal holds the Hessian plus 1/tau^2 for each neighbour,
    // and the coupling is -1/tau^2. With N = 3, V = 1, tau = 2 and a Hessian of 0.1 the diagonal
    // is 0.35, 0.6, 0.35 and the coupling -0.25.
    const std::size_t B = N * V;
    std::vector<double> chain(B * B, 0.0);
    const auto at = [&](std::size_t i, std::size_t j) -> double& { return chain[i + j * B]; };
    for (std::size_t i = 0; i < N; ++i) {
        const auto h = block(i);
        for (std::size_t c = 0; c < V; ++c)
            for (std::size_t r = 0; r < V; ++r)
                at(i * V + r, i * V + c) = tau * h[r + c * V];
        // The ends have one neighbour each (a lone image keeps the spring of the first).
        const double springs = (i > 0 ? 1.0 / tau : 0.0) + (i + 1 < N || i == 0 ? 1.0 / tau : 0.0);
        for (std::size_t v = 0; v < V; ++v) {
            at(i * V + v, i * V + v) += springs;
            if (i + 1 < N) {
                at(i * V + v, (i + 1) * V + v) = -1.0 / tau;
                at((i + 1) * V + v, i * V + v) = -1.0 / tau;
            }
        }
    }
    for (double& x : chain)
        x /= tau;
    std::vector<double> values(B), vectors(B * B);
    vnt_matrix_diagonalise(static_cast<std::int32_t>(B), chain, values, vectors);
    return values;
}

void print_lowest(std::string_view text, std::int32_t ignored, std::span<const double> e) {
    if (printl <= 3)
        return;
    write_line(out, list_directed({text, ignored, " are ignored"}));
    for (std::size_t k = 0; k < std::min<std::size_t>(e.size(), 15); ++k)
        write(out, "(i6,1x,es18.9)", {static_cast<std::int32_t>(k + 1), e[k]});
}

} // namespace

void qts_det_tsplitting(std::int32_t nimage, std::int32_t varperimage,
                        std::span<const double> /*dtau*/, std::span<const double> hess,
                        double& lndet) {
    const std::size_t N = count(nimage), V = count(varperimage), M = 2 * N * V, B = N * V;
    if (N < 1 || V < 1 || hess.size() < M * M)
        vnt_fail("qts_det_tsplitting: inconsistent path sizes");
    const std::int32_t nz = glob.nzero;
    const double tau = vnt_neb::beta_hbar / (2.0 * N);
    std::vector<double> block(V * V);
    // Every call refills the one buffer behind the returned span, so a block must be used up
    // before the next is requested, as the chain routine does.
    const auto image_block = [&](std::size_t i) {
        for (std::size_t c = 0; c < V; ++c)
            for (std::size_t r = 0; r < V; ++r)
                block[r + c * V] = hess[(i * V + r) + (i * V + c) * M];
        return std::span<const double>(block);
    };
    const std::vector<double> e = open_chain_eigenvalues(N, V, tau, image_block);
    print_lowest("Eigenvalues of the linear chain for T-splittings,", nz + 1, e);
    lndet = 0.0;
    // Skipping from the front relies on ascending eigenvalues. With nzero = 6, N = 4 and V = 9, 29
    // of the 36 values count here and 30 for the reactant below. The absolute value lets a
    // negative eigenvalue count by its size.
    for (std::size_t k = count(nz + 1); k < B; ++k)
        lndet += 0.5 * std::log(std::abs(e[k]));

    std::int32_t one = 1;
    double energy = 0.0, etunnel = 0.0, rs_dtau[2] = {0.0, 0.0};
    std::vector<double> h_rs(V * V, 0.0), masses(count(glob.nat), 0.0);
    bool tok = false;
    if (glob.xcoords.size() < 3 * static_cast<std::int64_t>(glob.nat))
        vnt_fail("qts_det_tsplitting: no Cartesian coordinates to hold the reactant geometry");
    // Only h_rs and the geometry are kept from this read; the energies, steps and masses go to
    // locals that are not used again.
    read_qts_hessian(glob.nat, one, varperimage, -1.0, std::span<double>(&energy, 1),
                     glob.xcoords.flat(), h_rs, etunnel, rs_dtau, masses, "rs", tok);
    if (!tok) {
        if (printl > 1)
            write_line(out, list_directed({"Warning: full reactant state Hessian not available "
                                           "(qts_hessian_rs.txt)"}));
        // The instanton's half of the sum is already in lndet and is no ratio by itself, so it is
        // discarded.
        lndet = 0.0;
        return;
    }
    // The reactant does not move, so every image gets the same Hessian; N and tau match the first
    // chain, so both determinants share one discretisation.
    const std::vector<double> e_rs = open_chain_eigenvalues(
        N, V, tau, [&](std::size_t) { return std::span<const double>(h_rs); });
    print_lowest("Eigenvalues of the RS linear chain for T-splittings,", nz, e_rs);
    if (B > count(nz)) {
        for (std::size_t k = count(nz); k < B; ++k)
            lndet -= 0.5 * std::log(std::abs(e_rs[k]));
        if (printl > 3)
            write_line(out, list_directed(
                                {"Determinant for Tunnelling splitting:", lndet, std::exp(lndet)}));
    }
}

void kappa_eckart(double beta, double a_eckart, double alpha_eckart, double& kappa) {
    const double A = a_eckart, alpha = alpha_eckart, pi = 3.141592653589793;
    // d below equals pi sqrt(8 A / alpha^2 - 1), so this condition keeps its root real; the
    // negated form also turns away NaN.
    if (!(8.0 * A > alpha * alpha)) {
        write_line(out, list_directed({"Warning: no symmetric Eckart barrier with A =", A,
                                       " and alpha =", alpha,
                                       " (8 A must exceed alpha**2); tunnelling factor -1"}));
        kappa = -1.0;
        return;
    }
    constexpr int points = 100000;
    // The range reaches ten times the barrier height A/4, or a Boltzmann factor of exp(-30) if
    // that lies higher. With beta = 1000 and A = 0.04 these are 0.1 and 0.03, so 0.1 is taken.
    const double e_max = std::max(30.0 / beta, 2.5 * A);
    const double h = e_max / (points - 1);
    const double d = 2.0 * pi * std::sqrt(2.0 * A - alpha * alpha / 4.0) / alpha;
    double sum = 0.0, t_last = 0.0, e_last = 0.0;
    for (int i = 1; i <= points; ++i) {
        const double e = (i - 1) * h;
        // For large g and d each cosh is close to half an exponential, and dividing by exp(g)
        // leaves only the difference d - g, which avoids the overflow of cosh near 710.
        const double g = 4.0 * pi * std::sqrt(2.0 * e) / alpha;
        const double t = d > 500.0 && g > 500.0
                             ? (1.0 - std::exp(-g)) / (std::exp(d - g) + 1.0)
                             : (std::cosh(g) - 1.0) / (std::cosh(g) + std::cosh(d));
        sum += (i == 1 ? 0.5 : 1.0) * t * std::exp(-beta * e);
        t_last = t;
        e_last = e;
        if (i >= 2 && t > 0.9999999999)
            break;
    }
    // Beyond the last energy the transmission is taken as 1, which leaves exp(-beta e)/beta in
    // closed form. The trapezoidal sum counted its last point in full, so half of it is removed.
    const double tail = std::exp(-beta * e_last);
    const double integral = h * (sum - 0.5 * t_last * tail) + tail / beta;
    // A classical particle passes only above A/4, which gives exp(-beta A/4)/beta; dividing by
    // that makes kappa 1 without tunnelling or reflection.
    kappa = beta * std::exp(beta * A / 4.0) * integral;
}

void report_qts_pathlength() {
    if (printl <= 3)
        return;
    using vnt_neb::neb;
    const std::size_t nat = count(glob.nat), N = count(neb.nimage);
    if (neb.xcoords_img.size() < static_cast<std::int64_t>(3 * nat * N))
        vnt_fail("report_qts_pathlength: fewer image coordinates than images");
    const auto x = neb.xcoords_img.flat();
    const double ang = vnt_constants::constant("ANG_AU");
    write_line(out, "Atom   length of instanton path (Bohr and Ang)");
    for (std::size_t a = 0; a < nat; ++a) {
        double length = 0.0;
        for (std::size_t i = 1; i < N; ++i) {
            // Coordinates run over x, y, z, then atoms, then images: with 5 atoms, the second atom
            // of the third image starts at 3 (2 * 5 + 1) = 33.
            const std::size_t p = 3 * (i * nat + a), q = 3 * ((i - 1) * nat + a);
            length += std::hypot(x[p] - x[q], x[p + 1] - x[q + 1], x[p + 2] - x[q + 2]);
        }
        if (length >= 1e-6)
            write(out, "(i6,2f10.5)", {static_cast<std::int32_t>(a + 1), length, length * ang});
    }
}

} // namespace zarku
