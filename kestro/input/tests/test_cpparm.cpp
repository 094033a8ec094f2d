/*
 * Checks that a topology handed over as a record in memory sets up the engine just as the same
 * topology read from a file does, and is refused with the same messages when it is faulty. Fixture
 * files are split into named sections by a small parser that shares nothing with the engine's
 * readers; a test may edit the sections and then turn them into text for the file road or into a
 * record for the other. Either road fills global state, which is copied into a snapshot for
 * comparison. Because that state is global, it has to be reset before each load and options set
 * after the reset.
 */
#include "kestro/input/cpparm.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "kestro/core/charmm_mod.h"
#include "kestro/core/ew_cntrl.h"
#include "kestro/core/file_io_dat.h"
#include "kestro/core/prmtop_type.h"
#include "kestro/ewald/unitcell.h"
#include "kestro/input/tests/topology_setup.h"
#include "kestro/terms/term_links.h"
#include "lib/tests/unit_capture.h"

namespace kestro {
namespace {

namespace mm = memory_module;
namespace ro = run_options;
using prmtop_type::Prmtop_struct;
using testing::exit_status_of;
using testing::slurp;
using testing::Unit_capture;

// ---- Sectioned topology text, parsed here independently of the engine's readers ----

struct Section {
    // The format keeps its parentheses, as in (10I8), because text_of writes it directly behind
    // %FORMAT.
    std::string name, format;
    std::vector<std::string> lines;
};
using Sections = std::vector<Section>;

// Data lines go to the section opened last. Whatever stands before the first %FLAG, such as the
// version line, is dropped, and text_of writes a version line of its own.
Sections sections_of(const std::string& text) {
    Sections out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("%FLAG ", 0) == 0) {
            std::string name = line.substr(6);
            // Flag names may be padded with blanks to the line's width; they are cut so that find
            // can compare names exactly.
            name.erase(name.find_last_not_of(' ') + 1);
            out.push_back({name, "", {}});
        } else if (line.rfind("%FORMAT", 0) == 0 && !out.empty()) {
            out.back().format = line.substr(7);
        } else if (!out.empty()) {
            // Blank lines are kept as well, since a section without values still has one data
            // line.
            out.back().lines.push_back(line);
        }
    }
    return out;
}

// The reverse of sections_of: an unedited section comes out with its data lines unchanged, so a
// fault test changes just the section it edits.
std::string text_of(const Sections& sections) {
    std::string text = "%VERSION  VERSION_STAMP = V0001.000  DATE = 03/14/24  09:26:53\n";
    for (const Section& s : sections) {
        text += "%FLAG " + s.name + "\n%FORMAT" + s.format + "\n";
        for (const std::string& l : s.lines)
            text += l + "\n";
    }
    return text;
}

// Returns a pointer into the vector, valid while no section is added or removed, and null when the
// name is absent. Optional sections are tested for null; required ones are dereferenced at once.
Section* find(Sections& sections, const std::string& name) {
    for (Section& s : sections)
        if (s.name == name)
            return &s;
    return nullptr;
}

// Splits at white space and not at column positions, so it suits numbers with a blank between
// them; names, which may touch each other, go through words.
std::vector<std::string> tokens(const Section& s) {
    std::vector<std::string> out;
    for (const std::string& l : s.lines) {
        std::istringstream in(l);
        for (std::string t; in >> t;)
            out.push_back(t);
    }
    return out;
}

std::vector<std::int32_t> ints(const Section& s) {
    std::vector<std::int32_t> v;
    for (const std::string& t : tokens(s))
        v.push_back(std::stoi(t));
    return v;
}

// stod also reads the NAN and INF that set_reals prints, so the fault cases with such values reach
// the record too.
std::vector<double> reals(const Section& s) {
    std::vector<double> v;
    for (const std::string& t : tokens(s))
        v.push_back(std::stod(t));
    return v;
}

// n names of 4 columns, blank-padded.
std::vector<char> words(const Section& s, std::int64_t n) {
    std::string all;
    for (std::string l : s.lines) {
        // Fills a line whose trailing blanks were stripped up to whole names: 6 characters become
        // 8, so the next line starts on a name boundary.
        l.resize((l.size() + 3) / 4 * 4, ' ');
        all += l;
    }
    // Brings the text to exactly n names, 24 characters for 6 atoms, adding blanks or cutting the
    // surplus.
    all.resize(static_cast<std::size_t>(4 * n), ' ');
    return {all.begin(), all.end()};
}

// Rewrites a section's values in the layout the file uses for its kind.
void set_ints(Section& s, const std::vector<std::int32_t>& v) {
    // The format is replaced along with the values, because the text must match the layout written
    // here whatever the section had before.
    s.format = "(10I8)";
    s.lines.clear();
    std::string line;
    for (std::size_t i = 0; i < v.size(); ++i) {
        char field[16];
        std::snprintf(field, sizeof field, "%8d", v[i]);
        line += field;
        // A line ends after the tenth value or after the last one, so 12 values give lines of 10
        // and 2.
        if ((i + 1) % 10 == 0 || i + 1 == v.size()) {
            s.lines.push_back(line);
            line.clear();
        }
    }
    // An empty list still gets one blank line, the form in which the file stores a section without
    // values.
    if (v.empty())
        s.lines.push_back("");
}

void set_reals(Section& s, const std::vector<double>& v) {
    // Eight decimals may round a value. That does not part the roads, because the record is built
    // from the same printed text as the file.
    s.format = "(5E16.8)";
    s.lines.clear();
    std::string line;
    for (std::size_t i = 0; i < v.size(); ++i) {
        char field[32];
        std::snprintf(field, sizeof field, "%16.8E", v[i]);
        line += field;
        if ((i + 1) % 5 == 0 || i + 1 == v.size()) {
            s.lines.push_back(line);
            line.clear();
        }
    }
    if (v.empty())
        s.lines.push_back("");
}

