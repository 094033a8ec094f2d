// The optimiser's run record: unset markers, defaults and how the per-atom arrays are cut from
// the caller's flat arrays.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "lib/mexit.h"
#include "zarku/src/modules/tests/unit_capture.h"
#include "zarku/src/vantor/vnt_global.h"

namespace zarku {
namespace {

using vnt_global::glob;

// glob is shared by the whole program, so it is reset on both sides of each test. That way no test
// depends on what ran before it.
class Record : public ::testing::Test {
protected:
    void SetUp() override { vnt_global::vnt_global_reset(); }
    void TearDown() override { vnt_global::vnt_global_reset(); }

    // Unset markers, the engine's choices, then the defaults.
    static void set_up(std::int32_t nvarin, const std::function<void()>& engine = {}) {
        // Filled with 7 so that the zeros checked below must have been written by
        // vnt_default_init.
        std::vector<std::int32_t> spec(4, 7);
        vnt_global::vnt_default_init(static_cast<std::int32_t>(spec.size()), spec);
        EXPECT_EQ(spec, std::vector<std::int32_t>(4, 0));
        // The engine's choices belong between the two calls. Earlier they would be overwritten by
        // the unset markers; later the defaults that depend on them would already have been
        // derived.
        if (engine)
            engine();
        vnt_global::vnt_default_set(nvarin);
    }
};

// Each row sets a few options as an engine would and checks the defaults derived from them. The
// memory, for example, is the number of variables up to a limit of 50: 30 gives 30 and 300 gives
// 50.
TEST_F(Record, DefaultsDependOnTheGivenOptions) {
    struct Case {
        const char* what;
        std::int32_t nvarin;
        std::function<void()> engine;
        std::function<void()> check;
    };
    // A reference to the global record, so the lambdas in the table see its state at the time they
    // run, not when the table is built.
    auto& g = glob;
    const std::vector<Case> cases = {
        {"small system", 30, {}, [&] { EXPECT_EQ(g.lbfgs_memory, 30); }},
        {"memory capped", 300, {}, [&] { EXPECT_EQ(g.lbfgs_memory, 50); }},
        {"gradient projection", 30,
         [&] {
             // For the same iopt 3 the default of iline varies: 2 with imultistate 2, 1 for icoord
             // 0 or 3, and 0 on a path such as icoord 100.
             g.iopt = 3;
             g.imultistate = 2;
         },
         [&] { EXPECT_EQ(g.iline, 2); }},
        {"lbfgs in dlc", 30,
         [&] {
             g.iopt = 3;
             g.icoord = 3;
         },
         [&] { EXPECT_EQ(g.iline, 1); }},
        {"lbfgs on a path", 30,
         [&] {
             g.iopt = 3;
             g.icoord = 100;
         },
         [&] { EXPECT_EQ(g.iline, 0); }},
        {"conjugate gradient", 30, [&] { g.iopt = 1; }, [&] { EXPECT_EQ(g.iline, 2); }},
        {"images make a path", 30, [&] { g.nimage = 5; }, [&] { EXPECT_EQ(g.icoord, 110); }},
        {"path gets images", 30, [&] { g.icoord = 120; }, [&] { EXPECT_EQ(g.nimage, 10); }},
        {"no soft modes in dlc", 30, [&] { g.icoord = 3; }, [&] { EXPECT_EQ(g.soft_limit, -1.0); }},
        {"soft modes in cartesians", 30, [&] { g.icoord = 0; },
         [&] { EXPECT_EQ(g.soft_limit, 0.005); }},
        {"given soft limit kept", 30, [&] { g.soft_limit = -6e-4; },
         [&] { EXPECT_EQ(g.soft_limit, -6e-4); }},
        {"instanton", 30, [&] { g.icoord = 190; },
         [&] {
             // The instanton takes its own delta of 0.4 in place of the usual 0.01, and as a path
             // it gets ten images as well.
             EXPECT_EQ(g.delta, 0.4);
             EXPECT_EQ(g.neb_spring, 0.0);
             EXPECT_EQ(g.nimage, 10);
         }},
        {"rotation tolerance unset", 30, {}, [&] { EXPECT_EQ(g.rotation_tolerance, 5.0); }},
        {"negative rotation tolerance kept", 30, [&] { g.rotation_tolerance = -2.0; },
         [&] { EXPECT_EQ(g.rotation_tolerance, -2.0); }},
        {"zero counts as unset for dynamics", 30, [&] { g.timestep = 0.0; },
         [&] { EXPECT_EQ(g.timestep, 1.0); }},
        {"all unset",
         30,
         {},
         [&] {
             // The baseline with no choices made. A changed default shows up here first, and rows
             // that start from it may need the same change.
             EXPECT_EQ(vnt_global::printl, 2);
             EXPECT_EQ(vnt_global::printf, 2);
             EXPECT_EQ(g.iopt, 3);
             EXPECT_EQ(g.iline, 1);
             EXPECT_EQ(g.icoord, 0);
             EXPECT_EQ(g.nimage, 1);
             // Written as the quotient it is derived from, which is 1e-6.
             EXPECT_DOUBLE_EQ(g.tolerance_e, 0.00045 / 450.0);
             EXPECT_EQ(g.delta, 0.01);
             EXPECT_EQ(g.po_initial_population, 50);
             EXPECT_EQ(g.ntasks, 1);
             EXPECT_EQ(g.dump, 0);
             EXPECT_EQ(g.max_dump, 100000);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The fixture resets once per test and not once per row, so without this call the options
        // of one row would count as given in the next.
        vnt_global::vnt_global_reset();
        set_up(c.nvarin, c.engine);
        c.check();
    }
}

TEST_F(Record, PopulationSearchWarnsAndDropsStepControl) {
    // Capturing starts before the set-up, because the warning is printed while the defaults are
    // being set.
    testing::Captured_unit report(vnt_global::stdout_unit, "report");
    set_up(30, [] {
        glob.iopt = 52;
        glob.iline = 1;
    });
    EXPECT_EQ(glob.iline, 0);
    // Compares the whole text, so any further output on this unit would fail the test too.
    EXPECT_EQ(report.text(),
              " Warning: parallel optimisation incompatible with iline /= 0; setting to zero\n");
}

TEST_F(Record, StatResetKeepsEnergyCounters) {
    // Filled by position, so the order of the members matters. The first two are the energy
    // counters; the other five start with a sum of 35, and a counter the reset missed would leave
    // the sum above zero.
    vnt_stat::stat = {3, 4, 5, 6, 7, 8, 9};
    vnt_stat::vnt_stat_reset();
    EXPECT_EQ(vnt_stat::stat.energy_cycles, 3);
    EXPECT_EQ(vnt_stat::stat.energy_calls, 4);
    EXPECT_EQ(vnt_stat::stat.steps + vnt_stat::stat.accepted_steps + vnt_stat::stat.micro_cycle +
                  vnt_stat::stat.micro_steps + vnt_stat::stat.accepted_micro_steps,
              0);
}

// Two atoms, two constraints, one connection, microiterations on.
struct Flat_input {
    // Each flat array holds several blocks without separators, and the counts alone say where one
    // ends. A changed block therefore has to be matched by its count, or the later blocks shift.
    std::vector<double> coords = {0, 0, 0, 1, 2, 3};
    // Six values for one frame of two atoms, then two weights and two masses, ten in all.
    std::vector<double> coords2 = {9, 9, 9, 9, 9, 9, 0.5, 0.25, 12.0, 16.0};
    // Two atom codes, two element numbers, five entries for each of two constraints, two for the
    // connection and one region flag per atom: 2 + 2 + 10 + 2 + 2 = 18.
    std::vector<std::int32_t> spec = {1,  2,  8,  6,  11, 12, 13, 14, 15,
                                      21, 22, 23, 24, 25, 1,  2,  1,  0};
    vnt_global::Glob_input input(std::int32_t nz = 2) const {
        vnt_global::Glob_input in;
        in.nvarin = 6;
        // The lengths are taken from the arrays as they are now. A test that shortens one
        // afterwards without updating the length gets an inconsistent input.
        in.nvarin2 = static_cast<std::int32_t>(coords2.size());
        in.nspec = static_cast<std::int32_t>(spec.size());
        in.coords = coords;
        in.coords2 = coords2;
        in.spec = spec;
        in.nz = nz;
        in.nframe = 1;
        in.nweight = 2;
        in.nmass = 2;
        return in;
    }
};

void atoms_with_constraints() {
    // These counts decide how the flat arrays are cut, so they must be in the record before
    // vnt_allocate_glob runs.
    glob.atom_input = true;
    glob.ncons = 2;
    glob.nconn = 1;
    glob.microiter_mode = 1;
}

TEST_F(Record, ArraysAreCutFromTheFlatInput) {
    set_up(6, atoms_with_constraints);
    const Flat_input flat;
    vnt_global::vnt_allocate_glob(flat.input());
    auto& g = glob;
    ASSERT_TRUE(g.allocated);
    EXPECT_EQ(g.nat, 2);
    // Indices start at 1, with the component first and the atom second, so (2, 2) is the y value
    // of the second atom, coords[4].
    EXPECT_EQ(g.xcoords(2, 2), 2.0);
    EXPECT_TRUE(g.frames_given);
    EXPECT_EQ(g.xcoords2(3, 2, 1), 9.0);
    // Element numbers start after the two atom codes, at spec[2].
    EXPECT_EQ(g.znuc(1), 8);
    EXPECT_EQ(g.znuc(2), 6);
    // Constraint entries start after codes and element numbers, at spec[4]. The last one, (5, 2),
    // is spec[13].
    EXPECT_EQ(g.icons(1, 1), 11);
    EXPECT_EQ(g.icons(5, 2), 25);
    // The connection follows the constraints: spec(nat+nz+11), spec(nat+nz+12).
    EXPECT_EQ(g.iconn(1, 1), flat.spec[2 + 2 + 10]);
    EXPECT_EQ(g.iconn(2, 1), flat.spec[2 + 2 + 11]);
    EXPECT_EQ(g.micspec(1), 1);
    EXPECT_EQ(g.micspec(2), 0);
    // The outer atom carries no weight.
    EXPECT_EQ(g.weight(1), 0.5);
    // The input weight was 0.25, but the region flag of this atom is 0.
    EXPECT_EQ(g.weight(2), 0.0);
    EXPECT_EQ(g.mass(2), 16.0);
    EXPECT_FALSE(g.mass_weight);
    EXPECT_EQ(g.esp_energy_diff.size(), 1);
    EXPECT_FALSE(g.msenergy.allocated());

    vnt_global::vnt_deallocate_glob();
    EXPECT_FALSE(g.allocated);
    EXPECT_FALSE(g.xcoords.allocated());
    // The storage counter returns to zero only if each counted array was released.
    EXPECT_EQ(vnt_allocate::counters().storage, 0);
}

TEST_F(Record, ElementNumbersNeedOnePerAtom) {
    set_up(6, atoms_with_constraints);
    Flat_input flat;
    // Removing one entry and passing nz = 1 keeps the input consistent at 17 entries. The
    // constraints then begin one place earlier, and icons(1, 1) is still 11.
    flat.spec.erase(flat.spec.begin() + 3); // one element number only
    vnt_global::vnt_allocate_glob(flat.input(1));
    // With fewer element numbers than atoms none of them is used: the first atom gets 1 although
    // the input still says 8.
    EXPECT_EQ(glob.znuc(1), 1);
    EXPECT_EQ(glob.znuc(2), 1);
    EXPECT_EQ(glob.icons(1, 1), 11);
}

TEST_F(Record, InstantonMassesBecomeElectronMasses) {
    set_up(6, [] {
        atoms_with_constraints();
        // This is added before the defaults are set, because mass weighting is switched on as a
        // consequence of it.
        glob.icoord = 190;
    });
    vnt_global::vnt_allocate_glob(Flat_input{}.input());
    EXPECT_TRUE(glob.mass_weight);
    // The input masses are in atomic mass units, and 12 of them are about 21874.66 electron
    // masses.
    EXPECT_NEAR(glob.mass(1), 12.0 * 1822.888484264545, 1e-9);
}

TEST_F(Record, InputWithoutAtomsIsCopiedFlat) {
    // No engine call, so atom_input stays off and the input is just a list of four variables.
    set_up(4);
    const std::vector<double> coords = {1, 2, 3, 4};
    vnt_global::Glob_input in;
    in.nvarin = 4;
    in.coords = coords;
    vnt_global::vnt_allocate_glob(in);
    // -1 says that there are no atoms, so code that loops over nat does nothing.
    EXPECT_EQ(glob.nat, -1);
    // The same two-dimensional array is used with a first extent of 1, which puts variable i at
    // (1, i).
    EXPECT_EQ(glob.xcoords.extent(1), 1);
    EXPECT_EQ(glob.xcoords(1, 4), 4.0);
    EXPECT_FALSE(glob.micspec.allocated());
    // Releasing arrays never created for such input is harmless.
    vnt_global::vnt_deallocate_glob();
    EXPECT_EQ(vnt_allocate::counters().storage, 0);
}

int fatal_status(const std::function<void()>& f) {
    try {
        // While the guard lives, ending the run raises Fatal_exit and not a real program exit, so
        // the status can be returned. 0 means that f came back normally.
        kestro::Mexit_guard guard;
        f();
    } catch (const kestro::Fatal_exit& e) {
        return e.status;
    }
    return 0;
}

TEST_F(Record, BadInputEndsTheRunWithItsMessage) {
    struct Case {
        const char* message;
        // Receives the arrays and the input made from them, so a row can damage the data, the
        // counts or both.
        std::function<void(Flat_input&, vnt_global::Glob_input&)> spoil;
    };
    const std::vector<Case> cases = {
        {"nvarin has to be 3*nat", [](Flat_input&, vnt_global::Glob_input& in) { in.nvarin = 5; }},
        {"Incorrect microiterative region definition",
         [](Flat_input& f, vnt_global::Glob_input& in) {
             // The last region flag must be 0 or 1 to be accepted as a definition here; 2 is
             // refused. The changed array is assigned again so that the input carries it.
             f.spec.back() = 2;
             in.spec = f.spec;
         }},
        {"Inconsistent size of array spec - interface error",
         [](Flat_input& f, vnt_global::Glob_input& in) {
             // Leaves 17 entries while the counts still call for 18.
             f.spec.pop_back();
             in.spec = f.spec;
         }},
        {"Inconsistent size of array coords2 - interface error",
         [](Flat_input&, vnt_global::Glob_input& in) { in.nmass = 1; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        vnt_global::vnt_global_reset();
        set_up(6, atoms_with_constraints);
        // Built anew for each row, because spoiling alters it.
        Flat_input flat;
        vnt_global::Glob_input in = flat.input();
        c.spoil(flat, in);
        // Capturing starts after the set-up, so the text holds only what the failing call prints.
        testing::Captured_unit report(vnt_global::stdout_unit, "failure");
        EXPECT_EQ(fatal_status([&] { vnt_global::vnt_allocate_glob(in); }), 1);
        const std::string text = report.text();
        EXPECT_NE(text.find("VANTOR ERROR:\n" + std::string(c.message) + "\n"), std::string::npos)
            << text;
        // A failed set-up must not mark the record as usable, even if some arrays were already
        // created.
        EXPECT_FALSE(glob.allocated);
        // What a failed set-up left behind goes with the reset.
        vnt_global::vnt_global_reset();
        // Shows that the reset also releases arrays from a set-up that stopped halfway.
        EXPECT_EQ(vnt_allocate::counters().storage, 0);
    }
}

TEST_F(Record, ResetGivesTheSameRecordAgain) {
    const auto run = [] {
        set_up(6, atoms_with_constraints);
        vnt_global::vnt_allocate_glob(Flat_input{}.input());
        // Energy and step count are changed after the set-up, so the reset has run results to
        // clear and not just options.
        glob.energy = -76.0;
        vnt_stat::stat.steps = 4;
    };
    run();
    // A copy by value, because the reset that follows clears glob itself.
    const vnt_global::Glob_type first = glob;
    const auto first_counters = vnt_allocate::counters();
    vnt_global::vnt_global_reset();
    EXPECT_FALSE(glob.allocated);
    EXPECT_EQ(vnt_stat::stat.steps, 0);
    // Some members return to working values rather than to zero: one task, and do_task true.
    EXPECT_EQ(glob.ntasks, 1);
    EXPECT_TRUE(glob.do_task);
    run();
    const auto& g = glob;
    EXPECT_EQ(g.iline, first.iline);
    EXPECT_EQ(g.soft_limit, first.soft_limit);
    EXPECT_EQ(g.lbfgs_memory, first.lbfgs_memory);
    EXPECT_EQ(g.xcoords.flat().size(), first.xcoords.flat().size());
    EXPECT_TRUE(
        std::equal(g.weight.flat().begin(), g.weight.flat().end(), first.weight.flat().begin()));
    EXPECT_TRUE(
        std::equal(g.iconn.flat().begin(), g.iconn.flat().end(), first.iconn.flat().begin()));
    // Equal storage shows that nothing of the first run was still counted; leftover arrays would
    // raise both this figure and the peak below.
    EXPECT_EQ(vnt_allocate::counters().storage, first_counters.storage);
    EXPECT_EQ(vnt_allocate::counters().maxstorage, first_counters.maxstorage);
}

} // namespace
} // namespace zarku
