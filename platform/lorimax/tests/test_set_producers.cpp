// Set-producing actions and whole-data analyses against independent computations, and every
// class the bindings construct.
#include "jittered_frames.h"
#include "kabsch.h"
#include "live_counts.h"
#include "lorimax/actions.h"
#include "lorimax/analyses.h"
#include "lorimax/data_set_2d.h"
#include "lorimax/data_set_coords.h"
#include "lorimax/options.h"
#include "lorimax/parm_file.h"
#include "lorimax/trajectory.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

using namespace lorimax;
using lorimax::testing_fit::kabsch_rmsd;

namespace {
// KESTRO_TEST_DATA is a macro that the build has to define as the root directory of the test data.
std::string data(const std::string& rel) {
    return std::string(KESTRO_TEST_DATA) + "/" + rel;
}

// A few frames of a system: its coordinates with random displacements.
struct Sample {
    // The topology and frames stay fixed while act and analyse add results to dsl, so one test can
    // run many commands over the same coordinates and compare them with sums taken directly from
    // frames. The two lists come before init, which is constructed from them.
    Topology top;
    std::vector<Frame> frames;
    DataSetList dsl;
    DataFileList dfl;
    ActionInit init{dsl, dfl};

    // top is handed to first_frame before anything else uses it. The masks, the box and the atom
    // counts in the tests are all taken from it afterwards.
    explicit Sample(const std::string& system, int nframes = 5) {
        frames = testing_frames::jittered(testing_frames::first_frame(top, data(system)), nframes,
                                          11, 0.4);
    }
    // Runs the action over every frame through an action list.
    void act(Action* a, const std::string& command) {
        // Drives the action through its whole life in the required order: add, set up against the
        // topology, one call per frame, then print. The lane ends with this function while the
        // results stay in dsl. The caller passes a new object and does not delete it.
        ActLane lane;
        ArgList args(command);
        ASSERT_EQ(lane.AddAction(a, args, init), 0) << command;
        // The actions learn about the periodic box from this record, so it has to be filled before
        // the setup is built from it.
        CoordinateInfo info;
        info.SetBox(top.ParmBox());
        ActionSetup setup(&top, info, static_cast<int>(frames.size()));
        ASSERT_EQ(lane.SetupActions(setup, true), 0) << command;
        for (std::size_t i = 0; i < frames.size(); ++i) {
            // A copy, since an action such as a fit may move the atoms. The stored frames must
            // keep their values for the next action and for the independent calculations.
            Frame f = frames[i];
            ActionFrame af(&f, static_cast<int>(i));
            ASSERT_EQ(lane.DoActions(static_cast<int>(i), af), 0) << command;
        }
        // Comes after the last frame and before the caller reads its results.
        lane.PrintActions();
    }
    // The counterpart of act for analyses, which work on sets already in dsl and see no frames.
    // The caller keeps ownership of the object.
    void analyse(Analysis& a, const std::string& command) {
        ArgList args(command);
        ASSERT_EQ(a.Setup(args, init, 0), Analysis::OK) << command;
        ASSERT_EQ(a.Analyze(), Analysis::OK) << command;
    }
    // An unknown name is recorded as a failure, but the null pointer is still returned.
    DataSet* set(const std::string& name) {
        DataSet* s = dsl.GetDataSet(name);
        EXPECT_NE(s, nullptr) << name;
        return s;
    }
    // Flattens the selected atoms of frame f to x, y, z triples in mask order, so coordinate k of
    // the n-th selected atom is at 3 n + k. The mask must already have been set up against top.
    std::vector<double> coords(int f, const AtomMask& m) const {
        std::vector<double> x;
        for (const int i : m)
            for (int k = 0; k < 3; ++k)
                x.push_back(frames[static_cast<std::size_t>(f)].XYZ(i)[k]);
        return x;
    }
};

// The list keeps the set. The returned pointer lets the caller go on to change it, for instance to
// give it an axis.
DataSet_double* values(DataSetList& dsl, const std::string& name, const std::vector<double>& v) {
    auto* d = static_cast<DataSet_double*>(dsl.AddSet(DataSet::DOUBLE, MetaData(name)));
    for (const double x : v)
        d->AddElement(x);
    return d;
}
} // namespace

