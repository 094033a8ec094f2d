// Actions against independent computations: fitted RMSD against an SVD fit, geometry against
// closed forms, imaging and principal axes against their defining properties; the action list.
#include "kabsch.h"
#include "live_counts.h"
#include "lorimax/actions.h"
#include "lorimax/analyses.h"
#include "lorimax/data_set_coords.h"
#include "lorimax/options.h"
#include "lorimax/parm_file.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <random>
#include <string>
#include <vector>

using namespace lorimax;
using lorimax::testing_fit::kabsch_rmsd;

namespace {
// KESTRO_TEST_DATA has to be defined by the build as something a std::string can be made from, and
// every path in these tests is taken relative to it.
std::string data(const std::string& rel) {
    return std::string(KESTRO_TEST_DATA) + "/" + rel;
}
// Counts newline characters, so a last line without one is left out: "a\nb" gives 1. The tests use
// it to check how many error lines were written.
int lines(const std::string& s) {
    return static_cast<int>(std::count(s.begin(), s.end(), '\n'));
}

// A topology and one frame read with it; the two must stay together, as the frame's atoms are
// indexed by the topology's.
struct System {
    Topology top;
    Frame frame;
};

// Failures are recorded with EXPECT because gtest's ASSERT macros can only be used in functions
// returning void; after a failed read the test goes on with whatever was loaded.
System load(const std::string& name) {
    System s;
    EXPECT_EQ(ParmFile().ReadTopology(s.top, FileName(data(name + "/system.top"))), 0);
    DataSet_Coords_TRJ crd;
    ArgList none;
    EXPECT_EQ(crd.AddSingleTrajin(data(name + "/system.crd"), none, &s.top), 0);
    s.frame = crd.AllocateFrame();
    EXPECT_EQ(crd.ReadFrame(0, s.frame), 0);
    s.frame.SetupFrameM(s.top.Atoms()); // masses; coordinates reread below
    crd.ReadFrame(0, s.frame);
    return s;
}

// Runs one action over the frames: init, set-up and each frame; returns the result set's values.
std::vector<double> run(Action& a, const std::string& command, Topology& top,
                        std::vector<Frame>& frames, DataSetList& dsl, DataFileList& dfl,
                        CoordinateInfo info = CoordinateInfo()) {
    // The command's first word is its name, as in a script. The actions work on the caller's
    // frames in place, so a test that needs the original coordinates passes copies.
    ArgList args(command);
    ActionInit init(dsl, dfl);
    // Counted before Init, so that a list already holding earlier actions' sets does not hand back
    // one of those as this action's result.
    const std::size_t before = dsl.size();
    EXPECT_EQ(a.Init(args, init, 0), Action::OK) << command;
    ActionSetup setup(&top, info, static_cast<int>(frames.size()));
    EXPECT_EQ(a.Setup(setup), Action::OK) << command;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        ActionFrame af(&frames[i], static_cast<int>(i));
        EXPECT_EQ(a.DoAction(static_cast<int>(i), af), Action::OK) << command;
    }
    // Only the last set is looked at. The result stays empty when the action added no set or the
    // last one does not hold doubles, which is why callers read it with at() or check its size
    // first.
    std::vector<double> out;
    if (dsl.size() > before)
        if (auto* d = dynamic_cast<DataSet_double*>(dsl[dsl.size() - 1]))
            out = d->Data();
    return out;
}

// Three independent normal deviates make an axis with no preferred direction; the angle is uniform
// in [-3, 3).
Matrix_3x3 random_rotation(std::mt19937_64& rng) {
    std::normal_distribution<double> g;
    Vec3 axis(g(rng), g(rng), g(rng));
    std::uniform_real_distribution<double> u(-3.0, 3.0);
    Matrix_3x3 r;
    r.CalcRotationMatrix(axis, u(rng));
    return r;
}
} // namespace

