// The force checks on set-up systems: numerical against analytic forces, the choice of atoms and
// step, the virial against volume and cell derivatives, and the force dump with its comparison.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "kestro/api/tests/api_systems.h"
#include "kestro/api/tests/topology_files.h"
#include "kestro/core/ew_cntrl.h"
#include "kestro/core/memory.h"
#include "kestro/core/parms.h"
#include "kestro/core/run_options.h"
#include "kestro/ewald/eed_table.h"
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

// Collects the number after each occurrence of the key, in report order. stod gets twelve
// characters, skips leading blanks and stops at the first character that can't belong to a number;
// it throws if there is none. A key that does not occur gives an empty vector, so callers check
// the size before they loop over the values.
std::vector<double> numbers_after(const std::string& text, const std::string& key) {
    std::vector<double> v;
    for (std::size_t p = text.find(key); p != std::string::npos; p = text.find(key, p + 1))
        v.push_back(std::stod(text.substr(p + key.size(), 12)));
    return v;
}

// The atom numbers from the heads of the per-atom force blocks, in the order printed. An empty
// result means that the run stopped before its first block.
std::vector<int> blocks(const std::string& text) {
    std::vector<int> atoms;
    const std::string key = "NUMERICAL, ANALYTICAL FORCES (diff) from atom ";
    for (std::size_t p = text.find(key); p != std::string::npos; p = text.find(key, p + 1))
        atoms.push_back(std::stoi(text.substr(p + key.size(), 9)));
    return atoms;
}

// Fixture that sets up one system in the library's global arrays and runs the force checks on it.
// A test calls gas or water first, then sets the debug options, then calls run_checks or passes
// work() to a single check. The pointers handed on are taken from the global arrays at the time of
// the call, so they belong to the system set up last.
class Force_checks : public kestro::testing::Api_test {
protected:
    // load_debug runs before each test and again in TearDown, so the debug options a test assigns
    // by hand do not carry over into the next one.
    void SetUp() override { kestro::load_debug(); }
    void TearDown() override {
        kestro::load_debug();
        Api_test::TearDown();
    }
    // Each test writes its force dump in a folder of its own.
    kestro::testing::Scratch_folder scratch_{"force_check"};
    // Sets up the system without a box. The input takes igb through a pointer, so the local copy
    // has to live until setup_captured returns. natom is set after the status check and stays 0 if
    // set-up failed.
    void gas(int igb) {
        const std::int32_t gb = igb;
        x = restart_coordinates("ala2_gas");
        const auto r =
            setup_captured(name_field(topology_of("ala2_gas")), x, kestro::testing::gas_input(&gb));
        ASSERT_EQ(r.ierr, 0) << r.out << r.err;
        natom = mm::memory.natom;
    }
    // Sets up the periodic system with its box from the restart; the argument goes into the input
    // as fswitch. The energy evaluation at the end needs the finished set-up, so it comes last.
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
        // The capture of unit 6 has to exist before debug_frc starts printing, and its text is
        // read after the guard returns, so the report is kept even when the run ends through exit.
        Unit_capture out(6);
        kc::Work_arrays w{mm::x.data(), mm::ix.data(), mm::ih.data(), pairs.data(), &setup};
        // The tests below rely on three results: 0 when the checks run to their end, 1 when they
        // stop on an error, and -1 when debug_frc returns without exiting.
        const int status = exit_status_of([&] {
            kc::debug_frc(w, mm::coordinate.data(), mm::frc.data(),
                          {kestro::parms::cn1.data(), std::size_t(kestro::parms::cn1.size())},
                          {kestro::parms::cn2.data(), std::size_t(kestro::parms::cn2.size())});
        });
        // The log is replaced and not extended, so a test can use one string for several runs and
        // search the latest report alone.
        log = out.text();
        return status;
    }
    // Bundles pointers into the global arrays with the fixture's own pair array and set-up flag.
    // It owns nothing: build it after gas or water, and build it again after another set-up.
    kc::Work_arrays work() {
        return {mm::x.data(), mm::ix.data(), mm::ih.data(), pairs.data(), &setup};
    }
    int natom = 0;
    bool setup = false;
    std::vector<double> x;
    // Work_arrays points into this vector, so resizing it during a test would leave earlier
    // bundles with a dangling pointer.
    std::vector<std::int32_t> pairs = std::vector<std::int32_t>(8, 0);
};

