// The string-method set's evaluation (values, Jacobian, mass-weighted metric) on a solvated
// protein-sized system: 12 dihedrals, 6 bonds, 2 angles and 4 bonds between centres of 40 atoms.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "kestro/core/memory.h"
#include "kestro/sampling/asm_cv_utilities.h"

namespace {

namespace acu = kestro::asm_cv_utilities;

void BM_update_cvs(benchmark::State& state) {
    const std::int32_t natom = static_cast<std::int32_t>(state.range(0));
    std::vector<double> mass(static_cast<std::size_t>(natom), 12.0), x(3 * mass.size());
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> u(0, 40);
    for (double& v : x)
        v = u(rng);
    // The atom count and masses reach the evaluation through these globals, not as arguments. The
    // view is made from the local vector's buffer, so mass must not be resized while the loop
    // runs.
    kestro::memory_module::memory.natom = natom;
    kestro::memory_module::mass = kestro::memory_module::Real_view(mass.data(), natom);

    const std::string dir = std::string(P_tmpdir) + "/bench_string_cvs_" + std::to_string(natom);
    // The leading count has to equal the number of blocks appended below: 12 + 6 + 2 + 4 = 24.
    std::string set = "24\n";
    for (int k = 0; k < 12; ++k)
        set += "&colvar colvar_type = 'DIHEDRAL', atoms = " + std::to_string(40 * k + 1) + ", " +
               std::to_string(40 * k + 2) + ", " + std::to_string(40 * k + 3) + ", " +
               std::to_string(40 * k + 4) + " /\n";
    for (int k = 0; k < 6; ++k)
        set += "&colvar colvar_type = 'BOND', atoms = " + std::to_string(60 * k + 5) + ", " +
               std::to_string(60 * k + 300) + " /\n";
    for (int k = 0; k < 2; ++k)
        set += "&colvar colvar_type = 'ANGLE', atoms = 7, " + std::to_string(100 + k) + ", 900 /\n";
    for (int k = 0; k < 4; ++k) {
        const std::string list = dir + "_centres_" + std::to_string(k);
        std::ofstream out(list);
        // Two groups of 40 atoms per file. Members lie 13 apart and the modulo keeps them within
        // 1..natom: for k = 0 the second group starts at 1 + 97 * 4 = 389, then 402.
        for (int c = 0; c < 2; ++c) {
            out << "40\n";
            for (int a = 0; a < 40; ++a)
                out << 1 + (97 * (k + 4 * c) + 13 * a) % natom << ' ';
            out << '\n';
        }
        set += "&colvar colvar_type = 'MBOND', atoms_file = '" + list + "' /\n";
    }
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before prepare_cvs opens it.
    std::ofstream(dir + ".cvs") << set;
    acu::prepare_cvs(dir + ".cvs");
    for (auto _ : state) {
        acu::update_cvs(x);
        benchmark::DoNotOptimize(acu::m.data());
    }
    acu::forget_cvs();
}

} // namespace

BENCHMARK(BM_update_cvs)->Arg(2000)->Arg(20000)->Unit(benchmark::kMicrosecond);
