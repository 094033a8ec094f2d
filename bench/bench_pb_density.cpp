// The density level-set surface of the 582-atom villin headpiece at h 0.25 A: the level set, the
// near-atom lists, the interface geometry per irregular point, and the P3M kernels (mesh
// potential, local fit, boundary force, near field) on a smooth stand-in potential; and the pore
// search of a membrane slab pierced by a tube. Times per call with per-node or per-point rates.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "kestro/terms/tests/test_gb_system.h"
#include "lib/units.h"
#include "solvix/blk_green.h"
#include "solvix/density_surface.h"
#include "solvix/pb_bldsys.h"
#include "solvix/pb_grid_maps.h"
#include "solvix/pb_p3m.h"
#include "solvix/poisson_boltzmann.h"

namespace {

namespace pb = kestro::poisson_boltzmann;
namespace ds = kestro::density_surface;
namespace p3m = kestro::pb_p3m;

// Shared set-up of the villin benchmarks. The constructor runs the stages in dependency order:
// grid, level set, boundary points, near-atom lists, interface geometry, then the potential,
// charges and pair list for the P3M calls. The benchmarks rerun single stages on these same
// arrays, so a change to one stage reaches them all.
struct Villin {
    gb_test::System sys{"villin_gas"};
    double h = 0.25;
    ds::Density_level in;
    pb::Grid_dims d;
    std::vector<double> gcrd, radius, lvlset, mlvlset, phi, cphi, chgrd, epsx, epsy, epsz, gcrg,
        charge;
    std::vector<std::int32_t> insas, memmap, iepsav, icrd, iar1pb, iprshrt;
    std::int32_t nbnd = 0;

