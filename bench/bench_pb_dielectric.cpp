// The dielectric model of the 582-atom villin headpiece on a fine grid of spacing 0.25 A: the whole
// builder (accessible arcs, solvent-excluded surface, boundary points, edge permittivities and
// surface area), and the surface and edge-map kernels alone. Times per call and per grid node.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "kestro/terms/tests/test_gb_system.h"
#include "lib/units.h"
#include "solvix/pb_bldsys.h"
#include "solvix/pb_grid_maps.h"
#include "solvix/pb_records.h"
#include "solvix/poisson_boltzmann.h"
#include "solvix/solvent_accessibility.h"
#include "solvix/tests/sa_system.h"

namespace {

namespace pb = kestro::poisson_boltzmann;
namespace sa = kestro::solvent_accessibility;
namespace units = kestro::units;

// Villin with its topology radii (hydrogens at their radii too) on a cubic grid that reaches 4 A
// past every accessible sphere, with the maps of one level.
struct Villin {
    gb_test::System sys{"villin_gas"};
    kestro::testing::Sa_system sa_sys;
    double h = 0.25;
    pb::Level_grid g;
    std::vector<double> gcrd, lvlset, mlvlset, zv, epsx, epsy, epsz, fedgex, fedgey, fedgez;
    std::vector<std::int32_t> insas, atmsas, iepsav, iepsavx, iepsavy, iepsavz;
    // Both are filled at the end of the constructor, once the vectors above have their final
    // sizes. No benchmark resizes those vectors later.
    pb::Exmol_input in;
    pb::Exmol_maps m;

