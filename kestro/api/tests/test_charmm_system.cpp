// CHARMM and CMAP topologies through both set-up roads: the same terms from the file and from
// the record, forces that are the energy's gradient, the CHARMM 1-4 tables, the twin with plain
// CMAP sections, the QM/MM filter, the refusals, the reference dump and the release.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "kestro/api/exports_python.h"
#include "kestro/api/exports_records.h"
#include "kestro/api/prmtop_reader.h"
#include "kestro/api/tests/charmm_fixture.h"
#include "kestro/core/charmm_mod.h"
#include "kestro/core/ew_cntrl.h"
#include "kestro/core/ff11_mod.h"
#include "kestro/qmmm/abfqmmm_module.h"
#include "kestro/qmmm/qmmm_module.h"
#include "kestro/qmmm/qmmm_nml.h"
#include "kestro/qmmm/qmmm_struct.h"
#include "kestro/terms/music_module.h"
#include "lib/tests/unit_capture.h"
#include "lib/units.h"

namespace kestro {
namespace {

using prmtop_type::Prmtop_struct;
using testing::Api_test;
using testing::Charmm_options;
using testing::name_field;
using testing::Setup_result;

// Coordinates shared by the tests here, three per atom for the 22 atoms of the dipeptide. The
// CHARMM and CMAP variants are run on this same geometry, so their energies can be compared
// directly.
std::vector<double> start() {
    return testing::restart_coordinates("ala2_gas");
}

Setup_result setup_file(const std::string& path) {
    return testing::setup_captured(name_field(path), start(), testing::gas_input());
}

// Reads a topology into a record without setting up a system. The caller must look at ierr before
// using the record, since a refused file still returns one.
Prmtop_struct record_of(const std::string& path, std::int32_t& ierr) {
    Prmtop_struct r;
    // A starting value that is neither 0 (read) nor -1 (refused), so a call that never writes the
    // flag cannot pass either check.
    ierr = -9;
    ext_read_prmtop_file_(name_field(path).c_str(), &r, &ierr);
    return r;
}

// The record counterpart of setup_file: it captures both streams around the set-up call, so the
// two results can be compared field by field, printed text included.
Setup_result setup_record(const Prmtop_struct& r) {
    static const double no_box[6] = {0, 0, 0, 90, 90, 90};
    const auto x = start();
    const auto in = testing::gas_input();
    Setup_result res;
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    ext_kestro_setup2_(&r, x.data(), no_box, &in, nullptr, &res.ierr);
    // Flushed while the capture is still open. Text left in the units' buffers would otherwise be
    // missing from res.out.
    units::flush_all();
    res.out = ::testing::internal::GetCapturedStdout();
    res.err = ::testing::internal::GetCapturedStderr();
    return res;
}

// One evaluation: the energy terms and the forces as a flat array, where component c of zero-based
// atom i is f[3 * i + c].
struct Result {
    state::Potential_energy_rec pot;
    std::vector<double> f;
};

// Needs a system already set up and x holding three values per atom, because the force array is
// sized from x. The positions are sent on every call, so a displaced geometry from an earlier call
// does not carry over.
Result evaluate(const std::vector<double>& x) {
    ext_set_positions_(x.data());
    Result r;
    r.f.assign(x.size(), 0.0);
    ext_energy_forces_(&r.pot, r.f.data());
    return r;
}

class Charmm_system : public Api_test {};

TEST_F(Charmm_system, BothRoadsGiveTheSameTermsAndForcesAreTheGradient) {
    const std::string path = testing::charmm_topology().write("charmm_ala2");
    const auto x = start();
    const Setup_result file = setup_file(path);
    ASSERT_EQ(file.ierr, 0) << file.out << file.err;
    EXPECT_EQ(charmm_mod::charmm_active, 1);
    EXPECT_EQ(ff11_mod::cmap_active, 0);
    // Checked again after the record set-up below, so the two roads must agree on this switch as
    // well.
    EXPECT_EQ(ewald::ewcntrl.chngmask, 0);
    const Result from_file = evaluate(x);
    // The three CHARMM terms must be non-zero here, otherwise the gradient check and the
    // comparison of roads would pass without exercising them.
    EXPECT_NE(from_file.pot.angle_ub, 0.0);
    EXPECT_NE(from_file.pot.imp, 0.0);
    EXPECT_NE(from_file.pot.cmap, 0.0);

    // Central differences of the total energy.
    const double h = 1e-5;
    double worst = 0, largest = 0;
    for (std::size_t c = 0; c < x.size(); ++c) {
        auto xp = x, xm = x;
        xp[c] += h;
        xm[c] -= h;
        // Two evaluations per coordinate, 132 in all. The force is minus the slope: if the energy
        // rises by 2 per unit length, de is 2 and f should be -2, so f + de is the error.
        const double de = (evaluate(xp).pot.tot - evaluate(xm).pot.tot) / (2 * h);
        worst = std::max(worst, std::abs(from_file.f[c] + de));
        largest = std::max(largest, std::abs(from_file.f[c]));
    }
    // The worst error is measured against the largest force, not against its own component, since
    // a component close to zero would make the ratio meaningless.
    EXPECT_LT(worst / largest, 1e-6) << "largest force " << largest;
    // The clean-up has to switch the CHARMM terms off and free their tables before the second road
    // starts, so that nothing from the file set-up can feed the record's result.
    ext_kestro_cleanup_();
    EXPECT_EQ(charmm_mod::charmm_active, 0);
    EXPECT_FALSE(charmm_mod::charmm_ang_ub.allocated());
    EXPECT_FALSE(charmm_mod::charmm_cn114.allocated());
    EXPECT_FALSE(charmm_mod::cmap_types.allocated());

    std::int32_t ierr = 0;
    Prmtop_struct record = record_of(path, ierr);
    ASSERT_EQ(ierr, 0);
    const Setup_result rec = setup_record(record);
    ASSERT_EQ(rec.ierr, 0) << rec.out << rec.err;
    EXPECT_EQ(rec.out, file.out);
    EXPECT_EQ(ewald::ewcntrl.chngmask, 0);
    // Destroyed before the evaluation on purpose: the energies below then show that the set-up no
    // longer depends on the record's own storage.
    prmtop_type::destroy_prmtop_struct(record);
    const Result from_record = evaluate(x);
    // Terms are numbered from 1. They are compared for exact equality, as are the forces, because
    // both roads must arrive at identical numbers and not merely close ones.
    for (int i = 1; i <= state::Potential_energy_rec::count; ++i)
        EXPECT_EQ(from_record.pot(i), from_file.pot(i)) << "term " << i;
    EXPECT_EQ(from_record.f, from_file.f);
}

// E14 = a EA - b EB for 1-4 tables scaled by a and b: the CHARMM tables, not the ordinary ones.
TEST_F(Charmm_system, OneFourTermsUseTheCharmmTables) {
    // Each call sets up, evaluates and cleans up, so scales from one call cannot reach the next.
    // The flag is checked with EXPECT because an ASSERT cannot be used in a function that returns
    // a value.
    auto vdw14 = [&](double a, double b) {
        Charmm_options o;
        o.lj14_a_scale = a;
        o.lj14_b_scale = b;
        const Setup_result r = setup_file(testing::charmm_topology(o).write("charmm_lj14"));
        EXPECT_EQ(r.ierr, 0) << r.out;
        const double e = evaluate(start()).pot.vdw_14;
        ext_kestro_cleanup_();
        return e;
    };
    const double plain = [&] {
        EXPECT_EQ(setup_file(testing::topology_of("ala2_gas")).ierr, 0);
        const double e = evaluate(start()).pot.vdw_14;
        ext_kestro_cleanup_();
        return e;
    }();
    // With scales (1, 1) the energy is EA - EB and with (1, 0) it is EA alone, so EB is the
    // difference. If both were 3 and a_only 10, EB would be 7 and mixed should be 0.5 * 10 - 0.7 *
    // 7 = 0.1.
    const double both = vdw14(1, 1), a_only = vdw14(1, 0), mixed = vdw14(0.5, 0.7);
    EXPECT_NEAR(both, plain, 1e-9 * std::abs(plain));
    const double ea = a_only, eb = a_only - both;
    // The tolerance follows the size of the two parts, not of their difference, which can be small
    // through cancellation.
    EXPECT_NEAR(mixed, 0.5 * ea - 0.7 * eb, 1e-8 * (std::abs(ea) + std::abs(eb)));
    // Had the ordinary tables been used, the scales would have had no effect and mixed would equal
    // plain.
    EXPECT_GT(std::abs(mixed - plain), 1e-3);
}

TEST_F(Charmm_system, TheTwinWithPlainCmapSectionsGivesTheSameCmapEnergy) {
    ASSERT_EQ(setup_file(testing::charmm_topology().write("charmm_cmap")).ierr, 0);
    const Result charmm = evaluate(start());
    ext_kestro_cleanup_();

    const std::string twin = testing::cmap_twin().write("cmap_twin");
    const Setup_result r = setup_file(twin);
    ASSERT_EQ(r.ierr, 0) << r.out;
    EXPECT_EQ(charmm_mod::charmm_active, 0);
    EXPECT_EQ(ff11_mod::cmap_active, 1);
    EXPECT_EQ(ff11_mod::cmap_term_count, 1);
    const Result plain_cmap = evaluate(start());
    // A different module holds the CMAP data in each run, so the energies are compared within a
    // tolerance instead of bit for bit.
    EXPECT_NEAR(plain_cmap.pot.cmap, charmm.pot.cmap, 1e-12);
    ext_kestro_cleanup_();
    EXPECT_EQ(ff11_mod::cmap_active, 0);
    EXPECT_FALSE(ff11_mod::cmap_types.allocated());

    // The record has no place for plain CMAP sections.
    std::int32_t ierr = 0;
    ::testing::internal::CaptureStdout();
    Prmtop_struct rec = record_of(twin, ierr);
    units::flush_all();
    const std::string said = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(ierr, -1);
    EXPECT_NE(said.find("ERROR: topology section \"CMAP_COUNT\""), std::string::npos) << said;

    // No CMAP_COUNT: no switch, no table, nothing in the slot.
    ASSERT_EQ(setup_file(testing::topology_of("ala2_gas")).ierr, 0);
    EXPECT_EQ(ff11_mod::cmap_active, 0);
    EXPECT_FALSE(ff11_mod::cmap_types.allocated());
    EXPECT_EQ(evaluate(start()).pot.cmap, 0.0);
}

TEST_F(Charmm_system, QmmmFilterDropsTermsInsideTheQmRegion) {
    ASSERT_EQ(setup_file(testing::charmm_topology().write("charmm_qm")).ierr, 0);
    auto& qm = qmmm_module::qmmm_struct;
    // The QM region is filled in by hand, without a QM/MM set-up: the count, the atom list and the
    // ifqnt switch are all put in place before the filter is called.
    qm.nquant = 10;
    qm.qm_atom_number_list.release();
    ASSERT_TRUE(qm.qm_atom_number_list.allocate(10));
    for (int k = 1; k <= 10; ++k)
        qm.qm_atom_number_list(k) = 6 + k; // the ALA residue, atoms 7 to 16
    qmmm_module::qmmm_nml.ifqnt = 1;
    std::string log;
    {
        testing::Unit_capture capture(6);
        charmm_mod::charmm_filter_out_qm_atoms();
        log = capture.text();
    }
    // These are globals that outlive the test body. The last check below also depends on ifqnt
    // being back at 0.
    qmmm_module::qmmm_nml.ifqnt = 0;
    qm.nquant = 0;
    qm.qm_atom_number_list.release();
    EXPECT_EQ(log, "|CHARMM: adjusting for QMMM\n"
                   "|CHARMM: Urey-Bradley terms removed   :      1\n"
                   "|CHARMM: CHARMM improper terms removed:      1\n"
                   "|CHARMM: CMAP terms removed           :      0\n");
    // Three Urey-Bradley terms less one leaves two, and two impropers less one leaves one. The
    // counts must shrink along with the tables.
    ASSERT_EQ(charmm_mod::charmm_nub, 2);
    EXPECT_EQ(charmm_mod::charmm_ang_ub(2).atom_i, 5); // packed in order
    ASSERT_EQ(charmm_mod::charmm_nimphi, 1);
    EXPECT_EQ(charmm_mod::charmm_imp(1).atom_i, 5);
    EXPECT_EQ(charmm_mod::cmap_term_count, 1);

    // Without QM/MM the filter is a fault of the caller.
    testing::Unit_capture capture(6);
    // The filter ends the process with status 1 in this case; exit_status_of turns that into a
    // value the test can compare.
    EXPECT_EQ(testing::exit_status_of([] { charmm_mod::charmm_filter_out_qm_atoms(); }), 1);
    EXPECT_NE(capture.text().find("This is not a QM calculation."), std::string::npos);
}

TEST_F(Charmm_system, ReferenceDumpReadsBackToTheEnergiesAndGradient) {
    ASSERT_EQ(setup_file(testing::charmm_topology().write("charmm_dump")).ierr, 0);
    const auto here = std::filesystem::current_path();
    const auto dir =
        std::filesystem::path(::testing::TempDir()) / ("charmm_gold_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    // The dump goes to a fixed name in the current directory, so the test moves into a directory
    // of its own, made distinct by the process id, and moves back before deleting it.
    std::filesystem::current_path(dir);
    // Switched on for a single evaluation, so the file holds the same energies and forces that r
    // returns.
    charmm_mod::do_charmm_dump_gold = 1;
    const Result r = evaluate(start());
    charmm_mod::do_charmm_dump_gold = 0;
    std::filesystem::current_path(here);

    std::ifstream in(dir / "charmm_gold");
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);)
        lines.push_back(l);
    std::filesystem::remove_all(dir);
    // Twelve lines come first: the atom count, the ENERGY heading, nine terms and the FORCE
    // heading. One line per atom follows.
    ASSERT_EQ(lines.size(), 12u + 22u);
    EXPECT_EQ(lines[0], "NATOM          22");
    EXPECT_EQ(lines[1], "ENERGY");
    EXPECT_EQ(lines[11], "FORCE");
    // The file writes exponents with D, which stod does not understand: it would read 1.5D+02 as
    // 1.5 instead of 150.
    auto value = [](std::string s) {
        std::replace(s.begin(), s.end(), 'D', 'E');
        return std::stod(s);
    };
    // In file order. The VDW and ELEC lines include the 1-4 parts, which the energy record keeps
    // apart.
    const std::pair<const char*, double> expected[] = {{"ENER", r.pot.tot},
                                                       {"BOND", r.pot.bond},
                                                       {"ANGL", r.pot.angle},
                                                       {"UREY", r.pot.angle_ub},
                                                       {"DIHE", r.pot.dihedral},
                                                       {"IMPR", r.pot.imp},
                                                       {"VDW ", r.pot.vdw + r.pot.vdw_14},
                                                       {"ELEC", r.pot.elec + r.pot.elec_14},
                                                       {"CMAP", r.pot.cmap}};
    for (int k = 0; k < 9; ++k) {
        const std::string& l = lines[2 + k];
        // Six characters of label and 26 of number.
        ASSERT_EQ(l.size(), 32u) << l;
        EXPECT_EQ(l.substr(0, 6), std::string("  ") + expected[k].first);
        EXPECT_NEAR(value(l.substr(6)), expected[k].second,
                    1e-15 * std::max(1.0, std::abs(expected[k].second)))
            << l;
    }
    for (int i = 0; i < 22; ++i) {
        const std::string& l = lines[12 + i];
        ASSERT_EQ(l.size(), 88u) << l;
        EXPECT_EQ(std::stoi(l.substr(0, 10)), i + 1);
        // The file holds the gradient, hence the minus sign on the force. After a 10-character
        // atom number come three 26-character fields: for i = 1 and c = 1 the number starts at
        // character 36 and is compared with -f[4].
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(value(l.substr(10 + 26 * c, 26)), -r.f[3 * i + c],
                        1e-15 * std::max(1.0, std::abs(r.f[3 * i + c])));
    }
}

// One bad table and the text its refusal must contain. The message is searched for as a substring,
// so it may stop before the end of the printed line.
struct Refusal {
    const char* name;
    Charmm_options options;
    const char* message;
};

// Returns the default options with one edit applied. Taking a plain function pointer works because
// the lambdas passed in capture nothing; it also fixes the type of their auto& parameter.
Charmm_options with(void (*edit)(Charmm_options&)) {
    Charmm_options o;
    edit(o);
    return o;
}

// Bad tables end the set-up with error flag 1 and the topology reader's line, on both roads.
TEST_F(Charmm_system, BadTablesAreRefusedWhenRead) {
    const std::string bad = "ERROR: Bad topology file. ";
    // Each case spoils one entry of a valid topology. Messages count entries from 1 while the
    // vectors count from 0, so impropers[8] is reported as entry 9: with five numbers per
    // improper, that is the fourth atom of the second one.
    const Refusal cases[] = {
        {"improper atom 0", with([](auto& o) { o.impropers[1] = 0; }),
         "CHARMM_IMPROPERS entry 2 = 0 is not an atom 1 to 22"},
        {"improper atom past natom", with([](auto& o) { o.impropers[8] = 23; }),
         "CHARMM_IMPROPERS entry 9 = 23 is not an atom 1 to 22"},
        {"improper type", with([](auto& o) { o.impropers[4] = 3; }),
         "CHARMM_IMPROPERS entry 5 = 3 is not a type 1 to 2"},
        {"Urey-Bradley atom", with([](auto& o) { o.urey_bradley[3] = -4; }),
         "CHARMM_UREY_BRADLEY entry 4 = -4 is not an atom 1 to 22"},
        {"Urey-Bradley type", with([](auto& o) { o.urey_bradley[8] = 0; }),
         "CHARMM_UREY_BRADLEY entry 9 = 0 is not a type 1 to 2"},
        {"CMAP atom", with([](auto& o) { o.cmap_index[4] = 99; }),
         "CHARMM_CMAP_INDEX entry 5 = 99 is not an atom 1 to 22"},
        {"CMAP type", with([](auto& o) { o.cmap_index[5] = 2; }),
         "CHARMM_CMAP_INDEX entry 6 = 2 is not a type 1 to 1"},
        {"odd resolution", with([](auto& o) { o.resolution = {15}; }),
         "CHARMM_CMAP_RESOLUTION entry 1 = 15 is not an even grid resolution of at least 4 that "
         "divides 360"},
        {"resolution below 4", with([](auto& o) { o.resolution = {2}; }),
         "CHARMM_CMAP_RESOLUTION entry 1 = 2 is not an even grid resolution"},
        {"resolution not dividing 360", with([](auto& o) { o.resolution = {14}; }),
         "CHARMM_CMAP_RESOLUTION entry 1 = 14 is not an even grid resolution"},
        {"100 CMAP types", with([](auto& o) { o.resolution.assign(100, 4); }),
         "CHARMM_CMAP_COUNT entry 2 = 100 is not a CMAP type count 0 to 99"},
    };
    for (const Refusal& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = testing::charmm_topology(c.options).write("charmm_bad");
        const Setup_result file = setup_file(path);
        EXPECT_EQ(file.ierr, 1);
        EXPECT_NE(file.out.find(bad + c.message), std::string::npos) << file.out;
        std::int32_t flag = -1;
        // The flag starts at -1, so the 0 expected next must have been written by the call: a
        // refused set-up does not count as a system.
        ext_is_setup_(&flag);
        EXPECT_EQ(flag, 0);
        // Called after a failed set-up too, so the record road starts afresh.
        ext_kestro_cleanup_();

        std::int32_t ierr = 0;
        Prmtop_struct record = record_of(path, ierr);
        if (ierr != 0)
            continue; // the record reader itself refused (too many grid sections)
        const Setup_result rec = setup_record(record);
        EXPECT_EQ(rec.ierr, 1);
        EXPECT_NE(rec.out.find(bad + c.message), std::string::npos) << rec.out;
        ext_kestro_cleanup_();
    }
    // Nothing stays behind: the good topology sets up.
    EXPECT_EQ(setup_file(testing::charmm_topology().write("charmm_good")).ierr, 0);
}

TEST_F(Charmm_system, CharmmTopologyWithoutCmapHasNoCmapTerms) {
    Charmm_options o;
    o.cmap = false;
    ASSERT_EQ(setup_file(testing::charmm_topology(o).write("charmm_nocmap")).ierr, 0);
    EXPECT_EQ(charmm_mod::cmap_term_count, 0);
    const Result r = evaluate(start());
    EXPECT_EQ(r.pot.cmap, 0.0);
    // The Urey-Bradley energy shows that the CHARMM terms are still evaluated when the CMAP
    // sections are left out.
    EXPECT_NE(r.pot.angle_ub, 0.0);
}

// MuSiC walks the direct-space pair list: a gas-phase run stops at the first call, and clean-up
// leaves the next system to locate its own surface.
TEST_F(Charmm_system, MusicNeedsAPeriodicRun) {
    ASSERT_EQ(setup_file(testing::topology_of("ala2_gas")).ierr, 0);
    // Set by hand to stand for a surface already located; the clean-up must bring it back to 0.
    music_module::init_plane = 1;
    ext_kestro_cleanup_();
    EXPECT_EQ(music_module::init_plane, 0);

    ASSERT_EQ(setup_file(testing::topology_of("ala2_gas")).ierr, 0);
    music_module::init = 1;
    state::Potential_energy_rec pot;
    std::vector<double> f(66);
    std::int32_t ierr = 0;
    ::testing::internal::CaptureStdout();
    // The guarded entry hands the fault back in ierr, so the test carries on and can read the
    // message.
    ext_energy_forces_guarded_(&pot, f.data(), &ierr);
    units::flush_all();
    const std::string said = ::testing::internal::GetCapturedStdout();
    // Put back before the checks, since the switch is global and would make later gas-phase
    // evaluations stop as well.
    music_module::init = 0;
    EXPECT_NE(ierr, 0);
    EXPECT_NE(said.find("music_force: MuSiC needs a periodic run"), std::string::npos) << said;
}

} // namespace
} // namespace kestro