// The analyses here build on one list: the histogram's output becomes an input of the statistics,
// and the series v is averaged again at the end.
TEST(SetProducers, HistogramAndStatistics) {
    DataSetList dsl;
    DataFileList dfl;
    ActionInit init(dsl, dfl);
    // The values sit on the bin edges on purpose. 1.0 and 2.0 open their bins, both 4.0s fall in
    // the closed last bin with 3.0, and the two values just outside are left out.
    values(dsl, "v", {0.0, 0.5, 1.0, 1.99, 2.0, 2.5, 4.0, 4.0, -0.1, 4.01, 3.0});
    // bins of 1 from 0 to 4: [0,1) [1,2) [2,3) [3,4]; -0.1 and 4.01 outside.
    Analysis_Hist h;
    ArgList a("hist v bins 4 min 0 max 4 name h");
    ASSERT_EQ(h.Setup(a, init, 0), Analysis::OK);
    ASSERT_EQ(h.Analyze(), Analysis::OK);
    const auto* hs = static_cast<const DataSet_double*>(dsl.GetDataSet("h"));
    ASSERT_NE(hs, nullptr);
    // Nine of the eleven values are counted: 2 + 2 + 2 + 3.
    EXPECT_EQ(hs->Data(), (std::vector<double>{2, 2, 2, 3}));
    EXPECT_EQ(hs->Dim(0).Min(), 0.0);
    EXPECT_EQ(hs->Dim(0).Step(), 1.0);

    // Statistics of every set of the list (an empty command), against a two-pass computation.
    std::mt19937_64 rng(5);
    // The spread of about 2e6 on a mean near 1e9 makes the squares near 1e18, while the variance
    // is only about 4e12.
    std::normal_distribution<double> g(3.0, 2.0);
    std::vector<double> big;
    for (int i = 0; i < 1000; ++i)
        big.push_back(g(rng) * 1e6 + 1e9); // a large offset: one-pass formulas lose digits
    values(dsl, "big", big);
    Analysis_Statistics st;
    ArgList empty("");
    ASSERT_EQ(st.Setup(empty, init, 0), Analysis::OK);
    ASSERT_EQ(st.Analyze(), Analysis::OK);
    // h is the histogram made above. Its presence here shows that the empty command takes in
    // results of other analyses too.
    for (const char* name : {"v", "big", "h"}) {
        SCOPED_TRACE(name);
        const auto& s = static_cast<const DataSet_1D&>(*dsl.GetDataSet(name));
        double mean = 0;
        for (std::size_t k = 0; k < s.Size(); ++k)
            mean += s.Dval(k);
        mean /= s.Size();
        double var = 0;
        for (std::size_t k = 0; k < s.Size(); ++k)
            var += (s.Dval(k) - mean) * (s.Dval(k) - mean);
        // The population form, dividing by the count itself. For h, with values 2, 2, 2, 3 and
        // mean 2.25, it gives sqrt(0.1875), about 0.433.
        const double sd = std::sqrt(var / s.Size());
        const auto* m =
            static_cast<const DataSet_double*>(dsl.GetDataSet(std::string(name) + "[mean]"));
        const auto* d =
            static_cast<const DataSet_double*>(dsl.GetDataSet(std::string(name) + "[sd]"));
        // Both pointers are dereferenced next, so a missing result has to stop the test here.
        ASSERT_TRUE(m && d);
        EXPECT_NEAR((*m)[0], mean, 1e-12 * std::fabs(mean) + 1e-15);
        EXPECT_NEAR((*d)[0], sd, 1e-9 * sd);
    }

    // Integrate and running average on a known curve: y = x^2 on x = 0, 0.5, ..., 2.
    auto* y = values(dsl, "sq", {0.0, 0.25, 1.0, 2.25, 4.0});
    // The integral takes its spacing from the set's axis. With step 0.5 the trapezoid sum is 0.25
    // * 11 = 2.75, a little above the exact 8/3, and the test expects the trapezoid value.
    y->SetDim(0, Dimension(0.0, 0.5, "x"));
    Analysis_Integrate in;
    ArgList ai("integrate sq name area");
    ASSERT_EQ(in.Setup(ai, init, 0), Analysis::OK);
    ASSERT_EQ(in.Analyze(), Analysis::OK);
    EXPECT_DOUBLE_EQ((*static_cast<DataSet_double*>(dsl.GetDataSet("area")))[0],
                     0.25 * (0.0 + 2 * 0.25 + 2 * 1.0 + 2 * 2.25 + 4.0));
    Analysis_RunningAvg ra;
    // A window of 2 turns five points into four. The third averages 1.0 and 2.25 to 1.625, and its
    // x is averaged likewise, from 1.0 and 1.5 to 1.25.
    ArgList ar("runningavg sq window 2 name ra");
    ASSERT_EQ(ra.Setup(ar, init, 0), Analysis::OK);
    ASSERT_EQ(ra.Analyze(), Analysis::OK);
    const auto* mesh = static_cast<DataSet_Mesh*>(dsl.GetDataSet("ra"));
    ASSERT_EQ(mesh->Size(), 4u);
    EXPECT_DOUBLE_EQ(mesh->Y(2), 1.625);
    EXPECT_DOUBLE_EQ(mesh->X(2), 1.25);
    // Without a name the result is the set's legend with the analysis's aspect; two sets where
    // one is taken are refused with one error line and no result.
    Analysis_RunningAvg ra_default;
    ArgList ad("runningavg sq window 2");
    ASSERT_EQ(ra_default.Setup(ad, init, 0), Analysis::OK);
    // Analyze has not been called: Setup alone already adds the result set to the list.
    EXPECT_NE(dsl.GetDataSet("sq[avg]"), nullptr);
    const struct {
        std::function<Analysis*()> make;
        const char* line;
        const char* error;
    } two_sets[] = {
        {[] { return new Analysis_Hist; }, "hist sq v name h2",
         "Error: hist: one set is histogrammed at a time.\n"},
        {[] { return new Analysis_RunningAvg; }, "runningavg sq v name ra2",
         "Error: runningavg: one set at a time.\n"},
    };
    for (const auto& c : two_sets) {
        SCOPED_TRACE(c.line);
        std::unique_ptr<Analysis> a(c.make());
        ArgList words(c.line);
        // The captured text is compared whole, so a second error line would fail the test as
        // surely as a wrong one.
        testing::internal::CaptureStderr();
        EXPECT_EQ(a->Setup(words, init, 0), Analysis::ERR);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.error);
    }
    // A refused Setup must not leave an empty result behind under the requested name.
    EXPECT_EQ(dsl.GetDataSet("h2"), nullptr);
    EXPECT_EQ(dsl.GetDataSet("ra2"), nullptr);

    Analysis_Average av;
    // Eleven values, matching the length of v, since the two sets are averaged element by element.
    values(dsl, "w", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11});
    ArgList aa("average v w name vw");
    ASSERT_EQ(av.Setup(aa, init, 0), Analysis::OK);
    ASSERT_EQ(av.Analyze(), Analysis::OK);
    // Element 1 averages 0.5 and 2 to 1.25. Both lie 0.75 away, and dividing by the number of sets
    // gives a deviation of 0.75. Dividing by one less would give about 1.06.
    EXPECT_DOUBLE_EQ((*static_cast<DataSet_double*>(dsl.GetDataSet("vw")))[1], 1.25);
    EXPECT_DOUBLE_EQ((*static_cast<DataSet_double*>(dsl.GetDataSet("vw[sd]")))[1], 0.75);
}