// The array is released first, since one that is already allocated cannot be allocated again. An
// empty v gives an allocated array without entries, which differs from the released array that
// stands for an absent section.
template <class T> void put(Allocatable<T>& a, const std::vector<T>& v) {
    a.release();
    ASSERT_TRUE(a.allocate(static_cast<std::int64_t>(v.size())));
    std::copy(v.begin(), v.end(), a.begin());
}

// The record a reader of the file would fill: every section in the file, as it stands.
Prmtop_struct record_of(Sections sections) {
    // The sections are taken by value because find needs a list it may hand out writable pointers
    // into.
    Prmtop_struct r;
    std::vector<std::int32_t> p = ints(*find(sections, "POINTERS"));
    // A file may carry fewer than 33 counts; those it leaves out become 0.
    p.resize(33, 0);
    // The order is that of the POINTERS section and must not change, as entry k goes to the k-th
    // address. The entry at index 10 is nnb and at index 11 nres, the two that the fault cases
    // edit.
    std::int32_t* counts[] = {
        &r.natom,       &r.ntypes,      &r.nbonh,       &r.mbona,       &r.ntheth,
        &r.mtheta,      &r.nphih,       &r.mphia,       &r.pointers_9,  &r.nparm,
        &r.nnb,         &r.nres,        &r.nbona,       &r.ntheta,      &r.nphia,
        &r.numbnd,      &r.numang,      &r.nptra,       &r.natyp,       &r.nphb,
        &r.pointers_21, &r.pointers_22, &r.pointers_23, &r.pointers_24, &r.pointers_25,
        &r.pointers_26, &r.pointers_27, &r.ifbox,       &r.nmxrs,       &r.ifcap,
        &r.numextra,    &r.ncopy,       &r.c4pairwise};
    for (int k = 0; k < 33; ++k)
        *counts[k] = p[k];
    r.title = find(sections, "TITLE")->lines.at(0);
    // Present in the periodic fixture only; without the section the record keeps its initial
    // values.
    if (Section* s = find(sections, "SOLVENT_POINTERS")) {
        const auto v = ints(*s);
        std::copy(v.begin(), v.end(), r.solvent_pointers);
    }
    if (Section* s = find(sections, "IPOL"))
        r.ipol = ints(*s).at(0);

    const std::map<std::string, Allocatable<std::int32_t> Prmtop_struct::*> int_arrays = {
        {"ATOMIC_NUMBER", &Prmtop_struct::atomic_number},
        {"ATOM_TYPE_INDEX", &Prmtop_struct::atom_type_index},
        {"NUMBER_EXCLUDED_ATOMS", &Prmtop_struct::number_excluded_atoms},
        {"NONBONDED_PARM_INDEX", &Prmtop_struct::nonbonded_parm_index},
        {"RESIDUE_POINTER", &Prmtop_struct::residue_pointer},
        {"BONDS_INC_HYDROGEN", &Prmtop_struct::bonds_inc_hydrogen},
        {"BONDS_WITHOUT_HYDROGEN", &Prmtop_struct::bonds_without_hydrogen},
        {"ANGLES_INC_HYDROGEN", &Prmtop_struct::angles_inc_hydrogen},
        {"ANGLES_WITHOUT_HYDROGEN", &Prmtop_struct::angles_without_hydrogen},
        {"DIHEDRALS_INC_HYDROGEN", &Prmtop_struct::dihedrals_inc_hydrogen},
        {"DIHEDRALS_WITHOUT_HYDROGEN", &Prmtop_struct::dihedrals_without_hydrogen},
        {"EXCLUDED_ATOMS_LIST", &Prmtop_struct::excluded_atoms_list},
        {"JOIN_ARRAY", &Prmtop_struct::join_array},
        {"IROTAT", &Prmtop_struct::irotat},
        {"ATOMS_PER_MOLECULE", &Prmtop_struct::atoms_per_molecule},
    };
    // Maps each section name to the record member it fills, so that one loop can serve them all.
    const std::map<std::string, Allocatable<double> Prmtop_struct::*> real_arrays = {
        {"CHARGE", &Prmtop_struct::charge},
        {"MASS", &Prmtop_struct::mass},
        {"BOND_FORCE_CONSTANT", &Prmtop_struct::bond_force_constant},
        {"BOND_EQUIL_VALUE", &Prmtop_struct::bond_equil_value},
        {"ANGLE_FORCE_CONSTANT", &Prmtop_struct::angle_force_constant},
        {"ANGLE_EQUIL_VALUE", &Prmtop_struct::angle_equil_value},
        {"DIHEDRAL_FORCE_CONSTANT", &Prmtop_struct::dihedral_force_constant},
        {"DIHEDRAL_PERIODICITY", &Prmtop_struct::dihedral_periodicity},
        {"DIHEDRAL_PHASE", &Prmtop_struct::dihedral_phase},
        {"SCEE_SCALE_FACTOR", &Prmtop_struct::scee_scale_factor},
        {"SCNB_SCALE_FACTOR", &Prmtop_struct::scnb_scale_factor},
        {"SOLTY", &Prmtop_struct::solty},
        {"LENNARD_JONES_ACOEF", &Prmtop_struct::lennard_jones_acoef},
        {"LENNARD_JONES_BCOEF", &Prmtop_struct::lennard_jones_bcoef},
        {"HBOND_ACOEF", &Prmtop_struct::hbond_acoef},
        {"HBOND_BCOEF", &Prmtop_struct::hbond_bcoef},
        {"HBCUT", &Prmtop_struct::hbcut},
        {"RADII", &Prmtop_struct::radii},
        {"SCREEN", &Prmtop_struct::screen},
        {"POLARIZABILITY", &Prmtop_struct::polarizability},
    };
    // The second value is the number of names to expect, so this table can be built only after the
    // counts above are in the record.
    const std::map<std::string, std::pair<Allocatable<char> Prmtop_struct::*, std::int32_t>>
        word_arrays = {
            {"ATOM_NAME", {&Prmtop_struct::atom_name, r.natom}},
            {"RESIDUE_LABEL", {&Prmtop_struct::residue_label, r.nres}},
            {"VELMO_ATOM_TYPE", {&Prmtop_struct::velmo_atom_type, r.natom}},
            {"TREE_CHAIN_CLASSIFICATION", {&Prmtop_struct::tree_chain_classification, r.natom}},
        };
    // Sections in none of the three tables are passed over here, among them those handled above.
    // An array whose section is not in the file stays unallocated, which is how the record says
    // that it is absent.
    for (const Section& s : sections) {
        if (auto it = int_arrays.find(s.name); it != int_arrays.end())
            put(r.*(it->second), ints(s));
        else if (auto it = real_arrays.find(s.name); it != real_arrays.end())
            put(r.*(it->second), reals(s));
        else if (auto it = word_arrays.find(s.name); it != word_arrays.end())
            put(r.*(it->second.first), words(s, it->second.second));
    }
    return r;
}

