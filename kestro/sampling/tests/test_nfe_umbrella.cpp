// The gridded bias: value, gradient and Laplacian against an independent B-spline evaluation
// (scipy's BSpline over the file as netCDF4 reads it) and against central differences in one to
// four dimensions; the hill table and its edges; well-tempered scaling, resampling, copy and
// swap; the file written then read back bit for bit; files forged with netCDF4 and the refusals
// they meet; the checks of the record's preconditions.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "kestro/sampling/nfe_umbrella.h"
#include "lib/process_runner.h"
#include "lib/tests/unit_capture.h"

namespace {

using namespace kestro;
using namespace kestro::nfe_umbrella;
using kestro::testing::exit_status_of;
using kestro::testing::Scratch_folder;
using kestro::testing::Unit_capture;

// Geometry of a test grid with one entry per dimension in each vector. The length of `extents`
// decides the number of dimensions.
struct Grid {
    std::string name;
    std::vector<std::int32_t> extents;
    std::vector<double> origin, spacing;
    std::vector<bool> periodic;
};

// Builds a record from a Grid by way of umbrella_init, which takes the flags as a span of bool.
Umbrella_t make(const Grid& g) {
    Umbrella_t u;
    // std::vector<bool> packs its bits and cannot be viewed as a span of bool, so the flags are
    // copied into an array. Dimensions the grid does not have are set to false and then cut off by
    // the length of the span.
    const std::array<bool, 4> p{
        g.periodic.size() > 0 && g.periodic[0], g.periodic.size() > 1 && g.periodic[1],
        g.periodic.size() > 2 && g.periodic[2], g.periodic.size() > 3 && g.periodic[3]};
    umbrella_init(u, static_cast<std::int32_t>(g.extents.size()), g.extents, g.origin, g.spacing,
                  std::span<const bool>(p.data(), g.extents.size()));
    return u;
}

// A one-dimensional grid of 10 nodes at 0, 1, ..., 9.
Umbrella_t line10(bool periodic) {
    return make({"line", {10}, {0.0}, {1.0}, {periodic}});
}

// A file that cannot be opened gives an empty string, not an error, so a caller sees the problem
// only through its own comparison.
std::string slurp(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Runs a Python script (Debian's interpreter) with the arguments; true when it succeeded.
bool python(const std::string& script, std::vector<std::string> args) {
    // The temporary stream closes the script at the end of this statement, before the interpreter
    // starts.
    std::ofstream("peer.py") << script;
    process_runner::Command c;
    // No shell command line is built: each argument is its own element and arrives in the script
    // as sys.argv[1:].
    c.argv = {"/usr/bin/python3", "peer.py"};
    c.argv.insert(c.argv.end(), args.begin(), args.end());
    // Both streams go to one file, so the traceback of a failing script can be shown in the test's
    // failure message.
    c.stdout_path = "peer.out";
    c.stderr_path = "peer.out";
    // A failure is recorded here but does not end the test. Callers wrap the call in ASSERT_TRUE
    // so as not to go on without the script's files.
    const bool ok = process_runner::run(c).succeeded();
    if (!ok)
        ADD_FAILURE() << slurp("peer.out");
    return ok;
}

// One to four dimensions with periodic and open ones mixed. Origins and spacings differ between
// the dimensions of a grid, so mixing up two dimensions changes the result. Several extents are 5,
// the smallest the record accepts.
const std::vector<Grid> grids = {
    {"1-D", {10}, {0.3}, {0.5}, {false}},
    {"1-D periodic", {7}, {-1.0}, {0.8}, {true}},
    {"2-D", {6, 8}, {0.0, 2.0}, {0.7, 0.25}, {false, true}},
    {"3-D", {5, 6, 7}, {1.0, -0.5, 0.0}, {1.3, 0.4, 0.6}, {true, false, false}},
    {"4-D", {5, 6, 5, 7}, {0.0, 0.1, -2.0, 3.0}, {0.5, 0.9, 1.1, 0.3}, {false, true, false, true}},
};

// Value, gradient and Laplacian of every grid at random points (some beyond the edges) from
// the file: the coefficients as netCDF4 reads them, zero beyond a non-periodic edge and wrapped
// on a periodic one, through scipy's cubic B-splines on integer knots.
const char* bspline_peer = R"(
import sys, numpy as np, netCDF4
from scipy.interpolate import BSpline
pad = 5
for stem in sys.argv[1:]:
    with netCDF4.Dataset(stem + ".nc") as nc:
        n = int(nc.getncattr("nextents"))
        e = [int(v) for v in np.atleast_1d(nc.getncattr("extents"))]
        per = [int(v) for v in np.atleast_1d(nc.getncattr("periodicity"))]
        org = np.atleast_1d(nc.getncattr("origin")).astype(float)
        h = np.atleast_1d(nc.getncattr("spacing")).astype(float)
        c = np.asarray(nc.variables["coeffs"][:], dtype=float).reshape(e)
    # Coefficients of the nodes -pad .. e-1+pad of every dimension.
    for d in range(n):
        k = np.arange(-pad, e[d] + pad)
        if per[d]:
            c = np.take(c, k % e[d], axis=d)
        else:
            shape = list(c.shape); shape[d] = pad
            c = np.concatenate([np.zeros(shape), c, np.zeros(shape)], axis=d)
    splines = []
    for d in range(n):
        m = e[d] + 2 * pad
        t = np.arange(-pad - 2, e[d] + pad + 2, dtype=float)
        b = BSpline(t, np.eye(m), 3, extrapolate=False)
        splines.append((b, b.derivative(1), b.derivative(2)))
    out = []
    for row in np.loadtxt(stem + ".points", ndmin=2):
        u = (row - org) / h
        basis = [[s(u[d]) for s in splines[d]] for d in range(n)]
        def contract(orders):
            r = c
            for d in range(n):
                r = np.tensordot(basis[d][orders[d]], r, axes=([0], [0]))
            return float(r)
        v = contract([0] * n)
        g = [contract([1 if i == d else 0 for i in range(n)]) / h[d] for d in range(n)]
        lap = sum(contract([2 if i == d else 0 for i in range(n)]) / h[d] ** 2 for d in range(n))
        out.append([v] + g + [lap])
    np.savetxt(stem + ".scipy", np.array(out), fmt="%.17e")
)";

// A fifth-order central difference: exact (up to rounding) for the cubic pieces of a spline
// when the four points lie in one piece.
template <class F> double derivative(F&& f, double x, double step) {
    // The weights cancel the third-derivative term, so the first error left comes from the fifth
    // derivative, which is zero inside one cubic piece.
    return (f(x - 2 * step) - 8 * f(x - step) + 8 * f(x + step) - f(x + 2 * step)) / (12 * step);
}

// Works in two passes. The first fills each grid with random coefficients and writes the grid and
// its points to files; one Python run then evaluates them all; the second pass reads the reference
// rows back in the same order and compares. The records are kept in between, because the random
// coefficients exist nowhere else in memory.
TEST(Umbrella, ValueGradientAndLaplacianAgreeWithBSplinesAndDifferences) {
    Scratch_folder scratch("umbrella_bspline");
    // The seed is fixed so that a failure comes back on the next run.
    std::mt19937 rng(1185);
    std::uniform_real_distribution<double> coefficient(-1.0, 1.0), unit(0.0, 1.0);
    std::vector<std::string> stems;
    std::vector<Umbrella_t> grids_made;
    std::vector<std::vector<std::vector<double>>> points(grids.size());
    for (std::size_t gi = 0; gi < grids.size(); ++gi) {
        const Grid& g = grids[gi];
        Umbrella_t u = make(g);
        for (double& c : u.coeffs)
            c = coefficient(rng);
        const std::string stem = "grid" + std::to_string(gi);
        // The saved file is also the way the coefficients reach the reference, so a fault in
        // writing the order or the geometry shows up as a wrong value.
        umbrella_save(u, stem + ".nc");
        std::ofstream pts(stem + ".points");
        // 17 significant digits bring a double back unchanged, so both sides evaluate at the same
        // point.
        pts.precision(17);
        for (int k = 0; k < 25; ++k) {
            std::vector<double> x;
            for (std::size_t d = 0; d < g.extents.size(); ++d) {
                // From 3.5 spacings before the first node to 2.5 after the last; away from the
                // knots by more than the difference steps.
                double s = -3.5 + (g.extents[d] + 6.0) * unit(rng);
                // Knots lie at whole numbers of s, and the differences reach 2e-3 spacings to
                // either side. Staying 0.01 away keeps all four points in one cubic piece: 3.995,
                // for example, is moved to 4.045.
                const double frac = s - std::floor(s);
                if (frac < 0.01 || frac > 0.99)
                    s += 0.05;
                x.push_back(g.origin[d] + s * g.spacing[d]);
                pts << (d ? " " : "") << x.back();
            }
            pts << "\n";
            points[gi].push_back(x);
        }
        stems.push_back(stem);
        grids_made.push_back(std::move(u));
    }
    // One interpreter run serves all the grids, which saves starting Python and loading its
    // libraries for each.
    ASSERT_TRUE(python(bspline_peer, stems));

    for (std::size_t gi = 0; gi < grids.size(); ++gi) {
        SCOPED_TRACE(grids[gi].name);
        const Umbrella_t& u = grids_made[gi];
        const std::size_t n = grids[gi].extents.size();
        std::ifstream ref(stems[gi] + ".scipy");
        for (const std::vector<double>& x : points[gi]) {
            // A reference row holds the value, then n gradient components, then the Laplacian.
            std::vector<double> want(n + 2);
            for (double& w : want)
                ASSERT_TRUE(ref >> w);
            double v = 0, v2 = 0, lap = 0;
            std::vector<double> g(n);
            umbrella_eval_vdv(u, x, v, g);
            umbrella_eval_laplacian(u, x, v2, lap);
            EXPECT_NEAR(v, want[0], 1e-10);
            // Exact equality: the three ways to ask for the value must agree to the last bit, not
            // just within a tolerance.
            EXPECT_EQ(v, v2);
            EXPECT_EQ(umbrella_eval_v(u, x), v);
            EXPECT_NEAR(lap, want[n + 1], 1e-10);
            double fd_lap = 0;
            for (std::size_t d = 0; d < n; ++d) {
                EXPECT_NEAR(g[d], want[d + 1], 1e-10) << "dimension " << d + 1;
                // The step is taken relative to the spacing, which keeps it small against a grid
                // cell in every dimension.
                const double step = 1e-3 * grids[gi].spacing[d];
                // A fresh copy for each dimension, so the coordinate shifted for the last one is
                // back at its own value.
                std::vector<double> y = x;
                const auto value_along = [&](double t) {
                    y[d] = t;
                    return umbrella_eval_v(u, y);
                };
                // The slope is checked a second time without Python, from the values alone.
                EXPECT_NEAR(derivative(value_along, x[d], step), g[d], 1e-10);
                std::vector<double> gy(n);
                const auto slope_along = [&](double t) {
                    y[d] = t;
                    double vy = 0;
                    umbrella_eval_vdv(u, y, vy, gy);
                    return gy[d];
                };
                // The Laplacian is the sum of the second derivatives. Each is taken as the
                // difference of the analytic slope, which is more accurate than differencing the
                // value twice.
                fd_lap += derivative(slope_along, x[d], step);
            }
            // The tolerance is absolute for small Laplacians and relative above 1, since small
            // spacings enter squared and can make the number large.
            EXPECT_NEAR(fd_lap, lap, 1e-9 * std::max(1.0, std::abs(lap)));
        }
    }
}

// On a node the spline takes 1/6, 2/3 and 1/6 of three neighbouring coefficients, so for c_k = k
// it gives (k-1)/6 + 4k/6 + (k+1)/6 = k.
TEST(Umbrella, LinearCoefficientsAndDistantPoints) {
    // c_k = k gives V = u with slope 1/spacing and no curvature where every stencil node exists.
    Umbrella_t u = make({"ramp", {12}, {1.0}, {0.5}, {false}});
    for (std::size_t k = 0; k < u.coeffs.size(); ++k)
        u.coeffs[k] = static_cast<double>(k);
    // The points stay where all four nodes of the stencil exist: 1.0 uses nodes 0 to 3, and 9.99
    // uses 8 to 11, the last one. Closer to an edge the missing coefficients would count as zero
    // and bend the line.
    for (const double s : {1.0, 2.25, 5.5, 9.99}) {
        SCOPED_TRACE(s);
        const std::vector<double> x{1.0 + 0.5 * s};
        // `l` starts at 1 so that the zero expected below has to come from the call.
        double v = 0, l = 1;
        std::vector<double> g(1);
        umbrella_eval_vdv(u, x, v, g);
        EXPECT_NEAR(v, s, 1e-13);
        // One unit of s is 0.5 in x, so the slope in x is 1 / 0.5 = 2.
        EXPECT_NEAR(g[0], 2.0, 1e-12);
        umbrella_eval_laplacian(u, x, v, l);
        EXPECT_NEAR(l, 0.0, 1e-11);
    }
    // Two spacings or more beyond the last node, or far away: nothing.
    for (const double s : {13.0, 13.5, 40.0, -3.0, -1e300}) {
        // The last node is 11, so 13.0 is the first point whose stencil has no contribution left.
        // The value -1e300 stands for coordinates far too large for an integer node index.
        SCOPED_TRACE(s);
        const std::vector<double> x{1.0 + 0.5 * s};
        // Value and slope start at 1, so the zeros must have been written by the call and not left
        // over.
        double v = 1;
        std::vector<double> g{1.0};
        umbrella_eval_vdv(u, x, v, g);
        EXPECT_EQ(v, 0.0);
        EXPECT_EQ(g[0], 0.0);
    }
    // A periodic dimension repeats after extent x spacing.
    Umbrella_t p = make({"ring", {7}, {-1.0}, {0.8}, {true}});
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> c(-1, 1);
    for (double& v : p.coeffs)
        v = c(rng);
    // The period is 7 * 0.8 = 5.6. Shifts of one period up and three down are compared with a
    // tolerance, because adding the shift already rounds the coordinate.
    for (const double x : {-1.0, -0.3, 0.55, 3.9}) {
        SCOPED_TRACE(x);
        const double a = umbrella_eval_v(p, std::vector<double>{x});
        EXPECT_NEAR(umbrella_eval_v(p, std::vector<double>{x + 7 * 0.8}), a, 1e-12);
        EXPECT_NEAR(umbrella_eval_v(p, std::vector<double>{x - 3 * 7 * 0.8}), a, 1e-12);
    }
    // A coordinate that is not a number has no bias.
    EXPECT_TRUE(std::isnan(umbrella_eval_v(p, std::vector<double>{NAN})));
}

TEST(Umbrella, HillTable) {
    // A hill puts 48/41 * (1 - s^2/4)^2 on a node s spacings away: 48/41 at the centre and 9/16 of
    // that one spacing off. The factor makes the peak exact: 48/41 * (2/3 + 2 * 1/6 * 9/16) =
    // 48/41 * 41/48 = 1.
    constexpr double w0 = 48.0 / 41.0, w1 = 48.0 / 41.0 * 9.0 / 16.0;
    Umbrella_t u = line10(false);
    umbrella_hill(u, std::vector<double>{4.0}, 2.5);
    // Nodes 2 and 6 are two spacings away, where the weight has dropped to zero.
    const std::vector<double> want{0, 0, 0, 2.5 * w1, 2.5 * w0, 2.5 * w1, 0, 0, 0, 0};
    for (std::size_t k = 0; k < want.size(); ++k)
        EXPECT_NEAR(u.coeffs[k], want[k], 1e-15) << "node " << k;
    EXPECT_NEAR(umbrella_eval_v(u, std::vector<double>{4.0}), 2.5, 1e-14);
    // One spacing off the centre the value is 2/3 of the side weight plus 1/6 of the central one:
    // 48/41 * (3/8 + 1/6) = 26/41 of the height. The outer neighbour adds nothing.
    EXPECT_NEAR(umbrella_eval_v(u, std::vector<double>{3.0}), 2.5 * 26 / 41, 1e-14);
    EXPECT_NEAR(umbrella_eval_v(u, std::vector<double>{5.0}), 2.5 * 26 / 41, 1e-14);

    // At the first node the neighbour beyond the edge is lost; a periodic grid keeps it.
    struct Edge {
        const char* name;
        bool periodic;
        double value;
    };
    // At node 0 the centre and one neighbour are left, 48/41 * (2/3 + 3/32) = 73/82 of the height.
    // On the ring the other neighbour is node 9, and the full height returns.
    for (const Edge& e : {Edge{"not periodic", false, 73.0 / 82.0}, Edge{"periodic", true, 1.0}}) {
        SCOPED_TRACE(e.name);
        Umbrella_t v = line10(e.periodic);
        umbrella_hill(v, std::vector<double>{0.0}, 1.7);
        EXPECT_NEAR(umbrella_eval_v(v, std::vector<double>{0.0}), 1.7 * e.value, 1e-14);
        // Node 9 is where the wrapped neighbour goes; on the open grid it must stay at zero.
        EXPECT_NEAR(v.coeffs[9], e.periodic ? 1.7 * w1 : 0.0, 1e-15);
    }

    // Separable in several dimensions: off a node, the 4^n weights are the products.
    Umbrella_t q = make({"square", {8, 9}, {0.0, 0.0}, {1.0, 0.5}, {false, false}});
    // y is divided by its spacing of 0.5, so the hill sits at 3.3 and 4.2 in node units.
    const double x = 3.3, y = 2.1; // u = 3.3, 4.2
    umbrella_hill(q, std::vector<double>{x, y}, 0.6);
    const auto w = [](double s) { return 48.0 / 41.0 * std::pow(1 - s * s / 4, 2); };
    double total = 0;
    // Only nodes less than two spacings away get a share: 2 to 5 around 3.3 and 3 to 6 around 4.2.
    for (int i = 2; i <= 5; ++i)
        for (int j = 3; j <= 6; ++j) {
            // The last dimension runs fastest, with 9 nodes to a row, so node (i, j) is element 9
            // * i + j.
            EXPECT_NEAR(q.coeffs[static_cast<std::size_t>(9 * i + j)],
                        0.6 * w(3.3 - i) * w(4.2 - j), 1e-15)
                << i << ", " << j;
            total += q.coeffs[static_cast<std::size_t>(9 * i + j)];
        }
    double all = 0;
    for (const double c : q.coeffs)
        all += c;
    // The sum over the whole grid must equal the sum over the 16 nodes, so a stray addition
    // elsewhere would be noticed.
    EXPECT_NEAR(all, total, 1e-15);
}

// The source coefficients follow no symmetry, so a reversed or shifted copy would differ. `before`
// keeps them for comparison after the record itself has been swapped and released.
TEST(Umbrella, ScalingTransferCopyAndSwap) {
    Umbrella_t u = line10(false);
    for (std::size_t k = 0; k < 10; ++k)
        u.coeffs[k] = std::sin(0.7 * static_cast<double>(k)) + 0.1 * static_cast<double>(k * k);
    const std::vector<double> before = u.coeffs;

    Umbrella_t scaled = line10(false);
    umbrella_copy(scaled, u);
    EXPECT_EQ(scaled.coeffs, before);
    // Well-tempered scaling multiplies by 1 + 300/3000 = 1.1.
    umbrella_wt_mod(scaled, 300.0, 3000.0);
    for (std::size_t k = 0; k < 10; ++k)
        EXPECT_DOUBLE_EQ(scaled.coeffs[k], 1.1 * before[k]);

    // Onto the same geometry: each inner coefficient becomes c/6 + 2c/3 + c/6 of its
    // neighbours; the end nodes lose their outer neighbour.
    Umbrella_t same = line10(false);
    // Transfer stores the source's values at the target nodes as the new coefficients and does not
    // refit them. Even onto the same geometry the result is therefore a smoothed copy, unlike
    // umbrella_copy.
    umbrella_transfer(same, u);
    for (std::size_t k = 1; k + 1 < 10; ++k)
        EXPECT_NEAR(same.coeffs[k], before[k - 1] / 6 + 2 * before[k] / 3 + before[k + 1] / 6,
                    1e-14)
            << k;
    EXPECT_NEAR(same.coeffs[0], 2 * before[0] / 3 + before[1] / 6, 1e-14);
    // Onto another grid: the source's values at the new nodes.
    Umbrella_t finer = make({"finer", {19}, {0.25}, {0.4}, {false}});
    umbrella_transfer(finer, u);
    // The 19 nodes from 0.25 to 7.45 lie inside the source grid of 0 to 9. Equality is exact,
    // since transfer is expected to give what umbrella_eval_v gives at those points.
    for (std::size_t k = 0; k < 19; ++k)
        EXPECT_EQ(finer.coeffs[k],
                  umbrella_eval_v(u, std::vector<double>{0.25 + 0.4 * static_cast<double>(k)}));

    // Swap exchanges whole records: geometry, coefficients and their storage.
    const double* storage = finer.coeffs.data();
    umbrella_swap(u, finer);
    // The accessors count dimensions from 1.
    EXPECT_EQ(umbrella_extent(u, 1), 19);
    EXPECT_EQ(umbrella_origin(u, 1), 0.25);
    EXPECT_EQ(umbrella_spacing(u, 1), 0.4);
    EXPECT_EQ(umbrella_extent(finer, 1), 10);
    EXPECT_EQ(finer.coeffs, before);
    EXPECT_EQ(u.coeffs.data(), storage);
    umbrella_fini(u);
    EXPECT_FALSE(u.ready);
    EXPECT_TRUE(u.coeffs.empty());
    // Releasing one record must leave the other whole, so after the swap the two share no storage.
    EXPECT_EQ(finer.coeffs, before);
}

TEST(Umbrella, SaveThenLoadKeepsEveryField) {
    Scratch_folder scratch("umbrella_files");
    std::mt19937 rng(4);
    std::uniform_real_distribution<double> c(-1e3, 1e3);
    for (const Grid& g : grids) {
        SCOPED_TRACE(g.name);
        Umbrella_t u = make(g);
        // Random values over a wide range use the full mantissa, so any rounding on the way to the
        // file and back breaks the equality below.
        for (double& v : u.coeffs)
            v = c(rng);
        u.coeffs.back() = 1e-310; // subnormal
        umbrella_save(u, "u.nc");
        Umbrella_t back;
        // The name is given with trailing blanks, which the loader must drop to find the file.
        umbrella_load(back, "u.nc   ");
        ASSERT_TRUE(back.ready);
        EXPECT_EQ(umbrella_nextents(back), u.nextents);
        for (std::int32_t d = 1; d <= u.nextents; ++d) {
            EXPECT_EQ(umbrella_extent(back, d), umbrella_extent(u, d));
            EXPECT_EQ(umbrella_periodicity(back, d), umbrella_periodicity(u, d));
            EXPECT_EQ(umbrella_origin(back, d), umbrella_origin(u, d));
            EXPECT_EQ(umbrella_spacing(back, d), umbrella_spacing(u, d));
        }
        // Compared without tolerance: a bias read back at a restart has to be the one that was
        // saved.
        EXPECT_EQ(back.coeffs, u.coeffs);
        // Saving again replaces the file.
        u.coeffs[0] = 42;
        // Saving over an existing file must succeed, and loading must then show the new
        // coefficient.
        umbrella_save(u, "u.nc");
        Umbrella_t again;
        umbrella_load(again, "u.nc");
        EXPECT_EQ(again.coeffs[0], 42.0);
    }
}

// Files the loader must refuse, forged with netCDF4 in the classic format.
const char* forger = R"(
import numpy as np, netCDF4
def forge(name, n, extents, periodicity, origin, spacing, count, coeff_dims=None, values=None):
    with netCDF4.Dataset(name, "w", format="NETCDF3_CLASSIC") as nc:
        nc.setncattr("nextents", np.array(n, dtype="i4"))
        nc.setncattr("extents", np.array(extents, dtype="i4"))
        nc.setncattr("periodicity", np.array(periodicity, dtype="i4"))
        nc.setncattr("origin", np.array(origin, dtype="f8"))
        nc.setncattr("spacing", np.array(spacing, dtype="f8"))
        nc.createDimension("row-major", count)
        dims = coeff_dims or ("row-major",)
        for d in dims:
            if d not in nc.dimensions:
                nc.createDimension(d, 2)
        v = nc.createVariable("coeffs", "f8", dims)
        v[:] = values if values is not None else np.zeros(v.shape)
forge("good.nc", 2, [6, 5], [0, 1], [0.0, 1.0], [0.5, 0.25], 30, values=np.arange(30.0))
forge("nextents5.nc", 5, [5] * 5, [0] * 5, [0.0] * 5, [1.0] * 5, 5 ** 5)
forge("nextents0.nc", 0, [5], [0], [0.0], [1.0], 5)
forge("extent4.nc", 2, [6, 4], [0, 0], [0.0, 0.0], [1.0, 1.0], 24)
forge("count.nc", 1, [6], [0], [0.0], [1.0], 7)
forge("spacing0.nc", 2, [6, 6], [0, 0], [0.0, 0.0], [1.0, 0.0], 36)
forge("spacing_nan.nc", 1, [6], [0], [0.0], [np.nan], 6)
forge("origin_inf.nc", 1, [6], [0], [np.inf], [1.0], 6)
forge("coeff_nan.nc", 1, [5], [0], [0.0], [1.0], 5, values=[0, 1, np.nan, 3, 4])
forge("long_extents.nc", 2, [6, 6, 6], [0, 0], [0.0, 0.0], [1.0, 1.0], 36)
forge("short_origin.nc", 2, [6, 6], [0, 0], [0.0], [1.0, 1.0], 36)
forge("long_nextents.nc", [1, 1], [6], [0], [0.0], [1.0], 6)
forge("coeffs_2d.nc", 1, [6], [0], [0.0], [1.0], 6, coeff_dims=("row-major", "pair"))
forge("huge.nc", 4, [2 ** 31 - 1] * 4, [0] * 4, [0.0] * 4, [1.0] * 4, 1)
with netCDF4.Dataset("no_coeffs.nc", "w", format="NETCDF3_CLASSIC") as nc:
    nc.setncattr("nextents", np.array(1, dtype="i4"))
    nc.setncattr("extents", np.array([5], dtype="i4"))
    nc.setncattr("periodicity", np.array([0], dtype="i4"))
    nc.setncattr("origin", np.array([0.0]))
    nc.setncattr("spacing", np.array([1.0]))
    nc.createDimension("row-major", 5)
)";

// Each file has one fault in an otherwise sound header. The loader must stop with status 1, name
// file and fault, and leave the record unset.
TEST(Umbrella, ForgedFilesAreRefusedNamingTheFault) {
    Scratch_folder scratch("umbrella_forged");
    // The script takes no arguments and writes all its files into the current folder.
    ASSERT_TRUE(python(forger, {}));
    {
        // The forger's own good file loads, in its order.
        Umbrella_t u;
        umbrella_load(u, "good.nc");
        EXPECT_EQ(umbrella_extent(u, 2), 5);
        EXPECT_TRUE(umbrella_periodicity(u, 2));
        EXPECT_FALSE(umbrella_periodicity(u, 1));
        EXPECT_EQ(umbrella_spacing(u, 2), 0.25);
        // The good file stores 0, 1, 2 and so on. With 5 nodes in the second dimension, element 1
        // * 5 + 2 = 7 belongs to zero-based node (1, 2) and proves the row order.
        EXPECT_EQ(u.coeffs[7], 7.0); // node (1, 2)
    }
    // Not a NetCDF header at all, and one whose first count is beyond the file.
    std::ofstream("garbage.nc", std::ios::binary) << "CDF\x01" << std::string(4, '\xff') << "xx";
    struct Case {
        const char* file;
        std::string message;
    };
    // Dimensions and coefficients are counted from 1 in the messages. In huge.nc the product of
    // four extents of 2^31 - 1 is near 2^124, beyond a 64-bit integer, so it has to be refused by
    // a check that does not itself overflow.
    const std::vector<Case> cases = {
        {"nextents5.nc", "nextents is out of range (5)"},
        {"nextents0.nc", "nextents is out of range (0)"},
        {"extent4.nc", "extents(2).lt.5"},
        {"count.nc", "number of 'coeffs' is wrong"},
        {"spacing0.nc", "spacing(2).le.0"},
        {"spacing_nan.nc", "spacing(1) is not a finite number"},
        {"origin_inf.nc", "origin(1) is not a finite number"},
        {"coeff_nan.nc", "coeffs(3) is not a finite number"},
        {"long_extents.nc", "attribute 'extents' holds 3 values instead of 2"},
        {"short_origin.nc", "attribute 'origin' holds 1 value instead of 2"},
        {"long_nextents.nc", "attribute 'nextents' holds 2 values instead of 1"},
        {"coeffs_2d.nc", "number of 'coeffs' is wrong"},
        {"huge.nc", "the product of the extents is larger than 1152921504606846975"},
        {"no_coeffs.nc", "NetCDF: Variable not found"},
        {"absent.nc", "No such file or directory"},
        {"garbage.nc", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        Unit_capture out(6);
        // A fresh record for each file, since loading into one that is already set up is an
        // assertion failure of its own.
        Umbrella_t u;
        EXPECT_EQ(exit_status_of([&] { umbrella_load(u, c.file); }), 1);
        const std::string head =
            "\n ** NFE-Error ** : umbrella_load(filename='" + std::string(c.file) + "') : ";
        // Searching backwards from position 0 tests for a prefix, so nothing may be printed before
        // the error.
        EXPECT_EQ(out.text().rfind(head + c.message, 0), 0u) << out.text();
        EXPECT_TRUE(out.text().ends_with("\n\n")) << out.text();
        // The record counts as set up only after the whole file has been accepted.
        EXPECT_FALSE(u.ready);
    }
    // A file that cannot be written is the library's refusal on save.
    Umbrella_t u = line10(false);
    Unit_capture out(6);
    EXPECT_EQ(exit_status_of([&] { umbrella_save(u, "no/such/folder/u.nc"); }), 1);
    EXPECT_EQ(out.text(), "\n ** NFE-Error ** : umbrella_save(filename='no/such/folder/u.nc') "
                          ": No such file or directory\n\n");
}

// These are mistakes of the calling code, not of a file, so they must end in an assertion that
// names the source file. Each case runs one wrong call.
TEST(Umbrella, BrokenPreconditionsAreAssertionFailures) {
    Umbrella_t ready = line10(false);
    Umbrella_t other = make({"other", {10}, {0.0}, {1.0}, {false}});
    // The vectors have five entries even for calls with one dimension, because the count passed to
    // umbrella_init decides how many matter. That way the wrong count or value is the only thing a
    // case can fail on.
    const std::vector<std::int32_t> e5{5, 5, 5, 5, 5};
    const std::vector<double> zero(5, 0.0), one(5, 1.0);
    const std::array<bool, 5> flat{};
    struct Case {
        const char* name;
        std::function<void()> call;
    };
    // The load case names a file that this test does not create. The state of the record therefore
    // has to be checked before the file is opened, or the message would be that of a missing file.
    const std::vector<Case> cases = {
        {"init twice", [&] { umbrella_init(ready, 1, e5, zero, one, flat); }},
        {"five dimensions",
         [&] {
             Umbrella_t u;
             umbrella_init(u, 5, e5, zero, one, flat);
         }},
        {"four nodes",
         [&] {
             Umbrella_t u;
             const std::vector<std::int32_t> e4{4};
             umbrella_init(u, 1, e4, zero, one, flat);
         }},
        {"no spacing",
         [&] {
             Umbrella_t u;
             umbrella_init(u, 1, e5, zero, zero, flat);
         }},
        {"load into a ready record", [&] { umbrella_load(ready, "u.nc"); }},
        {"evaluate a record not set up",
         [&] {
             Umbrella_t u;
             (void)umbrella_eval_v(u, zero);
         }},
        {"dimension 2 of one", [&] { (void)umbrella_extent(ready, 2); }},
        {"copy across extents",
         [&] {
             Umbrella_t u = make({"", {11}, {0.0}, {1.0}, {false}});
             umbrella_copy(u, ready);
         }},
        {"copy across origins",
         [&] {
             // An origin off by only 1e-9 is refused, so geometries are compared without a
             // tolerance.
             Umbrella_t u = make({"", {10}, {1e-9}, {1.0}, {false}});
             umbrella_copy(u, ready);
         }},
        {"copy across spacings",
         [&] {
             Umbrella_t u = make({"", {10}, {0.0}, {1.5}, {false}});
             umbrella_copy(u, ready);
         }},
        {"transfer from two dimensions to three",
         [&] {
             // Target and source must have the same number of dimensions; extents and spacings may
             // differ in a transfer.
             Umbrella_t a = make({"", {5, 5}, {0, 0}, {1, 1}, {false, false}});
             Umbrella_t b = make({"", {5, 5, 5}, {0, 0, 0}, {1, 1, 1}, {false, false, false}});
             umbrella_transfer(b, a);
         }},
        {"release twice",
         [&] {
             Umbrella_t u = line10(true);
             umbrella_fini(u);
             // The first release clears `ready`, and release requires a record that is set up.
             umbrella_fini(u);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Unit_capture out(6);
        EXPECT_EQ(exit_status_of(c.call), 1);
        // This prefix tells an assertion from the errors of loading and saving, which begin with
        // the name of the function and of the file.
        EXPECT_NE(out.text().find(" ** NFE-Error ** : nfe_umbrella.cpp:"), std::string::npos)
            << out.text();
        EXPECT_NE(out.text().find(": nfe_assert() failed"), std::string::npos);
    }
    // The accepted counterpart of the copy cases: equal extents, origin and spacing pass. It also
    // shows that `ready` can still be used after the calls that failed on it.
    umbrella_copy(other, ready); // same geometry
    EXPECT_EQ(other.coeffs, ready.coeffs);
}

} // namespace
