// The QM engine's side of the optimiser: what the parameter callback hands over, the geometry
// file, the model Hessian, the mass table's end, and the last energy and gradient of a whole
// optimisation against a fresh calculation at its last geometry.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "zarku/src/modules/calculated.h"
#include "zarku/src/modules/grad_closed.h"
#include "zarku/src/modules/method.h"
#include "zarku/src/modules/molecule.h"
#include "zarku/src/modules/optimizer_builtin.h"
#include "zarku/src/modules/tests/qm_job_support.h"
#include "zarku/src/modules/zarku_constants.h"
#include "zarku/src/modules/zarku_exception.h"
#include "zarku/src/subs/tests/scf_test_support.h"
#include "zarku/src/vantor/tests/model_engine.h"
#include "zarku/src/vantor/vantor_main_driver.h"

namespace zarku {
namespace {

namespace mol = zarku_molspec_module;
using vnt_global::glob;
using zarku_calculated_module::zarku_qm_struct;
using zarku_method_module::zarku_method;
using Vec = std::vector<double>;

// The optimiser's globals, the method record and the molecule record are shared by the whole test
// program. SetUp keeps a copy of the method record and TearDown puts it back, so a test may change
// its fields freely without touching the tests that follow.
class Callbacks : public ::testing::Test {
protected:
    void SetUp() override {
        testing::reset_optimiser();
        kept_ = zarku_method;
    }
    void TearDown() override {
        testing::reset_optimiser();
        zarku_method = kept_;
        // The molecule has no kept copy: it is emptied, and each test has to fill in its own
        // before it calls the engine.
        mol::natom = 0;
        mol::zarku_molspec.atomicno.clear();
        mol::xyz.clear();
    }
    // The molecule record as the job leaves it before the optimiser starts.
    static void molecule(const std::vector<int>& z, const Vec& xyz) {
        // Atom count, atomic numbers and coordinates are set together because they must agree:
        // `xyz` holds three values for each entry of `z`.
        mol::natom = static_cast<int>(z.size());
        mol::zarku_molspec.atomicno = z;
        mol::xyz = xyz;
    }
    // `p` refers to the storage of the three vectors beside it, which is how the tests can read
    // from the vectors what the callback wrote through `p`. Keep the vectors alive and at their
    // size while `p` is in use.
    struct Handed {
        Vec coords, coords2;
        std::vector<std::int32_t> spec;
        Vnt_params p;
    };
    // The parameter callback on arrays of the sizes the engine asks for, filled with 5 first.
    static Handed hand_over(Zarku_vnt_engine& engine) {
        // The sizes depend on the current molecule, so molecule() has to run before this. The fill
        // value 5 makes elements that the callback skips show up in the comparisons, which a fill
        // of 0 would hide wherever 0 is expected.
        const Vnt_engine::Sizes s = engine.sizes();
        Handed h;
        h.coords.assign(static_cast<std::size_t>(s.nvarin), 5.0);
        h.coords2.assign(static_cast<std::size_t>(s.nvarin2), 5.0);
        h.spec.assign(static_cast<std::size_t>(s.nspec), 5);
        h.p.nvarin = s.nvarin;
        h.p.nvarin2 = s.nvarin2;
        h.p.nspec = s.nspec;
        h.p.coords = h.coords;
        h.p.coords2 = h.coords2;
        h.p.spec = h.spec;
        // A status that is not zero, so that the 0 expected afterwards can only come from the
        // callback.
        h.p.status = 9;
        engine.get_params(h.p);
        return h;
    }

private:
    zarku_method_module::Zarku_method_type kept_;
};

TEST_F(Callbacks, SevenAtomMoleculeHandsOverEveryPosition) {
    // CH3-O-CH2Cl without one hydrogen: seven atoms, four elements.
    const std::vector<int> z = {6, 8, 1, 1, 1, 17, 6};
    // The coordinates run from -1.0 to 4.0 in steps of 0.25, all different and exact in binary, so
    // a swapped or dropped value breaks the equality with h.coords.
    Vec xyz(21);
    for (std::size_t k = 0; k < xyz.size(); ++k)
        xyz[k] = 0.25 * static_cast<double>(k) - 1.0;
    molecule(z, xyz);
    // Values chosen for this test that must come back in the table: the gradient limit at position
    // 8, the energy limit at 52, the cycles at 10, the optimiser at 14 and the coordinates at 13.
    zarku_method.maxgradchange = 2e-5;
    zarku_method.energytol = 3e-7;
    zarku_method.maxopt = 17;
    zarku_method.vantoriopt = 2;
    zarku_method.vantoricoord = 0;
    // What the read-in placed before the call: the callback must leave these alone.
    glob.cart_hessian = -7;
    glob.max_rotations = -7;
    glob.timestep = -7.0;
    glob.imultistate = -7;
    glob.state_lower = glob.state_upper = -7;
    glob.penalty_c1 = glob.penalty_c2 = glob.projection_c3 = glob.projection_c4 = -7.0;
    glob.ln_threshold1 = glob.ln_threshold2 = -7.0;
    glob.max_dump = -7;
    glob.climb_factor = glob.freeze_factor = -7.0;
    glob.max_micro_cycles = -7;

    Zarku_vnt_engine engine;
    const Handed h = hand_over(engine);
    const Vnt_params& p = h.p;
    // The mass table is indexed by atomic number, so emass[6] is the mass of the first atom here.
    // The callback's masses are compared with these exactly.
    Vec masses(7);
    for (std::size_t i = 0; i < 7; ++i)
        masses[i] = zarku_constants_module::emass[static_cast<std::size_t>(z[i])];
    // Three blocks of seven: zeros, the atomic numbers, zeros again. The copy starts at element 7,
    // so spec[7] is 6 for the first atom and spec[13] is 6 for the last.
    std::vector<std::int32_t> spec(21, 0);
    std::copy(z.begin(), z.end(), spec.begin() + 7);

    // Both sides are doubles so that counts, flags, real settings and whole-array comparisons fit
    // in one table; a comparison of arrays appears as 1 when they are equal.
    struct Position {
        int number;
        double got, want;
    };
    // The `got` values are read while the table is being built, so this has to stay after
    // hand_over. Rows that expect -7 check that the callback left alone what was placed above.
    const std::vector<Position> table = {
        {1, double(p.nvarin), 21},
        {2, double(p.nvarin2), 7},
        {3, double(p.nspec), 21},
        {4, double(h.coords == xyz), 1},
        {5, double(h.coords2 == masses), 1},
        {6, double(h.spec == spec), 1},
        {7, double(p.status), 0},
        {8, glob.tolerance, 2e-5},
        {9, double(vnt_global::printl), 4},
        {10, double(glob.max_cycles), 17},
        {11, double(glob.max_energies), 100000},
        {12, double(p.atom_flag), 1},
        {13, double(glob.icoord), 0},
        {14, double(glob.iopt), 2},
        {15, double(glob.iline), 0},
        {16, glob.max_step, 0.1},
        {17, glob.step_scale, 1.0},
        {18, double(glob.lbfgs_memory), 100},
        {19, double(glob.nimage), 39},
        {20, glob.neb_spring, 1.0},
        {21, double(glob.dump), 0},
        {22, double(glob.restart), 0},
        {23, double(p.nz), 7},
        {24, double(glob.ncons), 0},
        {25, double(glob.nconn), 0},
        {26, double(glob.hessian_update), 2},
        {27, double(glob.max_updates), 0},
        {28, glob.delta, 0.01},
        {29, glob.soft_limit, -0.0006},
        {30, double(glob.inithessian), 2}, // finite differences, not the model Hessian
        {31, double(glob.cart_hessian), -7},
        {32, double(p.coords2_relative_flag), 1},
        {33, double(glob.max_rotations), -7},
        {34, glob.rotation_tolerance, 100.0},
        {35, double(p.nframe), 0},
        {36, double(p.nmass), 7},
        {37, double(p.nweight), 0},
        {38, glob.timestep, -7.0},
        {39, glob.friction_start, 0.1},
        {40, glob.friction_factor, 1.0},
        {41, glob.friction_penalty, 0.1},
        {42, double(glob.imultistate), -7},
        {43, double(glob.state_lower), -7},
        {44, double(glob.state_upper), -7},
        {45, glob.penalty_c1, -7.0},
        {46, glob.penalty_c2, -7.0},
        {47, glob.projection_c3, -7.0},
        {48, glob.projection_c4, -7.0},
        {49, glob.ln_threshold1, -7.0},
        {50, glob.ln_threshold2, -7.0},
        {51, double(vnt_global::printf), 4},
        {52, glob.tolerance_e, 3e-7},
        {53, glob.distort, 0.0},
        {54, double(p.mass_weight_flag), 0},
        {55, glob.min_step, 0.00001},
        {56, double(glob.max_dump), -7},
        {57, double(glob.task), 0},
        {58, glob.temperature, 192.593107},
        {59, double(glob.po_population), 25},
        {60, glob.po_radius, 0.5},
        {61, glob.po_contraction, 0.95},
        {62, glob.po_radius_tolerance, 1e-8},
        {63, glob.po_gradient_tolerance, 1e-6},
        {64, double(glob.po_strategy), 3},
        {65, double(glob.po_max_cycles), 100000},
        {66, double(glob.po_initial_population), 50},
        {67, double(glob.po_reset_cycles), 500},
        {68, glob.po_mutation_rate, 0.15},
        {69, glob.po_death_rate, 0.5},
        {70, glob.po_gradient_scale, 10.0},
        {71, double(glob.po_minima_stored), 10},
        {72, double(glob.ntasks), 1},
        {73, double(p.task_farm_flag), 1},
        {74, double(p.n_po_scaling), 0},
        {75, glob.climb_factor, -7.0},
        {76, glob.freeze_factor, -7.0},
        {77, double(glob.nzero), 0},
        {78, double(p.coupling_flag), 1},
        {79, double(glob.qts_flags), 0},
        {80, double(glob.microiter_mode), 0},
        {81, double(glob.max_micro_cycles), -7},
        {82, double(p.esp_fit_flag), 0},
    };
    // The size together with the running number in the loop catches a row that is left out,
    // doubled or moved.
    ASSERT_EQ(table.size(), 82u);
    for (std::size_t i = 0; i < table.size(); ++i) {
        EXPECT_EQ(table[i].number, static_cast<int>(i + 1));
        // Exact comparison is right here: the integers convert to double without loss, and the
        // real settings are plain values passed on, not results of arithmetic.
        EXPECT_EQ(table[i].got, table[i].want) << "position " << table[i].number;
    }
    // Checks the mass against a number written by hand, since `masses` above was read from the
    // program's own table. Index 5 is the sixth atom, atomic number 17.
    EXPECT_NEAR(h.coords2[5], 35.45, 0.01); // chlorine
}

TEST_F(Callbacks, SecondOrderStepsInCartesiansLeaveOutTheRigidMotions) {
    struct Case {
        const char* name;
        std::vector<int> z;
        Vec xyz;
        int iopt, icoord;
        int nzero;
        double soft;
    };
    const Vec bent = {0.0, 0.0, 0.0, 1.8, 0.0, 0.0, -0.5, 1.7, 0.0};
    const Vec linear = {0.0, 0.0, 0.0, 0.0, 0.0, 2.2, 0.0, 0.0, -2.2};
    // `nzero` counts the motions that leave the energy unchanged: three translations and three
    // rotations for a bent molecule, one rotation fewer for a linear one, and the translations
    // alone for a single atom. The last two cases expect 0 and the other soft limit, because the
    // optimiser is first-order or the coordinates are internal.
    const std::vector<Case> cases = {
        {"bent, Newton-Raphson", {8, 1, 1}, bent, 20, 0, 6, 0.005},
        {"bent, P-RFO", {8, 1, 1}, bent, 10, 0, 6, 0.005},
        {"linear", {6, 8, 8}, linear, 10, 0, 5, 0.005},
        {"one atom", {18}, {0.0, 0.0, 0.0}, 20, 0, 3, 0.005},
        {"first-order optimiser", {8, 1, 1}, bent, 3, 0, 0, -0.0006},
        {"internal coordinates", {8, 1, 1}, bent, 20, 1, 0, -0.0006},
    };
    for (const Case& c : cases) {
        // Resets on each pass, so that nzero and soft_limit of the case before cannot make this
        // one pass.
        testing::reset_optimiser();
        molecule(c.z, c.xyz);
        zarku_method.vantoriopt = c.iopt;
        zarku_method.vantoricoord = c.icoord;
        Zarku_vnt_engine engine;
        // The returned arrays are not needed; the call is made for what it writes into glob.
        hand_over(engine);
        EXPECT_EQ(glob.nzero, c.nzero) << c.name;
        EXPECT_EQ(glob.soft_limit, c.soft) << c.name;
    }
}

TEST_F(Callbacks, AtomBeyondTheMassTableEndsTheJobNamingIt) {
    molecule({1, 86}, Vec(6, 0.0));
    Zarku_vnt_engine engine;
    // The call runs inside failure_of, which turns the end of the job into a status and its output
    // that can be checked.
    const testing::Failure f = testing::failure_of([&] { hand_over(engine); });
    EXPECT_EQ(f.status, 1);
    EXPECT_NE(f.output.find("| Error: The VANTOR optimiser has no atomic mass for atom 2 (atomic "
                            "number 86); use LOPT for this molecule."),
              std::string::npos)
        << f.output;
    // The last element of the table still has its mass.
    molecule({1, 83}, Vec(6, 0.0));
    // The same engine is used again with a new molecule, so the callback has to read the molecule
    // record at each call and not keep what it saw earlier. Index 1 is the second atom, atomic
    // number 83.
    EXPECT_NEAR(hand_over(engine).coords2[1], 208.98, 0.01);
}

TEST_F(Callbacks, GeometryFileHoldsOneFrameOfItsMode) {
    // put_coords writes to a fixed file name in the current folder, so the test moves to a scratch
    // folder and returns to this one at the end.
    const auto here = std::filesystem::current_path();
    const auto dir = testing::scratch_dir("put_coords");
    std::filesystem::current_path(dir);
    Zarku_vnt_engine engine;
    struct Case {
        std::int32_t nvar, mode, rank;
        Vec coords;
        std::string file, text; // text empty: nothing written
    };
    // Modes 1 and 3 write coords.xyz and mode 2 writes tsmode.xyz. Each number takes 12 columns
    // with 7 decimals, so 1e-8 prints as 0.0000000, and -123.4567891 fills its columns completely
    // and touches the number before it.
    const std::vector<Case> cases = {
        {6,
         1,
         0,
         {9, 9, 9, 9, 9, 9},
         "coords.xyz",
         "           2\n\nH    9.0000000   9.0000000   9.0000000\n"
         "H    9.0000000   9.0000000   9.0000000\n"},
        // A second call replaces the frame; values are written as given (bohr, any element).
        {6,
         3,
         0,
         {0.5, -1.25, 12.0, 1e-8, -123.4567891, 0},
         "coords.xyz",
         "           2\n\nH    0.5000000  -1.2500000  12.0000000\n"
         "H    0.0000000-123.4567891   0.0000000\n"},
        {3,
         2,
         0,
         {1, 2, 3},
         "tsmode.xyz",
         "           1\n\nH    1.0000000   2.0000000   3.0000000\n"},
        {3, 0, 1, {4, 5, 6}, "coords.xyz", ""},    // another rank
        {4, 0, 0, {4, 5, 6, 7}, "coords.xyz", ""}, // not three per atom
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.nvar) + " values, mode " + std::to_string(c.mode));
        // Earlier cases have already written coords.xyz. It is removed first, so that a file found
        // after the call can only come from this call.
        if (c.text.empty())
            std::filesystem::remove(dir / c.file);
        engine.put_coords(c.nvar, c.mode, -1.0, c.coords, c.rank);
        if (c.text.empty())
            EXPECT_FALSE(std::filesystem::exists(dir / c.file));
        else
            EXPECT_EQ(testing::file_text(dir / c.file), c.text);
    }
    std::filesystem::current_path(here);
}

