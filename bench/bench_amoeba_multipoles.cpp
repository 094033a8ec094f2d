// The per-call multipole work of an AMOEBA box of waters: frames, chirality and rotation into the
// laboratory frame, the torque transfer to forces and virial, and the order-10 matrix build alone.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <random>
#include <vector>

#include "kestro/amoeba/amoeba_mpole_xform.h"
#include "kestro/amoeba/amoeba_multipoles.h"
#include "kestro/core/stack.h"

namespace {

using namespace kestro;
namespace mp = amoeba_multipoles;

// Module state for `molecules` waters: O a bisector frame, each H z towards O and x towards the
// other H, random local records and torque field.
std::vector<double> waters(int molecules) {
    std::mt19937 gen(3);
    std::uniform_real_distribution<double> jitter(-0.05, 0.05), place(0.0, 60.0), u(-1, 1);
    std::vector<double> crd;
    std::vector<mp::Frame_def_list_entry> defs;
    // Each water adds nine coordinates and seven frame definitions, so 1000 waters give 3000 sites
    // and 7000 definitions.
    for (int m = 0; m < molecules; ++m) {
        const double o[3] = {place(gen), place(gen), place(gen)};
        const double h[2][3] = {{0.9572, 0, 0}, {-0.24, 0.927, 0}};
        crd.insert(crd.end(), o, o + 3);
        for (const auto& d : h)
            for (int c = 0; c < 3; ++c)
                crd.push_back(o[c] + d[c] + jitter(gen));
        const std::int32_t a = 3 * m + 1;
        // An entry names the site, the axis it helps to define (1 for z, 2 for x) and the two ends
        // of a vector. The oxygen has two entries for axis 1, one to each hydrogen, both with 2 as
        // last value, which together form the bisector. A direction given by a single vector has 1
        // there.
        defs.insert(defs.end(), {{a, 1, a, a + 1, 2},
                                 {a, 1, a, a + 2, 2},
                                 {a, 2, a, a + 1, 1},
                                 {a + 1, 1, a + 1, a, 1},
                                 {a + 1, 2, a + 1, a + 2, 1},
                                 {a + 2, 1, a + 2, a, 1},
                                 {a + 2, 2, a + 2, a + 1, 1}});
    }
    // The arrays are module state and survive from the previous benchmark or size, so they are
    // freed before being allocated for the new count.
    mp::am_mpole_deallocate();
    const std::int32_t n = 3 * molecules;
    mp::num_multipoles = n;
    mp::num_frame_def_list = static_cast<std::int32_t>(defs.size());
    mp::local_multipole.allocate(10 * std::int64_t{n});
    mp::global_multipole.allocate(10 * std::int64_t{n});
    mp::torque_field.allocate(10 * std::int64_t{n});
    mp::frame_list.allocate(n);
    mp::frame_def_list.allocate(mp::num_frame_def_list);
    std::copy(defs.begin(), defs.end(), mp::frame_def_list.begin());
    for (double& x : mp::local_multipole)
        x = u(gen);
    for (double& x : mp::torque_field)
        x = u(gen);
    // Must come after the definitions and both counts are stored, since it works from the module's
    // lists.
    mp::am_mpole_get_start_end_lists();
    mp::do_flag = 1;
    return crd;
}

void BM_local_to_global(benchmark::State& state) {
    const std::vector<double> crd = waters(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        // The local records are left alone and the global ones are written anew, so every
        // iteration does the same work.
        mp::am_mpole_local_to_global(crd.data());
        benchmark::DoNotOptimize(mp::global_multipole.data());
    }
    state.SetItemsProcessed(state.iterations() * mp::num_multipoles);
}
BENCHMARK(BM_local_to_global)->Arg(1000)->Arg(10000);

void BM_torque_to_force(benchmark::State& state) {
    const std::vector<double> crd = waters(static_cast<int>(state.range(0)));
    // The scratch stack gets 12 elements per site, 36 000 for 1000 waters. The size is set before
    // stack_setup, and the stacks are freed after the loop so that the next argument can set them
    // up at its own size.
    stack::lastrst = 12 * mp::num_multipoles;
    stack::stack_setup();
    // The torque transfer relies on the frames this call builds from the coordinates; frame_list
    // has only been allocated until now. It stays outside the timed loop.
    mp::am_mpole_local_to_global(crd.data());
    std::vector<double> frc(crd.size());
    for (auto _ : state) {
        // The virial starts from zero in each iteration, while frc does not.
        std::array<double, 9> vir{};
        mp::am_mpole_torque_to_force(mp::num_multipoles, crd.data(), frc.data(), vir.data());
        benchmark::DoNotOptimize(frc.data());
        benchmark::DoNotOptimize(vir);
    }
    stack::deallocate_stacks();
    state.SetItemsProcessed(state.iterations() * mp::num_multipoles);
}
BENCHMARK(BM_torque_to_force)->Arg(1000)->Arg(10000);

void BM_mpole_matrix(benchmark::State& state) {
    const int order = static_cast<int>(state.range(0));
    // A proper rotation: rows and columns have unit length and are perpendicular, for example
    // 0.36^2 + 0.48^2 + 0.8^2 = 1, and the determinant is 1.
    const std::array<double, 9> a{0.36, 0.48, -0.8, -0.8, 0.6, 0, 0.48, 0.64, 0.6};
    std::vector<double> m(static_cast<std::size_t>(order * order));
    for (auto _ : state) {
        xform_mpole_matrix(a, m, order);
        benchmark::DoNotOptimize(m.data());
    }
}
// Order 10 covers charge, dipole and quadrupole terms (1 + 3 + 6); 35 goes on to fourth order with
// 10 + 15 more.
BENCHMARK(BM_mpole_matrix)->Arg(10)->Arg(35);

} // namespace
