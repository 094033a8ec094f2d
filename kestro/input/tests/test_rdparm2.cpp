#include "kestro/input/rdparm2.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <numeric>
#include <string>
#include <vector>

#include "kestro/core/memory.h"
#include "kestro/core/molecule.h"
#include "kestro/core/parms.h"
#include "kestro/core/run_options.h"
#include "kestro/core/tests/topology_text.h"
#include "kestro/ewald/unitcell.h"
#include "kestro/input/tests/topology_setup.h"
#include "kestro/methods/pimd_vars.h"
#include "lib/tests/unit_capture.h"

namespace kestro {
namespace {

namespace mm = memory_module;
using run_options::boxi;
using run_options::boxr;
using run_options::mdi;
using run_options::mdr;
using testing::exit_status_of;
using testing::Topology_section;
using testing::Unit_capture;

std::string data_path(const std::string& name) {
    return std::string(KESTRO_TEST_DATA) + "/" + name;
}

// Sections an old-style file does not have (or that need a sectioned file).
const std::vector<std::string> old_style_drops = {"ATOMIC_NUMBER", "SCEE_SCALE_FACTOR",
                                                  "SCNB_SCALE_FACTOR", "RADII", "SCREEN"};

std::vector<Topology_section> formyl() {
    return testing::split_sections(testing::slurp(data_path("topology/formyl_nme.prmtop")));
}

template <class V> std::vector<double> reals(const V& v) {
    return std::vector<double>(v.begin(), v.end());
}
template <class V> std::vector<long long> ints(const V& v) {
    return std::vector<long long>(v.begin(), v.end());
}
template <class V> std::vector<std::string> words(const V& v) {
    std::vector<std::string> out;
    for (const auto& w : v)
        out.push_back(std::string(w.data(), 4));
    return out;
}
std::vector<double> inverted(std::vector<double> v) {
    for (double& x : v)
        x = x != 0 ? 1.0 / x : 0.0;
    return v;
}
// Fixed 4-column words of a (20a4) section.
std::vector<std::string> words_of(const Topology_section& s, std::size_t n) {
    std::vector<std::string> out;
    for (const auto& l : s.lines)
        for (std::size_t c = 0; c + 4 <= l.size() && out.size() < n; c += 4)
            out.push_back(l.substr(c, 4));
    return out;
}
// Column c of a list of tuples of width w.
std::vector<long long> column_of(const std::vector<long long>& tuples, std::size_t w,
                                 std::size_t c) {
    std::vector<long long> out;
    for (std::size_t k = c; k < tuples.size(); k += w)
        out.push_back(tuples[k]);
    return out;
}

class Rdparm2 : public ::testing::Test {
protected:
    void SetUp() override { testing::reset_topology_state(); }
    void TearDown() override { testing::release_topology(); }