// Follows one chain from frames to matrix to eigenvectors. The matrices are compared with a
// covariance computed here, and the modes are then tested by the equations they must satisfy, not
// against stored numbers.
TEST(SetProducers, CovarianceModesAndMassWeighting) {
    // Twelve frames for 18 coordinates: the covariance has rank 11 at most, so at least seven
    // eigenvalues are zero apart from rounding.
    Sample r("ala2_gas", 12);
    r.act(new Action_Matrix, "matrix name cov covar @1-6");
    r.act(new Action_Matrix, "matrix name mw mwcovar @1-6");
    AtomMask m("@1-6");
    // The mask text has to be resolved against the topology before the mask can be iterated or
    // indexed.
    ASSERT_EQ(r.top.SetupIntegerMask(m), 0);
    // Three coordinates for each of the six atoms.
    const std::size_t dim = 18;
    // Independent covariance: two passes over the frames.
    std::vector<double> mean(dim, 0.0);
    for (int f = 0; f < 12; ++f) {
        const auto x = r.coords(f, m);
        for (std::size_t i = 0; i < dim; ++i)
            mean[i] += x[i] / 12.0;
    }
    std::vector<double> cov(dim * dim, 0.0);
    // Needs the finished means, hence the second pass. The divisor is the number of frames, 12,
    // not 11.
    for (int f = 0; f < 12; ++f) {
        const auto x = r.coords(f, m);
        for (std::size_t i = 0; i < dim; ++i)
            for (std::size_t j = 0; j < dim; ++j)
                cov[i * dim + j] += (x[i] - mean[i]) * (x[j] - mean[j]) / 12.0;
    }
    auto* c = static_cast<DataSet_MatrixDbl*>(r.set("cov"));
    auto* mw = static_cast<DataSet_MatrixDbl*>(r.set("mw"));
    // One triangle is stored, yet the loops below read both (i, j) and (j, i), so ElementAt has to
    // map the two onto the same element.
    ASSERT_EQ(c->StorageKind(), DataSet_2D::HALF);
    EXPECT_EQ(c->Nsnapshots(), 12);
    EXPECT_EQ(c->Meta().ScalarType(), MetaData::COVAR);
    for (std::size_t i = 0; i < dim; ++i)
        for (std::size_t j = 0; j < dim; ++j) {
            EXPECT_NEAR(c->ElementAt(i, j), cov[i * dim + j], 1e-9);
            // Mass weighting multiplies an element by sqrt(m_i m_j). Integer division maps a
            // coordinate to its atom: coordinate 7 is the y of the mask's atom 2, counting from 0.
            EXPECT_NEAR(mw->ElementAt(i, j),
                        cov[i * dim + j] * std::sqrt(r.top[m[static_cast<int>(i / 3)]].Mass() *
                                                     r.top[m[static_cast<int>(j / 3)]].Mass()),
                        1e-8);
        }
    // The matrix set also carries the average coordinates that were subtracted.
    for (std::size_t i = 0; i < dim; ++i)
        EXPECT_NEAR(c->Vect()[i], mean[i], 1e-12);

    for (const char* which : {"cov", "mw"}) {
        SCOPED_TRACE(which);
        Analysis_Matrix diag;
        r.analyse(diag, std::string("matrix ") + which + " name modes_" + which);
        auto* modes = static_cast<DataSet_Modes*>(r.set(std::string("modes_") + which));
        // All 18 modes are kept, those with zero eigenvalue included. The loops below index by dim
        // and depend on it.
        ASSERT_EQ(modes->Nmodes(), static_cast<int>(dim));
        ASSERT_EQ(modes->VectorSize(), static_cast<int>(dim));
        const auto* A = static_cast<DataSet_MatrixDbl*>(r.set(which));
        for (int k = 0; k < modes->Nmodes(); ++k) {
            // Eigenvalues come in descending order, with ties allowed.
            if (k > 0) {
                EXPECT_GE(modes->Eigenvalue(k - 1), modes->Eigenvalue(k));
            }
            const double* v = modes->Eigenvector(k);
            // Multiplies the matrix by the vector row by row and expects the same vector scaled by
            // its eigenvalue.
            for (std::size_t i = 0; i < dim; ++i) {
                double av = 0.0;
                for (std::size_t j = 0; j < dim; ++j)
                    av += A->ElementAt(std::min(i, j), std::max(i, j)) * v[j];
                // The tolerance is set by the largest eigenvalue. One relative to the mode's own
                // value would be meaningless for the modes near zero.
                EXPECT_NEAR(av, modes->Eigenvalue(k) * v[i],
                            1e-9 * std::fabs(modes->Eigenvalue(0)));
            }
            // Unit length for l equal to k and a zero product otherwise. Pairs are visited once
            // because the product is symmetric. This must hold for the zero modes as well,
            // although their directions are not unique.
            for (int l = 0; l <= k; ++l) {
                double dot = 0.0;
                for (std::size_t i = 0; i < dim; ++i)
                    dot += v[i] * modes->Eigenvector(l)[i];
                EXPECT_NEAR(dot, k == l ? 1.0 : 0.0, 1e-12);
            }
        }
        if (std::string(which) == "mw") {
            // MassWtEigvect changes the vectors in place, so the old values are copied first.
            std::vector<double> before(modes->Eigenvectors(), modes->Eigenvectors() + dim * dim);
            // Runs after the checks above because dividing each component by the square root of
            // its atom's mass ends the orthonormality they test.
            ASSERT_EQ(modes->MassWtEigvect(), 0);
            for (std::size_t k = 0; k < dim; ++k)
                for (std::size_t i = 0; i < dim; ++i)
                    EXPECT_DOUBLE_EQ(modes->Eigenvectors()[k * dim + i],
                                     before[k * dim + i] /
                                         std::sqrt(r.top[m[static_cast<int>(i / 3)]].Mass()));
        }
    }
}