// Runs the whole check for two igb values, with three atoms chosen by number and five drawn at
// random.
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
        // Each checked atom prints one error line, so 3 chosen and 5 random atoms give 8. The
        // exact count also keeps the loop below from passing on an empty list.
        ASSERT_EQ(errors.size(), 8u) << log;
        for (double e : errors)
            EXPECT_LT(e, 1e-6);
        EXPECT_NE(log.find(" DEBUG FORCE!; calling force routine\n"), std::string::npos);
        EXPECT_NE(log.find(" Checking numerical force for random atoms\n"), std::string::npos);
        // The framework calls these two once per test, so the second igb value gets its clean
        // start by hand. Calling SetUp last also leaves the fixture ready for the framework's own
        // TearDown.
        TearDown();
        SetUp();
    }
}

// Switches the other force terms off so that the bond term can be compared more tightly than the
// full force, down to the last printed decimal.
TEST_F(Force_checks, HarmonicBondsAgreeToThePrintedDecimals) {
    gas(6);
    flocntrl.term_direct = flocntrl.term_angle = flocntrl.term_dihedral = flocntrl.term_14 = 0;
    // A hydrogen with one bond, moved onto the x axis of its partner and off the bond's
    // equilibrium length: its energy is a quadratic in x and even in y and z.
    const auto& m = mm::memory;
    // Counts the bonds of each atom, with slot 0 unused because atoms count from 1. The bond lists
    // hold three times the zero-based atom index, so an entry of 12 gives 12 / 3 + 1 = atom 5.
    std::vector<int> bonds(natom + 1, 0);
    for (const auto* list : {&mm::bonds_inc_hydrogen_1, &mm::bonds_inc_hydrogen_2,
                             &mm::bonds_without_hydrogen_1, &mm::bonds_without_hydrogen_2})
        for (int n = 1; n <= list->size(); ++n)
            ++bonds[(*list)(n) / 3 + 1];
    // Zero means not found yet, which no real atom number can be. The search ends at the first
    // bond that has an end with no other bond.
    int h = 0, partner = 0;
    for (int n = 1; n <= m.nbonh && h == 0; ++n) {
        const int a = mm::bonds_inc_hydrogen_1(n) / 3 + 1, b = mm::bonds_inc_hydrogen_2(n) / 3 + 1;
        // Either end of the bond may be the singly bonded one, so both are tried. A second bond on
        // the moved atom would add a term that is not quadratic along x and spoil the exact
        // comparison.
        if (bonds[a] == 1) {
            h = a;
            partner = b;
        } else if (bonds[b] == 1) {
            h = b;
            partner = a;
        }
        if (h != 0) {
            // The 0.05 added to the equilibrium length keeps the force along x away from zero; at
            // the equilibrium length the test would compare zeros.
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
    // One row per axis: the axis number, then the numerical force, the analytic force and their
    // difference, each with eight decimals.
    const std::regex line(R"( +[123] +(-?\d+\.\d{8}) +(-?\d+\.\d{8}) +(-?\d+\.\d{8}))");
    int lines = 0;
    // Central differences of a quadratic are exact up to rounding, so the two columns may
    // differ only where the rounding to the printed eighth decimal falls differently.
    for (std::sregex_iterator it(log.begin(), log.end(), line), end; it != end; ++it, ++lines) {
        // Two nearly equal values can round to neighbouring eighth decimals and so differ by 1e-8.
        // The bound of 1.5e-8 lets that pass, with room for the decimal conversion, but fails at a
        // difference of 2e-8.
        EXPECT_NEAR(std::stod((*it)[1]), std::stod((*it)[2]), 1.5e-8) << it->str();
        EXPECT_LE(std::abs(std::stod((*it)[3])), 1.5e-8) << it->str();
    }
    // Without this count the test would pass if the expression matched no row at all.
    EXPECT_EQ(lines, 3);
}

// Covers how atoms are selected and the ways a selection is refused. The runs share one set-up and
// change the options between them, so each step starts from the options the one before it left.
TEST_F(Force_checks, ChosenAndRandomAtoms) {
    gas(6);
    debug.check_on = 1;
    debug.check_atoms = {5, 0, 7};
    std::string log;
    EXPECT_EQ(run_checks(log), 0);
    // A zero ends the list of chosen atoms: from {5, 0, 7} atom 5 is checked and the 7 behind the
    // zero is ignored.
    EXPECT_EQ(blocks(log), std::vector<int>{5});

    // With no chosen atoms, all blocks come from the random draw. 25 is the largest number
    // accepted, and 26 below stops with status 1 before any block is printed.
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
    // The message counts entries from 1, so the 99 in the second place is reported as entry 2. One
    // bad entry refuses the whole list, although atom 3 is valid.
    debug.check_atoms = {3, 99};
    EXPECT_EQ(run_checks(log), 1);
    EXPECT_NE(log.find("check_atoms entry 2 names atom 99"), std::string::npos) << log;

    debug.check_on = 0;
    EXPECT_EQ(run_checks(log), -1); // returns at once
    EXPECT_EQ(log, "");
}

// The reference is the numerical force on atom 4 with a step of exactly 1.0, computed directly.
// Exponents 0 and -3 must both reproduce it through the full check, so a negative exponent does
// not give a longer step.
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
        // The leading line break ties the match to the start of a row, and the first column after
        // the axis number is the numerical force. The report has eight decimals, so printing
        // shifts a value by at most 0.5e-8, within the tolerance of 1e-8.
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
    // This test looks at what the checks leave behind and asks of the derivatives only that they
    // are finite; their values are compared in the two tests further down.
    water(7.0);
    auto w = work();
    double* crd = mm::coordinate.data();
    // Copies, not references: the checks work in place on the global coordinates and cell, so a
    // reference would compare the changed data with itself.
    const std::vector<double> start(crd, crd + 3 * natom);
    const auto cell = kestro::ewald::unitcell.ucell;
    kestro::state::State_rec ener;
    std::vector<double> frc(3 * natom);
    kc::get_analfrc(w, crd, frc.data(), ener);
    const std::vector<double> f0 = frc;
    const double e0 = ener.pot.tot;
    // Taken after get_analfrc, which fills the global tensor, and copied because the checks
    // evaluate the forces again. It serves both modes here, since no agreement with the
    // derivatives is tested.
    const kc::Tensor molecular = kestro::ewald::ew_comm3.vir_molecular;
    for (int mode : {1, 2}) {
        SCOPED_TRACE(mode);
        const double dudv = kc::check_virial(w, crd, frc.data(), ener, 1e-5, mode);
        EXPECT_TRUE(std::isfinite(dudv));
        kc::Tensor vta{}, duda{};
        kc::check_vtens(w, crd, frc.data(), ener, 1e-5, vta, molecular, duda, mode);
        for (int e = 0; e < 9; ++e)
            EXPECT_TRUE(std::isfinite(duda[e]));
        // The cell must come back exactly, while positions, forces and energy get small tolerances
        // that allow for rounding when atoms are moved and put back.
        EXPECT_EQ(kestro::ewald::unitcell.ucell, cell);
        for (int i = 0; i < 3 * natom; ++i) {
            ASSERT_NEAR(crd[i], start[i], 1e-12);
            ASSERT_NEAR(frc[i], f0[i], 1e-9);
        }
        EXPECT_NEAR(ener.pot.tot, e0, 1e-9 * std::abs(e0));
    }
}

// 3V dU/dV against the analytic trace, and dU/da against the tensor times the reciprocal cell for
// every element (the sheared cells included), in the given scaling mode; the cell, positions and
// forces come back as they were.
void expect_virial_matches(const kc::Work_arrays& w, double* crd, int natom, int mode,
                           const kc::Tensor& tensor) {
    SCOPED_TRACE(mode == 1 ? "molecule scaling" : "atom scaling");
    namespace ew = kestro::ewald;
    // The state before the checks, copied so that it can be compared after both of them have
    // displaced the cell and atoms.
    const auto cell = ew::unitcell.ucell;
    const std::vector<double> start(crd, crd + 3 * natom);
    kestro::state::State_rec ener;
    std::vector<double> frc(3 * natom);
    const double v = ew::unitcell.volume;
    // Stretching all lengths by a common factor changes ln V three times as fast as ln L, so 3V
    // dU/dV is the derivative with respect to ln L. That is the sum of the three diagonal elements
    // of the tensor.
    const double numerical = 3 * v * kc::check_virial(w, crd, frc.data(), ener, 1e-5, mode);
    const double analytic = tensor[0] + tensor[4] + tensor[8];
    EXPECT_NEAR(numerical, analytic, 1e-5 * std::abs(analytic));
    // Taken after the volume check, which leaves the forces of the starting cell in frc, so the
    // loop at the end tests what the cell check puts back.
    const std::vector<double> f0 = frc;
    kc::Tensor vta{}, duda{};
    kc::check_vtens(w, crd, frc.data(), ener, 1e-5, vta, tensor, duda, mode);
    double largest = 0;
    for (double x : vta)
        largest = std::max(largest, std::abs(x));
    // The tolerance is relative, with a floor at one hundredth of the largest element, because
    // small off-diagonal elements are differences of large numbers. If the largest is 1000, an
    // element of 0.5 is held to 1e-5 * 10 = 1e-4. The message takes the first index as the faster
    // one: e = 5 is element (3,2).
    for (int e = 0; e < 9; ++e)
        EXPECT_NEAR(duda[e], vta[e], 1e-5 * std::max(std::abs(vta[e]), 0.01 * largest))
            << "element (" << e % 3 + 1 << "," << e / 3 + 1 << ")";
    EXPECT_EQ(ew::unitcell.ucell, cell);
    for (int i = 0; i < 3 * natom; ++i) {
        ASSERT_NEAR(crd[i], start[i], 1e-12) << i;
        ASSERT_NEAR(frc[i], f0[i], 1e-9) << i;
    }
}

// The tensor of every term in the scaling mode: the Ewald sum's molecular tensor, or its atomic
// tensor plus the internal virial of the terms it does not hold.
kc::Tensor analytic_tensor(const kc::Work_arrays& w, double* crd, int natom, int mode) {
    namespace ew = kestro::ewald;
    // The evaluation comes first because it fills the global Ewald tensors read below.
    kestro::state::State_rec ener;
    std::vector<double> frc(3 * natom);
    kc::get_analfrc(w, crd, frc.data(), ener);
    // Scaling whole molecules leaves distances inside a molecule unchanged, so the bonded terms
    // add nothing and the molecular tensor is complete by itself.
    if (mode == 1)
        return ew::ew_comm3.vir_molecular;
    // The part of the virial that the Ewald tensor already holds. get_intvir receives it so that
    // those terms are not counted twice when the internal virial is added to the atomic tensor.
    const kc::Tensor sub = kc::ewald_held_virial(w, crd, frc.data(), ener);
    kc::Tensor internal{}, atomic = ew::ew_comm3.vir_atomic;
    kc::get_intvir(natom, crd, frc.data(), sub, internal);
    for (int e = 0; e < 9; ++e)
        atomic[e] += internal[e];
    return atomic;
}

// With the erfc tail below 1e-10 at the cut-off and the force switch, the energy is smooth in the
// cell.
TEST_F(Force_checks, VirialAgainstVolumeAndCellDerivativesInWater) {
    water(7.0);
    namespace ew = kestro::ewald;
    // The tolerance, the coefficient and the argument scale of the erfc table belong together. If
    // one of them kept its former value, the direct and reciprocal sums would no longer split the
    // same interaction.
    ew::pme_pars_real.dsum_tol = 1e-10;
    ew::find_ewaldcof(ew::unitcell.cutoffnb, 1e-10, ew::pme_pars_real.ew_coeff);
    ew::tabpars.erfc_arg_scale = ew::pme_pars_real.ew_coeff;
    // The erfc table again, its knots spread to reach the cut-off at the larger coefficient.
    const int knots = ew::eedctab.n_knots;
    // The table runs over coefficient times distance, and this density puts its end at 1.5 times
    // the value at the cut-off. With 1002 knots and a cut-off argument of 4, the density is 1000 /
    // 6 = 166.7, so the cut-off falls near knot 667.
    ew::tabpars.eedtbdns = (knots - 2) / (ew::tabpars.erfc_arg_scale * ew::unitcell.cutoffnb * 1.5);
    std::vector<double> scratch(static_cast<std::size_t>(knots));
    // Refills the table in place inside the global real array. The offset counts from 1, hence the
    // - 1, and each knot takes four numbers.
    ew::fill_eed_table(
        ew::tabpars.eedtbdns, knots,
        {mm::x.data() + (ew::eedctab.cubic_table_off - 1), 4 * static_cast<std::size_t>(knots)},
        scratch, {}, ew::eedctab.eedmeth, ew::eedctab.ee_type);
    // The self energy depends on the Ewald coefficient, so it must not be carried over from the
    // coefficient set up before.
    ew::ewald_self_reset();
    ew::ewcntrl.netfrc = 0;
    auto w = work();
    double* crd = mm::coordinate.data();
    // The tensor is computed as an argument, so it is finished and held by value before the checks
    // start to deform the cell.
    for (int mode : {1, 2})
        expect_virial_matches(w, crd, natom, mode, analytic_tensor(w, crd, natom, mode));
}

// A rock-salt cell of 512 ions, each its own molecule, every ion moved by up to 0.05 A: the pair
// distances stay clear of the 8.2 A cut-off (the nearest lattice distances are 7.98 and 8.46 A).
std::string rock_salt_topology(const std::vector<bool>& sodium) {
    // The flags give both the number of ions and their order; the caller has to push the
    // coordinates in that same order.
    const int natom = static_cast<int>(sodium.size());
    using kestro::testing::real_lines;
    using kestro::testing::Topology_section;
    using kestro::testing::word_lines;
    // Fields are eight columns wide to match the I8 formats. The number per line must follow the
    // section's format too, which is why the solvent pointers pass 3.
    const auto ints = [](const std::vector<long long>& v, int per_line = 10) {
        return kestro::testing::int_lines(v, 8, per_line);
    };
    // Every ion has an exclusion count of 1 and a single list entry of 0, the format's way to say
    // that it excludes no atom. The exclusion list therefore has as many entries as there are
    // ions.
    std::vector<double> charge, mass, radii, screen;
    std::vector<long long> type, atomic_number, numex(natom, 1), excluded(natom, 0), res_ptr,
        per_molecule(natom, 1), tree_join(natom, 0);
    std::vector<std::string> name, label, tree(natom, "E");
    for (int i = 0; i < natom; ++i) {
        const bool na = sodium[i];
        // The file stores charges multiplied by 18.2223, so a sodium is written as 18.2223 and a
        // chloride as -18.2223.
        charge.push_back((na ? 1.0 : -1.0) * 18.2223);
        mass.push_back(na ? 22.99 : 35.45);
        type.push_back(na ? 1 : 2);
        atomic_number.push_back(na ? 11 : 17);
        name.push_back(na ? "Na+" : "Cl-");
        label.push_back(na ? "Na+" : "Cl-");
        res_ptr.push_back(i + 1);
        radii.push_back(na ? 1.87 : 2.47);
        screen.push_back(0.8);
    }
    const long long n = natom;
    // These counts must agree with the sections below: n atoms, 2 types, then n exclusion entries
    // and n residues in places 11 and 12. Place 28 switches the periodic box on, and place 29
    // gives the largest residue, one atom.
    std::vector<long long> p = {n, 2, 0, 0, 0, 0, 0, 0, 0, 0, n, n, 0, 0, 0, 0,
                                0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 0, 0};
    // A weak repulsion between unlike ions only keeps the two types distinct.
    const std::vector<double> acoef = {0.0, 1.0e3, 0.0}, bcoef = {0.0, 0.0, 0.0};
    // Sections without entries still get one blank line. The index table {1, 2, 2, 3} sends an
    // unlike pair to the second coefficient, the 1.0e3, and like pairs to zeros. The box edge of
    // 22.56 is 8 * 2.82 and has to follow the lattice in the test that uses this topology.
    std::vector<Topology_section> t = {
        {"TITLE", "(20a4)", {"rock salt"}},
        {"POINTERS", "(10I8)", ints(p)},
        {"ATOM_NAME", "(20a4)", word_lines(name)},
        {"CHARGE", "(5E16.8)", real_lines(charge)},
        {"ATOMIC_NUMBER", "(10I8)", ints(atomic_number)},
        {"MASS", "(5E16.8)", real_lines(mass)},
        {"ATOM_TYPE_INDEX", "(10I8)", ints(type)},
        {"NUMBER_EXCLUDED_ATOMS", "(10I8)", ints(numex)},
        {"NONBONDED_PARM_INDEX", "(10I8)", ints({1, 2, 2, 3})},
        {"RESIDUE_LABEL", "(20a4)", word_lines(label)},
        {"RESIDUE_POINTER", "(10I8)", ints(res_ptr)},
        {"BOND_FORCE_CONSTANT", "(5E16.8)", {""}},
        {"BOND_EQUIL_VALUE", "(5E16.8)", {""}},
        {"ANGLE_FORCE_CONSTANT", "(5E16.8)", {""}},
        {"ANGLE_EQUIL_VALUE", "(5E16.8)", {""}},
        {"DIHEDRAL_FORCE_CONSTANT", "(5E16.8)", {""}},
        {"DIHEDRAL_PERIODICITY", "(5E16.8)", {""}},
        {"DIHEDRAL_PHASE", "(5E16.8)", {""}},
        {"SCEE_SCALE_FACTOR", "(5E16.8)", {""}},
        {"SCNB_SCALE_FACTOR", "(5E16.8)", {""}},
        {"SOLTY", "(5E16.8)", real_lines({0.0})},
        {"LENNARD_JONES_ACOEF", "(5E16.8)", real_lines(acoef)},
        {"LENNARD_JONES_BCOEF", "(5E16.8)", real_lines(bcoef)},
        {"BONDS_INC_HYDROGEN", "(10I8)", {""}},
        {"BONDS_WITHOUT_HYDROGEN", "(10I8)", {""}},
        {"ANGLES_INC_HYDROGEN", "(10I8)", {""}},
        {"ANGLES_WITHOUT_HYDROGEN", "(10I8)", {""}},
        {"DIHEDRALS_INC_HYDROGEN", "(10I8)", {""}},
        {"DIHEDRALS_WITHOUT_HYDROGEN", "(10I8)", {""}},
        {"EXCLUDED_ATOMS_LIST", "(10I8)", ints(excluded)},
        {"HBOND_ACOEF", "(5E16.8)", {""}},
        {"HBOND_BCOEF", "(5E16.8)", {""}},
        {"HBCUT", "(5E16.8)", {""}},
        {"VELMO_ATOM_TYPE", "(20a4)", word_lines(name)},
        {"TREE_CHAIN_CLASSIFICATION", "(20a4)", word_lines(tree)},
        {"JOIN_ARRAY", "(10I8)", ints(tree_join)},
        {"IROTAT", "(10I8)", ints(tree_join)},
        {"SOLVENT_POINTERS", "(3I8)", ints({0, n, 1}, 3)},
        {"ATOMS_PER_MOLECULE", "(10I8)", ints(per_molecule)},
        {"BOX_DIMENSIONS", "(5E16.8)", real_lines({90.0, 22.56, 22.56, 22.56})},
        {"RADIUS_SET", "(1a80)", {"ion radii"}},
        {"RADII", "(5E16.8)", real_lines(radii)},
        {"SCREEN", "(5E16.8)", real_lines(screen)},
        {"IPOL", "(1I8)", ints({0})},
    };
    // The stream is a temporary that closes at the end of its statement, so the file is complete
    // when the path is returned. The caller deletes it.
    const std::string path = kestro::testing::temp_path("rock_salt") + ".top";
    std::ofstream(path) << kestro::testing::join_sections(t);
    return path;
}

TEST_F(Force_checks, VirialAgainstVolumeAndCellDerivativesInRockSalt) {
    const int cells = 8;
    const double nn = 2.82;
    // A fixed seed repeats the same displacements from run to run, so a failure can be reproduced.
    std::mt19937 gen(20261227);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    x.clear();
    std::vector<bool> sodium;
    for (int i = 0; i < cells; ++i)
        for (int j = 0; j < cells; ++j)
            for (int k = 0; k < cells; ++k) {
                // Neighbours along each axis differ in parity and so in sign. Since 8 is even,
                // this also holds across the periodic boundary, and the 256 ions of each kind make
                // the cell neutral.
                sodium.push_back((i + j + k) % 2 == 0);
                // Up to 0.05 A in all: 0.0288 A along each axis.
                for (double c : {i * nn, j * nn, k * nn})
                    x.push_back(c + 0.0288 * u(gen));
            }
    const std::string top = rock_salt_topology(sodium);
    kestro::kestro_api::Kestro_input in;
    ext_pme_kestro_input_(&in);
    // Two ions can approach or part by at most 0.1 A, so the shells at 7.98 and 8.46 A stay below
    // 8.08 and above 8.36 A. No pair crosses the cut-off in the small strains, which would put a
    // jump into the energy.
    in.cut = 8.2;
    in.ntc = 1;
    const double box[6] = {cells * nn, cells * nn, cells * nn, 90.0, 90.0, 90.0};
    const auto r = setup_captured(name_field(top), x, in, box);
    // Removed as soon as set-up has read it and before the status check, so a failed set-up leaves
    // no file behind.
    std::remove(top.c_str());
    ASSERT_EQ(r.ierr, 0) << r.out << r.err;
    natom = mm::memory.natom;
    kestro::testing::energy(natom);
    kestro::ewald::ewcntrl.netfrc = 0;
    auto w = work();
    double* crd = mm::coordinate.data();
    // With one ion to a molecule both modes move the ions alike, so this tests the two tensors
    // against the same deformation.
    for (int mode : {1, 2})
        expect_virial_matches(w, crd, natom, mode, analytic_tensor(w, crd, natom, mode));
}

// The full evaluation after a check run is bit for bit the one before it.
void expect_same_evaluation(const kestro::testing::Energy& a, const kestro::testing::Energy& b) {
    // Compared without a tolerance, so a force term left switched off or a coordinate left
    // displaced by a check run shows up here. Terms count from 1.
    for (int k = 1; k <= kestro::state::Potential_energy_rec::count; ++k)
        EXPECT_EQ(a.pot(k), b.pot(k)) << "term " << k;
    ASSERT_EQ(a.f.size(), b.f.size());
    for (std::size_t i = 0; i < a.f.size(); ++i)
        ASSERT_EQ(a.f[i], b.f[i]) << i;
}

// The steps build on one file in the scratch folder: write it, be refused a second write, compare
// against it, compare against damaged copies, then restore it and compare with one atom moved.
// Their order matters.
TEST_F(Force_checks, DumpThenCompare) {
    water(0.0);
    const auto first = kestro::testing::energy(natom);
    debug.check_on = 1;
    debug.dump_forces = 1;
    std::string log;
    EXPECT_EQ(run_checks(log), 0);
    expect_same_evaluation(kestro::testing::energy(natom), first);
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
        // Force sections are numbered from 2, after the energy section 0 and the virial section 1,
        // so the eight titles run from 2 to 9.
        EXPECT_EQ(dump.sections[s].number, static_cast<int>(s) + 2);
        EXPECT_EQ(dump.sections[s].title, titles[s]);
    }
    // The total section is the full evaluation the dump ends with.
    for (int i = 0; i < 3 * natom; ++i)
        ASSERT_EQ(dump.sections[0].values[i], mm::frc.data()[i]) << i;
    for (const auto& sec : dump.sections)
        EXPECT_EQ(sec.values.size(), 3u * natom);

    // A second dump onto the file stops at the open.
    EXPECT_EQ(run_checks(log), 1);

    // Comparing at the same coordinates: the file's seventeen digits give back every value, so
    // every error is zero.
    debug.dump_forces = 0;
    // Dumping is switched off first, because with the file already there a dump would end the run
    // with status 1 as above.
    debug.compare_forces = 1;
    EXPECT_EQ(run_checks(log), 0);
    expect_same_evaluation(kestro::testing::energy(natom), first);
    for (const char* key : {" relative error: ", "Overall RMS FORCE ERROR:  "}) {
        const auto errors = numbers_after(log, key);
        EXPECT_FALSE(errors.empty()) << key;
        for (double e : errors)
            EXPECT_EQ(e, 0.0) << key;
    }
    EXPECT_NE(log.find(" Maximum atomic RMS coordinate error: 0.000E+00 at atom number "),
              std::string::npos)
        << log;

    // A file of another system, and a file whose sections are out of step: the comparison says so
    // and stops early, and the next evaluation is again the full one.
    std::stringstream dumped;
    // The good text is kept in memory: both damaged versions are derived from it, and it is
    // written back afterwards.
    dumped << std::ifstream("forcedump.dat").rdbuf();
    const std::string good = dumped.str();
    // The first case replaces the atom count in the first line by 3. The second renumbers section
    // 4 as 5, so that the numbers no longer follow the expected order.
    const struct {
        std::string text;
        const char* message;
    } broken[] = {
        {"       3\n" + good.substr(good.find('\n') + 1),
         "RMS CHECK: atom numbers do not match with file"},
        {std::regex_replace(good, std::regex("\n  4 Angle Force"), "\n  5 Angle Force"),
         "Misalignment of forcedump (diff versions?)"},
    };
    for (const auto& b : broken) {
        // A replacement that finds nothing returns the text unchanged; this catches a pattern that
        // no longer fits the dump format.
        ASSERT_NE(b.text, good);
        std::ofstream("forcedump.dat") << b.text;
        // A file that does not fit is reported in the log but still ends with status 0, unlike the
        // refused dump.
        EXPECT_EQ(run_checks(log), 0);
        EXPECT_NE(log.find(b.message), std::string::npos) << log;
        expect_same_evaluation(kestro::testing::energy(natom), first);
    }
    std::ofstream("forcedump.dat") << good;

    // One atom moved: it has the largest coordinate error.
    mm::coordinate(2, 17) += 0.01;
    // Atom 17 was moved by 0.01 along y alone, and the report gives the length of that
    // displacement, 0.100E-01, without dividing by the three components.
    EXPECT_EQ(run_checks(log), 0);
    EXPECT_NE(log.find("Maximum atomic RMS coordinate error: 0.100E-01 at atom number        17"),
              std::string::npos)
        << log;
}

