// The AMOEBA real-space sum over the engine's pair list of 512 waters (24.83 A cube, ee_dsum_cut
// 7 A, van der Waals cut-off 9 A with the taper, H sites reduced toward O): the energy and force
// pass in ns per pair inside ee_dsum_cut, one permanent-field pass (count, cache refill and
// field) and one dipole-field sweep over the cache, in ms; the masked pairs of each water (three)
// in ns per pair for the energy kernel and the permanent-field correction; and one induced-dipole
// solve (real-space, masked and self fields, no reciprocal sum) by over-relaxation to 0.01 D and by
// four conjugate-gradient steps, in ms. The reciprocal sum on a 32^3 grid of order 5: spreading
// the multipoles and the two dipole sets (per atom), the forward and backward transform of one
// grid (per grid point), the gather of both dipole sets' potential records (per atom), and one
// converged evaluation (solve by over-relaxation to 1e-6 D with every field, then every energy
// and force term), in ms.
#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "kestro/amoeba/amoeba_adjust.h"
#include "kestro/amoeba/amoeba_direct.h"
#include "kestro/amoeba/amoeba_induced.h"
#include "kestro/amoeba/amoeba_interface.h"
#include "kestro/amoeba/amoeba_mdin.h"
#include "kestro/amoeba/amoeba_multipoles.h"
#include "kestro/amoeba/amoeba_recip.h"
#include "kestro/amoeba/amoeba_sections.h"
#include "kestro/amoeba/amoeba_self.h"
#include "kestro/amoeba/amoeba_vdw.h"
#include "kestro/core/ew_cntrl.h"
#include "kestro/core/memory.h"
#include "kestro/core/run_options.h"
#include "kestro/core/stack.h"
#include "kestro/ewald/ew_bspline.h"
#include "kestro/ewald/ew_fft.h"
#include "kestro/ewald/ew_mask.h"
#include "kestro/ewald/nblist.h"
#include "kestro/ewald/nblist_build.h"
#include "kestro/ewald/nblist_grid.h"
#include "kestro/ewald/unitcell.h"

