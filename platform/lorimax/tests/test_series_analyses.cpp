// Series analyses against their defining sums computed here, small cases worked by hand and the
// refusals of their commands.
#include "lorimax/analyses.h"
#include "lorimax/data_set_2d.h"
#include "lorimax/options.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <functional>
#include <memory>
#include <numbers>
#include <random>
#include <string>
#include <vector>

using namespace lorimax;

namespace {

// A self-contained data store for one test. Series go in through values, run or refused drives an
// analysis over them, and get reads the results back by name. dsl and dfl are declared ahead of
// init because members are built in declaration order and init is constructed from both.
struct Lists {
    DataSetList dsl;
    DataFileList dfl;
    ActionInit init{dsl, dfl};

    void values(const std::string& name, const std::vector<double>& v) {
        auto* d = static_cast<DataSet_double*>(dsl.AddSet(DataSet::DOUBLE, MetaData(name)));
        for (const double x : v)
            d->AddElement(x);
    }
    // The ASSERT macros return from this helper alone, not from the test that called it. After a
    // failed command the caller goes on, and its next get or size check then fails too.
    void run(Analysis& a, const std::string& command) {
        ArgList args(command);
        ASSERT_EQ(a.Setup(args, init, 0), Analysis::OK) << command;
        ASSERT_EQ(a.Analyze(), Analysis::OK) << command;
    }
    // `command` refused: ERR from Setup (or from Analyze after it, unless at_setup) with `error`
    // in what it wrote.
    void refused(Analysis& a, const std::string& command, const std::string& error, bool at_setup) {
        // With at_setup true, a command that Setup accepts leaves r at OK and fails the check
        // below. With at_setup false, an ERR from either step passes.
        ArgList args(command);
        // Capture begins before Setup, so the text of Setup and of a following Analyze ends up in
        // one string.
        testing::internal::CaptureStderr();
        Analysis::RetType r = a.Setup(args, init, 0);
        if (!at_setup && r == Analysis::OK)
            r = a.Analyze();
        // This call also ends the capture, so it has to be reached on every path. That is why
        // nothing between the two calls returns early.
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(r, Analysis::ERR) << command;
        EXPECT_NE(err.find(error), std::string::npos) << err;
    }
    // Copies the values of a one-dimensional set. The dynamic_cast gives null both for an unknown
    // name and for a set of another kind. ASSERT cannot be used in a function that returns a
    // value, so the failure is recorded and an empty vector comes back.
    std::vector<double> get(const std::string& name) {
        const auto* s = dynamic_cast<const DataSet_1D*>(dsl.GetDataSet(name));
        EXPECT_NE(s, nullptr) << name;
        std::vector<double> v;
        if (s != nullptr)
            for (std::size_t k = 0; k < s->Size(); ++k)
                v.push_back(s->Dval(k));
        return v;
    }
};

// Normal values around 2 rather than 0, so a result that forgets to subtract the mean differs
// clearly. One seed gives one series within a build, and the expected values are computed from the
// same series, so the exact numbers do not matter.
std::vector<double> random_series(std::size_t n, unsigned seed) {
    std::mt19937_64 rng(seed);
    std::normal_distribution<double> g(2.0, 1.5);
    std::vector<double> v(n);
    for (double& x : v)
        x = g(rng);
    return v;
}

} // namespace