// Six frames are turned and shifted copies of one structure, all but the first with noise added,
// so a fitted RMSD has to undo a real rotation and translation while the unfitted one keeps them.
TEST(Actions, FittedRmsdMatchesAnSvdFit) {
    System v = load("villin_gas");
    std::mt19937_64 rng(7);
    std::normal_distribution<double> noise(0.0, 0.3);
    std::vector<Frame> frames;
    for (int f = 0; f < 6; ++f) {
        Frame g = v.frame;
        const Matrix_3x3 r = random_rotation(rng);
        g.Rotate(r);
        g.Translate(Vec3(3.0 * f, -2.0, 1.5));
        // Frame 0 stays an exact rigid copy, which the last part of the test relies on. For the
        // others a deviate of 0.3 on each coordinate gives a fitted RMSD near 0.3 sqrt(3) = 0.52,
        // well above the 0.1 checked below.
        if (f > 0)
            for (int k = 0; k < g.size(); ++k)
                g.xAddress()[k] += noise(rng);
        frames.push_back(g);
    }
    // One mass per atom of the whole system, there because load() called SetupFrameM; the mask's
    // atom numbers index it directly.
    const std::vector<double> masses = v.frame.Masses();
    struct Case {
        const char* command;
        const char* mask;
        bool mass;
        bool fit;
    };
    // The mask column must select the same atoms as the command, with "*" standing for a command
    // without a mask. The nofit commands name no reference, and the expected values take frame 0
    // for them too.
    const std::vector<Case> cases = {{"rmsd @CA first", "@CA", false, true},
                                     {"rmsd !@H= first mass", "!@H=", true, true},
                                     {"rmsd first", "*", false, true},
                                     {"rmsd :3-20 nofit", ":3-20", false, false},
                                     {"rmsd :3-20 nofit mass", ":3-20", true, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        DataSetList dsl;
        DataFileList dfl;
        Action_Rmsd a;
        // A fresh copy for each case, so that the untouched frames can be compared with what the
        // action left behind.
        std::vector<Frame> work = frames;
        const std::vector<double> got = run(a, c.command, v.top, work, dsl, dfl);
        ASSERT_EQ(got.size(), frames.size());
        AtomMask m(c.mask);
        ASSERT_EQ(v.top.SetupIntegerMask(m), 0);
        // Packed as kabsch_rmsd takes them: three values for each selected atom in mask order, and
        // one weight an atom.
        std::vector<double> ref, w;
        for (const int i : m) {
            for (int k = 0; k < 3; ++k)
                ref.push_back(frames[0].XYZ(i)[k]);
            w.push_back(c.mass ? masses[static_cast<std::size_t>(i)] : 1.0);
        }
        for (std::size_t f = 0; f < frames.size(); ++f) {
            std::vector<double> x;
            for (const int i : m)
                for (int k = 0; k < 3; ++k)
                    x.push_back(frames[f].XYZ(i)[k]);
            double want;
            if (c.fit) {
                want = kabsch_rmsd(ref, x, w);
            } else {
                // Without a fit no centre is removed, so the shift of 3 f along x counts in full:
                // sqrt(sum of w d^2 / sum of w), d running over the x, y and z differences.
                double s = 0, tw = 0;
                for (std::size_t i = 0; i < w.size(); ++i) {
                    for (int k = 0; k < 3; ++k)
                        s += w[i] * std::pow(x[3 * i + k] - ref[3 * i + k], 2);
                    tw += w[i];
                }
                want = std::sqrt(s / tw);
            }
            EXPECT_NEAR(got[f], want, 1e-9) << "frame " << f;
            if (f > 0) {
                EXPECT_GT(got[f], 0.1); // the noise, not a degenerate zero
            }
            // Frames are not moved by rmsd.
            EXPECT_EQ(work[f].xAddress()[7], frames[f].xAddress()[7]);
        }
        // The first frame is its own reference, with or without a fit.
        EXPECT_NEAR(got[0], 0.0, 1e-12);
    }
    // A rigidly moved copy: RMSD 0, and align puts it back onto the reference.
    DataSetList dsl;
    DataFileList dfl;
    // The tag "start" is the name by which the command "rmsd ref start" finds this set; the align
    // command asks for it with the word "reference" instead.
    DataSet* ref = dsl.AddSet(DataSet::REF_FRAME, MetaData("start"));
    static_cast<DataSet_Coords_REF*>(ref)->SetRefFrame(v.top, v.frame);
    // Frame 0 is the loaded frame turned and then shifted by (0, -2, 1.5), with no noise, so a
    // perfect fit exists.
    std::vector<Frame> moved = {frames[0]};
    Action_Rmsd rms;
    EXPECT_NEAR(run(rms, "rmsd ref start", v.top, moved, dsl, dfl)[0], 0.0, 1e-9);
    Action_Align al;
    // Only the effect on the coordinates matters here, so the returned values are dropped. The
    // rmsd before it left the frame displaced, so align has a real move to make.
    run(al, "align reference", v.top, moved, dsl, dfl);
    for (int k = 0; k < v.frame.size(); ++k)
        ASSERT_NEAR(moved[0].xAddress()[k], v.frame.xAddress()[k], 1e-9) << k;
}

TEST(Actions, GeometryAgainstClosedForms) {
    System s = load("ala2_gas");
    std::vector<Frame> frames = {s.frame};
    DataSetList dsl;
    DataFileList dfl;
    // Points into s.frame and not into the vector the actions get, so the closed forms below keep
    // using the original coordinates.
    const double* x = s.frame.xAddress();
    // Counts from 0 while masks count from 1: atom(8) is @9.
    auto atom = [&](int i) { return Vec3(x + 3 * i); };
    auto pi = std::numbers::pi;
    // Radius of gyration of atoms 5-9 (1-based), unweighted and mass-weighted.
    for (const bool mass : {false, true}) {
        // A new action for each pass, both adding to the same list; run() returns the newest set,
        // so the second pass does not read the first one's value.
        Action_Radgyr rg;
        const auto got =
            run(rg, std::string("radgyr @5-9") + (mass ? " mass" : ""), s.top, frames, dsl, dfl);
        // The sum starts from a default Vec3, which has to be zero.
        Vec3 c;
        double tw = 0;
        for (int i = 4; i < 9; ++i) {
            const double w = mass ? s.top[i].Mass() : 1.0;
            c += atom(i) * w;
            tw += w;
        }
        c *= 1.0 / tw;
        double sum = 0;
        for (int i = 4; i < 9; ++i)
            sum += (mass ? s.top[i].Mass() : 1.0) * (atom(i) - c).Magnitude2();
        EXPECT_NEAR(got.at(0), std::sqrt(sum / tw), 1e-12);
    }
    Action_Distance d;
    // The centre of a two-atom mask is expected to be the plain midpoint, as the command does not
    // ask for mass weighting.
    const Vec3 c12 = (atom(0) + atom(1)) * 0.5;
    EXPECT_NEAR(run(d, "distance @1,2 @9", s.top, frames, dsl, dfl).at(0),
                std::sqrt((c12 - atom(8)).Magnitude2()), 1e-12);
    Action_Angle a;
    // Both vectors start at the middle atom, @7. The * of two Vec3 is their dot product, so the
    // cosine is u.w / (|u| |w|).
    const Vec3 u = atom(4) - atom(6), w = atom(8) - atom(6);
    EXPECT_NEAR(run(a, "angle @5 @7 @9", s.top, frames, dsl, dfl).at(0),
                std::acos((u * w) / std::sqrt(u.Magnitude2() * w.Magnitude2())) * 180 / pi, 1e-9);
    // phi: C(5)-N(7)-CA(9)-C(15), by atan2 of the standard closed form.
    Action_Dihedral dh;
    const auto phi = run(dh, "dihedral name phi @5 @7 @9 @15 type phi", s.top, frames, dsl, dfl);
    // The three bonds along the chain, each from the earlier atom to the later one; reversing just
    // one of them would change the angle.
    const Vec3 b1 = atom(6) - atom(4), b2 = atom(8) - atom(6), b3 = atom(14) - atom(8);
    const Vec3 n1 = b1.Cross(b2), n2 = b2.Cross(b3);
    const double mlen = std::sqrt(b2.Magnitude2());
    // Both arguments carry the same factor |n1| |n2|, which cancels in atan2, so the normals need
    // no scaling. The sign comes from b1.n2, which an acos of the normals' cosine would lose.
    const double want = std::atan2(mlen * (b1 * n2), n1 * n2) * 180 / pi;
    EXPECT_NEAR(phi.at(0), want, 1e-9);
    EXPECT_EQ(dsl.GetDataSet("phi")->Meta().ScalarType(), MetaData::PHI);

    // center: the geometric (mass) centre goes to the origin.
    Action_Center ce;
    // A copy, because center moves the atoms and frames is used again below.
    std::vector<Frame> moved = frames;
    run(ce, "center :2 mass origin", s.top, moved, dsl, dfl);
    Vec3 cm;
    double tm = 0;
    // Res counts from 0, so Res(1) is the residue of mask :2, and LastAtom is one past its last
    // atom.
    for (int i = s.top.Res(1).FirstAtom(); i < s.top.Res(1).LastAtom(); ++i) {
        cm += moved[0].XYZvec(i) * s.top[i].Mass();
        tm += s.top[i].Mass();
    }
    for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(cm[k] / tm, 0.0, 1e-12);

    // principal with dorotation: the inertia tensor of the result is diagonal.
    Action_Principal pr;
    std::vector<Frame> turned = frames;
    run(pr, "principal * mass dorotation name axes", s.top, turned, dsl, dfl);
    // Taken about the coordinate origin with no centre subtracted: sum of m (r^2 on the diagonal,
    // less r_p r_q).
    double I[3][3] = {};
    for (int i = 0; i < s.top.Natom(); ++i) {
        const Vec3 r = turned[0].XYZvec(i);
        for (int p = 0; p < 3; ++p)
            for (int q = 0; q < 3; ++q)
                I[p][q] += s.top[i].Mass() * ((p == q ? r.Magnitude2() : 0.0) - r[p] * r[q]);
    }
    // The trace sets the scale, so the limit on the off-diagonal terms is relative and does not
    // depend on the system's size or mass.
    const double scale = I[0][0] + I[1][1] + I[2][2];
    EXPECT_LT(std::fabs(I[0][1]) + std::fabs(I[0][2]) + std::fabs(I[1][2]), 1e-10 * scale);
    // The axes must also come out in order, the smallest moment about x and the largest about z.
    EXPECT_LE(I[0][0], I[1][1]);
    EXPECT_LE(I[1][1], I[2][2]);
    EXPECT_EQ(dsl.GetDataSet("axes")->Size(), 1u);
    // Rotations keep distances.
    EXPECT_NEAR((turned[0].XYZvec(3) - turned[0].XYZvec(17)).Magnitude2(),
                (atom(3) - atom(17)).Magnitude2(), 1e-9);
}

// Each molecule is thrown a few cells away, then imaged back; the check is on molecule centres in
// fractional coordinates, so one test serves both orthogonal and skewed cells.
TEST(Actions, ImagingPutsMoleculeCentresInTheCell) {
    System w = load("ala2_water");
    struct Case {
        const char* name;
        double abg[6];
    };
    const std::vector<Case> cells = {{"cubic", {28.694, 28.694, 28.694, 90, 90, 90}},
                                     {"triclinic", {30.0, 32.0, 29.0, 75.0, 85.0, 100.0}}};
    for (const Case& c : cells) {
        SCOPED_TRACE(c.name);
        Box box;
        ASSERT_EQ(box.SetupFromXyzAbg(c.abg), 0);
        Frame f = w.frame;
        // The same box goes into the frame and, below, into the CoordinateInfo, so that set-up and
        // frame processing see one cell in place of the one read with the system.
        f.SetBox(box);
        // Scatter the molecules by whole cell vectors first.
        std::mt19937_64 rng(3);
        // Both ends are included, so a molecule moves by -2 to 2 cells along each axis; in the
        // cubic case 2 along the first is 57.388.
        std::uniform_int_distribution<int> n(-2, 2);
        for (const Molecule& m : w.top.Molecules()) {
            // One shift for all the atoms of a molecule keeps it whole; drawing it for each atom
            // would tear bonds that the check below expects to survive.
            const Vec3 shift = box.UnitCell().Row1() * n(rng) + box.UnitCell().Row2() * n(rng) +
                               box.UnitCell().Row3() * n(rng);
            for (const Segment& s : m.MolUnit().Segments())
                for (int i = s.Begin(); i < s.End(); ++i)
                    f.SetXYZ(i, f.XYZvec(i) + shift);
        }
        for (const char* command : {"image", "autoimage"}) {
            SCOPED_TRACE(command);
            // Each command starts from the scattered frame again, not from the other command's
            // result.
            std::vector<Frame> frames = {f};
            DataSetList dsl;
            DataFileList dfl;
            CoordinateInfo info;
            info.SetBox(box);
            std::unique_ptr<Action> a;
            if (std::string(command) == "image")
                a = std::make_unique<Action_Image>();
            else
                a = std::make_unique<Action_AutoImage>();
            run(*a, command, w.top, frames, dsl, dfl, info);
            for (int m = 0; m < w.top.Nmol(); ++m) {
                Vec3 cen;
                int count = 0;
                // A molecule may be in several segments, so the atoms are counted along the way to
                // get the unweighted centre.
                for (const Segment& s : w.top.Mol(m).MolUnit().Segments())
                    for (int i = s.Begin(); i < s.End(); ++i, ++count)
                        cen += frames[0].XYZvec(i);
                cen *= 1.0 / count;
                const Vec3 frac = box.FracCell() * cen;
                for (int k = 0; k < 3; ++k) {
                    // A centre on a cell face may round to either side of it, hence the 1e-9 of
                    // slack at both ends.
                    EXPECT_GE(frac[k], -1e-9) << m;
                    EXPECT_LT(frac[k], 1.0 + 1e-9) << m;
                }
                // Molecules are moved whole: bond lengths kept.
                const Segment& s = w.top.Mol(m).MolUnit().Segments().front();
                // Compared as squared distances with the frame from before the scattering. This
                // reads the first two atoms of the first segment, so the test system must have no
                // one-atom molecules.
                EXPECT_NEAR(
                    (frames[0].XYZvec(s.Begin()) - frames[0].XYZvec(s.Begin() + 1)).Magnitude2(),
                    (w.frame.XYZvec(s.Begin()) - w.frame.XYZvec(s.Begin() + 1)).Magnitude2(), 1e-9);
            }
        }
    }
}

namespace {
// Records what it was set up on and what frames it sees.
class Probe : public Action {
public:
    void Help() const override {}
    RetType Init(ArgList&, ActionInit&, int) override { return OK; }
    // The atom count is recorded before the outcome is chosen, so a failing set-up still shows
    // that it was called.
    RetType Setup(ActionSetup& s) override {
        setupAtoms = s.Top()->Natom();
        return fail ? ERR : OK;
    }
    RetType DoAction(int, ActionFrame& f) override {
        frameAtoms = f.ModifyFrm()->Natom();
        ++frames;
        return OK;
    }
    // -1 means not called yet; the test puts it back to tell a skipped set-up from a repeated one.
    int setupAtoms = -1, frameAtoms = -1, frames = 0;
    // Switched on by the test between set-ups, to make an action fail that worked before.
    bool fail = false;
};
} // namespace

TEST(Actions, ActionListHandsOnTheStrippedSystem) {
    // Compared again after the inner block closes, once the lanes and everything they hold are
    // gone.
    const long before = live::actions;
    {
        System w = load("ala2_water");
        DataSetList dsl;
        DataFileList dfl;
        ActionInit init(dsl, dfl);
        ActLane lane;
        auto* strip = new Action_Strip;
        auto* probe = new Probe;
        auto* unstrip = new Action_Unstrip;
        auto* after = new Probe;
        // Each Hold needs its Drop at the end of the block, or the count of live actions would not
        // return to its starting value.
        probe->Hold(); // the test keeps looking at them
        after->Hold();
        ArgList a1("strip :WAT"), a2("probe"), a3("unstrip"), a4("probe");
        ASSERT_EQ(lane.AddAction(strip, a1, init), 0);
        ASSERT_EQ(lane.AddAction(probe, a2, init), 0);
        ASSERT_EQ(lane.AddAction(unstrip, a3, init), 0);
        ASSERT_EQ(lane.AddAction(after, a4, init), 0);
        CoordinateInfo info;
        info.SetBox(w.top.ParmBox());
        ActionSetup setup(&w.top, info, 1);
        ASSERT_EQ(lane.SetupActions(setup, false), 0);
        // The first probe sits between strip and unstrip and sees only what is left without :WAT;
        // the second sees the whole system again. The difference, 2218 - 22 = 2196, is the water
        // atoms.
        EXPECT_EQ(probe->setupAtoms, 22);
        EXPECT_EQ(after->setupAtoms, 2218);
        Frame f = w.frame;
        ActionFrame af(&f, 0);
        ASSERT_EQ(lane.DoActions(0, af), 0);
        EXPECT_EQ(probe->frameAtoms, 22);
        EXPECT_EQ(after->frameAtoms, 2218);
        EXPECT_EQ(f.Natom(), 2218);
        // After the unstrip the record must point at the caller's own frame, not at an equal copy.
        EXPECT_EQ(af.ModifyFrm(), &f);
        // 101 is not a multiple of 3, so the samples fall on x, y and z in turn across the whole
        // frame.
        for (int k = 0; k < f.size(); k += 101)
            EXPECT_EQ(f.xAddress()[k], w.frame.xAddress()[k]);

        // Without the unstrip the record ends on the strip's frame.
        {
            ActLane stripped;
            auto* s2 = new Action_Strip;
            ArgList a5("strip :WAT");
            ASSERT_EQ(stripped.AddAction(s2, a5, init), 0);
            ActionSetup s2_setup(&w.top, info, 1);
            ASSERT_EQ(stripped.SetupActions(s2_setup, false), 0);
            ActionFrame last(&f, 0);
            ASSERT_EQ(stripped.DoActions(0, last), 0);
            // The strip hands on a separate frame and leaves the caller's with all its atoms.
            ASSERT_NE(last.ModifyFrm(), &f);
            EXPECT_EQ(last.ModifyFrm()->Natom(), 22);
            // Entry 65 = 3 * 22 - 1 is the last coordinate kept; it has the same place in both
            // frames as long as the kept atoms come first in the system.
            EXPECT_EQ(last.ModifyFrm()->xAddress()[65], f.xAddress()[65]);
            EXPECT_EQ(f.Natom(), 2218);
        }

        // A failed set-up is skipped with an error line; with exit_on_error the rest too. The
        // lines an action's set-up wrote stay with it.
        probe->fail = true;
        testing::internal::CaptureStderr();
        EXPECT_EQ(lane.SetupActions(setup, false), 1);
        EXPECT_EQ(lines(testing::internal::GetCapturedStderr()), 1);
        // Index 1 is the probe's place in the lane. It fails without writing anything, so no
        // reason is stored for it.
        EXPECT_EQ(lane.SetupReason(1), "");
        {
            // A set-up that fails with a reason: the strip of a mask that cannot be read.
            ActLane bad;
            // A residue range without its end. AddAction still accepts the command; the mask is
            // refused only at set-up.
            ArgList a6("strip :1-");
            ASSERT_EQ(bad.AddAction(new Action_Strip, a6, init), 0);
            ActionSetup bad_setup(&w.top, info, 1);
            testing::internal::CaptureStderr();
            EXPECT_EQ(bad.SetupActions(bad_setup, true), 1);
            const std::string err = testing::internal::GetCapturedStderr();
            EXPECT_NE(bad.SetupReason(0).find("Error: mask ':1-'"), std::string::npos)
                << bad.SetupReason(0);
            // The stored reason is also written to stderr, not kept in its place.
            EXPECT_NE(err.find(bad.SetupReason(0)), std::string::npos) << err;
        }
        EXPECT_EQ(after->setupAtoms, 2218);
        // Cleared so that the check after the next set-up can tell that this action was not
        // reached.
        after->setupAtoms = -1;
        // Only the probe's count is cleared; the other keeps the 1 from the first DoActions.
        probe->frames = 0;
        testing::internal::CaptureStderr();
        EXPECT_EQ(lane.SetupActions(setup, true), 1);
        EXPECT_EQ(lines(testing::internal::GetCapturedStderr()), 1);
        EXPECT_EQ(after->setupAtoms, -1);
        ASSERT_EQ(lane.DoActions(1, af), 0);
        EXPECT_EQ(probe->frames, 0);
        // Still the 1 from the first run: an action not set up, because an earlier one failed with
        // exit_on_error, gets no frames, and DoActions still returns 0.
        EXPECT_EQ(after->frames, 1);
        probe->Drop();
        after->Drop();
        // Actions whose set-up failed or was skipped stay in the lane, so a later set-up can take
        // them up again.
        EXPECT_EQ(lane.Naction(), 4);
    }
    EXPECT_EQ(live::actions, before);
}

TEST(Actions, UnavailableActionsAndAnalysesRefuse) {
    DataSetList dsl;
    DataFileList dfl;
    ActionInit init(dsl, dfl);
    ActLane lane;
    // When AddAction refuses, the lane does not take the action over, so the test must delete it
    // itself.
    Action* a = new Action_NAstruct;
    ArgList args("nastruct :1-3");
    testing::internal::CaptureStderr();
    EXPECT_EQ(lane.AddAction(a, args, init), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Action_NAstruct: not available in this build\n");
    EXPECT_EQ(lane.Naction(), 0);
    delete a; // never held
    // A switch for the whole process: it must be set back below, or later tests that capture error
    // lines would find none.
    SuppressErrorMsg(true);
    testing::internal::CaptureStderr();
    Analysis_RemLog cl;
    EXPECT_EQ(cl.Setup(args, init, 0), Analysis::ERR);
    Action_Rmsd bad;
    ArgList extra("rmsd @CA first sideways");
    EXPECT_EQ(bad.Init(extra, init, 0), Action::ERR); // an unused word
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    SuppressErrorMsg(false);
    testing::internal::CaptureStdout();
    cl.Help();
    ArgList anything("x y");
    // Called through the base class to reach the form that takes arguments; for an unavailable
    // analysis it must print the same line as the plain Help.
    static_cast<DispatchObject&>(cl).Help(anything);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "Analysis_RemLog: not available in this build.\n"
                   "Analysis_RemLog: not available in this build.\n");
    EXPECT_EQ(cl.Dispatch(), DispatchObject::ANALYSIS);
    EXPECT_EQ(Action_Strip().Dispatch(), DispatchObject::ACTION);
}

TEST(Actions, ResultSetsNeedADataSetList) {
    // Every action that makes result sets refuses, naming itself, when it is given no list.
    struct Case {
        std::unique_ptr<Action> action;
        const char* command;
        const char* what;
    };
    // The cases hold unique_ptrs and cannot be copied, so they are pushed one by one, not listed
    // in an initializer.
    std::vector<Case> cases;
    // Each command carries the words its action needs, so that Init gets as far as the missing
    // list; a refusal over the words would give a different message and fail the check.
    cases.push_back({std::make_unique<Action_Diffusion>(), "diffusion :1", "diffusion"});
    cases.push_back(
        {std::make_unique<Action_VelocityAutoCorr>(), "velocityautocorr :1", "velocityautocorr"});
    cases.push_back({std::make_unique<Action_Density>(), "density :1", "density"});
    cases.push_back({std::make_unique<Action_Closest>(), "closest 2 :1", "closest"});
    cases.push_back({std::make_unique<Action_Radial>(), "radial 0.5 10 :1", "radial"});
    cases.push_back({std::make_unique<Action_PairDist>(), "pairdist 0.5 10 :1", "pairdist"});
    cases.push_back({std::make_unique<Action_Contacts>(), "contacts :1", "contacts"});
    cases.push_back(
        {std::make_unique<Action_CheckStructure>(), "checkstructure", "checkstructure"});
    cases.push_back({std::make_unique<Action_Bounds>(), "bounds :1", "bounds"});
    cases.push_back({std::make_unique<Action_MinImage>(), "minimage :1 :2", "minimage"});
    cases.push_back({std::make_unique<Action_Temperature>(), "temperature", "temperature"});
    cases.push_back({std::make_unique<Action_Mask>(), "mask :1", "mask"});
    cases.push_back({std::make_unique<Action_Volmap>(), "volmap :1", "volmap"});
    for (Case& c : cases) {
        ArgList args(c.command);
        // Default-constructed, so it carries no data-set list.
        ActionInit none;
        testing::internal::CaptureStderr();
        EXPECT_EQ(c.action->Init(args, none, 0), Action::ERR) << c.command;
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find(std::string("Error: ") + c.what +
                           ": no data-set list to create the result in."),
                  std::string::npos)
            << c.command << ": " << err;
    }
}