std::string fixture_text(const std::string& name) {
    return slurp(std::string(KESTRO_TEST_DATA) + "/" + name);
}
// Six atoms in two residues, not periodic: small enough to edit single entries by index.
const char* const gas = "topology/formyl_nme.prmtop";
// A periodic system of 2218 atoms in 733 molecules, for the checks that need a box and molecule
// sizes.
const char* const water = "ala2_water/system.top";

// ---- The two roads into the engine ----

// The set-up order of the in-memory road; the error flag of the first stage that failed.
std::int32_t load_record(const Prmtop_struct& record) {
    // The order is fixed: cpparm1 stores the counts, the layout step sizes the work arrays from
    // them, and cpparm2 fills those arrays. Going on after a failed stage would lay out or fill
    // arrays from counts that were refused.
    std::int32_t ierr = 0;
    cpparm1(record, ierr);
    if (ierr != 0)
        return ierr;
    // A failed layout is reported as 1, so the caller sees it as one more refusal.
    if (!testing::lay_out_and_allocate())
        return 1;
    // The spans are formed only now, because the work arrays get their address and size in the
    // allocation just before.
    cpparm2({mm::x.data(), static_cast<std::size_t>(mm::x.size())},
            {mm::ix.data(), static_cast<std::size_t>(mm::ix.size())},
            {mm::ih.data(), static_cast<std::size_t>(mm::ih.size())}, record, ierr);
    return ierr;
}

// The file road reads by path, so the text goes through a temporary file.
std::int32_t load_file(const std::string& text) {
    const std::string path = testing::temp_path("top");
    // The unnamed stream closes at the end of this statement, so the whole text is written before
    // load_topology opens the path.
    std::ofstream(path, std::ios::binary) << text;
    const std::int32_t ierr = testing::load_topology(path);
    std::remove(path.c_str());
    return ierr;
}

// What a set-up leaves behind, for comparing the roads.
struct Engine_state {
    // Holds copies and no views, because the next reset releases the arrays while the first road's
    // results are still needed.
    mm::Memory_rec memory;
    ro::Mdi_rec mdi;
    ro::Mdr_rec mdr;
    ro::Boxi_rec boxi;
    ro::Boxr_rec boxr;
    std::vector<double> x;
    std::vector<std::int32_t> ix;
    std::vector<std::string> ih;
    std::map<std::string, std::vector<double>> tables;
    std::vector<std::int32_t> cn7, ipn, molecule_atom_count, atom_residue;
    std::vector<double> atom_massinv;
    std::string title;
    std::int32_t charmm_active, polarizable, induced, nttyp, numbnd, numang, nptra, nphb;
};

// Copies a table into a vector that outlives the release of the table.
template <class T> std::vector<T> values(const Allocatable<T>& a) {
    return {a.begin(), a.end()};
}

// Has to be called before the next reset. The parameter tables are stored under their names, so
// that a mismatch can be reported by table.
Engine_state snapshot() {
    Engine_state s{};
    s.memory = mm::memory;
    s.mdi = ro::mdi;
    s.mdr = ro::mdr;
    s.boxi = ro::boxi;
    s.boxr = ro::boxr;
    s.x = values(mm::x);
    s.ix = values(mm::ix);
    for (const Word4& w : mm::ih)
        s.ih.emplace_back(w.view());
    using namespace parms;
    const std::pair<const char*, Real_table*> tables[] = {{"rk", &rk},
                                                          {"req", &req},
                                                          {"tk", &tk},
                                                          {"teq", &teq},
                                                          {"pk", &pk},
                                                          {"pn", &pn},
                                                          {"phase", &phase},
                                                          {"one_scnb", &one_scnb},
                                                          {"one_scee", &one_scee},
                                                          {"gams", &gams},
                                                          {"gamc", &gamc},
                                                          {"cn1", &cn1},
                                                          {"cn2", &cn2},
                                                          {"cn3", &cn3},
                                                          {"cn4", &cn4},
                                                          {"cn5", &cn5},
                                                          {"cn6", &cn6},
                                                          {"cn8", &cn8},
                                                          {"solty", &solty},
                                                          {"asol", &asol},
                                                          {"bsol", &bsol},
                                                          {"hbcut", &hbcut}};
    for (const auto& [name, t] : tables)
        s.tables[name] = values(*t);
    s.cn7 = values(cn7);
    s.ipn = values(ipn);
    s.molecule_atom_count = values(molecule::mol_info.molecule_atom_count);
    s.atom_residue = values(molecule::mol_info.atom_residue);
    s.atom_massinv = values(molecule::mol_info.atom_massinv);
    s.title = std::string(file_io_dat::title.view());
    s.charmm_active = charmm_mod::charmm_active;
    s.polarizable = ewald::ewcntrl.polarizable;
    s.induced = ewald::ewcntrl.induced;
    s.nttyp = nttyp;
    s.numbnd = numbnd;
    s.numang = numang;
    s.nptra = nptra;
    s.nphb = nphb;
    return s;
}

