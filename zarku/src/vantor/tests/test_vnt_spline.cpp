// The keyed array store and the cubic splines (checked against GSL's natural cubic spline and
// against polynomials a cubic spline must reproduce).
#include <gtest/gtest.h>

#include <gsl/gsl_interp.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "zarku/src/vantor/tests/vnt_test_support.h"
#include "zarku/src/vantor/vnt_store.h"
#include "zarku/src/vantor/vnt_util.h"

namespace zarku {
namespace {

using testing::contains;
using testing::run_guarded;
namespace st = vnt_store;
namespace bs = vnt_bspline;

// The store is global, so each test begins from a reset and a fresh initialisation and leaves a
// reset behind. After store_initialise the list already has one record, with a blank tag and no
// data.
class Store : public ::testing::Test {
protected:
    void SetUp() override {
        vnt_global::vnt_global_reset();
        st::store_initialise();
    }
    void TearDown() override { vnt_global::vnt_global_reset(); }

    // Walks the list from first_r through the next pointers. Trailing blanks are trimmed off, so
    // the empty first record shows up as an empty string; a null first_r would give no entries at
    // all.
    static std::vector<std::string> tags() {
        std::vector<std::string> t;
        for (auto* r = st::first_r.get(); r; r = r->next.get())
            t.emplace_back(vnt_util::trim_trailing(r->tag));
        return t;
    }
};

TEST_F(Store, RecordsFillTheEmptyFirstRecordThenAppend) {
    EXPECT_EQ(tags(), std::vector<std::string>{""});
    st::store_allocate("tscoords", 6);
    EXPECT_EQ(tags(), std::vector<std::string>{"tscoords"});
    st::store_allocate("tsmode", 6);
    EXPECT_EQ(tags(), (std::vector<std::string>{"tscoords", "tsmode"}));

    const std::vector<double> a0 = {1, 2, 3, 4, 5, 6};
    // Data are set with a flat count and read back by shape. The store compares the total number
    // of elements, so 3 by 2 here and 1 by 2 by 3 below both fit a record of six.
    st::store_set_a2("tscoords", 6, a0);
    std::vector<double> a(6);
    st::store_get_a2("tscoords  ", 3, 2, a); // trailing blanks find the same record
    EXPECT_EQ(a, a0);
    st::store_set("tsmode", 6, std::vector<double>(6, -1.0));
    st::store_get_a3("tsmode", 1, 2, 3, a);
    EXPECT_EQ(a, std::vector<double>(6, -1.0));

    // Deleting the first of two makes the second the first; deleting the only one leaves the
    // empty record, which the next allocation reuses.
    st::store_delete("tscoords");
    EXPECT_EQ(tags(), std::vector<std::string>{"tsmode"});
    st::store_delete("tsmode");
    EXPECT_EQ(tags(), std::vector<std::string>{""});
    // The blank tag alone does not make a record reusable; its size must also have gone back to
    // zero.
    EXPECT_EQ(st::first_r->size, 0);
    st::store_allocate("tsmode", 2);
    EXPECT_EQ(tags(), std::vector<std::string>{"tsmode"});
    st::store_allocate("x", 1);
    st::store_allocate("y", 1);
    st::store_delete("x"); // a middle record is unlinked
    EXPECT_EQ(tags(), (std::vector<std::string>{"tsmode", "y"}));

    st::store_delete_all();
    EXPECT_FALSE(st::tinit);
    st::store_delete_all(); // nothing to do when not initialised
    // Initialising a live store ends the run, so this call also shows that store_delete_all gave
    // up the initialised state.
    st::store_initialise();
}

TEST_F(Store, MisuseEndsTheRun) {
    // One misuse and its outcome. report_line is the extra text expected directly before the error
    // heading, and is empty where only the heading and message appear.
    struct Case {
        const char* what;
        std::function<void()> call;
        std::string message;
        std::string report_line;
    };
    // Larger than every size passed below, so it is the size arguments that disagree with the
    // record and never the buffer that is too short.
    std::vector<double> buf(8);
    const std::vector<Case> cases = {
        {"initialise twice", [] { st::store_initialise(); }, "store is already initialised", ""},
        {"tag again", [] { st::store_allocate("tscoords", 1); }, "Store tag aleady allocated", ""},
        {"tag again with blanks", [] { st::store_allocate("tsmode   ", 1); },
         "Store tag aleady allocated", ""},
        {"set size", [&] { st::store_set("tscoords", 5, buf); }, "Storage set size inconsistent",
         ""},
        {"get size", [&] { st::store_get_a2("tscoords", 3, 1, buf); },
         "Storage get size inconsistent", ""},
        {"case differs", [&] { st::store_get("TSCOORDS", 6, buf); }, "Storage tag to get not found",
         "Storage tag TSCOORDS not found!\n"},
        {"set unknown", [&] { st::store_set("none", 6, buf); }, "Storage tag to set not found",
         "Storage tag none not found!\n"},
        {"delete unknown", [] { st::store_delete("Tsmode"); }, "Storage tag to delete not found",
         "Storage tag Tsmode not found!\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A failure leaves the store uninitialised, so each case builds its two records again.
        vnt_global::vnt_global_reset();
        st::store_initialise();
        st::store_allocate("tscoords", 6);
        st::store_allocate("tsmode", 6);
        const auto o = run_guarded("store", c.call);
        EXPECT_EQ(o.status, 1);
        EXPECT_TRUE(contains(o.report, c.report_line + "\nVANTOR ERROR:\n" + c.message + "\n"))
            << o.report;
        // The failure empties the store.
        EXPECT_FALSE(st::tinit);
        EXPECT_EQ(st::first_r, nullptr);
    }
}

TEST_F(Store, ReusedRecordWithAnEmptyArrayReportsItsShape) {
    // A record of size 0 looks the same as the empty first record, so the next allocation takes it
    // over instead of appending. Its tag is lost, and the log notes the shape of the array found
    // there.
    st::store_allocate("empty", 0);
    const auto o = run_guarded("shape", [] { st::store_allocate("next", 3); });
    EXPECT_EQ(o.status, 0);
    EXPECT_TRUE(contains(o.log, "shape(this%array)")) << o.log;
    EXPECT_EQ(tags(), std::vector<std::string>{"next"});
}

class Spline : public ::testing::Test {
protected:
    void SetUp() override { vnt_global::vnt_global_reset(); }
    void TearDown() override { vnt_global::vnt_global_reset(); }

    struct Point {
        double y, dy, d2y;
    };
    // Gathers the value, slope and curvature that spline_get returns through its three output
    // arguments. The function number f counts from 1.
    static Point at(int f, double x) {
        Point p{};
        bs::spline_get(f, x, p.y, p.dy, p.d2y);
        return p;
    }
};

TEST_F(Spline, NaturalSplineEqualsGsl) {
    // The fixed seed makes a failing point come back on the next run.
    std::mt19937 rng(1234);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    const int n = 20;
    std::vector<double> x(n), y(n);
    double xi = -3.0;
    for (int k = 0; k < n; ++k) {
        // Each step is at least 0.05, so the abscissae rise strictly, as GSL requires, and no
        // interval is so narrow that rounding would swamp the 1e-12 comparison.
        xi += 0.05 + u(rng);
        x[k] = xi;
        y[k] = 4.0 * u(rng) - 2.0;
    }
    bs::spline_init(n, 2);
    // Only the second of the two functions is created, which shows that its slot does not depend
    // on the first being filled.
    bs::spline_create(2, x, y);

    gsl_interp* ref = gsl_interp_alloc(gsl_interp_cspline, n);
    gsl_interp_accel* acc = gsl_interp_accel_alloc();
    ASSERT_EQ(gsl_interp_init(ref, x.data(), y.data(), n), 0);
    for (int k = 0; k <= 400; ++k) {
        const double t = x[0] + (x[n - 1] - x[0]) * k / 400.0;
        const Point p = at(2, t);
        EXPECT_NEAR(p.y, gsl_interp_eval(ref, x.data(), y.data(), t, acc), 1e-12) << t;
        EXPECT_NEAR(p.dy, gsl_interp_eval_deriv(ref, x.data(), y.data(), t, acc), 1e-12) << t;
        EXPECT_NEAR(p.d2y, gsl_interp_eval_deriv2(ref, x.data(), y.data(), t, acc), 1e-12) << t;
    }
    gsl_interp_accel_free(acc);
    gsl_interp_free(ref);
    // The end curvatures of a natural spline are set to zero and not solved for, so they are
    // compared exactly.
    EXPECT_EQ(bs::second_derivatives(2).front(), 0.0);
    EXPECT_EQ(bs::second_derivatives(2).back(), 0.0);
}

TEST_F(Spline, StraightLineIsExactAlsoBeyondTheGrid) {
    const std::vector<double> x = {0.0, 0.5, 1.7, 2.0, 4.0};
    std::vector<double> y;
    for (double v : x)
        y.push_back(2.0 * v + 1.0);
    bs::spline_init(5, 1);
    bs::spline_create(1, x, y);
    for (double d : bs::second_derivatives(1))
        EXPECT_NEAR(d, 0.0, 1e-13);
    // The grid covers 0 to 4, so -3.0 and 7.5 lie outside it. Such points are not refused; the
    // line simply goes on, to -5 and 16.
    for (double t : {-3.0, 0.0, 1.0, 3.3, 4.0, 7.5}) {
        const Point p = at(1, t);
        EXPECT_NEAR(p.y, 2.0 * t + 1.0, 1e-13) << t;
        EXPECT_NEAR(p.dy, 2.0, 1e-13) << t;
        EXPECT_NEAR(p.d2y, 0.0, 1e-13) << t;
    }
}

TEST_F(Spline, EndConditionsReproduceACubic) {
    // A cubic spline with the cubic's own end slopes or end curvatures is the cubic itself.
    const auto f = [](double t) { return t * t * t - 2.0 * t * t + 0.5 * t - 1.0; };
    const auto df = [](double t) { return 3.0 * t * t - 4.0 * t + 0.5; };
    const auto d2f = [](double t) { return 6.0 * t - 4.0; };
    const std::vector<double> x = {-1.0, -0.2, 0.3, 1.1, 1.5, 2.6};
    std::vector<double> y;
    for (double v : x)
        y.push_back(f(v));
    bs::spline_init(6, 3);
    // The same points go into three slots with different end conditions. The end slopes are 7.5
    // and 10.38, the end curvatures -10 and 11.6.
    bs::spline_create_clamped(1, x, y, df(x.front()), df(x.back()));
    bs::spline_create_nonnatural(2, x, y, d2f(x.front()), d2f(x.back()));
    bs::spline_create_nonnatural(3, x, y, 0.0, 0.0);
    for (int fn : {1, 2}) {
        SCOPED_TRACE(fn);
        for (double t : {-1.0, -0.7, 0.0, 0.9, 2.0, 2.6}) {
            const Point p = at(fn, t);
            // The tolerances widen by a factor of ten with each derivative, since every
            // differentiation divides by an interval width and magnifies rounding.
            EXPECT_NEAR(p.y, f(t), 1e-12) << t;
            EXPECT_NEAR(p.dy, df(t), 1e-11) << t;
            EXPECT_NEAR(p.d2y, d2f(t), 1e-10) << t;
        }
    }
    // Given end curvatures are stored as they come, hence the exact comparison. The clamped spline
    // has to solve for its curvatures, so its ends are checked through the slopes instead.
    EXPECT_EQ(bs::second_derivatives(2).front(), d2f(x.front()));
    EXPECT_EQ(bs::second_derivatives(2).back(), d2f(x.back()));
    EXPECT_NEAR(at(1, x.front()).dy, df(x.front()), 1e-12);
    EXPECT_NEAR(at(1, x.back()).dy, df(x.back()), 1e-12);

    // Zero end curvatures give the natural spline.
    bs::spline_init(6, 1);
    bs::spline_create(1, x, y);
    // Copied out, because the next spline_create_nonnatural overwrites the same slot.
    const std::vector<double> natural(bs::second_derivatives(1).begin(),
                                      bs::second_derivatives(1).end());
    bs::spline_create_nonnatural(1, x, y, 0.0, 0.0);
    EXPECT_EQ(natural, std::vector<double>(bs::second_derivatives(1).begin(),
                                           bs::second_derivatives(1).end()));
}

TEST_F(Spline, MisuseEndsTheRun) {
    // The abscissa 1.0 appears twice. Building a spline on such a grid is not refused; only an
    // evaluation that falls into the interval of zero width fails.
    const std::vector<double> x = {0.0, 1.0, 1.0, 2.0}, y = {0.0, 1.0, 2.0, 3.0};
    const std::vector<double> x3 = {0.0, 1.0, 1.0}, y3 = {0.0, 1.0, 2.0};
    struct Case {
        const char* message;
        std::function<void()> call;
    };
    double a = 0, b = 0, c = 0;
    const std::vector<Case> cases = {
        {"wrong parameters to spline_init", [] { bs::spline_init(0, 5); }},
        {"wrong parameters to spline_init", [] { bs::spline_init(4, -1); }},
        {"spline_create must not be called before spline_init!",
         [&] { bs::spline_create(1, x, y); }},
        {"ifunc < 1 in spline_create",
         [&] {
             bs::spline_init(4, 2);
             bs::spline_create(0, x, y);
         }},
        {"ifunc > nfunc in spline_create",
         [&] {
             // The clamped form goes through the same check and reports under the name
             // spline_create.
             bs::spline_init(4, 2);
             bs::spline_create_clamped(3, x, y, 0.0, 0.0);
         }},
        {"spline_get must not be called before spline_init!",
         [&] { bs::spline_get(1, 0.5, a, b, c); }},
        {"ifunc > nfunc in spline_get",
         [&] {
             bs::spline_init(4, 2);
             bs::spline_get(3, 0.5, a, b, c);
         }},
        {"spline_get must not be called before spline_create!",
         [&] {
             // Having been created is tracked for each function: the first one exists, yet asking
             // for the second still ends the run.
             bs::spline_init(4, 2);
             bs::spline_create(1, x, y);
             bs::spline_get(2, 0.5, a, b, c);
         }},
        {"grid points for spline not distinct",
         [&] {
             bs::spline_init(3, 1);
             bs::spline_create(1, x3, y3);
             bs::spline_get(1, 1.0, a, b, c);
         }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.message);
        // The cases that call too early need a state without spline storage, so whatever the case
        // before set up is cleared.
        vnt_global::vnt_global_reset();
        const auto o = run_guarded("spline", k.call);
        EXPECT_EQ(o.status, 1);
        EXPECT_TRUE(contains(o.report, "VANTOR ERROR:\n" + std::string(k.message) + "\n"))
            << o.report;
    }
    // Away from the repeated abscissa the spline evaluates.
    vnt_global::vnt_global_reset();
    bs::spline_init(4, 1);
    bs::spline_create(1, x, y);
    // The point 1.5 falls between 1.0 and 2.0, an interval of ordinary width.
    EXPECT_EQ(run_guarded("ok", [&] { bs::spline_get(1, 1.5, a, b, c); }).status, 0);
    const auto o = run_guarded("number", [&] {
        bs::spline_init(4, 3);
        bs::spline_get(3, 0.5, a, b, c);
    });
    // None of the three functions was created, so the call fails, and the log must say which
    // spline was meant.
    EXPECT_TRUE(contains(o.log, "Number of spline:")) << o.log;
}

TEST_F(Spline, StorageIsCountedAndReleased) {
    bs::spline_init(10, 3);
    // Each function takes three doubles per point plus four bytes: 3 * 10 * 8 * 3 + 3 * 4 = 732
    // bytes.
    EXPECT_EQ(vnt_allocate::counters().storage, 3 * 10 * 8 * 3 + 3 * 4);
    bs::spline_init(5, 1); // earlier storage freed first
    // The count is 124 bytes and not 732 + 124, so a repeated spline_init neither leaks nor counts
    // twice.
    EXPECT_EQ(vnt_allocate::counters().storage, 5 * 8 * 3 + 4);
    bs::spline_destroy();
    EXPECT_EQ(vnt_allocate::counters().storage, 0);
    EXPECT_FALSE(bs::tinit);
}

} // namespace
} // namespace zarku
