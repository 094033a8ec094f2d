/*
 * Exercises the life of a 3D-RISM solver object: construction from options, refusals, setters,
 * switching between charged and uncharged solute, and its timer tree. Inputs builds a tiny solvent
 * and solute, and Solver pairs them with an object it creates and destroys. No equation is solved
 * here; where a test needs the state a solve leaves behind, Stub_relaxation allocates the work
 * arrays and writes the solution itself. Refused options are observed through fatal_report, which
 * hands back the exit status and message.
 */
#include "rism/rism3d.h"

#include <gtest/gtest.h>

#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "lib/tests/temp_files.h"
#include "lib/tests/unit_capture.h"
#include "rism/tests/error_capture.h"

namespace rc = kestro::rism3d_c;
namespace sm = kestro::safemem;
using kestro::testing::fatal_report;

namespace {

// A two-site solvent and a two-atom charged solute, in solver units.
struct Inputs {
    kestro::rism3d_solvent_c::Rism3d_solvent solvent;
    kestro::rism3d_solute_c::Rism3d_solute solute;

    explicit Inputs(bool derivatives = false) {
        // The zero-filled xvv has 16 entries: 4 grid points for each of the 2 x 2 site pairs.
        // These locals must live until the solvent has been built from them.
        const std::vector<double> site{0.8, -0.4}, zero(2, 0.0), xvv(16, 0.0),
            background(2, kestro::rism3d_solvent_c::huge), rhosp{0.8};
        const std::int32_t mult[] = {1, 1}, natomspecies[] = {2};
        kestro::rism3d_solvent_c::Solvent_values v;
        v.dr = 0.5;
        v.temperature = 300.0;
        v.natom = 2;
        v.nspecies = 1;
        v.natomspecies = natomspecies;
        v.nr = 4;
        v.mult = mult;
        // Atom names are packed in fields of four characters, padded with blanks.
        v.atomName = std::string_view("A   B   ");
        v.xvv = xvv;
        // The same two numbers stand in for every per-site quantity. They only have to have the
        // right count, as nothing is solved with them.
        v.qv = v.qspv = v.rmin2v = v.epsv = v.rhov = site;
        v.rhosp = rhosp;
        v.delhv0 = v.delhv0_dT = zero;
        v.backgroundCorrection = background;
        // The temperature derivative is left unset by default, and its presence is what lets
        // rism3d_cancalc_dt answer true.
        if (derivatives)
            v.xvv_dT = xvv;
        kestro::rism3d_solvent_c::rism3d_solvent_new_all(solvent, v);
        kestro::rism3d_solute_c::Rism3d_solute source;
        source.natom = 2;
        // The charges cancel, but each atom carries one, so the solute counts as charged until
        // they are switched off. Coordinates come three to an atom: one at the origin and one at
        // (1, 0, 0).
        const std::vector<double> mass{12.0, 1.0}, q{0.4, -0.4}, r{0, 0, 0, 1, 0, 0}, sig{1.9, 0.6},
            eps{0.1, 0.02};
        kestro::rism3d_solute_c::rism3d_solute_new_internal(solute, source, mass, q, r, sig, eps);
    }
};

// A valid starting point that the refusal cases spoil one edit at a time. A variable box is
// described by buffer and spacing, without boxlen or ng3.
rc::Rism3d_options variable_box() {
    rc::Rism3d_options o;
    o.buffer = 14.0;
    o.grdspc = std::array<double, 3>{0.5, 0.5, 0.5};
    o.closurelist = {"kh", "pse3"};
    return o;
}

// Owns the inputs and the solver together. The potential inside r points at r's own solute, so a
// Solver has to stay where it was built.
struct Solver {
    Inputs in;
    rc::Rism3d r;
    explicit Solver(const rc::Rism3d_options& o, bool derivatives = false) : in(derivatives) {
        rc::rism3d_new(r, in.solute, in.solvent, o);
    }
    ~Solver() { rc::rism3d_destroy(r); }
};

TEST(Rism3dObject, BoxesAndNames) {
    {
        Solver s(variable_box());
        EXPECT_TRUE(s.r.varbox);
        EXPECT_EQ(s.r.buffer, 14.0);
        EXPECT_EQ(s.r.grid.spacing, (std::array<double, 3>{0.5, 0.5, 0.5}));
        ASSERT_EQ(s.r.closurelist.size(), 2u);
        // Closure names are kept in eight characters, blank-padded, in the case they were given.
        // The closure object is built from the first name in the list and reports its type in four
        // upper-case characters.
        EXPECT_EQ(s.r.closurelist[1].view(), "pse3    ");
        EXPECT_EQ(std::string(kestro::rism3d_closure_c::rism3d_closure_type(s.r.closure).view()),
                  "KH  ");
        EXPECT_FALSE(s.r.periodic);
        // nsolution is a pointer to the counter of the current charge state, hence the
        // dereference.
        EXPECT_EQ(*s.r.nsolution, 0);
        EXPECT_EQ(*s.r.nsolutionNoChg, 0);
        EXPECT_EQ(s.r.fftw_planner, 0);
        // The solver holds copies.
        EXPECT_NE(s.r.solute.charge.data(), s.in.solute.charge.data());
        // The potential must refer to the solver's own copy, not to the caller's solute, which may
        // change or go away.
        EXPECT_EQ(s.r.potential.solute, &s.r.solute);
    }
    {
        rc::Rism3d_options o;
        // Length over point count gives a spacing of 0.5 along each axis, 32 / 64 and 30 / 60.
        o.boxlen = std::array<double, 3>{32.0, 32.0, 30.0};
        o.ng3 = std::array<std::int32_t, 3>{64, 64, 60};
        // The second name has 11 characters and is cut to eight, giving PSE3andm.
        o.closurelist = {"hnc", "PSE3andmore"};
        // A potential name made of blanks counts as none, so the solver must not become periodic.
        o.periodicPotential = "   ";
        Solver s(o);
        EXPECT_FALSE(s.r.varbox);
        // No buffer was set, so this is the value the solver takes by itself.
        EXPECT_EQ(s.r.buffer, 12.0);
        EXPECT_EQ(s.r.ng3[2], 60);
        EXPECT_EQ(s.r.boxlen[0], 32.0);
        EXPECT_EQ(s.r.closurelist[0].view(), "hnc     ");
        EXPECT_EQ(s.r.closurelist[1].view(), "PSE3andm");
        EXPECT_EQ(std::string(kestro::rism3d_closure_c::rism3d_closure_type(s.r.closure).view()),
                  "HNC ");
        EXPECT_FALSE(s.r.periodic);
    }
}

TEST(Rism3dObject, RefusedOptions) {
    struct Case {
        const char* name;
        std::function<void(rc::Rism3d_options&)> edit;
        const char* message;
    };
    const std::array<double, 3> len{30, 30, 30};
    const std::array<std::int32_t, 3> n{60, 60, 60};
    // Messages are compared whole, including the newline. The last entries quote the offending
    // number or name, and the one without vectors also shows that method 2 is the default.
    const Case cases[] = {
        {"variable box with boxlen", [&](auto& o) { o.boxlen = len; },
         "ERROR> RISM3D: do not set BOXLEN or NG3 for variable box size\n"},
        {"variable box with ng3", [&](auto& o) { o.ng3 = n; },
         "ERROR> RISM3D: do not set BOXLEN or NG3 for variable box size\n"},
        {"buffer alone", [&](auto& o) { o.grdspc.reset(); },
         "ERROR> RISM3D: not enough parameters for fixed or variable box size\n"},
        {"fixed box with buffer",
         [&](auto& o) {
             // Spacing is removed but the buffer stays, and that leftover alone is enough for the
             // fixed box to be refused.
             o.grdspc.reset();
             o.boxlen = len;
             o.ng3 = n;
         },
         "ERROR> RISM3D: do not set BUFFER or GRDSPC for fixed box size\n"},
        {"method 3", [&](auto& o) { o.mdiis_method = 3; },
         "ERROR> RISM3D: mdiis_method must be 0, 1 or 2. Got 3\n"},
        {"one vector for method 1",
         [&](auto& o) {
             o.mdiis_method = 1;
             o.mdiis_nvec = 1;
         },
         "ERROR> RISM3D: mdiis_nvec must be at least 2 for mdiis_method 1. Got 1\n"},
        {"no vector", [&](auto& o) { o.mdiis_nvec = 0; },
         "ERROR> RISM3D: mdiis_nvec must be at least 1 for mdiis_method 2. Got 0\n"},
        {"unknown closure", [&](auto& o) { o.closurelist = {"XYZ"}; },
         "ERROR> 'XYZ' not a valid closure\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rc::Rism3d_options o = variable_box();
        c.edit(o);
        Inputs in;
        rc::Rism3d r;
        const auto result = fatal_report([&] { rc::rism3d_new(r, in.solute, in.solvent, o); });
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.text, c.message);
        // Construction stopped partway, so this also checks that destroy copes with an object that
        // is only partly built.
        rc::rism3d_destroy(r);
    }
}

TEST(Rism3dObject, DestroyFreshAndTwice) {
    rc::Rism3d fresh;
    rc::rism3d_destroy(fresh);
    rc::rism3d_destroy(fresh);
    Inputs in;
    rc::Rism3d r;
    rc::rism3d_new(r, in.solute, in.solvent, variable_box());
    rc::rism3d_destroy(r);
    rc::rism3d_destroy(r);
    // The counter pointer is cleared, so a second destroy finds nothing left to release.
    EXPECT_EQ(r.nsolution, nullptr);
    // Built again after a destroy.
    rc::rism3d_new(r, in.solute, in.solvent, variable_box());
    EXPECT_EQ(*r.nsolution, 0);
    rc::rism3d_destroy(r);
}

// What a solve leaves behind, written by the test: the MDIIS storage sized for a 4 x 2 x 2
// grid, the accelerator attached, and after a "solution" cuv and the history's newest slice.
struct Stub_relaxation {
    // Sixteen grid points and two sites make 32 values for each MDIIS vector.
    static constexpr std::int64_t nx = 4, ny = 2, nz = 2;
    rc::Rism3d& r;