// Compares the raw bytes, so a field added to a record is covered without a change here. It suits
// plain records only, and it is stricter than ==: 0.0 and -0.0 count as different, while identical
// NaN patterns count as equal.
template <class T> bool same_bytes(const T& a, const T& b) {
    return std::memcmp(&a, &b, sizeof(T)) == 0;
}

// Uses expectations that do not stop the test, so one run lists all the parts in which the two
// states differ. Reals are compared exactly, without a tolerance, as both roads should do the same
// arithmetic on the same input.
void expect_same(const Engine_state& a, const Engine_state& b, const std::string& what) {
    EXPECT_TRUE(same_bytes(a.memory, b.memory)) << what << ": memory record";
    EXPECT_TRUE(same_bytes(a.mdi, b.mdi)) << what << ": mdi";
    EXPECT_TRUE(same_bytes(a.mdr, b.mdr)) << what << ": mdr";
    EXPECT_TRUE(same_bytes(a.boxi, b.boxi)) << what << ": boxi";
    EXPECT_TRUE(same_bytes(a.boxr, b.boxr)) << what << ": boxr";
    EXPECT_EQ(a.x, b.x) << what << ": x";
    EXPECT_EQ(a.ix, b.ix) << what << ": ix";
    EXPECT_EQ(a.ih, b.ih) << what << ": ih";
    for (const auto& [name, t] : a.tables)
        EXPECT_EQ(t, b.tables.at(name)) << what << ": parms::" << name;
    EXPECT_EQ(a.cn7, b.cn7) << what << ": cn7";
    EXPECT_EQ(a.ipn, b.ipn) << what << ": ipn";
    EXPECT_EQ(a.molecule_atom_count, b.molecule_atom_count) << what << ": molecule counts";
    EXPECT_EQ(a.atom_residue, b.atom_residue) << what << ": atom residues";
    EXPECT_EQ(a.atom_massinv, b.atom_massinv) << what << ": molecule masses";
    EXPECT_EQ(a.title, b.title) << what << ": title";
    EXPECT_EQ(std::vector({a.charmm_active, a.polarizable, a.induced, a.nttyp, a.numbnd, a.numang,
                           a.nptra, a.nphb}),
              std::vector({b.charmm_active, b.polarizable, b.induced, b.nttyp, b.numbnd, b.numang,
                           b.nptra, b.nphb}))
        << what << ": charmm_active, polarizable, induced, nttyp, numbnd, numang, nptra, nphb";
}

class Cpparm : public ::testing::Test {
protected:
    // Tests that load more than once call fresh again before each load, since a load leaves its
    // counts, tables and options in global records.
    void SetUp() override { fresh(); }
    void TearDown() override { testing::release_topology(); }
    // Plain-run options; the 12-6-4 switches off so that neither road has to resolve them.
    void fresh() {
        testing::reset_topology_state();
        ro::mdi.lj1264 = 0;
        ro::mdi.plj1264 = 0;
        // Title and memory record are cleared too, so that what a snapshot shows comes from the
        // load just made and not from the one before.
        file_io_dat::title = {};
        mm::memory = {};
    }
    // Runs a road with mexit turned into an exception: the error flag, 100 + exit status when the
    // road ended the run.
    std::int32_t guarded(const std::function<std::int32_t()>& road) {
        // Separates the two ways of failing: a road that returns with its flag set gives 1, while
        // one that ends the run with status 1 gives 101. A test that expects 1 therefore also
        // checks that control came back to the caller. A negative status means that no exit was
        // asked for.
        std::int32_t ierr = 0;
        const int status = exit_status_of([&] { ierr = road(); });
        return status >= 0 ? 100 + status : ierr;
    }
};

// ---- Tests ----

TEST_F(Cpparm, RecordRoadLeavesTheEngineAsTheFileRoadApartFromTheListedDifferences) {
    struct Case {
        const char* name;
        std::function<void()> options;
    };
    const Case cases[] = {
        {"plain run", [] {}},
        {"generalized Born with a dielectric",
         [] {
             ro::mdi.igb = 1;
             ro::boxr.dielc = 4.0;
         }},
        {"constant pressure", [] { ro::mdi.ntp = 1; }},
    };
    // Three option sets on two fixtures give six comparisons. The record is built once per fixture
    // and passed as const, so each load starts from the same input.
    for (const char* fixture : {gas, water}) {
        const std::string text = fixture_text(fixture);
        const Prmtop_struct record = record_of(sections_of(text));
        for (const Case& c : cases) {
            const std::string what = std::string(fixture) + ", " + c.name;
            Unit_capture log(6);
            fresh();
            // Options have to follow the reset, which would otherwise wipe them, and have to be
            // the same for both roads.
            c.options();
            ASSERT_EQ(guarded([&] { return load_file(text); }), 0) << what << "\n" << log.text();
            // What the record road sets instead of the file's sections.
            for (Word4& w : mm::tree_chain_classification)
                w = "BLA ";
            // The file road fills these arrays from the file, whereas the record road gives them
            // constants. Writing the constants over the file road's values leaves only unintended
            // differences to be found.
            for (std::int32_t& j : mm::join_array)
                j = 0;
            for (double& v : parms::solty)
                v = 0;
            // Taken before the next reset, which releases the arrays that the file road filled.
            const Engine_state file = snapshot();

            fresh();
            c.options();
            ASSERT_EQ(guarded([&] { return load_record(record); }), 0) << what << "\n"
                                                                       << log.text();
            expect_same(file, snapshot(), what);
        }
    }
}

