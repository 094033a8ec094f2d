// The periodic pGM model on a box of 512 waters (a 24.8 A cube, about 1 g/cm^3, waters on a
// lattice with random orientations): one whole evaluation of the nonbonded driver (global
// multipoles, induced dipoles by PCG to 1e-6, reciprocal, direct and self parts, energy, forces
// and virial); the reciprocal dipole field that every solver iteration calls, reported per grid
// point; and one induced-dipole solve with each of the five solvers. PME: 32^3 grid, order 6,
// beta 0.4; ee_dsum_cut 9 A, scf_local_cut 4 A.
#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "bench/water_box.h"
#include "kestro/core/ew_cntrl.h"
#include "kestro/core/extra_logical.h"
#include "kestro/core/stack.h"
#include "kestro/ewald/eed_table.h"
#include "kestro/ewald/ew_bspline.h"
#include "kestro/ewald/ew_fft.h"
#include "kestro/ewald/nblist.h"
#include "kestro/pgm/pol_gauss_induced.h"
#include "kestro/pgm/pol_gauss_interface.h"
#include "kestro/pgm/pol_gauss_mdin.h"
#include "kestro/pgm/pol_gauss_multipoles.h"
#include "kestro/pgm/pol_gauss_recip.h"

namespace {

namespace ew = kestro::ewald;
namespace pgi = kestro::pol_gauss_induced;
namespace mp = kestro::pol_gauss_multipoles;
namespace pr = kestro::pol_gauss_recip;
namespace pgf = kestro::pol_gauss_interface;
using kestro::pgm_ctrl_dbl;
using kestro::pgm_ctrl_int;

// 8 * 8 * 8 = 512 waters, hence 1536 atoms.
constexpr int per_side = 8, nwater = per_side * per_side * per_side, natom = 3 * nwater;
// Half the side, 12.4 A, exceeds cut + skin = 11 A; keep that margin in mind when changing any of
// the three. With 32 grid points the mesh spacing is 24.8 / 32 = 0.775 A.
constexpr double side = 24.8, cut = 9.0, skin = 2.0, density = 5000.0, beta = 0.4;
constexpr int nfft = 32, order = 6;

// x is one shared work array: the erfc table comes first, then the three B-spline moduli and the
// FFT table, each found through a 1-based offset stored in the global Ewald records.
struct Pgm_box {
    kestro_bench::Water_box box;
    std::vector<double> x, mass;
    std::vector<std::int32_t> iac, per_molecule;
    std::vector<double> cn1{582000.0, 0.0, 0.0}, cn2{595.0, 0.0, 0.0};
    std::vector<std::int32_t> ico{1, 2, 2, 3};
};

// Waters of the test model: O-H moments 0.05 / -0.11 e A, monopoles -0.8 / 0.4, radii 0.72 /
// 0.45 A, polarizabilities 1.2 / 0.35 A^3.
void install_waters(Pgm_box& s) {
    // The fixed seed gives the same box in every run, so timings and iteration counts can be
    // compared. A shift of at most 0.3 A on a 3.1 A lattice leaves neighbouring oxygens at least
    // 3.1 - 0.6 = 2.5 A apart.
    std::mt19937 gen(3);
    std::uniform_real_distribution<double> u(0.0, 2.0 * M_PI), j(-0.3, 0.3);
    // Hydrogen positions with the oxygen at the origin: both bonds are 0.9572 A long and the angle
    // between them is about 104.5 degrees.
    const double h[2][3] = {{0.9572, 0.0, 0.0}, {-0.2399872, 0.9266272, 0.0}};
    const double spacing = side / per_side;
    // These arrays are global and are appended to below, so leftovers would shift every atom's
    // entries. The pointer array starts with a single 0 and gains one running end per atom: the
    // first water makes it 0, 2, 3, 4, and atom k owns the entries from ptr[k] up to ptr[k + 1].
    mp::covalent_ptr.assign(1, 0);
    mp::covalent_atm.clear();
    mp::covalent_dip.clear();
    mp::covalent_monop.clear();
    mp::b_polar.clear();
    mp::r_gauss.clear();
    pgi::polarizability.clear();
    for (int w = 0; w < nwater; ++w) {
        // The water index is split into lattice cells with x running fastest: w = 77 gives 77 % 8
        // = 5, (77 / 8) % 8 = 1 and 77 / 64 = 1, so its oxygen sits near (15.5, 3.1, 3.1).
        const double o[3] = {spacing * (w % per_side) + j(gen),
                             spacing * ((w / per_side) % per_side) + j(gen),
                             spacing * (w / (per_side * per_side)) + j(gen)};
        // a and c cover a full turn, while halving the draw for b limits the tilt to 0 to pi.
        const double a = u(gen), b = 0.5 * u(gen), c = u(gen);
        const double ca = std::cos(a), sa = std::sin(a), cb = std::cos(b), sb = std::sin(b),
                     cc = std::cos(c), sc = std::sin(c);
        // Rz(a) Ry(b) Rz(c)
        const double r[3][3] = {{ca * cb * cc - sa * sc, -ca * cb * sc - sa * cc, ca * sb},
                                {sa * cb * cc + ca * sc, -sa * cb * sc + ca * cc, sa * sb},
                                {-sb * cc, sb * sc, cb}};
        s.box.crd.insert(s.box.crd.end(), o, o + 3);
        for (const auto& p : h)
            for (int k = 0; k < 3; ++k)
                s.box.crd.push_back(o[k] + r[k][0] * p[0] + r[k][1] * p[1] + r[k][2] * p[2]);
        // Atom numbers in the covalent arrays are 1-based: water 0 has oxygen 1 and hydrogens 2
        // and 3, water 1 starts at 4. This relies on the coordinates being pushed as O, H, H.
        const int base = 3 * w + 1;
        const std::pair<int, double> moments[3][2] = {
            {{base + 1, 0.05}, {base + 2, 0.05}}, {{base, -0.11}, {0, 0}}, {{base, -0.11}, {0, 0}}};
        for (int k = 0; k < 3; ++k) {
            // Oxygen has two bonded partners and a hydrogen one, so the {0, 0} fillers in moments
            // are never stored.
            for (int m = 0; m < (k == 0 ? 2 : 1); ++m) {
                mp::covalent_atm.push_back(moments[k][m].first);
                mp::covalent_dip.push_back(moments[k][m].second);
            }
            mp::covalent_ptr.push_back(static_cast<std::int32_t>(mp::covalent_atm.size()));
            const double radius = k == 0 ? 0.72 : 0.45;
            mp::covalent_monop.push_back(k == 0 ? -0.8 : 0.4);
            mp::b_polar.push_back(radius);
            mp::r_gauss.push_back(2.0 * radius * radius);
            pgi::polarizability.push_back(k == 0 ? 1.2 : 0.35);
            s.iac.push_back(k == 0 ? 1 : 2);
            s.mass.push_back(k == 0 ? 16.0 : 1.0);
            // The model's charges are in covalent_monop; the plain charge array just keeps one
            // zero per atom.
            s.box.charge.push_back(0.0);
        }
        s.per_molecule.push_back(3);
    }
    pgi::is_polarizable.assign(natom, 1);
    mp::num_multipoles = natom;
    mp::ncovalent = static_cast<std::int32_t>(mp::covalent_atm.size());
    // Only the space is made here, ten values per atom. The values depend on the coordinates and
    // are filled when the local moments are turned into the global frame.
    mp::global_multipole.assign(10 * std::size_t(natom), 0.0);
    s.box.ok = true;
}

// The erfc table, the B-spline moduli and the FFT table in one work array, and the records.
void install_ewald(Pgm_box& s) {
    // 2 * 5000 * 11 * 1.5 = 165000 knots, so the table takes the first 660000 doubles of x.
    const int m = static_cast<int>(2.0 * density * (cut + skin) * 1.5);
    s.x.assign(4 * std::size_t(m), 0.0);
    std::vector<double> scratch(static_cast<std::size_t>(m));
    ew::fill_eed_table(density, m, s.x, scratch, {}, 1, 1, true);
    ew::eedctab.cubic_table_off = 1;
    ew::eedctab.n_knots = m;
    ew::eedctab.eedmeth = 1;
    ew::tabpars.eedtbdns = density;
    // The table's argument scale and the Ewald coefficient must be the same beta, or the direct
    // and reciprocal parts would split the interaction differently.
    ew::tabpars.erfc_arg_scale = beta;
    ew::pme_pars_real.ew_coeff = beta;
    auto& p = ew::pme_size;
    p.nfft1 = p.nfft2 = p.nfft3 = nfft;
    p.order = order;
    int d1, d2, d3, ntable, nwork, sztab, szwork;
    ew::get_fftdims(nfft, nfft, nfft, d1, d2, d3, ntable, nwork, sztab, szwork);
    // Appends n zeros to x and returns their 1-based start: after the erfc table the first block
    // begins at 660001 and the next at 660033. Growing x can move its buffer, so only offsets are
    // kept, and addresses are taken once all four blocks exist.
    const auto block = [&](std::size_t n) {
        const auto off = static_cast<std::int32_t>(s.x.size() + 1);
        s.x.resize(s.x.size() + n, 0.0);
        return off;
    };
    p.prefac1_off = block(nfft);
    p.prefac2_off = block(nfft);
    p.prefac3_off = block(nfft);
    p.fft_table_off = block(std::size_t(sztab));
    kestro::ew_bspline::load_prefacs(&s.x[p.prefac1_off - 1], &s.x[p.prefac2_off - 1],
                                     &s.x[p.prefac3_off - 1], nfft, nfft, nfft, order, 0);
    std::vector<double> grid(2 * std::size_t(d1) * d2 * d3), work(static_cast<std::size_t>(szwork));
    ew::fft_setup(grid.data(), &s.x[p.fft_table_off - 1], work.data(), nfft, nfft, nfft, d1, d2);
    // The work stack is global and may already be set up by other code in the process.
    if (!kestro::stack::rstk_ptr.allocated())
        kestro::stack::stack_setup();
    kestro::extra_logical.master = 1;
}

// The waters come first because the list build needs their coordinates and atom types. The Ewald
// data can live in a struct that is moved on return, since the records hold offsets into x and not
// pointers.
Pgm_box& pgm_box() {
    static Pgm_box s = [] {
        Pgm_box b;
        install_waters(b);
        kestro_bench::build_water_list(b.box, cut, skin, b.iac, b.ico, true, 4.0, side);
        install_ewald(b);
        kestro::run_options::boxi.ntb = 1;
        pgm_ctrl_dbl.ee_dsum_cut = cut;
        return b;
    }();
    return s;
}

// Solver numbers 1 to 5 choose CG, PCG, PKCG, SOR and ESOR. The integer settings are cleared first
// so that nothing carries over from an earlier benchmark; of the floating-point settings only the
// two assigned here are changed. The SOR kinds get a ten times higher iteration limit.
void options(int solver) {
    pgm_ctrl_int = {};
    pgm_ctrl_int.scf_solv_opt = solver;
    pgm_ctrl_int.dipole_scf_init = 1;
    pgm_ctrl_int.scf_cg_niter = 500;
    pgm_ctrl_int.scf_sor_niter = 5000;
    pgm_ctrl_dbl.dipole_scf_tol = 1e-6;
    pgm_ctrl_dbl.ee_dsum_cut = cut;
    pgi::initial = true;
}

pgf::Nonbond_inputs inputs(const Pgm_box& s) {
    pgf::Nonbond_inputs in;
    in.natom = natom;
    in.crd = s.box.crd;
    in.x = s.x;
    in.atoms_per_molecule = s.per_molecule;
    in.mass = s.mass;
    // Passes the first list_tot entries, the filled part of the list, instead of the array's full
    // length.
    in.ipairs = {kestro::nblist::ipairs.data(), static_cast<std::size_t>(kestro::nblist::list_tot)};
    in.lj = {2, s.iac, s.ico, s.cn1, s.cn2};
    return in;
}

void BM_pgm_nonbond_eval(benchmark::State& state) {
    Pgm_box& s = pgm_box();
    options(2);
    const auto in = inputs(s);
    std::vector<double> frc(3 * std::size_t(natom));
    std::array<double, 4> vir{};
    double ev = 0, ee = 0, conv = 0, iters = 0;
    for (auto _ : state) {
        // Forces are cleared before each evaluation so that they cannot build up over the passes;
        // the small cost of this is part of the measured time.
        std::fill(frc.begin(), frc.end(), 0.0);
        pgf::pgm_nonbond_run(in, frc, vir, ev, ee, conv, iters);
        benchmark::DoNotOptimize(frc.data());
    }
    state.counters["iters"] = iters;
    state.counters["elec"] = ee;
}
BENCHMARK(BM_pgm_nonbond_eval)->Unit(benchmark::kMillisecond);

// The solver's reciprocal step: dipole fill, transform pair, kernel and gather.
void BM_pgm_recip_dipole_field(benchmark::State& state) {
    Pgm_box& s = pgm_box();
    options(2);
    pr::pgm_recip_allocate(natom);
    // The global multipoles must exist before the permanent field is computed from them. That call
    // also has to precede the loop, because the timed dipole step receives no coordinates of its
    // own.
    mp::pgm_mpole_local_to_global(s.box.crd);
    std::vector<double> field(3 * std::size_t(natom), 0.0), dip(3 * std::size_t(natom), 0.01);
    pr::pgm_recip_perm_field(natom, s.box.crd, field, s.x);
    for (auto _ : state) {
        pr::pgm_recip_dipole_field(natom, s.x, dip, field);
        benchmark::DoNotOptimize(field.data());
    }
    // The rate is scaled by the iteration count and then inverted, giving seconds per grid point:
    // a pass of 1 ms over 32768 points shows as about 30.5 ns.
    state.counters["per_grid_point"] = benchmark::Counter(
        double(nfft) * nfft * nfft,
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_pgm_recip_dipole_field)->Unit(benchmark::kMicrosecond);

void BM_pgm_induced_solve(benchmark::State& state) {
    Pgm_box& s = pgm_box();
    options(static_cast<int>(state.range(0)));
    // The solve is called directly here, not through the nonbonded driver, so the reciprocal
    // storage and the global multipoles are prepared by hand.
    pr::pgm_recip_allocate(natom);
    mp::pgm_mpole_local_to_global(s.box.crd);
    const auto in = inputs(s);
    double conv = 0, iters = 0;
    for (auto _ : state) {
        pgi::pgm_induced_eval(natom, s.box.crd, s.x, in.ipairs, conv, iters);
        benchmark::DoNotOptimize(pgi::ind_dip.data());
    }
    // Both figures come from the last solve. Read the time together with iters, since the solvers
    // differ in the number of iterations they need as well as in the cost of each.
    state.counters["iters"] = iters;
    state.counters["conv"] = conv;
}
BENCHMARK(BM_pgm_induced_solve)->ArgName("solver")->DenseRange(1, 5)->Unit(benchmark::kMillisecond);

} // namespace
