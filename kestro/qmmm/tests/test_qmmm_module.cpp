// The QM region record: growing lists, creating and releasing the arrays, the QM list checks
// and sort, the element guess, and the entries of engines this build lacks.
#include "kestro/qmmm/qmmm_module.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kestro/qmmm/disabled_engines.h"
#include "lib/tests/unit_capture.h"

namespace kestro {
namespace {

using Ints = std::vector<std::int32_t>;
using testing::exit_status_of;
using testing::Unit_capture;

// Copies the whole allocated range into a vector, so one comparison covers both length and values
// and a failure prints both lists.
Ints contents(const Allocatable<std::int32_t>& a) {
    return Ints(a.begin(), a.end());
}

// The four records are globals of qmmm_module and outlive a test. A test that fills them calls
// this, so that arrays do not stay allocated for the tests that run after it.
void release_everything() {
    qmmm_module::deallocate_qmmm(qmmm_module::qmmm_nml, qmmm_module::qmmm_struct,
                                 qmmm_module::qmmm_vsolv, qmmm_module::qm2_params);
}

// The start list is copied into an array of exactly its size, then extended to n. Entries below
// the old size must survive, entries above it must read zero, and an n at or below the old size
// must change nothing: {7, 8, 9} with n = 2 stays three long.
TEST(ExtendIntegerArray, GrowsWithZerosAndNeverShrinks) {
    struct Case {
        const char* name;
        Ints start;
        std::int32_t n;
        Ints expected;
    };
    const Case cases[] = {
        {"5 to 8 keeps 1-5, zeros 6-8", {1, 2, 3, 4, 5}, 8, {1, 2, 3, 4, 5, 0, 0, 0}},
        {"to the same size", {7, 8, 9}, 3, {7, 8, 9}},
        {"to a smaller size", {7, 8, 9}, 2, {7, 8, 9}},
        {"from empty", {}, 2, {0, 0}},
    };
    for (const Case& c : cases) {
        Allocatable<std::int32_t> a;
        ASSERT_TRUE(a.allocate(static_cast<std::int64_t>(c.start.size())));
        std::copy(c.start.begin(), c.start.end(), a.begin());
        qmmm_struct_module::extend_integer_array(a, c.n);
        EXPECT_EQ(contents(a), c.expected) << c.name;
    }
}

TEST(QmmmStruct, SecondCreationWithMoreLinkAtomsKeepsTheLists) {
    // First creation with three QM atoms and no link atoms. The sizes to expect follow from natom
    // = 10: mm_gradient holds three numbers per atom, 30, and pair_mm_xyzq four per atom, 40.
    qmmm_struct_module::Qmmm_struct_type r;
    r.natom = 10;
    r.nquant = 3;
    r.nquant_plus_nlink = 3;
    qmmm_struct_module::new_qmmm_struct_type(r, 1, 1);
    const Ints atoms = {2, 5, 7};
    std::copy(atoms.begin(), atoms.end(), r.qm_atom_number_list.begin());
    // Parentheses count from 1: this write shows up as the second entry of {0, 8, 0, 0, 0} further
    // down.
    r.qm_atomic_number_list(2) = 8;
    EXPECT_EQ(r.mm_gradient.size(), 30);
    EXPECT_EQ(r.qm_mm_pair_list.size(), 8);
    EXPECT_EQ(r.pair_mm_xyzq.size(), 40);
    EXPECT_EQ(r.switch_factors.size(), 3);

    // Two link atoms raise the total from 3 to 5, and creation runs again on a record that already
    // holds arrays. The atom lists must grow to 5 with their first three entries kept and zeros
    // behind them, since the caller has filled them in between.
    r.nlink = 2;
    r.nquant_plus_nlink = 5;
    qmmm_struct_module::new_qmmm_struct_type(r, 1, 1);
    EXPECT_EQ(contents(r.qm_atom_number_list), (Ints{2, 5, 7, 0, 0}));
    EXPECT_EQ(contents(r.qm_atomic_number_list), (Ints{0, 8, 0, 0, 0}));
    // Not every array follows the total: this one stays at the 3 real QM atoms while
    // switch_factors grows to 5 with the link atoms.
    EXPECT_EQ(r.qm_topology_charges.size(), 3);
    EXPECT_EQ(r.switch_factors.size(), 5);

    qmmm_struct_module::delete_qmmm_struct_type(r, 1, 0, 1);
    int left = 0;
    // The visitor takes `auto&` so that one lambda accepts arrays of different element types. It
    // counts what is still allocated after the delete, so an array the delete misses makes the
    // count non-zero.
    qmmm_struct_module::for_each_array(r, [&](auto& a) { left += a.allocated() ? 1 : 0; });
    EXPECT_EQ(left, 0);
}

TEST(QmmmStruct, MmGradientOnlyWithQmMmElectrostatics) {
    qmmm_struct_module::Qmmm_struct_type r;
    r.natom = 4;
    r.nquant = r.nquant_plus_nlink = 1;
    // Both flags are 0 here and neither array may exist afterwards. The test above passes 1 for
    // both and gets both arrays.
    qmmm_struct_module::new_qmmm_struct_type(r, 0, 0);
    EXPECT_FALSE(r.mm_gradient.allocated());
    EXPECT_FALSE(r.switch_factors.allocated());
    qmmm_struct_module::delete_qmmm_struct_type(r, 0, 0, 0);
}

TEST(QmmmModule, AllocateThenDeallocateLeavesNothing) {
    // These are references to the shared globals. Assigning empty records first drops whatever
    // earlier tests left, so the sizes checked below come from this test's counts alone.
    auto& s = qmmm_module::qmmm_struct;
    auto& nml = qmmm_module::qmmm_nml;
    s = {};
    nml = {};
    s.natom = 6;
    s.nquant = s.nquant_plus_nlink = 2;
    // The count of QM atoms is held in both records, so a test that sets one by hand must set the
    // other to the same value.
    nml.nquant = 2;
    nml.qmmm_int = 1;
    qmmm_module::allocate_qmmm(nml, s, 6);
    // The scratch arrays scale with the 6 atoms: 24 reals are four per atom and 18 integers are
    // three per atom.
    EXPECT_EQ(qmmm_module::qmmm_scratch.real_per_atom.size(), 24);
    EXPECT_EQ(qmmm_module::qmmm_scratch.int_per_atom.size(), 18);
    ASSERT_TRUE(nml.iqmatoms.has_value());
    EXPECT_EQ(nml.iqmatoms->size(), 2u);
    // These two arrays belong to records that release_everything does not pass along. Making them
    // by hand checks that deallocation reaches beyond its arguments.
    ASSERT_TRUE(qmmm_module::qm2_struct.density_matrix.allocate(3));
    ASSERT_TRUE(qmmm_module::qmewald.k_vec.allocate(3));
    // A count above zero before the release shows that the counter sees the arrays, which gives
    // the zero after it a meaning.
    EXPECT_GT(qmmm_module::allocated_qmmm_arrays(), 0);
    release_everything();
    EXPECT_EQ(qmmm_module::allocated_qmmm_arrays(), 0);
}

// Each case pairs a list and its two counts with the full text expected on unit 6. The checks stop
// at the first fault found, so every failing case expects one report followed by one stop message.
TEST(ValidateQmAtoms, CountsIndicesAndRepeats) {
    struct Case {
        const char* name;
        Ints list;
        std::int32_t nquant, natom;
        std::string out; // empty: passes
    };
    // The stop line is the same for each refusal; only the report before it and the reason after
    // it differ.
    const std::string bomb = " KESTRO BOMB in subroutine validate_qm_atoms\n";
    const Case cases[] = {
        {"nquant equal to natom", {3, 1, 2}, 3, 3, ""},
        {"nquant 0",
         {},
         0,
         5,
         " QM ATOM VALIDATION: nquant has a value of        0\n" + bomb +
             " nquant illegal\n Need 0 < nquant <= natom\n"},
        {"nquant above natom",
         {1, 2, 3},
         3,
         2,
         " QM ATOM VALIDATION: nquant has a value of        3\n"
         " which is bigger than natom of        2\n" +
             bomb + " nquant illegal\n Need 0 < nquant <= natom\n"},
        {"index above natom",
         {1, 9},
         2,
         5,
         " QM ATOM VALIDATION: iqmatom ID number of        9 is not valid.\n" + bomb +
             " invalid QM atom ID\n Need 0 < QM atom ID <= natom\n"},
        {"index 0",
         {0, 1},
         2,
         5,
         " QM ATOM VALIDATION: iqmatom ID number of        0 is not valid.\n" + bomb +
             " invalid QM atom ID\n Need 0 < QM atom ID <= natom\n"},
        // The first entry with a later copy is named, before a later bad index is seen.
        {"repeat before a bad index",
         {4, 2, 4, 9},
         4,
         5,
         " QM ATOM VALIDATION: qm atom        4 is not unique.\n" + bomb +
             " QM atoms specified with iqmatoms do not form a unique set.\n"
             " Require a unique list of qm atom numbers\n"},
        {"bad index before a repeat",
         {7, 1, 1},
         3,
         5,
         " QM ATOM VALIDATION: iqmatom ID number of        7 is not valid.\n" + bomb +
             " invalid QM atom ID\n Need 0 < QM atom ID <= natom\n"},
    };
    for (const Case& c : cases) {
        // A new capture for each case keeps the text of one stop out of the next comparison.
        Unit_capture log(6);
        const int status =
            exit_status_of([&] { qmmm_module::validate_qm_atoms(c.list, c.nquant, c.natom); });
        // exit_status_of gives -1 when the call returns and the exit status when it stops, so an
        // empty expected text stands for -1 and any other for 1.
        EXPECT_EQ(status, c.out.empty() ? -1 : 1) << c.name;
        EXPECT_EQ(log.text(), c.out) << c.name;
    }
}

TEST(QmSort, SortsTheFirstNquantEntries) {
    Ints list = {9, 3, 5, 1, 0};
    // Without a count argument qmsort takes nquant from this global record, so it has to be set
    // before the call. With 3, only {9, 3, 5} is sorted and the trailing 1 and 0 stay where they
    // are.
    qmmm_module::qmmm_struct.nquant = 3;
    qmmm_module::qmsort(list);
    EXPECT_EQ(list, (Ints{3, 5, 9, 1, 0}));
    // An explicit count takes precedence over the global 3, and now all five entries are sorted.
    qmmm_module::qmsort(list, 5);
    EXPECT_EQ(list, (Ints{0, 1, 3, 5, 9}));
}

// Element symbols as atom names with their standard atomic weights: every element the windows
// cover is found from its own name (niobium and tungsten lie outside their windows).
TEST(GetAtomicNumber, ElementsFromTheirSymbolsAndWeights) {
    struct Case {
        const char* name;
        double mass;
        std::int32_t z;
    };
    // The name selects the candidates and the mass must fit the element's window. C at 14.0 is
    // still carbon although N at 14.007 is nitrogen, \"h1\" shows that lower case and trailing
    // digits are accepted, and SOD and POT are further names for sodium and potassium.
    const Case cases[] = {
        {"h1", 1.008, 1},   {"HE", 4.0026, 2},   {"LI", 6.94, 3},    {"BE", 9.012, 4},
        {"B", 10.81, 5},    {"C", 12.011, 6},    {"C", 14.0, 6},     {"N", 14.007, 7},
        {"O", 15.999, 8},   {"F", 18.998, 9},    {"NE", 20.18, 10},  {"NA", 22.99, 11},
        {"SOD", 22.99, 11}, {"MG", 24.305, 12},  {"AL", 26.98, 13},  {"SI", 28.085, 14},
        {"P", 30.974, 15},  {"S", 32.06, 16},    {"CL", 35.45, 17},  {"AR", 39.95, 18},
        {"K", 39.098, 19},  {"POT", 39.098, 19}, {"CA", 40.08, 20},  {"SC", 44.956, 21},
        {"TI", 47.867, 22}, {"V", 50.942, 23},   {"CR", 51.996, 24}, {"MN", 54.938, 25},
        {"FE", 55.845, 26}, {"CO", 58.933, 27},  {"NI", 58.693, 28}, {"CU", 63.546, 29},
        {"ZN", 65.38, 30},  {"GA", 69.723, 31},  {"GE", 72.63, 32},  {"AS", 74.922, 33},
        {"SE", 78.971, 34}, {"BR", 79.904, 35},  {"KR", 83.798, 36}, {"RB", 85.468, 37},
        {"SR", 87.62, 38},  {"ZR", 91.224, 40},  {"MO", 95.95, 42},  {"TC", 98.0, 43},
        {"RU", 101.07, 44}, {"RH", 102.91, 45},  {"PD", 106.42, 46}, {"AG", 107.87, 47},
        {"CD", 112.41, 48}, {"IN", 114.82, 49},  {"SN", 118.71, 50}, {"SB", 121.76, 51},
        {"TE", 127.6, 52},  {"I", 126.9, 53},    {"XE", 131.29, 54}, {"CS", 132.91, 55},
        {"BA", 137.33, 56}, {"HF", 178.49, 72},  {"TA", 180.95, 73}, {"RE", 186.21, 75},
        {"OS", 190.23, 76}, {"IR", 192.22, 77},  {"PT", 195.08, 78}, {"AU", 196.97, 79},
        {"HG", 200.59, 80}, {"TL", 204.38, 81},  {"PB", 207.2, 82},  {"BI", 208.98, 83},
        {"PO", 209.0, 84},  {"AT", 210.0, 85},   {"RN", 222.0, 86},  {"FR", 223.0, 87},
        {"RA", 226.0, 88},
    };
    for (const Case& c : cases) {
        // z starts at -1, which is no element, so a call that leaves it untouched fails the
        // comparison.
        std::int32_t z = -1, error = 0;
        qmmm_module::get_atomic_number(c.name, c.mass, z, &error);
        EXPECT_EQ(z, c.z) << c.name << " " << c.mass;
        EXPECT_EQ(error, 0) << c.name;
    }
}

TEST(GetAtomicNumber, NoMatchKeepsTheNumberOrStops) {
    // With the error argument: flag 1, number kept, nothing written.
    for (const auto& [name, mass] : {std::pair{"C", 14.01}, {"N", 22.05}, {"QX", 5.0}, {"", 1.0}}) {
        Unit_capture log(6);
        // The start value 42 must come back unchanged. Carbon at 14.01 fails where 14.0 passed in
        // the table above, so the upper edge of its window lies between the two.
        std::int32_t z = 42, error = 0;
        qmmm_module::get_atomic_number(name, mass, z, &error);
        EXPECT_EQ(z, 42) << name;
        EXPECT_EQ(error, 1) << name;
        EXPECT_EQ(log.text(), "") << name;
    }
    {
        Unit_capture log(6);
        std::int32_t z = 0;
        // Without the error argument the same mismatch ends the run with status 1. The name is
        // printed padded to four characters, hence the three blanks after N.
        EXPECT_EQ(exit_status_of([&] { qmmm_module::get_atomic_number("N", 22.05, z); }), 1);
        EXPECT_EQ(log.text(), "Unable to correctly identify element N   \n"
                              "Note: element guessing does not work with Hydrogen\n"
                              "      Mass Repartitioning if ATOMIC_NUMBER is not\n"
                              "      present in the topology file\n");
    }
    // B and U stop at once, with the error argument too.
    for (const char* name : {"B", "U"}) {
        // B at its own weight of 10.81 is found in the table above; with a mass of 238.0 it stops,
        // and passing the error argument does not turn that stop into a flag.
        Unit_capture log(6);
        std::int32_t z = 0, error = 0;
        EXPECT_EQ(exit_status_of([&] { qmmm_module::get_atomic_number(name, 238.0, z, &error); }),
                  1)
            << name;
        // The whole text is compared, so the note on hydrogen mass repartitioning must be absent
        // here.
        EXPECT_EQ(log.text(),
                  std::string("Unable to correctly identify element ") + name + "   \n");
    }
}

TEST(DisabledEngines, ForceEntriesStopNamingTheEngine) {
    struct Case {
        const char* name;
        // The entries share one signature, so a plain function pointer lets a single loop run
        // them.
        void (*entry)(const Qm_engine_call&);
        std::string out;
    };
    const Case cases[] = {
        {"XTB", xtb_module::get_xtb_qmmm_forces,
         " KESTRO BOMB in subroutine get_xtb_qmmm_forces\n XTB is not enabled\n"
         " Check your installation or reconfigure with the XTB support.\n"},
        {"DFTBPLUS", dftbplus_module::get_dftbplus_qmmm_forces,
         " KESTRO BOMB in subroutine get_dftbplus_qmmm_forces\n DFTBPLUS is not enabled\n"
         " Check your installation or reconfigure with the DFTBPLUS support.\n"},
    };
    for (const Case& c : cases) {
        Unit_capture log(6);
        // Non-zero fill values make any write by the entry visible: after the stop the energy must
        // still be 3.0 and each gradient entry 7.0.
        std::vector<double> g(6, 7.0);
        double e = 3.0;
        Qm_engine_call call;
        call.escf = &e;
        call.qm_gradient = g;
        EXPECT_EQ(exit_status_of([&] { c.entry(call); }), 1) << c.name;
        EXPECT_EQ(log.text(), c.out) << c.name;
        EXPECT_EQ(e, 3.0) << c.name;
        EXPECT_EQ(g, std::vector<double>(6, 7.0)) << c.name;
    }
    // TCPB zeroes its outputs before it stops.
    Unit_capture log(6);
    std::vector<double> gq(6, 7.0), gc(3, 7.0);
    double e = 3.0;
    Qm_engine_call call;
    // The call record refers to the caller's storage and does not hold copies: the zeros TCPB
    // writes are read back from e, gq and gc below. These variables must therefore outlive the
    // call.
    call.escf = &e;
    call.qm_gradient = gq;
    call.cl_gradient = gc;
    EXPECT_EQ(exit_status_of([&] { tcpb_module::get_tcpb_qmmm_forces(call); }), 1);
    EXPECT_EQ(e, 0.0);
    EXPECT_EQ(gq, std::vector<double>(6, 0.0));
    EXPECT_EQ(gc, std::vector<double>(3, 0.0));
    // Searching backwards from position 0 can match only at the start, so this is a prefix test;
    // the rest of the message is left open and is printed on failure.
    EXPECT_EQ(log.text().rfind(" KESTRO BOMB in subroutine get_tcpb_qmmm_forces\n TCPB is not "
                               "enabled\n",
                               0),
              0u)
        << log.text();
}

TEST(DisabledEngines, AdaptiveEntryStopsAndResetSetsTheFlag) {
    Unit_capture log(6);
    EXPECT_EQ(exit_status_of([] { qmmm_adaptive_module::adaptive_qmmm(); }), 1);
    EXPECT_EQ(log.text(), " KESTRO BOMB in subroutine adaptive_qmmm (qmmm_adaptive_module)\n"
                          " Adaptive QM/MM needs parallel version (multikestro)\n"
                          " Will quit now\n");
    // The flag is a module global. It is cleared first so that the true value afterwards can only
    // come from the reset.
    qmmm_adaptive_module::first_call = false;
    qmmm_adaptive_module::adaptive_reset();
    EXPECT_TRUE(qmmm_adaptive_module::first_call);
}

} // namespace
} // namespace kestro
