// Set-up of LES topologies in the LES build, from a file and from an in-memory record: standard
// topologies refused before the layout, the LES sections read as the file holds them, the adjust
// list as an enumeration over the file's own sections gives it, and every refusal of the LES part
// with its message, error flag 1 and a clean state for the next set-up.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "kestro/api/exports_python.h"
#include "kestro/api/exports_records.h"
#include "kestro/api/tests/api_systems.h"
#include "kestro/api/tests/topology_files.h"
#include "kestro/core/lesi.h"
#include "kestro/core/lesr.h"
#include "kestro/core/memory.h"
#include "lib/units.h"

namespace kestro {
namespace {

namespace mm = memory_module;
using les::lesi;
using les::lesr;
using prmtop_type::Prmtop_struct;
using testing::name_field;
using testing::Setup_result;
using testing::Topology_text;

std::string les_system(const std::string& name) {
    return "les/" + name;
}

// The restart file is asked for a box only when the system is periodic; in vacuum the set-up gets
// zero lengths with right angles.
std::array<double, 6> box_of(const std::string& system, bool periodic) {
    if (!periodic)
        return {0, 0, 0, 90, 90, 90};
    return testing::restart_box(system);
}

kestro_api::Kestro_input input_for(bool periodic) {
    // In vacuum a generalized-Born model that LES takes (the record's default is refused).
    kestro_api::Kestro_input in;
    // The model is a named constant because the gas initializer takes it by address.
    const std::int32_t model = 1;
    if (periodic)
        ext_pme_kestro_input_(&in);
    else
        ext_gas_kestro_input_(&in, &model);
    return in;
}

// The file road: the set-up itself parses the topology at this path, so edits to the text meet the
// library's own reader.
Setup_result setup_file(const std::string& path, const std::vector<double>& x, bool periodic,
                        const std::array<double, 6>& box) {
    return testing::setup_captured(name_field(path), x, input_for(periodic), box.data());
}

// Reads a topology file into a record through the exported reader. The flag starts at -1, so a 0
// has to come from the call. A failed read is recorded with EXPECT, which works in a function
// returning a value, and the record is still returned.
Prmtop_struct record_of(const std::string& path) {
    Prmtop_struct r;
    std::int32_t ierr = -1;
    ext_read_prmtop_file_(name_field(path).c_str(), &r, &ierr);
    EXPECT_EQ(ierr, 0) << path;
    return r;
}

// The record road: the same results as setup_file, but the streams are captured here around the
// call. Nothing between the start and the end of the capture may return early, or the capture
// would stay open for the next test.
Setup_result setup_record(const Prmtop_struct& r, const std::vector<double>& x, bool periodic,
                          const std::array<double, 6>& box) {
    const kestro_api::Kestro_input in = input_for(periodic);
    Setup_result res;
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    ext_kestro_setup2_(&r, x.data(), box.data(), &in, nullptr, &res.ierr);
    // Text still buffered in the library's output units has to be pushed out before the capture
    // ends; otherwise it would be absent from res.out and could turn up in a later capture.
    units::flush_all();
    res.out = ::testing::internal::GetCapturedStdout();
    res.err = ::testing::internal::GetCapturedStderr();
    return res;
}

// The LES sections of a topology file, parsed here from its text.
struct Les_sections {
    std::int32_t ntyp = 0;
    // Types, copies and atom numbers keep the numbering of the file, where types and atoms count
    // from 1. numex holds one count per atom, and natex holds the excluded partners of all atoms
    // one after another, so an atom's slice is found only by summing the counts before it.
    std::vector<std::int32_t> type, cnum, id, numex, natex;
    std::vector<double> fac;
};

std::vector<std::int32_t> ints(Topology_text& t, const std::string& flag) {
    std::vector<std::int32_t> v;
    for (long long n : testing::ints_of(t.at(flag)))
        v.push_back(static_cast<std::int32_t>(n));
    return v;
}

Les_sections sections_of(const std::string& path) {
    Topology_text t(path);
    Les_sections s;
    // at(0) throws on an empty section, so a malformed fixture stops the test instead of reading
    // past the end.
    s.ntyp = ints(t, "LES_NTYP").at(0);
    s.type = ints(t, "LES_TYPE");
    s.cnum = ints(t, "LES_CNUM");
    s.id = ints(t, "LES_ID");
    s.numex = ints(t, "NUMBER_EXCLUDED_ATOMS");
    s.natex = ints(t, "EXCLUDED_ATOMS_LIST");
    for (const std::string& v : testing::tokens(t.at("LES_FAC")))
        s.fac.push_back(std::stod(v));
    return s;
}

using Pairs = std::vector<std::pair<std::int32_t, std::int32_t>>;

// Every pair i < j not excluded by i whose factor (row of i's type) is off 1 by more than 0.01 in
// single precision.
Pairs enumerate_adjust_pairs(const Les_sections& s) {
    Pairs want;
    const auto n = static_cast<std::int32_t>(s.type.size());
    // Offset in natex where the slice of atom i begins. It advances by the atom's count even if no
    // pair of that atom is listed, or all later slices would shift.
    std::size_t e = 0;
    for (std::int32_t i = 1; i <= n; ++i) {
        const auto count = static_cast<std::size_t>(s.numex[i - 1]);
        // An atom without partners can hold a single 0 as a placeholder. It does no harm here,
        // since j is at least 2 and never matches it.
        const std::set<std::int32_t> excluded(s.natex.begin() + e, s.natex.begin() + e + count);
        e += count;
        for (std::int32_t j = i + 1; j <= n; ++j) {
            // The table is stored row by row with ntyp entries a row, and types count from 1. With
            // 4 types, an atom of type 2 and a partner of type 3 give (2 - 1) * 4 + 3 - 1 = 6, the
            // seventh entry.
            const double f = s.fac[(s.type[i - 1] - 1) * s.ntyp + s.type[j - 1] - 1];
            // The bound is the float 0.01f widened to double, which is slightly less than the
            // double 0.01. Writing 0.01 here would move the border for factors that differ from 1
            // by almost exactly that amount.
            if (std::fabs(f - 1.0) > 0.01f && !excluded.count(j))
                want.emplace_back(i, j);
        }
    }
    // Pairs come out by rising i and then rising j. The comparison with the library's list is
    // element by element, so this order is part of what is checked.
    return want;
}

Pairs adjust_pairs() {
    Pairs got;
    // les_nadj bounds the loop, not the size of the arrays, so entries beyond the current count
    // are not taken for pairs.
    for (std::int32_t k = 0; k < lesi.les_nadj; ++k)
        got.emplace_back(lesi.les_adj_i[k], lesi.les_adj_j[k]);
    return got;
}

// Cuts a library array to the length of the file's section, as it may be longer. If it is shorter,
// the result is shorter too and the comparison fails without reading past the end.
std::vector<std::int32_t> first(const std::vector<std::int32_t>& v, std::size_t n) {
    return {v.begin(), v.begin() + static_cast<std::ptrdiff_t>(std::min(n, v.size()))};
}

void expect_les_data_as_in(const Les_sections& s) {
    const std::size_t n = s.type.size();
    EXPECT_EQ(lesi.les_ntyp, s.ntyp);
    EXPECT_EQ(first(lesi.les_type, n), s.type);
    EXPECT_EQ(first(lesi.les_cnum, n), s.cnum);
    EXPECT_EQ(first(lesi.les_id, n), s.id);
    // The factors are compared exactly, so the library has to read each number to the same double
    // as std::stod.
    EXPECT_EQ(std::vector<double>(lesr.les_fac.begin(), lesr.les_fac.begin() + s.fac.size()),
              s.fac);
    EXPECT_EQ(adjust_pairs(), enumerate_adjust_pairs(s));
}

// The two ways a topology reaches the set-up. Tests written with TEST_P run once for each of them,
// and GetParam() picks the road in the fixture's setup.
enum class Road { file, record };
std::string road_name(const ::testing::TestParamInfo<Road>& p) {
    return p.param == Road::file ? "file" : "record";
}

class Les_setup : public ::testing::TestWithParam<Road> {
protected:
    // Runs after a failed ASSERT as well, so a test that stops early does not leave its set-up to
    // the next one.
    void TearDown() override { ext_kestro_cleanup_(); }