// Runs several producers over the same six frames and recomputes each result directly from the
// frames. act hands out copies, so the order of the commands does not influence the coordinates.
TEST(SetProducers, PairwiseRmsdFluctuationsGridAndCopies) {
    Sample r("ala2_gas", 6);
    r.act(new Action_CreateCrd, "createcrd traj");
    r.act(new Action_AtomicFluct, "atomicfluct name fl");
    r.act(new Action_Average, "average name avg");
    r.act(new Action_Grid, "grid name g 40 1.0 40 1.0 40 1.0 !@H=");
    r.act(new Action_Vector, "vector name v @5 @9");
    const std::string traj = testing::TempDir() + "/lorimax_outtraj.nc";
    r.act(new Action_Outtraj, "outtraj " + traj);

    // createcrd holds copies of the frames, bit for bit.
    auto* crd = static_cast<DataSet_Coords_CRD*>(r.set("traj"));
    ASSERT_EQ(crd->Size(), r.frames.size());
    // One buffer for every read. It serves again for the trajectory file at the end, which has the
    // same number of atoms.
    Frame f = crd->AllocateFrame();
    for (std::size_t i = 0; i < r.frames.size(); ++i) {
        ASSERT_EQ(crd->ReadFrame(static_cast<int>(i), f), 0);
        for (int k = 0; k < f.size(); ++k)
            ASSERT_EQ(f.xAddress()[k], r.frames[i].xAddress()[k]);
    }
    // rms2d: symmetric, zero diagonal, each entry the fitted RMSD of its pair.
    Analysis_Rms2d rms2d;
    r.analyse(rms2d, "rms2d traj !@H= name r2");
    auto* m2 = static_cast<DataSet_MatrixDbl*>(r.set("r2"));
    // The same selection as in the rms2d and grid commands, resolved separately to fetch the
    // coordinates and the count.
    AtomMask heavy("!@H=");
    ASSERT_EQ(r.top.SetupIntegerMask(heavy), 0);
    // Equal weights, since the command asks for no mass weighting.
    const std::vector<double> ones(static_cast<std::size_t>(heavy.Nselected()), 1.0);
    for (std::size_t i = 0; i < r.frames.size(); ++i)
        for (std::size_t j = 0; j < r.frames.size(); ++j) {
            // Exact equality: an entry and its mirror image have to be the same number, not merely
            // close.
            EXPECT_EQ(m2->ElementAt(i, j), m2->ElementAt(j, i));
            // The diagonal has to be exactly 0, without the rounding that a fit of a frame onto
            // itself could leave, so it is not compared with the reference fit.
            if (i == j) {
                EXPECT_EQ(m2->ElementAt(i, j), 0.0);
                continue;
            }
            EXPECT_NEAR(m2->ElementAt(i, j),
                        kabsch_rmsd(r.coords(static_cast<int>(i), heavy),
                                    r.coords(static_cast<int>(j), heavy), ones),
                        1e-9);
        }
    // atomicfluct: root-mean-square deviation from the mean position, per atom.
    auto* fl = static_cast<DataSet_Mesh*>(r.set("fl"));
    // One value per atom of the topology, as the command gave no mask. The loop below indexes by
    // atom.
    ASSERT_EQ(fl->Size(), static_cast<std::size_t>(r.top.Natom()));
    auto* avg = static_cast<DataSet_Coords_REF*>(r.set("avg"));
    ASSERT_EQ(avg->RefFrame().Natom(), r.top.Natom());
    for (int a = 0; a < r.top.Natom(); ++a) {
        Vec3 mean;
        for (const Frame& fr : r.frames)
            mean += fr.XYZvec(a);
        // The mean is complete before deviations are taken from it. The same mean then checks the
        // output of the average action.
        mean *= 1.0 / r.frames.size();
        double msd = 0.0;
        for (const Frame& fr : r.frames)
            msd += (fr.XYZvec(a) - mean).Magnitude2() / r.frames.size();
        EXPECT_NEAR(fl->Y(static_cast<std::size_t>(a)), std::sqrt(msd), 1e-9);
        // The x values are atom numbers counted from 1, while the loop counts from 0.
        EXPECT_EQ(fl->X(static_cast<std::size_t>(a)), a + 1);
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(avg->RefFrame().XYZ(a)[k], mean[k], 1e-12);
    }
    // grid counts: every selected atom of every frame, once.
    auto* g = static_cast<DataSet_GridFlt*>(r.set("g"));
    // The total equals selected atoms times frames only if no atom falls outside the grid and none
    // is counted twice. The counts are whole numbers, so the comparison can be exact.
    double total = 0.0;
    for (std::size_t i = 0; i < g->Size(); ++i)
        total += (*g)[i];
    EXPECT_EQ(total, static_cast<double>(heavy.Nselected()) * r.frames.size());
    // vector: from the centre of @5 to @9, origin at @5.
    auto* v = static_cast<DataSet_Vector*>(r.set("v"));
    ASSERT_EQ(v->Size(), r.frames.size());
    for (int k = 0; k < 3; ++k) {
        // Masks count atoms from 1 and XYZ from 0, so @5 is index 4 and @9 is index 8.
        EXPECT_DOUBLE_EQ((*v)[2][k], r.frames[2].XYZ(8)[k] - r.frames[2].XYZ(4)[k]);
        EXPECT_DOUBLE_EQ(v->OXYZ(2)[k], r.frames[2].XYZ(4)[k]);
    }
    // outtraj's file re-reads to the frames written (32-bit coordinates).
    DataSet_Coords_TRJ back;
    ArgList none;
    // The file holds coordinates only, so reading it back needs the topology. It must outlive the
    // set's use, which it does as a member of r.
    ASSERT_EQ(back.AddSingleTrajin(traj, none, &r.top), 0);
    ASSERT_EQ(back.Size(), r.frames.size());
    for (std::size_t i = 0; i < r.frames.size(); ++i) {
        ASSERT_EQ(back.ReadFrame(static_cast<int>(i), f), 0);
        for (int k = 0; k < f.size(); ++k)
            ASSERT_EQ(f.xAddress()[k],
                      static_cast<double>(static_cast<float>(r.frames[i].xAddress()[k])));
    }
}

