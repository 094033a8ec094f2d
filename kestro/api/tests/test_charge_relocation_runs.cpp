// Geometry-dependent charges through the engine program on the gas-phase dipeptide with
// generalized Born and the solvated one with particle-mesh Ewald: forces against central
// differences of the total energy (the correction energy included), constant energy in dynamics,
// the charge printout and ECRG lines in dynamics and minimisation, and the refused combinations.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "kestro/api/tests/md_run_harness.h"
#include "kestro/api/tests/program_road.h"
#include "kestro/core/memory.h"
#include "kestro/core/run_options.h"
#include "kestro/ewald/ew_comm3.h"
#include "kestro/ewald/unitcell.h"
#include "kestro/md/force.h"
#include "kestro/sampling/crg_reloc.h"
#include "kestro/terms/tests/finite_difference.h"
#include "lib/tests/thread_counts.h"
#include "lib/threads.h"

namespace {

using namespace kestro;
using namespace kestro::testing;
namespace mm = memory_module;

// Charge moves between bonded neighbours with the C=O and N-H lengths and the C-N-CA angle;
// chains with holds, a rule-5 definition, correction energies, and a pair past crcut (5-15).
const std::string crin_text =
    " &crset mode=1, type=1, npts=6, r=0.8,1.4,2.0,2.6,3.2,4.0,"
    " c=0.02,-0.03,0.01,0.04,0.0,0.02 /\n"
    " &crset at1=5, at2=6, at3=6, cect=0.2,2.0 /\n"
    " &crset at1=5, at2=15, at3=6 /\n"
    " &crset at1=7, at2=9, at3=8 /\n"
    " &crset mode=1, type=2, npts=6, r=0.8,1.4,2.0,2.6,3.2,4.0,"
    " c=0.02,-0.03,0.01,0.04,0.0,0.02 /\n"
    " &crset at1=5, at2=6, at3=5 /\n"
    " &crset mode=1, type=3, npts=6, r=1.2,1.6,2.0,2.4,2.8,3.2, c=0.9,1.1,1.05,0.95,1.0,1.1 /\n"
    " &crset at1=5, at2=7, at3=9, at4=10, cect=0.1,0.01 /\n"
    " &crset at1=6, at2=9, at3=10 /\n"
    " &crset mode=1, type=6, npts=6, r=0.8,1.4,2.0,2.6,3.2,4.0,"
    " c=0.02,-0.03,0.01,0.04,0.0,0.02 /\n"
    " &crset at1=9, at2=15, at3=16 /\n"
    " &crset mode=1, type=1, npts=6, r=0.8,1.4,2.0,2.6,3.2,4.0,"
    " c=0.01,0.02,-0.01,0.03,0.0,0.01 /\n"
    " &crset at1=15, at2=17, at3=16 /\n"
    " &crset mode=1, type=9, npts=6, r=0.8,1.4,2.0,2.6,3.2,4.0,"
    " c=0.9,1.1,1.05,0.95,1.0,1.1 /\n"
    " &crset at1=1, at2=5, at3=2 /\n"
    " &crset mode=1, type=8, npts=6, r=1.2,1.6,2.0,2.4,2.8,3.2, c=0.9,1.1,1.05,0.95,1.0,1.1 /\n"
    " &crset at1=2, at2=1, at3=5, at4=2 /\n"
    " &crset mode=1, type=7, npts=6, r=0.8,1.4,2.0,2.6,3.2,4.0,"
    " c=0.02,-0.03,0.01,0.04,0.0,0.02 /\n"
    " &crset at1=9, at2=17, at3=18 /\n"
    " &crset mode=1, type=5, npts=6, r=0.8,1.4,2.0,2.6,3.2,4.0,"
    " c=0.3,0.35,0.32,0.28,0.3,0.31 /\n"
    " &crset at1=17, at2=18, at3=18, cect=0.3,2.0 /\n"
    " &crset mode=1, type=4, npts=6, r=0.8,1.4,2.0,2.6,3.2,4.0, c=0.9,1.1,1.05,0.95,1.0,1.1 /\n"
    " &crset at1=7, at2=8, at3=4 /\n";

const std::string gb = "ntb=0, cut=999.0, ifcr=1, crin='crin.txt', ";

// The solvated dipeptide: the carbonyl O (6) takes charge from the water H (564) that binds to
// it at 1.69 A, and that water's O (563) scales with its O-H length.
const std::string water_crin_text =
    crin_text +
    " &crset mode=1, type=1, npts=6, r=1.0,1.5,2.0,2.5,3.0,3.5,"
    " c=0.03,0.02,-0.01,0.01,0.0,0.0 /\n"
    " &crset at1=6, at2=564, at3=6, cect=0.1,2.0 /\n"
    " &crset mode=1, type=2, npts=6, r=1.0,1.5,2.0,2.5,3.0,3.5,"
    " c=0.03,0.02,-0.01,0.01,0.0,0.0 /\n"
    " &crset at1=6, at2=564, at3=564 /\n"
    " &crset mode=1, type=3, npts=6, r=0.6,0.8,1.0,1.2,1.4,1.6, c=0.95,1.0,1.05,1.02,1.0,0.98 /\n"
    " &crset at1=563, at2=564, at3=563 /\n";

const std::string pme = "ntb=1, cut=8.0, ifcr=1, crin='crin.txt', ";

class Charge_relocation : public Engine_runs {
protected:
    void SetUp() override { std::ofstream("crin.txt") << crin_text; }
};

std::vector<double> start_coordinates() {
    return std::vector<double>(mm::coordinate.data(), mm::coordinate.data() + 3 * mm::memory.natom);
}

TEST_F(Charge_relocation, ForcesAreCentralDifferencesOfTheTotalEnergy) {
    struct Case {
        const char* name;
        std::string options;
    };
    const std::vector<Case> cases = {
        {"igb 1, 1-4 pairs on the backup charges", "igb=1, cropt=0"},
        {"igb 1, 1-4 pairs relocated", "igb=1, cropt=1"},
        {"igb 5 with salt", "igb=5, saltcon=0.2, cropt=1"},
        {"igb 6 vacuum, crcut 2.5", "igb=6, cropt=1, crcut=2.5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (std::string(c.name) == "solute")
            std::ofstream("crin.txt") << crin_text;
        if (std::string(c.name) == "off")
            std::ofstream("crin.txt") << crin_text;
        kestro_api::release_system();
        std::string log;
        ASSERT_EQ(set_up_program(" &cntrl\n  imin=1, maxcyc=1, " + gb + c.options + ",\n /\n", log),
                  -1)
            << log;
        const std::vector<double> x = start_coordinates();
        const Evaluation e = evaluate_program_system(x);
        EXPECT_LE(
            fd_error(x, e.f,
                     [](const std::vector<double>& y) { return evaluate_program_system(y).total; }),
            1e-6);
        // The correction energy takes part, and the charges moved.
        evaluate_program_system(x);
        const auto& backup = crg_reloc::cr_charge;
        EXPECT_NE(mm::charge(6), backup[5]);
        EXPECT_NE(mm::charge(16), backup[15]);
    }
}

// Particle-mesh Ewald: self, reciprocal, direct and excluded-pair terms report dE/dq. The
// differences run over the solute and the relocated water, where the chain-rule forces land.
TEST_F(Charge_relocation, PmeForcesAreCentralDifferencesOfTheTotalEnergy) {
    std::ofstream("crin.txt") << water_crin_text;
    struct Case {
        const char* name;
        std::string options;
    };
    const std::vector<Case> cases = {
        {"1-4 pairs on the backup charges", "cropt=0"},
        {"1-4 pairs relocated", "cropt=1"},
        {"crcut 2.0", "cropt=1, crcut=2.0"},
    };
    std::vector<std::size_t> coordinates;
    for (std::size_t a = 1; a <= 25; ++a) {
        const std::size_t atom = a <= 22 ? a : a + 540; // 563 to 565
        for (std::size_t c = 0; c < 3; ++c)
            coordinates.push_back(3 * (atom - 1) + c);
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (std::string(c.name) == "solute")
            std::ofstream("crin.txt") << crin_text;
        if (std::string(c.name) == "off")
            std::ofstream("crin.txt") << crin_text;
        kestro_api::release_system();
        std::string log;
        ASSERT_EQ(set_up_program(" &cntrl\n  imin=1, maxcyc=1, " + pme + c.options +
                                     ",\n /\n &ewald netfrc=0 /\n",
                                 log, {}, "ala2_water"),
                  -1)
            << log;
        const std::vector<double> x = start_coordinates();
        const Evaluation e = evaluate_program_system(x, true);
        EXPECT_LE(fd_error(
                      x, e.f,
                      [](const std::vector<double>& y) { return evaluate_program_system(y).total; },
                      coordinates),
                  1e-6);
        const auto& backup = crg_reloc::cr_charge;
        EXPECT_NE(mm::charge(6), backup[5]);
        EXPECT_NE(mm::charge(563), backup[562]);
        EXPECT_NE(mm::charge(564), backup[563]);
    }
}

// The virial of the step against the derivative of the total energy as the box and the
// molecules' centres stretch along each axis. The carbonyl O's charge follows its distance to a
// water H, so the relocation's chain-rule and correction forces between the two molecules enter;
// the solute's own definitions and correction energies must leave it. A switched Lennard-Jones
// term and a tight direct-sum tolerance keep the energy smooth where pairs cross the cut-off.
TEST_F(Charge_relocation, PmeVirialIsTheVolumeDerivativeOfTheEnergy) {
    struct Case {
        const char* name;
        const std::string& crin;
        std::string options;
    };
    const Case cases[] = {
        {"fixed charges", crin_text, "ntb=1, cut=8.0"},
        {"solute definitions", crin_text, pme + "cropt=1"},
        {"solute and water, 1-4 pairs relocated", water_crin_text, pme + "cropt=1"},
        {"solute and water, 1-4 pairs on the backup charges", water_crin_text, pme + "cropt=0"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::ofstream("crin.txt") << c.crin;
        kestro_api::release_system();
        std::string log;
        ASSERT_EQ(set_up_program(" &cntrl\n  imin=1, maxcyc=1, fswitch=6.0, " + c.options +
                                     ",\n /\n &ewald dsum_tol=1e-11, vdwmeth=0 /\n",
                                 log, {}, "ala2_water"),
                  -1)
            << log;
        const std::vector<double> x = start_coordinates();
        evaluate_program_system(x, true);
        const auto natom = static_cast<std::size_t>(mm::memory.natom);
        // Each atom's molecule centre and its place relative to it.
        std::vector<double> centre(3 * natom), relative(3 * natom);
        for (std::size_t m = 1, first = 0; m <= static_cast<std::size_t>(run_options::mdi.nspm);
             ++m) {
            const auto n = static_cast<std::size_t>(mm::atoms_per_molecule(m));
            std::array<double, 3> sum{};
            double mass = 0;
            for (std::size_t i = first; i < first + n; ++i) {
                mass += mm::mass(i + 1);
                for (int a = 0; a < 3; ++a)
                    sum[a] += mm::mass(i + 1) * x[3 * i + a];
            }
            for (std::size_t i = first; i < first + n; ++i)
                for (int a = 0; a < 3; ++a) {
                    centre[3 * i + a] = sum[a] / mass;
                    relative[3 * i + a] = x[3 * i + a] - centre[3 * i + a];
                }
            first += n;
        }
        const auto& uc = ewald::unitcell;
        const std::array<double, 6> box{uc.a, uc.b, uc.c, uc.alpha, uc.beta, uc.gamma};
        const auto energy_at = [&](int axis, double eps) {
            std::array<double, 6> b = box;
            b[axis] *= 1.0 + eps;
            ewald::fill_ucell(b[0], b[1], b[2], b[3], b[4], b[5]);
            std::vector<double> y = x;
            for (std::size_t i = 0; i < natom; ++i)
                y[3 * i + axis] += eps * centre[3 * i + axis];
            return evaluate_program_system(y).total;
        };
        // The molecular virial, as dynamics at constant pressure asks for it.
        state::State_rec e;
        {
            molecular_relative = relative.data();
            std::vector<double> f(x.size() + 3), y = x;
            bool qsetup = false, update = true;
            force(mm::x.data(), mm::ix.data(), mm::ih.data(), kestro_api::ipairs.data(), y.data(),
                  f.data(), e, e.virial(), mm::screen.data(), mm::radii.data(), mm::reff.data(),
                  mm::onereff.data(), qsetup, update, 1);
            molecular_relative = nullptr;
        }
        const double h = 1e-5;
        for (int a = 0; a < 3; ++a) {
            const double de = (energy_at(a, h) - energy_at(a, -h)) / (2 * h);
            EXPECT_NEAR(2.0 * e.virial()[a], de, 1e-6 * std::abs(de)) << "axis " << a;
        }
        ewald::fill_ucell(box[0], box[1], box[2], box[3], box[4], box[5]);
    }
}

// Every definition stays within crcut, whose crossing would change a charge by a step.
TEST_F(Charge_relocation, DynamicsKeepsItsEnergyAndPrintsTheCharges) {
    const Run r = run("ala2_gas",
                      gb + "igb=1, cropt=1, crcut=6.0, tempi=300.0, ig=71277, imin=0, ntc=1, "
                           "dt=0.0005, nstlim=2000, "
                           "nscm=200, ntpr=500, ntwe=2, crprintcharges=1",
                      "nve");
    ASSERT_EQ(r.status, 0) << r.log;
    std::vector<double> t, e;
    for (const Eng& row : energy_file("nve.en"))
        if (row.nstep >= 200) {
            t.push_back(row.t);
            e.push_back(row.etot);
        }
    ASSERT_GT(e.size(), 800u);
    const double drift = slope(t, e) * 1000.0; // kcal/mol/ns
    EXPECT_LT(std::abs(drift), 2.0) << drift;
    // Steps 0, 500, 1000, 1500, 2000 each carry an ECRG line and the charge table.
    EXPECT_EQ(count(r.log, " CRGRELOC: Modified Atomic Charges for Step:"), 5) << r.log;
    EXPECT_NE(r.log.find(" CRGRELOC: Modified Atomic Charges for Step:      500\n"
                         "  ATOM  CHARGE\n"
                         "     2 "),
              std::string::npos)
        << r.log;
    EXPECT_GE(count(r.log, "ECRG   = "), 5);
}

TEST_F(Charge_relocation, MinimisationPrintsTheChargesAfterItsEnergies) {
    const Run r = run("ala2_gas", gb + "igb=1, imin=1, maxcyc=2, ntpr=1, crprintcharges=1", "min");
    ASSERT_EQ(r.status, 0) << r.log;
    EXPECT_GE(count(r.log, " CRGRELOC: Modified Atomic Charges for Step:"), 2) << r.log;
    const std::size_t ecrg = r.log.find(" ECRG    =");
    ASSERT_NE(ecrg, std::string::npos) << r.log;
    EXPECT_LT(ecrg, r.log.find(" CRGRELOC: Modified Atomic Charges for Step:", ecrg));
}

// Three four-site waters in a ring (O, H1, H2, EP; each first H donates to the next O). Charge
// moves from the donor H 2 onto the acceptor's extra point 8 with the H-bond length, the extra
// point 4 scales with its distance to the donor H 10 (an extra point in the geometry), and H 11
// follows the angle H 6 - O 9 - EP 12.
const std::string water4_crin_text =
    " &crset mode=1, type=1, npts=6, r=1.4,1.7,2.0,2.3,2.6,3.0,"
    " c=0.06,0.05,0.03,0.015,0.005,0.0 /\n"
    " &crset at1=2, at2=5, at3=8 /\n"
    " &crset mode=1, type=2, npts=6, r=1.4,1.7,2.0,2.3,2.6,3.0,"
    " c=0.06,0.05,0.03,0.015,0.005,0.0 /\n"
    " &crset at1=2, at2=5, at3=2, cect=0.3,2.0 /\n"
    " &crset mode=1, type=3, npts=6, r=1.4,1.7,2.0,2.3,2.6,3.0, c=1.1,1.06,1.03,1.01,1.0,1.0 /\n"
    " &crset at1=10, at2=4, at3=4, cect=0.05,0.01 /\n"
    " &crset mode=1, type=1, npts=6, r=1.0,1.4,1.8,2.2,2.6,3.0,"
    " c=0.01,0.02,-0.01,0.03,0.0,0.01 /\n"
    " &crset at1=6, at2=9, at3=12, at4=11 /\n";

// The terms report dE/dq at the extra points like at any atom; the chain-rule force through an
// extra point's position reaches its frame atoms, so the energy does not depend on where the
// caller put the extra point and the extra point itself keeps no force.
TEST_F(Charge_relocation, ExtraPointsReportTheirChargesAndPassTheirForcesToTheirFrames) {
    std::ofstream("crin.txt") << water4_crin_text;
    struct Case {
        const char* name;
        std::string system, options;
    };
    const std::vector<Case> cases = {
        {"vacuum, 1-4 pairs relocated", "water4_cluster", "ntb=0, cut=99.0, cropt=1"},
        {"particle-mesh Ewald", "water4_box", "ntb=1, cut=8.0, cropt=0,\n /\n &ewald netfrc=0"},
    };
    const std::vector<int> extra_points = {4, 8, 12};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (std::string(c.name) == "solute")
            std::ofstream("crin.txt") << crin_text;
        if (std::string(c.name) == "off")
            std::ofstream("crin.txt") << crin_text;
        kestro_api::release_system();
        std::string log;
        ASSERT_EQ(set_up_program(" &cntrl\n  imin=1, maxcyc=1, ifcr=1, crin='crin.txt', " +
                                     c.options + ",\n /\n",
                                 log, {}, c.system),
                  -1)
            << log;
        std::vector<double> x = start_coordinates();
        // An extra point away from its frame: the energy follows the frame, not this position.
        x[3 * (4 - 1)] += 0.05;
        const Evaluation e = evaluate_program_system(x, true);
        EXPECT_LE(
            fd_error(x, e.f,
                     [](const std::vector<double>& y) { return evaluate_program_system(y).total; }),
            1e-7);
        for (const int ep : extra_points)
            for (int k = 0; k < 3; ++k)
                EXPECT_EQ(e.f[3 * (ep - 1) + k], 0.0) << "extra point " << ep;

        // dE/dq of every target against the energy at its relocated charge +- h, the other
        // charges held: no update, the reporting links (and the 1-4 backup) as in the run.
        evaluate_program_system(x);
        const std::vector<double> dedq = crg_reloc::cr_dcdr_fac;
        const auto& order = crg_reloc::cr_order;
        ASSERT_EQ(order.size(), 4u);
        EXPECT_NE(mm::charge(4), crg_reloc::cr_charge[3]);
        EXPECT_NE(mm::charge(8), crg_reloc::cr_charge[7]);
        crg_reloc::ifcr = 0;
        for (std::size_t k = 0; k < order.size(); ++k) {
            const int atom = order[k][0];
            const double q = mm::charge(atom), h = 1e-3;
            mm::charge(atom) = q + h;
            const double up = evaluate_program_system(x).total;
            mm::charge(atom) = q - h;
            const double down = evaluate_program_system(x).total;
            mm::charge(atom) = q;
            EXPECT_NE(dedq[k], 0.0) << "atom " << atom;
            EXPECT_NEAR(dedq[k], (up - down) / (2 * h), 1e-8 * std::max(1.0, std::abs(dedq[k])))
                << "atom " << atom;
        }
        crg_reloc::ifcr = 1;
    }
}

// dE/dq of every target on one and on several threads against central differences in its
// charge. The energy is quadratic in the charges at fixed positions, so the difference is exact
// but for the rounding of the energy's sums: a few units in the last place of the sum of the
// sizes of its parts, over the step. The reports are sums in a fixed order whatever the thread
// count.
TEST_F(Charge_relocation, PmeChargeDerivativesOnThreadsAreTheEnergysDifferences) {
    std::ofstream("crin.txt") << water_crin_text;
    std::vector<double> one_thread;
    for (const int nt : kestro::testing::thread_counts({1, 4})) {
        SCOPED_TRACE(std::to_string(nt) + " threads");
        threads::set_count(nt);
        kestro_api::release_system();
        std::string log;
        ASSERT_EQ(set_up_program(" &cntrl\n  imin=1, maxcyc=1, " + pme + "cropt=1,\n /\n", log, {},
                                 "ala2_water"),
                  -1)
            << log;
        const std::vector<double> x = start_coordinates();
        evaluate_program_system(x, true);
        const Evaluation at = evaluate_program_system(x);
        const std::vector<double> dedq = crg_reloc::cr_dcdr_fac;
        if (one_thread.empty())
            one_thread = dedq;
        for (std::size_t k = 0; k < dedq.size(); ++k)
            EXPECT_NEAR(dedq[k], one_thread[k], 1e-12 * std::abs(one_thread[k])) << "target " << k;
        const auto& ew = ewald::ew_comm3;
        double size = std::abs(ew.e_self) + std::abs(ew.e_recip) + std::abs(ew.e_direct) +
                      std::abs(ew.e_adjust) + std::abs(ew.e_vdw) + std::abs(at.total);
        const double h = 1e-3;
        const double tol = 16 * std::numeric_limits<double>::epsilon() * size / h;
        const auto& order = crg_reloc::cr_order;
        crg_reloc::ifcr = 0;
        for (std::size_t k = 0; k < order.size(); ++k) {
            const int atom = order[k][0];
            const double q = mm::charge(atom);
            mm::charge(atom) = q + h;
            const double up = evaluate_program_system(x).total;
            mm::charge(atom) = q - h;
            const double down = evaluate_program_system(x).total;
            mm::charge(atom) = q;
            EXPECT_NEAR(dedq[k], (up - down) / (2 * h), tol) << "atom " << atom;
        }
        crg_reloc::ifcr = 1;
    }
    threads::set_count(1);
}

TEST_F(Charge_relocation, RefusedCombinations) {
    const std::string crin = "ifcr=1, crin='crin.txt'";
    struct Case {
        const char* name;
        std::string system, options, message;
    };
    const std::vector<Case> cases = {
        {"Poisson-Boltzmann", "ala2_gas", "ntb=0, cut=999.0, igb=10, " + crin + ", imin=1",
         " CRGRELOC: not implemented yet: charge relocation with Poisson-Boltzmann"},
        {"linear interaction energies", "ala2_water", "ilrt=1, lrtmask=':1', " + crin + ", imin=1",
         " CRGRELOC: not implemented yet: charge relocation with linear interaction energies"},
        {"multiple time steps", "ala2_water", "nrespa=2, nstlim=2, " + crin,
         " CRGRELOC: not implemented yet: charge relocation with multiple time steps"},
        {"regular Ewald", "ala2_water", crin + ", imin=1\n /\n &ewald ew_type=1",
         " CRGRELOC: not implemented yet: charge relocation with the regular Ewald sum"},
        {"missing file", "ala2_gas", "ntb=0, cut=999.0, igb=1, ifcr=1, crin='none.txt', imin=1",
         " CRGRELOC: failed to open none.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Run r = run(c.system, c.options, "refused");
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.log.find(c.message), std::string::npos) << r.log;
    }
}

} // namespace
