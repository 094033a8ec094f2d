// The pGM set-up: the option group, the section readers, the topology gate with its readers'
// checks, and the covalent multipoles against bond vectors and an independent pseudo-inverse.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kestro/core/run_options.h"
#include "kestro/ewald/nblist.h"
#include "kestro/ewald/unitcell.h"
#include "kestro/pgm/pol_gauss_induced.h"
#include "kestro/pgm/pol_gauss_sections.h"
#include "kestro/pgm/tests/pgm_test_system.h"
#include "lib/nxtsec.h"
#include "lib/tests/unit_capture.h"

namespace {

using namespace kestro;
using namespace kestro::testing;
namespace mp = pol_gauss_multipoles;
// The same unit number must serve the text opened by the tests and the readers they call, so both
// take it from this constant.
constexpr int unit = amoeba_topology_unit;

// One line of 16-column real fields.
std::vector<std::string> fields16(const std::vector<std::string>& values) {
    // Each value is right-aligned in its column: "0.05" gets 12 blanks before it. A value may have
    // at most 16 characters, because the unsigned width 16 - size would wrap below zero.
    std::string line;
    for (const auto& v : values)
        line += std::string(16 - v.size(), ' ') + v;
    return {line};
}

// The options and tables under test are program-wide, so they are reset on both sides of a test
// and no test depends on which one ran before it.
class Pgm_setup : public ::testing::Test {
protected:
    void SetUp() override { reset_pgm(); }
    // A verbose topology reading leaves unit 116 open. It is closed only if still open, since a
    // test may already have closed it to read the file.
    void TearDown() override {
        reset_pgm();
        if (units::is_open(116))
            units::close(116);
    }
    // Returns the stop status and the captured log; status -1 means the reading returned without
    // stopping. Nothing is reset here, so consecutive calls in one test build on each other.
    std::pair<int, std::string> read_group(const std::string& text) {
        Unit_input in(5, text);
        return stop_of([] { pol_gauss_mdin::pol_gauss_read_mdin(5); });
    }
    // The molecule's pGM topology open on the topology unit, read with ipgm 1.
    std::pair<int, std::string> read_topology(const Pgm_molecule& m,
                                              std::vector<Topology_section> extra) {
        // The topology object has to live until the reader returns, hence a named local and not a
        // temporary. The pGM options are left as the caller set them, apart from ipgm.
        Open_amoeba_topology top(pgm_system(m, std::move(extra)));
        pol_gauss_mdin::ipgm = 1;
        return stop_of([&] { pol_gauss_interface::pol_gauss_readparm(unit, m.natom()); });
    }
};

TEST_F(Pgm_setup, GroupDefaultsAndTheOneAdjustment) {
    ASSERT_EQ(read_group(" &pol_gauss pol_gauss_verbose = 2 /\n").first, -1);
    Pgm_ctrl_int_rec expect_int;
    expect_int.pol_gauss_verbose = 2;
    // Comparing the whole record shows a change to any field, not only to the one the group names.
    EXPECT_EQ(std::memcmp(&pgm_ctrl_int, &expect_int, sizeof expect_int), 0);
    const Pgm_ctrl_dbl_rec d;
    EXPECT_EQ(std::memcmp(&pgm_ctrl_dbl, &d, sizeof d), 0);
    // The comparison above takes its defaults from the record type itself, so a changed default
    // would pass it. These literals pin three of them.
    EXPECT_EQ(pgm_ctrl_dbl.ee_dsum_cut, 9.0);
    EXPECT_EQ(pgm_ctrl_dbl.scf_local_cut, 4.0);
    EXPECT_EQ(pgm_ctrl_int.scf_solv_opt, 3);

    // Counts below 2 are raised to 2 without a stop: 0, 1 and -3 all become 2, while 7 stays. The
    // 7 must stay last, because the check after the loop expects to find it still in place.
    const std::pair<int, int> niter[] = {{0, 2}, {1, 2}, {-3, 2}, {2, 2}, {7, 7}};
    for (const auto& [given, kept] : niter) {
        ASSERT_EQ(read_group(" &pol_gauss scf_cg_niter = " + std::to_string(given) + " /\n").first,
                  -1);
        EXPECT_EQ(pgm_ctrl_int.scf_cg_niter, kept) << given;
    }
    // A second reading starts from what the first left.
    ASSERT_EQ(read_group(" &pol_gauss dipole_scf_tol = 1e-4 /\n").first, -1);
    // The 7 comes from the last pass of the loop and the verbosity 2 from the first reading of the
    // test; the group just read names neither key.
    EXPECT_EQ(pgm_ctrl_int.scf_cg_niter, 7);
    EXPECT_EQ(pgm_ctrl_int.pol_gauss_verbose, 2);
}

TEST_F(Pgm_setup, BadGroupsStop) {
    // The messages are matched as fragments of the log. The misspelled key only has to be named
    // there, and the nan case ends before the closing part of its message.
    const std::pair<const char*, const char*> cases[] = {
        {" &pol_gauss scf_cg_nitr = 3 /\n", "scf_cg_nitr"},
        {" &pol_gauss ee_dsum_cut = nan /\n",
         "&pol_gauss: ee_dsum_cut = nan is not a finite number (line 1 of the group"},
        {" &pol_gauss scf_local_cut = -1.0 /\n",
         "&pol_gauss: scf_local_cut = -1 must be at least 0"},
        {" &pol_gauss ee_dsum_cut = 0 /\n", "&pol_gauss: ee_dsum_cut = 0 must be above 0"},
        {" &pol_gauss dipole_scf_init = 4 /\n",
         "&pol_gauss: dipole_scf_init = 4 must be 1, 2 or 3"},
        {" &pol_gauss scf_solv_opt = 0 /\n",
         "&pol_gauss: scf_solv_opt = 0 must be between 1 and 5"},
        {" &pol_gauss dipole_scf_init_step = 9 /\n",
         "&pol_gauss: dipole_scf_init_step = 9 must be between 1 and 8"},
        {" &pol_gauss dipole_scf_tol = 0 /\n", "&pol_gauss: dipole_scf_tol = 0 must be above 0"},
        {" &cntrl /\n", " pol_gauss_read_mdin: the &pol_gauss group was not found"},
    };
    for (const auto& [text, message] : cases) {
        // A reading starts from the values already held, so a bad value left by one case could
        // otherwise stop the next case for the wrong reason.
        reset_pgm();
        const auto [status, log] = read_group(text);
        EXPECT_EQ(status, 1) << text;
        EXPECT_NE(log.find(message), std::string::npos) << text << log;
    }
}

// The list follows the switch; with the model on its reach is max(cut, ee_dsum_cut).
TEST_F(Pgm_setup, ListSwitchesAndReach) {
    auto& uc = ewald::unitcell;
    // A full copy of the cell, taken because the loop overwrites fields that other code shares; it
    // is put back after the last case.
    const auto saved = uc;
    const double cut = run_options::boxr.cut;
    struct Case {
        int ipgm;
        double cut, dsum, local;
        int list_ipgm;
        double cutoffnb;
    };
    // With cut 8 and ee_dsum_cut 9 the reach grows to 9; with cut 10 it stays 10. With ipgm 0 the
    // larger ee_dsum_cut is ignored and the reach stays 8, and ipgm 2 counts as off for the list.
    // The local cutoff differs from one row to the next, so a value left over from the previous
    // row would show.
    const Case cases[] = {{1, 8.0, 9.0, 3.5, 1, 9.0},
                          {1, 10.0, 9.0, 4.0, 1, 10.0},
                          {0, 8.0, 9.0, 4.5, 0, 8.0},
                          {2, 8.0, 9.0, 4.0, 0, 8.0}};
    for (const auto& c : cases) {
        run_options::boxr.cut = c.cut;
        // The cell is set back to the plain cutoff in each pass, so a reach widened by the
        // previous case cannot be mistaken for the result of this one.
        uc.cutoffnb = c.cut;
        uc.skinnb = 2.0;
        uc.cutlist = c.cut + 2.0;
        uc.filter_cut = c.cut;
        pol_gauss_mdin::ipgm = c.ipgm;
        pgm_ctrl_dbl.ee_dsum_cut = c.dsum;
        pgm_ctrl_dbl.scf_local_cut = c.local;
        pol_gauss_mdin::pgm_list_setup();
        // EXPECT and not ASSERT: a failed check must not leave the test before the cell and the
        // cutoff are restored.
        EXPECT_EQ(nblist::ipgm, c.list_ipgm) << c.ipgm;
        EXPECT_EQ(nblist::scf_local_cut, c.local);
        EXPECT_EQ(uc.cutoffnb, c.cutoffnb) << c.ipgm << " " << c.cut;
        // The list cutoff keeps the skin of 2 on top of the new reach: 9 + 2 = 11 in the first
        // case.
        EXPECT_EQ(uc.cutlist, c.cutoffnb + 2.0);
        EXPECT_EQ(uc.filter_cut, c.cutoffnb);
    }
    uc = saved;
    run_options::boxr.cut = cut;
}

TEST_F(Pgm_setup, SectionReaders) {
    // The readers get a prefix and add NUM_LIST or LIST to it themselves; the scalar reader gets
    // the whole name. The integer list is split over two lines, so its reader must go on past the
    // first.
    Unit_input top(unit, join_sections({{"POL_GAUSS_X_NUM_LIST", "(I3)", {"  5"}},
                                        {"POL_GAUSS_X_LIST", "(2I4)", {"   1   2", "   3"}},
                                        {"POL_GAUSS_R_LIST", "(2F8.2)", {"    1.50   -2.25"}},
                                        {"POL_GAUSS_S ", "(E16.8)", {"  7.00000000E-02"}}}));
    // The section finder keeps state between calls, so it is reset before this text is read and
    // again once the test is done with it.
    nxtsec_reset();
    EXPECT_EQ(pol_gauss_sections::pgm_get_numlist("POL_GAUSS_X_", unit), 5);
    {
        Unit_capture log(6);
        // A missing count section means zero entries and leaves no message, unlike a missing list,
        // which stops the run further down.
        EXPECT_EQ(pol_gauss_sections::pgm_get_numlist("POL_GAUSS_Y_", unit), 0);
        EXPECT_EQ(log.text(), "");
    }
    std::vector<std::int32_t> list(3);
    // The two numbers multiply to the length of the list: 1 by 3 integers here, 2 by 1 reals
    // below. The vector is sized beforehand.
    pol_gauss_sections::pgm_read_list_data("POL_GAUSS_X_", unit, 1, 3, list);
    EXPECT_EQ(list, (std::vector<std::int32_t>{1, 2, 3}));
    std::vector<double> r(2);
    pol_gauss_sections::pgm_read_real_list_data("POL_GAUSS_R_", unit, 2, 1, r);
    EXPECT_EQ(r, (std::vector<double>{1.5, -2.25}));
    EXPECT_EQ(pol_gauss_sections::pgm_read_real_scalar("POL_GAUSS_S", unit), 0.07);
    const auto [status, log] =
        stop_of([&] { pol_gauss_sections::pgm_read_list_data("POL_GAUSS_Y_", unit, 1, 1, list); });
    EXPECT_EQ(status, 1);
    EXPECT_NE(log.find("\"POL_GAUSS_Y_LIST\" not found"), std::string::npos) << log;
    nxtsec_reset();
}

// ipgm 0 reads nothing and refuses a pGM topology (it would run with no electrostatics); 1
// needs the marker; other values stop on it and otherwise leave the readers to find their
// sections missing.
TEST_F(Pgm_setup, TopologyGate) {
    struct Case {
        int ipgm;
        bool pgm_topology;
        int status;
        const char* message;
        bool read;
    };
    const Case cases[] = {
        {0, false, -1, "", false},
        {0, true, 1,
         "POL_GAUSS style prmtop, but pgm NOT set to one\n -- the topology has a "
         "POL_GAUSS_FORCEFIELD section; set ipgm = 1 in &cntrl",
         false},
        {1, false, 1, "NOT an POL_GAUSS style prmtop, but pgm IS set to one", false},
        {1, true, -1, "", true},
        {2, false, 1, "\"POL_GAUSS_COVALENT_POINTERS_LIST\" not found", false},
        {2, true, 1, "POL_GAUSS style prmtop, but pgm NOT set to one", false},
    };
    const Pgm_molecule w = pgm_water();
    for (const auto& c : cases) {
        reset_pgm();
        // An empty set of extra sections gives a topology without the marker; the molecule is the
        // same in both variants.
        Open_amoeba_topology top(
            pgm_system(w, c.pgm_topology ? pgm_sections(w) : std::vector<Topology_section>{}));
        pol_gauss_mdin::ipgm = c.ipgm;
        const auto [status, log] =
            stop_of([&] { pol_gauss_interface::pol_gauss_readparm(unit, w.natom()); });
        EXPECT_EQ(status, c.status) << c.ipgm << c.pgm_topology << log;
        EXPECT_NE(log.find(c.message), std::string::npos) << c.ipgm << c.pgm_topology << log;
        // Three radii, one per atom of the water, serve as the sign that the tables were read.
        EXPECT_EQ(mp::r_gauss.size() == 3, c.read) << c.ipgm << c.pgm_topology;
        if (!c.read)
            continue;
        // Moment counts 2, 1, 1 become running offsets with a leading 0, so the entries of atom 1
        // are 0 and 1, that of atom 2 is 2 and that of atom 3 is 3. The partners keep atom numbers
        // that start at 1.
        EXPECT_EQ(mp::covalent_ptr, (std::vector<std::int32_t>{0, 2, 3, 4}));
        EXPECT_EQ(mp::covalent_atm, (std::vector<std::int32_t>{2, 3, 1, 1}));
        EXPECT_EQ(mp::covalent_dip, (std::vector<double>{0.05, 0.05, -0.11, -0.11}));
        // The radius is stored as twice its square: 2 * 0.72 * 0.72 = 1.0368.
        EXPECT_EQ(mp::r_gauss[0], 2.0 * 0.72 * 0.72);
        EXPECT_EQ(pol_gauss_induced::is_polarizable, (std::vector<std::int32_t>{1, 0, 0}));
    }
    // The second call finds nothing left to release and must still return normally.
    pol_gauss_interface::pol_gauss_deallocate();
    pol_gauss_interface::pol_gauss_deallocate();
    EXPECT_TRUE(mp::global_multipole.empty());
}

TEST_F(Pgm_setup, BadEntriesStopNamingSectionAndAtom) {
    struct Case {
        const char* name;
        const char* section;
        std::vector<std::string> lines;
        const char* message;
    };
    // With counts 2, 1, 1 the partner list holds two slots for atom 1, then one each for atoms 2
    // and 3. In 2 3 3 1 atom 2 names atom 3, so the moment from 1 to 2 has no reverse. In 2 2 1 1
    // atom 1 names atom 2 twice, so the moment from 2 to 1 has two.
    const Case cases[] = {
        {"negative count",
         "POL_GAUSS_COVALENT_POINTERS_LIST",
         {"       2      -1       1"},
         " POL_GAUSS_COVALENT_POINTERS_LIST: atom 2: moment count -1 is negative"},
        {"partner outside",
         "POL_GAUSS_COVALENT_ATOMS_LIST",
         {"       2       4       1       1"},
         " POL_GAUSS_COVALENT_ATOMS_LIST: atom 1: partner 4 is outside 1..3"},
        {"partner itself",
         "POL_GAUSS_COVALENT_ATOMS_LIST",
         {"       2       3       2       1"},
         " POL_GAUSS_COVALENT_ATOMS_LIST: atom 2: partner 2 is the atom itself"},
        {"no reverse",
         "POL_GAUSS_COVALENT_ATOMS_LIST",
         {"       2       3       3       1"},
         " POL_GAUSS_COVALENT_ATOMS_LIST: atom 1: the moment to atom 2 has 0 reverse moments"},
        {"two reverse",
         "POL_GAUSS_COVALENT_ATOMS_LIST",
         {"       2       2       1       1"},
         " POL_GAUSS_COVALENT_ATOMS_LIST: atom 2: the moment to atom 1 has 2 reverse moments"},
        {"moment", "POL_GAUSS_COVALENT_DIPOLES_LIST", fields16({"0.05", "0.05", "nan", "-0.11"}),
         " POL_GAUSS_COVALENT_DIPOLES_LIST: atom 2: moment 1 is not a finite number"},
        {"radius", "POL_GAUSS_RADII_LIST", fields16({"0.72", "inf", "0.45"}),
         " POL_GAUSS_RADII_LIST: atom 2: the value is not a finite number"},
        {"polarizability", "POL_GAUSS_POLARIZABILITY_LIST", fields16({"1.2", "0.0", "nan"}),
         " POL_GAUSS_POLARIZABILITY_LIST: atom 3: the value is not a finite number"},
        {"negative radius", "POL_GAUSS_RADII_LIST", fields16({"0.72", "0.45", "-0.45"}),
         " POL_GAUSS_RADII_LIST: atom 3: the radius -0.450000 is negative"},
        {"negative polarizability", "POL_GAUSS_POLARIZABILITY_LIST",
         fields16({"1.2", "-0.5", "0.0"}),
         " POL_GAUSS_POLARIZABILITY_LIST: atom 2: the polarizability -0.5 is negative"},
    };
    const Pgm_molecule w = pgm_water();
    for (const auto& c : cases) {
        reset_pgm();
        // Every case starts from a fresh set of valid sections and spoils one, so the stop can
        // only come from that entry.
        auto sections = pgm_sections(w);
        Topology_section& s = section(sections, c.section);
        s.lines = c.lines;
        // A decimal point marks a line built from 16-column reals, which needs a matching format;
        // integer lines keep the format their section already has.
        if (c.lines[0].find('.') != std::string::npos)
            s.format = "(5E16.8)";
        const auto [status, log] = read_topology(w, sections);
        EXPECT_EQ(status, 1) << c.name;
        // The reason comes right before the stop, with no read between: the paragraph the stop
        // repeats on standard error holds both.
        const std::size_t at = log.find(c.message);
        // ASSERT, because the position found is used to locate the following line.
        ASSERT_NE(at, std::string::npos) << c.name << ": " << log;
        const std::size_t next = log.find('\n', at) + 1;
        // 36 characters cover the whole line, including the blank before its newline.
        EXPECT_EQ(log.substr(next, 36), "POL_GAUSS parameter reading failed \n")
            << c.name << ": " << log;
    }
}

// The topology tables at verbosity 3, on fort.116: raw counts before they become pointers.
TEST_F(Pgm_setup, VerboseTablesGoToUnit116) {
    // The table file is opened by a relative name, so the test works in a folder of its own.
    Scratch_folder here("pgm116");
    // Must be set before the topology is read, as the tables are written during that reading.
    pgm_ctrl_int.pol_gauss_verbose = 3;
    const Pgm_molecule w = pgm_water();
    ASSERT_EQ(read_topology(w, pgm_sections(w)).first, -1);
    // Closing the unit completes the file on disk before it is read back.
    units::close(116);
    std::ifstream in("fort.116");
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // The counts appear as 2, 1, 1; written after the conversion they would be 0, 2, 3, 4.
    EXPECT_NE(text.find(" Finding covalent pointers           3\n       2       1       1\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find(" Finding polarizability           3\n"), std::string::npos) << text;
}

} // namespace
