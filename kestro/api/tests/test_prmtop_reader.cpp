// The topology-file reader into the in-memory record: the shipped topologies against a plain
// token parse of the same file, the refusals that empty the record, the optional and conditional
// sections, the CHARMM and CMAP groups, and the count checks.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "kestro/api/exports_records.h"
#include "kestro/api/prmtop_reader.h"
#include "kestro/api/tests/api_systems.h"
#include "kestro/api/tests/topology_files.h"
#include "lib/units.h"

namespace kestro {
namespace {

using prmtop_type::Prmtop_struct;
using testing::int_lines;
using testing::name_field;
using testing::real_lines;
using testing::topology_of;
using testing::Topology_text;

// Calls f with the name and a reference of one array after another. The callable must be generic,
// because the element types differ between character, integer and real arrays. The names matter:
// RecordHoldsEverySectionAsTheFileGivesIt upper-cases them to find the section, so each has to
// spell its flag. An array left out here goes unchecked by expect_empty, expect_same and that
// test.
template <class F> void each_array(Prmtop_struct& r, F&& f) {
    f("atom_name", r.atom_name);
    f("residue_label", r.residue_label);
    f("velmo_atom_type", r.velmo_atom_type);
    f("tree_chain_classification", r.tree_chain_classification);
    f("atomic_number", r.atomic_number);
    f("atom_type_index", r.atom_type_index);
    f("number_excluded_atoms", r.number_excluded_atoms);
    f("nonbonded_parm_index", r.nonbonded_parm_index);
    f("residue_pointer", r.residue_pointer);
    f("bonds_inc_hydrogen", r.bonds_inc_hydrogen);
    f("bonds_without_hydrogen", r.bonds_without_hydrogen);
    f("angles_inc_hydrogen", r.angles_inc_hydrogen);
    f("angles_without_hydrogen", r.angles_without_hydrogen);
    f("dihedrals_inc_hydrogen", r.dihedrals_inc_hydrogen);
    f("dihedrals_without_hydrogen", r.dihedrals_without_hydrogen);
    f("excluded_atoms_list", r.excluded_atoms_list);
    f("join_array", r.join_array);
    f("irotat", r.irotat);
    f("atoms_per_molecule", r.atoms_per_molecule);
    f("les_type", r.les_type);
    f("les_fac", r.les_fac);
    f("les_cnum", r.les_cnum);
    f("les_id", r.les_id);
    f("cmap_resolution", r.cmap_resolution);
    f("cmap_index", r.cmap_index);
    f("charmm_impropers", r.charmm_impropers);
    f("charmm_urey_bradley", r.charmm_urey_bradley);
    f("lennard_jones_dcoef", r.lennard_jones_dcoef);
    f("charge", r.charge);
    f("mass", r.mass);
    f("bond_force_constant", r.bond_force_constant);
    f("bond_equil_value", r.bond_equil_value);
    f("angle_force_constant", r.angle_force_constant);
    f("angle_equil_value", r.angle_equil_value);
    f("dihedral_force_constant", r.dihedral_force_constant);
    f("dihedral_periodicity", r.dihedral_periodicity);
    f("dihedral_phase", r.dihedral_phase);
    f("scee_scale_factor", r.scee_scale_factor);
    f("scnb_scale_factor", r.scnb_scale_factor);
    f("solty", r.solty);
    f("lennard_jones_acoef", r.lennard_jones_acoef);
    f("lennard_jones_bcoef", r.lennard_jones_bcoef);
    f("lennard_jones_ccoef", r.lennard_jones_ccoef);
    f("lennard_jones_dvalue", r.lennard_jones_dvalue);
    f("expvdwmodel_beta", r.expvdwmodel_beta);
    f("expvdwmodel_a", r.expvdwmodel_a);
    f("expvdwmodel_b", r.expvdwmodel_b);
    f("hbond_acoef", r.hbond_acoef);
    f("hbond_bcoef", r.hbond_bcoef);
    f("hbcut", r.hbcut);
    f("radii", r.radii);
    f("screen", r.screen);
    f("polarizability", r.polarizability);
    f("dipole_damp_factor", r.dipole_damp_factor);
    f("ti_mass", r.ti_mass);
    f("cmap_grid", r.cmap_grid);
    f("charmm_improper_force_constant", r.charmm_improper_force_constant);
    f("charmm_improper_phase", r.charmm_improper_phase);
    f("lennard_jones_14_acoef", r.lennard_jones_14_acoef);
    f("lennard_jones_14_bcoef", r.lennard_jones_14_bcoef);
    f("charmm_urey_bradley_equil_value", r.charmm_urey_bradley_equil_value);
    f("charmm_urey_bradley_force_constant", r.charmm_urey_bradley_force_constant);
}

// Every scalar of the record, in declaration order.
std::vector<double> scalars(const Prmtop_struct& r) {
    std::vector<double> v;
    // The counts are read by walking on from natom, which holds only while the 33 32-bit counts
    // stand one after another in the record. A member of another type put among them would shift
    // every later one.
    const std::int32_t* counts = &r.natom;
    for (int k = 0; k < 33; ++k)
        v.push_back(counts[k]);
    // The remaining scalars are not one run of like integers, so they are named one by one. A
    // 32-bit integer fits a double exactly, so the comparisons made on this vector lose nothing.
    for (double x :
         {double(r.solvent_pointers[0]), double(r.solvent_pointers[1]),
          double(r.solvent_pointers[2]), double(r.natcap), double(r.les_ntyp),
          double(r.charmm_active), double(r.ipol), r.cutcap, r.xcap, r.ycap, r.zcap,
          double(r.cmap_term_count), double(r.cmap_type_count), double(r.charmm_nub),
          double(r.charmm_nubtypes), double(r.charmm_nimphi), double(r.charmm_nimprtypes)})
        v.push_back(x);
    return v;
}

// An empty record has zero scalars, a title of 80 blanks and unallocated arrays. An array that is
// allocated with length zero does not count as empty here.
void expect_empty(Prmtop_struct& r, const std::string& what) {
    for (double s : scalars(r))
        EXPECT_EQ(s, 0.0) << what;
    EXPECT_EQ(std::string(r.title.data(), 80), std::string(80, ' ')) << what;
    each_array(r, [&](const char* name, const auto& a) {
        EXPECT_FALSE(a.allocated()) << what << ": " << name;
    });
}

// Compares two records whole. Arrays are turned into vectors of doubles, characters included, so
// that arrays of all types fit one list; a mismatch shows up by its place in the order of
// each_array, not by name.
void expect_same(Prmtop_struct& a, Prmtop_struct& b) {
    EXPECT_EQ(scalars(a), scalars(b));
    EXPECT_EQ(std::string(a.title.data(), 80), std::string(b.title.data(), 80));
    std::vector<std::pair<bool, std::vector<double>>> va, vb;
    // Makes the visitor that fills one list. The allocation flag goes in beside the values, since
    // an unallocated array and one of length zero would otherwise look alike. The list is held by
    // reference and must outlive the visitor.
    const auto flatten = [](std::vector<std::pair<bool, std::vector<double>>>& to) {
        return [&to](const char*, const auto& arr) {
            to.push_back({arr.allocated(), std::vector<double>(arr.begin(), arr.end())});
        };
    };
    each_array(a, flatten(va));
    each_array(b, flatten(vb));
    EXPECT_EQ(va, vb);
}

struct Read {
    // Starts at a value none of the tests expects, so a call that left the flag alone could not
    // pass for 0, 1 or -1.
    std::int32_t ierr = -99;
    std::string out;
};

// Reads the topology at `path` into r through the exported entry point and returns the flag
// together with what was printed meanwhile. The record is not cleared first: several tests hand
// over a filled one on purpose.
Read read(const std::string& path, Prmtop_struct& r) {
    Read result;
    const std::string field = name_field(path);
    ::testing::internal::CaptureStdout();
    ext_read_prmtop_file_(field.c_str(), &r, &result.ierr);
    // Flushed before the capture ends, so that text still held in the units' buffers counts as
    // output of this read.
    units::flush_all();
    result.out = ::testing::internal::GetCapturedStdout();
    return result;
}

// The whitespace-separated numbers of a section, as a plain parse of the text would find them.
std::vector<double> tokens(Topology_text& t, const std::string& flag) {
    std::vector<double> v;
    for (const std::string& token : testing::tokens(t.at(flag)))
        v.push_back(std::stod(token));
    return v;
}
// The first `count` four-column names of a text section, joined. Each line is padded with blanks
// before it is cut, so a line whose trailing blanks are gone still yields full fields. For 22
// names the result has 88 characters: 80 from the first line and 8 from the second.
std::string names(Topology_text& t, const std::string& flag, std::size_t count) {
    std::string s;
    for (const auto& line : t.at(flag).lines)
        for (std::size_t c = 0; c < 80 && s.size() < 4 * count; c += 4)
            s += (line + std::string(80, ' ')).substr(c, 4);
    return s;
}

class Shipped_topologies : public ::testing::TestWithParam<const char*> {
protected:
    // A successful read leaves unit 8 open; closing it here lets the next test start with the unit
    // free.
    void TearDown() override { units::close(8); }
};

TEST_P(Shipped_topologies, RecordHoldsEverySectionAsTheFileGivesIt) {
    const std::string path = topology_of(GetParam());
    Topology_text text(path);
    Prmtop_struct r;
    ASSERT_EQ(read(path, r).ierr, 0);
    EXPECT_TRUE(units::is_open(8)) << "the file stays open after a successful read";

    const std::vector<long long> p = text.pointers();
    // The same walk over consecutive counts as in scalars(): counts[k] is slot k + 1 of POINTERS.
    const std::int32_t* counts = &r.natom;
    for (int k = 0; k < 33; ++k)
        EXPECT_EQ(counts[k], p[k]) << "POINTERS slot " << k + 1;
    EXPECT_EQ(r.charmm_active, 0);
    std::string title = text.at("TITLE").lines.at(0);
    // Brings the title to the record's fixed 80 characters, cutting a longer line and filling a
    // shorter one with blanks.
    title.resize(80, ' ');
    EXPECT_EQ(std::string(r.title.data(), 80), title);

    // Collects the sections that were really compared. Without the lower bound on its length
    // further down, a visitor that returned early for array after array would let the test pass.
    std::vector<std::string> checked;
    each_array(r, [&](const char* name, const auto& a) {
        std::string flag = name;
        for (char& c : flag)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (!text.find(flag)) {
            // These two are filled with defaults when the file lacks them, so being allocated is
            // right here; AbsentScaleFactorsDefaultPerDihedralType checks the values.
            if (flag == "SCEE_SCALE_FACTOR" || flag == "SCNB_SCALE_FACTOR")
                return;
            // With a box the array is judged by its length instead, against solvent_pointers[1]
            // after the loop.
            if (flag == "ATOMS_PER_MOLECULE" && r.ifbox > 0)
                return;
            EXPECT_FALSE(a.allocated()) << name << " is not in the file";
            return;
        }
        // A failed ASSERT returns from this lambda only, so the arrays that follow are still
        // visited.
        ASSERT_TRUE(a.allocated()) << name;
        checked.push_back(flag);
        // Text arrays hold their names end to end, four characters each, so size / 4 is the number
        // of names. They are compared by columns, because splitting at blanks would lose blank
        // names and join full-width neighbours.
        if constexpr (std::is_same_v<std::decay_t<decltype(*a.data())>, char>) {
            const std::string got(a.data(), static_cast<std::size_t>(a.size()));
            EXPECT_EQ(got, names(text, flag, a.size() / 4)) << name;
        } else {
            // The lengths must agree before the entries are compared, or the loop could run past
            // the array. Equality is exact, since both sides come from the same decimal text.
            const std::vector<double> want = tokens(text, flag);
            ASSERT_EQ(static_cast<std::size_t>(a.size()), want.size()) << name;
            for (std::size_t k = 0; k < want.size(); ++k)
                ASSERT_EQ(static_cast<double>(a.data()[k]), want[k]) << name << " entry " << k;
        }
    });
    EXPECT_GE(checked.size(), 30u);
    EXPECT_EQ(r.atom_name.size(), 4 * r.natom);
    // The pair index is a full square over the types, while the coefficients keep each unordered
    // pair once: 8 types would give 64 index entries and 36 coefficients.
    EXPECT_EQ(r.nonbonded_parm_index.size(), r.ntypes * r.ntypes);
    EXPECT_EQ(r.lennard_jones_acoef.size(), r.ntypes * (r.ntypes + 1) / 2);
    if (r.ifbox > 0) {
        EXPECT_EQ(r.solvent_pointers[1], static_cast<int>(tokens(text, "SOLVENT_POINTERS")[1]));
        EXPECT_EQ(r.atoms_per_molecule.size(), r.solvent_pointers[1]);
    }
}

TEST_P(Shipped_topologies, ReadingAgainAfterADestroyGivesTheSameRecord) {
    const std::string path = topology_of(GetParam());
    Prmtop_struct first, second;
    ASSERT_EQ(read(path, first).ierr, 0);
    // Unit 8 is still open from the first read at this point, so the reader also has to cope with
    // being called again without a close in between.
    ASSERT_EQ(read(path, second).ierr, 0);
    expect_same(first, second);
    // Releases the arrays by hand, so the third read starts from a destroyed record rather than a
    // filled one.
    prmtop_type::destroy_prmtop_struct(second);
    ASSERT_EQ(read(path, second).ierr, 0);
    expect_same(first, second);
}

// The file name becomes the suffix of the test name, where GoogleTest takes only letters, digits
// and underscores; a topology added here needs such a name.
INSTANTIATE_TEST_SUITE_P(Files, Shipped_topologies,
                         ::testing::Values("ala2_gas", "villin_gas", "ala2_water",
                                           "water_box_large"),
                         [](const auto& info) { return std::string(info.param); });

class Reader : public ::testing::Test {
protected:
    void TearDown() override { units::close(8); }
    // GoogleTest builds a new fixture for each test, so a test may change this text freely without
    // affecting the others.
    Topology_text base{topology_of("ala2_gas")};
};

// A file that cannot be found gives 1 and leaves the record alone, unlike a refused topology,
// which gives -1 and empties it. The record is therefore given a count and an array whose survival
// can be seen.
TEST_F(Reader, MissingFileLeavesTheRecordUntouched) {
    Prmtop_struct r;
    r.natom = 77;
    r.charge.allocate(3);
    r.charge(2) = 5.5;
    const Read got = read(::testing::TempDir() + "no_such_topology.top", r);
    EXPECT_EQ(got.ierr, 1);
    EXPECT_EQ(got.out, "");
    EXPECT_EQ(r.natom, 77);
    ASSERT_EQ(r.charge.size(), 3);
    EXPECT_EQ(r.charge(2), 5.5);
}

TEST_F(Reader, FilledRecordIsReleasedBeforeTheRead) {
    Prmtop_struct r;
    ASSERT_EQ(read(base.write("filled"), r).ierr, 0);
    // Fills members for which this topology has no section. A reader that only overwrote what it
    // finds in the file would leave them standing after the second read.
    r.ti_mass.allocate(5);
    r.lennard_jones_ccoef.allocate(2);
    r.les_ntyp = 4;
    ASSERT_EQ(read(base.write("filled"), r).ierr, 0);
    EXPECT_FALSE(r.ti_mass.allocated());
    EXPECT_FALSE(r.lennard_jones_ccoef.allocated());
    EXPECT_EQ(r.les_ntyp, 0);
    EXPECT_EQ(r.charge.size(), 22);
}

// Each case spoils the shipped topology one way; the read fails with -1, writes nothing, closes
// the unit and leaves an empty record.
struct Refusal {
    // More than a label: the loop below looks for "overflows" or "file can" in it to decide
    // whether a message is expected, so rewording a case can change what is checked.
    const char* name;
    // Receives a copy of the topology text, so one case does not carry over into the next.
    std::function<void(Topology_text&)> spoil;
};

TEST_F(Reader, RefusedTopologiesLeaveAnEmptyRecord) {
    // The large counts come in two kinds. Three integers per bond make 3,000,000,000 for
    // 1000000000 bonds, and 50000 types squared make 2,500,000,000, both above 2,147,483,647. By
    // contrast 99999999 bonds need 299,999,997 entries and 20000 types need 400,000,000, which fit
    // 32 bits but not the file.
    const std::vector<Refusal> cases = {
        {"no version line", [](Topology_text& t) { t.version = false; }},
        {"no title", [](Topology_text& t) { t.drop("TITLE"); }},
        {"no POINTERS", [](Topology_text& t) { t.drop("POINTERS"); }},
        {"no ATOM_NAME", [](Topology_text& t) { t.drop("ATOM_NAME"); }},
        {"no MASS", [](Topology_text& t) { t.drop("MASS"); }},
        {"no HBCUT", [](Topology_text& t) { t.drop("HBCUT"); }},
        {"no IROTAT", [](Topology_text& t) { t.drop("IROTAT"); }},
        {"CHARGE in an integer layout", [](Topology_text& t) { t.at("CHARGE").format = "(10I8)"; }},
        {"ATOM_TYPE_INDEX in a real layout",
         [](Topology_text& t) { t.at("ATOM_TYPE_INDEX").format = "(5E16.8)"; }},
        {"letters in an integer field",
         [](Topology_text& t) { t.at("RESIDUE_POINTER").lines[0].replace(0, 8, "   three"); }},
        {"a section shorter than its count",
         [](Topology_text& t) { t.at("EXCLUDED_ATOMS_LIST").lines.pop_back(); }},
        {"20 values",
         [](Topology_text& t) {
             // Twenty counts at eight to a line fill lines of 8, 8 and 4. The section is well
             // formed and its layout is accepted elsewhere, so the refusal is due to the number of
             // values alone.
             std::vector<long long> p = t.pointers();
             p.resize(20);
             t.set("POINTERS", "8I10", int_lines(p, 10, 8));
         }},
        {"periodic without SOLVENT_POINTERS", [](Topology_text& t) { t.set_pointer(28, 1); }},
        {"cap without CAP_INFO", [](Topology_text& t) { t.set_pointer(30, 1); }},
        {"AMOEBA force field",
         [](Topology_text& t) { t.set("AMOEBA_FORCEFIELD", "i5", {"    1"}); }},
        {"CTITLE without the CHARMM sections",
         [](Topology_text& t) { t.set("CTITLE", "a80", {"charmm"}); }},
        {"bond count whose list overflows 32 bits",
         [](Topology_text& t) { t.set_pointer(3, 1000000000); }},
        {"type count whose pair index overflows 32 bits",
         [](Topology_text& t) { t.set_pointer(2, 50000); }},
        // Within 32-bit lengths, but gigabytes for a few bytes of POINTERS.
        {"bond count beyond what the file can hold",
         [](Topology_text& t) { t.set_pointer(3, 99999999); }},
        {"type count whose pair index is beyond what the file can hold",
         [](Topology_text& t) { t.set_pointer(2, 20000); }},
        // Texts are read by their fields: a column added or lost shifts every later name.
        {"a name line a column long",
         [](Topology_text& t) { t.at("ATOM_NAME").lines[0].insert(4, " "); }},
        {"a label line a column short",
         [](Topology_text& t) { t.at("RESIDUE_LABEL").lines[0].erase(1, 1); }},
        {"an eight-column name past four characters",
         [](Topology_text& t) {
             // Rewrites the 22 names in eight columns, on lines of 10, 10 and 2. Here the last
             // four columns hold characters; NamesInAWiderLayoutReadAsTheSameNames has blanks
             // there and is accepted.
             auto& s = t.at("ATOM_NAME");
             s.format = "(10a8)";
             std::vector<std::string> wide;
             for (std::size_t k = 0; k < 22; ++k) {
                 if (k % 10 == 0)
                     wide.emplace_back();
                 wide.back() += k == 3 ? std::string("HH33LONG") : std::string(8, 'X');
             }
             s.lines = wide;
         }},
    };
    for (const Refusal& c : cases) {
        Topology_text t = base;
        c.spoil(t);
        Prmtop_struct r;
        // A good read comes first, so that the record is full and unit 8 is open. Only then do the
        // checks for an empty record and a closed unit show that the refusal itself did the
        // clearing and closing.
        ASSERT_EQ(read(base.write("good"), r).ierr, 0);
        const Read got = read(t.write("refused"), r);
        EXPECT_EQ(got.ierr, -1) << c.name;
        EXPECT_FALSE(units::is_open(8)) << c.name;
        expect_empty(r, c.name);
        // Counts are judged against the file before they size an array.
        const std::string name = c.name;
        // Most refusals are silent. The oversized counts must instead name the size of the file,
        // which shows that they were turned down before an array of that length was requested.
        if (name.find("overflows") == std::string::npos &&
            name.find("file can") == std::string::npos)
            EXPECT_EQ(got.out, "") << c.name;
        else
            EXPECT_NE(got.out.find("-byte file can hold"), std::string::npos) << c.name << got.out;
    }
}

// POINTERS is read by its layout, however many values a line holds: eight to a line, 31 or 32
// values end on the fourth line, where twelve end on the third.
TEST_F(Reader, PointersOfThirtyTwoValuesLeaveTheLastSlotZero) {
    std::vector<long long> p = base.pointers();
    // No case below writes more than 32 values, so this 33rd one does not reach the file and
    // c4pairwise has to come out as zero.
    p[32] = 7;
    struct Case {
        const char* name;
        std::size_t values;
        int width, per_line;
    };
    for (const Case& c : {Case{"32 in (10I8)", 32, 8, 10}, Case{"32 in (8I10)", 32, 10, 8},
                          Case{"31 in (8I10)", 31, 10, 8}, Case{"31 in (12I6)", 31, 6, 12}}) {
        SCOPED_TRACE(c.name);
        Topology_text t = base;
        // Builds the layout from the same two numbers that cut the lines, for example "8I10" for
        // eight values of width ten, so the declared format and the text agree.
        t.set("POINTERS", std::to_string(c.per_line) + "I" + std::to_string(c.width),
              int_lines(std::vector<long long>(p.begin(), p.begin() + static_cast<long>(c.values)),
                        c.width, c.per_line));
        Prmtop_struct r;
        ASSERT_EQ(read(t.write("p32"), r).ierr, 0);
        EXPECT_EQ(r.natom, p[0]);
        EXPECT_EQ(r.numextra, p[30]);
        EXPECT_EQ(r.c4pairwise, 0);
        // Slot 32 is in the file only when 32 values were written; with 31 it has to read as zero.
        EXPECT_EQ(r.ncopy, c.values > 31 ? p[31] : 0);
    }
}

TEST_F(Reader, TitleIsItsFirstEightyColumns) {
    // The 80th column is 'y' and the 81st is 'z', so a cut that is one column off in either
    // direction changes the result.
    const std::string long_title = std::string(79, 'x') + "yz-beyond";
    for (const std::string& line : {long_title, std::string("short")}) {
        base.at("TITLE").lines = {line};
        Prmtop_struct r;
        ASSERT_EQ(read(base.write("title"), r).ierr, 0);
        std::string want = line.substr(0, 80);
        want.resize(80, ' ');
        EXPECT_EQ(std::string(r.title.data(), 80), want);
    }
}

// Names under a wider text layout read as the same four-character names.
TEST_F(Reader, NamesInAWiderLayoutReadAsTheSameNames) {
    Prmtop_struct plain, wide;
    ASSERT_EQ(read(base.write("plain"), plain).ierr, 0);
    auto& s = base.at("ATOM_NAME");
    // Takes the names apart by columns, not by blanks. The last one on a line may be shorter than
    // four characters if the line ends early.
    std::vector<std::string> names;
    for (const std::string& l : s.lines)
        for (std::size_t c = 0; c < l.size(); c += 4)
            names.push_back(l.substr(c, 4));
    s.format = "(10a8)";
    s.lines.clear();
    for (std::size_t k = 0; k < names.size(); ++k) {
        if (k % 10 == 0)
            s.lines.emplace_back();
        // Pads by the length the name really has, so a shortened one still fills its eight columns
        // and the names after it stay in place.
        s.lines.back() += names[k] + std::string(8 - names[k].size(), ' ');
    }
    ASSERT_EQ(read(base.write("wide"), wide).ierr, 0);
    ASSERT_EQ(wide.atom_name.size(), plain.atom_name.size());
    EXPECT_EQ(
        std::string(wide.atom_name.data(), static_cast<std::size_t>(wide.atom_name.size())),
        std::string(plain.atom_name.data(), static_cast<std::size_t>(plain.atom_name.size())));
}

TEST_F(Reader, AbsentScaleFactorsDefaultPerDihedralType) {
    base.drop("SCEE_SCALE_FACTOR");
    base.drop("SCNB_SCALE_FACTOR");
    Prmtop_struct r;
    ASSERT_EQ(read(base.write("scale"), r).ierr, 0);
    // With no dihedral types the loop below would check nothing and still pass.
    ASSERT_GT(r.nptra, 0);
    ASSERT_EQ(r.scee_scale_factor.size(), r.nptra);
    ASSERT_EQ(r.scnb_scale_factor.size(), r.nptra);
    for (int t = 1; t <= r.nptra; ++t) {
        EXPECT_EQ(r.scee_scale_factor(t), 1.2);
        EXPECT_EQ(r.scnb_scale_factor(t), 2.0);
    }
}

TEST_F(Reader, ConditionalSectionsFollowTheirSwitches) {
    const std::vector<double> per_atom(22, 0.5);
    // Puts the optional sections in the file first and sets their switches later, to show that
    // presence alone does not get them read.
    base.set("SOLVENT_POINTERS", "3I8", int_lines({3, 1, 2}));
    base.set("ATOMS_PER_MOLECULE", "10I8", int_lines({22}));
    base.set("CAP_INFO", "10I8", int_lines({5}));
    base.set("CAP_INFO2", "5E16.8", real_lines({9.0, 1.0, 2.0, 3.0}));
    base.set("POLARIZABILITY", "5E16.8", real_lines(per_atom));
    base.set("DIPOLE_DAMP_FACTOR", "5E16.8", real_lines(per_atom));
    {
        // No box, no cap flag 1, no IPOL: none of them is read.
        base.set_pointer(30, 2);
        Prmtop_struct r;
        ASSERT_EQ(read(base.write("cond0"), r).ierr, 0);
        EXPECT_FALSE(r.atoms_per_molecule.allocated());
        EXPECT_EQ(r.solvent_pointers[1], 0);
        EXPECT_EQ(r.natcap, 0);
        EXPECT_EQ(r.cutcap, 0.0);
        EXPECT_FALSE(r.polarizability.allocated());
        EXPECT_FALSE(r.dipole_damp_factor.allocated());
    }
    // Slot 28 is the box flag and slot 30 the cap flag. A cap flag of 2, as in the block above,
    // does not bring in the cap sections; 1 does.
    base.set_pointer(28, 1);
    base.set_pointer(30, 1);
    // With IPOL 1 only the polarizabilities are read; the damping factors need a value above 1,
    // although the file holds both sections in both rounds.
    for (int ipol : {1, 2}) {
        base.set("IPOL", "1I8", int_lines({ipol}));
        Prmtop_struct r;
        ASSERT_EQ(read(base.write("cond1"), r).ierr, 0) << ipol;
        EXPECT_EQ(r.ipol, ipol);
        EXPECT_EQ(r.solvent_pointers[0], 3);
        EXPECT_EQ(r.solvent_pointers[2], 2);
        // The length is the second solvent pointer, 1 here, and not the atom count.
        ASSERT_EQ(r.atoms_per_molecule.size(), 1);
        EXPECT_EQ(r.atoms_per_molecule(1), 22);
        EXPECT_EQ(r.natcap, 5);
        EXPECT_EQ(r.cutcap, 9.0);
        EXPECT_EQ(r.zcap, 3.0);
        EXPECT_EQ(r.polarizability.size(), 22);
        EXPECT_EQ(r.dipole_damp_factor.allocated(), ipol > 1);
    }
}

TEST_F(Reader, NegativeCountsGiveEmptyArrays) {
    base.set_pointer(20, -2); // nphb
    Prmtop_struct r;
    ASSERT_EQ(read(base.write("negative"), r).ierr, 0);
    // A negative count is taken as zero: the arrays exist with no entries, which differs from the
    // unallocated state of a refused or unread section.
    for (auto* a : {&r.hbond_acoef, &r.hbond_bcoef, &r.hbcut}) {
        EXPECT_TRUE(a->allocated());
        EXPECT_EQ(a->size(), 0);
    }
}

TEST_F(Reader, LesSections) {
    // Four factors for the two types set further down: the length is the square of LES_NTYP, so
    // without that section it is zero even though the values are in the file.
    base.set("LES_FAC", "5E16.8", real_lines({0.25, 0.5, 0.75, 1.0}));
    {
        Prmtop_struct r;
        ASSERT_EQ(read(base.write("les0"), r).ierr, 0);
        EXPECT_TRUE(r.les_fac.allocated());
        EXPECT_EQ(r.les_fac.size(), 0) << "no LES_NTYP: zero factors";
    }
    base.set("LES_NTYP", "10I8", int_lines({2}));
    Prmtop_struct r;
    ASSERT_EQ(read(base.write("les2"), r).ierr, 0);
    EXPECT_EQ(r.les_ntyp, 2);
    ASSERT_EQ(r.les_fac.size(), 4);
    EXPECT_EQ(r.les_fac(3), 0.75);
}

// A CHARMM topology: CTITLE beside TITLE, the CHARMM group, optionally CMAP with grids of the
// given resolutions (grid t holds 1000 t + k at entry k).
Topology_text charmm_topology(Topology_text t, const std::vector<int>& resolutions) {
    t.set("CTITLE", "a80", {"converted"});
    // One term and one type in each CHARMM group, so the lists below are a single entry long: five
    // integers for the improper and three for the Urey-Bradley term.
    t.set("CHARMM_UREY_BRADLEY_COUNT", "2I8", int_lines({1, 1}));
    t.set("CHARMM_NUM_IMPROPERS", "10I8", int_lines({1}));
    t.set("CHARMM_NUM_IMPR_TYPES", "10I8", int_lines({1}));
    t.set("CHARMM_IMPROPER_FORCE_CONSTANT", "5E16.8", real_lines({1.5}));
    t.set("CHARMM_IMPROPER_PHASE", "5E16.8", real_lines({0.0}));
    t.set("CHARMM_IMPROPERS", "10I8", int_lines({1, 2, 3, 4, 1}));
    // Must match the number of type pairs of the base topology, n(n + 1) / 2, which is 36 for 8
    // types.
    const std::vector<double> pairs(36, 0.125);
    t.set("LENNARD_JONES_14_ACOEF", "5E16.8", real_lines(pairs));
    t.set("LENNARD_JONES_14_BCOEF", "5E16.8", real_lines(pairs));
    t.set("CHARMM_UREY_BRADLEY", "10I8", int_lines({1, 3, 1}));
    t.set("CHARMM_UREY_BRADLEY_EQUIL_VALUE", "5E16.8", real_lines({2.5}));
    t.set("CHARMM_UREY_BRADLEY_FORCE_CONSTANT", "5E16.8", real_lines({30.0}));
    if (!resolutions.empty()) {
        const int types = static_cast<int>(resolutions.size());
        t.set("CHARMM_CMAP_COUNT", "2I8", int_lines({1, types}));
        t.set("CHARMM_CMAP_RESOLUTION", "20I4",
              int_lines(std::vector<long long>(resolutions.begin(), resolutions.end()), 4, 20));
        for (int k = 1; k <= types; ++k) {
            std::vector<double> grid;
            // A grid of resolution n has n * n entries, so the lengths differ from type to type.
            for (int e = 1; e <= resolutions[k - 1] * resolutions[k - 1]; ++e)
                grid.push_back(1000.0 * k + e);
            char flag[40];
            // The section number has at least two digits: 1 gives "01" and 99 gives "99", but 100
            // gives three, which CmapRefusals relies on.
            std::snprintf(flag, sizeof flag, "CHARMM_CMAP_PARAMETER_%02d", k);
            t.set(flag, "8F9.1", real_lines(grid, 8, 9, 1, 'f'));
        }
        // Six integers for the one CMAP term, the last of them its type.
        t.set("CHARMM_CMAP_INDEX", "6I8", int_lines({1, 2, 3, 4, 5, 1}, 8, 6));
    }
    return t;
}

TEST_F(Reader, CharmmTopologyTakesCtitleAndItsGroup) {
    Prmtop_struct r;
    // The base keeps its TITLE section, so reading "converted" back shows that CTITLE is the one
    // taken when both are there. The empty list of resolutions leaves out the CMAP sections.
    ASSERT_EQ(read(charmm_topology(base, {}).write("charmm"), r).ierr, 0);
    EXPECT_EQ(r.charmm_active, 1);
    EXPECT_EQ(std::string(r.title.data(), 9), "converted");
    EXPECT_EQ(r.charmm_nub, 1);
    EXPECT_EQ(r.charmm_nimphi, 1);
    EXPECT_EQ(r.charmm_impropers.size(), 5);
    EXPECT_EQ(r.lennard_jones_14_acoef.size(), 36);
    EXPECT_EQ(r.charmm_urey_bradley_force_constant(1), 30.0);
    EXPECT_FALSE(r.cmap_grid.allocated());
    EXPECT_FALSE(r.cmap_index.allocated());
}

TEST_F(Reader, CmapGridsFollowOneAnother) {
    Prmtop_struct r;
    ASSERT_EQ(read(charmm_topology(base, {24, 12}).write("cmap"), r).ierr, 0);
    EXPECT_EQ(r.cmap_term_count, 1);
    EXPECT_EQ(r.cmap_type_count, 2);
    // The grids are stored end to end: 24 * 24 = 576 entries, then 12 * 12 = 144, together 720.
    // Entry 577 is thus the first of the second grid, 2001, and entry 720 its last, 2000 + 144.
    ASSERT_EQ(r.cmap_grid.size(), 720);
    EXPECT_EQ(r.cmap_grid(1), 1001.0);
    EXPECT_EQ(r.cmap_grid(576), 1576.0);
    EXPECT_EQ(r.cmap_grid(577), 2001.0);
    EXPECT_EQ(r.cmap_grid(720), 2144.0);
    ASSERT_EQ(r.cmap_index.size(), 6);
    EXPECT_EQ(r.cmap_index(5), 5);
}

TEST_F(Reader, CmapRefusals) {
    const std::vector<Refusal> cases = {
        {"no resolution section", [](Topology_text& t) { t.drop("CHARMM_CMAP_RESOLUTION"); }},
        {"no second grid", [](Topology_text& t) { t.drop("CHARMM_CMAP_PARAMETER_02"); }},
        {"no index section", [](Topology_text& t) { t.drop("CHARMM_CMAP_INDEX"); }},
    };
    for (const Refusal& c : cases) {
        // Built anew for each case with two grids, so that dropping the second still leaves a
        // valid first one.
        Topology_text t = charmm_topology(base, {24, 12});
        c.spoil(t);
        Prmtop_struct r;
        EXPECT_EQ(read(t.write("cmap_bad"), r).ierr, -1) << c.name;
        expect_empty(r, c.name);
    }
    // A hundredth type has no two-digit grid section.
    Prmtop_struct r;
    // Resolution 1 keeps each grid to a single value, so the number of types is the only thing out
    // of the ordinary.
    EXPECT_EQ(read(charmm_topology(base, std::vector<int>(100, 1)).write("cmap100"), r).ierr, -1);
    expect_empty(r, "100 CMAP types");
    // Ninety-nine is the largest count that two digits can number. The record emptied by the
    // refusal is used again, and entry 99 is the only value of grid 99: 99 * 1000 + 1.
    EXPECT_EQ(read(charmm_topology(base, std::vector<int>(99, 1)).write("cmap99"), r).ierr, 0);
    EXPECT_EQ(r.cmap_grid.size(), 99);
    EXPECT_EQ(r.cmap_grid(99), 99001.0);
}

TEST_F(Reader, EntryPointClearsTheFlagFirst) {
    Prmtop_struct r;
    // Starts at a value that is not a result, so the zero afterwards must have been set by the
    // call itself and not left over from the caller.
    std::int32_t ierr = 42;
    const std::string field = name_field(base.write("flag"));
    ext_read_prmtop_file_(field.c_str(), &r, &ierr);
    EXPECT_EQ(ierr, 0);
    EXPECT_EQ(r.natom, 22);
}

} // namespace
} // namespace kestro
