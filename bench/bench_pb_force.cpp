// The PB energy and force kernels on the solved grid: the one-sided fit at a point (linear and
// quadratic), the charge-potential energy with qE forces per atom, and the lattice Coulomb
// correction per atom pair.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "solvix/blk_green.h"
#include "solvix/pb_coulomb.h"
#include "solvix/pb_cvene.h"
#include "solvix/pb_dbfrc.h"
#include "solvix/pb_onesided.h"
#include "solvix/poisson_boltzmann.h"

namespace {

using namespace kestro::poisson_boltzmann;

// An odd count puts a node, 33, at the exact centre.
constexpr int n = 65;

struct Grid {
    // Must stay ahead of phi and zv: members are initialised in the order of declaration, and the
    // sizes of both come from g.
    Grid_dims g{n, n, n};
    std::vector<double> phi, zv;
    Grid()
        : phi(static_cast<std::size_t>(g.interior_count())),
          zv(static_cast<std::size_t>(g.extended_count())) {
        // The loops cover the extended grid, with one layer on each side of the nodes 1 to n. The
        // potential exists on the interior nodes alone, hence the range test before it is written.
        for (std::int64_t k = 0; k <= n + 1; ++k)
            for (std::int64_t j = 0; j <= n + 1; ++j)
                for (std::int64_t i = 0; i <= n + 1; ++i) {
                    const double r = std::hypot(i - 33.0, j - 33.0, k - 33.0);
                    // A sphere of 12 grid units, or 6 A at the spacing of 0.5 A. A node at exactly
                    // 12 counts as outside.
                    zv[static_cast<std::size_t>(g.extended(i, j, k))] = r < 12 ? -2 : 1;
                    if (i >= 1 && i <= n && j >= 1 && j <= n && k >= 1 && k <= n)
                        phi[static_cast<std::size_t>(g.interior(i, j, k))] = 1 / (1 + r);
                }
    }
};

void BM_onesided(benchmark::State& st) {
    static Grid grid;
    // Four coefficients are the constant and three slopes of a linear fit; ten add the six
    // second-order terms. The minimum number of nodes rises with them, from 8 to 27.
    const int coef = static_cast<int>(st.range(0)), minimum = coef == 4 ? 8 : 27;
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> u(-1, 1);
    std::vector<double> pts;
    for (int p = 0; p < 256; ++p) {
        // A random direction scaled to a length of 11.3 puts every point 0.7 grid units inside the
        // sphere of radius 12, where a fit has nodes of both signs nearby.
        const double x = u(rng), y = u(rng), z = u(rng),
                     s = 11.3 / std::sqrt(x * x + y * y + z * z);
        pts.insert(pts.end(), {33 + s * x, 33 + s * y, 33 + s * z});
    }
    std::size_t p = 0;
    for (auto _ : st) {
        const Onesided_fit f = onesided(n, n, n, coef, minimum, pts[p], pts[p + 1], pts[p + 2],
                                        grid.phi, grid.zv, 0.5);
        benchmark::DoNotOptimize(f.value);
        // Steps to the next point and wraps at 768. That is a multiple of 3, so p always stands on
        // an x coordinate, and the time averages over 256 different surroundings.
        p = (p + 3) % pts.size();
    }
    st.SetLabel("per point");
}
BENCHMARK(BM_onesided)->Arg(4)->Arg(10);

// Atoms spread in a 20 A cube on a 0.5 A grid, every pair within 8 A listed.
struct Atoms {
    std::vector<std::int32_t> icrd, iar1pb, iprshrt;
    std::vector<double> gcrg, force;
    std::int32_t natom;
    std::int64_t npair = 0;
    explicit Atoms(std::int32_t count) : natom(count) {
        std::mt19937 rng(7);
        // 40 grid units are the 20 A of the cube. The cells lie between nodes 12 and 52, well
        // inside the 65^3 grid that BM_qefrc uses.
        std::uniform_real_distribution<double> u(12.0, 52.0);
        std::vector<double> x;
        for (int a = 0; a < count; ++a) {
            double p[3] = {u(rng), u(rng), u(rng)};
            x.insert(x.end(), p, p + 3);
            double f[3];
            for (int k = 0; k < 3; ++k) {
                // The lower corner of the cell that holds the atom; the remainder f gives the
                // position within the cell.
                icrd.push_back(static_cast<std::int32_t>(std::floor(p[k])));
                f[k] = p[k] - std::floor(p[k]);
            }
            // Spreads the charge over the eight corners with trilinear weights that sum to 1. Bits
            // 0, 1 and 2 of c choose the upper corner in x, y and z. For f = (0.25, 0.5, 0.5)
            // corner 1 gets 0.0625 of the charge, 0.025 for an odd atom. The signs alternate, so
            // an even count is neutral.
            for (int c = 0; c < 8; ++c)
                gcrg.push_back(((c & 1) ? f[0] : 1 - f[0]) * ((c & 2) ? f[1] : 1 - f[1]) *
                               ((c & 4) ? f[2] : 1 - f[2]) * (a % 2 ? 0.4 : -0.4));
        }
        // Four zeros fill the slot of atom 0, because the atoms are numbered from one. The last
        // zero is also the start of the first atom's pairs.
        iar1pb.assign(4, 0);
        for (int a = 0; a < count; ++a) {
            for (int b = a + 1; b < count; ++b) {
                const double d = std::hypot(x[3 * a] - x[3 * b], x[3 * a + 1] - x[3 * b + 1],
                                            x[3 * a + 2] - x[3 * b + 2]);
                if (d < 16.0) // grid units
                    iprshrt.push_back(b + 1);
            }
            const auto end = static_cast<std::int32_t>(iprshrt.size());
            // An atom starts where the previous one ended, and its later sections are empty. Five
            // pairs and then three give 0, 5, 5, 5 and 5, 8, 8, 8. The old offset is copied into
            // the braced list before insert can move the storage.
            iar1pb.insert(iar1pb.end(), {iar1pb[4 * a + 3], end, end, end});
        }
        npair = static_cast<std::int64_t>(iprshrt.size());
        force.assign(3 * static_cast<std::size_t>(count), 0.0);
    }
    Grid_atoms view() const {
        Grid_atoms v;
        v.last = natom;
        v.icrd = icrd;
        v.gcrg = gcrg;
        return v;
    }
};

void BM_fdcoulomb(benchmark::State& st) {
    // Called ahead of the loop, so its cost is not part of the time per pair.
    pb_green();
    // Static because the library may enter the function several times while it looks for an
    // iteration count, and listing the pairs of 1000 atoms is quadratic.
    static Atoms at(1000);
    const Pb_pairs pl{at.iar1pb, at.iprshrt};
    double e = 0;
    for (auto _ : st) {
        pb_fdcoulomb(at.view(), pl, 0.5, eps0, 0, e, at.force);
        benchmark::DoNotOptimize(e);
    }
    st.SetItemsProcessed(st.iterations() * at.npair);
    st.SetLabel("items = atom pairs");
}
BENCHMARK(BM_fdcoulomb);

void BM_qefrc(benchmark::State& st) {
    pb_green();
    static Grid grid;
    // The same seed as in BM_fdcoulomb gives the same atoms, but this object has a force array of
    // its own.
    static Atoms at(1000);
    double e = 0, s = 0;
    for (auto _ : st) {
        pb_qefrc(at.view(), grid.g, 0.5, eps0, 0, 1, grid.phi, e, s, at.force);
        benchmark::DoNotOptimize(e);
    }
    st.SetItemsProcessed(st.iterations() * at.natom);
    st.SetLabel("items = atoms");
}
BENCHMARK(BM_qefrc);

// Induced charges and boundary forces of one charged sphere of radius 6 A on the 65^3 grid:
// every solute node next to a solvent node is a boundary point owned by the atom.
void BM_dbfrc_crg(benchmark::State& st) {
    static Grid grid;
    const Grid_dims& g = grid.g;
    std::vector<std::int32_t> iepsav;
    // Starting at 2 and stopping at n - 1 keeps all six neighbours on interior nodes.
    for (std::int64_t k = 2; k < n; ++k)
        for (std::int64_t j = 2; j < n; ++j)
            for (std::int64_t i = 2; i < n; ++i) {
                auto z = [&](std::int64_t a, std::int64_t b, std::int64_t c) {
                    return grid.zv[static_cast<std::size_t>(g.extended(a, b, c))];
                };
                // Node (44, 33, 33) is at distance 11 and thus inside, and its neighbour at 45 is
                // at 12 and outside, so it is recorded. The final 1 of the record is the one-based
                // number of the owning atom.
                if (z(i, j, k) < 0 &&
                    (z(i - 1, j, k) > 0 || z(i + 1, j, k) > 0 || z(i, j - 1, k) > 0 ||
                     z(i, j + 1, k) > 0 || z(i, j, k - 1) > 0 || z(i, j, k + 1) > 0))
                    iepsav.insert(iepsav.end(),
                                  {std::int32_t(i), std::int32_t(j), std::int32_t(k), 1});
            }
    const std::vector<double> zeros(static_cast<std::size_t>(g.interior_count()), 0.0);
    // One array serves all three directions, which works because the grid has the same number of
    // nodes along each axis.
    const std::vector<double> eps(static_cast<std::size_t>(g.x_edge_count()), eps0);
    Db_grid db;
    db.g = g;
    db.h = 0.5;
    db.epsin = eps0;
    db.epsout = 80 * eps0;
    db.phi = grid.phi;
    db.cphi = zeros;
    db.chgrd = zeros;
    db.epsx = db.epsy = db.epsz = eps;
    db.zv = grid.zv;
    // Four integers make one boundary point.
    db.nbnd = static_cast<std::int32_t>(iepsav.size() / 4);
    db.iepsav = iepsav;
    // 16.5 A is node 33 at the spacing of 0.5 A and 6 A is 12 grid units, so the atom matches the
    // sphere marked in zv.
    const std::vector<double> x{16.5, 16.5, 16.5}, q{1.0}, radius{6.0};
    Pb_atoms at;
    at.natom = 1;
    at.acrd = x;
    at.acrg = q;
    Surface_owners own;
    own.acrd = x;
    own.radi = radius;
    std::vector<double> force(3, 0.0);
    double e = 0;
    for (auto _ : st) {
        pb_dbfrc_crg({}, db, at, own, e, force);
        benchmark::DoNotOptimize(e);
    }
    st.SetItemsProcessed(st.iterations() * db.nbnd);
    st.SetLabel("items = boundary points");
}
BENCHMARK(BM_dbfrc_crg);

// The charge-view convolution of a 65^3 grid (zero-padded to 130^3).
void BM_charge_view_convolution(benchmark::State& st) {
    pb_green();
    static Grid grid;
    std::vector<double> q(grid.phi.size(), 0.0);
    // Puts 0.1 on 2832 of the 274625 nodes. As 97 has no factor in common with 65, the charges do
    // not line up in columns.
    for (std::size_t p = 0; p < q.size(); p += 97)
        q[p] = 0.1;
    double e = 0;
    for (auto _ : st) {
        e = lattice_convolution(grid.g, 0.5, grid.phi, q);
        benchmark::DoNotOptimize(e);
    }
    st.SetItemsProcessed(st.iterations() * grid.g.interior_count());
    st.SetLabel("items = grid points");
}
BENCHMARK(BM_charge_view_convolution)->Unit(benchmark::kMillisecond);

} // namespace