// Two actions name the same output file and must end up as two columns of it, not overwrite one
// another.
TEST(SetProducers, OutFilesReadBack) {
    Sample r("ala2_gas", 4);
    const std::string out = testing::TempDir() + "/lorimax_out.dat";
    r.act(new Action_Rmsd, "rmsd name rms @CA first out " + out);
    r.act(new Action_Radgyr, "radgyr name rog out " + out);
    // Nothing is read before this point: the file list writes its files here, once both actions
    // have added their sets.
    ASSERT_EQ(r.dfl.WriteAllDF(), 0);
    // A separate list, so the values compared below can come from the file alone and not from the
    // sets in r.
    DataSetList back;
    ArgList none;
    // The reader is a temporary. The sets it makes belong to back and outlast it.
    ASSERT_EQ(DataFile().ReadDataIn(FileName(out), none, back), 0);
    for (const char* name : {"rms", "rog"}) {
        const auto* w = static_cast<DataSet_double*>(r.set(name));
        const auto* b = static_cast<DataSet_double*>(back.GetDataSet(name));
        ASSERT_NE(b, nullptr) << name;
        ASSERT_EQ(b->Size(), w->Size());
        // The text holds a limited number of decimals. The allowance of 5e-5 is half a unit in the
        // fourth.
        for (std::size_t i = 0; i < w->Size(); ++i)
            EXPECT_NEAR((*b)[i], (*w)[i], 5e-5);
    }
}

