// The bin-at-once density and potential of the quadrature against the point-by-point routines,
// on every bin of a water B3LYP job's grid with its converged density: the density and its
// gradient against denspt_new_imp (closed shell) and denspt_oshell (two spin densities), and the
// bin's matrix elements against the element sum at each point.
#include "zarku/src/subs/xc_batch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "lib/mexit.h"
#include "zarku/src/modules/basis.h"
#include "zarku/src/modules/calculated.h"
#include "zarku/src/modules/files_names.h"
#include "zarku/src/modules/gridpoints_grid.h"
#include "zarku/src/modules/job.h"
#include "zarku/src/modules/method.h"
#include "zarku/src/modules/molecule.h"
#include "zarku/src/modules/optimizer_builtin.h"
#include "zarku/src/modules/tests/job_folder.h"
#include "zarku/src/subs/grid_point_values.h"
#include "zarku/src/subs/xc_point.h"

namespace zarku {
namespace {

namespace b = zarku_basis_module;

// Both tests need a converged density and the grid that goes with it, which the job leaves in
// module-level state. They therefore run the job first and only then take references to that
// state.
class XcBatch : public testing::Job_folder {
protected:
    // A water B3LYP/6-31G* job run to its converged density.
    void run_water_job() {
        testing::write_file(dir() / "w.in", "DFT B3LYP BASIS=6-31G*\n\n"
                                            "O  0.000  0.000  0.000\n"
                                            "H  0.757  0.000  0.587\n"
                                            "H -0.757  0.000  0.587\n\n");
        start_job("w.in");
        run_job_step();
    }
};

// For each bin the batch sums are made once for all its points, then every point is recomputed by
// the single-point routines and compared. The matrix elements are summed over the bin's points on
// the reference side and compared after the point loop.
TEST_F(XcBatch, BinSumsMatchThePointByPointRoutines) {
    kestro::Mexit_guard guard;
    run_water_job();
    const auto& q = zarku_calculated_module::zarku_qm_struct;
    const auto& grid = zarku_gridpoints_module::zarku_dft_grid;
    const auto& job = zarku_method_module::zarku_method;
    const int n = b::nbasis;
    const auto D = q.dense.view();
    // A second spin density unlike the first, for the open-shell sums.
    std::vector<double> half(static_cast<std::size_t>(n) * n);
    // Stored column by column, so element (i, j) sits at (i - 1) + n * (j - 1). The factor 0.3 and
    // the extra 0.01 on the diagonal keep it from being a plain multiple of D, so mixing up the
    // two spins would change the sums.
    for (int j = 1; j <= n; ++j)
        for (int i = 1; i <= n; ++i)
            half[static_cast<std::size_t>((i - 1) + n * (j - 1))] = 0.3 * D(i, j) + (i == j) * 0.01;
    const kestro::View2<const double> Db(half.data(), n, n);
    xc_batch::Batch batch;
    std::vector<unsigned char> keep, keep_open;
    std::vector<double> rho, g, rho_b, g_b, v, G;
    std::vector<double> V(static_cast<std::size_t>(n) * n), Vref(V.size());
    int points = 0;
    for (int bin = 1; bin <= grid.nbin; ++bin) {
        xc_batch::load(bin, job.matrixzero, batch);
        const int np = batch.np, nb = batch.nb;
        keep.assign(static_cast<std::size_t>(np) * nb, 0);
        keep_open.assign(keep.size(), 0);
        for (int k = 0; k < nb; ++k) {
            // Functions within the batch are counted from 0 by k, while fn gives the 1-based
            // number that the matrices use.
            const int i = batch.fn[static_cast<std::size_t>(k)];
            for (int p = 0; p < np; ++p) {
                // One flag per point and function, with the point running fastest: p + np * k. The
                // negated "less than" keeps a function that sits exactly at a threshold. The
                // closed-shell mask tests the value against xccutoff.
                keep[static_cast<std::size_t>(p + np * k)] =
                    !(std::abs(D(i, i)) < job.matrixzero) &&
                    !(batch.value_test(p, k) < job.xccutoff);
                // The open-shell mask drops a function for its diagonal only when both spin
                // densities are below the threshold, so one mask serves both spins. Its value test
                // uses matrixzero instead of xccutoff, so the two masks can differ and the
                // closed-shell sums can't be reused below.
                keep_open[static_cast<std::size_t>(p + np * k)] =
                    !(std::abs(D(i, i)) < job.matrixzero && std::abs(Db(i, i)) < job.matrixzero) &&
                    !(batch.value_test(p, k) < job.matrixzero);
            }
        }
        xc_batch::half_density(batch, D, keep, rho, g);
        xc_batch::half_density(batch, Db, keep_open, rho_b, g_b);
        std::vector<double> rho_a_open, g_a_open;
        // D is summed a second time, now as the first spin density under the open-shell mask.
        xc_batch::half_density(batch, D, keep_open, rho_a_open, g_a_open);
        // A potential that varies over the points.
        v.assign(static_cast<std::size_t>(np), 0.0);
        // The gradient factors are stored by component: np values for x, then np for y, then np
        // for z, so component c of point p is at c * np + p.
        G.assign(static_cast<std::size_t>(3 * np), 0.0);
        for (int p = 0; p < np; ++p) {
            // Values that differ from point to point and between components expose a swapped
            // index. At p = 30 the potential is 0.4 and the x factor is 0.02 - 0.03 = -0.01, so
            // both signs can occur.
            v[static_cast<std::size_t>(p)] = 0.1 + 0.01 * p;
            for (int c = 0; c < 3; ++c)
                G[static_cast<std::size_t>(c * np + p)] = 0.02 * (c + 1) - 0.001 * p;
        }
        // Cleared for each bin, so a mismatch belongs to the bin named in the message and can't be
        // hidden by earlier sums.
        std::fill(V.begin(), V.end(), 0.0);
        std::fill(Vref.begin(), Vref.end(), 0.0);
        const kestro::View2<double> Vv(V.data(), n, n), Vr(Vref.data(), n, n);
        // This mask tests the value alone; the density's diagonal plays no part in which matrix
        // elements are summed.
        std::vector<unsigned char> pair_keep(keep.size());
        for (int k = 0; k < nb; ++k)
            for (int p = 0; p < np; ++p)
                pair_keep[static_cast<std::size_t>(p + np * k)] =
                    !(batch.value_test(p, k) < job.xccutoff);
        xc_batch::add_potential(batch, v, G, pair_keep, Vv);
        for (int p = 0; p < np; ++p, ++points) {
            const int pt = batch.point[static_cast<std::size_t>(p)];
            const double x = grid.pt_x(pt), y = grid.pt_y(pt), z = grid.pt_z(pt);
            // The reference sum further down reads the module arrays phiwupa and dphidxwupa to
            // dphidzwupa, which hold one point at a time. That sum therefore has to stay inside
            // this loop, ahead of the next point's call.
            xc_point::basis_at_point(bin, x, y, z);
            double ra, rb, ga[3], gb[3];
            denspt_new_imp(x, y, z, ra, rb, ga[0], ga[1], ga[2], gb[0], gb[1], gb[2], bin, D);
            // The tolerance has a relative part and a small absolute part; the absolute one takes
            // over where the density is close to zero and a relative bound would be too strict.
            EXPECT_NEAR(rho[static_cast<std::size_t>(p)], ra, 1e-13 + 1e-12 * std::abs(ra));
            for (int c = 0; c < 3; ++c)
                EXPECT_NEAR(g[static_cast<std::size_t>(c * np + p)], ga[c],
                            1e-13 + 1e-12 * std::abs(ga[c]));
            denspt_oshell(x, y, z, ra, rb, ga[0], ga[1], ga[2], gb[0], gb[1], gb[2], bin, D, Db);
            // The closed-shell comparison takes the half density as it is, because D there holds
            // both spins. Here D stands for one spin alone, so the half sum has to be doubled. The
            // gradients follow the same rule.
            EXPECT_NEAR(2.0 * rho_a_open[static_cast<std::size_t>(p)], ra,
                        1e-13 + 1e-12 * std::abs(ra));
            EXPECT_NEAR(2.0 * rho_b[static_cast<std::size_t>(p)], rb, 1e-13 + 1e-12 * std::abs(rb));
            for (int c = 0; c < 3; ++c) {
                EXPECT_NEAR(2.0 * g_a_open[static_cast<std::size_t>(c * np + p)], ga[c],
                            1e-13 + 1e-12 * std::abs(ga[c]));
                EXPECT_NEAR(2.0 * g_b[static_cast<std::size_t>(c * np + p)], gb[c],
                            1e-13 + 1e-12 * std::abs(gb[c]));
            }
            // The element of the pair (i, j), i the kept function.
            const double gp[3] = {G[static_cast<std::size_t>(p)],
                                  G[static_cast<std::size_t>(np + p)],
                                  G[static_cast<std::size_t>(2 * np + p)]};
            for (int k = 0; k < nb; ++k) {
                // Only the first function of a pair is screened. The second one, from the inner
                // loop, enters even if its own flag is 0.
                if (!pair_keep[static_cast<std::size_t>(p + np * k)])
                    continue;
                const int i = batch.fn[static_cast<std::size_t>(k)];
                // Starting at k takes each pair once, the diagonal included. The sum goes to
                // element (j, i) alone and isn't mirrored to (i, j).
                for (int m = k; m < nb; ++m) {
                    const int j = batch.fn[static_cast<std::size_t>(m)];
                    const auto ui = static_cast<std::size_t>(i - 1),
                               uj = static_cast<std::size_t>(j - 1);
                    const double pi = b::phiwupa[ui], pj = b::phiwupa[uj];
                    // The potential times the product of the two functions, plus the gradient
                    // factors times the product's derivative, which by the product rule has two
                    // terms per direction.
                    Vr(j, i) += v[static_cast<std::size_t>(p)] * pi * pj +
                                gp[0] * (b::dphidxwupa[uj] * pi + b::dphidxwupa[ui] * pj) +
                                gp[1] * (b::dphidywupa[uj] * pi + b::dphidywupa[ui] * pj) +
                                gp[2] * (b::dphidzwupa[uj] * pi + b::dphidzwupa[ui] * pj);
                }
            }
        }
        for (std::size_t e = 0; e < V.size(); ++e)
            ASSERT_NEAR(V[e], Vref[e], 1e-13 + 1e-12 * std::abs(Vref[e])) << "bin " << bin;
    }
    // Guards against a pass without content: with no bins or empty ones the loops above would
    // compare nothing.
    EXPECT_GT(points, 1000);
    finalize(zarku_files_module::ioutfile, 0, 0);
}

// The quadrature's own roads against the general ones on every bin of the same job: the values
// made a whole function at a time (and their second derivatives) are pt2der's and
// pteval_new_imp's to the bit, the kept values those made afresh, also after an atom moves
// under the same grid; the every-pair sums those of a keep that keeps every pair.
TEST_F(XcBatch, QuadratureRoadsGiveTheGeneralRoadsSums) {
    kestro::Mexit_guard guard;
    run_water_job();
    const auto& q = zarku_calculated_module::zarku_qm_struct;
    const auto& grid = zarku_gridpoints_module::zarku_dft_grid;
    const int n = b::nbasis;
    const auto D = q.dense.view();
    xc_batch::Batch fresh, kept;
    std::vector<double> rho, g, rho_all, g_all, hess;
    std::vector<double> V(static_cast<std::size_t>(n) * n), V_all(V.size());
    // Compares the function values and their three derivatives, four numbers per point and
    // function, for exact equality. The sizes are compared first so that the loop can't run past
    // the shorter array.
    const auto same_values = [](const xc_batch::Batch& a, const xc_batch::Batch& c) {
        if (a.np != c.np || a.nb != c.nb)
            return false;
        for (std::size_t e = 0; e < 4 * static_cast<std::size_t>(a.np) * a.nb; ++e)
            if (a.v[e] != c.v[e])
                return false;
        return true;
    };
    // Pass 0 makes the kept values and runs the full comparison, pass 1 asks for them again with
    // nothing changed, and pass 2 asks after a move.
    for (int pass = 0; pass < 3; ++pass) {
        if (pass == 2) {
            // An atom moved under the same grid: the kept values are made again.
            zarku_molspec_module::xyz[3] += 0.05;
        }
        // Has to come after the move and before load_kept, since the kept values depend on the
        // atom positions.
        xc_batch::keep_values();
        for (int bin = 1; bin <= grid.nbin; ++bin) {
            // The cutoff of 0.0 applies to the fresh values only; load_kept takes none, and the
            // two must still agree in size and content.
            xc_batch::load(bin, 0.0, fresh);
            xc_batch::load_kept(bin, kept);
            ASSERT_TRUE(same_values(fresh, kept)) << "pass " << pass << ", bin " << bin;
            if (pass != 0)
                continue;
            const int np = fresh.np, nb = fresh.nb;
            // Six second derivatives per point and function, grouped by function, then component,
            // then point. With np = 10, component 1 of point 3 for function 2 is at 13 + 120 =
            // 133.
            xc_batch::second_derivatives(fresh, hess);
            for (int k = 0; k < nb; ++k)
                for (int p = 0; p < np; ++p) {
                    double h[6], w[4];
                    const int pt = fresh.point[static_cast<std::size_t>(p)];
                    const double x = grid.pt_x(pt), y = grid.pt_y(pt), z = grid.pt_z(pt);
                    const int fn = fresh.fn[static_cast<std::size_t>(k)];
                    const int entry = fresh.entry[static_cast<std::size_t>(k)];
                    pt2der(x, y, z, h[0], h[1], h[2], h[3], h[4], h[5], fn, entry);
                    pteval_new_imp(x, y, z, w[0], w[1], w[2], w[3], fn, entry);
                    for (int c = 0; c < 6; ++c)
                        ASSERT_EQ(hess[static_cast<std::size_t>(c * np + p) +
                                       6 * static_cast<std::size_t>(np) * k],
                                  h[c]);
                    // Exact equality is meant here: both ways have to give identical numbers, so a
                    // tolerance would weaken the check.
                    ASSERT_EQ(fresh.phi(p, k), w[0]);
                    for (int c = 0; c < 3; ++c)
                        ASSERT_EQ(fresh.d(c, p, k), w[c + 1]);
                }
            // An empty keep stands for "all pairs". This mask says the same with a 1 in each
            // place, which sends the work through the screened sums.
            const std::vector<unsigned char> every(static_cast<std::size_t>(np) * nb, 1);
            xc_batch::half_density(fresh, D, {}, rho, g);
            xc_batch::half_density(fresh, D, every, rho_all, g_all);
            for (int p = 0; p < np; ++p) {
                const auto up = static_cast<std::size_t>(p);
                // Unlike the values, the sums are allowed a small difference, as additions in
                // another order round differently.
                ASSERT_NEAR(rho[up], rho_all[up], 1e-14 + 1e-13 * std::abs(rho_all[up]));
                for (int c = 0; c < 3; ++c)
                    ASSERT_NEAR(g[c * np + up], g_all[c * np + up],
                                1e-14 + 1e-13 * std::abs(g_all[c * np + up]));
            }
            std::vector<double> v(static_cast<std::size_t>(np)), G(3 * v.size());
            for (int p = 0; p < np; ++p) {
                v[static_cast<std::size_t>(p)] = 0.1 + 0.01 * p;
                for (int c = 0; c < 3; ++c)
                    G[static_cast<std::size_t>(c * np + p)] = 0.02 * (c + 1) - 0.001 * p;
            }
            std::fill(V.begin(), V.end(), 0.0);
            std::fill(V_all.begin(), V_all.end(), 0.0);
            xc_batch::add_potential(fresh, v, G, {}, kestro::View2<double>(V.data(), n, n));
            xc_batch::add_potential(fresh, v, G, every, kestro::View2<double>(V_all.data(), n, n));
            // The whole matrix is compared, so an element written by only one of the two calls is
            // caught as well.
            for (std::size_t e = 0; e < V.size(); ++e)
                ASSERT_NEAR(V[e], V_all[e], 1e-14 + 1e-13 * std::abs(V_all[e])) << "bin " << bin;
        }
    }
    finalize(zarku_files_module::ioutfile, 0, 0);
}

} // namespace
} // namespace zarku