TEST_F(Cpparm, TopologyFaultsAreRefusedWithTheFileRoadsMessage) {
    struct Case {
        const char* name;
        const char* section;
        // Counts single values through the whole section, across its lines. In a bond list, which
        // stores triples, entry 1 is the second atom of the first bond.
        std::size_t entry; // 0-based
        // One type serves both kinds of section; for an integer section the value is converted
        // when it is put in.
        double value;
    };
    // Each case breaks one rule of a topology with 6 atoms and 4 types. Atom entries in the bonded
    // lists must be multiples of 3 from 0 to 15, so 7 lies between two atoms and 18 would be atom
    // 7. A negative periodicity announces a further type, which the last type cannot have.
    const Case cases[] = {
        {"negative POINTERS count", "POINTERS", 10, -1},
        {"residues beyond atoms", "POINTERS", 11, 7},
        {"atom type beyond ntypes", "ATOM_TYPE_INDEX", 1, 9},
        {"negative exclusion count", "NUMBER_EXCLUDED_ATOMS", 0, -1},
        {"exclusion counts beyond the list", "NUMBER_EXCLUDED_ATOMS", 5, 9},
        {"pair index 0", "NONBONDED_PARM_INDEX", 2, 0},
        {"residue start beyond natom", "RESIDUE_POINTER", 1, 9},
        {"last dihedral type announces another", "DIHEDRAL_PERIODICITY", 1, -2},
        {"bond atom entry not a multiple of 3", "BONDS_INC_HYDROGEN", 1, 7},
        {"angle atom entry beyond natom", "ANGLES_WITHOUT_HYDROGEN", 2, 18},
        {"dihedral type beyond nptra", "DIHEDRALS_WITHOUT_HYDROGEN", 4, 3},
        {"excluded atom beyond natom", "EXCLUDED_ATOMS_LIST", 0, 7},
        {"charge not a number", "CHARGE", 1, std::numeric_limits<double>::quiet_NaN()},
        {"negative mass", "MASS", 2, -1.0},
        {"infinite bond force constant", "BOND_FORCE_CONSTANT", 0,
         std::numeric_limits<double>::infinity()},
    };
    for (const Case& c : cases) {
        Sections sections = sections_of(fixture_text(gas));
        Section& s = *find(sections, c.section);
        // An E in the format, as in (5E16.8), marks a section of reals; one such as (10I8) holds
        // integers.
        if (s.format.find('E') != std::string::npos) {
            auto v = reals(s);
            // The checked access throws if a case names an entry the section does not have, so a
            // wrong index cannot pass unnoticed.
            v.at(c.entry) = c.value;
            set_reals(s, v);
        } else {
            auto v = ints(s);
            v.at(c.entry) = static_cast<std::int32_t>(c.value);
            set_ints(s, v);
        }
        std::string file_log, record_log;
        {
            // The block ends this capture before the next one starts, which keeps the two logs
            // apart.
            Unit_capture log(6);
            fresh();
            EXPECT_EQ(guarded([&] { return load_file(text_of(sections)); }), 1) << c.name;
            file_log = log.text();
        }
        // The file road may have stopped halfway with arrays allocated; they are released before
        // the second road begins.
        testing::release_topology();
        {
            Unit_capture log(6);
            fresh();
            EXPECT_EQ(guarded([&] { return load_record(record_of(sections)); }), 1) << c.name;
            record_log = log.text();
        }
        // Without this check two roads that both stayed silent would count as agreeing.
        EXPECT_NE(file_log, "") << c.name;
        EXPECT_EQ(record_log, file_log) << c.name;
    }
}

TEST_F(Cpparm, ALocallyEnhancedSamplingTopologyIsRefusedAfterTheCounts) {
    Prmtop_struct record = record_of(sections_of(fixture_text(gas)));
    // The record is otherwise valid, so this value alone causes the refusal.
    record.nparm = 1;
    Unit_capture log(6);
    EXPECT_EQ(guarded([&] { return load_record(record); }), 1);
    EXPECT_EQ(log.text(), "  *** THIS VERSION WILL NOT ACCEPT TOPOLOGY FILES\n"
                          "      THAT WERE CREATED BY TREVOK, WITH NPARM=1\n"
                          "      USE A VERSION COMPILED WITH -DLES \n"
                          " -- the topology has NPARM = 1 in its POINTERS section\n");
    // The counts and the title are already stored when the refusal comes, so a caller must not
    // take a filled memory record as a sign of success.
    EXPECT_EQ(mm::memory.natom, 6);
    EXPECT_EQ(mm::memory.nparm, 1);
    EXPECT_EQ(file_io_dat::title, "formyl methylamine fragment, two residues");
}

TEST_F(Cpparm, ConstraintCountsAreRefusedWithoutEndingTheRun) {
    // The three counts are reached through member pointers, so each gets a record in which it
    // alone is wrong.
    for (std::int32_t Prmtop_struct::*count :
         {&Prmtop_struct::mbona, &Prmtop_struct::mtheta, &Prmtop_struct::mphia}) {
        Prmtop_struct record = record_of(sections_of(fixture_text(gas)));
        // The count including constraints must equal the plain one; one more, such as mbona =
        // nbona + 1, means that the topology holds a constraint.
        record.*count += 1;
        Unit_capture log(6);
        fresh();
        EXPECT_EQ(guarded([&] { return load_record(record); }), 1);
        EXPECT_EQ(log.text(), " Kestro no longer allows constraints in prmtop\n"
                              " ...must have nbona=mbona, ntheta=mtheta, nphi=mphi\n");
    }
}