namespace {

using namespace kestro;
namespace ad = amoeba_direct;

// list is a view of the pair-list module's ipairs, not a copy, so it holds only while that array
// is neither resized nor rebuilt. pairs counts the entries inside ee_dsum_cut, fewer than the list
// covers, and is the divisor for the time per pair.
struct Waters {
    int natom = 0;
    std::vector<double> crd, frc;
    std::span<const std::uint32_t> list;
    std::int32_t pairs = 0;
};

// 512 waters on a jittered lattice, the pair list built to 9 + 2 A, multipoles and dipoles
// seeded, every atom polarizable.
Waters setup() {
    Waters w;
    const int side = 8;
    const double L = 24.83, a = L / side;
    std::mt19937 gen(5);
    std::uniform_real_distribution<double> jitter(-0.3, 0.3), u(-1, 1);
    for (int i = 0; i < side; ++i)
        for (int j = 0; j < side; ++j)
            for (int k = 0; k < side; ++k) {
                const double o[3] = {(i + 0.5) * a + jitter(gen), (j + 0.5) * a + jitter(gen),
                                     (k + 0.5) * a + jitter(gen)};
                const double h[2][3] = {{0.9572, 0, 0}, {-0.24, 0.927, 0}};
                w.crd.insert(w.crd.end(), o, o + 3);
                for (const auto& d : h)
                    for (int c = 0; c < 3; ++c)
                        w.crd.push_back(o[c] + d[c]);
            }
    const int n = w.natom = static_cast<int>(w.crd.size() / 3);
    w.frc.assign(3 * static_cast<std::size_t>(n), 0.0);

    // numex gives the length of each atom's exclusion list, and natex joins the lists end to end
    // with the later atoms of the same water. An atom with none still has one entry, 0. The first
    // water gives numex 2, 1, 1 and natex 2, 3, 3, 0.
    std::vector<int> numex, natex, iac(n, 1), ico{1}, belly(n, 1);
    for (int i = 0; i < n; ++i) {
        const int last = (i / 3 + 1) * 3;
        numex.push_back(std::max(last - i - 1, 1));
        for (int j = i + 1; j < last; ++j)
            natex.push_back(j + 1);
        if (i + 1 == last)
            natex.push_back(0);
    }
    namespace nb = nblist;
    // The box, the cut-offs and the list capacities are module state and have to be in place
    // before the list is allocated and built. cutlist is the cut-off 9 plus the skin 2.
    run_options::boxi.ifbox = 1;
    ewald::ewcntrl.periodic = 1;
    ewald::ew_upd.nbflag = 1;
    ewald::fill_ucell(L, L, L, 90, 90, 90);
    ewald::unitcell.skinnb = 2.0;
    ewald::unitcell.cutoffnb = 9.0;
    ewald::unitcell.cutlist = 11.0;
    nb::dirpars.nghb = 25;
    nb::dirpars.max_cells = 1;
    nb::dirpars.list_capacity = 16;
    nb::dirpars.mask_capacity = 2 * static_cast<int>(natex.size());
    nb::nblist_allocate(n, 1);
    nb::ipairs.assign(16, 0);
    ewald::load_list_mask(numex, natex, n, nb::dirpars.mask_capacity);
    nb::build_list(w.crd, {iac, ico, 1, belly, 0}, n, nb::ipairs);
    // The view is taken after build_list because ipairs starts with just 16 words, far too few for
    // this box; a pointer read earlier could be left behind when the array grows. list_tot is the
    // length in use.
    w.list = {nb::ipairs.data(), static_cast<std::size_t>(nb::list_tot)};

    namespace mp = amoeba_multipoles;
    namespace ind = amoeba_induced;
    mp::global_multipole.allocate(10 * n);
    mp::torque_field.allocate(10 * n);
    for (double& v : mp::global_multipole)
        v = 0.3 * u(gen);
    // Sets one bit and leaves the others of the flag as they were.
    mp::do_flag |= 1;
    ind::sq_polinv.allocate(n);
    ind::is_polarizable.allocate(n);
    ind::polarizability.allocate(n);
    // The solver's dipoles, fields, previous dipoles and conjugate-gradient vectors, three values
    // per atom each. They are allocated here because the benchmarks call the solver directly. Of
    // these, only ind_dip_d and ind_dip_p are seeded in this function.
    for (Allocatable<double>* r :
         {&ind::ind_dip_d, &ind::ind_dip_p, &ind::dip_field_d, &ind::dip_field_p,
          &ind::cart_dipole_field, &ind::dip_d_perm, &ind::dip_p_perm, &ind::old_dip_d,
          &ind::old_dip_p, &ind::cg_r_d, &ind::cg_r_p, &ind::cg_d_d, &ind::cg_d_p})
        r->allocate(3 * n);
    for (int i = 0; i < n; ++i) {
        // The first atom of every three is the oxygen. Its inverse root is 1 / sqrt(0.837), about
        // 1.093, against 1.420 for a hydrogen. sq_polinv must follow any change to the
        // polarizability.
        ind::polarizability(i + 1) = i % 3 == 0 ? 0.837 : 0.496;
        ind::sq_polinv(i + 1) = 1.0 / std::sqrt(ind::polarizability(i + 1));
        ind::is_polarizable(i + 1) = 1;
    }
    ind::do_flag = 3;

    // Each water's three masked pairs: O-H class 1, H-H class 2.
    namespace adj = amoeba_adjust;
    // Three masked pairs per water of three atoms make as many pairs as atoms. Every pair takes
    // three integers in adjust_list and six values in the tensor, hence 3 n and 6 n.
    adj::num_adjust_list = n;
    adj::adjust_list.allocate(3 * n);
    adj::dipole_dipole_tensor.allocate(6 * n);
    for (int m = 0; m < n / 3; ++m) {
        // Water m = 1 has o = 4 and writes (4, 5, 1), (4, 6, 1) and (5, 6, 2) to elements 10 to 18
        // of the list, which counts from 1.
        const std::int32_t o = 3 * m + 1;
        const std::int32_t e[9] = {o, o + 1, 1, o, o + 2, 1, o + 1, o + 2, 2};
        for (int k = 0; k < 9; ++k)
            adj::adjust_list(9 * m + k + 1) = e[k];
    }
    adj::polar_weight[1] = 0.5;
    adj::mutual_weight = {1, 0.8, 1, 1, 1, 1, 1, 1, 1};
    adj::do_flag = 1 | 4 | 8;
    amoeba_self::do_flag = 1 | 4 | 8;
    // The dipoles come from the same generator as the coordinates and multipoles. Adding or moving
    // a draw above shifts all later values, although the seed is fixed.
    for (Allocatable<double>* d : {&ind::ind_dip_d, &ind::ind_dip_p})
        for (double& v : *d)
            v = 0.05 * u(gen);

    namespace v = amoeba_vdw;
    v::vdw_atom_type.allocate(n);
    v::vdw_atom_parent.allocate(n);
    v::vdw_atom_parent_crd_wt.allocate(n);
    for (int i = 0; i < n; ++i) {
        v::vdw_atom_type(i + 1) = i % 3 == 0 ? 1 : 2;
        // The parent is the oxygen of the same water, counted from 1: for i = 4, atom 5, it is 3 *
        // 1 + 1 = 4. A hydrogen's site takes weight 0.09 from the oxygen's position; the oxygen is
        // its own parent with weight 0, so it stays in place.
        v::vdw_atom_parent(i + 1) = 3 * (i / 3) + 1;
        v::vdw_atom_parent_crd_wt(i + 1) = i % 3 == 0 ? 0.0 : 0.09;
    }
    v::num_vdw_atom_types = 2;
    v::vdw_radius.allocate(4);
    v::vdw_epsilon.allocate(4);
    // A 2 x 2 table over the two types, flattened. Both mixed entries, 3.12 and 0.045, appear
    // twice and must stay equal, so that the result does not depend on which atom of a pair comes
    // first.
    const double R[] = {3.405, 3.12, 3.12, 2.655}, eps[] = {0.11, 0.045, 0.045, 0.0135};
    for (int k = 0; k < 4; ++k) {
        v::vdw_radius(k + 1) = R[k];
        v::vdw_epsilon(k + 1) = eps[k];
    }
    v::vdw_buf_delta = 0.07;
    v::vdw_buf_gamma = 0.12;
    // The taper ends at the same 9 A as cutoffnb. If one is changed, the other must follow,
    // because pairs beyond cutlist are not in the list.
    v::am_vdw_switch(9.0);
    v::do_flag = 3;

    // Selects the analytic switch, which is why the benchmarks of the real-space sum can pass an
    // empty table argument.
    ewald::eedctab.eedmeth = 3;
    ewald::eedctab.ee_type = 1;
    ewald::pme_pars_real.ew_coeff = 0.4;
    ewald::tabpars.erfc_arg_scale = 0.4;
    ad::do_flag = 1 | 4 | 8;
    // The count needs the finished list and the settings above. It is taken once, as the
    // coordinates and the list do not change afterwards.
    w.pairs = ad::am_direct_count_num_ee_pairs(w.list, amoeba_mdin::ee_dsum_cut);
    return w;
}

// The set-up runs on the first call, and later calls return the same object. All benchmarks
// therefore share one set of module arrays, and what one leaves in the forces, dipoles or torque
// field is what the next one finds.
Waters& waters() {
    static Waters w = setup();
    return w;
}

constexpr int recip_nfft = 32;

// The reciprocal tables of a 32^3 grid of order 5 in the engine's work array, the module's arrays,
// the scratch stack, and one permanent-field step.
Waters& recip_waters() {
    // The reciprocal tables are likewise made once. waters() is called first because the grid step
    // needs its atoms, multipoles and module arrays.
    static bool ready = false;
    Waters& w = waters();
    if (ready)
        return w;
    ready = true;
    // The real-space entry sizes its arrays by the system's atom count.
    memory_module::memory.natom = w.natom;
    auto& p = ewald::pme_size;
    p.nfft1 = p.nfft2 = p.nfft3 = recip_nfft;
    p.order = 5;
    int d1 = 0, d2 = 0, d3 = 0, table = 0, work = 0, table_size = 0, work_size = 0;
    ewald::get_fftdims(recip_nfft, recip_nfft, recip_nfft, d1, d2, d3, table, work, table_size,
                       work_size);
    // Offsets into the work array count from 1, so each use subtracts 1 to get a pointer. The
    // transform's table comes first, followed by three prefactor blocks of 32 values, one per
    // axis, which makes table_size + 96 elements in all.
    p.fft_table_off = 1;
    p.prefac1_off = 1 + table_size;
    p.prefac2_off = p.prefac1_off + recip_nfft;
    p.prefac3_off = p.prefac2_off + recip_nfft;
    auto& x = memory_module::x;
    x.allocate(p.prefac3_off - 1 + recip_nfft);
    ew_bspline::load_prefacs(x.data() + p.prefac1_off - 1, x.data() + p.prefac2_off - 1,
                             x.data() + p.prefac3_off - 1, recip_nfft, recip_nfft, recip_nfft, 5,
                             0);
    // Both buffers are needed during the set-up alone and go away on return. What lasts is the
    // table at the start of x, where fft_table_off = 1 points. The grid holds two doubles, real
    // and imaginary, per complex point.
    std::vector<double> grid(2 * static_cast<std::size_t>(d1) * d2 * d3), scratch(work_size);
    ewald::fft_setup(grid.data(), x.data(), scratch.data(), recip_nfft, recip_nfft, recip_nfft, d1,
                     d2);
    stack::lastrst = 1;
    stack::stack_setup();
    amoeba_recip::am_recip_allocate(w.natom);
    // The bit is on just for this one field step. The step has to run, because the spreading
    // benchmark passes fractional_multipole and the module's splines to the kernels without
    // computing them. Switching it off again leaves the solve of BM_AmoebaInducedSolve without a
    // reciprocal sum.
    amoeba_recip::am_recip_set_user_bit(1);
    std::vector<double> field(w.frc.size(), 0.0);
    amoeba_recip::am_recip_perm_field(w.natom, w.crd, all(x), field);
    amoeba_recip::am_recip_set_user_bit(0);
    return w;
}

// The reciprocal sum switched on for one benchmark (the others run without it).
struct Recip_on {
    // The destructor clears the bit however the scope is left. Copying is forbidden because the
    // end of a copy would switch the sum off while the first object still needs it.
    Recip_on() { amoeba_recip::am_recip_set_user_bit(1); }
    ~Recip_on() { amoeba_recip::am_recip_set_user_bit(0); }
    Recip_on(const Recip_on&) = delete;
    Recip_on& operator=(const Recip_on&) = delete;
};

void BM_AmoebaDirectSumEnergyForces(benchmark::State& state) {
    Waters& w = waters();
    std::array<double, 9> vir{};
    // Energies, virial and w.frc keep their contents from one iteration to the next, so their size
    // says nothing about a single pass.
    double e_perm = 0, e_ind = 0, e_vdw = 0;
    for (auto _ : state) {
        ad::am_direct_ene_frc(w.list, w.crd, {}, all(amoeba_induced::ind_dip_d),
                              all(amoeba_induced::ind_dip_p), e_perm, e_ind, e_vdw, w.frc, vir);
        benchmark::DoNotOptimize(e_perm);
        benchmark::DoNotOptimize(w.frc.data());
    }
    // The pass also does the van der Waals pairs out to 9 A, but the divisor counts only those
    // inside ee_dsum_cut. The figure is thus the whole pass per electrostatic pair.
    state.counters["time_per_pair"] = benchmark::Counter(
        static_cast<double>(w.pairs),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["pairs"] = static_cast<double>(w.pairs);
}

void BM_AmoebaPermanentFieldPass(benchmark::State& state) {
    Waters& w = waters();
    std::vector<double> field(w.frc.size(), 0.0);
    for (auto _ : state) {
        ad::am_direct_permfield(w.list, {}, field);
        benchmark::DoNotOptimize(field.data());
    }
    // Read after the loop, when num_tensor holds the number of cached pairs of the last pass.
    state.counters["cached_pairs"] = static_cast<double>(ad::num_tensor);
}

void BM_AmoebaDipoleFieldSweep(benchmark::State& state) {
    Waters& w = waters();
    std::vector<double> field(w.frc.size(), 0.0), fd(w.frc.size(), 0.0), fp(w.frc.size(), 0.0);
    // One field pass outside the timed loop fills the pair cache that the sweep reads. Without it
    // the sweep would depend on whichever benchmark had run before.
    ad::am_direct_permfield(w.list, {}, field);
    for (auto _ : state) {
        ad::am_direct_dip_dip_field(all(amoeba_induced::ind_dip_d), all(amoeba_induced::ind_dip_p),
                                    fd, fp);
        benchmark::DoNotOptimize(fd.data());
    }
}

void BM_AmoebaMaskedPairEnergyForces(benchmark::State& state) {
    Waters& w = waters();
    namespace adj = amoeba_adjust;
    // The switch and the site views are built once, outside the loop, so the timing covers the
    // pair kernel and not their assembly.
    const ad::Ewald_switch sw = ad::current_switch({});
    const ad::Sites sites =
        ad::current_sites(all(amoeba_induced::ind_dip_d), all(amoeba_induced::ind_dip_p));
    std::array<double, 9> vir{};
    double e_perm = 0, e_ind = 0;
    for (auto _ : state) {
        adj::am_adjust_calc_ene_frc(w.crd, adj::num_adjust_list, all(adj::adjust_list), sw, 0.39,
                                    sites, adj::current_weights(), e_perm, e_ind, w.frc, vir);
        benchmark::DoNotOptimize(e_perm);
        benchmark::DoNotOptimize(w.frc.data());
    }
    // Three pairs in each of 512 waters, 1536 in all.
    state.counters["time_per_pair"] = benchmark::Counter(
        static_cast<double>(adj::num_adjust_list),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_AmoebaMaskedPairFields(benchmark::State& state) {
    Waters& w = waters();
    namespace adj = amoeba_adjust;
    std::vector<double> fd(w.frc.size(), 0.0), fp(w.frc.size(), 0.0);
    for (auto _ : state) {
        adj::am_adjust_permfield(w.crd, {}, fd, fp);
        benchmark::DoNotOptimize(fd.data());
    }
    state.counters["time_per_pair"] = benchmark::Counter(
        static_cast<double>(adj::num_adjust_list),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// state.range(0): 1 conjugate gradients, 0 over-relaxation.
void BM_AmoebaInducedSolve(benchmark::State& state) {
    Waters& w = waters();
    // The choice of solver is module-wide. It is set back to 0 at the end, so that a later solve
    // uses over-relaxation again.
    amoeba_mdin::dipole_scf_use_cg = static_cast<std::int32_t>(state.range(0));
    amoeba_mdin::dipole_scf_cg_niter = 4;
    double measure = 0, iterations = 0;
    for (auto _ : state) {
        // The third argument is empty because the reciprocal bit is off here; the converged
        // evaluation passes the work array with the transform's table and prefactors. measure and
        // iterations are overwritten by each solve, so the counters show the last one.
        amoeba_induced::am_induced_eval(w.natom, w.crd, {}, w.list, measure, iterations);
        benchmark::DoNotOptimize(amoeba_induced::ind_dip_d.data());
    }
    state.counters["iterations"] = iterations;
    state.counters["measure_D"] = measure;
    amoeba_mdin::dipole_scf_use_cg = 0;
}

void BM_AmoebaRecipSpread(benchmark::State& state) {
    Waters& w = recip_waters();
    namespace ar = amoeba_recip;
    const ar::Grid_shape g = ewald::run_pme_grid();
    const ar::Splines s = ar::module_splines();
    std::vector<double> fd(w.frc.size(), 0.0), fp(w.frc.size(), 0.0);
    for (auto _ : state) {
        // One iteration spreads three sets: the permanent multipoles to q1, then the two dipole
        // sets to q1 and q2. The time per atom covers all three.
        ar::am_recip_perm_fill_grid(w.natom, g, s, ar::fractional_multipole.data(), ar::q1.data());
        ar::am_recip_dipole_fill_grids(
            w.natom, g, s, amoeba_induced::is_polarizable.data(), amoeba_induced::ind_dip_d.data(),
            amoeba_induced::ind_dip_p.data(), ar::q1.data(), ar::q2.data());
        benchmark::DoNotOptimize(ar::q1.data());
    }
    state.counters["time_per_atom"] = benchmark::Counter(
        static_cast<double>(w.natom),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_AmoebaRecipTransforms(benchmark::State& state) {
    // Called for what it sets up; the returned reference is not needed.
    recip_waters();
    namespace ar = amoeba_recip;
    const ar::Grid_shape g = ewald::run_pme_grid();
    const auto& p = ewald::pme_size;
    double* table = memory_module::x.data() + p.fft_table_off - 1;
    std::vector<double> work(g.fft_work), tmpy(2 * g.dim1), alpha(g.nfft1), beta(g.nfft1);
    for (auto _ : state) {
        ewald::fft_backrc(ar::q1.data(), table, work.data(), g.nfft1, g.nfft2, g.nfft3, g.dim1,
                          g.dim2, tmpy.data(), alpha.data(), beta.data());
        ewald::fft_forwardrc(ar::q1.data(), table, work.data(), g.nfft1, g.nfft2, g.nfft3, g.dim1,
                             g.dim2, tmpy.data(), alpha.data(), beta.data());
        benchmark::DoNotOptimize(ar::q1.data());
    }
    // The divisor is 32 * 32 * 32 = 32 768 points. One iteration holds a backward and a forward
    // transform, so the figure is the cost of the pair of them.
    state.counters["time_per_point"] = benchmark::Counter(
        static_cast<double>(g.nfft1) * g.nfft2 * g.nfft3,
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_AmoebaRecipGather(benchmark::State& state) {
    Waters& w = recip_waters();
    namespace ar = amoeba_recip;
    const ar::Grid_shape g = ewald::run_pme_grid();
    const ar::Splines s = ar::module_splines();
    // Twenty values per atom for each dipole set. The grids are read as earlier steps left them,
    // since the benchmark is after the cost of the gather and not its values.
    std::vector<double> phi_d(20 * static_cast<std::size_t>(w.natom)), phi_p(phi_d.size());
    for (auto _ : state) {
        ar::am_recip_get_ind_f_fields(w.natom, g, s, ar::q1.data(), ar::q2.data(), phi_d.data(),
                                      phi_p.data());
        benchmark::DoNotOptimize(phi_d.data());
    }
    state.counters["time_per_atom"] = benchmark::Counter(
        static_cast<double>(w.natom),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_AmoebaConvergedEvaluation(benchmark::State& state) {
    Waters& w = recip_waters();
    // Lives to the end of the function, so the solve and the energy pass both include the
    // reciprocal sum.
    const Recip_on on;
    // The tight tolerance needs more iterations than the usual limit allows, so both are raised
    // together. They are module settings and return to 0.01 and 50 below; otherwise
    // BM_AmoebaInducedSolve, which is registered later, would time a different problem.
    amoeba_mdin::dipole_scf_tol = 1e-6;
    amoeba_mdin::dipole_scf_iter_max = 500;
    double measure = 0, iterations = 0;
    for (auto _ : state) {
        // Cleared before every evaluation, so that torques from the previous one do not carry over
        // into the forces. The energy call must follow the solve, because it works with the
        // dipoles the solve has just left in the module.
        std::fill(amoeba_multipoles::torque_field.begin(), amoeba_multipoles::torque_field.end(),
                  0.0);
        amoeba_induced::am_induced_eval(w.natom, w.crd, all(memory_module::x), w.list, measure,
                                        iterations);
        double e_perm = 0, e_ind = 0, e_vdw = 0, e_adj = 0;
        std::array<double, 9> vir{};
        am_nonbond_ene_frc(w.natom, w.crd.data(), memory_module::x.data(), nullptr, e_perm, e_ind,
                           e_vdw, e_adj, w.frc.data(), vir.data());
        benchmark::DoNotOptimize(e_perm);
    }
    state.counters["iterations"] = iterations;
    amoeba_mdin::dipole_scf_tol = 0.01;
    amoeba_mdin::dipole_scf_iter_max = 50;
}

// Benchmarks run in the order of registration. The reciprocal ones come first, and the real-space
// ones then use the dipoles that the converged evaluation left.
BENCHMARK(BM_AmoebaRecipSpread)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AmoebaRecipTransforms)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AmoebaRecipGather)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AmoebaConvergedEvaluation)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AmoebaDirectSumEnergyForces)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AmoebaMaskedPairEnergyForces)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AmoebaMaskedPairFields)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AmoebaInducedSolve)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AmoebaPermanentFieldPass)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AmoebaDipoleFieldSweep)->Unit(benchmark::kMillisecond);

} // namespace
