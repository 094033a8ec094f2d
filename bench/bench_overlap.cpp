// Overlap of Cartesian Gaussian primitives by angular momentum of the pair (the kernel the
// kinetic and attraction integrals start from), and the whole orthogonaliser construction for
// water in 6-31G*.
#include <benchmark/benchmark.h>

#include <array>
#include <string>

#include "zarku/src/modules/basis.h"
#include "zarku/src/modules/basis_reader.h"
#include "zarku/src/modules/calculated.h"
#include "zarku/src/modules/files_names.h"
#include "zarku/src/modules/method.h"
#include "zarku/src/modules/molecule.h"
#include "zarku/src/modules/overlap.h"

namespace {

namespace ov = zarku::zarku_overlap_module;

// Both primitives of momentum range(0), split over x, y, z.
void BM_overlap_core(benchmark::State& state) {
    const int l = static_cast<int>(state.range(0));
    // The two primitives share only y. For l = 3 the powers are (2,1,0) and (0,1,2), for l = 1
    // they are (1,0,0) and (0,0,1), so each sums to l.
    const int l1[3] = {l - l / 2, l / 2, 0}, l2[3] = {0, l / 2, l - l / 2};
    const double a = 0.8, b = 1.3, A[3] = {0.0, 0.1, 0.2}, B[3] = {0.9, -0.4, 1.1};
    std::array<double, 16> powers;
    double P[3];
    // The product centre P and the table of powers depend on exponents and centres alone, so they
    // are made once, outside the timing. The order passed is 2 l, the momentum of both primitives
    // together, at most 6 here.
    ov::gpt(a, b, A[0], A[1], A[2], B[0], B[1], B[2], P[0], P[1], P[2], 2 * l, powers.data());
    for (auto _ : state) {
        double s = ov::overlap_core(a, b, l1[0], l1[1], l1[2], l2[0], l2[1], l2[2], A[0], A[1],
                                    A[2], B[0], B[1], B[2], P[0], P[1], P[2], powers.data());
        benchmark::DoNotOptimize(s);
    }
}
BENCHMARK(BM_overlap_core)->DenseRange(0, 3);

// The input goes through module globals, so the order counts: molecule and basis file name first,
// then readbasis and the normalisation, then the allocation.
void BM_fullx_water_631gs(benchmark::State& state) {
    namespace mol = zarku::zarku_molspec_module;
    namespace bas = zarku::zarku_basis_module;
    namespace calc = zarku::zarku_calculated_module;
    mol::natom = 3;
    // The struct holds pointers to the module variables natom and xyz, not copies, so later
    // changes to those variables show through it.
    mol::zarku_molspec.natom = &mol::natom;
    mol::zarku_molspec.atomicno = {8, 1, 1};
    mol::zarku_molspec.nuccharge = {8.0, 1.0, 1.0};
    mol::xyz = {0.0, 0.0, 0.0, 1.4305, 0.0, 1.1093, -1.4305, 0.0, 1.1093};
    mol::zarku_molspec.xyz = &mol::xyz;
    zarku::zarku_method_module::zarku_method = {};
    zarku::zarku_files_module::basisfilename = std::string(KESTRO_TEST_DATA) + "/basis/6-31GS.BAS";
    int ierr = 0, first = 0, last = 0;
    zarku::readbasis(3, 0, 0, first, last, ierr);
    bas::normalize_basis();
    // Set before the allocation, so that the struct already points at the basis size when its
    // arrays are made.
    calc::zarku_qm_struct.nbasis = &bas::nbasis;
    calc::allocate_zarku_qm_struct(calc::zarku_qm_struct);
    for (auto _ : state) {
        ov::fullx();
        benchmark::DoNotOptimize(calc::zarku_qm_struct.x.data());
    }
    // The library may run this function several times while it settles the iteration count, so the
    // arrays allocated above are given back on each run.
    calc::deallocate_zarku_qm_struct(calc::zarku_qm_struct);
}
BENCHMARK(BM_fullx_water_631gs);

} // namespace