TEST_F(Cpparm, PairTableLengthFollowsTheTypeCount) {
    // The length is the number of unordered pairs of types, n(n + 1)/2: 3 types give 6, 4 give 10
    // and none give 0.
    for (auto [ntypes, nttyp] : {std::pair{3, 6}, std::pair{0, 0}, std::pair{4, 10}}) {
        Prmtop_struct record;
        record.ntypes = ntypes;
        // Starts from -1 to show that cpparm1 writes the flag on success too and does not rely on
        // the caller's 0.
        std::int32_t ierr = -1;
        fresh();
        // Only the first stage runs. It works from the counts, so a record without any arrays is
        // accepted here.
        cpparm1(record, ierr);
        EXPECT_EQ(ierr, 0);
        EXPECT_EQ(parms::nttyp, nttyp) << "ntypes " << ntypes;
    }
}

TEST_F(Cpparm, AbsentOrMisSizedArraysAreRefusedByName) {
    struct Case {
        const char* name;
        // Changes the record; the options are a separate function because they must be applied
        // after the reset.
        std::function<void(Prmtop_struct&)> edit;
        std::function<void()> options;
        const char* line;
    };
    // Some arrays are always required, others only under the option or switch that uses them, such
    // as the radii under GB. Sizes are checked against the counts: names take 4 characters each,
    // so 6 atoms need 24 and a seventh name makes 28.
    const Case cases[] = {
        {"charges absent", [](Prmtop_struct& r) { r.charge.release(); }, [] {},
         "ERROR: Flag \"CHARGE\" not found in the topology record\n"},
        {"bond list absent", [](Prmtop_struct& r) { r.bonds_without_hydrogen.release(); }, [] {},
         "ERROR: Flag \"BONDS_WITHOUT_HYDROGEN\" not found in the topology record\n"},
        {"masses one short", [](Prmtop_struct& r) { put(r.mass, std::vector<double>(5, 1.0)); },
         [] {}, "ERROR: topology record array \"MASS\" holds 5 entries, not 6\n"},
        {"names one long", [](Prmtop_struct& r) { put(r.atom_name, std::vector<char>(28, 'X')); },
         [] {}, "ERROR: topology record array \"ATOM_NAME\" holds 28 entries, not 24\n"},
        {"radii absent with GB", [](Prmtop_struct& r) { r.radii.release(); },
         [] { ro::mdi.igb = 1; }, "ERROR: Flag \"RADII\" not found in the topology record\n"},
        {"C coefficients absent with 12-6-4", [](Prmtop_struct&) {}, [] { ro::mdi.lj1264 = 1; },
         "ERROR: Flag \"LENNARD_JONES_CCOEF\" not found in the topology record\n"},
        {"polarizabilities absent with ipol 1", [](Prmtop_struct& r) { r.ipol = 1; }, [] {},
         "ERROR: Flag \"POLARIZABILITY\" not found in the topology record\n"},
        {"TI masses absent with mass integration", [](Prmtop_struct&) {},
         [] { pimd_vars::itimass = 1; },
         "ERROR: Flag \"TI_MASS\" not found in the topology record\n"},
        {"CHARMM switch without Urey-Bradley terms", [](Prmtop_struct& r) { r.charmm_active = 1; },
         [] {}, "ERROR: Flag \"CHARMM_UREY_BRADLEY\" not found in the topology record\n"},
    };
    for (const Case& c : cases) {
        Prmtop_struct record = record_of(sections_of(fixture_text(gas)));
        c.edit(record);
        Unit_capture log(6);
        fresh();
        c.options();
        EXPECT_EQ(guarded([&] { return load_record(record); }), 1) << c.name;
        // The whole log is compared, so loading must stop at the first bad array and not add
        // messages about later ones.
        EXPECT_EQ(log.text(), c.line) << c.name;
        testing::release_topology();
    }
    // Periodic: the molecule sizes are required.
    Prmtop_struct record = record_of(sections_of(fixture_text(water)));
    // A topology with a box cannot do without the molecule sizes; the run that is not periodic
    // takes all its atoms as one molecule instead.
    record.atoms_per_molecule.release();
    Unit_capture log(6);
    fresh();
    EXPECT_EQ(guarded([&] { return load_record(record); }), 1);
    EXPECT_EQ(log.text(), "ERROR: Flag \"ATOMS_PER_MOLECULE\" not found in the topology record\n");
}

// A CHARMM record's tables reach the engine through the file road's loader, with its checks.
TEST_F(Cpparm, ACharmmRecordLoadsItsTablesWithTheFileRoadsChecks) {
    // Builds a record with one Urey-Bradley term and no impropers; the caller gives the term as
    // first atom, second atom and type. The atoms are plain numbers from 1, not coordinate offsets
    // as in the bonded lists.
    auto charmm_record = [&](std::vector<std::int32_t> ub) {
        Prmtop_struct r = record_of(sections_of(fixture_text(gas)));
        r.charmm_active = 1;
        r.charmm_nub = 1;
        r.charmm_nubtypes = 1;
        put(r.charmm_urey_bradley, ub);
        put(r.charmm_urey_bradley_force_constant, {10.0});
        put(r.charmm_urey_bradley_equil_value, {2.0});
        // The improper arrays are allocated with no entries: they are present, and their length
        // agrees with a count of 0.
        put(r.charmm_impropers, {});
        put(r.charmm_improper_force_constant, {});
        put(r.charmm_improper_phase, {});
        // Ten entries are one for each pair of the fixture's 4 types.
        put(r.lennard_jones_14_acoef, std::vector<double>(10, 1.0));
        put(r.lennard_jones_14_bcoef, std::vector<double>(10, 0.5));
        return r;
    };
    {
        Unit_capture log(6);
        ASSERT_EQ(guarded([&] { return load_record(charmm_record({1, 6, 1})); }), 0) << log.text();
    }
    EXPECT_EQ(charmm_mod::charmm_active, 1);
    EXPECT_EQ(ewald::ewcntrl.chngmask, 0);
    ASSERT_EQ(charmm_mod::charmm_nub, 1);
    const auto& ub = charmm_mod::charmm_ang_ub(1);
    // The term {1, 6, 1} is resolved through its type: the atoms are copied, and length 2.0 and
    // force constant 10.0 come from entry 1 of the type tables.
    EXPECT_EQ(ub.atom_i, 1);
    EXPECT_EQ(ub.atom_k, 6);
    EXPECT_EQ(ub.r0, 2.0);
    EXPECT_EQ(ub.force_constant, 10.0);
    // The term code reads the table through this pointer, so it has to point at the storage that
    // was just filled.
    EXPECT_EQ(terms::links.charmm_cn214, charmm_mod::charmm_cn214.data());
    EXPECT_EQ(charmm_mod::charmm_cn214(10), 0.5);

    // The second load in the same test needs the clean state a new test would get, as the first
    // one left its CHARMM tables allocated.
    TearDown();
    SetUp();
    Unit_capture log(6);
    // Atom 0 would index in front of the arrays; the loader refuses it and returns, giving 1 and
    // not 101.
    EXPECT_EQ(guarded([&] { return load_record(charmm_record({0, 6, 1})); }), 1);
    EXPECT_EQ(log.text(), "ERROR: Bad topology file. CHARMM_UREY_BRADLEY entry 1 = 0 is not an "
                          "atom 1 to 6\n");
}