    // Reads the text as the topology: the error flag, or -(exit status) when the run ended.
    int read(const std::string& text) {
        const std::string path = testing::temp_path("top");
        std::ofstream(path, std::ios::binary) << text;
        std::int32_t ierr = 0;
        const int status = exit_status_of([&] { ierr = testing::load_topology(path); });
        std::remove(path.c_str());
        return status == -1 ? ierr : -status;
    }
    int read(const std::vector<Topology_section>& s) { return read(testing::join_sections(s)); }
};

// Every view and table against the file, parsed independently.
void expect_formyl(const std::vector<Topology_section>& f) {
    auto sec = [&](const char* name) {
        return testing::section(const_cast<std::vector<Topology_section>&>(f), name);
    };
    auto num = [&](const char* name) {
        std::vector<double> out;
        for (const auto& t : testing::tokens(sec(name)))
            out.push_back(std::stod(t));
        return out;
    };
    const auto& m = mm::memory;
    ASSERT_EQ(m.natom, 6);
    EXPECT_EQ(words(mm::atom_name), words_of(sec("ATOM_NAME"), 6));
    EXPECT_EQ(reals(mm::charge), num("CHARGE"));
    EXPECT_EQ(reals(mm::mass), num("MASS"));
    EXPECT_EQ(reals(mm::massinv), inverted(num("MASS")));
    EXPECT_EQ(ints(mm::atom_type_index), testing::ints_of(sec("ATOM_TYPE_INDEX")));
    EXPECT_EQ(ints(mm::number_excluded_atoms), testing::ints_of(sec("NUMBER_EXCLUDED_ATOMS")));
    EXPECT_EQ(ints(mm::nonbonded_parm_index), testing::ints_of(sec("NONBONDED_PARM_INDEX")));
    EXPECT_EQ(words(mm::residue_label), words_of(sec("RESIDUE_LABEL"), 2));
    // The closing entry is natom + 1.
    EXPECT_EQ(ints(mm::residue_pointer), (std::vector<long long>{1, 4, 7}));
    EXPECT_EQ(reals(parms::rk), num("BOND_FORCE_CONSTANT"));
    EXPECT_EQ(reals(parms::req), num("BOND_EQUIL_VALUE"));
    EXPECT_EQ(reals(parms::tk), num("ANGLE_FORCE_CONSTANT"));
    EXPECT_EQ(reals(parms::teq), num("ANGLE_EQUIL_VALUE"));
    EXPECT_EQ(reals(parms::pk), num("DIHEDRAL_FORCE_CONSTANT"));
    EXPECT_EQ(reals(parms::pn), num("DIHEDRAL_PERIODICITY"));
    EXPECT_EQ(reals(parms::phase), num("DIHEDRAL_PHASE"));
    EXPECT_EQ(reals(parms::solty), num("SOLTY"));
    EXPECT_EQ(reals(parms::cn1), num("LENNARD_JONES_ACOEF"));
    EXPECT_EQ(reals(parms::cn2), num("LENNARD_JONES_BCOEF"));
    EXPECT_EQ(ints(mm::excluded_atoms_list), testing::ints_of(sec("EXCLUDED_ATOMS_LIST")));
    EXPECT_EQ(words(mm::velmo_atom_type), words_of(sec("VELMO_ATOM_TYPE"), 6));
    EXPECT_EQ(words(mm::tree_chain_classification), words_of(sec("TREE_CHAIN_CLASSIFICATION"), 6));
    EXPECT_EQ(ints(mm::join_array), testing::ints_of(sec("JOIN_ARRAY")));

    struct List {
        const char* name;
        std::vector<mm::Int_view> columns;
    };
    const List lists[] = {
        {"BONDS_INC_HYDROGEN",
         {mm::bonds_inc_hydrogen_1, mm::bonds_inc_hydrogen_2, mm::bonds_inc_hydrogen_type}},
        {"BONDS_WITHOUT_HYDROGEN",
         {mm::bonds_without_hydrogen_1, mm::bonds_without_hydrogen_2,
          mm::bonds_without_hydrogen_type}},
        {"ANGLES_INC_HYDROGEN",
         {mm::angles_inc_hydrogen_1, mm::angles_inc_hydrogen_2, mm::angles_inc_hydrogen_3,
          mm::angles_inc_hydrogen_type}},
        {"ANGLES_WITHOUT_HYDROGEN",
         {mm::angles_without_hydrogen_1, mm::angles_without_hydrogen_2,
          mm::angles_without_hydrogen_3, mm::angles_without_hydrogen_type}},
        {"DIHEDRALS_INC_HYDROGEN",
         {mm::dihedrals_inc_hydrogen_1, mm::dihedrals_inc_hydrogen_2, mm::dihedrals_inc_hydrogen_3,
          mm::dihedrals_inc_hydrogen_4, mm::dihedrals_inc_hydrogen_type}},
        {"DIHEDRALS_WITHOUT_HYDROGEN",
         {mm::dihedrals_without_hydrogen_1, mm::dihedrals_without_hydrogen_2,
          mm::dihedrals_without_hydrogen_3, mm::dihedrals_without_hydrogen_4,
          mm::dihedrals_without_hydrogen_type}},
    };
    for (const List& l : lists) {
        SCOPED_TRACE(l.name);
        const auto tuples = testing::ints_of(sec(l.name));
        for (std::size_t c = 0; c < l.columns.size(); ++c)
            EXPECT_EQ(ints(l.columns[c]), column_of(tuples, l.columns.size(), c));
    }
    // One molecule of all atoms.
    EXPECT_EQ(mdi.nspm, 1);
    EXPECT_EQ(ints(mm::atoms_per_molecule), (std::vector<long long>{6}));
    const auto masses = num("MASS");
    EXPECT_DOUBLE_EQ(mdr.tmass, std::accumulate(masses.begin(), masses.end(), 0.0));
    EXPECT_DOUBLE_EQ(mdr.tmassinv, 1.0 / mdr.tmass);
    EXPECT_DOUBLE_EQ(mm::x(m.molecule_mass_off), mdr.tmass);
    const auto& mol = molecule::mol_info;
    EXPECT_EQ(ints(mol.atom_residue), (std::vector<long long>{1, 1, 1, 2, 2, 2}));
    EXPECT_EQ(ints(mol.molecule_atom_count), (std::vector<long long>{6, 0}));
    EXPECT_EQ(reals(mol.atom_massinv), reals(mm::massinv));
}

TEST_F(Rdparm2, SectionedFileReadsBackExactly) {
    const auto f = formyl();
    Unit_capture log(6);
    ASSERT_EQ(read(f), 0);
    EXPECT_EQ(log.text(), "");
    expect_formyl(f);
    EXPECT_EQ(mm::ix(mm::memory.atomicnumber_off), 1);
    EXPECT_EQ(ints(mm::atomicnumber), (std::vector<long long>{6, 8, 1, 7, 1, 6}));
    EXPECT_EQ(reals(parms::one_scee), (std::vector<double>(2, 0.8333333333333334)));
    EXPECT_EQ(reals(parms::one_scnb), (std::vector<double>(2, 0.5)));
    // Without generalized Born nothing is read into (or reserved for) the radii.
    EXPECT_TRUE(mm::radii.empty());
    EXPECT_EQ(mdi.lj1264, 0);
    EXPECT_EQ(mdi.plj1264, 0);
}

TEST_F(Rdparm2, OldStyleTwinReadsTheSameArrays) {
    const auto f = formyl();
    const std::string old = testing::old_style(f, old_style_drops);
    Unit_capture log(6);
    ASSERT_EQ(read(old), 0);
    expect_formyl(f);
    // Not in the file: the flag word says so and the view is left as it was.
    EXPECT_EQ(mm::ix(mm::memory.atomicnumber_off), 0);
    EXPECT_EQ(ints(mm::atomicnumber), (std::vector<long long>(6, 0)));
    EXPECT_EQ(reals(parms::one_scee), (std::vector<double>(2, 0.8333333333333334)));
    EXPECT_EQ(reals(parms::one_scnb), (std::vector<double>(2, 0.5)));
}

TEST_F(Rdparm2, MissingRequiredSectionsAreRefused) {
    struct Case {
        const char* section;
        std::function<void()> options;
    };
    const auto none = [] {};
    const Case cases[] = {
        {"ATOM_NAME", none},
        {"CHARGE", none},
        {"MASS", none},
        {"ATOM_TYPE_INDEX", none},
        {"NUMBER_EXCLUDED_ATOMS", none},
        {"NONBONDED_PARM_INDEX", none},
        {"RESIDUE_LABEL", none},
        {"RESIDUE_POINTER", none},
        {"BOND_FORCE_CONSTANT", none},
        {"BOND_EQUIL_VALUE", none},
        {"ANGLE_FORCE_CONSTANT", none},
        {"ANGLE_EQUIL_VALUE", none},
        {"DIHEDRAL_FORCE_CONSTANT", none},
        {"DIHEDRAL_PERIODICITY", none},
        {"DIHEDRAL_PHASE", none},
        {"SOLTY", none},
        {"LENNARD_JONES_ACOEF", none},
        {"LENNARD_JONES_BCOEF", none},
        {"BONDS_INC_HYDROGEN", none},
        {"BONDS_WITHOUT_HYDROGEN", none},
        {"ANGLES_INC_HYDROGEN", none},
        {"ANGLES_WITHOUT_HYDROGEN", none},
        {"DIHEDRALS_INC_HYDROGEN", none},
        {"DIHEDRALS_WITHOUT_HYDROGEN", none},
        {"EXCLUDED_ATOMS_LIST", none},
        {"HBOND_ACOEF", none},
        {"HBOND_BCOEF", none},
        {"HBCUT", none},
        {"VELMO_ATOM_TYPE", none},
        {"TREE_CHAIN_CLASSIFICATION", none},
        {"JOIN_ARRAY", none},
        {"IROTAT", none},
        {"RADII", [] { mdi.igb = 1; }},
        {"SCREEN", [] { mdi.hybridgb = 1; }},
        {"LENNARD_JONES_CCOEF", [] { mdi.lj1264 = 1; }},
        {"EXPVDWMODEL_BETA", [] { mdi.vdwmodel = 1; }},
        {"POLARIZABILITY", [] { mdi.ipol = 1; }},
        {"TI_MASS", [] { pimd_vars::itimass = 1; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.section);
        SetUp();
        c.options();
        auto f = formyl();
        for (auto& s : f)
            if (s.name == c.section)
                testing::remove_section(f, c.section);
        Unit_capture log(6);
        EXPECT_EQ(read(f), 1);
        // The section's refusal first; an option that asked for it says so after it.
        EXPECT_EQ(log.text().rfind(
                      "ERROR: Flag \"" + std::string(c.section) + "\" not found in PARM file\n", 0),
                  0u)
            << log.text();
        TearDown();
    }
}

// A periodic variant: two molecules (atoms 1-3 and 4-6).
std::vector<Topology_section> periodic_formyl(const std::vector<long long>& sizes = {3, 3},
                                              long long nspm = 2) {
    auto f = formyl();
    testing::set_pointer(f, 28, 1); // ifbox
    Topology_section sp{"SOLVENT_POINTERS", "(3I8)", testing::int_lines({1, nspm, 2})};
    Topology_section apm{"ATOMS_PER_MOLECULE", "(10I8)", testing::int_lines(sizes)};
    Topology_section box{"BOX_DIMENSIONS",
                         "(5E16.8)",
                         {"  9.00000000E+01  3.00000000E+01  3.00000000E+01  3.00000000E+01"}};
    testing::insert_section(f, "RADII", sp);
    testing::insert_section(f, "RADII", apm);
    testing::insert_section(f, "RADII", box);
    return f;
}

TEST_F(Rdparm2, PeriodicMoleculesAndBox) {
    ewald::unitcell.cell_lengths = {31.0, 32.0, 33.0};
    boxi.ntb = 1;
    mdi.ntp = 1;
    ASSERT_EQ(read(periodic_formyl()), 0);
    EXPECT_EQ(mdi.nspm, 2);
    EXPECT_EQ(ints(mm::atoms_per_molecule), (std::vector<long long>{3, 3}));
    const auto masses = testing::numbers(testing::join_sections(formyl()), "MASS");
    const auto& m = mm::memory;
    EXPECT_DOUBLE_EQ(mm::x(m.molecule_mass_off), masses[0] + masses[1] + masses[2]);
    EXPECT_DOUBLE_EQ(mm::x(m.molecule_mass_off + 1), masses[3] + masses[4] + masses[5]);
    // The box comes from the unit cell, not from the file.
    EXPECT_EQ(boxr.box, (std::array<double, 3>{31.0, 32.0, 33.0}));
    EXPECT_EQ(ints(molecule::mol_info.molecule_atom_count), (std::vector<long long>{3, 3}));

    SetUp();
    boxi.ntb = 0;
    boxr.box = {1, 2, 3};
    ASSERT_EQ(read(periodic_formyl()), 0);
    EXPECT_EQ(boxr.box, (std::array<double, 3>{0, 0, 0}));
}

TEST_F(Rdparm2, OldStylePeriodicFileConsumesTheBoxLine) {
    // The polarizabilities follow the box line: read in order only when the box line was taken.
    mdi.ipol = 1;
    auto f = periodic_formyl();
    Topology_section pol{"POLARIZABILITY",
                         "(5E16.8)",
                         {"  1.00000000E+00  2.00000000E+00  3.00000000E+00  4.00000000E+00"
                          "  5.00000000E+00",
                          "  6.00000000E+00"}};
    testing::insert_section(f, "RADII", pol);
    ASSERT_EQ(read(testing::old_style(f, old_style_drops)), 0);
    EXPECT_EQ(mdi.nspm, 2);
    EXPECT_EQ(reals(mm::polarizability), (std::vector<double>{1, 2, 3, 4, 5, 6}));
}

TEST_F(Rdparm2, OptionDependentSections) {
    auto with = [](std::vector<Topology_section> f, Topology_section s) {
        testing::insert_section(f, "BONDS_INC_HYDROGEN", std::move(s));
        return f;
    };
    const std::vector<std::string> ten_reals = {
        "  1.00000000E+00  2.00000000E+00  3.00000000E+00  4.00000000E+00  5.00000000E+00",
        "  6.00000000E+00  7.00000000E+00  8.00000000E+00  9.00000000E+00  1.00000000E+01"};
    const Topology_section ccoef{"LENNARD_JONES_CCOEF", "(5E16.8)", ten_reals};
    const auto cn1 = testing::numbers(testing::join_sections(formyl()), "LENNARD_JONES_ACOEF");
    const auto cn2 = testing::numbers(testing::join_sections(formyl()), "LENNARD_JONES_BCOEF");
    auto halved = [](std::vector<double> v) {
        for (double& x : v)
            x *= 0.5;
        return v;
    };

    // vdwscale scales the A and B coefficients only.
    boxr.vdwscale = 0.5;
    ASSERT_EQ(read(with(formyl(), ccoef)), 0);
    EXPECT_EQ(reals(parms::cn1), halved(cn1));
    EXPECT_EQ(reals(parms::cn2), halved(cn2));
    EXPECT_EQ(mdi.lj1264, 1); // decided from the topology
    EXPECT_EQ(reals(parms::cn6), testing::numbers(testing::join_sections(with(formyl(), ccoef)),
                                                  "LENNARD_JONES_CCOEF"));

    // lj1264 0: the section is not looked at.
    SetUp();
    mdi.lj1264 = 0;
    ASSERT_EQ(read(with(formyl(), ccoef)), 0);
    EXPECT_EQ(reals(parms::cn6), std::vector<double>(10, 0.0));

    // Pairwise C4 terms: plj1264 1 without DCOEF stays 1 and DVALUE is still read.
    SetUp();
    mdi.plj1264 = 1;
    auto f = formyl();
    testing::set_pointer(f, 33, 2); // c4pairwise
    ASSERT_EQ(
        read(with(f,
                  {"LENNARD_JONES_DVALUE", "(1E16.8)", {"  2.50000000E+00", "  3.50000000E+00"}})),
        0);
    EXPECT_EQ(mdi.plj1264, 1);
    EXPECT_EQ(reals(parms::cn8), (std::vector<double>{2.5, 3.5}));
    EXPECT_EQ(ints(parms::cn7), std::vector<long long>(6, 0));

    SetUp();
    testing::set_pointer(f, 33, 1);
    ASSERT_EQ(read(with(f, {"LENNARD_JONES_DCOEF", "(2I8)", {"       1       2", "       3"}})), 0);
    EXPECT_EQ(mdi.plj1264, 1);
    EXPECT_EQ(ints(parms::cn7), (std::vector<long long>{1, 2, 3}));

    // Exponential van der Waals tables.
    SetUp();
    mdi.vdwmodel = 1;
    f = formyl();
    for (const char* name : {"EXPVDWMODEL_BETA", "EXPVDWMODEL_A", "EXPVDWMODEL_B"})
        f = with(f, {name, "(5E16.8)", ten_reals});
    boxr.vdwscale = 0.5;
    ASSERT_EQ(read(f), 0);
    EXPECT_EQ(reals(parms::cn3), reals(parms::cn5));
    EXPECT_EQ(parms::cn4(10), 10.0);

    // Stored scale factors are inverted, 0 stays 0.
    SetUp();
    f = formyl();
    testing::section(f, "SCEE_SCALE_FACTOR").lines = {"  1.20000000E+00  0.00000000E+00"};
    testing::section(f, "SCNB_SCALE_FACTOR").lines = {"  4.00000000E+00  2.00000000E+00"};
    ASSERT_EQ(read(f), 0);
    EXPECT_EQ(reals(parms::one_scee), (std::vector<double>{0.8333333333333334, 0.0}));
    EXPECT_EQ(reals(parms::one_scnb), (std::vector<double>{0.25, 0.5}));

    // Generalized Born with a cap of kind 5 reads the radii.
    SetUp();
    mdi.igb = 1;
    f = formyl();
    testing::set_pointer(f, 30, 5);
    ASSERT_EQ(read(f), 0);
    EXPECT_EQ(reals(mm::radii), testing::numbers(testing::join_sections(f), "RADII"));
    EXPECT_EQ(reals(mm::screen), testing::numbers(testing::join_sections(f), "SCREEN"));

    // A solvent cap.
    SetUp();
    f = formyl();
    testing::set_pointer(f, 30, 1);
    f = with(f, {"CAP_INFO", "(10I8)", {"       4"}});
    f = with(f, {"CAP_INFO2",
                 "(5E16.8)",
                 {"  1.20000000E+01  1.00000000E+00  2.00000000E+00  3.00000000E+00"}});
    ASSERT_EQ(read(f), 0);
    EXPECT_EQ(boxi.natcap, 4);
    EXPECT_EQ(boxr.cutcap, 12.0);
    EXPECT_EQ(boxr.zcap, 3.0);

    // Polarisation 1: the damping factors are not looked for.
    SetUp();
    mdi.ipol = 1;
    f = with(formyl(), {"POLARIZABILITY", "(5E16.8)", {ten_reals[0], ten_reals[1].substr(0, 16)}});
    ASSERT_EQ(read(f), 0);
    EXPECT_EQ(reals(mm::polarizability), (std::vector<double>{1, 2, 3, 4, 5, 6}));
    EXPECT_TRUE(mm::dampfactor.empty());
}

TEST_F(Rdparm2, DerivedValues) {
    const auto base = formyl();
    const auto charges = testing::numbers(testing::join_sections(base), "CHARGE");
    auto halved = charges;
    for (double& q : halved)
        q /= 2;

    boxr.dielc = 4;
    ASSERT_EQ(read(base), 0);
    EXPECT_EQ(reals(mm::charge), halved);

    // Implicit solvent keeps the charges; so does a dielectric constant that is not positive.
    for (auto preset : std::vector<std::function<void()>>{[] {
                                                              boxr.dielc = 4;
                                                              mdi.igb = 1;
                                                          },
                                                          [] { boxr.dielc = 0; }}) {
        SetUp();
        preset();
        ASSERT_EQ(read(base), 0);
        EXPECT_EQ(reals(mm::charge), charges);
    }

    // Hydrogen-bond cut-offs: 0 -> 1e-10 -> 1e10, 2 -> 0.5.
    SetUp();
    auto f = base;
    testing::set_pointer(f, 20, 2);
    testing::section(f, "NONBONDED_PARM_INDEX").lines[0] =
        "      -1       2       4       7       2       3       5       8       4       5";
    testing::section(f, "HBOND_ACOEF").lines = {"  0.00000000E+00  0.00000000E+00"};
    testing::section(f, "HBOND_BCOEF").lines = {"  0.00000000E+00  0.00000000E+00"};
    testing::section(f, "HBCUT").lines = {"  0.00000000E+00  2.00000000E+00"};
    ASSERT_EQ(read(f), 0);
    EXPECT_EQ(reals(parms::hbcut), (std::vector<double>{1e10, 0.5}));

    // Mass integration: mass m + lambda (t - m), derivative (t - m) over it; a massless atom
    // has derivative 0.
    SetUp();
    pimd_vars::itimass = 1;
    mdr.clambda = 0.5;
    f = base;
    testing::set_pointer(f, 31, 1); // the massless atom is an extra point
    testing::section(f, "MASS").lines = {
        "  1.00000000E+00  2.00000000E+00  0.00000000E+00  4.00000000E+00  5.00000000E+00",
        "  6.00000000E+00"};
    testing::insert_section(f, "",
                            {"TI_MASS",
                             "(5E16.8)",
                             {"  3.00000000E+00  2.00000000E+00  0.00000000E+00  8.00000000E+00  "
                              "5.00000000E+00",
                              "  1.00000000E+01"}});
    ASSERT_EQ(read(f), 0);
    EXPECT_EQ(reals(mm::mass), (std::vector<double>{2, 2, 0, 6, 5, 8}));
    EXPECT_EQ(reals(pimd_vars::dmdlm), (std::vector<double>{1, 0, 0, 4.0 / 6, 0, 0.5}));
    EXPECT_EQ(reals(mm::massinv), (std::vector<double>{0.5, 0.5, 0, 1.0 / 6, 0.2, 0.125}));
    EXPECT_EQ(mdr.tmass, 23.0);
}

struct Refusal {
    const char* name;
    std::function<void(std::vector<Topology_section>&)> mutate;
    std::function<void()> options;
    int result; // error flag, or -(exit status)
    std::string log;
};

TEST_F(Rdparm2, Refusals) {
    auto set = [](const char* section, std::vector<long long> values) {
        return [=](std::vector<Topology_section>& f) {
            testing::set_ints(testing::section(f, section), values);
        };
    };
    auto none = [] {};
    const std::string bad = "ERROR: Bad topology file. ";
    const std::string atoms = " is not an atom offset 3*(i-1) of an atom i = 1 to 6\n";
    const Refusal cases[] = {
        {"bond atom not a multiple of 3", set("BONDS_INC_HYDROGEN", {0, 6, 2, 10, 12, 2}), none,
         1, bad + "BONDS_INC_HYDROGEN entry 4 = 10" + atoms},
        {"bond atom past the last atom", set("BONDS_WITHOUT_HYDROGEN", {0, 3, 1, 0, 18, 3, 9, 15, 3}),
         none, 1, bad + "BONDS_WITHOUT_HYDROGEN entry 5 = 18" + atoms},
        {"negative bond atom", set("BONDS_INC_HYDROGEN", {-3, 6, 2, 9, 12, 2}), none, 1,
         bad + "BONDS_INC_HYDROGEN entry 1 = -3" + atoms},
        {"bond type 0", set("BONDS_INC_HYDROGEN", {0, 6, 0, 9, 12, 2}), none, 1,
         bad + "BONDS_INC_HYDROGEN entry 3 = 0 is not a type 1 to 3\n"},
        {"bond type past the table", set("BONDS_INC_HYDROGEN", {0, 6, 2, 9, 12, 4}), none, 1,
         bad + "BONDS_INC_HYDROGEN entry 6 = 4 is not a type 1 to 3\n"},
        {"angle type past the table",
         set("ANGLES_WITHOUT_HYDROGEN", {3, 0, 9, 1, 0, 9, 15, 4}), none, 1,
         bad + "ANGLES_WITHOUT_HYDROGEN entry 8 = 4 is not a type 1 to 3\n"},
        {"negative second dihedral atom", set("DIHEDRALS_WITHOUT_HYDROGEN", {3, -3, 9, 15, 1}),
         none, 1, bad + "DIHEDRALS_WITHOUT_HYDROGEN entry 2 = -3" + atoms},
        {"signed fourth dihedral atom past the last atom",
         set("DIHEDRALS_WITHOUT_HYDROGEN", {3, 0, 9, -18, 1}), none, 1,
         bad + "DIHEDRALS_WITHOUT_HYDROGEN entry 4 = -18" + atoms},
        {"dihedral type past the table", set("DIHEDRALS_WITHOUT_HYDROGEN", {3, 0, 9, 15, 3}),
         none, 1, bad + "DIHEDRALS_WITHOUT_HYDROGEN entry 5 = 3 is not a type 1 to 2\n"},
        {"atom type past ntypes", set("ATOM_TYPE_INDEX", {1, 2, 3, 4, 5, 1}), none, 1,
         bad + "ATOM_TYPE_INDEX entry 5 = 5 is not a type 1 to 4\n"},
        {"atom type 0", set("ATOM_TYPE_INDEX", {0, 2, 3, 4, 3, 1}), none, 1,
         bad + "ATOM_TYPE_INDEX entry 1 = 0 is not a type 1 to 4\n"},
        {"pair index 0", set("NONBONDED_PARM_INDEX", {1, 2, 4, 7, 2, 3, 5, 8, 4, 5, 6, 9, 7, 8, 0, 10}),
         none, 1,
         bad + "NONBONDED_PARM_INDEX entry 15 = 0 is not a pair type 1 to 10 or a 10-12 type -1 to 0\n"},
        {"pair index past nttyp", set("NONBONDED_PARM_INDEX", {11, 2, 4, 7, 2, 3, 5, 8, 4, 5, 6, 9, 7, 8, 9, 10}),
         none, 1,
         bad + "NONBONDED_PARM_INDEX entry 1 = 11 is not a pair type 1 to 10 or a 10-12 type -1 to 0\n"},
        {"10-12 pair index without 10-12 types",
         set("NONBONDED_PARM_INDEX", {-1, 2, 4, 7, 2, 3, 5, 8, 4, 5, 6, 9, 7, 8, 9, 10}), none, 1,
         bad + "NONBONDED_PARM_INDEX entry 1 = -1 is not a pair type 1 to 10 or a 10-12 type -1 to 0\n"},
        {"first residue not at atom 1", set("RESIDUE_POINTER", {2, 4}), none, 1,
         bad + "RESIDUE_POINTER entry 1 = 2 is not 1\n"},
        {"residue pointers not increasing", set("RESIDUE_POINTER", {1, 1}), none, 1,
         bad + "RESIDUE_POINTER entry 2 = 1 is not an atom 2 to 6\n"},
        {"residue past the last atom", set("RESIDUE_POINTER", {1, 7}), none, 1,
         bad + "RESIDUE_POINTER entry 2 = 7 is not an atom 2 to 6\n"},
        {"negative excluded-atom count", set("NUMBER_EXCLUDED_ATOMS", {5, 4, -3, 2, 1, 1}), none,
         1, bad + "NUMBER_EXCLUDED_ATOMS entry 3 = -3 is not a count of 0 or more\n"},
        {"excluded-atom counts past the list", set("NUMBER_EXCLUDED_ATOMS", {5, 4, 3, 2, 1, 2}),
         none, 1,
         bad + "NUMBER_EXCLUDED_ATOMS entries add up to 17, more than the 16 entries of "
               "EXCLUDED_ATOMS_LIST\n"},
        {"excluded atom past the last atom",
         set("EXCLUDED_ATOMS_LIST", {2, 3, 4, 5, 6, 3, 4, 5, 6, 4, 5, 6, 5, 6, 7, 0}), none, 1,
         bad + "EXCLUDED_ATOMS_LIST entry 15 = 7 is not an atom 0 to 6\n"},
        {"negative excluded atom",
         set("EXCLUDED_ATOMS_LIST", {-2, 3, 4, 5, 6, 3, 4, 5, 6, 4, 5, 6, 5, 6, 6, 0}), none, 1,
         bad + "EXCLUDED_ATOMS_LIST entry 1 = -2 is not an atom 0 to 6\n"},
        // Counts shifted with their sum kept hand one atom's partners to its neighbour.
        {"exclusion counts shifted left", set("NUMBER_EXCLUDED_ATOMS", {4, 5, 3, 2, 1, 1}), none,
         1,
         bad + "EXCLUDED_ATOMS_LIST excludes the pair of atoms 2 and 6 twice: entry 5 (of atom 2) "
               "and entry 9 (of atom 2)\n"},
        {"exclusion counts shifted right", set("NUMBER_EXCLUDED_ATOMS", {5, 3, 4, 2, 1, 1}), none,
         1,
         bad + "EXCLUDED_ATOMS_LIST excludes the pair of atoms 3 and 6 twice: entry 9 (of atom 3) "
               "and entry 12 (of atom 3)\n"},
        {"an atom excluded from itself",
         set("EXCLUDED_ATOMS_LIST", {2, 3, 4, 5, 6, 2, 4, 5, 6, 4, 5, 6, 5, 6, 6, 0}), none, 1,
         bad + "EXCLUDED_ATOMS_LIST entry 6 = 2 excludes atom 2 from itself "
               "(NUMBER_EXCLUDED_ATOMS gives it entries 6 to 9)\n"},
        {"a pair listed under both its atoms",
         set("EXCLUDED_ATOMS_LIST", {2, 3, 4, 5, 6, 3, 4, 5, 6, 4, 5, 6, 5, 6, 6, 1}), none, 1,
         bad + "EXCLUDED_ATOMS_LIST excludes the pair of atoms 1 and 6 twice: entry 5 (of atom 1) "
               "and entry 16 (of atom 6)\n"},
        {"a pair listed under its higher atom only",
         [](auto& f) {
             testing::set_ints(testing::section(f, "NUMBER_EXCLUDED_ATOMS"), {4, 4, 3, 2, 1, 2});
             testing::set_ints(testing::section(f, "EXCLUDED_ATOMS_LIST"),
                               {2, 3, 4, 5, 3, 4, 5, 6, 4, 5, 6, 5, 6, 0, 1, 5});
         },
         none, 0, ""},
        {"a bond length below 0",
         [](auto& f) {
             testing::section(f, "BOND_EQUIL_VALUE").lines = {
                 "  1.22900000E+00 -1.00000000E+00  1.33500000E+00"};
         },
         none, 1, bad + "BOND_EQUIL_VALUE entry 2 = -1 is not a bond length of 0 or more\n"},
        // A length of 0 is a spring pulling two atoms together (a harmonic oscillator), but an
        // angle with that bond as an arm has no direction where the spring holds them.
        {"a bond length of 0 under an angle",
         [](auto& f) {
             testing::section(f, "BOND_EQUIL_VALUE").lines = {
                 "  1.22900000E+00  0.00000000E+00  1.33500000E+00"};
         },
         none, 1,
         bad + "BOND_EQUIL_VALUE entry 2 = 0 is not a bond length above 0, and BONDS_INC_HYDROGEN "
               "term 1 of that type (atoms 1 and 3) is an arm of ANGLES_INC_HYDROGEN term 1, an "
               "angle without a direction there\n"},
        {"a bond length of 0 under no angle",
         [](auto& f) {
             testing::section(f, "BOND_EQUIL_VALUE").lines = {
                 "  1.22900000E+00  0.00000000E+00  1.33500000E+00"};
             for (const int slot : {5, 6, 14})
                 testing::set_pointer(f, slot, 0);
             testing::section(f, "ANGLES_INC_HYDROGEN").lines = {""};
             testing::section(f, "ANGLES_WITHOUT_HYDROGEN").lines = {""};
         },
         none, 0, ""},
        {"a negative bond force constant",
         [](auto& f) {
             testing::section(f, "BOND_FORCE_CONSTANT").lines = {
                 "  5.70000000E+02 -5.53000000E+02  4.90000000E+02"};
         },
         none, 1,
         bad + "BOND_FORCE_CONSTANT entry 2 = -553 is not a finite number of 0 or more\n"},
        // The 0 place holder stands alone; among real partners it would leave a pair unexcluded.
        {"a 0 among an atom's exclusions",
         [](auto& f) {
             testing::set_ints(testing::section(f, "NUMBER_EXCLUDED_ATOMS"), {4, 4, 3, 2, 1, 2});
             testing::set_ints(testing::section(f, "EXCLUDED_ATOMS_LIST"),
                               {2, 3, 4, 5, 3, 4, 5, 6, 4, 5, 6, 5, 6, 6, 1, 0});
         },
         none, 1,
         bad + "EXCLUDED_ATOMS_LIST entry 16 = 0 stands among the 2 exclusions of atom 6 "
               "(NUMBER_EXCLUDED_ATOMS gives it entries 15 to 16): 0 is only the place holder of "
               "an atom with none, its sole entry\n"},
        {"dihedral periodicity 0",
         [](auto& f) {
             testing::section(f, "DIHEDRAL_PERIODICITY").lines = {"  2.00000000E+00  0.00000000E+00"};
         },
         none, 1,
         bad + "DIHEDRAL_PERIODICITY entry 2 = 0 is not a whole periodicity of 1 or more "
               "(negative when a further term follows)\n"},
        {"dihedral periodicity 2.5",
         [](auto& f) {
             testing::section(f, "DIHEDRAL_PERIODICITY").lines = {"  2.50000000E+00  2.00000000E+00"};
         },
         none, 1,
         bad + "DIHEDRAL_PERIODICITY entry 1 = 2.5 is not a whole periodicity of 1 or more "
               "(negative when a further term follows)\n"},
        {"dihedral periodicity -0.5 opening a chain",
         [](auto& f) {
             testing::section(f, "DIHEDRAL_PERIODICITY").lines = {" -5.00000000E-01  2.00000000E+00"};
         },
         none, 1,
         bad + "DIHEDRAL_PERIODICITY entry 1 = -0.5 is not a whole periodicity of 1 or more "
               "(negative when a further term follows)\n"},
        {"dihedral periodicity within 0.001 of a whole one",
         [](auto& f) {
             testing::section(f, "DIHEDRAL_PERIODICITY").lines = {" -2.99950000E+00  3.00000000E+00"};
         },
         none, 0, ""},
        // A negative periodicity adds the next type to its dihedrals: a type of its own dihedrals
        // would then count twice there.
        {"a negative periodicity before a type in use",
         [](auto& f) {
             testing::section(f, "DIHEDRAL_PERIODICITY").lines = {" -2.00000000E+00  3.00000000E+00"};
             testing::set_ints(testing::section(f, "DIHEDRALS_WITHOUT_HYDROGEN"), {3, 0, 9, 15, 2});
         },
         none, 1,
         bad + "DIHEDRAL_PERIODICITY entry 1 = -2 is not a periodicity of 1 or more: negative, it "
               "adds type 2 as a further term to each dihedral of type 1, and type 2 is the own "
               "type of DIHEDRALS_WITHOUT_HYDROGEN term 1\n"},
        {"last dihedral type opens a chain",
         [](auto& f) {
             testing::section(f, "DIHEDRAL_PERIODICITY").lines = {
                 "  2.00000000E+00 -2.00000000E+00"};
         },
         none, 1,
         bad + "DIHEDRAL_PERIODICITY of the last type 2 is negative: a further term of a type "
               "that does not exist\n"},
        {"more hydrogen-bond types than the tables hold",
         [](auto& f) { testing::set_pointer(f, 20, 201); }, none, 1,
         bad + "POINTERS count nphb = 201 is more than the 200 hydrogen-bond types the tables "
               "hold\n"},
        {"no molecules", [](auto& f) { f = periodic_formyl({}, 0); }, none, 1,
         bad + "SOLVENT_POINTERS molecule count nspm = 0 is not 1 to 6 (natom)\n"},
        {"more molecules than atoms", [](auto& f) { f = periodic_formyl({1, 1, 1, 1, 1, 1, 1}, 7); },
         none, 1, bad + "SOLVENT_POINTERS molecule count nspm = 7 is not 1 to 6 (natom)\n"},
        {"molecule sizes past natom", [](auto& f) { f = periodic_formyl({3, 4}); }, none, 1,
         bad + "ATOMS_PER_MOLECULE entries 1 to 2 add up to 7, more than natom = 6\n"},
        {"negative molecule size", [](auto& f) { f = periodic_formyl({-1, 3}); }, none, 1,
         bad + "ATOMS_PER_MOLECULE entry 1 = -1 is not a size of 0 or more\n"},
        {"molecule sizes short of natom under pressure control",
         [](auto& f) { f = periodic_formyl({3, 2}); }, [] { mdi.ntp = 1; }, -1,
         "Error: Bad topology file. Sum of ATOMS_PER_MOLECULE does not equal NATOM.\n"},
        {"sectioned periodic file without box dimensions",
         [](auto& f) {
             f = periodic_formyl();
             testing::remove_section(f, "BOX_DIMENSIONS");
         },
         none, 0, ""},
        {"molecule sizes short of natom without it", [](auto& f) { f = periodic_formyl({3, 2}); },
         none, 1, bad + "ATOMS_PER_MOLECULE entries 1 to 2 add up to 5, not natom = 6\n"},
        {"lj1264 1 without the C coefficients", [](auto&) {}, [] { mdi.lj1264 = 1; }, 1,
         "ERROR: Flag \"LENNARD_JONES_CCOEF\" not found in PARM file\n lj1264 = 1 asks for the "
         "12-6-4 terms, whose coefficients this topology has no section for: give lj1264 = -1 "
         "(the terms when the topology has them) or 0\n"},
        {"non-zero 10-12 coefficient",
         [](auto& f) {
             testing::set_pointer(f, 20, 1);
             testing::section(f, "HBOND_ACOEF").lines = {"  1.00000000E+00"};
             testing::section(f, "HBOND_BCOEF").lines = {"  1.00000000E+00"};
             testing::section(f, "HBCUT").lines = {"  1.00000000E+00"};
         },
         none, -1,
         " Found a non-zero 10-12 coefficient, but source was not compiled with -DHAS_10_12.\n"
         " If you are using a pre-1994 force field, you will need to re-compile with this "
         "flag.\n"},
        {"GB with a solvent cap",
         [](auto& f) {
             testing::set_pointer(f, 30, 1);
             testing::insert_section(f, "RADII", {"CAP_INFO", "(10I8)", {"       4"}});
             testing::insert_section(f, "RADII", {"CAP_INFO2", "(5E16.8)", {"  1.20000000E+01  1.00000000E+00  2.00000000E+00  3.00000000E+00"}});
         },
         [] { mdi.igb = 1; }, -1, " GB/PB calculations are incompatible with spherical solvent caps\n -- IFCAP of the topology's POINTERS section is 1\n"},
        {"PB with polarisation", [](auto&) {}, [] {
             mdi.ipb = 1;
             mdi.ipol = 1;
         },
         -1, " GB/PB calculations are incompatible with polarizable force fields (the topology's "
             "IPOL is 1, with igb or ipb set)\n"},
        {"CHARMM topology",
         [](auto& f) {
             testing::insert_section(f, "ATOM_NAME", {"FORCE_FIELD_TYPE", "(i2,a78)", {" 1 CHARMM  36"}});
         },
         none, 1, "ERROR: Flag \"CHARMM_UREY_BRADLEY_COUNT\" not found in PARM file\n"},
        {"CMAP terms",
         [](auto& f) {
             testing::insert_section(f, "ATOM_NAME", {"CMAP_COUNT", "(2I8)", {"       1       1"}});
         },
         none, 1, "ERROR: Flag \"CMAP_RESOLUTION\" not found in PARM file\n"},
        {"charge not a number",
         [](auto& f) {
             testing::section(f, "CHARGE").lines[0] =
                 "  9.11115000E+00             NaN  1.82223000E+00 -7.28892000E+00  3.64446000E+00";
         },
         none, 1, bad + "CHARGE entry 2 = nan is not a finite number\n"},
        {"a charge beyond any force field",
         [](auto& f) {
             testing::section(f, "CHARGE").lines[0] =
                 "  9.11115000E+00        1.0E+300  1.82223000E+00 -7.28892000E+00  3.64446000E+00";
         },
         none, 1,
         bad + "CHARGE entry 2 = 1e+300 is larger than any such parameter (at most 18222.3)\n"},
        {"negative mass",
         [](auto& f) {
             testing::section(f, "MASS").lines[0] =
                 "  1.20100000E+01 -1.60000000E+01  1.00800000E+00  1.40100000E+01  1.00800000E+00";
         },
         none, 1, bad + "MASS entry 2 = -16 is not a finite number of 0 or more\n"},
        {"infinite Lennard-Jones coefficient",
         [](auto& f) {
             auto& lines = testing::section(f, "LENNARD_JONES_ACOEF").lines;
             lines[0].replace(0, 16, "             Inf");
         },
         none, 1, bad + "LENNARD_JONES_ACOEF entry 1 = inf is not a finite number\n"},
        {"signed third and fourth dihedral atoms are kept",
         set("DIHEDRALS_WITHOUT_HYDROGEN", {3, 0, -9, -15, 1}), none, 0, ""},
    };
    for (const Refusal& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        c.options();
        auto f = formyl();
        c.mutate(f);
        Unit_capture log(6);
        Unit_capture err(0); // the run-ending refusals are written here too
        EXPECT_EQ(read(f), c.result);
        EXPECT_EQ(log.text(), c.log);
        TearDown();
    }
    // The signed entries are stored as read.
    SetUp();
    auto f = formyl();
    testing::set_ints(testing::section(f, "DIHEDRALS_WITHOUT_HYDROGEN"), {3, 0, -9, -15, 1});
    ASSERT_EQ(read(f), 0);
    EXPECT_EQ(mm::dihedrals_without_hydrogen_3(1), -9);
    EXPECT_EQ(mm::dihedrals_without_hydrogen_4(1), -15);
}

// Every section holds exactly the values its POINTERS count implies: a fixed-format read would
// fill a short one with zeros and leave the rest of a long one unread.
TEST_F(Rdparm2, SectionsHoldTheCountsOfThePointers) {
    struct Case {
        const char* name;
        std::function<void(std::vector<Topology_section>&)> mutate;
        std::string refusal; // empty: read
    };
    auto lines = [](auto& f, const char* name) -> auto& {
        return testing::section(f, name).lines;
    };
    const Case cases[] = {
        {"a charge line dropped", [&](auto& f) { lines(f, "CHARGE").pop_back(); },
         "Section CHARGE holds 5 values, 6 expected (NATOM)"},
        {"the last angle constant cut",
         [&](auto& f) { lines(f, "ANGLE_FORCE_CONSTANT")[0].resize(32); },
         "Section ANGLE_FORCE_CONSTANT holds 2 values, 3 expected (NUMANG)"},
        {"NBONH 0 over its list", [](auto& f) { testing::set_pointer(f, 3, 0); },
         "Section BONDS_INC_HYDROGEN holds 6 values, 0 expected (3*NBONH)"},
        {"a type line repeated 1000 times",
         [&](auto& f) {
             auto& l = lines(f, "ATOM_TYPE_INDEX");
             l.insert(l.end(), 1000, l[0]);
         },
         "Section ATOM_TYPE_INDEX holds 6006 values, 6 expected (NATOM)"},
        {"a name too many", [&](auto& f) { lines(f, "ATOM_NAME")[0] += "C7  "; },
         "Section ATOM_NAME holds 7 values, 6 expected (NATOM)"},
        {"a blank charge field made up at the end",
         [&](auto& f) {
             auto& l = lines(f, "CHARGE");
             l[0].replace(16, 16, std::string(16, ' '));
             l[1] += "  1.00000000E+00";
         },
         "holds 4 values where its layout puts 5 on every line but the last"},
        {"a blank last name is a name", [&](auto& f) { lines(f, "ATOM_NAME")[0].resize(20); }, ""},
        // Texts are read by their fields: a column lost or added shifts every later name.
        {"a name line a column long", [&](auto& f) { lines(f, "ATOM_NAME")[0].insert(4, " "); },
         "Section ATOM_NAME line 13 is 25 columns long where its 4-column texts make it 24"},
        {"a name line a column short", [&](auto& f) { lines(f, "ATOM_NAME")[0].erase(3, 1); },
         "Section ATOM_NAME line 13 is 23 columns long where its 4-column texts make it 24"},
        // The label after a label a column wide starts behind the blank it pushed along.
        {"a first residue label a column wide",
         [&](auto& f) { lines(f, "RESIDUE_LABEL")[0] = "FOR  NME "; },
         "Section RESIDUE_LABEL line 37 is 9 columns long where its 4-column texts make it 8"},
        // Blanks after the last name move none.
        {"blanks after the names", [&](auto& f) { lines(f, "ATOM_NAME")[0] += "  "; }, ""},
        {"names of eight columns, read by their layout",
         [&](auto& f) {
             auto& s = testing::section(f, "ATOM_NAME");
             s.format = "(10a8)";
             s.lines = {"C1      O2      H3      N4      H5      C6      "};
         },
         ""},
        {"an eight-column name past four characters",
         [&](auto& f) {
             auto& s = testing::section(f, "ATOM_NAME");
             s.format = "(10a8)";
             s.lines = {"C1      O2      H3      N4      H5      C6LONG  "};
         },
         "Section ATOM_NAME entry 6 \"C6LONG\" is longer than the 4 characters a name holds"},
        // Left-justified numbers with the trailing blanks stripped are whole.
        {"left-justified charges stripped",
         [&](auto& f) {
             for (std::string& l : lines(f, "CHARGE")) {
                 std::string out;
                 for (std::size_t c = 0; c < l.size(); c += 16) {
                     std::string field = l.substr(c, 16);
                     field.erase(0, field.find_first_not_of(' '));
                     out += field + std::string(16 - field.size(), ' ');
                 }
                 l = out.substr(0, out.find_last_not_of(' ') + 1);
             }
         },
         ""},
        // Read as 1.8, the charges would no longer add up to the molecule's.
        {"the last charge cut inside its digits", [&](auto& f) { lines(f, "CHARGE")[1] = "  1.8"; },
         "Section CHARGE value \"1.8\" at column 3 is cut by the end of its line (its field runs "
         "to column 16)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        auto f = formyl();
        c.mutate(f);
        Unit_capture log(6);
        Unit_capture err(0);
        EXPECT_EQ(read(f), c.refusal.empty() ? 0 : -1);
        if (!c.refusal.empty()) {
            EXPECT_NE(log.text().find(c.refusal), std::string::npos) << log.text();
            EXPECT_NE(log.text().find(" in file '"), std::string::npos) << log.text();
        }
        TearDown();
    }
}

// A topology written with CRLF line ends reads as the same file with LF ends.
TEST_F(Rdparm2, CrlfLineEndsReadAsLf) {
    const auto f = formyl();
    std::string text;
    for (char ch : testing::join_sections(f))
        text += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
    Unit_capture log(6);
    ASSERT_EQ(read(text), 0) << log.text();
    expect_formyl(f);
}

// A UTF-8 byte order mark before the version line is passed over, as in the option file.
TEST_F(Rdparm2, ByteOrderMarkBeforeTheVersionLine) {
    const auto f = formyl();
    Unit_capture log(6);
    ASSERT_EQ(read("\xEF\xBB\xBF" + testing::join_sections(f)), 0) << log.text();
    expect_formyl(f);
}

TEST_F(Rdparm2, ImplicitSolventNeedsASectionedFile) {
    mdi.igb = 1;
    Unit_capture log(6);
    Unit_capture err(0);
    EXPECT_EQ(read(testing::old_style(formyl(), old_style_drops)), -1);
    EXPECT_EQ(log.text(), " GB/PB calculations now require a new-style prmtop file\n");
    EXPECT_EQ(err.text(), log.text());
}

// The shared test systems against values taken from their files by independent parsing.
TEST_F(Rdparm2, SharedSystems) {
    struct System {
        const char* folder;
        int natom, nres;
        bool periodic;
        double net_charge; // electron charges
        double box;        // cubic edge (A)
    };
    const System systems[] = {{"ala2_gas", 22, 3, false, 0.0, 0},
                              {"ala2_water", 2218, 735, true, 0.0, 28.694},
                              {"villin_gas", 582, 35, false, 2.0, 0},
                              {"water_box_large", 21480, 7160, true, 0.0, 61.0}};
    for (const System& s : systems) {
        SCOPED_TRACE(s.folder);
        SetUp();
        const std::string path = data_path(std::string(s.folder) + "/system.top");
        auto f = testing::split_sections(testing::slurp(path));
        const auto p = testing::ints_of(testing::section(f, "POINTERS"));
        const auto charges = testing::numbers(testing::join_sections(f), "CHARGE");
        const auto masses = testing::numbers(testing::join_sections(f), "MASS");
        if (s.periodic)
            testing::prepare_ewald(s.box, true);

        Unit_capture log(6);
        std::int32_t ierr = -1;
        ASSERT_EQ(exit_status_of([&] { ierr = testing::load_topology(path); }), -1);
        ASSERT_EQ(ierr, 0);
        const auto& m = mm::memory;
        EXPECT_EQ(m.natom, s.natom);
        EXPECT_EQ(m.nres, s.nres);
        EXPECT_EQ(m.natom, p[0]);
        EXPECT_EQ(m.nbonh, p[2]);
        EXPECT_EQ(m.ntheth, p[4]);
        EXPECT_EQ(m.nbona, p[12]);
        EXPECT_EQ(m.ntheta, p[13]);
        // Dihedral lists grow by the extra Fourier terms only.
        EXPECT_GE(m.nphih, p[6]);
        EXPECT_GE(m.nphia, p[14]);
        EXPECT_EQ(mm::residue_pointer(m.nres + 1), m.natom + 1);

        const double q = std::accumulate(charges.begin(), charges.end(), 0.0);
        const double total_mass = std::accumulate(masses.begin(), masses.end(), 0.0);
        EXPECT_NEAR(std::accumulate(mm::charge.begin(), mm::charge.end(), 0.0), q, 1e-9);
        EXPECT_NEAR(q / 18.2223, s.net_charge, 1e-3);
        EXPECT_NEAR(mdr.tmass, total_mass, 1e-9 * total_mass);
        EXPECT_NEAR(std::accumulate(mm::mass.begin(), mm::mass.end(), 0.0), total_mass,
                    1e-9 * total_mass);
        if (s.periodic) {
            const auto sp = testing::ints_of(testing::section(f, "SOLVENT_POINTERS"));
            EXPECT_EQ(mdi.nspm, sp[1]);
            EXPECT_EQ(ints(mm::atoms_per_molecule),
                      testing::ints_of(testing::section(f, "ATOMS_PER_MOLECULE")));
        } else {
            EXPECT_EQ(mdi.nspm, 1);
        }
        TearDown();
    }
}

} // namespace
} // namespace kestro
