// The force checks on set-up systems: numerical against analytic forces, the choice of atoms and
// step, the virial against volume and cell derivatives, and the force dump with its comparison.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "kestro/api/tests/api_systems.h"
#include "kestro/core/ew_cntrl.h"
#include "kestro/core/memory.h"
#include "kestro/core/parms.h"
#include "kestro/core/run_options.h"
#include "kestro/ewald/ew_comm3.h"
#include "kestro/ewald/ewald_force.h"
#include "kestro/ewald/ewald_info.h"
#include "kestro/ewald/unitcell.h"
#include "kestro/md/force.h"
#include "kestro/md/force_check.h"
#include "kestro/md/force_check_internal.h"
#include "kestro/output/debug_options.h"
#include "lib/tests/unit_capture.h"

namespace {

namespace kc = kestro::force_check;
namespace mm = kestro::memory_module;
using kestro::debug;
using kestro::flocntrl;
using kestro::testing::exit_status_of;
using kestro::testing::name_field;
using kestro::testing::restart_box;
using kestro::testing::restart_coordinates;
using kestro::testing::setup_captured;
using kestro::testing::topology_of;
using kestro::testing::Unit_capture;

std::vector<double> numbers_after(const std::string& text, const std::string& key) {
    std::vector<double> v;
    for (std::size_t p = text.find(key); p != std::string::npos; p = text.find(key, p + 1))
        v.push_back(std::stod(text.substr(p + key.size(), 12)));
    return v;
}

std::vector<int> blocks(const std::string& text) {
    std::vector<int> atoms;
    const std::string key = "NUMERICAL, ANALYTICAL FORCES (diff) from atom ";
    for (std::size_t p = text.find(key); p != std::string::npos; p = text.find(key, p + 1))
        atoms.push_back(std::stoi(text.substr(p + key.size(), 9)));
    return atoms;
}

class Force_checks : public kestro::testing::Api_test {
protected:
    void SetUp() override { kestro::load_debug(); }
    void TearDown() override {
        kestro::load_debug();
        Api_test::TearDown();
    }
    // Each test writes its force dump in a folder of its own.
    kestro::testing::Scratch_folder scratch_{"force_check"};
    void gas(int igb) {
        const std::int32_t gb = igb;
        x = restart_coordinates("ala2_gas");
        const auto r =
            setup_captured(name_field(topology_of("ala2_gas")), x, kestro::testing::gas_input(&gb));
        ASSERT_EQ(r.ierr, 0) << r.out << r.err;
        natom = mm::memory.natom;
    }
    void water(double fswitch) {
        x = restart_coordinates("ala2_water");
        const auto box = restart_box("ala2_water");
        kestro::kestro_api::Kestro_input in;
        ext_pme_kestro_input_(&in);
        in.ntc = 1;
        in.fswitch = fswitch;
        const auto r = setup_captured(name_field(topology_of("ala2_water")), x, in, box.data());
        ASSERT_EQ(r.ierr, 0) << r.out << r.err;
        natom = mm::memory.natom;
        kestro::testing::energy(natom); // builds the pair list the checks keep
    }
    // debug_frc under the exit guard: its exit status and its report.
    int run_checks(std::string& log) {
        Unit_capture out(6);
        kc::Work_arrays w{mm::x.data(), mm::ix.data(), mm::ih.data(), pairs.data(), &setup};
        const int status = exit_status_of([&] {
            kc::debug_frc(w, mm::coordinate.data(), mm::frc.data(),
                          {kestro::parms::cn1.data(), std::size_t(kestro::parms::cn1.size())},
                          {kestro::parms::cn2.data(), std::size_t(kestro::parms::cn2.size())});
        });
        log = out.text();
        return status;
    }
    kc::Work_arrays work() {
        return {mm::x.data(), mm::ix.data(), mm::ih.data(), pairs.data(), &setup};
    }
    int natom = 0;
    bool setup = false;
    std::vector<double> x;
    std::vector<std::int32_t> pairs = std::vector<std::int32_t>(8, 0);
};

TEST_F(Force_checks, NumericalForcesAgreeWithTheAnalyticOnes) {
    for (int igb : {6, 5}) {
        SCOPED_TRACE(igb);
        gas(igb);
        debug.check_on = 1;
        debug.check_atoms = {1, 7, 15};
        debug.n_random_atoms = 5;
        std::string log;
        EXPECT_EQ(run_checks(log), 0);
        const auto errors = numbers_after(log, "RMS force error = ");
        ASSERT_EQ(errors.size(), 8u) << log;
        for (double e : errors)
            EXPECT_LT(e, 1e-6);
        EXPECT_NE(log.find(" DEBUG FORCE!; calling force routine\n"), std::string::npos);
        EXPECT_NE(log.find(" Checking numerical force for random atoms\n"), std::string::npos);
        TearDown();
        SetUp();
    }
}

TEST_F(Force_checks, HarmonicBondsAgreeToEveryPrintedDecimal) {
    gas(6);
    flocntrl.term_direct = flocntrl.term_angle = flocntrl.term_dihedral = flocntrl.term_14 = 0;
    // A hydrogen with one bond, moved onto the x axis of its partner and off the bond's
    // equilibrium length: its energy is a quadratic in x and even in y and z.
    const auto& m = mm::memory;
    std::vector<int> bonds(natom + 1, 0);
    for (const auto* list : {&mm::bonds_inc_hydrogen_1, &mm::bonds_inc_hydrogen_2,
                             &mm::bonds_without_hydrogen_1, &mm::bonds_without_hydrogen_2})
        for (int n = 1; n <= list->size(); ++n)
            ++bonds[(*list)(n) / 3 + 1];
    int h = 0, partner = 0;
    for (int n = 1; n <= m.nbonh && h == 0; ++n) {
        const int a = mm::bonds_inc_hydrogen_1(n) / 3 + 1, b = mm::bonds_inc_hydrogen_2(n) / 3 + 1;
        if (bonds[a] == 1) {
            h = a;
            partner = b;
        } else if (bonds[b] == 1) {
            h = b;
            partner = a;
        }
        if (h != 0) {
            const double r = kestro::parms::req(mm::bonds_inc_hydrogen_type(n)) + 0.05;
            mm::coordinate(1, h) = mm::coordinate(1, partner) + r;
            mm::coordinate(2, h) = mm::coordinate(2, partner);
            mm::coordinate(3, h) = mm::coordinate(3, partner);
        }
    }
    ASSERT_NE(h, 0);
    debug.check_on = 1;
    debug.check_atoms = {h};
    std::string log;
    EXPECT_EQ(run_checks(log), 0);
    const std::regex line(R"( +[123] +(-?\d+\.\d{8}) +(-?\d+\.\d{8}) +(-?\d+\.\d{8}))");
    int lines = 0;
    for (std::sregex_iterator it(log.begin(), log.end(), line), end; it != end; ++it, ++lines) {
        EXPECT_EQ((*it)[1], (*it)[2]) << it->str();
        EXPECT_EQ(std::abs(std::stod((*it)[3])), 0.0) << it->str();
    }
    EXPECT_EQ(lines, 3);
}

TEST_F(Force_checks, ChosenAndRandomAtoms) {
    gas(6);
    debug.check_on = 1;
    debug.check_atoms = {5, 0, 7};
    std::string log;
    EXPECT_EQ(run_checks(log), 0);
    EXPECT_EQ(blocks(log), std::vector<int>{5});

    debug.check_atoms = {};
    debug.n_random_atoms = 25;
    EXPECT_EQ(run_checks(log), 0);
    const std::vector<int> first = blocks(log);
    EXPECT_EQ(first.size(), 25u);
    for (int a : first)
        EXPECT_TRUE(a >= 1 && a <= natom) << a;
    EXPECT_EQ(run_checks(log), 0);
    EXPECT_EQ(blocks(log), first); // one seed, the same atoms

    debug.n_random_atoms = 26;
    EXPECT_EQ(run_checks(log), 1);
    EXPECT_NE(log.find(" MAX NUM Random atoms:     25\n"), std::string::npos) << log;
    EXPECT_TRUE(blocks(log).empty());

    debug.n_random_atoms = 0;
    debug.check_atoms = {3, 99};
    EXPECT_EQ(run_checks(log), 1);
    EXPECT_NE(log.find("check_atoms entry 2 names atom 99"), std::string::npos) << log;

    debug.check_on = 0;
    EXPECT_EQ(run_checks(log), -1); // returns at once
    EXPECT_EQ(log, "");
}

TEST_F(Force_checks, StepExponentZeroOrBelowIsAUnitStep) {
    gas(6);
    kestro::state::State_rec ener;
    std::vector<double> frc(3 * natom);
    double unit_step[3];
    kc::get_numfrc(work(), mm::coordinate.data(), frc.data(), ener, 4, 1.0, unit_step);
    for (int n : {0, -3}) {
        debug.check_on = 1;
        debug.check_atoms = {4};
        debug.step_exponent = n;
        std::string log;
        EXPECT_EQ(run_checks(log), 0);
        const std::regex line(R"(\n +([123]) +(-?\d+\.\d{8}))");
        int k = 0;
        for (std::sregex_iterator it(log.begin(), log.end(), line), end; it != end; ++it, ++k)
            EXPECT_NEAR(std::stod((*it)[2]), unit_step[k], 1e-8);
        EXPECT_EQ(k, 3);
    }
}

// The volume and cell derivatives move the cell and the atoms and put both back: the next
// evaluation is the starting one.
TEST_F(Force_checks, VirialChecksRestoreTheCell) {
    water(7.0);
    auto w = work();
    double* crd = mm::coordinate.data();
    const std::vector<double> start(crd, crd + 3 * natom);
    const auto cell = kestro::ewald::unitcell.ucell;
    kestro::state::State_rec ener;
    std::vector<double> frc(3 * natom);
    kc::get_analfrc(w, crd, frc.data(), ener);
    const std::vector<double> f0 = frc;
    const double e0 = ener.pot.tot;
    const kc::Tensor molecular = kestro::ewald::ew_comm3.vir_molecular;
    for (int mode : {1, 2}) {
        SCOPED_TRACE(mode);
        const double dudv = kc::check_virial(w, crd, frc.data(), ener, 1e-5, mode);
        EXPECT_TRUE(std::isfinite(dudv));
        kc::Tensor vta{}, duda{};
        kc::check_vtens(w, crd, frc.data(), ener, 1e-5, vta, molecular, duda, mode);
        for (int e = 0; e < 9; ++e)
            EXPECT_TRUE(std::isfinite(duda[e]));
        EXPECT_EQ(kestro::ewald::unitcell.ucell, cell);
        for (int i = 0; i < 3 * natom; ++i) {
            ASSERT_NEAR(crd[i], start[i], 1e-12);
            ASSERT_NEAR(frc[i], f0[i], 1e-9);
        }
        EXPECT_NEAR(ener.pot.tot, e0, 1e-9 * std::abs(e0));
    }
}

// With the erfc tail below 1e-10 at the cut-off and the force switch, the energy is smooth in the
// cell: the molecular virial trace is 3V dU/dV under molecule scaling, and the diagonal of the
// cell derivative is the molecular tensor times the reciprocal cell.
TEST_F(Force_checks, MolecularVirialAgainstVolumeAndCellDerivatives) {
    water(7.0);
    namespace ew = kestro::ewald;
    ew::pme_pars_real.dsum_tol = 1e-10;
    ew::find_ewaldcof(ew::unitcell.cutoffnb, 1e-10, ew::pme_pars_real.ew_coeff);
    ew::tabpars.erfc_arg_scale = ew::pme_pars_real.ew_coeff;
    ew::ewald_self_reset();
    ew::ewcntrl.netfrc = 0;
    auto w = work();
    double* crd = mm::coordinate.data();
    kestro::state::State_rec ener;
    std::vector<double> frc(3 * natom);
    kc::get_analfrc(w, crd, frc.data(), ener);
    const kc::Tensor molecular = ew::ew_comm3.vir_molecular;
    const double v = ew::unitcell.volume;
    const double numerical = 3 * v * kc::check_virial(w, crd, frc.data(), ener, 1e-5, 1);
    const double analytic = molecular[0] + molecular[4] + molecular[8];
    EXPECT_NEAR(numerical, analytic, 3e-5 * std::abs(analytic));
    kc::Tensor vta{}, duda{};
    kc::check_vtens(w, crd, frc.data(), ener, 1e-5, vta, molecular, duda, 1);
    for (int e : {0, 4, 8})
        EXPECT_NEAR(duda[e], vta[e], 1e-4 * std::abs(vta[e])) << e;

    // Atom scaling: the Ewald sum's atomic tensor plus the internal virial of the other terms.
    const kc::Tensor sub = kc::ewald_held_virial(w, crd, frc.data(), ener);
    kc::Tensor internal{}, atomic = ew::ew_comm3.vir_atomic;
    kc::get_intvir(natom, crd, frc.data(), sub, internal);
    for (int e = 0; e < 9; ++e)
        atomic[e] += internal[e];
    const double atom_numerical = 3 * v * kc::check_virial(w, crd, frc.data(), ener, 1e-5, 2);
    const double atom_analytic = atomic[0] + atomic[4] + atomic[8];
    EXPECT_NEAR(atom_numerical, atom_analytic, 3e-5 * std::abs(atom_analytic));
    kc::check_vtens(w, crd, frc.data(), ener, 1e-5, vta, atomic, duda, 2);
    for (int e : {0, 4, 8})
        EXPECT_NEAR(duda[e], vta[e], 1e-4 * std::abs(vta[e])) << e;
}

TEST_F(Force_checks, DumpThenCompare) {
    water(0.0);
    debug.check_on = 1;
    debug.dump_forces = 1;
    std::string log;
    EXPECT_EQ(run_checks(log), 0);
    std::ifstream in("forcedump.dat");
    std::stringstream text;
    text << in.rdbuf();
    kc::Force_dump dump;
    std::string error;
    ASSERT_TRUE(kc::read_force_dump(text.str(), natom, dump, error)) << error;
    EXPECT_TRUE(dump.atom_count_matches);
    EXPECT_EQ(dump.energy_section, 0);
    EXPECT_EQ(dump.virial_section, 1);
    const std::vector<std::string> titles = {"Total Force",
                                             "Bond Force",
                                             "Angle Force",
                                             "Dihedral Force",
                                             "Van der Waals Force",
                                             "Direct sum electrostatic Force",
                                             "Reciprocal sum electrostatic Force",
                                             "Adjust sum electrostatic Force"};
    ASSERT_EQ(dump.sections.size(), titles.size());
    for (std::size_t s = 0; s < titles.size(); ++s) {
        EXPECT_EQ(dump.sections[s].number, static_cast<int>(s) + 2);
        EXPECT_EQ(dump.sections[s].title, titles[s]);
    }
    // The total section is the full evaluation the dump ends with.
    for (int i = 0; i < 3 * natom; ++i)
        ASSERT_NEAR(dump.sections[0].values[i], mm::frc.data()[i],
                    1e-14 * (1 + std::abs(mm::frc.data()[i])))
            << i;
    for (const auto& sec : dump.sections)
        EXPECT_EQ(sec.values.size(), 3u * natom);

    // A second dump onto the file stops at the open.
    EXPECT_EQ(run_checks(log), 1);

    // Comparing at the same coordinates: every error is the rounding of the file's sixteen
    // digits.
    debug.dump_forces = 0;
    debug.compare_forces = 1;
    EXPECT_EQ(run_checks(log), 0);
    for (const char* key : {" relative error: ", "Overall RMS FORCE ERROR:  "}) {
        const auto errors = numbers_after(log, key);
        EXPECT_FALSE(errors.empty()) << key;
        for (double e : errors)
            EXPECT_LT(e, 1e-14) << key;
    }
    EXPECT_NE(log.find(" Maximum atomic RMS coordinate error: 0.000E+00 at atom number "),
              std::string::npos)
        << log;

    // One atom moved: it has the largest coordinate error.
    mm::coordinate(2, 17) += 0.01;
    EXPECT_EQ(run_checks(log), 0);
    EXPECT_NE(log.find("Maximum atomic RMS coordinate error: 0.100E-01 at atom number        17"),
              std::string::npos)
        << log;
}

TEST(Force_dump_reader, CountMismatchAndBrokenFiles) {
    kc::Force_dump dump;
    std::string error;
    EXPECT_TRUE(kc::read_force_dump("       3\n", 2, dump, error));
    EXPECT_FALSE(dump.atom_count_matches);
    EXPECT_FALSE(kc::read_force_dump("       1\n 1 2\n", 1, dump, error));
    EXPECT_NE(error.find("line 2"), std::string::npos) << error;
    EXPECT_FALSE(kc::read_force_dump("", 1, dump, error));
    EXPECT_FALSE(kc::read_force_dump("       1\n nan 1 2\n", 1, dump, error));
}

TEST(Percentiles, TargetsAndTooSmallARange) {
    std::vector<double> errors = {0.1, 0.9, 0.3, 0.7, 0.5, 0.2, 0.8, 0.4, 0.6, 1.0};
    Unit_capture out(6);
    kc::do_percentiles(errors, 1.0, 0.1, 10);
    const std::string text = out.text();
    // Targets 5, 7, 9, 9, 9 of the sorted values 0.1 ... 1.0: within one bin of 0.6, 0.8, 1.0.
    std::istringstream lines(text);
    std::string head, values;
    std::getline(lines, head);
    std::getline(lines, values);
    EXPECT_EQ(head, " The 50th,75th,90th,95th and 99th percentile  Atomic RMS force errors:");
    std::istringstream v(values);
    const double sorted[5] = {0.6, 0.8, 1.0, 1.0, 1.0};
    for (double s : sorted) {
        double p;
        v >> p;
        EXPECT_NEAR(p, s, 0.9 / 500 + 1e-3) << values;
    }
    Unit_capture again(6);
    kc::do_percentiles(std::vector<double>{0.3}, 0.3, 0.3, 1);
    EXPECT_NE(again.text().find("RMS error range too small to get percentiles!"),
              std::string::npos);
}

} // namespace