TEST(Force_dump_reader, CountMismatchAndBrokenFiles) {
    kc::Force_dump dump;
    std::string error;
    // The file says 3 atoms and the system has 2. The reader still succeeds and reports the
    // mismatch through the flag, so its caller can tell another system's file from a broken one.
    EXPECT_TRUE(kc::read_force_dump("       3\n", 2, dump, error));
    EXPECT_FALSE(dump.atom_count_matches);
    // A row with two values instead of three is a failure, and the message names its line in the
    // file. An empty file and a value that is not a finite number fail as well.
    EXPECT_FALSE(kc::read_force_dump("       1\n 1 2\n", 1, dump, error));
    EXPECT_NE(error.find("line 2"), std::string::npos) << error;
    EXPECT_FALSE(kc::read_force_dump("", 1, dump, error));
    EXPECT_FALSE(kc::read_force_dump("       1\n nan 1 2\n", 1, dump, error));
}

TEST(Percentiles, TargetsAndTooSmallARange) {
    // Deliberately out of order: the routine has to find the percentiles without sorted input.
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
    // Ten values give the zero-based positions 10 * 0.5 = 5, 7.5 cut to 7, then 9, 9.5 cut to 9
    // and 9.9 cut to 9, which hold 0.6, 0.8 and three times 1.0.
    const double sorted[5] = {0.6, 0.8, 1.0, 1.0, 1.0};
    for (double s : sorted) {
        double p;
        v >> p;
        // One bin of the range 0.1 to 1.0 is 0.9 / 500 = 0.0018 wide; the further 0.001 allows for
        // the rounding of the printed value.
        EXPECT_NEAR(p, s, 0.9 / 500 + 1e-3) << values;
    }
    Unit_capture again(6);
    // With the largest error equal to the smallest the bins would have no width, so a message is
    // expected in place of percentiles.
    kc::do_percentiles(std::vector<double>{0.3}, 0.3, 0.3, 1);
    EXPECT_NE(again.text().find("RMS error range too small to get percentiles!"),
              std::string::npos);
}

} // namespace