// Checks the analysis against the O(n^2) sum X_k = sum of x_j exp(-2 pi i j k / n) at every
// frequency index, for lengths from a single value up to 1000.
TEST(SeriesAnalyses, TransformEqualsTheDefiningSum) {
    // Powers of two take the radix-2 path, the other lengths the chirp transform.
    for (const std::size_t n : {1u, 2u, 3u, 7u, 8u, 12u, 97u, 128u, 1000u}) {
        SCOPED_TRACE(n);
        Lists l;
        const auto x = random_series(n, static_cast<unsigned>(n));
        l.values("x", x);
        Analysis_FFT fft;
        l.run(fft, "fft x name X dt 0.5");
        const auto re = l.get("X[real]"), im = l.get("X[imag]");
        ASSERT_EQ(re.size(), n);
        for (std::size_t k = 0; k < n; ++k) {
            // The index k * j is reduced modulo n before it becomes an angle. The exponential
            // repeats with period n, and a small angle keeps its digits: for n = 1000 and k = j =
            // 999 the product 998001 becomes 1.
            std::complex<double> s = 0.0;
            for (std::size_t j = 0; j < n; ++j)
                s += x[j] *
                     std::polar(1.0, -2.0 * std::numbers::pi * static_cast<double>(k * j % n) /
                                         static_cast<double>(n));
            // The allowance grows with the length because rounding builds up over n terms: 1e-10
            // for one value, 1e-7 for 1000.
            EXPECT_NEAR(re[k], s.real(), 1e-10 * static_cast<double>(n)) << k;
            EXPECT_NEAR(im[k], s.imag(), 1e-10 * static_cast<double>(n)) << k;
        }
        // The frequency axis advances by 1 / (dt n), which is 0.25 for n = 8 at dt 0.5.
        EXPECT_DOUBLE_EQ(l.dsl.GetDataSet("X[real]")->Dim(0).Step(),
                         1.0 / (0.5 * static_cast<double>(n)));
    }
}

// The transform route and the 'direct' route have to agree with one reference sum, with and
// without normalisation. The length 61 is prime, so no convenient factor of the length helps the
// transform route.
TEST(SeriesAnalyses, LagFunctionsDirectAndByTransformEqualTheSum) {
    Lists l;
    const std::size_t n = 61;
    const auto a = random_series(n, 1), b = random_series(n, 2);
    l.values("a", a);
    l.values("b", b);
    double ma = 0, mb = 0;
    for (std::size_t i = 0; i < n; ++i) {
        ma += a[i] / n;
        mb += b[i] / n;
    }
    // Variances divide by n, not n - 1. The normalisation in expect relies on this.
    double va = 0, vb = 0;
    for (std::size_t i = 0; i < n; ++i) {
        va += (a[i] - ma) * (a[i] - ma) / n;
        vb += (b[i] - mb) * (b[i] - mb) / n;
    }
    // The reference value at lag k: products of a at i with b at i + k, both less their
    // whole-series means. The sum is divided by the n - k pairs that exist, not by n, so lag 60
    // rests on a single pair. Swapping a and b would give the opposite lags.
    auto expect = [&](std::size_t k, bool norm) {
        double s = 0.0;
        for (std::size_t i = 0; i + k < n; ++i)
            s += (a[i] - ma) * (b[i + k] - mb);
        s /= static_cast<double>(n - k);
        return norm ? s / std::sqrt(va * vb) : s;
    };
    // lags is the expected result size. Lag 0 counts, so 'lagmax 10' gives 11 values, while
    // 'lagmax 500' is cut back to the 61 lags that the series has.
    struct Case {
        const char* words;
        bool norm;
        std::size_t lags;
    } cases[] = {{"", true, n},
                 {"direct", true, n},
                 {"nonorm", false, n},
                 {"nonorm direct lagmax 10", false, 11},
                 {"lagmax 500", true, n}};
    int i = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.words);
        // The cases share one list, so each result needs a name of its own.
        const std::string name = "c" + std::to_string(i++);
        Analysis_Corr corr;
        l.run(corr, std::string("corr a b name ") + name + " " + c.words);
        const auto got = l.get(name);
        ASSERT_EQ(got.size(), c.lags);
        for (std::size_t k = 0; k < got.size(); ++k)
            EXPECT_NEAR(got[k], expect(k, c.norm), 1e-10) << k;
    }
    // An alternating series: its normalised autocorrelation is (-1)^k; without, the variance
    // (1) at lag 0.
    l.values("alt", {1, -1, 1, -1, 1, -1, 1, -1, 1, -1});
    // The mean of the series is 0 and each product at lag k is (-1)^k, so dividing by the number
    // of pairs leaves exactly that sign at every lag.
    Analysis_AutoCorr ac, raw;
    l.run(ac, "autocorr alt lagmax 5");
    l.run(raw, "autocorr alt nonorm direct name r");
    // No name was given, so the result is found under the input's name with the analysis's aspect.
    const auto c = l.get("alt[autocorr]");
    ASSERT_EQ(c.size(), 6u);
    for (std::size_t k = 0; k < c.size(); ++k)
        EXPECT_NEAR(c[k], k % 2 == 0 ? 1.0 : -1.0, 1e-12) << k;
    EXPECT_NEAR(l.get("r")[0], 1.0, 1e-12);
}