    Villin() {
        kestro::testing::Sa_system::defaults();
        // The probe radius is a global that the pair list, the padding of the grid box and the
        // surface kernels all depend on. It is set before anything is built from it.
        sa::dprob = 1.4;
        const int n = sys.natom;
        sa_sys.build(sys.crd, sys.radii, sa::dprob, 81.0, 25.0); // the default cut-offs
        // The surface code takes its pair list from these two globals, so the list just built is
        // copied into them. Releasing first lets allocate size them for this system.
        pb::iar1pb.release();
        pb::iprshrt.release();
        pb::iar1pb.allocate(static_cast<std::int64_t>(sa_sys.iar1pb.size()));
        pb::iprshrt.allocate(static_cast<std::int64_t>(sa_sys.iprshrt.size()));
        std::copy(sa_sys.iar1pb.begin(), sa_sys.iar1pb.end(), pb::iar1pb.begin());
        std::copy(sa_sys.iprshrt.begin(), sa_sys.iprshrt.end(), pb::iprshrt.begin());
        double lo[3] = {1e9, 1e9, 1e9}, hi[3] = {-1e9, -1e9, -1e9};
        for (int a = 0; a < n; ++a)
            for (int k = 0; k < 3; ++k) {
                // The 5.4 A is the 1.4 A probe plus the 4 A margin. An atom at 10 A with radius
                // 1.7 has its accessible sphere down to 6.9 A, and the box reaches 4 A further, to
                // 2.9 A.
                lo[k] = std::min(lo[k], sys.crd[3 * a + k] - sys.radii[a] - 5.4);
                hi[k] = std::max(hi[k], sys.crd[3 * a + k] + sys.radii[a] + 5.4);
            }
        int xm[3];
        // Each axis gets its own node count, rounded up so that the box is covered: a length of
        // 40.1 A gives 160.4 and so 161 nodes.
        for (int k = 0; k < 3; ++k)
            xm[k] = static_cast<int>(std::ceil((hi[k] - lo[k]) / h));
        // The origin lies one spacing below the box, which puts node 1 exactly at lo and leaves
        // node 0 for the extended layer.
        g = {xm[0], xm[1], xm[2], h, lo[0] - h, lo[1] - h, lo[2] - h};
        const pb::Grid_dims d{g.xm, g.ym, g.zm};
        const auto nodes = static_cast<std::size_t>(d.extended_count());
        gcrd.resize(3 * n);
        const double go[3] = {g.gox, g.goy, g.goz};
        // Positions in grid units, on the scale where node i is at i. An atom 2.5 A above lo gets
        // (2.5 + 0.25) / 0.25 = 11.
        for (int a = 0; a < n; ++a)
            for (int k = 0; k < 3; ++k)
                gcrd[3 * a + k] = (sys.crd[3 * a + k] - go[k]) / h;
        // These starting values of insas and atmsas are restored by the kernels' benchmarks before
        // they call setup_ses. Change them here and there together.
        insas.assign(nodes, -4);
        atmsas.assign(nodes, 0);
        zv.assign(nodes, 0);
        lvlset.assign(nodes, 0);
        mlvlset.assign(nodes, 0);
        epsx.assign(static_cast<std::size_t>(d.x_edge_count()), 0);
        epsy.assign(static_cast<std::size_t>(d.y_edge_count()), 0);
        epsz.assign(static_cast<std::size_t>(d.z_edge_count()), 0);
        // Boundary records take four integers each. The arrays have room for a record at every
        // interior node, and below for one on every edge of each direction, so the number of
        // boundary points need not be known beforehand.
        iepsav.assign(static_cast<std::size_t>(4 * d.interior_count()), 0);
        iepsavx.assign(4 * epsx.size(), 0);
        iepsavy.assign(4 * epsy.size(), 0);
        iepsavz.assign(4 * epsz.size(), 0);
        fedgex.assign(epsx.size(), 0);
        fedgey.assign(epsy.size(), 0);
        fedgez.assign(epsz.size(), 0);
        pb::ligand = 0;
        pb::saopt = 1;
        // The two limits bracket the permittivities set below by 0.1 percent: 0.999 lies under the
        // solute's 1 and 80.08 above the solvent's 80, in units of eps0. Rounding therefore cannot
        // push a pure solute or solvent value past its limit.
        pb::epslow = 0.999 * pb::eps0;
        pb::epshigh = 1.001 * 80 * pb::eps0;
        kestro::pb_module::pb_mdi.ndosas = 1;
        in.natom = n;
        in.epsin = pb::eps0;
        in.epsout = 80 * pb::eps0;
        in.g = g;
        in.outflag = sa_sys.outflag;
        in.gcrd = gcrd;
        in.acrd = sa_sys.x;
        m.atmsas = atmsas;
        m.insas = insas;
        m.zv = zv;
        m.lvlset = lvlset;
        m.mlvlset = mlvlset;
        m.epsx = epsx;
        m.epsy = epsy;
        m.epsz = epsz;
        m.iepsav = iepsav;
        m.iepsavx = iepsavx;
        m.iepsavy = iepsavy;
        m.iepsavz = iepsavz;
        m.fedgex = fedgex;
        m.fedgey = fedgey;
        m.fedgez = fedgez;
    }
    // Counts the extended grid, with its outer layer. All three benchmarks divide by this number,
    // so their times per node can be compared directly.
    double nodes() const {
        return static_cast<double>(pb::Grid_dims{g.xm, g.ym, g.zm}.extended_count());
    }
    // One complete build that can be repeated. The counter goes back to 1 so that each call does
    // the same work as the first, and sa_free drops the arcs that pb_exmol leaves behind; its cost
    // is part of the measured time.
    void build() {
        kestro::pb_module::pb_mdi.sas_counter = 1;
        pb::pb_exmol(in, m);
        sa::sa_free();
    }
};

// Built on the first call and then shared, so repeated entries into a benchmark do not set the
// system up again. The maps keep what the last benchmark wrote, hence the refills before
// setup_ses.
Villin& villin() {
    static Villin v;
    return v;
}

// The run log goes nowhere while the builder prints its surface area.
struct Quiet_log {
    // Unit 6 is redirected for the lifetime of the object. The destructor reopens it as stdout, so
    // the scope of the variable decides which output is dropped.
    Quiet_log() {
        units::open(6, "/dev/null", units::Status::unknown, units::Form::formatted,
                    units::Position::append);
    }
    ~Quiet_log() {
        units::open(6, "stdout", units::Status::unknown, units::Form::formatted,
                    units::Position::append);
    }
};

// The library multiplies the counter by the iterations, divides by the elapsed time and inverts
// it, which gives seconds per node. With 1e7 nodes and 1 s per call the result is 1e-7 s, or 100
// ns.
void per_node(benchmark::State& state, double nodes) {
    state.counters["nodes"] = nodes;
    state.counters["time_per_node"] = benchmark::Counter(
        nodes, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_pb_exmol_villin(benchmark::State& state) {
    Villin& v = villin();
    // Declared outside the loop, so that reopening the unit is not timed.
    Quiet_log quiet;
    for (auto _ : state) {
        v.build();
        benchmark::DoNotOptimize(v.epsx.data());
    }
    per_node(state, v.nodes());
}
BENCHMARK(BM_pb_exmol_villin)->Unit(benchmark::kMillisecond);

// The solvent-excluded surface alone, on the arcs of one accessible-surface build.
void BM_setup_ses_villin(benchmark::State& state) {
    Villin& v = villin();
    // The arcs are built once ahead of the loop and stay allocated through it, so their cost is
    // left out. The order is fixed: sa_init prepares the radii, then sa_driver builds the arcs on
    // them.
    kestro::pb_module::pb_mdi.sas_counter = 1;
    sa::sa_init(false, false, v.in.natom, v.in.natom, 0, sa::dprob,
                std::span<const double>(sa::radi.data(), v.in.natom),
                std::span<double>(sa::radip.data(), v.in.natom),
                std::span<double>(sa::radip2.data(), v.in.natom), v.in.outflag);
    sa::sa_driver(v.sa_sys.input(), kestro::pb_module::pb_mdi.sas_counter);
    pb::Surface_level s;
    s.g = v.g;
    s.natom = v.in.natom;
    s.acrd = v.in.acrd;
    s.gcrd = v.gcrd;
    s.radi = std::span<const double>(sa::radi.data(), v.in.natom);
    s.outflag = v.in.outflag;
    pb::Edge_records records;
    for (auto _ : state) {
        // setup_ses has to start from unmarked maps, or a call would meet the marks of the one
        // before. The two fills and the reset of the records are inside the loop and count in the
        // time.
        std::fill(v.insas.begin(), v.insas.end(), -4);
        std::fill(v.atmsas.begin(), v.atmsas.end(), 0);
        records.reset(static_cast<std::int64_t>(v.nodes()));
        pb::setup_ses(s, 1, sa::dprob, {v.insas, v.atmsas, v.zv}, records);
        benchmark::DoNotOptimize(v.insas.data());
    }
    // Freed after the last iteration, since every setup_ses call uses the same arcs.
    sa::sa_free();
    per_node(state, v.nodes());
}
BENCHMARK(BM_setup_ses_villin)->Unit(benchmark::kMillisecond);

// The edge permittivities of the built surface.
void BM_epsmap_villin(benchmark::State& state) {
    Villin& v = villin();
    {
        // The inner scope ends the redirection as soon as the builder has printed its area.
        Quiet_log quiet;
        kestro::pb_module::pb_mdi.sas_counter = 1;
        pb::pb_exmol(v.in, v.m); // leaves the arcs for the reentrant tests
    }
    // The edge records must belong to the same surface as insas and atmsas. The maps are therefore
    // refilled and setup_ses run again, this time writing into a records object that epsmap can be
    // given.
    pb::Edge_records records;
    records.reset(static_cast<std::int64_t>(v.nodes()));
    pb::Surface_level s;
    s.g = v.g;
    s.natom = v.in.natom;
    s.acrd = v.in.acrd;
    s.gcrd = v.gcrd;
    s.radi = std::span<const double>(sa::radi.data(), v.in.natom);
    s.outflag = v.in.outflag;
    std::fill(v.insas.begin(), v.insas.end(), -4);
    std::fill(v.atmsas.begin(), v.atmsas.end(), 0);
    pb::setup_ses(s, 1, sa::dprob, {v.insas, v.atmsas, v.zv}, records);
    pb::Epsmap_input e;
    e.g = v.g;
    e.dprob = sa::dprob;
    e.epsin = v.in.epsin;
    e.epsout = v.in.epsout;
    e.epslow = pb::epslow;
    e.epshigh = pb::epshigh;
    e.acrd = v.in.acrd;
    e.gcrd = v.gcrd;
    e.radi = s.radi;
    e.radip3 = std::span<const double>(sa::radip3.data(), v.in.natom);
    e.insas = v.insas;
    e.atmsas = v.atmsas;
    // A pointer to the local object, which outlives the loop.
    e.records = &records;
    pb::Edge_maps o;
    // The results go into the same arrays that the full builder fills.
    o.epsx = v.epsx;
    o.epsy = v.epsy;
    o.epsz = v.epsz;
    o.iepsav = {v.iepsavx, v.iepsavy, v.iepsavz};
    o.fedge = {v.fedgex, v.fedgey, v.fedgez};
    for (auto _ : state) {
        // Everything epsmap reads was prepared above, so the loop times the edge map without the
        // surface or the arcs.
        pb::epsmap(e, o);
        benchmark::DoNotOptimize(v.epsx.data());
    }
    sa::sa_free();
    // Taken from the last call and summed over the x, y and z edges. It is a plain count, not a
    // rate, and shows how much boundary work lies behind the time.
    state.counters["boundary_edges"] = o.nbnd[0] + o.nbnd[1] + o.nbnd[2];
    per_node(state, v.nodes());
}
BENCHMARK(BM_epsmap_villin)->Unit(benchmark::kMillisecond);

} // namespace
