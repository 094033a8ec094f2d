// The QM-MM pair list of one QM/MM evaluation: a 30-atom QM region in a box of MM atoms at liquid
// density, with and without the periodic image frame.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "kestro/ewald/unitcell.h"
#include "kestro/qmmm/qm2_struct.h"
#include "xjq/qm_fill_qm_xcrd.h"
#include "xjq/tests/qm_boundary_region.h"

namespace {

using namespace kestro;

// Holds coordinates as x, y, z per atom and one charge per atom. The QM settings and scratch
// arrays that go with them are module-level records, which box_system fills as a side effect.
struct System {
    std::vector<double> x, q;
};

// natom atoms at 0.1 per A^3 in a cube; the first 30 form the QM region near the centre.
System box_system(int natom, double& side) {
    // The edge follows from the density: 3000 atoms give cbrt(30000), about 31.1 A, and 30000
    // atoms about 66.9 A.
    side = std::cbrt(natom / 0.1);
    // The fixed seed gives both benchmarks the same box for the same natom, so their timings and
    // pair counts can be compared.
    std::mt19937 gen(3);
    std::uniform_real_distribution<double> u(0.0, side), v(-2.5, 2.5), c(-0.8, 0.8);
    System s;
    for (int a = 0; a < natom; ++a) {
        for (int k = 0; k < 3; ++k)
            s.x.push_back(a < 30 ? 0.5 * side + v(gen) : u(gen));
        s.q.push_back(c(gen));
    }
    std::vector<std::int32_t> qm(30);
    // QM atom numbers count from 1, while a indexes from 0.
    for (int a = 0; a < 30; ++a)
        qm[a] = a + 1;
    qmmm_test::region(natom, qm, std::vector<std::int32_t>(30, 6));
    auto& nml = qmmm_module::qmmm_nml;
    nml.qmcut = 10.0;
    // Must stay the square of qmcut; change the two together.
    nml.qmcut2 = 100.0;
    // Three coordinates for each of the 30 QM atoms.
    qmmm_module::qmmm_struct.qm_positions.allocate(90);
    // Scratch scales with the whole box, not the QM region. The 64-bit factor keeps the product
    // from being formed in 32 bits.
    qmmm_module::qmmm_scratch.int_per_atom.allocate(3 * std::int64_t{natom});
    qmmm_module::qmmm_scratch.real_per_atom.allocate(4 * std::int64_t{natom});
    return s;
}

void BM_pair_list(benchmark::State& state) {
    const int natom = static_cast<int>(state.range(0));
    double side = 0;
    const System s = box_system(natom, side);
    for (auto _ : state) {
        qmmm_module::qm_fill_qm_xcrd(s.x.data(), natom, s.q.data());
        benchmark::DoNotOptimize(qmmm_module::qmmm_struct.qm_mm_pair_count);
    }
    state.counters["pairs"] = qmmm_module::qmmm_struct.qm_mm_pair_count;
    // An item is one atom of the box, so the item rate does not depend on how many pairs are
    // found.
    state.SetItemsProcessed(state.iterations() * natom);
    // box_system sets these module-level records up again for the next run, so each run releases
    // its own.
    qmmm_test::release_region_records();
}

void BM_pair_list_periodic(benchmark::State& state) {
    const int natom = static_cast<int>(state.range(0));
    double side = 0;
    const System s = box_system(natom, side);
    // The periodic variant needs a cell that matches the box: a cube whose edge is the same side
    // the atoms were drawn in.
    ewald::fill_ucell(side, side, side, 90, 90, 90);
    for (auto _ : state) {
        qmmm_module::qm_fill_qm_xcrd_periodic(s.x.data(), natom, qmmm_module::qm_atoms(),
                                              s.q.data(),
                                              qmmm_module::qmmm_scratch.real_per_atom.data());
        benchmark::DoNotOptimize(qmmm_module::qmmm_struct.qm_mm_pair_count);
    }
    state.counters["pairs"] = qmmm_module::qmmm_struct.qm_mm_pair_count;
    state.SetItemsProcessed(state.iterations() * natom);
    qmmm_test::release_region_records();
}

BENCHMARK(BM_pair_list)->Arg(3000)->Arg(30000);
BENCHMARK(BM_pair_list_periodic)->Arg(3000)->Arg(30000);

} // namespace