// The Hessian callback is the model pair potential E = sum_{i<j} 0.4 (r^-12 - r^-6), the same for
// any molecule: values by hand, and every element against central differences of its gradient.
TEST_F(Callbacks, HessianIsTheModelPairPotentials) {
    // The pair energy is lowest at r0 = 2^(1/6), about 1.1225. An offset of s, about 0.6481, along
    // each of x, y and z puts two atoms exactly that far apart, since 3 s^2 = r0^2.
    const double r0 = std::pow(2.0, 1.0 / 6.0), s = r0 / std::sqrt(3.0);
    // The matrix starts at 7 and the status at 5, so an element or status that the callback does
    // not write is noticed. This matters most for the single atom, where zeros are expected.
    const auto hessian = [](const Vec& x) {
        Zarku_vnt_engine engine;
        const auto n = static_cast<std::int32_t>(x.size());
        Vec h(x.size() * x.size(), 7.0);
        std::int32_t status = 5;
        engine.get_hessian(n, x, h, status);
        EXPECT_EQ(status, 0);
        return h;
    };
    struct Case {
        const char* name;
        Vec x;
        std::vector<std::array<double, 3>> elements; // 0-based row, column, value
    };
    // Coordinates 0 to 2 belong to the first atom and 3 to 5 to the second. For two atoms 1 apart,
    // a + b = 48 - 2.4 = 45.6 is the element along the bond and b = -2.4 the one across it; the
    // blocks that couple the two atoms have the opposite sign.
    const std::vector<Case> cases = {
        {"one atom", {0.3, -0.2, 1.1}, {{0, 0, 0.0}, {1, 1, 0.0}, {2, 2, 0.0}, {0, 2, 0.0}}},
        // a = 9.6 (7 - 2) = 48, b = 2.4 (1 - 2) = -2.4
        {"two atoms 1 apart along x",
         {0, 0, 0, 1, 0, 0},
         {{0, 0, 45.6}, {0, 3, -45.6}, {3, 3, 45.6}, {1, 1, -2.4}, {1, 4, 2.4}, {0, 1, 0.0}}},
        // At the minimum r0 = 2^(1/6) b = 0 and a = 9.6 (7 / 4 - 1) / r0^4: only a d d^T.
        {"two atoms at the minimum along the diagonal",
         {0, 0, 0, s, s, s},
         {{0, 0, 7.2 / std::pow(r0, 4) * s * s},
          {0, 1, 7.2 / std::pow(r0, 4) * s * s},
          {0, 4, -7.2 / std::pow(r0, 4) * s * s}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Vec h = hessian(c.x);
        ASSERT_EQ(h.size(), c.x.size() * c.x.size());
        // The matrix is stored flat, column by column: with 6 coordinates, row 0 of column 3 is
        // element 18.
        for (const auto& [row, col, value] : c.elements)
            EXPECT_NEAR(h[static_cast<std::size_t>(row + c.x.size() * col)], value, 1e-12)
                << row << ", " << col;
    }

    // Three atoms: symmetric, and the derivative of the pair potential's gradient.
    const Vec x = {0.1, -0.2, 0.05, 1.3, 0.4, -0.3, -0.2, 1.1, 0.6};
    // Written out separately from the engine, so the comparison does not rest on the engine's own
    // formula. The loops are fixed at three atoms, so `y` must hold nine values.
    const auto gradient = [](const Vec& y) {
        Vec g(y.size(), 0.0);
        for (std::size_t i = 0; i < 3; ++i)
            for (std::size_t j = i + 1; j < 3; ++j) {
                double d[3], r2 = 0.0;
                for (std::size_t p = 0; p < 3; ++p) {
                    d[p] = y[3 * i + p] - y[3 * j + p];
                    r2 += d[p] * d[p];
                }
                const double r = std::sqrt(r2);
                // The derivative of the pair energy with respect to the distance. Times d / r it
                // is the gradient on atom i, and atom j gets the same with the opposite sign, so
                // the gradient sums to zero over the atoms.
                const double dedr = 0.4 * (-12.0 * std::pow(r, -13) + 6.0 * std::pow(r, -7));
                for (std::size_t p = 0; p < 3; ++p) {
                    g[3 * i + p] += dedr * d[p] / r;
                    g[3 * j + p] -= dedr * d[p] / r;
                }
            }
        return g;
    };
    const Vec h = hessian(x);
    // The error of a central difference falls with the square of the step, about 1e-10 here, while
    // rounding grows as the step shrinks; 1e-5 keeps both well below the tolerance used.
    const double step = 1e-5;
    double largest = 0.0;
    for (double v : h)
        largest = std::max(largest, std::abs(v));
    // The largest element scales the tolerance of the comparison below; asking for more than 0.1
    // keeps that tolerance above 1e-7.
    ASSERT_GT(largest, 0.1);
    for (std::size_t q = 0; q < 9; ++q) {
        Vec up = x, down = x;
        up[q] += step;
        down[q] -= step;
        // Moving coordinate q both ways and taking the difference of the gradients gives the whole
        // of column q at once.
        const Vec gu = gradient(up), gd = gradient(down);
        for (std::size_t p = 0; p < 9; ++p) {
            // Symmetry is asked for exactly, with no tolerance: both halves must hold the same
            // numbers, not merely close ones.
            EXPECT_EQ(h[p + 9 * q], h[q + 9 * p]) << p << ", " << q;
            EXPECT_NEAR(h[p + 9 * q], (gu[p] - gd[p]) / (2 * step), 1e-6 * largest)
                << p << ", " << q;
        }
    }
}

// Water stretched and opened (bohr).
const std::vector<testing::Atom> distorted_water = {
    {8, 0.0, -0.10, 0.05}, {1, 1.75, 1.10, 0.0}, {1, -1.60, 1.25, -0.05}};

// Used for the optimisation and for the fresh calculation alike. Both have to run with the same
// basis set and cut-offs, or their energies would differ for reasons that have nothing to do with
// the optimiser.
void prepare_scf(const std::vector<testing::Atom>& atoms) {
    testing::prepare_job("STO-3G.BAS", atoms, 10);
    zarku_method.denserms = 1e-9;
    zarku_method.integralcutoff = 1e-10;
    zarku_method.primitivecutoff = 1e-11;
}

TEST_F(Callbacks, LastEnergyAndGradientAreThoseOfAFreshJobAtTheLastGeometry) {
    prepare_scf(distorted_water);
    zarku_method.opt = true;
    zarku_method.grad = true;
    zarku_method.vantor = true;
    zarku_method.vantoriopt = 3;
    zarku_method.vantoricoord = 0;
    zarku_method.maxopt = 100;
    zarku_method.maxgradchange = 1e-5;
    // Drops a gradient left by an earlier calculation, so the one read after the run belongs to
    // this optimisation.
    zarku_qm_struct.gradient.release();
    const testing::Failure f = testing::failure_of([] { run_job_step(); });
    ASSERT_EQ(f.status, 0) << f.output;
    // A status of 0 is not enough: the comparison is meant for a run that converged, so its
    // closing message is required too.
    ASSERT_NE(f.output.find(" GEOMETRY OPTIMIZED AFTER"), std::string::npos) << f.output;
    // Copies, not references: the fresh calculation below writes its energy and gradient to the
    // same records, and the comparison would otherwise be of the new values with themselves.
    const Vec x = mol::xyz;
    const Vec g(zarku_qm_struct.gradient.begin(), zarku_qm_struct.gradient.end());
    const double e = zarku_qm_struct.total_energy;
    ASSERT_EQ(g.size(), 9u);

    // Starts from the input atoms to keep their atomic numbers and order, then replaces each
    // position with the optimised one; atom 1 takes x[3] to x[5].
    std::vector<testing::Atom> last = distorted_water;
    for (std::size_t a = 0; a < 3; ++a) {
        last[a].x = x[3 * a];
        last[a].y = x[3 * a + 1];
        last[a].z_coord = x[3 * a + 2];
    }
    prepare_scf(last);
    // Only the gradient routine is called, without the optimiser. Its error code goes to
    // raise_exception inside failure_of, so that a failure there shows in fresh.status.
    const testing::Failure fresh = testing::failure_of([] {
        int ierr = 0;
        zarku_cshell_gradient_module::cshell_gradient(ierr);
        zarku_exception_module::raise_exception(ierr);
    });
    ASSERT_EQ(fresh.status, 0) << fresh.output;
    // The energy may differ by 1e-9 and the gradient by 1e-7, a hundredth of the limit of 1e-5 at
    // which the optimisation stops. The gradients are nearly zero at the minimum, so a looser
    // tolerance could accept one from another geometry.
    EXPECT_NEAR(zarku_qm_struct.total_energy, e, 1e-9);
    for (std::size_t k = 0; k < g.size(); ++k)
        EXPECT_NEAR(zarku_qm_struct.gradient.data()[k], g[k], 1e-7) << k;
}

} // namespace
} // namespace zarku
