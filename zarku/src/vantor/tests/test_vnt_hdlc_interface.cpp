// The optimiser's interface to delocalised internal coordinates: residues from the per-atom
// codes and their refusals, the variable layout over residues, Cartesian and frozen atoms and
// the two microiterative regions (checked against a finite-difference energy change), the
// failure gauge through breakdowns and rebuilds, and the checkpoint file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "zarku/src/vantor/dl_find.h"
#include "zarku/src/vantor/tests/model_engine.h"
#include "zarku/src/vantor/tests/vnt_residues.h"
#include "zarku/src/vantor/vnt_checkpoint.h"
#include "zarku/src/vantor/vnt_coords.h"
#include "zarku/src/vantor/vnt_formstep.h"
#include "zarku/src/vantor/vnt_hdlc_interface.h"

namespace zarku {
namespace {

using testing::contains;
using testing::run_guarded;
using vnt_global::glob;
using vnthdlc_hdlclib::hdlc;
using vnthdlc_hdlclib::slot;
using Vec = std::vector<double>;
using Ints = std::vector<std::int32_t>;

// One molecule in the form load() unpacks into the global record. The tests fill it by position,
// so the member order matters; trailing members may be left out, and {water, {1, 1, 1}, {8, 1, 1}}
// is then an all-inner system without constraints and with icoord 1.
struct System {
    Vec x = {};        // 3 x nat, bohr
    // A positive code groups atoms into a residue, 0 leaves the atom in Cartesians and -1 freezes
    // it.
    Ints spec = {};    // per atom
    Ints z = {};       // atomic numbers
    Ints micspec = {}; // empty: all inner
    // {1, 1, 2, 0, 0} holds the bond between atoms 1 and 2.
    Ints cons = {};    // 5 per constraint
    // 1 and 2 are HDLC and HDLC-TC, 3 and 4 DLC and DLC-TC, as the case names below use them.
    std::int32_t icoord = 1;
};

// The global record for `s`, as the optimiser's read-in leaves it.
void load(const System& s) {
    testing::reset_optimiser();
    // The residues live in a record apart from glob, so it is replaced as well; otherwise residues
    // of an earlier case could reach the next one.
    hdlc = vnthdlc_hdlclib::Hdlc_ctrl{};
    vnt_global::pi = std::acos(-1.0);
    vnt_global::printl = -1; // the report stream is open only inside run_guarded
    const auto nat = static_cast<std::int32_t>(s.spec.size());
    // The integer input is one packed list: residue codes, atomic numbers, constraints, then
    // region flags. Water with one held bond gives 3 + 3 + 5 = 11 entries, the mixed system 8 + 8
    // + 8 = 24. Nothing in the list marks where a block ends, so the order here and the counts set
    // below have to agree.
    Ints spec = s.spec;
    spec.insert(spec.end(), s.z.begin(), s.z.end());
    spec.insert(spec.end(), s.cons.begin(), s.cons.end());
    spec.insert(spec.end(), s.micspec.begin(), s.micspec.end());
    glob.atom_input = true;
    glob.icoord = s.icoord;
    glob.nimage = 1;
    // Integer division: a constraint list whose length is not a multiple of 5 would lose its tail
    // here without notice.
    glob.ncons = static_cast<std::int32_t>(s.cons.size() / 5);
    glob.nconn = 0;
    // Region flags given by the test switch microiterations on; without them the mode is 0 and the
    // atoms count as inner.
    glob.microiter_mode = s.micspec.empty() ? 0 : 1;
    // Unit weights are the sole content of the second coordinate array, so nvarin2 and nweight are
    // both the atom count.
    Vec weights(static_cast<std::size_t>(nat), 1.0);
    vnt_global::Glob_input in;
    in.nvarin = 3 * nat;
    in.nvarin2 = nat;
    in.nspec = static_cast<std::int32_t>(spec.size());
    in.nz = nat;
    in.coords = s.x;
    in.coords2 = weights;
    in.spec = spec;
    in.nweight = nat;
    vnt_global::vnt_allocate_glob(in);
}

// Just the coordinate type is taken from `s`; atoms and constraints come from the record that
// load() filled. That is why tests may pass a System holding nothing but icoord, or {} for type 1.
// The type is the last decimal digit of icoord.
void init(const System& s) {
    vnt_hdlc_init(glob.nat, glob.spec.flat(), s.icoord % 10, glob.ncons, glob.icons.flat(),
                  glob.nconn, glob.iconn.flat());
}

// Builds the residues found by init(). `frames` holds nframe geometries one after the other, 3 x
// nat values apiece, and nicore is the inner variable count that nivar(1) returns, so init() has
// to come first.
void create(std::int32_t nicore, std::span<const double> frames, std::int32_t nframe = 1) {
    vnt_hdlc_create(glob.nat, nicore, glob.spec.flat(), glob.micspec.flat(), glob.znuc.flat(),
                    nframe, frames, glob.weight.flat(), glob.mass.flat());
}

// Region 0 counts the whole system, 1 the inner and 2 the outer atoms; another number ends the run
// with an error. The count starts at -1 so that a call that sets nothing cannot pass for an empty
// region.
std::int32_t nivar(std::int32_t region) {
    std::int32_t n = -1;
    vnt_hdlc_get_nivar(region, n);
    return n;
}

// Everything up to the weights, as the coordinate layer does it.
void set_up(const System& s) {
    // The order is fixed by what each step needs: load() fills the arrays that init() reads,
    // init() finds the residues from which the variable counts follow, and create() needs the
    // inner count. The weights come last because their array has the length glob.nivar.
    load(s);
    init(s);
    glob.nivar = nivar(0);
    glob.nicore = nivar(1);
    create(glob.nicore, glob.xcoords.flat());
    // The arrays over the internal variables are made anew, since their length is known only once
    // the residues have been counted.
    for (auto* a : {&glob.icoords, &glob.igradient, &glob.iweight}) {
        vnt_allocate::deallocate_r1(*a);
        vnt_allocate::allocate_r1(*a, glob.nivar);
    }
    // Turns the atomic weights into weights of the internal variables, in the layout the regions
    // give.
    vnt_hdlc_getweight(glob.nat, glob.nivar, glob.nicore, glob.micspec.flat(), glob.weight.flat(),
                       glob.iweight.flat());
}

// Leaves no residues and no optimiser state behind for the next test. The destroy call is harmless
// after a test that has already destroyed its residues or never made them, because it does nothing
// without an init.
class Hdlc_interface : public ::testing::Test {
protected:
    void TearDown() override {
        vnt_hdlc_destroy();
        hdlc = vnthdlc_hdlclib::Hdlc_ctrl{};
        testing::reset_optimiser();
    }
};

// n atoms on a zigzag, 2.6 bohr apart: bonded neighbours whatever the element.
Vec chain(std::int32_t n) {
    Vec x;
    // The steps of 2.2 and 1.4 alone give 2.61 bohr. The quadratic z bends the chain out of a
    // plane and stretches later links a little: between the sixth and seventh atom it adds 0.1 x
    // (36 - 25) = 1.1, which makes 2.83 bohr.
    for (std::int32_t i = 0; i < n; ++i)
        x.insert(x.end(), {2.2 * i, (i % 2) * 1.4, 0.1 * i * i});
    return x;
}

// Slots and the atom numbers in them count from 1. The result is a copy, so it can be compared
// with a plain list.
Ints at_of(std::int32_t j) {
    const auto a = slot(j).at.flat();
    return Ints(a.begin(), a.end());
}

// Runs init() alone, without create(): the residue lists, the map from atoms to residues and the
// variable counts are already complete at that point.
TEST_F(Hdlc_interface, ResiduesFromTheAtomCodes) {
    struct Case {
        const char* name;
        Ints spec;
        std::int32_t type;
        std::vector<Ints> residues; // atoms of each slot
        // The residue slot of each atom, 0 for a Cartesian and -1 for a frozen one. Slots are
        // renumbered from the codes: 5, 3, 5, 3 becomes 1, 2, 1, 2.
        Ints atomres;
        // Variables of the whole system. An HDLC residue has three per atom, a Cartesian atom
        // three and a frozen one none, so six free atoms give 18. The lone atom of a dropped group
        // becomes Cartesian, 3 + 6 = 9. Pure internals of three atoms leave 3 x 3 - 6 = 3.
        std::int32_t nfull;
    };
    const std::vector<Case> cases = {
        {"two residues, a Cartesian and a frozen atom",
         {1, 1, 0, 2, 2, 2, -1},
         1,
         {{1, 2}, {4, 5, 6}},
         {1, 1, 0, 2, 2, 2, -1},
         18},
        {"numbered by first appearance", {5, 3, 5, 3}, 1, {{1, 3}, {2, 4}}, {1, 2, 1, 2}, 12},
        {"one-atom group dropped", {1, 2, 2}, 2, {{2, 3}}, {0, 1, 1}, 9},
        {"pure internals", {1, 1, 1}, 3, {{1, 2, 3}}, {1, 1, 1}, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto n = static_cast<std::int32_t>(c.spec.size());
        load({chain(n), c.spec, Ints(c.spec.size(), 6), {}, {}, c.type});
        // The note about deleted groups is looked for in the log, so printing is turned up here;
        // load() sets it back to -1 for the next case.
        vnt_global::printl = 4;
        const auto o = run_guarded("init", [&] { init({{}, {}, {}, {}, {}, c.type}); });
        ASSERT_EQ(o.status, 0) << o.report;
        ASSERT_EQ(hdlc.res.size(), c.residues.size());
        for (std::size_t j = 0; j < c.residues.size(); ++j)
            EXPECT_EQ(at_of(static_cast<std::int32_t>(j + 1)), c.residues[j]);
        EXPECT_EQ(hdlc.atomres, c.atomres);
        EXPECT_EQ(nivar(0), c.nfull);
        EXPECT_EQ(nivar(1), c.nfull); // all atoms inner
        EXPECT_EQ(nivar(2), 0);
        // Comparing two truth values checks both directions: the note has to appear in the one
        // case that drops a group and has to be absent in the others.
        EXPECT_EQ(contains(o.log, " groups will be deleted as they only contain one atom"),
                  std::string(c.name) == "one-atom group dropped")
            << o.log;
        // The destroy is part of what is tested: it has to clear the flag and the residue list,
        // not just free memory.
        vnt_hdlc_destroy();
        EXPECT_FALSE(hdlc.initialised);
        EXPECT_TRUE(hdlc.res.empty());
    }
    // The frozen atom is counted.
    load({chain(7), {1, 1, 0, 2, 2, 2, -1}, Ints(7, 6)});
    // An empty System means icoord 1. The call can stand outside run_guarded because load() has
    // left the print level at -1.
    init({});
    EXPECT_EQ(hdlc.nfrozen, 1);
}

// An input that cannot be handled ends the run with status 1 and its message under the error
// heading. Some refusals come from init() itself, others from a later call.
TEST_F(Hdlc_interface, RefusedResidueListsAndCalls) {
    struct Case {
        const char* name;
        Ints spec;
        std::int32_t type;
        // The call that is refused once init() has passed; empty where init() itself refuses, and
        // then skipped.
        std::function<void()> after_init;
        const char* message;
    };
    // The residues have to exist before the Hessian can be converted, so this creates them first.
    // All four atoms are inner, so the full count serves as the inner one: 2 x 6 = 12 variables
    // and a 12 x 12 result.
    const auto two_residue_hessian = [] {
        glob.nivar = nivar(0);
        create(glob.nivar, glob.xcoords.flat());
        const Vec h(36 * 36, 0.0);
        Vec ih(static_cast<std::size_t>(glob.nivar * glob.nivar));
        vnt_hdlc_hessian_xtoi(glob.nat, glob.nivar, glob.xcoords.flat(), h, ih);
    };
    const std::vector<Case> cases = {
        {"no residue left", {1, 2}, 1, {}, "No residues present in dfl_hdlc_init"},
        {"DLC over two residues",
         {1, 1, 2},
         3,
         {},
         "All atoms have to belong to the same residue if icoord > 2"},
        {"type 5", {1, 1}, 5, {}, "Wrong icoord setting in HDLC"},
        {"Hessian of two residues",
         {1, 1, 2, 2},
         1,
         two_residue_hessian,
         "Conversion of a Cartesian Hessian to HDLC only works  for only one fragment (residue)"},
        {"region outside 0-2",
         {1, 1},
         1,
         [] { nivar(3); },
         "Unknown region number in vnt_hdlc_get_nivar"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto n = static_cast<std::int32_t>(c.spec.size());
        load({chain(n), c.spec, Ints(c.spec.size(), 6), {}, {}, c.type});
        // init() and the later call run inside one guard, so whichever of them stops the run, its
        // status and report end up in the same place.
        const auto o = run_guarded("refused", [&] {
            init({{}, {}, {}, {}, {}, c.type});
            if (c.after_init)
                c.after_init();
        });
        EXPECT_EQ(o.status, 1);
        // The heading before the message and the line end after it are part of the match, so a
        // longer or shortened message does not pass.
        EXPECT_TRUE(contains(o.report, std::string("VANTOR ERROR:\n") + c.message + "\n"))
            << o.report;
        EXPECT_FALSE(contains(o.report, "clean up failed"));
        // The stopped run may leave a half-built record, so it is dropped as a whole instead of
        // being destroyed step by step.
        hdlc = vnthdlc_hdlclib::Hdlc_ctrl{};
    }
    // Atoms of one residue in both regions.
    load({chain(4), {1, 1, 0, 0}, Ints(4, 6), {1, 0, 1, 1}});
    // The flags 1, 0, 1, 1 put atom 1 inside and atom 2 outside, though both belong to residue 1.
    // init() is not passed the flags, create() is, so both calls are needed to reach the refusal.
    const auto o = run_guarded("crossing", [] {
        init({});
        create(nivar(1), glob.xcoords.flat());
    });
    EXPECT_EQ(o.status, 1);
    EXPECT_TRUE(contains(o.report, "   Residue number    1 crosses inner/outer boundary.\n"
                                   "   Atoms:      1     2\n"))
        << o.report;
    EXPECT_TRUE(contains(o.report, "VANTOR ERROR:\nHDLC residue crosses inner/outer boundary\n"));
    hdlc = vnthdlc_hdlclib::Hdlc_ctrl{};
    // Destroy without init does nothing.
    const auto d = run_guarded("destroy", [] { vnt_hdlc_destroy(); });
    EXPECT_EQ(d.status, 0);
    EXPECT_FALSE(hdlc.initialised);
}

// Bonds are looked for in the last frame first; the residue is built on frame 1.
TEST_F(Hdlc_interface, BondsFromEveryFrameGeometryFromTheFirst) {
    // Four carbons, far apart but for one pair per frame: 3-4 in frame 3, 1-3 in frame 2, 1-4 in
    // frame 1.
    const Vec frame1 = {0, 0, 0, 0, 9, 0, 9, 9, 0, 2.8, 0, 0};
    // The close pair of each frame is 2.8 bohr apart and any other two atoms at least 9, so
    // distance alone gives one bond per frame. Atom 2 is close to nothing in all three frames.
    const Vec frame2 = {0, 0, 0, 0, 9, 0, 2.8, 0, 0, 9, 0, 9};
    const Vec frame3 = {0, 0, 0, 9, 0, 0, 18, 0, 0, 20.8, 0, 0};
    Vec frames = frame1;
    frames.insert(frames.end(), frame2.begin(), frame2.end());
    frames.insert(frames.end(), frame3.begin(), frame3.end());
    load({frame1, {1, 1, 1, 1}, {6, 6, 6, 6}});
    init({});
    // The frames go in with the first one in front, 3 x 12 = 36 values, while the search for bonds
    // starts from the back.
    create(nivar(1), frames, 3);
    const auto& r = slot(1);
    // The two ends of a connection may be stored either way round, so the smaller number is put
    // first. The checks look for three pairs and their order and leave room for further
    // connections, such as those that tie in atom 2.
    std::vector<std::pair<int, int>> pairs;
    for (std::int32_t k = 1; k <= r.nconn; ++k)
        pairs.emplace_back(std::min(r.iconn(1, k), r.iconn(2, k)),
                           std::max(r.iconn(1, k), r.iconn(2, k)));
    // Gives the number of pairs when the pair is missing. Both pairs are therefore asserted to be
    // present before their positions are compared; a missing 1-4 would otherwise count as coming
    // after 1-3.
    const auto where = [&](std::pair<int, int> p) {
        return std::find(pairs.begin(), pairs.end(), p) - pairs.begin();
    };
    ASSERT_FALSE(pairs.empty());
    EXPECT_EQ(pairs.front(), (std::pair{3, 4}));
    ASSERT_LT(where({1, 3}), static_cast<long>(pairs.size()));
    ASSERT_LT(where({1, 4}), static_cast<long>(pairs.size()));
    EXPECT_LT(where({1, 3}), where({1, 4}));
    // Compared exactly, because the residue should hold the first frame's coordinates unchanged,
    // not recomputed ones.
    for (std::int32_t j = 1; j <= 4; ++j) {
        EXPECT_EQ(r.x(j), frame1[3 * (j - 1)]);
        EXPECT_EQ(r.y(j), frame1[3 * (j - 1) + 1]);
        EXPECT_EQ(r.z(j), frame1[3 * (j - 1) + 2]);
    }
}

// Two waters, a Cartesian atom and a frozen atom; water 1 and the Cartesian atom inner.
System mixed(std::int32_t type) {
    // Atoms 1-3 are water 1, atom 4 is Cartesian, 5-7 are water 2 and 8 is frozen. In HDLC the
    // inner variables come first: 1-9 for water 1 and 10-12 for atom 4, then 13-21 for water 2.
    // The frozen atom has none, which makes 21 in total and 12 inner.
    Vec x = testing::flat_xyz(testing::molecules::water());
    x.insert(x.end(), {4.0, -3.0, 1.0});
    const Vec w2 = testing::flat_xyz(testing::molecules::water({5.5, 0.5, -1.0}));
    x.insert(x.end(), w2.begin(), w2.end());
    x.insert(x.end(), {-4.0, 3.0, 2.0});
    return {x,   {1, 1, 1, 0, 2, 2, 2, -1}, {8, 1, 1, 7, 8, 1, 1, 7}, {1, 1, 1, 1, 0, 0, 0, 0}, {},
            type};
}

// Three things are checked per coordinate type: the place of each variable, the way back to the
// same geometry, and that the converted gradient is the derivative of the energy along the
// converted variables.
TEST_F(Hdlc_interface, VariablesFollowTheLayoutAndTheEnergy) {
    struct Case {
        const char* name;
        System s;
        // The mixed system has 9 + 3 + 9 variables, of which 9 + 3 are inner. DLC water has 3 x 3
        // - 6 = 3. A held bond takes one variable from the nine of an HDLC water and leaves 8.
        std::int32_t nivar, nicore;
    };
    Vec water = testing::flat_xyz(testing::molecules::water());
    const std::vector<Case> cases = {
        {"HDLC, mixed system", mixed(1), 21, 12},
        {"HDLC-TC, mixed system", mixed(2), 21, 12},
        {"DLC water", {water, {1, 1, 1}, {8, 1, 1}, {}, {}, 3}, 3, 3},
        {"DLC-TC water", {water, {0, 0, 0}, {8, 1, 1}, {}, {}, 4}, 3, 3},
        {"HDLC water with a bond held",
         {water, {1, 1, 1}, {8, 1, 1}, {}, {1, 1, 2, 0, 0}, 1},
         8,
         8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        System s = c.s;
        if (s.icoord >= 3) // the coordinate layer makes one residue of free atoms
            std::fill(s.spec.begin(), s.spec.end(), 1);
        set_up(s);
        ASSERT_EQ(glob.nivar, c.nivar);
        ASSERT_EQ(glob.nicore, c.nicore);
        const Vec x0(glob.xcoords.flat().begin(), glob.xcoords.flat().end());
        // Springs whose rest lengths are 5 % off, so that the gradient is not zero.
        const testing::Springs springs(x0, 1.05);
        // The rest lengths are stored as one list over the pairs i < j, so the loops have to visit
        // the pairs in that order for `p` to pick the right one: for three atoms 0-1, 0-2, 1-2.
        const auto energy = [&](const Vec& x) {
            double e = 0.0;
            std::size_t p = 0;
            for (std::int32_t i = 0; i < springs.n; ++i)
                for (std::int32_t j = i + 1; j < springs.n; ++j, ++p)
                    e += 0.5 * springs.k *
                         std::pow(testing::Springs::distance(x, i, j) - springs.r0[p], 2);
            return e;
        };
        const Vec g = springs.gradient(x0);
        Vec q(static_cast<std::size_t>(glob.nivar)), gq(q.size());
        vnt_hdlc_xtoi(glob.nat, glob.nivar, glob.nicore, glob.micspec.flat(), x0, g, q, gq);
        // Eight atoms mark the mixed system, the only case with a Cartesian and a frozen atom.
        if (c.s.spec.size() == 8) {
            // The Cartesian atom follows water 1 in the inner region.
            for (int k = 0; k < 3; ++k) {
                // Atom 4 has the offset 9 both among the Cartesians and among the variables, so
                // one index serves for both. Values and gradient pass through without rounding,
                // hence the exact comparison.
                EXPECT_EQ(q[9 + k], x0[9 + k]);
                EXPECT_EQ(gq[9 + k], g[9 + k]);
            }
            // Starts count from 1, and the second water begins after the 12 inner variables. For
            // this system that equals the atom order, since the inner atoms come first.
            EXPECT_EQ(slot(1).start, 1);
            EXPECT_EQ(slot(2).start, 13);
        }
        // Back at the same variables: the same geometry.
        Vec x = x0;
        // Starts false, so success has to be reported by the call itself.
        bool ok = false;
        vnt_hdlc_itox(glob.nat, glob.nivar, glob.nicore, glob.micspec.flat(), q, x, ok);
        ASSERT_TRUE(ok);
        for (std::size_t i = 0; i < x.size(); ++i)
            EXPECT_NEAR(x[i], x0[i], 1e-9) << i;
        // A small step in the variables changes the energy by the internal gradient times it.
        const Vec dq = testing::random_vector(q.size(), 1e-4, 7);
        // Both displacements start from the reference geometry, so the second does not inherit
        // anything from the first. The frozen atom has no variable, and its position comes through
        // from the geometry handed in.
        const auto moved = [&](double sign) {
            Vec qs = q, xs = x0;
            for (std::size_t i = 0; i < q.size(); ++i)
                qs[i] += sign * dq[i];
            bool fine = false;
            vnt_hdlc_itox(glob.nat, glob.nivar, glob.nicore, glob.micspec.flat(), qs, xs, fine);
            EXPECT_TRUE(fine);
            return xs;
        };
        const Vec xp = moved(1.0), xm = moved(-1.0);
        double predicted = 0.0;
        for (std::size_t i = 0; i < q.size(); ++i)
            predicted += gq[i] * dq[i];
        // Half the difference of the two energies cancels the even orders, so what remains beside
        // the linear term is of third order in a step of about 1e-4. The tolerance is relative,
        // with a small floor for rounding when the predicted change is itself small.
        EXPECT_NEAR((energy(xp) - energy(xm)) / 2.0, predicted, 1e-6 * std::abs(predicted) + 1e-13);
        if (c.s.spec.size() == 8) {
            // Offsets 21 to 23 are atom 8. They have to be untouched to the last bit.
            for (std::size_t k = 21; k < 24; ++k) // the frozen atom
                EXPECT_EQ(xp[k], x0[k]);
        }
        vnt_hdlc_destroy();
    }
}

// At a minimum the gradient vanishes, so the curvature of the coordinates themselves adds nothing
// and the transformed Hessian has to equal the derivative of the internal gradient. Away from a
// minimum the two would differ by a term proportional to the gradient.
TEST_F(Hdlc_interface, HessianOfOneResidueMatchesTheEnergyCurvature) {
    const Vec water = testing::flat_xyz(testing::molecules::water());
    set_up({water, {1, 1, 1}, {8, 1, 1}, {}, {}, 3});
    const testing::Springs springs(water, 1.0); // a minimum: the Hessian is the curvature
    const Vec h = springs.hessian(water);
    Vec ih(9, 0.0);
    vnt_hdlc_hessian_xtoi(3, 3, water, h, ih);
    Vec q(3), gq(3);
    const Vec g(9, 0.0);
    // Just the variables at the minimum are wanted here, so a zero gradient is good enough.
    vnt_hdlc_xtoi(3, 3, 3, glob.micspec.flat(), water, g, q, gq);
    // Second differences of the internal gradient along each variable.
    for (int a = 0; a < 3; ++a) {
        const double d = 1e-4;
        Vec col(3, 0.0);
        // Central difference: the two passes add +gg/(2d) and -gg/(2d), which leaves the
        // derivative in `col`. Both passes start again from the undisplaced variables and
        // geometry.
        for (const double sign : {1.0, -1.0}) {
            Vec qs = q, xs = water;
            qs[static_cast<std::size_t>(a)] += sign * d;
            bool ok = false;
            vnt_hdlc_itox(3, 3, 3, glob.micspec.flat(), qs, xs, ok);
            ASSERT_TRUE(ok);
            Vec qq(3), gg(3);
            vnt_hdlc_xtoi(3, 3, 3, glob.micspec.flat(), xs, springs.gradient(xs), qq, gg);
            for (int b = 0; b < 3; ++b)
                col[static_cast<std::size_t>(b)] +=
                    sign * gg[static_cast<std::size_t>(b)] / (2 * d);
        }
        // One column of the result per displaced variable `a`, stored column by column.
        for (int b = 0; b < 3; ++b)
            EXPECT_NEAR(ih[static_cast<std::size_t>(b + 3 * a)], col[static_cast<std::size_t>(b)],
                        1e-5)
                << a << "," << b;
    }
}

// Variables no geometry can reach: the back transformation of that residue breaks down.
Vec unreachable(Vec q, const vnthdlc_hdlclib::Residue_type& r, std::int32_t n) {
    // Shifts the first `n` variables of the residue by +50 and -50 in turn. `start` counts from 1,
    // hence the offset. `q` is a copy, so calls can be chained to spoil several residues while the
    // caller keeps the good values.
    for (std::int32_t k = 0; k < n; ++k)
        q[static_cast<std::size_t>(r.start - 1 + k)] += 50.0 * (k % 2 == 0 ? 1 : -1);
    return q;
}

// The expected numbers show the rule of the gauge: a failed back transformation adds 1000, a
// successful one halves it. Residue 1 goes 0, 1000, 500, 250 and residue 2 goes 0, 1000, 500,
// 1500.
TEST_F(Hdlc_interface, FailureGaugeThroughBreakdownsAndRebuilds) {
    set_up(mixed(1));
    const Vec x0(glob.xcoords.flat().begin(), glob.xcoords.flat().end());
    const Vec g(x0.size(), 0.0);
    Vec q(static_cast<std::size_t>(glob.nivar)), gq(q.size());
    vnt_hdlc_xtoi(glob.nat, glob.nivar, glob.nicore, glob.micspec.flat(), x0, g, q, gq);
    // Converts from the same starting geometry whatever was tried before, so the gauge is what
    // links one step to the next. The print level is raised inside the guard, where the report is
    // open, and lowered again after it. `ok` starts true, so a failure has to be written by the
    // call.
    const auto step = [&](const Vec& target) {
        Vec x = x0;
        bool ok = true;
        const auto o = run_guarded("itox", [&] {
            vnt_global::printl = 2;
            vnt_hdlc_itox(glob.nat, glob.nivar, glob.nicore, glob.micspec.flat(), target, x, ok);
        });
        vnt_global::printl = -1;
        return std::tuple{o, ok, x};
    };
    const Vec bad2 = unreachable(q, slot(2), 9);
    // Built on top of bad2, so both waters are out of reach.
    const Vec bad12 = unreachable(bad2, slot(1), 9);
    // Both fail, both recover, residue 2 fails again.
    struct Step {
        const Vec* target;
        bool ok;
        std::int32_t gauge1, gauge2;
    };
    // The success flag covers the whole system: in the last step residue 1 converts well and the
    // call still reports failure.
    for (const Step& c : {Step{&bad12, false, 1000, 1000}, Step{&q, true, 500, 500},
                          Step{&bad2, false, 250, 1500}}) {
        const auto [o, ok, x] = step(*c.target);
        ASSERT_EQ(o.status, 0) << o.report;
        EXPECT_EQ(ok, c.ok);
        EXPECT_EQ(slot(1).gauge, c.gauge1);
        EXPECT_EQ(slot(2).gauge, c.gauge2);
        if (c.target == &bad2) {
            // The failed residue keeps its atoms where they were; the other one moved.
            for (std::size_t i = 12; i < 21; ++i)
                EXPECT_EQ(x[i], x0[i]) << i;
            EXPECT_TRUE(contains(o.report, "Conversion of residue    2 failed , HDLC failure "
                                           "gauge: 1500"))
                << o.report;
        }
    }
    // The rebuild gives each residue its own gauge back.
    vnt_hdlc_reset();
    // The reset drops the residues but keeps their gauges aside until the next create().
    EXPECT_EQ(hdlc.ngroups, 0);
    create(glob.nicore, x0);
    EXPECT_EQ(slot(1).gauge, 250);
    EXPECT_EQ(slot(2).gauge, 1500);
    // Failure, success, failure from zero goes on at 1500; two failures in a row end the run.
    slot(2).gauge = 0;
    // From zero the gauge runs 1000, 500, 1500, and the run goes on.
    for (const Vec* t : std::vector<const Vec*>{&bad2, &q, &bad2})
        ASSERT_EQ(std::get<0>(step(*t)).status, 0);
    EXPECT_EQ(slot(2).gauge, 1500);
    slot(2).gauge = 0;
    ASSERT_EQ(std::get<0>(step(bad2)).status, 0);
    // The gauge stands at 1000 after the first failure, and a second one without a success in
    // between would bring it to 2000. That is where the conversion gives up and ends the run,
    // instead of rebuilding the same coordinates for ever.
    const auto [o, ok, x] = step(bad2);
    EXPECT_EQ(o.status, 1);
    EXPECT_TRUE(contains(o.report, "Cyclic failure at residue    2, stopping\n")) << o.report;
    EXPECT_TRUE(contains(o.report, "VANTOR ERROR:\nResidue conversion error\n"));
}

// The same breakdown seen through the coordinate layer: the caller gets freshly built coordinates
// and an optimiser without its old history, not an error.
TEST_F(Hdlc_interface, BreakdownRebuildsTheCoordinatesAndRestartsTheStepFormer) {
    System s = mixed(1);
    s.micspec.clear(); // one region: the step former has no microiterations
    // load() instead of set_up(), because vnt_coords_init builds the residues itself and a second
    // build is not wanted.
    load(s);
    glob.iopt = 3;
    glob.lbfgs_memory = 5;
    vnt_global::printl = 4;
    bool need = false;
    // Coordinates first: vnt_coords_init settles the number of internal variables that the
    // optimiser works in. The teardown at the end goes the other way round.
    const auto set = run_guarded("init", [&] {
        vnt_coords_init();
        vnt_formstep_init(need);
    });
    ASSERT_EQ(set.status, 0) << set.report;
    bool rerun = true, skip = true;
    std::int32_t image = 0;
    vnt_coords_xtoi(rerun, skip, image);
    const Vec x0(glob.xcoords.flat().begin(), glob.xcoords.flat().end());
    // Residue 1 alone is put out of reach, in a copy that then overwrites the current internal
    // coordinates as a bad optimiser step would.
    const Vec bad =
        unreachable(Vec(glob.icoords.flat().begin(), glob.icoords.flat().end()), slot(1), 9);
    std::copy(bad.begin(), bad.end(), glob.icoords.flat().begin());
    // Set by hand so that the breakdown has something to clear: a Hessian in the old variables
    // means nothing in the rebuilt ones.
    glob.hessian_valid = true;
    const auto o = run_guarded("itox", [&] { vnt_coords_itox(image); });
    ASSERT_EQ(o.status, 0) << o.report;
    EXPECT_EQ(image, 1);
    EXPECT_FALSE(glob.hessian_valid);
    EXPECT_TRUE(contains(o.report, "HDLC coordinate breakdown. Recalculating HDLCs and restarting "
                                   "optimiser.\n"))
        << o.report;
    EXPECT_TRUE(contains(o.report, "Restarting L-BFGS optimiser")) << o.report;
    // The residues have been thrown away and built again by now, so 1000 shows that the gauge of
    // the one failure came through the rebuild. The group count of 2 shows that they are back,
    // since a reset alone leaves 0.
    EXPECT_EQ(slot(1).gauge, 1000);
    EXPECT_EQ(hdlc.ngroups, 2);
    // The atoms of the failed residue are still at the starting geometry.
    for (std::size_t i = 0; i < 9; ++i)
        EXPECT_EQ(glob.xcoords.flat()[i], x0[i]);
    vnt_formstep_destroy();
    vnt_coords_destroy();
    EXPECT_FALSE(hdlc.initialised);
}

TEST_F(Hdlc_interface, FewerThanThreeAtomsRunInCartesians) {
    // Two atoms and pure internals requested. The coordinate layer changes the type to 0 and
    // optimises 3 x 2 = 6 Cartesians, so no residue record is ever set up.
    load({{0, 0, 0, 0, 0, 1.4}, {0, 0}, {1, 1}, {}, {}, 3});
    vnt_global::printl = 0;
    const auto o = run_guarded("diatomic", [] { vnt_coords_init(); });
    ASSERT_EQ(o.status, 0) << o.report;
    EXPECT_TRUE(contains(o.report, "Fewer than three atoms: optimising in Cartesian coordinates"))
        << o.report;
    EXPECT_EQ(glob.icoord, 0);
    EXPECT_EQ(glob.nivar, 6);
    EXPECT_FALSE(hdlc.initialised);
    vnt_coords_destroy();
}

// The model engine, keeping every point it evaluates.
class Recording_engine : public testing::Model_engine {
public:
    using Model_engine::Model_engine;
    // One entry per gradient call, in the order of the calls, so that the paths of two runs can be
    // compared point by point.
    std::vector<Vec> points;
    void get_gradient(std::int32_t nvar, std::span<const double> coords, double& energy,
                      std::span<double> gradient, std::int32_t image, std::int32_t kiter,
                      std::int32_t& status, int& ierr) override {
        // Copied, because the span refers to memory of the caller that later steps may overwrite.
        // `coords` may be longer than the `nvar` values that count.
        points.emplace_back(coords.begin(), coords.begin() + nvar);
        Model_engine::get_gradient(nvar, coords, energy, gradient, image, kiter, status, ierr);
    }
};

// A stopped run in internal coordinates resumes from its files on the path of one whole run.
TEST_F(Hdlc_interface, StoppedRunResumesOnThePathOfOneRun) {
    // Four argon atoms of a distorted tetrahedron, Lennard-Jones in reduced units.
    const Vec start = {0, 0, 0, 1.2, 0.1, 0, 0.5, 1.0, 0.1, 0.4, 0.4, 1.1};
    // Once with HDLC and once with pure internals, so both kinds of residue have to come back from
    // the file.
    for (const std::int32_t icoord : {1, 3}) {
        SCOPED_TRACE("icoord " + std::to_string(icoord));
        // `limit` bounds the evaluations of the run; `dump` and `restart` switch the writing and
        // reading of the restart files.
        const auto job = [&](int limit, int dump, int restart) {
            Recording_engine e(start, testing::lennard_jones, true);
            e.limit = limit;
            // Captures by value, because the engine carries this function out of the lambda and
            // calls it after the arguments are gone.
            e.options = [=](Vnt_params& p) {
                glob.iopt = 3;
                glob.icoord = icoord;
                glob.tolerance = 1e-7;
                glob.max_step = 0.1;
                glob.dump = dump;
                glob.restart = restart;
                std::fill_n(p.spec.begin(), 4, 1); // one residue
            };
            return e;
        };
        // The checkpoint files have fixed names without a path, so the working directory decides
        // which run they belong to. The optimiser is reset before the start, so that a resumed run
        // depends on the files. The directory is set back before the result is checked.
        const auto run_in = [](const std::filesystem::path& folder, Recording_engine& e) {
            testing::reset_optimiser();
            const auto here = std::filesystem::current_path();
            std::filesystem::current_path(folder);
            int ierr = 0;
            const auto o = run_guarded("restart", [&] { dl_find(ierr, 1, e); });
            std::filesystem::current_path(here);
            return o;
        };
        Recording_engine whole = job(40, 0, 0);
        ASSERT_EQ(run_in(testing::scratch_dir("whole"), whole).status, 0);
        const int k = 6;
        // The whole run has to go on for more than three points after the stop, or there would be
        // next to nothing to compare.
        ASSERT_GT(whole.points.size(), static_cast<std::size_t>(k) + 3);
        const auto folder = testing::scratch_dir("stopped");
        Recording_engine first = job(k, 1, 0);
        ASSERT_EQ(run_in(folder, first).status, 0);
        ASSERT_TRUE(std::filesystem::exists(folder / "vnt_hdlc.chk"));
        // Runs in the folder of the stopped run and may go on to the same limit as the whole one.
        Recording_engine rest = job(40, 1, 1);
        const auto r = run_in(folder, rest);
        ASSERT_EQ(r.status, 0) << r.report;
        // The resumed run begins with the evaluation after the stop: its first point is point 7 of
        // the whole run. A repeated or skipped evaluation would show in the counts before any
        // coordinates are compared.
        ASSERT_EQ(rest.points.size() + k, whole.points.size()) << r.report;
        for (std::size_t i = 0; i < rest.points.size(); ++i)
            for (std::size_t c = 0; c < start.size(); ++c)
                ASSERT_NEAR(rest.points[i][c], whole.points[i + k][c], 1e-10)
                    << "evaluation " << i + k + 1;
    }
}

// Record payload sizes of a checkpoint file.
std::vector<std::size_t> records(const std::string& path) {
    // The list stays empty if the file cannot be opened and ends at the first record that does not
    // read well, so a damaged file shows up as a list that is too short.
    std::vector<std::size_t> sizes;
    const int unit = vnt_checkpoint::checkpoint_unit;
    if (!vnt_checkpoint::open_read(unit, path))
        return sizes;
    std::vector<std::byte> bytes;
    while (vnt_checkpoint::next_record(unit, bytes) == vnt_checkpoint::Read::ok)
        sizes.push_back(bytes.size());
    vnt_checkpoint::close(unit);
    return sizes;
}

// Gives each test a scratch directory to work in, since the checkpoint file has a fixed name, and
// returns to the old one afterwards.
class Hdlc_checkpoint : public Hdlc_interface {
protected:
    void SetUp() override {
        here_ = std::filesystem::current_path();
        std::filesystem::current_path(testing::scratch_dir("hdlc_checkpoint"));
    }
    void TearDown() override {
        // Back to the starting directory first; the base class teardown is called by hand because
        // this override replaces it.
        std::filesystem::current_path(here_);
        Hdlc_interface::TearDown();
    }
    // A file that does not fit is no error of the run: the status stays 0 and the refusal is in
    // the returned flag, with the reason in the report.
    bool read(std::string* report = nullptr) {
        bool ok = false;
        const auto o = run_guarded("read", [&] { vnt_checkpoint_hdlc_read(ok); });
        EXPECT_EQ(o.status, 0) << o.report;
        if (report) {
            *report = o.report;
        }
        return ok;
    }

private:
    std::filesystem::path here_;
};

// Compares counts, flags, links and the three matrices exactly. Plain lists such as `x` and `bias`
// are not covered; a test that needs them compares them itself.
void expect_same(const vnthdlc_hdlclib::Residue_type& a, const vnthdlc_hdlclib::Residue_type& b) {
    EXPECT_EQ(a.id, b.id);
    EXPECT_EQ(a.natom, b.natom);
    EXPECT_EQ(a.np, b.np);
    EXPECT_EQ(a.nconn, b.nconn);
    EXPECT_EQ(a.nbend, b.nbend);
    EXPECT_EQ(a.nrots, b.nrots);
    EXPECT_EQ(a.ncons, b.ncons);
    EXPECT_EQ(a.start, b.start);
    EXPECT_EQ(a.gauge, b.gauge);
    EXPECT_EQ(a.valid, b.valid);
    EXPECT_EQ(a.next, b.next);
    EXPECT_EQ(a.prev, b.prev);
    for (const auto& [u, v] : {std::pair{&a.ut, &b.ut}, std::pair{&a.iweight, &b.iweight},
                               std::pair{&a.oldxyz, &b.oldxyz}}) {
        EXPECT_EQ(u->nrow, v->nrow);
        EXPECT_EQ(u->ncol, v->ncol);
        EXPECT_EQ(testing::values(*u), testing::values(*v));
    }
}

TEST_F(Hdlc_checkpoint, StateReadBackIsTheStateWritten) {
    set_up(mixed(1));
    slot(2).gauge = 1500;
    vnt_checkpoint_hdlc_write();
    // Values the file must bring back, and copies to compare with.
    const std::vector<vnthdlc_hdlclib::Residue_type> written = {
        vnthdlc_hdlclib::Residue_type(slot(1)), vnthdlc_hdlclib::Residue_type(slot(2))};
    const Vec x1(slot(1).x.flat().begin(), slot(1).x.flat().end());
    const Vec bias2(slot(2).bias.flat().begin(), slot(2).bias.flat().end());
    // Arrays are shared with the copies: keep their values apart before disturbing them.
    slot(1).gauge = 7;
    slot(1).x(1) += 1.0;
    slot(2).bias(1) += 1.0;
    vnthdlc_matrixlib::matrix_scale(slot(2).ut, 2.0);
    // Impossible values for this system: no residue has failed, so the saved gauges in the file
    // are zero. They are kept apart from the gauge of the residue, which is 1500 here, and reading
    // has to restore both.
    hdlc.gaugesave = {3, 4};
    ASSERT_TRUE(read());
    expect_same(slot(1), written[0]);
    expect_same(slot(2), written[1]);
    EXPECT_EQ(Vec(slot(1).x.flat().begin(), slot(1).x.flat().end()), x1);
    EXPECT_EQ(Vec(slot(2).bias.flat().begin(), slot(2).bias.flat().end()), bias2);
    EXPECT_EQ(hdlc.gaugesave, (Ints{0, 0}));
}

TEST_F(Hdlc_checkpoint, FilesBeforeAndWithoutResidues) {
    const std::size_t label = vnt_checkpoint::label_length;
    // Before the residues exist: the label and the sizes.
    System water{testing::flat_xyz(testing::molecules::water()), {1, 1, 1}, {8, 1, 1}};
    load(water);
    init(water);
    // Written between init() and create(), when there are no residues to store; the file then ends
    // after the sizes.
    vnt_checkpoint_hdlc_write();
    EXPECT_EQ(records("vnt_hdlc.chk"), (std::vector<std::size_t>{label, 16}));
    // Changed after the write, so that the value false below can only have come from the file.
    hdlc.internal = true;
    EXPECT_TRUE(read());
    EXPECT_FALSE(hdlc.created);
    EXPECT_FALSE(hdlc.internal);
    // After a reset: sizes, the list with one saved gauge, and the end.
    vnt_hdlc_destroy();
    set_up(water);
    // The residues are gone but their gauges are kept, so the file has the extra list and the end
    // label with no residue record between them. Such a file has to be readable too.
    vnt_hdlc_reset();
    vnt_checkpoint_hdlc_write();
    EXPECT_EQ(records("vnt_hdlc.chk"), (std::vector<std::size_t>{label, 16, 24, label}));
    EXPECT_TRUE(read());
}

// In each part the file is written from one state and read into another. Differences that leave
// the arrays usable are taken over from the file; the others are refused.
TEST_F(Hdlc_checkpoint, ResiduesThatDoNotFit) {
    const Vec water = testing::flat_xyz(testing::molecules::water());
    const System plain{water, {1, 1, 1}, {8, 1, 1}};
    std::string report;

    // Fewer bends in the file than the residue has now: taken from the file.
    set_up(plain);
    vnt_global::printl = 4;
    const std::int32_t nbend = slot(1).nbend;
    ASSERT_GT(nbend, 0);
    // The count is lowered for the write and put back before the read, so the file has one bend
    // fewer than the residue in memory.
    slot(1).nbend = nbend - 1;
    vnt_checkpoint_hdlc_write();
    slot(1).nbend = nbend;
    EXPECT_TRUE(read(&report));
    EXPECT_EQ(slot(1).nbend, nbend - 1);
    EXPECT_TRUE(contains(report, "Number of bends in residue   1 inconsistent in checkpoint "
                                 "file\n"))
        << report;
    EXPECT_TRUE(contains(report, "Aiming at recovery\n"));

    // More primitives than the residue's reference values hold.
    slot(1).np += 1;
    // The count in the file is one higher than the stored reference values can serve, which cannot
    // be repaired by taking over the file's number.
    vnt_checkpoint_hdlc_write();
    slot(1).np -= 1;
    EXPECT_FALSE(read(&report));
    EXPECT_TRUE(contains(report, "Checkpoint reading WARNING: Residue 1 has")) << report;

    // Another atom count (and other connections): not restored.
    vnt_hdlc_destroy();
    const auto four = testing::flat_xyz(testing::molecules::formaldehyde());
    set_up({four, {1, 1, 1, 1}, {6, 8, 1, 1}});
    vnt_checkpoint_hdlc_write();
    vnt_hdlc_destroy();
    set_up(plain);
    vnt_global::printl = 4;
    // Counts, links and gauge in the copy are its own, so the comparison below would show if the
    // refused read had changed one of them.
    const vnthdlc_hdlclib::Residue_type before = slot(1);
    EXPECT_FALSE(read(&report));
    EXPECT_TRUE(contains(report, "Number of atoms in residue   1 inconsistent in checkpoint "
                                 "file\nThis will NOT allow recovery\n"))
        << report;
    EXPECT_TRUE(contains(report, "Not trying to recover\n"));
    expect_same(slot(1), before);

    // Another constraint count stops the reading.
    vnt_hdlc_destroy();
    // The file now comes from a residue with one constraint and is read into one with none. The
    // atoms are the same, so the constraint count alone causes the refusal.
    set_up({water, {1, 1, 1}, {8, 1, 1}, {}, {1, 1, 2, 0, 0}});
    vnt_checkpoint_hdlc_write();
    vnt_hdlc_destroy();
    set_up(plain);
    vnt_global::printl = 4;
    EXPECT_FALSE(read(&report));
    EXPECT_TRUE(contains(report, "Number of constraints in residue   1 inconsistent"));
    EXPECT_TRUE(contains(report, "Not trying to recover\n"));

    // No file.
    std::filesystem::remove("vnt_hdlc.chk");
    // A missing file is reported as a warning and a false flag, not as an error that ends the run.
    EXPECT_FALSE(read(&report));
    EXPECT_TRUE(contains(report, "Checkpoint reading WARNING: File vnt_hdlc.chk not found"));
}

} // namespace
} // namespace zarku

namespace zarku {
namespace {

// The text form of the HDLC file on a formatted unit of its own.
constexpr int text_unit = 45;
const char* const text_file = "vnt_hdlc.txt";

void write_text() {
    kestro::units::open(text_unit, text_file, kestro::units::Status::replace,
                        kestro::units::Form::formatted, kestro::units::Position::rewind);
    // Starts true, so the writer has to report its success.
    bool fail = true;
    vnthdlc_hdlclib::hdlc_wr_hdlc(text_unit, hdlc, true, fail);
    kestro::units::close(text_unit);
    EXPECT_FALSE(fail);
}

// Reads the text file into the current residues. The status has to be 0 even for a damaged file,
// as the refusal is reported by the returned flag. Report and log are joined, so a test need not
// know which of them a message went to.
bool read_text(std::string* report = nullptr) {
    bool tok = false;
    const auto o = run_guarded("read_text", [&] {
        kestro::units::open(text_unit, text_file, kestro::units::Status::old_file,
                            kestro::units::Form::formatted, kestro::units::Position::rewind);
        vnthdlc_hdlclib::hdlc_rd_hdlc(text_unit, hdlc, true, tok);
        kestro::units::close(text_unit);
    });
    EXPECT_EQ(o.status, 0) << o.report;
    if (report)
        *report = o.report + o.log;
    return tok;
}

// Lines come back without their line ends and put_lines() adds them again, so lines that a test
// does not touch are written as they were read. A file that cannot be opened gives an empty list.
std::vector<std::string> lines_of(const char* path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);)
        lines.push_back(l);
    return lines;
}

void put_lines(const char* path, const std::vector<std::string>& lines) {
    std::ofstream out(path, std::ios::trunc);
    for (const auto& l : lines)
        out << l << '\n';
}

// Values of every residue that the file carries, copied out of the shared arrays.
struct Residue_values {
    // Counts, links, flags, index lists and matrix shapes in one list, so that a single exact
    // comparison covers them.
    Ints ints;
    Vec reals;
    std::vector<Vec> matrices;
};
// Takes just the used front part of each list, with lengths from the residue's own counts: 2
// numbers per connection, 4 per bend, 4 per rotation and 6 per constraint. The counts must not
// exceed what the lists hold, because the copy runs to begin() + n unchecked.
Residue_values values_of(const vnthdlc_hdlclib::Residue_type& r) {
    Residue_values v;
    v.ints = {r.id,    r.natom,         r.np,   r.nconn, r.nbend,        r.nrots, r.ncons, r.start,
              r.gauge, r.valid ? 1 : 0, r.next, r.prev,  r.lbias ? 1 : 0};
    const auto ints = [&](const vnthdlc_hdlclib::Int_list& a, std::int64_t n) {
        const auto f = a.flat();
        v.ints.insert(v.ints.end(), f.begin(), f.begin() + n);
    };
    ints(r.iconn, 2LL * r.nconn);
    ints(r.ibend, 4LL * r.nbend);
    ints(r.irots, 4LL * r.nrots);
    ints(r.icons, 6LL * r.ncons);
    ints(r.at, r.natom);
    const auto reals = [&](const vnthdlc_hdlclib::Real_list& a, std::int64_t n) {
        const auto f = a.flat();
        v.reals.insert(v.reals.end(), f.begin(), f.begin() + n);
    };
    for (const auto* a : {&r.x, &r.y, &r.z})
        reals(*a, r.natom);
    reals(r.vcons, r.ncons);
    reals(r.bias, r.np);
    for (const auto* m : {&r.ut, &r.iweight, &r.oldxyz}) {
        // The shape goes with the integers, so a transposed or resized matrix is noticed even if
        // its values agree.
        v.ints.insert(v.ints.end(), {m->nrow, m->ncol});
        v.matrices.push_back(testing::values(*m));
    }
    return v;
}

void expect_near(const Vec& a, const Vec& b, double tol, const std::string& what) {
    // Stops this helper before the loop could run past the end of the shorter vector.
    ASSERT_EQ(a.size(), b.size()) << what;
    for (std::size_t k = 0; k < a.size(); ++k)
        EXPECT_NEAR(a[k], b[k], tol) << what << " entry " << k;
}

// Disturbs what the files bring back, so a read that restores nothing is seen.
void disturb() {
    for (std::int32_t j = 1; j <= hdlc.ngroups; ++j) {
        slot(j).gauge += 7;
        slot(j).x(1) += 0.5;
        // A residue without primitives has no first reference value to change.
        if (slot(j).np > 0)
            slot(j).bias(1) += 1.0;
        vnthdlc_matrixlib::matrix_scale(slot(j).ut, 2.0);
    }
}

// The next optimiser step from the restored state: internals and their gradient at the current
// geometry, then the Cartesians of a displaced internal point.
Vec continuation() {
    // Works on copies of the global geometry and uses a fixed gradient and step, so that two calls
    // from the same restored state give the same numbers. That makes the result a test of the
    // residue data itself.
    const Vec x(glob.xcoords.flat().begin(), glob.xcoords.flat().end());
    Vec g(x.size());
    for (std::size_t k = 0; k < g.size(); ++k)
        g[k] = 0.01 * std::sin(1.0 + static_cast<double>(k));
    Vec q(static_cast<std::size_t>(glob.nivar)), gq(q.size());
    vnt_hdlc_xtoi(glob.nat, glob.nivar, glob.nicore, glob.micspec.flat(), x, g, q, gq);
    Vec step = q;
    for (std::size_t k = 0; k < step.size(); ++k)
        step[k] += 0.02 * std::cos(static_cast<double>(k));
    Vec xs = x;
    bool ok = false;
    vnt_hdlc_itox(glob.nat, glob.nivar, glob.nicore, glob.micspec.flat(), step, xs, ok);
    EXPECT_TRUE(ok);
    // Variables, gradient and new Cartesians in one vector; for the mixed system 21 + 21 + 24 = 66
    // numbers.
    Vec out = q;
    out.insert(out.end(), gq.begin(), gq.end());
    out.insert(out.end(), xs.begin(), xs.end());
    return out;
}

TEST_F(Hdlc_checkpoint, TextFormRestoresWhatTheBinaryFormDoes) {
    const Vec water = testing::flat_xyz(testing::molecules::water());
    struct Case {
        const char* name;
        System s;
    };
    const std::vector<Case> cases = {
        {"HDLC: two residues, a Cartesian and a frozen atom", mixed(1)},
        {"DLC water", {water, {1, 1, 1}, {8, 1, 1}, {}, {}, 3}},
        {"HDLC water with a bond constraint", {water, {1, 1, 1}, {8, 1, 1}, {}, {1, 1, 2, 0, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        set_up(c.s);
        // Not the zero that a fresh residue has, so a gauge missing from either file is noticed.
        slot(1).gauge = 1500;
        std::vector<Residue_values> written;
        for (std::int32_t j = 1; j <= hdlc.ngroups; ++j)
            written.push_back(values_of(slot(j)));
        // Both files are written from the same state, before continuation() works with the
        // residues.
        vnt_checkpoint_hdlc_write();
        write_text();
        const Vec from_written = continuation();

        disturb();
        std::string report;
        ASSERT_TRUE(read_text(&report)) << report;
        for (std::int32_t j = 1; j <= hdlc.ngroups; ++j) {
            const Residue_values got = values_of(slot(j));
            const Residue_values& want = written[static_cast<std::size_t>(j - 1)];
            EXPECT_EQ(got.ints, want.ints) << "residue " << j;
            // Arrays in fixed ten-decimal fields, matrices to fifteen digits.
            expect_near(got.reals, want.reals, 1e-10, "arrays of residue " + std::to_string(j));
            for (std::size_t m = 0; m < want.matrices.size(); ++m)
                expect_near(got.matrices[m], want.matrices[m], 1e-13,
                            "matrix " + std::to_string(m + 1));
        }
        const Vec from_text = continuation();

        // Disturbed a second time, so that the binary read cannot profit from what the text read
        // has restored.
        disturb();
        ASSERT_TRUE(read());
        const Vec from_binary = continuation();
        // The binary form keeps the bits, so the continuation has to be identical. The text form
        // rounds at the tenth decimal, and the looser bound leaves room for that error to grow
        // through the transformations.
        EXPECT_EQ(from_binary, from_written);
        expect_near(from_text, from_binary, 1e-8, "continuation");
        vnt_hdlc_destroy();
    }
}

TEST_F(Hdlc_checkpoint, NonFiniteNumbersInTheBinaryFormAreRefused) {
    set_up(mixed(1));
    const double kept = slot(2).oldxyz.data(4);
    slot(2).oldxyz.data(4) = std::numeric_limits<double>::quiet_NaN();
    vnt_checkpoint_hdlc_write();
    // The finite value is put back after the write, so the NaN is in the file alone and the
    // refusal has to come from the reader.
    slot(2).oldxyz.data(4) = kept;
    std::string report;
    EXPECT_FALSE(read(&report));
    EXPECT_TRUE(contains(report, "Residue 2: a non-finite number in OldXYZ")) << report;
}

TEST_F(Hdlc_checkpoint, MalformedTextFilesAreRefusedByName) {
    set_up(mixed(1));
    write_text();
    const std::vector<std::string> good = lines_of(text_file);
    // Lines 1-7 are the labels and records up to "HDLC res arrays"; line 8 holds the x of the
    // first residue (three atoms), 9 and 10 its y and z.
    ASSERT_GT(good.size(), 12u);
    ASSERT_NE(good[6].find("HDLC res arrays"), std::string::npos);
    // Index of the line that starts with the name of the first residue's UT matrix. The line
    // before it holds the matrix shape, the line after it the first values, and the damages below
    // count from here.
    const auto ut_at = static_cast<std::size_t>(
        std::find_if(good.begin(), good.end(),
                     [](const std::string& l) { return l.rfind(slot(1).ut.name, 0) == 0; }) -
        good.begin());
    ASSERT_LT(ut_at, good.size());
    struct Case {
        const char* name;
        // Edits the copy of the good lines that the loop hands in.
        std::function<void(std::vector<std::string>&)> damage;
        std::string message;
    };
    // Integer records have fields of 8 characters and real ones of 16, so the replacements keep
    // the width and spoil one field. Offset 8 of the fifth line is the second field, the atom
    // count; offset 32 is the fifth, the bend count. Cutting the file to 9 lines keeps the x and y
    // of the first residue and loses its z, hence 0 of 3 values.
    const std::vector<Case> cases = {
        {"a coordinate that is not a number",
         [](auto& l) { l[7].replace(0, 16, "             NaN"); },
         "Residue 1: a non-finite number in x"},
        {"an infinite reference value",
         [](auto& l) {
             // The last array line of residue 1 before its UT matrix holds its bias.
             auto it = std::find_if(l.begin(), l.end(), [](const std::string& s) {
                 return s.rfind(slot(1).ut.name, 0) == 0;
             });
             (it - 2)->replace(0, 16, "        Infinity");
         },
         "Residue 1: a non-finite number in reference values"},
        {"a count that is not a number", [](auto& l) { l[4].replace(8, 8, "     two"); },
         "bad integer field '     two' (edit 8I8, value 2 of format (8I8)) in file "
         "'vnt_hdlc.txt' line 5"},
        {"a negative bend count", [](auto& l) { l[4].replace(32, 8, "      -5"); },
         "Failed to recover due to number of bends"},
        {"more atoms than the residue has", [](auto& l) { l[4].replace(8, 8, "  100000"); },
         "Not trying to recover"},
        {"a matrix with more elements than its line holds",
         [ut_at](auto& l) { l[ut_at - 1] = " 1000000 1000 1000"; },
         "Error reading UT matrix from checkpoint"},
        {"a matrix shape beyond any count",
         [ut_at](auto& l) { l[ut_at - 1] = " 2000000000 2000000000 1"; },
         "Error reading UT matrix from checkpoint"},
        {"a matrix whose shape does not fit the residue",
         [ut_at](auto& l) {
             // A matrix that is well formed in itself: one row and one column fewer than the
             // residue's, with as many values as that needs. It reads without trouble, so the
             // check against the residue has to refuse it.
             const Ints shape = {slot(1).ut.nrow, slot(1).ut.ncol};
             l[ut_at - 1] = kestro::ffmt::list_directed({shape[0] - 1, shape[0] - 1, 1});
             std::string values;
             for (std::int32_t k = 1; k < shape[0]; ++k)
                 values += " 0.5";
             l[ut_at + 1] = values;
         },
         "atom numbers or matrix sizes in the file do not fit it"},
        {"a wrong label", [](auto& l) { l[3] = "     HDLC res arrays"; },
         "Error reading separator HDLC residue"},
        {"the file ends inside the arrays", [](auto& l) { l.resize(9); },
         "end of file after 0 of 3 values of format (5F16.10) in file 'vnt_hdlc.txt' line 9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh copy for each case, so the damages do not add up.
        std::vector<std::string> lines = good;
        c.damage(lines);
        put_lines(text_file, lines);
        vnt_global::printl = 4;
        std::string report;
        // Nothing is reloaded between the cases, so a refused file also must not leave the
        // residues in a state that spoils the next read.
        EXPECT_FALSE(read_text(&report));
        EXPECT_TRUE(contains(report, c.message)) << report;
        vnt_global::printl = -1;
    }
    // The undamaged file still reads.
    put_lines(text_file, good);
    // Reads into the same residues after the refusals above, which shows that they are still
    // usable and that the messages came from the damage, not from the rewriting of the lines.
    EXPECT_TRUE(read_text());
}

} // namespace
} // namespace zarku