    explicit Stub_relaxation(rc::Rism3d& solver) : r(solver) {
        const std::int64_t sites = r.solvent.natom, nvec = r.mdiis_nvec;
        // The two arrays cover the same number of values per vector, but the residual keeps the
        // grid as a single index while cuvwrk has separate x, y and z.
        r.cuvwrk = sm::safemem_realloc_5d_real(r.cuvwrk, nx, ny, nz, sites, nvec, false);
        r.cuvreswrk = sm::safemem_realloc_3d_real(r.cuvreswrk, nx * ny * nz, sites, nvec, false);
        // Charged and uncharged states have separate histories of npropagate slices each, and both
        // are needed before a switch can be tested.
        for (auto* h : {&r.oldcuvchg, &r.oldcuvnochg})
            *h = sm::safemem_realloc_5d_real(*h, nx, ny, nz, sites, r.npropagate, false);
        // Has to follow the reallocations, since the accelerator keeps working on the addresses
        // passed here. The views come last because they depend on its work vector.
        kestro::mdiis_c::mdiis_resize(r.mdiis, r.cuvwrk.data(), r.cuvreswrk.data(),
                                      nx * ny * nz * sites, static_cast<std::int32_t>(nvec));
        rc::point_work_views(r);
    }
    // A converged solution of value v everywhere, filed as the newest of the current state.
    void solve(double v) {
        // cuv is a view of the work vector. Its values go to the start of oldcuv, the newest
        // slice, and both oldcuv and nsolution refer to the current charge state, so one function
        // serves both states.
        std::fill(r.cuv.begin(), r.cuv.end(), v);
        std::copy(r.cuv.begin(), r.cuv.end(), r.oldcuv->data());
        ++*r.nsolution;
    }
    bool cuv_is(double v) const {
        // Exact equality is right here: the values are copied around, not computed.
        return std::all_of(r.cuv.begin(), r.cuv.end(), [v](double c) { return c == v; });
    }
};

TEST(Rism3dObject, ChargeStatesKeepTheirOwnHistories) {
    Solver s(variable_box());
    Stub_relaxation relax(s.r);
    // Before any solve, switching copies nothing.
    std::fill(s.r.cuv.begin(), s.r.cuv.end(), -1.0);
    // Both counters are still 0, so the filler value -1 must survive the switch.
    rc::rism3d_unsetcharges(s.r);
    EXPECT_TRUE(relax.cuv_is(-1.0));
    EXPECT_FALSE(kestro::rism3d_solute_c::rism3d_solute_charged(s.r.solute));
    // The switch redirects the pointer to the other counter instead of copying a number.
    EXPECT_EQ(s.r.nsolution, s.r.nsolutionNoChg.get());
    rc::rism3d_resetcharges(s.r);

    relax.solve(1.5); // charged
    rc::rism3d_unsetcharges(s.r);
    // The charged solution must not be counted for the uncharged state, which has not been solved
    // yet.
    EXPECT_EQ(*s.r.nsolution, 0);
    EXPECT_TRUE(relax.cuv_is(1.5)); // no uncharged history yet: cuv as it was
    relax.solve(-2.25);             // uncharged
    EXPECT_EQ(*s.r.nsolutionChg, 1);
    EXPECT_EQ(*s.r.nsolutionNoChg, 1);

    // Overwrites the work vector with a value in neither history, so the 1.5 checked below can
    // only have come from the charged one.
    std::fill(s.r.cuv.begin(), s.r.cuv.end(), 9.0);
    rc::rism3d_resetcharges(s.r);
    EXPECT_TRUE(kestro::rism3d_solute_c::rism3d_solute_charged(s.r.solute));
    EXPECT_EQ(s.r.solute.charge(1), 0.4);
    EXPECT_TRUE(relax.cuv_is(1.5));
    // Going back and forth once more shows that a switch reads a history without changing it.
    rc::rism3d_unsetcharges(s.r);
    EXPECT_TRUE(relax.cuv_is(-2.25));
    rc::rism3d_resetcharges(s.r);
    EXPECT_TRUE(relax.cuv_is(1.5));
    // The views follow the accelerator's work vector (slot 1 after the reset).
    EXPECT_EQ(s.r.cuv.data(), s.r.cuvwrk.data());
    EXPECT_EQ(s.r.cuvres.data(), s.r.cuvreswrk.data());
}

TEST(Rism3dObject, TemperatureDerivativesNeedSolventData) {
    {
        Solver s(variable_box());
        EXPECT_FALSE(rc::rism3d_cancalc_dt(s.r));
    }
    Solver s(variable_box(), true);
    EXPECT_TRUE(rc::rism3d_cancalc_dt(s.r));
    // The solvent data is still there, so the answer turning false shows that a live closure is
    // required as well. The Solver destructor later runs with the closure already destroyed.
    kestro::rism3d_closure_c::rism3d_closure_destroy(s.r.closure);
    EXPECT_FALSE(rc::rism3d_cancalc_dt(s.r));
}

TEST(Rism3dObject, SettersStoreTheirValues) {
    Solver s(variable_box());
    // The new settings are stored in the solver, while the accelerator already running is left as
    // it is.
    rc::rism3d_setmdiis(s.r, 7, 0.4, 0, 5.0);
    EXPECT_EQ(s.r.mdiis_nvec, 7);
    EXPECT_EQ(s.r.mdiis_method, 0);
    // The running accelerator keeps its variant and step.
    EXPECT_TRUE(s.r.mdiis.blas2 != nullptr);
    EXPECT_EQ(s.r.mdiis.blas2->delta, 0.7);
    // The setter applies the same rule as construction: method 1 needs at least two vectors.
    const auto bad = fatal_report([&] { rc::rism3d_setmdiis(s.r, 1, 0.4, 1, 5.0); });
    EXPECT_EQ(bad.status, 1);
    // Going from a variable box to a fixed one and back shows that neither choice is final.
    rc::rism3d_setbox_fixed(s.r, {20, 20, 20}, {40, 40, 40});
    EXPECT_FALSE(s.r.varbox);
    rc::rism3d_setbox_variable(s.r, 10.0, {0.4, 0.4, 0.4});
    EXPECT_TRUE(s.r.varbox);
    EXPECT_EQ(s.r.grid.spacing[0], 0.4);
    rc::rism3d_setcut(s.r, 9.0);
    // The cutoff is stored squared: 9 becomes 81.
    EXPECT_EQ(s.r.potential.cutoff2, 81.0);
    rc::rism3d_setclosure(s.r, "hnc");
    EXPECT_EQ(std::string(kestro::rism3d_closure_c::rism3d_closure_type(s.r.closure).view()),
              "HNC ");
    // Setting a closure replaces the active one but leaves the list from the options alone.
    EXPECT_EQ(s.r.closurelist.size(), 2u);
    const std::vector<double> ratu{1, 2, 3, 4, 5, 6};
    rc::rism3d_setcoord(s.r, ratu);
    // Indices start at 1 with the coordinate first, so (3, 2) is the z of the second atom, the
    // sixth value.
    EXPECT_EQ(s.r.solute.ratu(3, 2), 6.0);
    // A setter that starts the solver's timer must also stop it before returning.
    EXPECT_FALSE(s.r.timer.running);
}

// Keeps the processor busy for about a millisecond of its time.
void spin() {
    // clock() counts processor time, so waiting while descheduled does not shorten the work. The
    // extra tick keeps the target ahead of the current reading even if the division gives 0.
    const std::clock_t until = std::clock() + CLOCKS_PER_SEC / 1000 + 1;
    // volatile keeps the compiler from dropping the additions.
    volatile double x = 0.0;
    while (std::clock() < until)
        x = x + 1.0;
}

TEST(Rism3dObject, TimerTreeInItsOrderAndAfterDestroy) {
    // Declared outside the block so that it outlives the solver and can be summarised after the
    // solver is destroyed.
    kestro::rism_timer_c::Rism_timer engine;
    kestro::rism_timer_c::rism_timer_new(engine, "Engine");
    std::vector<std::string> lines;
    std::string after;
    {
        Solver s(variable_box());
        rc::rism3d_settimerparent(s.r, engine);
        ASSERT_EQ(engine.children.size(), 1u);
        EXPECT_EQ(engine.children[0], &s.r.timer);
        // Every timer gets time of its own, so each has a line.
        for (auto* t : {&s.r.resizeTimer, &s.r.reorientTimer, &s.r.cuvpropTimer, &s.r.fftTimer,
                        &s.r.r1rismTimer, &s.r.rxrismTimer, &s.r.solveTimer, &s.r.forceTimer,
                        &s.r.exchemTimer, &s.r.thermoTimer, &s.r.fftdtTimer, &s.r.r1rismdtTimer,
                        &s.r.rxrismdtTimer, &s.r.timer}) {
            // Timers run one after another, never nested, so each collects its own time.
            kestro::rism_timer_c::rism_timer_start(*t);
            spin();
            kestro::rism_timer_c::rism_timer_stop(*t);
        }
        kestro::testing::Unit_capture out(6);
        kestro::rism_timer_c::rism_timer_summary(s.r.timer, "|", 6);
        lines = kestro::testing::lines_of(out.text());
    }
    // The solver's timers lived inside the destroyed object, so the engine must no longer point to
    // them. Their times have to be kept in some other form, which the second summary checks.
    EXPECT_TRUE(engine.children.empty());
    {
        kestro::testing::Unit_capture out(6);
        kestro::rism_timer_c::rism_timer_summary(engine, "|", 6);
        after = out.text();
    }
    // The summary lists each subtree before its timer, children in the order of the table.
    const std::vector<std::string> order{"Solvation box resize",
                                         "Solute reorientation",
                                         "Cuv propagation",
                                         "FFT",
                                         "R1RISM",
                                         "RXRISM",
                                         "FFT",
                                         "R1RISM",
                                         "RXRISM_dT",
                                         "Solve 3D-RISM",
                                         "Force",
                                         "Excess Chemical Potential",
                                         "Thermodynamics",
                                         "3D-RISM"};
    // A summary line: "|", the indent, the name in 32 columns, then time and share.
    struct Entry {
        std::string name, figures;
        // Equality covers the name and the figures, so a match means the same printed time and
        // share.
        bool operator==(const Entry&) const = default;
    };
    auto entries = [](const std::vector<std::string>& text) {
        std::vector<Entry> out;
        for (const std::string& l : text) {
            if (l.size() < 2 || l[0] != '|')
                continue;
            const std::string rest = l.substr(1);
            // The indent is skipped, so an entry compares equal even when it is printed at a
            // different depth in the two summaries.
            const std::size_t at = rest.find_first_not_of(' ');
            // Lines too short to hold a 32-column name are passed over rather than cut wrongly.
            if (at == std::string::npos || at + 32 > rest.size())
                continue;
            out.push_back({std::string(kestro::trim(rest.substr(at, 32))),
                           std::string(kestro::trim(rest.substr(at + 32)))});
        }
        return out;
    };
    const std::vector<Entry> mine = entries(lines);
    const std::vector<Entry> kept = entries(kestro::testing::lines_of(after));
    std::vector<std::string> own;
    // Timers that are not in the table are ignored, so only the order of the listed ones is
    // tested.
    for (const Entry& e : mine) {
        if (std::find(order.begin(), order.end(), e.name) == order.end())
            continue;
        own.push_back(e.name);
        // After destroy the engine still accounts for it, to the digit.
        EXPECT_NE(std::find(kept.begin(), kept.end(), e), kept.end()) << e.name << " " << e.figures;
    }
    // FFT and R1RISM occur twice in the table, so the whole sequence is compared, which catches a
    // missing or repeated line as well as a wrong order.
    EXPECT_EQ(own, order);
}

} // namespace
