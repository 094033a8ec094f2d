/*
 * Checks which arrays a record allocates, zeroes, resizes and writes to a data file for a given
 * job. The job is passed through module globals (zarku_method, natom, zarku_molspec), not as
 * arguments, so a test sets these before it calls the allocation routine. The record also reads
 * its basis size through a pointer, which has to be set by then. Allocated arrays are gathered
 * into a map from name to extents, and that map is compared with hand-written tables for 6
 * functions and 4 atoms.
 */
#include "zarku/src/modules/calculated.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "lib/tests/temp_files.h"
#include "lib/units.h"
#include "zarku/src/modules/keyed_file.h"
#include "zarku/src/modules/method.h"
#include "zarku/src/modules/molecule.h"

namespace zarku::zarku_calculated_module {
namespace {

namespace mol = zarku_molspec_module;
using zarku_method_module::zarku_method;

// One-dimensional arrays are expected to report a second extent of 1, so vectors and matrices
// compare through the same defaulted equality.
struct Shape {
    std::int64_t e1, e2;
    bool operator==(const Shape&) const = default;
};

// Every array of the record that exists, with its extents.
std::map<std::string, Shape> existing(Zarku_qm_struct_type& r) {
    std::map<std::string, Shape> out;
    // Generic in the array type because iDegen holds integers while the others hold doubles.
    // Unallocated arrays get no entry, so absence from the map means "not made".
    const auto add = [&](const char* name, const auto& a) {
        if (a.allocated())
            out[name] = {a.extent1(), a.extent2()};
    };
    // The strings have to match the keys of the expected tables. An array of the record without an
    // add call here could be allocated for the wrong job and no test would notice.
    add("s", r.s), add("x", r.x), add("h1e", r.h1e), add("o", r.o), add("o_xc", r.o_xc);
    add("ob", r.ob), add("ob_xc", r.ob_xc), add("o_prev", r.o_prev), add("ob_prev", r.ob_prev);
    add("co", r.co), add("cob", r.cob), add("vec", r.vec), add("dense", r.dense);
    add("denseb", r.denseb), add("dense_hold", r.dense_hold), add("denseb_hold", r.denseb_hold);
    add("dense_prev", r.dense_prev), add("denseb_prev", r.denseb_prev), add("iDegen", r.iDegen);
    add("E", r.E), add("Eb", r.Eb), add("gradient", r.gradient);
    add("extchg_gradient", r.extchg_gradient), add("dispersion_gradient", r.dispersion_gradient);
    add("hessian", r.hessian), add("cphfa", r.cphfa), add("cphfb", r.cphfb);
    add("Mulliken", r.Mulliken), add("Lowdin", r.Lowdin);
    return out;
}

// The defaults describe a closed-shell Hartree-Fock energy without charges. Designated
// initializers need the members in this order.
struct Job {
    bool dft = false, unrst = false, grad = false, hess = false, disp = false;
    int nextatom = 0;
};

class Record : public ::testing::Test {
protected:
    // 6 functions, 4 atoms, 2 electrons (1 beta when unrestricted).
    void make(const Job& j) {
        // The job card is global and outlives a test, so it is reset first; otherwise flags from
        // an earlier case would carry over.
        zarku_method = {};
        zarku_method.dft = j.dft;
        zarku_method.unrst = j.unrst;
        zarku_method.grad = j.grad;
        zarku_method.analyticalhess = j.hess;
        zarku_method.disp = j.disp;
        mol::natom = 4;
        mol::zarku_molspec.nelec = 2;
        mol::zarku_molspec.nelecb = j.unrst ? 1 : 0;
        mol::zarku_molspec.nextatom = j.nextatom;
        // Release comes first because allocation keeps arrays that already exist, with their old
        // sizes. It also sets rec.nbasis to null, so the pointer must be assigned after this call
        // and before allocation.
        deallocate_zarku_qm_struct(rec);
        rec.nbasis = &nbasis;
        allocate_zarku_qm_struct(rec);
    }
    // A test may already have released the record itself, so releasing twice has to work.
    void TearDown() override { deallocate_zarku_qm_struct(rec); }
    // The record holds a pointer to this member, so a test that changes it changes the size used
    // by the next allocation.
    int nbasis = 6;
    Zarku_qm_struct_type rec;
};

const Shape mat{6, 6}, vec6{6, 1}, atoms{4, 1};
const std::map<std::string, Shape> always = {
    {"s", mat},  {"x", mat},       {"h1e", mat},        {"o", mat},          {"o_prev", mat},
    {"co", mat}, {"vec", mat},     {"dense", mat},      {"dense_hold", mat}, {"dense_prev", mat},
    {"E", vec6}, {"iDegen", vec6}, {"Mulliken", atoms}, {"Lowdin", atoms},
};

// Map insertion keeps keys already present, so an entry in extra wins over one of the same name in
// the common table.
std::map<std::string, Shape> with(std::map<std::string, Shape> extra) {
    extra.insert(always.begin(), always.end());
    return extra;
}

TEST_F(Record, AllocatesExactlyTheArraysTheJobCardAsksFor) {
    const std::map<std::string, Shape> open_shell = {
        {"ob", mat},  {"ob_prev", mat}, {"denseb_hold", mat}, {"denseb_prev", mat},
        {"cob", mat}, {"Eb", vec6},     {"denseb", mat},
    };
    auto udft = open_shell;
    // 12 is three coordinates for each of the 4 atoms.
    udft.insert({{"o_xc", mat}, {"ob_xc", mat}, {"gradient", {12, 1}}});
    struct Case {
        const char* name;
        Job job;
        std::map<std::string, Shape> expected;
    };
    // The cphfa extent is occupied times virtual orbitals. Closed shell: 2 electrons fill 1 of 6
    // orbitals, giving 2 * 1 * 5 = 10. Unrestricted: 2 alpha with 4 virtuals and 1 beta with 5
    // give 8 + 5 = 13. The second extent of cphfb is 3 * 4 atoms = 12, and 5 charges give a charge
    // gradient of 15.
    const std::vector<Case> cases = {
        {"closed-shell HF energy", {}, always},
        {"closed-shell DFT", {.dft = true}, with({{"denseb", mat}, {"o_xc", mat}})},
        {"unrestricted HF", {.unrst = true}, with(open_shell)},
        {"unrestricted DFT gradient, no charges",
         {.dft = true, .unrst = true, .grad = true},
         with(udft)},
        {"gradient with dispersion and 5 charges",
         {.grad = true, .disp = true, .nextatom = 5},
         with({{"gradient", {12, 1}},
               {"dispersion_gradient", {3, 4}},
               {"extchg_gradient", {15, 1}}})},
        {"dispersion without gradient", {.disp = true, .nextatom = 5}, always},
        {"closed-shell Hessian: ncphf = 2 1 5",
         {.hess = true},
         with({{"hessian", {12, 12}}, {"cphfa", {10, 10}}, {"cphfb", {10, 12}}})},
        {"unrestricted Hessian: ncphf = 2 4 + 1 5",
         {.unrst = true, .hess = true},
         [&] {
             auto e = with(open_shell);
             e.insert({{"hessian", {12, 12}}, {"cphfa", {13, 13}}, {"cphfb", {13, 12}}});
             return e;
         }()},
    };
    for (const Case& c : cases) {
        make(c.job);
        const auto got = existing(rec);
        for (const auto& [name, shape] : c.expected) {
            // Fatal, because at() below would throw for a missing name. It ends the whole test, so
            // later cases don't run.
            ASSERT_TRUE(got.count(name)) << c.name << ": " << name << " missing";
            EXPECT_EQ(got.at(name), shape) << c.name << ": " << name;
        }
        // The reverse direction catches arrays that were allocated but not expected.
        for (const auto& [name, shape] : got)
            EXPECT_TRUE(c.expected.count(name)) << c.name << ": " << name << " made";
    }
}

TEST_F(Record, InitZeroesItsListAndLeavesTheRest) {
    // These flags together make every array filled below exist; the charge gradient needs both
    // grad and a nonzero charge count.
    make({.dft = true, .grad = true, .hess = true, .nextatom = 2});
    // Filling with 7 first means a zero found later must come from the init call, not from
    // allocation.
    for (auto* a : {&rec.s, &rec.x, &rec.dense, &rec.E, &rec.Mulliken, &rec.gradient, &rec.hessian,
                    &rec.cphfa, &rec.cphfb, &rec.denseb, &rec.o_xc, &rec.extchg_gradient})
        std::fill(a->begin(), a->end(), 7.0);
    std::fill(rec.iDegen.begin(), rec.iDegen.end(), 7);
    rec.total_energy = 7.0;
    init_zarku_qm_struct(rec);
    const auto all = [](const auto& a, double v) {
        return std::all_of(a.begin(), a.end(), [v](auto e) { return e == v; });
    };
    for (auto* a : {&rec.s, &rec.x, &rec.dense, &rec.E, &rec.Mulliken, &rec.gradient, &rec.hessian,
                    &rec.cphfa, &rec.cphfb})
        EXPECT_TRUE(all(*a, 0.0));
    EXPECT_TRUE(all(rec.iDegen, 0));
    // closed-shell DFT keeps its beta density, the exchange-correlation part and the charge
    // gradient, and every scalar
    EXPECT_TRUE(all(rec.denseb, 7.0));
    EXPECT_TRUE(all(rec.o_xc, 7.0));
    EXPECT_TRUE(all(rec.extchg_gradient, 7.0));
    EXPECT_EQ(rec.total_energy, 7.0);

    // For an unrestricted job the beta density is zeroed, unlike in the DFT case above, while the
    // beta overlap-sized array ob still keeps its values.
    make({.unrst = true});
    std::fill(rec.denseb.begin(), rec.denseb.end(), 7.0);
    std::fill(rec.ob.begin(), rec.ob.end(), 7.0);
    init_zarku_qm_struct(rec);
    EXPECT_TRUE(all(rec.denseb, 0.0));
    EXPECT_TRUE(all(rec.ob, 7.0));
}

TEST_F(Record, SizesStayUntilReleased) {
    make({});
    // Seen by the record through its pointer. The second allocation leaves s at 6 and makes only
    // what the dft flag adds, at 9.
    nbasis = 9;
    zarku_method.dft = true;
    allocate_zarku_qm_struct(rec);
    EXPECT_EQ(rec.s.extent1(), 6);
    EXPECT_EQ(rec.o_xc.extent1(), 9); // new arrays take the current size
    deallocate_zarku_qm_struct(rec);
    EXPECT_EQ(rec.nbasis, nullptr);
    EXPECT_TRUE(existing(rec).empty());
}

TEST_F(Record, ChargeGradientFollowsTheChargeCount) {
    make({.grad = true, .nextatom = 2});
    std::fill(rec.extchg_gradient.begin(), rec.extchg_gradient.end(), 3.0);
    // -1 is a marker: it survives the calls that do nothing and becomes 0 once a reallocation
    // succeeds.
    int ierr = -1;
    reallocate_zarku_qm_struct(rec, ierr); // same count: kept, ierr untouched
    EXPECT_EQ(ierr, -1);
    // Indices start at 1, so 6 is the last element for 2 charges.
    EXPECT_EQ(rec.extchg_gradient(6), 3.0);
    mol::zarku_molspec.nextatom = 0; // no charges: untouched
    reallocate_zarku_qm_struct(rec, ierr);
    EXPECT_EQ(ierr, -1);
    EXPECT_EQ(rec.extchg_gradient.size(), 6);
    EXPECT_EQ(rec.extchg_gradient(1), 3.0);
    mol::zarku_molspec.nextatom = 3; // new count: zeroed anew
    reallocate_zarku_qm_struct(rec, ierr);
    EXPECT_EQ(ierr, 0);
    ASSERT_EQ(rec.extchg_gradient.size(), 9);
    EXPECT_TRUE(std::all_of(rec.extchg_gradient.begin(), rec.extchg_gradient.end(),
                            [](double v) { return v == 0.0; }));
}

TEST_F(Record, GsolFromTheKeywordLine) {
    make({});
    // A preset value shows that a line without the keyword leaves gsol alone.
    rec.gsol = 1.5;
    zarku_method_module::Keyword_line line("HF BASIS=STO-3G");
    read_zarku_qm_struct(rec, line);
    EXPECT_EQ(rec.gsol, 1.5);
    line = zarku_method_module::Keyword_line("hf gsol=2.25 charge=0");
    read_zarku_qm_struct(rec, line);
    EXPECT_EQ(rec.gsol, 2.25);
    // Reading doesn't consume the entry: the whole line remains, in upper case.
    EXPECT_EQ(line.trimmed(), "HF GSOL=2.25 CHARGE=0");
}

// Supplies a temporary directory only, so the test sets the globals and releases the record
// itself.
class Data_file : public kestro::testing::Temp_dir_test {};

// Keys of the record found in the data file written for the job.
std::set<std::string> written_keys(const std::string& file, Zarku_qm_struct_type& rec) {
    namespace units = kestro::units;
    constexpr int unit = 77;
    // Not an ASSERT, since those macros can't be used in a function that returns a value.
    EXPECT_TRUE(units::open(unit, file, units::Status::replace, units::Form::unformatted,
                            units::Position::rewind));
    dat_zarku_qm_struct(rec, unit);
    std::set<std::string> keys;
    const int n = *rec.nbasis;
    // Sized for the largest entry, n * n = 36; shorter ones use the front.
    std::vector<double> d(static_cast<std::size_t>(n) * n);
    std::vector<std::int32_t> iv(n);
    int fail = 0;
    std::int32_t v = 0;
    for (const char* k : {"nbasis", "natom", "nelec", "nelecb"}) {
        // Each lookup starts from the top, so the result doesn't depend on where the previous one
        // left the unit.
        units::rewind(unit);
        keyed_file::rchk_int(unit, k, v, fail);
        // Despite its name, fail is 1 when the key was found.
        if (fail == 1)
            keys.insert(k);
    }
    // The count 4 is the number of atoms and must agree with mol::natom in the caller.
    const std::vector<std::pair<const char*, int>> arrays = {
        {"s", n * n},   {"x", n * n},     {"o", n * n}, {"co", n * n},
        {"vec", n * n}, {"dense", n * n}, {"E", n},     {"Mulliken", 4},
        {"Lowdin", 4},  {"cob", n * n},   {"Eb", n},    {"denseb", n * n},
    };
    for (const auto& [k, count] : arrays) {
        units::rewind(unit);
        keyed_file::rchk_darray(unit, k, count, 1, 1, d.data(), fail);
        if (fail == 1)
            keys.insert(k);
    }
    units::rewind(unit);
    keyed_file::rchk_iarray(unit, "iDegen", n, 1, 1, iv.data(), fail);
    if (fail == 1)
        keys.insert("iDegen");
    units::close(unit);
    return keys;
}

TEST_F(Data_file, EntriesFollowTheJobCard) {
    struct Case {
        const char* name;
        Job job;
        std::size_t entries;
        bool beta_density;
    };
    // Closed shell: 4 integers, 9 arrays and iDegen make 14. Unrestricted adds cob, Eb and denseb
    // for 17; closed-shell DFT adds denseb alone for 15.
    for (const Case& c :
         {Case{"closed shell", {}, 14, false}, Case{"unrestricted", {.unrst = true}, 17, true},
          Case{"closed-shell DFT", {.dft = true}, 15, true}}) {
        zarku_method = {};
        // Only dft and unrst are taken from the job here, so other fields set in a case would have
        // no effect.
        zarku_method.dft = c.job.dft;
        zarku_method.unrst = c.job.unrst;
        mol::natom = 4;
        mol::zarku_molspec.nextatom = 0;
        int nbasis = 6;
        Zarku_qm_struct_type rec;
        rec.nbasis = &nbasis;
        allocate_zarku_qm_struct(rec);
        init_zarku_qm_struct(rec);
        const auto keys = written_keys(path(std::string(c.name) + ".dat"), rec);
        EXPECT_EQ(keys.size(), c.entries) << c.name;
        EXPECT_EQ(keys.count("denseb"), c.beta_density ? 1u : 0u) << c.name;
        deallocate_zarku_qm_struct(rec);
    }
}

} // namespace
} // namespace zarku::zarku_calculated_module