    Villin() {
        pb::pb_green();
        const int n = sys.natom;
        double lo[3] = {1e9, 1e9, 1e9}, hi[3] = {-1e9, -1e9, -1e9};
        for (int a = 0; a < n; ++a)
            for (int k = 0; k < 3; ++k) {
                // The box clears every atom's sphere by 5.4 A on each side.
                lo[k] = std::min(lo[k], sys.crd[3 * a + k] - sys.radii[a] - 5.4);
                hi[k] = std::max(hi[k], sys.crd[3 * a + k] + sys.radii[a] + 5.4);
            }
        int xm[3];
        for (int k = 0; k < 3; ++k)
            xm[k] = static_cast<int>(std::ceil((hi[k] - lo[k]) / h));
        // The origin lies one spacing below the low corner, so that corner falls on node 1 and
        // node 0 is the extra outer layer. An atom at lo gets gcrd = 1.
        in.g = {xm[0], xm[1], xm[2], h, lo[0] - h, lo[1] - h, lo[2] - h};
        d = {xm[0], xm[1], xm[2]};
        const double go[3] = {in.g.gox, in.g.goy, in.g.goz};
        gcrd.resize(3 * n);
        for (int a = 0; a < n; ++a)
            for (int k = 0; k < 3; ++k)
                gcrd[3 * a + k] = (sys.crd[3 * a + k] - go[k]) / h;
        radius.assign(sys.radii.begin(), sys.radii.end());
        in.natom = n;
        in.eneopt = 4;
        // In grid units, 1.4 / 0.25 = 5.6, like gcrd; radius is copied from sys.radii without
        // scaling.
        in.prob = 1.4 / h;
        in.cutfd = 0;
        in.gcrd = gcrd;
        in.radip3 = radius;
        const auto nodes = static_cast<std::size_t>(d.extended_count());
        lvlset.assign(nodes, 0);
        mlvlset.assign(nodes, 0);
        insas.assign(nodes, 0);
        memmap.assign(nodes, 0);
        // Has to come before the scan below, which finds the boundary from insas; with insas still
        // all zero no node would differ from its neighbours.
        level_set();
        // Boundary points: nodes next to the other side, off the two outer layers.
        iepsav.clear();
        auto f = [&](std::int64_t i, std::int64_t j, std::int64_t k) {
            return insas[static_cast<std::size_t>(d.extended(i, j, k))];
        };
        // Running from 2 to one below the upper limit keeps the six neighbours within the interior
        // nodes 1 to xm, ym, zm.
        for (std::int64_t k = 2; k < d.zm; ++k)
            for (std::int64_t j = 2; j < d.ym; ++j)
                for (std::int64_t i = 2; i < d.xm; ++i) {
                    const std::int32_t v = f(i, j, k);
                    // Compares values, not signs: a step between two different insas values of the
                    // same sign also makes a boundary point.
                    if (f(i - 1, j, k) != v || f(i + 1, j, k) != v || f(i, j - 1, k) != v ||
                        f(i, j + 1, k) != v || f(i, j, k - 1) != v || f(i, j, k + 1) != v)
                        iepsav.insert(iepsav.end(),
                                      {std::int32_t(i), std::int32_t(j), std::int32_t(k), 0});
                }
        // Four integers per point. The count must be taken before the resize, which appends room
        // for 8 further records per atom that are not boundary points.
        nbnd = static_cast<std::int32_t>(iepsav.size() / 4);
        iepsav.resize(4 * (static_cast<std::size_t>(nbnd) + 8 * static_cast<std::size_t>(n)));
        ds::irreg_init(in.g, nbnd, insas, iepsav, lvlset);
        ds::bndatm(in, nbnd, iepsav, lvlset);
        ds::num_irreg_grd(in.g, nbnd, iepsav, lvlset);
        // A smooth stand-in potential, uniform edge permittivities, corner charges.
        const auto N = static_cast<std::size_t>(d.interior_count());
        // phi covers the interior nodes only and is indexed by d.interior; the level-set arrays
        // include the outer layers and need d.extended. Mixing the two picks the wrong node.
        phi.resize(N);
        for (std::int64_t k = 1; k <= d.zm; ++k)
            for (std::int64_t j = 1; j <= d.ym; ++j)
                for (std::int64_t i = 1; i <= d.xm; ++i)
                    phi[static_cast<std::size_t>(d.interior(i, j, k))] =
                        std::sin(0.05 * i) * std::cos(0.04 * j) + 0.01 * k;
        cphi.assign(N, 0);
        chgrd.assign(N, 0);
        // Every edge gets 40 eps0, between the eps0 and 80 eps0 that grid() passes as the two
        // region values.
        epsx.assign(static_cast<std::size_t>(d.x_edge_count()), 40 * pb::eps0);
        epsy.assign(static_cast<std::size_t>(d.y_edge_count()), 40 * pb::eps0);
        epsz.assign(static_cast<std::size_t>(d.z_edge_count()), 40 * pb::eps0);
        charge.resize(static_cast<std::size_t>(n));
        for (int a = 0; a < n; ++a) {
            // Each run of three atoms sums to 0.4 - 0.2 - 0.2 = 0, so the 582 atoms are neutral as
            // a whole.
            charge[static_cast<std::size_t>(a)] = a % 3 == 0 ? 0.4 : -0.2;
            double fr[3];
            for (int k = 0; k < 3; ++k) {
                // icrd is the lower corner of the atom's cell and fr its position within that
                // cell, from 0 up to but not including 1.
                icrd.push_back(static_cast<std::int32_t>(std::floor(gcrd[3 * a + k])));
                fr[k] = gcrd[3 * a + k] - std::floor(gcrd[3 * a + k]);
            }
            // Trilinear shares of the charge, with bits 1, 2 and 4 of c choosing the upper node in
            // x, y and z. For fr = (0.25, 0.5, 0) corners 0 to 3 take 0.375, 0.125, 0.375 and
            // 0.125, corners 4 to 7 nothing; the shares always add up to the whole charge.
            for (int c = 0; c < 8; ++c)
                gcrg.push_back(charge[static_cast<std::size_t>(a)] * ((c & 1) ? fr[0] : 1 - fr[0]) *
                               ((c & 2) ? fr[1] : 1 - fr[1]) * ((c & 4) ? fr[2] : 1 - fr[2]));
        }
        // Pairs within 4 A in section 2, listed under the first atom.
        iar1pb.assign(4, 0);
        for (int a = 0; a < n; ++a) {
            // Row a ends where the previous atom's partners end; the leading row of zeros starts
            // the first atom at 0.
            const std::int32_t start = iar1pb[static_cast<std::size_t>(4 * a + 3)];
            // Starting at a + 1 lists each pair once and leaves out the atom itself. The stored
            // partner numbers count from 1.
            for (int b = a + 1; b < n; ++b) {
                double r2 = 0;
                for (int k = 0; k < 3; ++k)
                    r2 += (sys.crd[3 * a + k] - sys.crd[3 * b + k]) *
                          (sys.crd[3 * a + k] - sys.crd[3 * b + k]);
                if (r2 < 16)
                    iprshrt.push_back(b + 1);
            }
            const auto end = static_cast<std::int32_t>(iprshrt.size());
            // The four entries are running ends of the sections. With 3 partners for the first
            // atom and 2 for the second, the rows are 0 3 3 3 and 3 5 5 5, so only section 2 holds
            // pairs.
            iar1pb.insert(iar1pb.end(), {start, end, end, end});
        }
    }
    void level_set() {
        // Cleared on every call, so repeated timings start from the same level set.
        std::fill(lvlset.begin(), lvlset.end(), 0.0);
        ds::density_lvlset(in, insas, memmap, lvlset, mlvlset);
    }
    double nodes() const { return static_cast<double>(d.extended_count()); }
    // Hands over the coordinates in A, while icrd and gcrg carry the position on the grid.
    p3m::P3m_atoms atoms() const { return {in.natom, sys.crd, charge, icrd, gcrg}; }
    p3m::P3m_grid grid() const {
        return {d, h, pb::eps0, 80 * pb::eps0, phi, cphi, chgrd, epsx, epsy, epsz};
    }
};

// Built on the first call, ahead of that benchmark's timed loop, and then shared; what one
// benchmark writes into it the next one sees.
Villin& villin() {
    static Villin v;
    return v;
}

void rate(benchmark::State& state, const char* name, double count) {
    state.counters[name] = count;
    // The rate flag multiplies the count by the iterations and divides by the time, and the invert
    // flag turns that into time per item: 1000 items at 2 ms per iteration show as 2 us.
    state.counters["time_per_item"] = benchmark::Counter(
        count, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_density_lvlset_villin(benchmark::State& state) {
    Villin& v = villin();
    for (auto _ : state) {
        v.level_set();
        benchmark::DoNotOptimize(v.lvlset.data());
    }
    rate(state, "nodes", v.nodes());
}
BENCHMARK(BM_density_lvlset_villin)->Unit(benchmark::kMillisecond);

void BM_bndatm_villin(benchmark::State& state) {
    Villin& v = villin();
    for (auto _ : state) {
        ds::bndatm(v.in, v.nbnd, v.iepsav, v.lvlset);
        // The result lands in a table of the module, not in an argument; its index starts at 1.
        benchmark::DoNotOptimize(ds::bndatmlst.at(1));
    }
    rate(state, "points", v.nbnd);
}
BENCHMARK(BM_bndatm_villin)->Unit(benchmark::kMillisecond);

void BM_num_irreg_grd_villin(benchmark::State& state) {
    Villin& v = villin();
    for (auto _ : state) {
        ds::num_irreg_grd(v.in.g, v.nbnd, v.iepsav, v.lvlset);
        benchmark::DoNotOptimize(ds::cirreg.at(1, 1));
    }
    rate(state, "points", v.nbnd);
}
BENCHMARK(BM_num_irreg_grd_villin)->Unit(benchmark::kMillisecond);

// Charge set-up and mesh potential, the local fit, then the atom set-up, boundary force and near
// field: one P3M pass over the atoms and boundary points.
void BM_p3m_charge_side_villin(benchmark::State& state) {
    Villin& v = villin();
    const pb::Pb_pairs pairs{v.iar1pb, v.iprshrt};
    std::vector<double> f(3 * static_cast<std::size_t>(v.in.natom));
    double e = 0;
    for (auto _ : state) {
        // Inside the loop, so the near-atom lists are part of the time per atom here; the
        // boundary-side benchmark makes them before timing.
        ds::bndatm(v.in, v.nbnd, v.iepsav, v.lvlset);
        p3m::p3m_init(1, v.nbnd, v.atoms(), v.grid(), v.iepsav, pairs, 1.0);
        p3m::p3m_fdpotential(v.nbnd, v.atoms(), v.iepsav, v.h, pb::eps0);
        p3m::p3m_qefrc(v.atoms(), v.grid(), e, f);
        benchmark::DoNotOptimize(e);
    }
    rate(state, "atoms", v.in.natom);
}
BENCHMARK(BM_p3m_charge_side_villin)->Unit(benchmark::kMillisecond);

void BM_p3m_boundary_side_villin(benchmark::State& state) {
    Villin& v = villin();
    const pb::Pb_pairs pairs{v.iar1pb, v.iprshrt};
    std::vector<double> f(3 * static_cast<std::size_t>(v.in.natom));
    ds::bndatm(v.in, v.nbnd, v.iepsav, v.lvlset);
    // The charge stage is prepared once and left out of the timing; only the atom stage, init 2,
    // is repeated with the forces.
    p3m::p3m_init(1, v.nbnd, v.atoms(), v.grid(), v.iepsav, pairs, 1.0);
    double e = 0;
    for (auto _ : state) {
        p3m::p3m_init(2, v.nbnd, v.atoms(), v.grid(), v.iepsav, pairs, 1.0);
        p3m::p3m_dbfrc(v.nbnd, v.atoms(), v.grid(), 1.4, v.radius, v.iepsav, pb::eps0, f);
        p3m::p3m_direct(v.nbnd, v.atoms(), e, f);
        benchmark::DoNotOptimize(e);
    }
    rate(state, "points", v.nbnd);
}
BENCHMARK(BM_p3m_boundary_side_villin)->Unit(benchmark::kMillisecond);

// The boundary force alone: the charge term and the tangential-field pressure per point.
void BM_p3m_dbfrc_villin(benchmark::State& state) {
    Villin& v = villin();
    const pb::Pb_pairs pairs{v.iar1pb, v.iprshrt};
    std::vector<double> f(3 * static_cast<std::size_t>(v.in.natom));
    ds::bndatm(v.in, v.nbnd, v.iepsav, v.lvlset);
    p3m::p3m_init(1, v.nbnd, v.atoms(), v.grid(), v.iepsav, pairs, 1.0);
    // Both stages run ahead of the loop, in the same order as in a full pass, so the time per
    // point is that of p3m_dbfrc alone.
    p3m::p3m_init(2, v.nbnd, v.atoms(), v.grid(), v.iepsav, pairs, 1.0);
    for (auto _ : state) {
        p3m::p3m_dbfrc(v.nbnd, v.atoms(), v.grid(), 1.4, v.radius, v.iepsav, pb::eps0, f);
        benchmark::DoNotOptimize(f.data());
    }
    rate(state, "points", v.nbnd);
}
BENCHMARK(BM_p3m_dbfrc_villin)->Unit(benchmark::kMillisecond);

// A 128 x 128 x 64 slab with a square tube of solute enclosing a 60 x 60 channel.
void BM_findpore(benchmark::State& state) {
    const std::int32_t n = 128, nz = 64;
    const pb::Grid_dims d{n, n, nz};
    const pb::Level_grid g{n, n, nz, 1.0, 0, 0, 0};
    std::vector<std::int32_t> insas(static_cast<std::size_t>(d.extended_count()), -2);
    // The wall runs through all layers, 0 and nz + 1 included, so the channel is open at both
    // ends. Walls at 30 and 91 leave nodes 31 to 90, 60 across.
    for (std::int64_t k = 0; k <= nz + 1; ++k)
        for (std::int64_t j = 30; j <= 91; ++j)
            for (std::int64_t i = 30; i <= 91; ++i)
                if (i == 30 || i == 91 || j == 30 || j == 91)
                    insas[static_cast<std::size_t>(d.extended(i, j, k))] = 2;
    std::vector<std::int32_t> memmap(insas.size());
    // Sends whatever is written to unit 6 during the timing to /dev/null; the unit goes back to
    // stdout after the loop.
    kestro::units::open(6, "/dev/null", kestro::units::Status::unknown,
                        kestro::units::Form::formatted, kestro::units::Position::append);
    for (auto _ : state) {
        // findpore works on memmap in place, so the map is refilled for each call, and that refill
        // is timed too. Channel and outside both start at 1, the wall at 0, so only the wall tells
        // them apart.
        for (std::size_t p = 0; p < insas.size(); ++p)
            memmap[p] = insas[p] < 0 ? 1 : 0;
        pb::findpore(g, 8, 56, insas, memmap);
        benchmark::DoNotOptimize(memmap.data());
    }
    kestro::units::open(6, "stdout", kestro::units::Status::unknown, kestro::units::Form::formatted,
                        kestro::units::Position::append);
    rate(state, "nodes", static_cast<double>(d.extended_count()));
}
BENCHMARK(BM_findpore)->Unit(benchmark::kMillisecond);

} // namespace
