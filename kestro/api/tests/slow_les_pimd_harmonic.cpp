// A quantum atom held by a harmonic bond (equilibrium length 0) to a classical atom, as four
// beads of a path integral over LES copies, at constant temperature through the engine program.
// The ring's normal modes decouple: mode k of frequency w_k = 2 P (kT/hbar) sin(pi k/P) carries
// kT/2 w^2/(w^2 + w_k^2) of potential energy per coordinate, w^2 = 2K/m, whatever the classical
// atom's mass (the bond depends on the difference only). The mean LES potential over a long run
// must be the sum of those within three block standard errors; the classical answer (3 kT/2) is
// more than twenty of them away. Slow: 800 000 steps.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <numbers>
#include <string>
#include <utility>
#include <vector>

#include "kestro/api/tests/diatomic_topology.h"
#include "kestro/api/tests/md_run_harness.h"
#include "kestro/core/build_info.h"
#include "kestro/md/force.h"

namespace {

using namespace kestro;
using namespace kestro::testing;

constexpr double kb = 0.0019872158728366637, hbar = 0.310480097797136;
constexpr int nbead = 4;
constexpr double bond_k = 50.4, light = 1.008, heavy = 12.0; // kcal/(mol A^2), amu

// Atom 1 classical, atoms 2..5 the four copies of the quantum atom, each bonded to atom 1 with a
// quarter of the constant; no charges, no Lennard-Jones, every pair excluded. One LES type for
// the copies, factor 4 between copies of one bead. Made from the two-atom topology.
std::string harmonic_topology(const std::string& stem) {
    const auto ints = [](const std::vector<long long>& v) { return int_lines(v, 8, 10); };
    std::vector<Topology_section> t =
        split_sections(slurp(diatomic_topology(stem, bond_k / nbead, 0.0, light)));
    const std::vector<long long> p = {5, 1, 4, 0, 0, 0, 0, 0, 0, 1, 11, 1, 0, 0, 0, 1,
                                      0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0,  0, 5, 0, 0, nbead};
    const std::vector<std::string> names = word_lines({"C", "H", "H", "H", "H"});
    for (const auto& [name, lines] : std::vector<std::pair<std::string, std::vector<std::string>>>{
             {"TITLE", {"harmonic beads"}},
             {"POINTERS", ints(p)},
             {"ATOM_NAME", names},
             {"CHARGE", real_lines({0, 0, 0, 0, 0})},
             {"ATOMIC_NUMBER", ints({6, 1, 1, 1, 1})},
             {"MASS", real_lines({heavy, light, light, light, light})},
             {"ATOM_TYPE_INDEX", ints({1, 1, 1, 1, 1})},
             {"NUMBER_EXCLUDED_ATOMS", ints({4, 3, 2, 1, 1})},
             {"BONDS_INC_HYDROGEN", ints({0, 3, 1, 0, 6, 1, 0, 9, 1, 0, 12, 1})},
             {"EXCLUDED_ATOMS_LIST", ints({2, 3, 4, 5, 3, 4, 5, 4, 5, 5, 0})},
             {"VELMO_ATOM_TYPE", names},
             {"TREE_CHAIN_CLASSIFICATION", word_lines({"M", "E", "E", "E", "E"})},
             {"JOIN_ARRAY", ints({0, 0, 0, 0, 0})},
             {"IROTAT", ints({0, 0, 0, 0, 0})},
             {"RADII", real_lines({1.7, 1.2, 1.2, 1.2, 1.2})},
             {"SCREEN", real_lines({0.72, 0.85, 0.85, 0.85, 0.85})}})
        section(t, name).lines = lines;
    t.push_back({"LES_NTYP", "(10I8)", ints({2})});
    t.push_back({"LES_TYPE", "(10I8)", ints({1, 2, 2, 2, 2})});
    t.push_back({"LES_FAC", "(5E16.8)", real_lines({1.0, 1.0, 1.0, 4.0})});
    t.push_back({"LES_CNUM", "(10I8)", ints({0, 1, 2, 3, 4})});
    t.push_back({"LES_ID", "(10I8)", ints({0, 0, 0, 0, 0})});
    const std::string path = stem + ".top";
    std::ofstream(path) << join_sections(t);
    return path;
}

// The copies start apart around the classical atom (a bond of length 0 has no direction).
std::string harmonic_coordinates(const std::string& stem) {
    const double x[15] = {0, 0, 0, 0.3, 0.05, 0, -0.1, 0.25, 0.1, 0, -0.2, 0.2, 0.1, 0.1, -0.3};
    std::string text = "harmonic beads\n    5\n";
    char field[16];
    for (int k = 0; k < 15; ++k) {
        std::snprintf(field, sizeof field, "%12.7f", x[k]);
        text += field;
        if (k % 6 == 5 || k == 14)
            text += "\n";
    }
    const std::string path = stem + ".crd";
    std::ofstream(path) << text;
    return path;
}

std::vector<double> potentials;

void potential_recording_force(double* xx, std::int32_t* ix, Word4* ih, std::int32_t* ipairs,
                               double* x, double* f, state::State_rec& ener, double* vir,
                               const double* screen, const double* radii, double* reff,
                               double* onereff, bool& qsetup, bool& update, std::int32_t nstep) {
    force(xx, ix, ih, ipairs, x, f, ener, vir, screen, radii, reff, onereff, qsetup, update, nstep);
    potentials.push_back(ener.pot.tot);
}

class LesPimdHarmonic : public Engine_runs {
protected:
    void SetUp() override {
        if (kestro_build_is_les() == 0)
            GTEST_SKIP() << "path integrals over LES copies run in the LES build";
        potentials.clear();
        force_routine = &potential_recording_force;
    }
    void TearDown() override {
        force_routine = &force;
        Engine_runs::TearDown();
    }
};

TEST_F(LesPimdHarmonic, SlowMeanPotentialIsTheRingsQuantumValue) {
    topology_ = harmonic_topology("harmonic");
    const std::string crd = harmonic_coordinates("harmonic");
    // The step's own bias on the mean grows as dt^2: +1.9 % at dt 0.001 ps, +0.2 % here.
    const int nstlim = 800000, skip = 40000;
    const Run r = run("",
                      "imin=0, ntb=0, igb=1, cut=999.0, ntc=1, ntf=1, temp0=300.0, nscm=0, "
                      "ipimd=1, ntt=3, gamma_ln=100.0, ig=71, dt=0.00025, ntpr=100000, ntwr=" +
                          std::to_string(nstlim) + ", nstlim=" + std::to_string(nstlim),
                      "harmonic", crd);
    ASSERT_EQ(r.status, 0) << r.log.substr(r.log.size() > 3000 ? r.log.size() - 3000 : 0);
    ASSERT_GE(potentials.size(), static_cast<std::size_t>(nstlim));
    // Mean and standard error of 20 block means after the start.
    const int nblock = 20;
    const std::size_t per = (potentials.size() - skip) / nblock;
    std::vector<double> block(nblock, 0.0);
    for (int b = 0; b < nblock; ++b) {
        for (std::size_t k = 0; k < per; ++k)
            block[b] += potentials[skip + b * per + k];
        block[b] /= per;
    }
    double mean = 0, var = 0;
    for (const double v : block)
        mean += v / nblock;
    for (const double v : block)
        var += (v - mean) * (v - mean) / (nblock - 1);
    const double se = std::sqrt(var / nblock);

    const double kt = kb * 300.0, w2 = 2.0 * bond_k / light;
    double expected = 0;
    for (int k = 0; k < nbead; ++k) {
        const double wk = 2.0 * nbead * (kt / hbar) * std::sin(std::numbers::pi * k / nbead);
        expected += 1.5 * kt * w2 / (w2 + wk * wk);
    }
    EXPECT_NEAR(mean, expected, 3.0 * se) << "standard error " << se;
    EXPECT_GT(std::abs(mean - 1.5 * kt), 20.0 * se) << "classical " << 1.5 * kt;
}

} // namespace