TEST_F(Cpparm, OptionalArraysAbsentGiveTheirDefaults) {
    Prmtop_struct r = record_of(sections_of(fixture_text(gas)));
    // Missing names are no error: the engine's name arrays are then filled with blanks.
    for (Allocatable<char>* a : {&r.atom_name, &r.residue_label, &r.velmo_atom_type})
        a->release();
    r.atomic_number.release();
    r.scee_scale_factor.release();
    r.hbond_acoef.release();
    // The engine stores the inverse of a scale factor, so 4.0 and 2.0 become 0.25 and 0.5. The
    // other factor has no array in this record and falls back to 1.2, whose inverse is 0.8333.
    put(r.scnb_scale_factor, {4.0, 2.0});
    // This array is present but not used: the record road writes its constant BLA whatever the
    // record holds, so no Q may appear.
    put(r.tree_chain_classification, std::vector<char>(24, 'Q'));
    Unit_capture log(6);
    ASSERT_EQ(guarded([&] { return load_record(r); }), 0) << log.text();
    for (std::int32_t i = 1; i <= 6; ++i) {
        EXPECT_EQ(mm::atom_name(i).view(), "    ") << i;
        EXPECT_EQ(mm::velmo_atom_type(i).view(), "    ") << i;
        EXPECT_EQ(mm::tree_chain_classification(i).view(), "BLA ") << i;
    }
    EXPECT_EQ(mm::residue_label(2).view(), "    ");
    EXPECT_EQ(mm::ix(mm::memory.atomicnumber_off), 0);
    // Two types, before the dihedral expansion.
    EXPECT_EQ(parms::one_scee(1), 0.8333333333333334);
    EXPECT_EQ(parms::one_scee(2), 0.8333333333333334);
    EXPECT_EQ(parms::one_scnb(1), 0.25);
    EXPECT_EQ(parms::one_scnb(2), 0.5);
}

