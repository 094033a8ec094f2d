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

struct Lists {
    DataSetList dsl;
    DataFileList dfl;
    ActionInit init{dsl, dfl};

    void values(const std::string& name, const std::vector<double>& v) {
        auto* d = static_cast<DataSet_double*>(dsl.AddSet(DataSet::DOUBLE, MetaData(name)));
        for (const double x : v)
            d->AddElement(x);
    }
    void run(Analysis& a, const std::string& command) {
        ArgList args(command);
        ASSERT_EQ(a.Setup(args, init, 0), Analysis::OK) << command;
        ASSERT_EQ(a.Analyze(), Analysis::OK) << command;
    }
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

std::vector<double> random_series(std::size_t n, unsigned seed) {
    std::mt19937_64 rng(seed);
    std::normal_distribution<double> g(2.0, 1.5);
    std::vector<double> v(n);
    for (double& x : v)
        x = g(rng);
    return v;
}

} // namespace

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
            std::complex<double> s = 0.0;
            for (std::size_t j = 0; j < n; ++j)
                s += x[j] *
                     std::polar(1.0, -2.0 * std::numbers::pi * static_cast<double>(k * j % n) /
                                         static_cast<double>(n));
            EXPECT_NEAR(re[k], s.real(), 1e-10 * static_cast<double>(n)) << k;
            EXPECT_NEAR(im[k], s.imag(), 1e-10 * static_cast<double>(n)) << k;
        }
        EXPECT_DOUBLE_EQ(l.dsl.GetDataSet("X[real]")->Dim(0).Step(),
                         1.0 / (0.5 * static_cast<double>(n)));
    }
}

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
    double va = 0, vb = 0;
    for (std::size_t i = 0; i < n; ++i) {
        va += (a[i] - ma) * (a[i] - ma) / n;
        vb += (b[i] - mb) * (b[i] - mb) / n;
    }
    auto expect = [&](std::size_t k, bool norm) {
        double s = 0.0;
        for (std::size_t i = 0; i + k < n; ++i)
            s += (a[i] - ma) * (b[i + k] - mb);
        s /= static_cast<double>(n - k);
        return norm ? s / std::sqrt(va * vb) : s;
    };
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
    Analysis_AutoCorr ac, raw;
    l.run(ac, "autocorr alt lagmax 5");
    l.run(raw, "autocorr alt nonorm direct name r");
    const auto c = l.get("alt[autocorr]");
    ASSERT_EQ(c.size(), 6u);
    for (std::size_t k = 0; k < c.size(); ++k)
        EXPECT_NEAR(c[k], k % 2 == 0 ? 1.0 : -1.0, 1e-12) << k;
    EXPECT_NEAR(l.get("r")[0], 1.0, 1e-12);
}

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
        Lists l;
        l.values("p", c.v);
        Analysis_Lifetime lt;
        l.run(lt, std::string("lifetime p name L ") + c.words);
        EXPECT_EQ(l.get("L[avg]"), std::vector<double>{c.avg});
        EXPECT_EQ(l.get("L[max]"), std::vector<double>{c.max});
        EXPECT_EQ(l.get("L[count]"), std::vector<double>{c.count});
    }
}

TEST(SeriesAnalyses, CrankshaftStepsByHand) {
    Lists l;
    // Steps: +100/-90 (both large, opposite); 0/+90 (one still); +90/+170 across -180 (same
    // sense); -80/+90 across 180 (opposite again); -59/+61 (one below the threshold).
    l.values("psi", {0, 100, 100, -170, 110, 51});
    l.values("phi", {0, -90, 0, 170, -100, -39});
    Analysis_CrankShaft cs;
    l.run(cs, "crankshaft psi phi name cs");
    EXPECT_EQ(l.get("cs"), (std::vector<double>{1, 0, 0, 1, 0}));
    EXPECT_EQ(l.get("cs[count]"), std::vector<double>{2});
    Analysis_CrankShaft loose;
    l.run(loose, "crankshaft psi phi threshold 50 name cs2");
    EXPECT_EQ(l.get("cs2"), (std::vector<double>{1, 0, 0, 1, 1}));
}

TEST(SeriesAnalyses, CommandsNameWhatTheyRefuse) {
    struct Case {
        std::function<Analysis*()> make;
        const char* command;
        const char* error; // a part of the error text
        bool at_setup;
    } cases[] = {
        {[] { return new Analysis_Corr; }, "corr a", "corr: two sets are needed, 1 were named",
         true},
        {[] { return new Analysis_Corr; }, "corr a b lagmax x", "'lagmax' needs an integer, not 'x'",
         true},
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
        Lists l;
        l.values("a", {1, 2, 4, 8, 3, 1});
        l.values("b", {0, 1, 0, 2, 5, 1});
        l.values("short", {1, 2});
        l.values("flat", {2, 2, 2, 2});
        l.values("one", {5});
        l.values("bad", {1, NAN, 2});
        l.values("neg", {-1, 1, 1, 1, 1, 1});
        l.values("zero", {0, 1, 1, 1, 1, 1});
        std::unique_ptr<Analysis> a(c.make());
        ArgList args(c.command);
        testing::internal::CaptureStderr();
        Analysis::RetType r = a->Setup(args, l.init, 0);
        if (!c.at_setup && r == Analysis::OK)
            r = a->Analyze();
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(r, Analysis::ERR);
        EXPECT_NE(err.find(c.error), std::string::npos) << err;
    }
}