// Builds each class, asks for its help text and releases it through its use count. The live
// counters are compared before and after: a leaked object leaves a counter higher, and a second
// deletion would leave it lower.
TEST(SetProducers, EveryClassConstructsHelpsAndIsDeletedOnce) {
    // Starting values are recorded because other objects in the process may be alive already, so
    // the counters need not begin at 0.
    const long actions = live::actions, analyses = live::analyses, sets = live::data_sets,
               lists = live::data_set_lists, files = live::data_files,
               file_lists = live::data_file_lists, frames = live::frames, tops = live::topologies;
    using Make = std::function<DispatchObject*()>;
// Turns a class name into a factory. The cast to the common base lets actions and analyses share
// one list.
#define MAKE(C) Make([] { return static_cast<DispatchObject*>(new C); })
    const std::vector<Make> makers = {MAKE(Action_Align),
                                      MAKE(Action_Angle),
                                      MAKE(Action_AreaPerMol),
                                      MAKE(Action_AtomMap),
                                      MAKE(Action_AtomicCorr),
                                      MAKE(Action_AtomicFluct),
                                      MAKE(Action_AutoImage),
                                      MAKE(Action_Average),
                                      MAKE(Action_Bounds),
                                      MAKE(Action_Box),
                                      MAKE(Action_Center),
                                      MAKE(Action_Channel),
                                      MAKE(Action_CheckChirality),
                                      MAKE(Action_CheckStructure),
                                      MAKE(Action_Closest),
                                      MAKE(Action_ClusterDihedral),
                                      MAKE(Action_Contacts),
                                      MAKE(Action_CreateCrd),
                                      MAKE(Action_DNAionTracker),
                                      MAKE(Action_DSSP),
                                      MAKE(Action_Density),
                                      MAKE(Action_Diffusion),
                                      MAKE(Action_Dihedral),
                                      MAKE(Action_Dipole),
                                      MAKE(Action_DistRmsd),
                                      MAKE(Action_Distance),
                                      MAKE(Action_Energy),
                                      MAKE(Action_Ekestro),
                                      MAKE(Action_FilterByData),
                                      MAKE(Action_FixAtomOrder),
                                      MAKE(Action_FixImagedBonds),
                                      MAKE(Action_GIST),
                                      MAKE(Action_Grid),
                                      MAKE(Action_GridFreeEnergy),
                                      MAKE(Action_HydrogenBond),
                                      MAKE(Action_Image),
                                      MAKE(Action_Jcoupling),
                                      MAKE(Action_LESsplit),
                                      MAKE(Action_LIE),
                                      MAKE(Action_LipidOrder),
                                      MAKE(Action_MakeStructure),
                                      MAKE(Action_Mask),
                                      MAKE(Action_Matrix),
                                      MAKE(Action_MinImage),
                                      MAKE(Action_Molsurf),
                                      MAKE(Action_MultiDihedral),
                                      MAKE(Action_MultiVector),
                                      MAKE(Action_NAstruct),
                                      MAKE(Action_NMRrst),
                                      MAKE(Action_NativeContacts),
                                      MAKE(Action_OrderParameter),
                                      MAKE(Action_Outtraj),
                                      MAKE(Action_PairDist),
                                      MAKE(Action_Pairwise),
                                      MAKE(Action_Principal),
                                      MAKE(Action_Projection),
                                      MAKE(Action_Pucker),
                                      MAKE(Action_Radgyr),
                                      MAKE(Action_Radial),
                                      MAKE(Action_RandomizeIons),
                                      MAKE(Action_Remap),
                                      MAKE(Action_ReplicateCell),
                                      MAKE(Action_Rmsd),
                                      MAKE(Action_Rotate),
                                      MAKE(Action_RunningAvg),
                                      MAKE(Action_ZOHV_Diffusion),
                                      MAKE(Action_Scale),
                                      MAKE(Action_SetVelocity),
                                      MAKE(Action_Spam),
                                      MAKE(Action_Strip),
                                      MAKE(Action_Surf),
                                      MAKE(Action_SymmetricRmsd),
                                      MAKE(Action_Temperature),
                                      MAKE(Action_Translate),
                                      MAKE(Action_Unstrip),
                                      MAKE(Action_Unwrap),
                                      MAKE(Action_Vector),
                                      MAKE(Action_VelocityAutoCorr),
                                      MAKE(Action_Volmap),
                                      MAKE(Action_Volume),
                                      MAKE(Action_Watershell),
                                      MAKE(Action_XtalSymm),
                                      MAKE(Analysis_AmdBias),
                                      MAKE(Analysis_AutoCorr),
                                      MAKE(Analysis_Average),
                                      MAKE(Analysis_Clustering),
                                      MAKE(Analysis_Corr),
                                      MAKE(Analysis_CrankShaft),
                                      MAKE(Analysis_CrdFluct),
                                      MAKE(Analysis_CrossCorr),
                                      MAKE(Analysis_Divergence),
                                      MAKE(Analysis_FFT),
                                      MAKE(Analysis_Hist),
                                      MAKE(Analysis_IRED),
                                      MAKE(Analysis_Integrate),
                                      MAKE(Analysis_KDE),
                                      MAKE(Analysis_Lifetime),
                                      MAKE(Analysis_Matrix),
                                      MAKE(Analysis_MeltCurve),
                                      MAKE(Analysis_Modes),
                                      MAKE(Analysis_MultiHist),
                                      MAKE(Analysis_Overlap),
                                      MAKE(Analysis_Regression),
                                      MAKE(Analysis_RemLog),
                                      MAKE(Analysis_Rms2d),
                                      MAKE(Analysis_RmsAvgCorr),
                                      MAKE(Analysis_RunningAvg),
                                      MAKE(Analysis_Spline),
                                      MAKE(Analysis_Statistics),
                                      MAKE(Analysis_Timecorr),
                                      MAKE(Analysis_VectorMath),
                                      MAKE(Analysis_Rotdif),
                                      MAKE(Analysis_LowestCurve),
                                      MAKE(Analysis_PhiPsi),
                                      MAKE(Analysis_TI),
                                      MAKE(Analysis_Wavelet),
                                      MAKE(Analysis_CurveFit),
                                      MAKE(Analysis_Multicurve),
                                      MAKE(Analysis_State),
                                      MAKE(Analysis_HausdorffDistance)};
#undef MAKE
    // The totals have to be changed together with the list when a class is added or removed.
    EXPECT_EQ(makers.size(), 82u + 38u);
    int n_actions = 0, n_analyses = 0;
    for (const Make& make : makers) {
        DispatchObject* d = make();
        // A new object starts with no holder. The first Hold raises the count to 1, and the
        // matching Drop brings it back to 0.
        const long held = d->UseCount();
        EXPECT_EQ(held, 0);
        // The help goes to standard output. Capturing it keeps the test log short and lets the
        // next check insist that something was printed.
        testing::internal::CaptureStdout();
        d->Help();
        EXPECT_FALSE(testing::internal::GetCapturedStdout().empty());
        (d->Dispatch() == DispatchObject::ACTION ? n_actions : n_analyses) += 1;
        d->Hold(); // as a binding's wrapper does; its drop deletes it
        // The object deletes itself when the count reaches 0, so d must not be touched after this
        // line.
        EXPECT_EQ(d->Drop(), 0);
    }
    EXPECT_EQ(n_actions, 82);
    EXPECT_EQ(n_analyses, 38);
    {
        // The other records of the calls the bindings make.
        DataSetList dsl;
        // These objects live in an inner block, so they are destroyed at its closing brace, before
        // the counters are read again.
        DataFileList dfl;
        ActLane lane;
        TrajoutList out;
        Topology top;
        Frame frame;
        CoordinateInfo info;
        Box box;
        AtomMask mask;
        MetaData meta("x");
        Matrix_3x3 m;
        ArgList args("a b");
        Cluster::Control control;
        DataFile file;
        // Created with new because the list takes the sets over and deletes them when it goes.
        // Locals would be destroyed twice.
        auto* crd = new DataSet_Coords_CRD;
        auto* trj = new DataSet_Coords_TRJ;
        EXPECT_EQ(dsl.AddSet(crd), 0);
        EXPECT_EQ(dsl.AddSet(trj), 0);
        // A control that has not clustered anything reports -1, which sets it apart from a run
        // that found no clusters.
        EXPECT_EQ(control.Nclusters(), -1);
    }
    // Each counter has to return to its own starting value, so an imbalance points to the kind of
    // object concerned.
    EXPECT_EQ(live::actions, actions);
    EXPECT_EQ(live::analyses, analyses);
    EXPECT_EQ(live::data_sets, sets);
    EXPECT_EQ(live::data_set_lists, lists);
    EXPECT_EQ(live::data_files, files);
    EXPECT_EQ(live::data_file_lists, file_lists);
    EXPECT_EQ(live::frames, frames);
    EXPECT_EQ(live::topologies, tops);
}