TEST_F(Cpparm, PairwiseC4TermsAreCopiedWhenSwitchedOn) {
    Sections sections = sections_of(fixture_text(gas));
    auto p = ints(*find(sections, "POINTERS"));
    // The fixture may stop short of the 33rd count, so the list is extended before that count is
    // set to 2 pairs.
    p.resize(33, 0);
    p[32] = 2;
    set_ints(*find(sections, "POINTERS"), p);
    Prmtop_struct r = record_of(sections);
    // Two pairs take six integers here, three for each, and two reals in the next array. The
    // distinct values would reveal a copy in the wrong order.
    put(r.lennard_jones_dcoef, {1, 2, 3, 4, 5, 6});
    put(r.lennard_jones_dvalue, {0.25, 0.5});
    // The fixture switches this option off; with it on, the two arrays must arrive unchanged in
    // cn7 and cn8.
    ro::mdi.plj1264 = 1;
    Unit_capture log(6);
    ASSERT_EQ(guarded([&] { return load_record(r); }), 0) << log.text();
    EXPECT_EQ(values(parms::cn7), std::vector<std::int32_t>({1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(values(parms::cn8), std::vector<double>({0.25, 0.5}));
}

TEST_F(Cpparm, PeriodicBoxLengthsFollowTheSolventModel) {
    const Prmtop_struct r = record_of(sections_of(fixture_text(water)));
    struct Case {
        const char* name;
        std::int32_t igb, ntb;
        std::array<double, 3> expected;
    };
    // The cell lengths are taken over only with igb 0 and ntb 1. A GB run gets a zero box although
    // ntb is 1, and so does a run with ntb 0.
    for (const Case& c : {Case{"GB run", 1, 1, {0, 0, 0}}, Case{"no periodic run", 0, 0, {0, 0, 0}},
                          Case{"periodic run", 0, 1, {28.5, 29.0, 29.5}}}) {
        Unit_capture log(6);
        fresh();
        ro::mdi.igb = c.igb;
        ro::boxi.ntb = c.ntb;
        // The marker 7 shows that the box is overwritten in all three cases, also where the result
        // is 0.
        ro::boxr.box = {7, 7, 7};
        ewald::unitcell.cell_lengths = {28.5, 29.0, 29.5};
        ASSERT_EQ(guarded([&] { return load_record(r); }), 0) << c.name << log.text();
        EXPECT_EQ(ro::boxr.box, c.expected) << c.name;
        // For a topology with a box the number of molecules is the second solvent pointer.
        EXPECT_EQ(ro::mdi.nspm, r.solvent_pointers[1]) << c.name;
        testing::release_topology();
    }
    // Not periodic: one molecule, box untouched.
    Unit_capture log(6);
    fresh();
    ro::boxr.box = {7, 7, 7};
    ASSERT_EQ(guarded([&] { return load_record(record_of(sections_of(fixture_text(gas)))); }), 0);
    // Without a box all 6 atoms form a single molecule and the preset lengths stay as they were.
    EXPECT_EQ(ro::mdi.nspm, 1);
    EXPECT_EQ(mm::atoms_per_molecule(1), 6);
    EXPECT_EQ(ro::boxr.box, (std::array<double, 3>{7, 7, 7}));
}

TEST_F(Cpparm, IncompatibleOptionsAreRefusedOnStandardError) {
    struct Case {
        const char* name;
        std::function<void(Prmtop_struct&)> edit;
        const char* line;
    };
    const Case cases[] = {
        {"solvent cap with GB",
         [](Prmtop_struct& r) {
             // The record needs a cap as well as the GB option set below; neither is refused for
             // itself here, only the combination.
             r.ifcap = 1;
             r.natcap = 3;
         },
         " GB/PB calculations are incompatible with spherical solvent caps\n -- IFCAP of the "
         "topology's POINTERS section is 1\n"},
        {"polarizable with GB",
         [](Prmtop_struct& r) {
             r.ipol = 1;
             // The array is supplied so that the check for a missing POLARIZABILITY section cannot
             // stop the load before the conflict is seen.
             put(r.polarizability, std::vector<double>(6, 1.0));
         },
         " GB/PB calculations are incompatible with polarizable force fields (the topology's "
         "IPOL is 1, with igb or ipb set)\n"},
    };
    for (const Case& c : cases) {
        Prmtop_struct r = record_of(sections_of(fixture_text(gas)));
        c.edit(r);
        // These refusals go to standard error, unit 0. Unit 6 is captured as well, which keeps the
        // run log out of the test's output.
        Unit_capture err(0), log(6);
        fresh();
        ro::mdi.igb = 1;
        EXPECT_EQ(guarded([&] { return load_record(r); }), 1) << c.name;
        EXPECT_EQ(err.text(), c.line) << c.name;
        testing::release_topology();
    }
}

TEST_F(Cpparm, MoleculeSizesMustAddUpUnderConstantPressure) {
    Sections sections = sections_of(fixture_text(water));
    auto sizes = ints(*find(sections, "ATOMS_PER_MOLECULE"));
    // Takes one atom from the last molecule: the 733 sizes then add up to 2217 instead of 2218.
    sizes.back() -= 1;
    set_ints(*find(sections, "ATOMS_PER_MOLECULE"), sizes);
    const Prmtop_struct r = record_of(sections);
    {
        Unit_capture log(6);
        fresh();
        // Constant pressure has a check of its own with its own message; the second half of the
        // test leaves ntp alone and meets the general check instead.
        ro::mdi.ntp = 1;
        EXPECT_EQ(guarded([&] { return load_record(r); }), 1);
        EXPECT_EQ(log.text(),
                  "Error: Bad topology file. Sum of ATOMS_PER_MOLECULE does not equal NATOM.\n");
    }
    // Without it the atoms after the last molecule would belong to none.
    testing::release_topology();
    Unit_capture log(6);
    fresh();
    // The faulty sizes are refused without constant pressure too, this time with the sum and the
    // atom count in the message.
    EXPECT_EQ(guarded([&] { return load_record(r); }), 1);
    EXPECT_EQ(log.text(), "ERROR: Bad topology file. ATOMS_PER_MOLECULE entries 1 to 733 add up "
                          "to 2217, not natom = 2218\n");
}

TEST_F(Cpparm, MassIntegrationMovesTheMassesToLambda) {
    Prmtop_struct r = record_of(sections_of(fixture_text(gas)));
    // Starts from a copy of the masses, so that the two end states differ in the oxygen alone.
    std::vector<double> ti(r.mass.begin(), r.mass.end());
    ti[1] += 2.0; // the oxygen gains 2 mass units at lambda 1
    put(r.ti_mass, ti);
    Unit_capture log(6);
    pimd_vars::itimass = 1;
    // Both settings come after the fixture's reset and before the load, since the masses are mixed
    // while the record is being copied.
    ro::mdr.clambda = 0.25;
    ASSERT_EQ(guarded([&] { return load_record(r); }), 0) << log.text();
    // The mass is interpolated between the end states: 16.0 + 0.25 (18.0 - 16.0) = 16.5.
    EXPECT_DOUBLE_EQ(mm::mass(2), 16.5);
    // The stored derivative is the mass difference divided by the mixed mass, 2.0 / 16.5. Atom 1
    // weighs the same in both states, so its derivative is exactly 0.
    EXPECT_DOUBLE_EQ(pimd_vars::dmdlm(2), 2.0 / 16.5);
    EXPECT_EQ(pimd_vars::dmdlm(1), 0.0);
    EXPECT_EQ(mm::mass(1), 12.01);
}

TEST_F(Cpparm, AFatalConditionInsideTheCopyIsReportedNotEnded) {
    // The mass-derivative table left from an earlier set-up cannot be allocated again.
    Prmtop_struct r = record_of(sections_of(fixture_text(gas)));
    // The second set of masses is valid and of the right length, so the size checks pass and the
    // allocation is what fails.
    put(r.ti_mass, values(r.mass));
    Unit_capture log(6);
    pimd_vars::itimass = 1;
    // Takes the table's place beforehand, so that the allocation inside the load reports an error.
    ASSERT_TRUE(pimd_vars::dmdlm.allocate(6));
    // The result is 1 and not 101: the failed assertion comes back as an error flag, and a program
    // that uses the engine in memory keeps running.
    EXPECT_EQ(guarded([&] { return load_record(r); }), 1);
    EXPECT_NE(log.text().find("ASSERTion ' ier == 0 ' failed"), std::string::npos) << log.text();
}

} // namespace
} // namespace kestro
