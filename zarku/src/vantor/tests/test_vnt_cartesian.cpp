// Cartesian optimiser variables: frozen atoms and components, regions, mass weighting, the
// Hessian transforms, and the single-geometry transforms that choose the coordinate system.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "zarku/src/vantor/tests/vnt_test_support.h"
#include "zarku/src/vantor/vnt_cartesian.h"
#include "zarku/src/vantor/vnt_coords.h"

namespace zarku {
namespace {

using testing::contains;
using testing::run_guarded;
using vnt_global::glob;
using Vec = std::vector<double>;
using Ints = std::vector<std::int32_t>;

// Drives the Cartesian transforms through the global run record: a test fills the record with atom
// codes, regions and masses, calls a transform, and compares the variables with values worked out
// by hand. Forward and back transforms are run in pairs, so that what one drops the other must
// leave alone or set to zero. The record is shared by all the tests, so the fixture resets it
// around each one. Inconsistent input is expected to end the run, which run_guarded catches
// together with the error report.
class Cartesian : public ::testing::Test {
protected:
    void SetUp() override {
        vnt_global::vnt_global_reset();
        vnt_global::printl = 2;
    }
    void TearDown() override { vnt_global::vnt_global_reset(); }

    // Atoms with these codes, regions and masses in the run record.
    static void atoms(const Ints& spec, const Ints& micspec, const Vec& mass) {
        const auto nat = static_cast<std::int32_t>(spec.size());
        glob.nat = nat;
        glob.nvar = 3 * nat;
        glob.atom_input = true;
        glob.icoord = 0;
        // Tests call this helper repeatedly, and allocating an array that is still allocated ends
        // the run, so the old arrays go first. Releasing one that was not allocated does no harm.
        vnt_allocate::deallocate_i1(glob.spec);
        vnt_allocate::deallocate_i1(glob.micspec);
        vnt_allocate::deallocate_r1(glob.mass);
        vnt_allocate::allocate_i1(glob.spec, nat);
        vnt_allocate::allocate_i1(glob.micspec, nat);
        vnt_allocate::allocate_r1(glob.mass, nat);
        std::copy(spec.begin(), spec.end(), glob.spec.flat().begin());
        std::copy(micspec.begin(), micspec.end(), glob.micspec.flat().begin());
        std::copy(mass.begin(), mass.end(), glob.mass.flat().begin());
    }
    static std::int32_t count(int region) {
        // Starts at an impossible count, so a call that leaves n unset cannot pass for a result.
        std::int32_t n = -1;
        vnt_cartesian_get_nivar(region, n);
        return n;
    }
};

// Cartesian values 10*atom + component (x 1, y 2, z 3), gradients their negatives.
Vec numbered(int nat, double sign = 1.0) {
    // Each value names its own place, so a misplaced component is visible at once: the y of atom 2
    // is 22, or -22 with sign -1.
    Vec v;
    for (int i = 1; i <= nat; ++i)
        for (int k = 1; k <= 3; ++k)
            v.push_back(sign * (10.0 * i + k));
    return v;
}

TEST_F(Cartesian, VariablesFollowCodesRegionsAndMasses) {
    struct Case {
        const char* name;
        Ints spec, micspec;
        Vec mass;
        bool weighted;
        std::int32_t nicore;
        Vec want; // variables; gradient variables are -want / mass
    };
    // Code 0 or a positive code leaves an atom free, and -1 freezes it whole. In the other codes
    // the digits 2, 3 and 4 freeze x, y and z: -2 on atom 3 leaves 32 and 33, -23 on atom 4 leaves
    // 43, and -24 on atom 4 leaves 42. Atoms with region 1 come before those with region 0,
    // whatever their order in the input.
    const std::vector<Case> cases = {
        {"free, frozen, x frozen, x and y frozen",
         {0, -1, -2, -23},
         {1, 1, 1, 1},
         {1, 1, 1, 1},
         false,
         6,
         {11, 12, 13, 32, 33, 43}},
        {"residue numbers are free atoms",
         {5, -3, -4, -24, -34},
         {1, 1, 1, 1, 1},
         {1, 1, 1, 1, 1},
         false,
         9,
         {11, 12, 13, 21, 23, 31, 32, 42, 51}},
        {"inner region first", {0, 0}, {0, 1}, {1, 1}, false, 3, {21, 22, 23, 11, 12, 13}},
        {"mass 4 doubles coordinates", {0, -2}, {1, 1}, {4, 4}, true, 5, {22, 24, 26, 44, 46}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        atoms(c.spec, c.micspec, c.mass);
        const auto nat = static_cast<int>(c.spec.size());
        const auto nivar = static_cast<std::int32_t>(c.want.size());
        EXPECT_EQ(count(0), nivar);
        EXPECT_EQ(count(1), c.nicore);
        // Region 0 counts everything, 1 the inner atoms and 2 the outer ones, so the last two must
        // add up to the first.
        EXPECT_EQ(count(2), nivar - c.nicore);
        const Vec x = numbered(nat), g = numbered(nat, -1.0);
        Vec ic(nivar), ig(nivar);
        vnt_cartesian_xtoi(nat, nivar, c.nicore, c.weighted, x, g, ic, ig);
        EXPECT_EQ(ic, c.want);
        // Coordinates are multiplied by the root of the mass and gradients divided by it. With
        // mass 4, x = 11 becomes 22 and its gradient -11 becomes -5.5, which is -22 / 4. One mass
        // serves the whole case because its atoms have equal masses.
        const double s2 = c.weighted ? c.mass[0] : 1.0;
        for (std::int32_t i = 0; i < nivar; ++i)
            EXPECT_EQ(ig[i], -c.want[i] / s2);

        // Back: active components from the variables, the others untouched.
        Vec xb(x.size(), 7.0);
        vnt_cartesian_itox(nat, nivar, c.nicore, c.weighted, ic, xb);
        Vec gb(x.size(), 7.0);
        glob.icoord = 0;
        vnt_cartesian_gradient_itox(nat, nivar, c.nicore, c.weighted, ig, gb);
        for (int a = 0; a < nat; ++a)
            for (int k = 0; k < 3; ++k) {
                const std::size_t j = 3 * a + k;
                const double v = 10.0 * (a + 1) + (k + 1);
                // Finds out whether a component is active by looking for its value among the
                // variables. This works because the numbered values are distinct; the weighted
                // case looks for twice the value.
                const bool is_variable =
                    std::find(ic.begin(), ic.end(), v * (c.weighted ? 2.0 : 1.0)) != ic.end();
                // The two back transforms treat frozen components differently: a coordinate keeps
                // what the caller had there (7), while a gradient is overwritten with 0.
                EXPECT_EQ(xb[j], is_variable ? x[j] : 7.0) << j;
                EXPECT_EQ(gb[j], is_variable ? g[j] : 0.0) << j;
            }
    }
}

TEST_F(Cartesian, CountsByRegion) {
    atoms({0, -1, -2, -5, -23}, {1, 1, 0, 0, 1}, {1, 1, 1, 1, 1});
    EXPECT_EQ(count(0), 3 + 0 + 2 + 1 + 1); // -5 counts one variable
    // Atoms 1, 2 and 5 are inner and give 3 + 0 + 1; atoms 3 and 4 are outer and give 2 + 1.
    EXPECT_EQ(count(1), 4);
    EXPECT_EQ(count(2), 3);
    atoms({0, 0}, {1, 1}, {1, 1});
    EXPECT_EQ(count(2), 0);
    glob.atom_input = false;
    glob.nvar = 17;
    // Without atoms there are no regions to sort by, and the inner count is simply nvar.
    EXPECT_EQ(count(1), 17);
}

TEST_F(Cartesian, InconsistentInputStopsTheRun) {
    struct Case {
        const char* name;
        std::function<void()> call;
        std::string message, log; // log: the line before the failure ("" none)
    };
    const Vec x(6, 1.0);
    Vec ic(6), ig(6), h(36);
    // The counts passed in contradict the codes on purpose. For the inner case atom 1 gives 3
    // inner variables where 2 are announced; for the outer case 3 inner and 2 outer make 5 where 6
    // are announced, which is the pair of numbers in the log.
    const std::vector<Case> cases = {
        {"code -5", [&] { vnt_cartesian_xtoi(2, 4, 4, false, x, x, ic, ig); }, "Wrong spec setting",
         "Spec setting of atom    2 is wrong:   -5"},
        {"code -5 back", [&] { vnt_cartesian_itox(2, 4, 4, false, ic, ic); }, "Wrong spec setting",
         ""},
        {"inner count", [&] { vnt_cartesian_xtoi(2, 4, 2, false, x, x, ic, ig); },
         "Error in the transformation cartesian_xtoi (inner)", ""},
        {"outer count", [&] { vnt_cartesian_xtoi(2, 6, 3, false, x, x, ic, ig); },
         "Error in the transformation cartesian_xtoi (outer)", "           5           6"},
        {"gradient of internal coordinates",
         [&] {
             // Set inside the call because the loop resets the record before it runs each case.
             glob.icoord = 1;
             vnt_cartesian_gradient_itox(2, 3, 3, false, ic, ig);
         },
         "vnt_cartesian_gradient_itox can only be used for cartesian coordinates", ""},
        {"no atoms",
         [&] {
             glob.atom_input = false;
             vnt_cartesian_xtoi(2, 3, 3, false, x, x, ic, ig);
         },
         "vnt_cartesian_xtoi can only be used for atom input", ""},
        {"Hessian count",
         [&] {
             // These codes leave 3 + 2 = 5 variables, one more than the 4 announced. The Hessian
             // transform takes the codes as an argument, not from the record.
             const Ints spec{0, -2};
             vnt_cartesian_hessian_xtoi(2, 6, 4, false, h, spec, x, h);
         },
         "Error in the transformation cartesian_xtoi", ""},
        {"Hessian degrees of freedom without atoms",
         [&] {
             glob.atom_input = false;
             // Without atoms nothing can be frozen, so 6 coordinates cannot become 5 variables.
             vnt_cartesian_hessian_xtoi(2, 6, 5, false, h, Ints{0, 0}, x, h);
         },
         "Wrong number of DOF in vnt_cartesian_hessian_xtoi", ""},
        {"too few variables for the codes",
         [&] {
             Vec shorter(2);
             vnt_cartesian_itox(2, 3, 3, false, shorter, ic);
         },
         "vnt_cartesian_itox: variable array shorter than nivar", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        vnt_global::vnt_global_reset();
        // The case name selects the input: names starting with "code" get the invalid code -5 on
        // atom 2, the others a frozen atom 2. Renaming a case can therefore change what it tests.
        atoms({0, std::string(c.name).rfind("code", 0) == 0 ? -5 : -1}, {1, 1}, {1, 1});
        if (std::string(c.name) == "outer count")
            atoms({0, -2}, {1, 0}, {1, 1});
        testing::Captured_unit err(vnt_global::stderr_unit, "stderr");
        const auto o = run_guarded("bad", c.call);
        EXPECT_EQ(o.status, 1);
        EXPECT_TRUE(contains(o.report, "VANTOR ERROR:\n" + c.message + "\n")) << o.report;
        const std::string e = err.text();
        if (!c.log.empty()) {
            // The line may arrive in the guarded run's log or on the captured error unit, so both
            // are searched as one text.
            EXPECT_TRUE(contains(o.log + e, c.log)) << o.log << e;
        }
    }
}

TEST_F(Cartesian, HessianTransformsAreCongruences) {
    // Free, x frozen and frozen atoms: T'HT keeps the free rows and columns divided by the
    // roots of the masses, and THT' gives them back with frozen ones 0.
    const Ints spec{0, -2, -1};
    const Vec mass{4.0, 16.0, 1.0}; // roots 2 and 4: every scaling is exact
    // Zero-based positions of the free components: x, y, z of atom 1, then y and z of atom 2.
    // Position 3 is the frozen x of atom 2, and 6 to 8 belong to the frozen atom 3.
    const std::vector<int> active{0, 1, 2, 4, 5};
    const Vec root{2, 2, 2, 4, 4};
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    Vec h(81);
    // Fills both triangles from one random number, since a Hessian is symmetric.
    for (int i = 0; i < 9; ++i)
        for (int j = 0; j <= i; ++j)
            h[i * 9 + j] = h[j * 9 + i] = u(rng);
    atoms(spec, {1, 1, 1}, mass);
    // The 7s show that the back transform writes the zeros of frozen rows and columns itself.
    Vec hi(25), hx(81, 7.0);
    vnt_cartesian_hessian_xtoi(3, 9, 5, true, h, spec, mass, hi);
    for (int a = 0; a < 5; ++a)
        for (int b = 0; b < 5; ++b)
            EXPECT_EQ(hi[b * 5 + a], h[active[b] * 9 + active[a]] / (root[a] * root[b]));
    vnt_cartesian_hessian_itox(3, 9, 5, true, hi, spec, mass, hx);
    for (int i = 0; i < 9; ++i)
        for (int j = 0; j < 9; ++j) {
            const bool free = std::count(active.begin(), active.end(), i) &&
                              std::count(active.begin(), active.end(), j);
            EXPECT_EQ(hx[j * 9 + i], free ? h[j * 9 + i] : 0.0) << i << " " << j;
        }

    // Without atoms the forward transform copies.
    glob.atom_input = false;
    Vec copy(81);
    // Weighting is requested and masses are given, yet the result must equal the input: both are
    // ignored without atoms.
    vnt_cartesian_hessian_xtoi(3, 9, 9, true, h, spec, mass, copy);
    EXPECT_EQ(copy, h);
}

TEST_F(Cartesian, DirectTransformsChooseTheCoordinateSystem) {
    // Input without atoms: values copied both ways.
    glob.atom_input = false;
    glob.nvar = 3;
    // The units digit selects the coordinate system, so 100 acts like 0 here, and 104 further down
    // acts like 4.
    glob.icoord = 100; // units digit 0
    const Vec x{1.5, -2.0, 3.25}, g{0.1, 0.2, 0.3};
    Vec ic(3), ig(3), xb(3, 9.0);
    vnt_direct_xtoi(3, 3, 3, x, g, ic, ig);
    EXPECT_EQ(ic, x);
    EXPECT_EQ(ig, g);
    bool ok = false;
    vnt_direct_itox(3, 3, 3, Vec{4.0, 5.0, 6.0}, xb, ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(xb, (Vec{4.0, 5.0, 6.0}));

    // Atoms: the Cartesian variables, mass-weighted as the record says.
    atoms({0, -1}, {1, 1}, {4.0, 1.0});
    glob.mass_weight = true;
    Vec xa = numbered(2), ga(6, 1.0), ica(3), iga(3);
    std::int32_t n = 0;
    vnt_direct_get_nivar(0, n);
    EXPECT_EQ(n, 3);
    vnt_direct_xtoi(6, 3, 3, xa, ga, ica, iga);
    // Mass 4 doubles the coordinates 11, 12, 13 and halves the unit gradients; the frozen atom 2
    // contributes nothing.
    EXPECT_EQ(ica, (Vec{22, 24, 26}));
    EXPECT_EQ(iga, (Vec{0.5, 0.5, 0.5}));
    ok = false;
    vnt_direct_itox(6, 3, 3, Vec{2, 4, 6}, xa, ok);
    EXPECT_TRUE(ok);
    // The variables 2, 4, 6 are halved for atom 1, while atom 2 keeps the 21, 22, 23 already in
    // xa.
    EXPECT_EQ(xa, (Vec{1, 2, 3, 21, 22, 23}));

    struct Case {
        int icoord;
        std::function<void()> call;
        std::string message;
    };
    // Types 1, 3 and 4 are known but need HDLC data that was not set up, so they fail further in.
    // Types 5, 9 and -1 are rejected by the dispatch itself.
    const std::vector<Case> cases = {
        {1, [&] { vnt_direct_xtoi(6, 3, 3, xa, ga, ica, iga); },
         "HDLC not initialised in vnt_hdlc_xtoi"},
        {104, [&] { vnt_direct_itox(6, 3, 3, ica, xa, ok); },
         "HDLC not initialised in vnt_hdlc_itox"},
        {3, [&] { vnt_direct_get_nivar(0, n); }, "HDLC not initialised in vnt_hdlc_get_nivar"},
        {5, [&] { vnt_direct_xtoi(6, 3, 3, xa, ga, ica, iga); }, "Coordinate type error (direct)"},
        {-1, [&] { vnt_direct_itox(6, 3, 3, ica, xa, ok); }, "Coordinate type error (direct)"},
        {9, [&] { vnt_direct_get_nivar(0, n); }, "Coordinate type error (direct_get_nivar)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.icoord);
        glob.icoord = c.icoord;
        // The record is not reset between these cases, so the failure count left by the previous
        // one is cleared by hand.
        glob.fail_count = 0;
        testing::Captured_unit err(vnt_global::stderr_unit, "stderr");
        const auto o = run_guarded("direct", c.call);
        EXPECT_EQ(o.status, 1); // a fatal exit, caught by the guard
        EXPECT_TRUE(contains(o.report, "VANTOR ERROR:\n" + c.message + "\n")) << o.report;
        const bool unknown = c.message.rfind("Coordinate type", 0) == 0;
        // An unknown type must also be mentioned on the error unit; a missing HDLC setup must not
        // be reported as a type problem.
        EXPECT_EQ(contains(err.text(), "Coordinate type"), unknown);
    }
}

} // namespace
} // namespace zarku
