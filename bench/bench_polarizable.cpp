// One converged evaluation of the solvated dipeptide with induced point dipoles (IPOL 1, 1.0 A^3
// per heavy atom, 0.4 A^3 per hydrogen, default tolerance 1e-4 debye, iterations from zero
// dipoles as on a first step) and its dipole reciprocal sum alone at the converged dipoles.
// Counters: field evaluations per converged call, ms per field evaluation, the grid and ns per
// grid point of the reciprocal sum.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kestro/api/exports.h"
#include "kestro/api/exports_lifecycle.h"
#include "kestro/core/ew_cntrl.h"
#include "kestro/core/memory.h"
#include "kestro/core/state.h"
#include "kestro/ewald/ew_comm3.h"
#include "kestro/ewald/ew_dipole_recip.h"
#include "kestro/ewald/ewald_mem.h"
#include "kestro/ewald/induced.h"
#include "kestro/ewald/induced_entry.h"
#include "kestro/ewald/unitcell.h"

namespace {

namespace mm = kestro::memory_module;
namespace ew = kestro::ewald;

// Writes a temporary topology with polarizabilities, sets the library up from it and runs one
// energy call, then times either the induced-dipole iteration or a single dipole reciprocal sum.
// Both benchmarks call set_up for themselves and release the library at the end. They reach the
// charges, coordinates and dipoles through global arrays, with the dipoles at an offset inside
// mm::x, so neither can run its loop before set_up has returned true.
const std::string data_dir = std::string(KESTRO_TEST_DATA) + "/ala2_water/";

// The topology with the polarization sections appended; empty on failure.
std::string polarizable_copy() {
    std::ifstream in(data_dir + "system.top");
    std::stringstream buf;
    buf << in.rdbuf();
    std::string text = buf.str();
    // IPOL 1 in place of the topology's own section.
    const std::size_t ipol = text.find("%FLAG IPOL");
    // Cuts from the old flag up to the next %FLAG, or to the end of the text if it is the last
    // section, so that the flag does not appear twice once the new section is appended.
    if (ipol != std::string::npos) {
        const std::size_t next = text.find("%FLAG", ipol + 1);
        text.erase(ipol, next == std::string::npos ? std::string::npos : next - ipol);
    }
    if (!text.empty() && text.back() != '\n')
        text += '\n';
    const std::size_t at = text.find("%FLAG ATOM_NAME");
    // A file that could not be opened leaves text empty and also ends here, with an empty path.
    if (at == std::string::npos)
        return {};
    std::istringstream block(text.substr(at));
    std::string line;
    std::getline(block, line);
    std::getline(block, line);
    std::vector<double> pol;
    // Names are four columns wide, and the first letter alone picks the value: a name starting
    // with H gives 0.4, one starting with O gives 1.0.
    while (std::getline(block, line) && line.rfind("%FLAG", 0) != 0)
        for (std::size_t c = 0; c + 4 <= line.size(); c += 4)
            pol.push_back(line[c] == 'H' ? 0.4 : 1.0);
    std::ostringstream out;
    out << text << "%FLAG IPOL\n%FORMAT(1I8)\n       1\n%FLAG POLARIZABILITY\n%FORMAT(5E16.8)\n";
    char field[32];
    for (std::size_t k = 0; k < pol.size(); ++k) {
        std::snprintf(field, sizeof field, "%16.8E", pol[k]);
        // Five values to a line, as 5E16.8 declares, and the last line is closed even when short:
        // seven atoms give lines of five and two.
        out << field << ((k + 1) % 5 == 0 || k + 1 == pol.size() ? "\n" : "");
    }
    const std::string path =
        (std::filesystem::temp_directory_path() / "bench_polarizable.top").string();
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // its path is handed out.
    std::ofstream(path) << out.str();
    return path;
}

// Set-up and a first call; the positions in crd.
bool set_up(std::vector<double>& crd) {
    std::ifstream in(data_dir + "system.crd");
    std::string line;
    if (!std::getline(in, line) || !std::getline(in, line))
        return false;
    const int natom = std::stoi(line.substr(0, 6));
    // The size of crd is the count of values read, so crd must arrive empty. Reading stops at 3 *
    // natom, which leaves the next line for the box.
    while (static_cast<int>(crd.size()) < 3 * natom && std::getline(in, line))
        for (std::size_t c = 0; c + 12 <= line.size() && static_cast<int>(crd.size()) < 3 * natom;
             c += 12)
            crd.push_back(std::stod(line.substr(c, 12)));
    std::array<double, 6> box{};
    // Six fields of 12 columns, three lengths and three angles, need 72 characters.
    if (!std::getline(in, line) || line.size() < 72)
        return false;
    for (int k = 0; k < 6; ++k)
        box[k] = std::stod(line.substr(12 * k, 12));
    std::string name = polarizable_copy();
    if (name.empty())
        return false;
    name.resize(256, ' ');
    kestro::kestro_api::Kestro_input input;
    ext_pme_kestro_input_(&input);
    std::int32_t ierr = 1;
    ext_kestro_setup_(name.c_str(), crd.data(), box.data(), &input, nullptr, &ierr);
    if (ierr != 0)
        return false;
    std::vector<double> f(crd.size());
    kestro::state::Potential_energy_rec pot;
    ext_energy_forces_(&pot, f.data());
    // Guards against timing a run in which the library did not switch induced dipoles on.
    return ew::ewcntrl.induced == 1;
}

void BM_converged_evaluation(benchmark::State& state) {
    std::vector<double> crd;
    if (!set_up(crd)) {
        state.SkipWithError("polarizable set-up failed");
        return;
    }
    const int natom = static_cast<int>(crd.size() / 3);
    std::vector<double> f(crd.size());
    double evaluations = 0, seconds = 0;
    // dipole_off counts from one, hence the - 1. The pointer stays good only while mm::x is not
    // reallocated.
    double* dipole = mm::x.data() + (ew::multpole.dipole_off - 1);
    for (auto _ : state) {
        // From zero dipoles, as on a first step.
        state.PauseTiming();
        std::fill_n(dipole, 3 * natom, 0.0);
        state.ResumeTiming();
        const auto t0 = std::chrono::steady_clock::now();
        ew::handle_induced_converge_next();
        kestro::Induced_results r;
        std::fill(f.begin(), f.end(), 0.0);
        kestro::handle_induced(mm::coordinate.data(), natom, mm::charge.data(), f.data(),
                               mm::x.data(), mm::ix.data(), nullptr, r);
        benchmark::DoNotOptimize(f.data());
        // This sum feeds ms_per_evaluation: 0.5 s over 100 field evaluations gives 5 ms.
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        evaluations += r.iterations;
    }
    state.counters["atoms"] = natom;
    state.counters["evaluations_per_call"] = evaluations / static_cast<double>(state.iterations());
    state.counters["ms_per_evaluation"] = 1e3 * seconds / evaluations;
    ext_kestro_cleanup_();
}
BENCHMARK(BM_converged_evaluation)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_dipole_recip_sum(benchmark::State& state) {
    std::vector<double> crd;
    if (!set_up(crd)) {
        state.SkipWithError("polarizable set-up failed");
        return;
    }
    const int natom = static_cast<int>(crd.size() / 3);
    const auto& g = ew::pme_size;
    double* x = mm::x.data();
    // These are the dipoles left by the energy call in set_up; the loop only reads them.
    const double* dipole = x + (ew::multpole.dipole_off - 1);
    std::vector<double> f(crd.size()), field(crd.size());
    std::array<double, 9> virial{};
    double energy = 0, fx = 0, fy = 0, fz = 0;
    const auto& uc = ew::unitcell;
    for (auto _ : state) {
        kestro::ew_dipole_recip::do_pmesh_dipole_kspace(
            natom, mm::coordinate.data(), mm::charge.data(), uc.recip.data(), uc.volume,
            ew::pme_pars_real.ew_coeff, energy, f.data(), virial.data(), dipole, field.data(),
            x + (g.prefac1_off - 1), x + (g.prefac2_off - 1), x + (g.prefac3_off - 1),
            x + (g.fft_table_off - 1), fx, fy, fz);
        benchmark::DoNotOptimize(energy);
    }
    const double points = static_cast<double>(g.nfft1) * g.nfft2 * g.nfft3;
    state.counters["nfft1"] = g.nfft1;
    state.counters["nfft2"] = g.nfft2;
    state.counters["nfft3"] = g.nfft3;
    state.counters["order"] = g.order;
    // Rate and invert together turn points per second into seconds per point: a 64^3 grid summed
    // in 2 ms gives 0.002 / 262144, about 7.6e-9 s.
    state.counters["time_per_grid_point"] =
        benchmark::Counter(points * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    ext_kestro_cleanup_();
}
BENCHMARK(BM_dipole_recip_sum)->Unit(benchmark::kMillisecond);

} // namespace