TEST(Actions, ResidueActionsSkipNoResiduesAndRefuseOthersLater) {
    // The residue actions skip a system without the residues they follow, and once set up on
    // one protein refuse a set-up on another: their sets are of the first one's residues.
    System argon = load("argon/argon256");
    System ala = load("ala2_gas");
    System villin = load("villin_gas");
    struct Case {
        std::unique_ptr<Action> action;
        const char* command;
        const char* none;
        const char* changed;
    };
    std::vector<Case> cases;
    cases.push_back({std::make_unique<Action_DSSP>(), "dssp",
                     "Warning: dssp: mask '*' selects no residue with N, CA, C and O atoms.",
                     "Error: dssp: the topology's protein residues are not those of the first "
                     "set-up."});
    cases.push_back({std::make_unique<Action_MultiDihedral>(), "multidihedral",
                     "Warning: multidihedral: no dihedral of the kinds asked is in the residues "
                     "of the range.",
                     "Error: multidihedral: the topology's dihedrals are not those of the first "
                     "set-up."});
    cases.push_back({std::make_unique<Action_CheckChirality>(), "checkchirality",
                     "Warning: checkchirality: the mask holds no residue with N, CA, C and CB.",
                     "Error: checkchirality: the residues are not those of the first set-up."});
    cases.push_back({std::make_unique<Action_Jcoupling>(), "jcoupling",
                     "Warning: jcoupling: the mask holds no residue with a phi.",
                     "Error: jcoupling: the residues are not those of the first set-up."});
    for (Case& c : cases) {
        DataSetList dsl;
        DataFileList dfl;
        ArgList args(c.command);
        ActionInit init(dsl, dfl);
        ASSERT_EQ(c.action->Init(args, init, 0), Action::OK) << c.command;
        // Counted after Init, so only sets made by Setup are compared.
        const std::size_t before = dsl.size();
        ActionSetup none(&argon.top, CoordinateInfo(), 1);
        testing::internal::CaptureStderr();
        EXPECT_EQ(c.action->Setup(none), Action::SKIP) << c.command;
        // The whole of stderr must be this one line, while the refusal further down only has to
        // contain its text.
        EXPECT_EQ(testing::internal::GetCapturedStderr(), std::string(c.none) + "\n");
        EXPECT_EQ(dsl.size(), before) << c.command;
        // The same action object that was just skipped: a skip must leave it able to be set up on
        // a later system.
        ActionSetup first(&ala.top, CoordinateInfo(), 1);
        ASSERT_EQ(c.action->Setup(first), Action::OK) << c.command;
        const std::size_t made = dsl.size();
        EXPECT_GT(made, before) << c.command;
        ASSERT_EQ(c.action->Setup(first), Action::OK) << c.command; // the same residues again
        ActionSetup other(&villin.top, CoordinateInfo(), 1);
        testing::internal::CaptureStderr();
        EXPECT_EQ(c.action->Setup(other), Action::ERR) << c.command;
        EXPECT_NE(testing::internal::GetCapturedStderr().find(c.changed), std::string::npos)
            << c.command;
        // Neither the repeated set-up nor the refused one may add sets to the list.
        EXPECT_EQ(dsl.size(), made) << c.command;
    }
}