    // The set-up of a topology file (edited or not) on the road of the test.
    Setup_result setup(const std::string& path, const std::string& system, bool periodic) {
        // Coordinates and box belong to the named system even when the path is an edited copy of
        // its topology, so an edit has to keep the number and order of the atoms.
        const std::vector<double> x = testing::restart_coordinates(system);
        const auto box = box_of(system, periodic);
        return GetParam() == Road::file ? setup_file(path, x, periodic, box)
                                        : setup_record(record_of(path), x, periodic, box);
    }
    Setup_result setup(const std::string& system, bool periodic = false) {
        return setup(testing::topology_of(system), system, periodic);
    }
};

TEST_P(Les_setup, StandardTopologyIsRefusedBeforeTheLayout) {
    const Setup_result r = setup("ala2_gas");
    EXPECT_EQ(r.ierr, 1);
    // The whole output is compared, not searched, so a line printed before or after the refusal
    // also fails the test.
    EXPECT_EQ(r.out, "  *** THIS VERSION ONLY ACCEPTS TOPOLOGY FILES\n"
                     "      THAT WERE CREATED BY TREVOK, WITH NPARM=1\n"
                     "      USE A VERSION COMPILED WITHOUT -DLES \n"
                     " -- the topology has NPARM = 0 in its POINTERS section\n");
    EXPECT_EQ(mm::memory.x_end, 0) << "the work arrays were laid out";
    std::int32_t flag = -1;
    ext_is_setup_(&flag);
    EXPECT_EQ(flag, 0);
}

TEST_P(Les_setup, LesFixturesSetUpWithTheirSections) {
    struct Case {
        const char* system;
        bool periodic;
        std::size_t listed; // adjust pairs, counted from the fixture's design
    };
    // Three copies of 4 side-chain atoms: 12 copies, so C(12, 2) = 66 pairs among them minus
    // the excluded pairs within a copy (6 per copy).
    const Case cases[] = {
        {"ala2_gas_les1", false, 0},          {"ala2_gas_les1_copy1", false, 0},
        {"ala2_water_les1", true, 0},         {"ala2_water_les1_copy1", true, 0},
        {"villin_gas_les1", false, 0},        {"water_box_large_les1", true, 0},
        {"ala2_gas_les3", false, 66 - 3 * 6}, {"ala2_water_les3", true, 66 - 3 * 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.system);
        const std::string system = les_system(c.system);
        const Setup_result r = setup(system, c.periodic);
        ASSERT_EQ(r.ierr, 0) << r.out << r.err;
        // The expected sections are parsed from the topology file on both roads, so the record
        // road is also checked against the file and not against its own record.
        const Les_sections s = sections_of(testing::topology_of(system));
        expect_les_data_as_in(s);
        // A second check that does not depend on the factors in the file: the design of a
        // three-copy fixture gives 66 - 18 = 48 pairs. An error in the factor table would pass the
        // comparison above, as both lists would follow it.
        EXPECT_EQ(adjust_pairs().size(), c.listed);
        // TearDown runs once after the whole loop, so each case has to release its own set-up
        // before the next begins.
        ext_kestro_cleanup_();
    }
}

// Periodic systems run through the Ewald terms.
TEST_P(Les_setup, PeriodicEnergyCallsRun) {
    ASSERT_EQ(setup(les_system("ala2_water_les3"), true).ierr, 0);
    state::Potential_energy_rec pot;
    // The atom count is known only after the set-up, so the force buffer of three values per atom
    // has to be sized here.
    std::vector<double> f(3 * static_cast<std::size_t>(mm::memory.natom), 0.0);
    std::int32_t ierr = 0;
    ::testing::internal::CaptureStdout();
    ext_energy_forces_guarded_(&pot, f.data(), &ierr);
    units::flush_all();
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(ierr, 0) << out;
    EXPECT_LT(pot.elec, 0.0);
}

TEST_P(Les_setup, MissingCopyNumbersThenAGoodSetUp) {
    const std::string system = les_system("ala2_gas_les3");
    Topology_text t(testing::topology_of(system));
    t.drop("LES_CNUM");
    // This global may still hold the count of an earlier test. With 0 put in first, the 4 expected
    // below can only come from this set-up.
    lesi.les_ntyp = 0;
    // On the record road the reader has to accept the file without the section, as record_of
    // expects flag 0; the refusal then comes from the set-up and names the record instead of the
    // file.
    const Setup_result r = setup(t.write("les_no_cnum"), system, false);
    EXPECT_EQ(r.ierr, 1);
    const std::string expected = GetParam() == Road::file
                                     ? "ERROR: Flag \"LES_CNUM\" not found in PARM file"
                                     : "ERROR: Flag \"LES_CNUM\" not found in the topology record";
    EXPECT_NE(r.out.find(expected), std::string::npos) << r.out;
    std::int32_t flag = -1;
    ext_is_setup_(&flag);
    EXPECT_EQ(flag, 0);
    if (GetParam() == Road::file) {
        // The sections before the missing one are stored.
        const Les_sections s = sections_of(testing::topology_of(system));
        EXPECT_EQ(lesi.les_ntyp, 4);
        EXPECT_EQ(first(lesi.les_type, s.type.size()), s.type);
    }
    // There is no cleanup call in between: the refused set-up itself has to leave a state from
    // which a good one can start.
    const Setup_result again = setup(system, false);
    EXPECT_EQ(again.ierr, 0) << again.out;
}

TEST_P(Les_setup, BadLesValuesAreRefusedNamingThem) {
    struct Case {
        const char* name;
        std::function<void(Topology_text&)> edit;
        const char* message;
    };
    // Replaces one value and keeps the rest of the section. k counts from 0 while the messages
    // count from 1, so k = 10 is reported as entry 11. An index outside the section throws.
    auto set_ints = [](Topology_text& t, const std::string& flag, std::size_t k, long long v) {
        std::vector<long long> values = testing::ints_of(t.at(flag));
        values.at(k) = v;
        testing::set_ints(t.at(flag), values);
    };
    const std::string bad = "ERROR: Bad topology file. ";
    const Case cases[] = {
        {"no LES type", [&](Topology_text& t) { set_ints(t, "LES_NTYP", 0, 0); },
         "LES_NTYP entry 1 = 0 is not a type count 1 to 500"},
        {"negative type count", [&](Topology_text& t) { set_ints(t, "LES_NTYP", 0, -70000); },
         "LES_NTYP entry 1 = -70000 is not a type count 1 to 500"},
        {"type above the count", [&](Topology_text& t) { set_ints(t, "LES_TYPE", 10, 5); },
         "LES_TYPE entry 11 = 5 is not a type 1 to 4"},
        {"type 0", [&](Topology_text& t) { set_ints(t, "LES_TYPE", 0, 0); },
         "LES_TYPE entry 1 = 0 is not a type 1 to 4"},
        {"copy above ncopy", [&](Topology_text& t) { set_ints(t, "LES_CNUM", 12, 4); },
         "LES_CNUM entry 13 = 4 is not a copy number 0 to 3"},
        {"negative copy", [&](Topology_text& t) { set_ints(t, "LES_CNUM", 29, -1); },
         "LES_CNUM entry 30 = -1 is not a copy number 0 to 3"},
        {"no copies", [&](Topology_text& t) { t.set_pointer(32, 0); },
         "POINTERS count ncopy = 0 is not a copy count of 1 or more"},
    };
    const std::string system = les_system("ala2_gas_les3");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Topology_text t(testing::topology_of(system));
        c.edit(t);
        const Setup_result r = setup(t.write("les_bad"), system, false);
        EXPECT_EQ(r.ierr, 1);
        const std::string line = c.message[0] == ' ' ? c.message : bad + c.message;
        // The newline belongs to the search, so the message has to end there: "a type 1 to 4" does
        // not match a line ending in 40.
        EXPECT_NE(r.out.find(line + "\n"), std::string::npos) << r.out;
        ext_kestro_cleanup_();
    }
}

TEST(Les_file_setup, TooManyTypesRefuseTheSetUp) {
    // The record road's reader takes no file whose factor section is short of 501 squared; the
    // generated records below cover that road.
    const std::string system = les_system("ala2_gas_les3");
    Topology_text t(testing::topology_of(system));
    testing::set_ints(t.at("LES_NTYP"), {501});
    const Setup_result r = setup_file(t.write("les_501"), testing::restart_coordinates(system),
                                      false, box_of(system, false));
    EXPECT_EQ(r.ierr, 1);
    EXPECT_NE(r.out.find(" Exceeded MAXLESTYP         501\n"), std::string::npos) << r.out;
    // The count is stored before it is refused, so the value over the limit stays visible.
    EXPECT_EQ(lesi.les_ntyp, 501);
    // A plain TEST has no fixture whose TearDown would do this.
    ext_kestro_cleanup_();
}

TEST_P(Les_setup, OnlyTheLesBuildReadsTheCopies) {
    // The twin marked as copy 1 reads as the file says; then a standard topology again is refused.
    const std::string system = les_system("ala2_gas_les1_copy1");
    ASSERT_EQ(setup(system).ierr, 0);
    const Les_sections s = sections_of(testing::topology_of(system));
    EXPECT_EQ(first(lesi.les_cnum, s.cnum.size()), s.cnum);
    // Makes sure the fixture really marks four atoms as copy 1; with all numbers 0 the comparison
    // above would show little.
    EXPECT_EQ(std::count(s.cnum.begin(), s.cnum.end(), 1), 4);
    ext_kestro_cleanup_();
    EXPECT_EQ(setup("ala2_water", true).ierr, 1);
}

INSTANTIATE_TEST_SUITE_P(Roads, Les_setup, ::testing::Values(Road::file, Road::record), road_name);

// ---- Generated records: the limits on the record road ----

// natom unbonded atoms of one Lennard-Jones type on a 4 A grid, one residue, as LES atoms of
// `ntyp` types (all of type 1 unless given), factor f everywhere, one copy. `excluded` partners of
// atom 1 (atoms 2, 3, ...).
struct Generated {
    Prmtop_struct record;
    std::vector<double> x;
};

// T is deduced from both the array and the value, so the value needs the exact element type: 1 for
// integer arrays, 1.0 for doubles, 'X' for characters.
template <class T> void fill(Allocatable<T>& a, std::int64_t n, T v) {
    a.allocate(n);
    std::fill_n(a.data(), n, v);
}

Generated generated(std::int32_t natom, std::int32_t ntyp, double f, std::int32_t excluded = 0) {
    Generated g;
    Prmtop_struct& r = g.record;
    r.natom = natom;
    r.ntypes = 1;
    r.nres = 1;
    r.natyp = 1;
    r.nparm = 1;
    r.ncopy = 1;
    r.les_ntyp = ntyp;
    // Each atom has one entry in the exclusion list, and atom 1 has `excluded` of them if that is
    // above 0. For 2450 atoms and 25 partners this is 2450 + 24 = 2474, which has to equal the sum
    // of number_excluded_atoms.
    r.nnb = natom + (excluded > 0 ? excluded - 1 : 0);
    r.title = "generated LES atoms";
    fill(r.atom_name, 4 * std::int64_t{natom}, 'X');
    fill(r.charge, natom, 0.0);
    fill(r.mass, natom, 12.0);
    fill(r.atom_type_index, natom, 1);
    fill(r.number_excluded_atoms, natom, 1);
    fill(r.nonbonded_parm_index, 1, 1);
    fill(r.residue_pointer, 1, 1);
    fill(r.lennard_jones_acoef, 1, 1.0e6);
    fill(r.lennard_jones_bcoef, 1, 1.0e3);
    // The vacuum road (igb 1) takes the generalized-Born radii.
    fill(r.radii, natom, 1.5);
    fill(r.screen, natom, 0.8);
    // The system has no bonded terms, but the arrays are still allocated, with length 0. Two loops
    // are needed because real and integer arrays have different pointer types, which one braced
    // list cannot mix.
    for (auto* a : {&r.bond_force_constant, &r.bond_equil_value, &r.angle_force_constant,
                    &r.angle_equil_value, &r.dihedral_force_constant, &r.dihedral_periodicity,
                    &r.dihedral_phase})
        a->allocate(0);
    for (auto* a :
         {&r.bonds_inc_hydrogen, &r.bonds_without_hydrogen, &r.angles_inc_hydrogen,
          &r.angles_without_hydrogen, &r.dihedrals_inc_hydrogen, &r.dihedrals_without_hydrogen})
        a->allocate(0);
    // The zeros are the placeholders of atoms without partners. The slice of atom 1 comes first,
    // so its partners overwrite entries 1 to `excluded`: with 3 partners these become 2, 3 and 4.
    fill(r.excluded_atoms_list, r.nnb, 0);
    if (excluded > 0) {
        r.number_excluded_atoms(1) = excluded;
        for (std::int32_t k = 1; k <= excluded; ++k)
            r.excluded_atoms_list(k) = k + 1;
    }
    fill(r.les_type, natom, 1);
    // The table has ntyp squared entries, computed in 64 bits; a negative count would give an
    // empty table, not a positive square.
    fill(r.les_fac, std::int64_t{std::max(ntyp, 0)} * std::max(ntyp, 0), 1.0);
    // All atoms are of type 1, so this entry, row 1 and column 1, is the factor of each pair. The
    // other entries stay at 1.
    r.les_fac(1) = f;
    fill(r.les_cnum, natom, 0);
    fill(r.les_id, natom, 0);
    // The smallest cube that holds the atoms: 2450 atoms have a cube root of about 13.5 and get a
    // side of 14. Atom index 200 then sits at cell (4, 0, 1), that is at 16, 0 and 4 A. No two
    // atoms share a cell.
    const int side = static_cast<int>(std::ceil(std::cbrt(static_cast<double>(natom))));
    for (std::int32_t i = 0; i < natom; ++i)
        for (int a : {i % side, (i / side) % side, i / (side * side)})
            g.x.push_back(4.0 * a);
    return g;
}

class Les_records : public ::testing::Test {
protected:
    void TearDown() override { ext_kestro_cleanup_(); }
    Setup_result setup(const Generated& g) {
        return setup_record(g.record, g.x, false, {0, 0, 0, 90, 90, 90});
    }
};

TEST_F(Les_records, TypeAndAtomLimits) {
    struct Case {
        const char* name;
        std::int32_t natom, ntyp;
        const char* message; // empty: accepted
    };
    const Case cases[] = {
        {"500 types", 10, 500, ""},
        {"501 types", 10, 501, " Exceeded MAXLESTYP         501\n"},
        {"500001 atoms", 500001, 1, " Exceeded MAXLES      500001\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Factor 1 keeps the adjust list empty, so a refusal here comes from the type or atom
        // limit and not from the number of pairs.
        const Setup_result r = setup(generated(c.natom, c.ntyp, 1.0));
        if (c.message[0] == 0) {
            EXPECT_EQ(r.ierr, 0) << r.out << r.err;
            EXPECT_EQ(lesi.les_ntyp, c.ntyp);
        } else {
            EXPECT_EQ(r.ierr, 1);
            EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
            EXPECT_EQ(lesi.les_ntyp, c.ntyp) << "the count read stays";
        }
        ext_kestro_cleanup_();
    }
}

TEST_F(Les_records, AdjustListLimit) {
    // 2450 atoms of factor 0.5 have 3000025 pairs; atom 1 excluding 25 partners leaves exactly
    // the limit, excluding 24 one pair more.
    const Setup_result full = setup(generated(2450, 1, 0.5, 25));
    EXPECT_EQ(full.ierr, 0) << full.out << full.err;
    EXPECT_EQ(lesi.les_nadj, 3000000);
    EXPECT_EQ(full.out.find("EXCEEDED"), std::string::npos);
    ext_kestro_cleanup_();

    const Setup_result over = setup(generated(2450, 1, 0.5, 24));
    EXPECT_EQ(over.ierr, 1);
    EXPECT_NE(over.out.find(" EXCEEDED MAXLESADJ!\n"), std::string::npos) << over.out;
    std::int32_t flag = -1;
    ext_is_setup_(&flag);
    EXPECT_EQ(flag, 0);
}

TEST_F(Les_records, FactorsThatAreNoNumberAreRefused) {
    Generated g = generated(10, 2, 0.5);
    // With 2 types, entry 3 is row 2, column 1. No atom has type 2, so the refusal shows that the
    // table is checked as a whole and not only where pairs use it.
    g.record.les_fac(3) = std::numeric_limits<double>::quiet_NaN();
    const Setup_result r = setup(g);
    EXPECT_EQ(r.ierr, 1);
    EXPECT_NE(r.out.find("LES_FAC entry 3 = "), std::string::npos) << r.out;
    // The message is searched in two parts because the text printed for the value itself is left
    // open.
    EXPECT_NE(r.out.find("is not a finite number"), std::string::npos) << r.out;
}

} // namespace
} // namespace kestro