// A lifetime is the length of an unbroken run of present frames. In the first case the runs are 2
// and 3 frames long, giving average 2.5, maximum 3 and count 2. Runs that touch either end count
// like the others, and a series with no run gives zeros instead of 0/0. With 'cut 3.0' the values
// above 3 are present: 3.1, 3.3 and then 3.5.
TEST(SeriesAnalyses, LifetimesOfRuns) {
    struct Case {
        const char* name;
        std::vector<double> v;
        const char* words;
        double avg, max, count;
    } cases[] = {
        {"two runs", {0, 1, 1, 0, 1, 1, 1, 0}, "", 2.5, 3, 2},
        {"never present", {0, 0, 0}, "", 0, 0, 0},
        {"runs at both ends", {1, 0, 0, 1, 1}, "", 1.5, 2, 2},
        {"always present", {1, 1, 1, 1}, "", 4, 4, 1},
        {"a cut on distances", {2.5, 3.1, 3.3, 2.9, 3.5}, "cut 3.0", 1.5, 2, 2},
        {"empty", {}, "", 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new list for each case lets them all reuse the names p and L.
        Lists l;
        l.values("p", c.v);
        Analysis_Lifetime lt;
        l.run(lt, std::string("lifetime p name L ") + c.words);
        // Exact comparison works because the averages, such as 2.5 and 1.5, have exact binary
        // forms.
        EXPECT_EQ(l.get("L[avg]"), std::vector<double>{c.avg});
        EXPECT_EQ(l.get("L[max]"), std::vector<double>{c.max});
        EXPECT_EQ(l.get("L[count]"), std::vector<double>{c.count});
    }
}

// A step counts when both angles move by more than the threshold in opposite senses. Differences
// are taken the short way round the circle: psi from 100 to -170 is +90, not -270.
TEST(SeriesAnalyses, CrankshaftStepsByHand) {
    Lists l;
    // Steps: +100/-90 (both large, opposite); 0/+90 (one still); +90/+170 across -180 (same
    // sense); -80/+90 across 180 (opposite again); -59/+61 (one below the threshold).
    l.values("psi", {0, 100, 100, -170, 110, 51});
    l.values("phi", {0, -90, 0, 170, -100, -39});
    Analysis_CrankShaft cs;
    l.run(cs, "crankshaft psi phi name cs");
    // Six frames give five steps, so the result is one shorter than its inputs.
    EXPECT_EQ(l.get("cs"), (std::vector<double>{1, 0, 0, 1, 0}));
    EXPECT_EQ(l.get("cs[count]"), std::vector<double>{2});
    // Lowering the threshold to 50 admits the last step, where 59 and 61 both exceed it and the
    // signs differ. The other steps keep their verdicts.
    Analysis_CrankShaft loose;
    l.run(loose, "crankshaft psi phi threshold 50 name cs2");
    EXPECT_EQ(l.get("cs2"), (std::vector<double>{1, 0, 0, 1, 1}));
}

// Each bad command has to end in ERR with a text that points at the cause. Faults visible in the
// words or in the kinds of the sets are caught by Setup, and those that depend on the stored
// values wait for Analyze.
TEST(SeriesAnalyses, CommandsNameWhatTheyRefuse) {
    struct Case {
        // The classes differ from case to case, so a case carries a factory and builds a new
        // object when its turn comes.
        std::function<Analysis*()> make;
        const char* command;
        const char* error; // a part of the error text
        bool at_setup;
    } cases[] = {
        {[] { return new Analysis_Corr; }, "corr a", "corr: two sets are needed, 1 were named",
         true},
        {[] { return new Analysis_Corr; }, "corr a b lagmax x",
         "'lagmax' needs an integer, not 'x'", true},
        {[] { return new Analysis_Corr; }, "corr a b lagmax 0", "lagmax must be", true},
        {[] { return new Analysis_Corr; }, "corr a short", "set 'a' holds 6 values, set 'short' 2",
         false},
        {[] { return new Analysis_AutoCorr; }, "autocorr flat", "set 'flat' is constant", false},
        {[] { return new Analysis_AutoCorr; }, "autocorr bad",
         "set 'bad' holds a value that is "
         "not finite (element 2)",
         false},
        {[] { return new Analysis_AutoCorr; }, "autocorr nothere",
         "set 'nothere' is not in the "
         "list",
         true},
        {[] { return new Analysis_CrossCorr; }, "crosscorr a", "two or more sets", true},
        {[] { return new Analysis_FFT; }, "fft a dt -1", "dt must be a number above 0", true},
        {[] { return new Analysis_FFT; }, "fft a b", "one set is transformed at a time", true},
        {[] { return new Analysis_KDE; }, "kde a bins 0", "bins must be from 1", true},
        {[] { return new Analysis_KDE; }, "kde a bandwidth 0", "bandwidth must be", true},
        {[] { return new Analysis_KDE; }, "kde a bandwidth 1e-320", "from 1e-300 to 1e300", true},
        {[] { return new Analysis_KDE; }, "kde a min 3 max 1", "max above min", true},
        {[] { return new Analysis_KDE; }, "kde flat", "give 'bandwidth <h>'", false},
        {[] { return new Analysis_Lifetime; }, "lifetime a cut x", "cut must be", true},
        {[] { return new Analysis_CrankShaft; }, "crankshaft a b threshold 200", "threshold must",
         true},
        {[] { return new Analysis_Timecorr; }, "timecorr a", "set 'a' is not a vector set", true},
        {[] { return new Analysis_Timecorr; }, "timecorr a order 3", "order must be 1 or 2", true},
        {[] { return new Analysis_VectorMath; }, "vectormath a", "two vector sets", true},
        {[] { return new Analysis_Regression; }, "regression one", "two or more distinct x", false},
        {[] { return new Analysis_Divergence; }, "divergence a neg", "element 1 is negative",
         false},
        {[] { return new Analysis_Divergence; }, "divergence a zero",
         "element 1 of set 'zero' is 0 where set 'a' is not", false},
        {[] { return new Analysis_Modes; }, "modes a crd", "'a' is not a modes set", true},
        {[] { return new Analysis_Corr; }, "corr a b sideways", "sideways", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        // The input sets are rebuilt for each command, so nothing that an earlier case left in the
        // list can affect a later one.
        Lists l;
        l.values("a", {1, 2, 4, 8, 3, 1});
        l.values("b", {0, 1, 0, 2, 5, 1});
        // Valid by itself, but shorter than a. The mismatch shows once the lengths are compared in
        // Analyze.
        l.values("short", {1, 2});
        // Zero spread: an autocorrelation has no variance to divide by, and a density estimate has
        // nothing to derive a bandwidth from.
        l.values("flat", {2, 2, 2, 2});
        l.values("one", {5});
        // The NAN sits at index 1, and the message calls it element 2 because elements are counted
        // from 1.
        l.values("bad", {1, NAN, 2});
        l.values("neg", {-1, 1, 1, 1, 1, 1});
        // Zero at the first element, where a is 1. A divergence would have to divide by it.
        l.values("zero", {0, 1, 1, 1, 1, 1});
        // The factory returns a bare pointer. Owning it here deletes the analysis at the end of
        // the iteration, even when a check fails.
        std::unique_ptr<Analysis> a(c.make());
        l.refused(*a, c.command, c.error, c.at_setup);
    }
}

// Inputs small enough to check on paper, one table row per command. All rows share the list below,
// so every command names its own result.
TEST(SeriesAnalyses, SmallCasesWorkedByHand) {
    Lists l;
    // Both series sum to 4, so they are normalised by the same factor. The overlap adds the
    // smaller share of each element: 0 + 1/4 + 0 + 1/2 = 0.75.
    l.values("p", {1, 1, 0, 2});
    l.values("q", {0, 1, 1, 2});
    l.values("y", {5, 1, 3, 2, 8, 4}); // x 1..6
    l.values("a", {0, 1, 2});
    l.values("b", {2, 3, 4});
    // Two values of four lie above the cut 0.5, giving 0.5. In melt2 three of four do, giving
    // 0.75.
    l.values("melt1", {0.1, 0.9, 0.8, 0.2});
    l.values("melt2", {1, 1, 1, 0});
    // The three sets differ in length, and only their means 2, 4 and 6 enter the integral. With
    // lambdas 0, 0.25 and 1 the trapezoids are 0.25 * 3 and 0.75 * 5, in total 4.5.
    l.values("ti0", {1, 3});
    l.values("ti1", {4});
    l.values("ti2", {5, 7});
    // The second value equals the threshold 10 and the third is above it. Both get no boost.
    l.values("e", {4, 10, 12, 9});
    l.values("tent", {0, 1, 0}); // x 1, 2, 3
    struct Case {
        std::function<Analysis*()> make;
        // The name to look up is kept apart from the command because some analyses add an aspect
        // to it, as in ti[dG] or mh[a].
        const char* command;
        const char* result;
        std::vector<double> expect;
    } cases[] = {
        // p = (1/4, 1/4, 0, 1/2), q = (0, 1/4, 1/4, 1/2).
        {[] { return new Analysis_Overlap; }, "overlap p q name ov", "ov", {0.75}},
        // Bins of x [1,3) [3,5) [5,7): y {5,1} {3,2} {8,4}.
        {[] { return new Analysis_LowestCurve; },
         "lowestcurve y step 2 points 2 name lc2",
         "lc2",
         {3, 2.5, 6}},
        {[] { return new Analysis_LowestCurve; },
         "lowestcurve y step 2 points 1 name lc1",
         "lc1",
         {1, 2, 4}},
        // Common range 0..4 in steps of 1, 4 inside the last bin.
        {[] { return new Analysis_MultiHist; },
         "multihist a b bins 4 name mh",
         "mh[a]",
         {1, 1, 1, 0}},
        {[] { return new Analysis_MultiHist; },
         "multihist a b bins 4 name mh2",
         "mh2[b]",
         {0, 0, 1, 2}},
        {[] { return new Analysis_MeltCurve; },
         "meltcurve melt1 melt2 cut 0.5 x 300,310 name mc",
         "mc",
         {0.5, 0.75}},
        // Means 2, 4, 6 at lambda 0, 1/2, 1: the line 2 + 4 lambda integrates to 4 exactly.
        {[] { return new Analysis_TI; }, "ti ti0 ti1 ti2 name ti", "ti[dG]", {4}},
        {[] { return new Analysis_TI; },
         "ti ti0 ti1 ti2 lambdas 0,0.25,1 name tu",
         "tu[dG]",
         {0.25 * 3 + 0.75 * 5}},
        // (E - V)^2 / (alpha + E - V) with E 10, alpha 2: 36/8, 0, 0, 1/3.
        {[] { return new Analysis_AmdBias; },
         "amdbias e ethresh 10 alpha 2 name boost",
         "boost",
         {4.5, 0, 0, 1.0 / 3.0}},
        // Natural spline through (1,0) (2,1) (3,0): M_2 = -3; at 1.5, 1/2 + 1.125/6.
        {[] { return new Analysis_Spline; },
         "spline tent meshsize 5 name sp",
         "sp",
         {0, 0.6875, 1, 0.6875, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        std::unique_ptr<Analysis> a(c.make());
        l.run(*a, c.command);
        const auto got = l.get(c.result);
        // The size is settled first, so the loop cannot index past the expected values.
        ASSERT_EQ(got.size(), c.expect.size());
        for (std::size_t k = 0; k < got.size(); ++k)
            EXPECT_NEAR(got[k], c.expect[k], 1e-12) << k;
    }
    // get returns the y values alone, so the x axis is read through the mesh type. The x of a bin
    // is its middle: [1,3) gives 2.
    const auto* lc = static_cast<const DataSet_Mesh*>(l.dsl.GetDataSet("lc2"));
    EXPECT_EQ((std::vector<double>{lc->X(0), lc->X(1), lc->X(2)}), (std::vector<double>{2, 4, 6}));
    // The x values come from the command's list '300,310', one for each melting series in the
    // order named.
    const auto* mc = static_cast<const DataSet_Mesh*>(l.dsl.GetDataSet("mc"));
    EXPECT_EQ(mc->X(1), 310.0);
}

TEST(SeriesAnalyses, HausdorffOfPointsOnALine) {
    // A = {0, 1, 5}, B = {2, 6}: h(A,B) = 2 (from 0), h(B,A) = 1.
    Lists l;
    // The points of A come first and those of B follow. 'split 3' in the command marks where B
    // begins.
    const std::vector<double> x{0, 1, 5, 2, 6};
    auto* m = static_cast<DataSet_MatrixDbl*>(l.dsl.AddSet(DataSet::MATRIX_DBL, MetaData("d")));
    // Half storage holds one triangle with the diagonal, so j starts at i and 15 elements are
    // written for the 5 points.
    m->AllocateHalfStorage(x.size());
    for (std::size_t i = 0; i < x.size(); ++i)
        for (std::size_t j = i; j < x.size(); ++j)
            m->SetElementAt(i, j, std::fabs(x[i] - x[j]));
    Analysis_HausdorffDistance h;
    l.run(h, "hausdorff d split 3 name hd");
    // The undirected distance is the larger of the two directed ones, max(2, 1) = 2.
    EXPECT_EQ(l.get("hd"), std::vector<double>{2});
    EXPECT_EQ(l.get("hd[AB]"), std::vector<double>{2});
    EXPECT_EQ(l.get("hd[BA]"), std::vector<double>{1});
}

// Frames are binned by two angles at once, and the map holds fractions of the frames. The last two
// phi values lie on either side of the wrap: 179.9 falls in bin 3, while 180 goes round to bin 0.
TEST(SeriesAnalyses, DihedralMapBinsWrapAt180) {
    Lists l;
    // Bins of 90 degrees from -180; 180 is -180.
    l.values("phi", {-170, 10, 100, 179.9, 180});
    l.values("psi", {-100, -10, 95, 0, -180});
    Analysis_PhiPsi pp;
    l.run(pp, "phipsi phi psi bins 4 name rama");
    const auto* m = static_cast<const DataSet_MatrixDbl*>(l.dsl.GetDataSet("rama"));
    // A sum of 1 shows that no frame was dropped or counted twice, including the one at exactly
    // 180.
    double total = 0.0;
    for (std::size_t i = 0; i < 4; ++i)
        for (std::size_t j = 0; j < 4; ++j)
            total += m->ElementAt(j, i);
    EXPECT_NEAR(total, 1.0, 1e-12);
    // ElementAt(phi bin, psi bin).
    EXPECT_NEAR(m->ElementAt(0, 0), 0.4, 1e-12);
    // phi 10 gives floor(190 / 90) = 2 and psi -10 gives floor(170 / 90) = 1. The unequal indices
    // would expose swapped axes.
    EXPECT_NEAR(m->ElementAt(2, 1), 0.2, 1e-12);
    EXPECT_NEAR(m->ElementAt(3, 3), 0.2, 1e-12);
    // psi 0 lies on a bin edge and belongs to the bin that starts there: 180 / 90 = 2.
    EXPECT_NEAR(m->ElementAt(3, 2), 0.2, 1e-12);
}

// Elements of the matrix are averages of P_2 of the cosine between two vectors, where P_2(c) = (3
// c^2 - 1) / 2. Its eigenvalues are expected in descending order.
TEST(SeriesAnalyses, ReorientationalModesOfFixedVectors) {
    // Parallel vectors: M = [[1, 1], [1, 1]], eigenvalues 2 and 0; perpendicular ones:
    // P_2(0) = -1/2, eigenvalues 3/2 and 1/2.
    struct Case {
        const char* name;
        Vec3 second;
        double first_value, second_value, off;
    } cases[] = {{"parallel", Vec3(0, 0, 3), 2.0, 0.0, 1.0},
                 {"perpendicular", Vec3(2, 0, 0), 1.5, 0.5, -0.5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Lists l;
        auto* u = static_cast<DataSet_Vector*>(l.dsl.AddSet(DataSet::VECTOR, MetaData("u")));
        auto* v = static_cast<DataSet_Vector*>(l.dsl.AddSet(DataSet::VECTOR, MetaData("v")));
        // The length of u grows from 1 to 3 while its direction stays put. The expected elements
        // hold only if vectors are normalised before their product is taken.
        for (int f = 0; f < 3; ++f) {
            u->AddVxyz(Vec3(0, 0, 1.0 + f));
            v->AddVxyz(c.second);
        }
        Analysis_IRED ired;
        l.run(ired, "ired u v name ir");
        const auto* modes = static_cast<const DataSet_Modes*>(l.dsl.GetDataSet("ir[modes]"));
        ASSERT_EQ(modes->Nmodes(), 2);
        EXPECT_NEAR(modes->Eigenvalue(0), c.first_value, 1e-12);
        EXPECT_NEAR(modes->Eigenvalue(1), c.second_value, 1e-12);
        const auto* m = static_cast<const DataSet_MatrixDbl*>(l.dsl.GetDataSet("ir[matrix]"));
        EXPECT_NEAR(m->ElementAt(0, 1), c.off, 1e-12);
        EXPECT_NEAR(m->ElementAt(1, 1), 1.0, 1e-12);
    }
}

// The same scheme as CommandsNameWhatTheyRefuse for the remaining analyses, with shorter series
// and a matrix set added.
TEST(SeriesAnalyses, MoreCommandsNameWhatTheyRefuse) {
    struct Case {
        std::function<Analysis*()> make;
        const char* command;
        const char* error;
        bool at_setup;
    } cases[] = {
        {[] { return new Analysis_Overlap; }, "overlap a neg", "element 1 of set 'neg' is negative",
         false},
        {[] { return new Analysis_Overlap; }, "overlap a", "2 sets are needed, 1 were named", true},
        {[] { return new Analysis_LowestCurve; }, "lowestcurve a step 0", "step must be", true},
        {[] { return new Analysis_HausdorffDistance; }, "hausdorff a split 2",
         "'a' is not a square matrix set", true},
        {[] { return new Analysis_HausdorffDistance; }, "hausdorff m", "'split <n>'", true},
        {[] { return new Analysis_HausdorffDistance; }, "hausdorff m split 3",
         "split 3 leaves no point of the 3", false},
        {[] { return new Analysis_MeltCurve; }, "meltcurve a", "'cut <v>'", true},
        {[] { return new Analysis_MeltCurve; }, "meltcurve a b cut 1 x 1,2,3", "x holds 3 values",
         true},
        {[] { return new Analysis_MeltCurve; }, "meltcurve a cut 1 x 1,z", "x '1,z' is not", true},
        {[] { return new Analysis_TI; }, "ti a b lambdas 0.5,0.2", "lambdas must increase", true},
        {[] { return new Analysis_TI; }, "ti a", "two or more sets", true},
        {[] { return new Analysis_AmdBias; }, "amdbias a ethresh 1 alpha 0", "'alpha <a>'", true},
        {[] { return new Analysis_AmdBias; }, "amdbias a alpha 1", "'ethresh <E>'", true},
        {[] { return new Analysis_Spline; }, "spline one", "holds 1 points", false},
        {[] { return new Analysis_Spline; }, "spline a meshsize 1", "meshsize must be", true},
        {[] { return new Analysis_PhiPsi; }, "phipsi a b bins 0", "bins must be", true},
        {[] { return new Analysis_IRED; }, "ired a b", "set 'a' is not a vector set", true},
        {[] { return new Analysis_CrdFluct; }, "crdfluct a", "'a' is not a coordinate set", true},
        {[] { return new Analysis_CrdFluct; }, "crdfluct a window -2", "window must be", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        Lists l;
        l.values("a", {1, 2, 4});
        l.values("b", {0, 1, 0});
        l.values("neg", {-1, 1, 1});
        l.values("one", {5});
        // A 3 by 3 matrix gives the split cases a set of the right kind. 'split 3' puts all three
        // points on one side and leaves the other empty, which is found in Analyze.
        auto* m = static_cast<DataSet_MatrixDbl*>(l.dsl.AddSet(DataSet::MATRIX_DBL, MetaData("m")));
        m->AllocateHalfStorage(3);
        std::unique_ptr<Analysis> a(c.make());
        l.refused(*a, c.command, c.error, c.at_setup);
    }
}

// Conditions that repeat a state's name must hold together. States are numbered in the order they
// first appear, folded 0 and open 1, and a frame that fits none gets -1.
TEST(SeriesAnalyses, StatesOfFramesByHand) {
    Lists l;
    l.values("d", {1.0, 5.0, 2.0, 9.0, 2.5});
    l.values("q", {0.9, 0.1, 0.2, 0.5, 0.8});
    Analysis_State st;
    // folded: d in [0, 3] and q in [0.7, 1]; open: d in [4, 10]; frame 3 (d 2, q 0.2) is none.
    l.run(st, "state folded,d,0,3 open,d,4,10 folded,q,0.7,1 name st");
    EXPECT_EQ(l.get("st"), (std::vector<double>{0, 1, -1, 1, 0}));
    // The aspect named after a state holds the fraction of frames in it: 2 of 5 for both.
    EXPECT_EQ(l.get("st[folded]"), std::vector<double>{0.4});
    EXPECT_EQ(l.get("st[open]"), std::vector<double>{0.4});
    // In turn: a range with its ends reversed, a condition without its upper end, an unknown set,
    // no condition at all, and a bound that is not a number.
    for (const char* bad : {"state folded,d,3,0", "state folded,d,0", "state x,nothere,0,1",
                            "state", "state a,d,0,z"}) {
        SCOPED_TRACE(bad);
        Analysis_State s;
        l.refused(s, bad, "Error: state:", true);
    }
}

// Data generated from a known formula without noise must give its parameters back. Exponentials
// are listed as amplitude and decay constant in pairs, with the offset last, and polynomials from
// the constant term upwards.
TEST(SeriesAnalyses, CurveFitsRecoverNoiselessParameters) {
    struct Case {
        const char* name;
        std::function<double(double)> f;
        const char* words;
        std::vector<double> params;
    } cases[] = {
        {"one exponential", [](double x) { return 3.0 * std::exp(-x / 7.0); }, "exp", {3, 7}},
        {"with an offset",
         [](double x) { return 2.0 * std::exp(-x / 4.0) + 0.5; },
         "exp offset",
         {2, 4, 0.5}},
        {"two exponentials",
         [](double x) { return 2.0 * std::exp(-x / 20.0) + 1.0 * std::exp(-x / 2.0); },
         "exp terms 2 iterations 2000",
         {2, 20, 1, 2}},
        {"a cubic",
         [](double x) { return 1.0 - 0.5 * x + 0.25 * x * x - 0.01 * x * x * x; },
         "poly 3",
         {1, -0.5, 0.25, -0.01}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Lists l;
        std::vector<double> y;
        for (int i = 0; i < 60; ++i)
            y.push_back(c.f(1.0 + i)); // x 1, 2, ...
        l.values("y", y);
        Analysis_CurveFit fit;
        l.run(fit, std::string("curvefit y name f ") + c.words);
        // A modifiable copy, because the two-exponential case may need reordering before the
        // comparison.
        auto p = l.get("f[params]");
        ASSERT_EQ(p.size(), c.params.size());
        // The two exponentials in either order.
        if (std::string(c.words).find("terms 2") != std::string::npos && p[1] < p[3]) {
            // Amplitude and decay constant move together, so each term stays whole. Afterwards the
            // slower decay comes first, as in the expected list.
            std::swap(p[0], p[2]);
            std::swap(p[1], p[3]);
        }
        // The tolerance is relative for large parameters and absolute near zero: 2.1e-5 for 20 and
        // about 1e-6 for -0.01.
        for (std::size_t k = 0; k < p.size(); ++k)
            EXPECT_NEAR(p[k], c.params[k], 1e-6 * (1.0 + std::fabs(c.params[k]))) << k;
        EXPECT_LT(l.get("f[rms]")[0], 1e-8);
    }
    Lists l;
    l.values("a", {1, 2});
    l.values("b", {3, 2, 1});
    // at_setup is passed as false below, so a refusal from either step is accepted. A cubic has 4
    // coefficients and cannot be fixed by the 2 points of a.
    for (const auto& [cmd, err] : std::vector<std::pair<const char*, const char*>>{
             {"curvefit a b", "one set at a time"},
             {"curvefit a exp poly 2", "exp and poly are two forms"},
             {"curvefit a terms 4", "terms must be 1, 2 or 3"},
             {"curvefit a poly 3", "holds 2 points for 4 parameters"}}) {
        SCOPED_TRACE(cmd);
        Analysis_CurveFit fit;
        l.refused(fit, cmd, err, false);
    }
    // Each set is fitted separately and its results are numbered from 0. With x counted from 1,
    // the points of a lie on a line of slope 1 and those of b on slope -1. Element 1 of the
    // parameters is the slope.
    Analysis_Multicurve many;
    l.run(many, "multicurve a b poly 1 name m");
    EXPECT_NEAR(l.get("m_0[params]")[1], 1.0, 1e-12);
    EXPECT_NEAR(l.get("m_1[params]")[1], -1.0, 1e-12);
}
