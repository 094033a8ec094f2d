// Delocalised internal coordinates of small molecules: the Wilson B matrix against finite
// differences of the primitive values, the choice of UT, the inverse G matrix, and the
// conversions of values, gradients and Hessians checked against a model pair energy.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "zarku/src/vantor/tests/vnt_residues.h"

namespace zarku {
namespace {

using namespace vnthdlc_hdlclib;
using namespace testing::molecules;
using testing::column;
using testing::contains;
using testing::flat_xyz;
using testing::make_residue;
using testing::primitives;
using testing::reset_hdlc;
using testing::run_guarded;
using testing::Springs;
using testing::values;
using vnthdlc_matrixlib::Matrix;
namespace ml = vnthdlc_matrixlib;

using Delocalised = testing::Residue_test;

// Residues of small molecules are built under a shared hdlc control, and the matrices they carry
// are compared with numbers obtained independently, mostly by finite differences. The usual order
// is reset_hdlc, which selects DLC or HDLC, then make_residue, then the conversions, which use the
// residue's connections and its UT matrix. The work runs inside run_guarded, so that a stop in the
// library comes back as a status with its report and log. Matrices and primitives count from 1,
// while the flat vectors beside them count from 0.
std::int32_t count_kind(const Residue_type& r, bool (*pick)(std::int32_t)) {
    std::int32_t n = 0;
    // The fourth entry of a bend's column in ibend is its kind: -1 and -2 mark the two forms of
    // linear bend, positive values an improper.
    for (std::int32_t i = 1; i <= r.nbend; ++i)
        if (pick(r.ibend(4, i)))
            ++n;
    return n;
}

// Builds B afresh from the coordinates and connections stored in the residue. The two counts
// returned must agree with each other and with r.np; the weights are dropped here and have a test
// of their own.
Matrix wilson_b(Residue_type& r) {
    Matrix b, pw;
    std::int32_t np = 0, nprim = 0;
    hdlc_make_bprim(r.natom, r.x.flat(), r.y.flat(), r.z.flat(),
                    {r.nconn, &r.iconn, r.nbend, &r.ibend, r.nrots, &r.irots}, np, b, nprim,
                    r.weight.flat(), pw);
    EXPECT_EQ(np, nprim);
    EXPECT_EQ(np, r.np);
    return b;
}

TEST_F(Delocalised, WilsonRowsAreDerivativesOfThePrimitiveValues) {
    struct Case {
        const char* name;
        Molecule m;
        std::int32_t plain_linear; // kind -1
        std::int32_t z_linear;     // kind -2
        std::int32_t impropers;
        bool torsions;
    };
    // The axis decides the kind of a linear bend: the same CO2 gives kind -2 along z and kind -1
    // when tilted by 45 degrees. The other molecules bring in an improper and torsions.
    const Case cases[] = {
        {"water", water(), 0, 0, 0, false},
        {"CO2 along z", co2(0.0), 0, 1, 0, false},
        {"CO2 tilted 45 degrees", co2(45.0), 1, 0, 0, false},
        {"formaldehyde", formaldehyde(), 0, 0, 1, false},
        {"butane", butane(), 0, 0, 0, true},
        {"2-butyne", butyne(), 0, 2, 0, true},
    };
    // The truncation error of a central difference shrinks with h squared, while rounding grows as
    // 1/h, to roughly 1e-10 for values near 1. Both stay far below the 1e-7 allowed.
    const double h = 1e-6;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // HDLC adds the Cartesians to the primitives, so their rows of B are checked as well.
        reset_hdlc(false);
        const auto made = run_guarded("create", [&] {
            Residue_type& r = make_residue(c.m, 1);
            EXPECT_EQ(count_kind(r, [](std::int32_t k) { return k == -1; }), c.plain_linear);
            EXPECT_EQ(count_kind(r, [](std::int32_t k) { return k == -2; }), c.z_linear);
            EXPECT_EQ(count_kind(r, [](std::int32_t k) { return k > 0; }), c.impropers);
            EXPECT_EQ(r.nrots > 0, c.torsions);
            const Matrix b = wilson_b(r);
            const std::vector<double> x0 = flat_xyz(c.m);
            // Columns run x, y, z atom by atom, so column 5 is y of atom 2.
            for (std::int32_t col = 1; col <= 3 * r.natom; ++col) {
                std::vector<double> xp = x0, xm = x0;
                xp[static_cast<std::size_t>(col - 1)] += h;
                xm[static_cast<std::size_t>(col - 1)] -= h;
                const std::vector<double> pp = primitives(r, xp), pm = primitives(r, xm);
                for (std::int32_t k = 1; k <= r.np; ++k) {
                    const double fd = (pp[k - 1] - pm[k - 1]) / (2.0 * h);
                    // A failed ASSERT leaves only the lambda, so the remaining molecules are still
                    // tried.
                    ASSERT_NEAR(b(k, col), fd, 1e-7) << "primitive " << k << ", column " << col;
                }
            }
        });
        EXPECT_EQ(made.status, 0) << made.report << made.log;
    }
}

TEST_F(Delocalised, LinearBendSlotsMeasureBendingNotRotation) {
    // Bending CO2 changes one slot to first order; a rigid rotation of the straight molecule
    // about the centre leaves both (to first order) unchanged.
    reset_hdlc(true);
    const auto o = run_guarded("linear", [&] {
        Residue_type& r = make_residue(co2(0.0), 1);
        const std::vector<double> x0 = flat_xyz(co2(0.0));
        const std::vector<double> p0 = primitives(r, x0);
        const double e = 1e-4;
        std::vector<double> bent = x0, turned = x0;
        bent[1] += e;   // carbon moves along y
        turned[4] += e; // one oxygen up in y ...
        turned[7] -= e; // ... the other down
        const std::vector<double> pb = primitives(r, bent), pt = primitives(r, turned);
        // Bend slots follow the stretches, and the two slots of the linear bend measure bending in
        // y and in x.
        const std::int32_t y_slot = r.nconn + 1, x_slot = r.nconn + 2;
        // Each arm of length 2.2 tilts by e / 2.2, and the two tilts add up because both oxygens
        // stay in place: 2e-4 / 2.2 = 9.1e-5.
        EXPECT_NEAR(pb[y_slot - 1] - p0[y_slot - 1], 2.0 * e / 2.2, 1e-8);
        EXPECT_NEAR(pb[x_slot - 1] - p0[x_slot - 1], 0.0, 1e-10);
        // Here the arms tilt in opposite senses and cancel. What remains is of second order in e,
        // about 1e-8.
        EXPECT_NEAR(pt[y_slot - 1] - p0[y_slot - 1], 0.0, 1e-8);
    });
    EXPECT_EQ(o.status, 0) << o.report << o.log;
}

TEST_F(Delocalised, CoordinateCountsAndUt) {
    struct Case {
        const char* name;
        bool dlc;
        std::int32_t np, nreq;
    };
    // Water has two stretches and one bend, which makes 3 primitives and 3 * 3 - 6 = 3 coordinates
    // as DLC. HDLC adds nine Cartesians, giving 12 primitives, of which 9 independent combinations
    // are kept.
    for (const Case& c : {Case{"water as DLC", true, 3, 3}, Case{"water as HDLC", false, 12, 9}}) {
        SCOPED_TRACE(c.name);
        reset_hdlc(c.dlc);
        const auto o = run_guarded("water", [&] {
            Residue_type& r = make_residue(water(), 1);
            EXPECT_EQ(r.nconn, 2);
            EXPECT_EQ(r.np, c.np);
            // UT has one row for each delocalised coordinate and one column for each primitive.
            EXPECT_EQ(r.ut.nrow, c.nreq);
            EXPECT_EQ(r.ut.ncol, c.np);
            EXPECT_TRUE(r.valid);
            // Rows of UT are orthonormal eigenvectors.
            for (std::int32_t i = 1; i <= r.ut.nrow; ++i)
                for (std::int32_t j = 1; j <= r.ut.nrow; ++j) {
                    double s = 0.0;
                    for (std::int32_t k = 1; k <= r.np; ++k)
                        s += r.ut(i, k) * r.ut(j, k);
                    EXPECT_NEAR(s, i == j ? 1.0 : 0.0, 1e-12);
                }
        });
        EXPECT_EQ(o.status, 0) << o.report;
    }

    // Butane as DLC: its primitives span exactly the 3N - 6 internal motions.
    reset_hdlc(true);
    vnt_global::printl = 5;
    const auto o = run_guarded("butane", [&] {
        Residue_type& r = make_residue(butane(), 1);
        const Matrix b = wilson_b(r);
        Matrix bt;
        // The transposition works in place, so it is done on a copy; b itself is still needed as
        // the left factor.
        ml::matrix_copy(b, bt);
        ml::matrix_transpose(bt);
        // G = B * BT is square in the primitives. Redundant primitives show up as zero
        // eigenvalues, so the number of the others is the number of independent motions.
        Matrix g = ml::matrix_create(b.nrow, b.nrow, "G");
        ml::matrix_multiply(1.0, b, bt, 0.0, g);
        Matrix vec = ml::matrix_create(b.nrow, b.nrow, "vectors");
        Matrix val = ml::matrix_create(b.nrow, 1, "values");
        ASSERT_EQ(ml::matrix_diagonalise(g, vec, val, false), 0);
        std::int32_t nonzero = 0;
        // Rounding leaves tiny values where exact zeros belong, so anything up to 1e-8 counts as
        // zero; each comparison adds 0 or 1.
        for (double v : val.data.flat())
            nonzero += std::abs(v) > 1e-8;
        // For 14 atoms this is 36, the same number of rows that UT must have and the report must
        // name.
        EXPECT_EQ(nonzero, 3 * 14 - 6);
        EXPECT_EQ(r.ut.nrow, 36);
    });
    EXPECT_EQ(o.status, 0);
    EXPECT_TRUE(contains(o.report, "The system has    36 degrees of freedom, and    36 non-zero "
                                   "eigenvalues"))
        << o.report;
}

TEST_F(Delocalised, TooFewNonZeroEigenvaluesStop) {
    // Total connection of a planar molecule has no out-of-plane stretch.
    reset_hdlc(true, true, 1);
    const auto single = run_guarded("planar", [&] { make_residue(formaldehyde(), 1, true); });
    EXPECT_EQ(single.status, 1);
    EXPECT_TRUE(contains(single.report, "The system has     6 degrees of freedom, and     5 "
                                        "non-zero eigenvalues"))
        << single.report;
    EXPECT_TRUE(contains(single.log, "HDLC-errflag, action: stop"));
    EXPECT_TRUE(contains(single.report,
                         "DLC based on total connection cannot be used for a planar system"));

    // With two residues the stop carries a more general message than the one about a planar
    // system. Ammonia is pyramidal, so its six distances are independent and the shortage belongs
    // to formaldehyde.
    reset_hdlc(true, true, 2);
    const auto several = run_guarded("planar2", [&] {
        make_residue(ammonia(), 1, true);
        make_residue(formaldehyde(), 2, true);
    });
    EXPECT_EQ(several.status, 1);
    EXPECT_TRUE(contains(several.report, "Too few delocalised coordinates with non-zero values"))
        << several.report;
}

TEST_F(Delocalised, PrimitiveWeightsAreMeansOfTheirAtoms) {
    reset_hdlc(false);
    const auto o = run_guarded("weights", [&] {
        // With atom weights 1, 2 and 3 the stretches get (1 + 2) / 2 = 1.5 and (1 + 3) / 2 = 2,
        // the bend (1 + 2 + 3) / 3 = 2, and each Cartesian the weight of its own atom. These
        // values are exact in binary, so they are compared without a margin.
        Residue_type& r = make_residue(water(), 1, false, Matrix{}, {1.0, 2.0, 3.0});
        Matrix b, pw;
        std::int32_t np = 0, nprim = 0;
        hdlc_make_bprim(r.natom, r.x.flat(), r.y.flat(), r.z.flat(),
                        {r.nconn, &r.iconn, r.nbend, &r.ibend, r.nrots, &r.irots}, np, b, nprim,
                        r.weight.flat(), pw);
        // Stretches O-H2 and O-H3, the bend, then nine Cartesians.
        const std::vector<double> expected = {1.5, 2.0, 2.0, 1, 1, 1, 2, 2, 2, 3, 3, 3};
        EXPECT_EQ(values(pw), expected);
    });
    EXPECT_EQ(o.status, 0) << o.report;
}

TEST_F(Delocalised, NearSingularityFromTheUnboundedDeterminant) {
    // No residue is made here; hdlc_make_ighdlc is called directly on a diagonal matrix, with the
    // control at its defaults.
    hdlc = Hdlc_ctrl{};
    struct Case {
        const char* name;
        std::int32_t n;
        double diagonal;
        bool zero_row;
        bool ierr;
    };
    // 0.5 I of order 600 has det(G) = 0.25^600, far below the smallest double, but
    // det^(1/n) = 0.25.
    for (const Case& c :
         {Case{"large well-conditioned", 600, 0.5, false, false},
          Case{"small scale", 3, 1e-3, false, false}, Case{"one zero row", 4, 1.0, true, true},
          Case{"tiny", 3, 1e-5, false, true}}) {
        // The measure is det(G)^(1/n), which for a diagonal d equals d squared. So 1e-3 gives 1e-6
        // and is accepted, while 1e-5 gives 1e-10 and is flagged; a zero row makes the determinant
        // zero.
        SCOPED_TRACE(c.name);
        Matrix bh = ml::matrix_create(c.n, c.n, "B HDLC");
        for (std::int32_t i = 1; i <= c.n; ++i)
            bh(i, i) = c.diagonal;
        if (c.zero_row)
            bh(2, 2) = 0.0;
        Matrix ig;
        // Starts as the opposite of the expected answer, so a call that leaves the flag untouched
        // fails the check.
        bool ierr = !c.ierr;
        const auto o = run_guarded("ig", [&] { hdlc_make_ighdlc(bh, ig, ierr); });
        // A near-singular matrix is reported through ierr and does not stop the program.
        EXPECT_EQ(o.status, 0);
        EXPECT_EQ(ierr, c.ierr);
        // G is d squared times the unit matrix, so its inverse holds 1 / d^2. This must hold for
        // the tiny case too, where the flag is raised but the inverse is still delivered; only the
        // zero row has none.
        if (!c.zero_row)
            EXPECT_NEAR(ig(1, 1) * c.diagonal * c.diagonal, 1.0, 1e-12);
    }
}

struct Road {
    const char* name;
    Molecule m;
    bool dlc;
};

// The order is relied on: the Hessian test picks entries 1 and 2, counted from 0, which are water
// as HDLC and butane as DLC.
std::vector<Road> roads() {
    return {{"water DLC", water(), true},
            {"water HDLC", water(), false},
            {"butane DLC", butane(), true},
            {"butane HDLC", butane(), false}};
}

// The length comes from a, so b must have at least as many elements.
double dot(const std::vector<double>& a, const std::vector<double>& b) {
    double s = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i)
        s += a[i] * b[i];
    return s;
}

// Takes the model's Cartesian gradient at x and converts it at that same geometry. The result has
// one element per row of UT, without padding.
std::vector<double> converted_gradient(Residue_type& r, const std::vector<double>& x,
                                       const Springs& e) {
    Matrix gq = ml::matrix_create(r.ut.nrow, 1, "gq");
    grad_cart_to_hdlc(r, column(x), column(e.gradient(x)), gq);
    return values(gq);
}

// Back-transformation from x0 to the values q; the fit must succeed.
std::vector<double> fitted(Residue_type& r, const std::vector<double>& x0,
                           const std::vector<double>& q) {
    Matrix xyz = column(x0, "xyz");
    // A failed fit clears this flag, so it is raised first; otherwise a failure left from an
    // earlier call would be mistaken for one of this fit.
    r.valid = true;
    coord_hdlc_to_cart(r, xyz, column(q));
    EXPECT_TRUE(r.valid);
    return values(xyz);
}

// A small displacement must change the energy by the same amount in either set of coordinates, so
// the product of gradient and displacement is compared: gq * dq against gx * dx.
TEST_F(Delocalised, GradientConversionKeepsTheEnergyChange) {
    for (const Road& road : roads()) {
        SCOPED_TRACE(road.name);
        reset_hdlc(road.dlc);
        const auto o = run_guarded("grad", [&] {
            Residue_type& r = make_residue(road.m, 1);
            const std::vector<double> x = flat_xyz(road.m);
            // The factor 1.07 keeps the gradient from vanishing at x. With 1.0, as in the Hessian
            // test, x is stationary and both products would be zero.
            const Springs e(x, 1.07);
            const std::vector<double> gx = e.gradient(x), gq = converted_gradient(r, x, e);
            const std::vector<double> dx = testing::random_vector(x.size(), 1e-5, 7);
            std::vector<double> xp = x, xm = x;
            for (std::size_t i = 0; i < x.size(); ++i) {
                xp[i] += dx[i];
                xm[i] -= dx[i];
            }
            // Central difference: dq is exact to second order.
            const std::vector<double> qp = testing::hdlc_values(r, xp),
                                      qm = testing::hdlc_values(r, xm);
            // Sized by the converted gradient, because the DLC values are padded with zeros up to
            // 3N and the padding has no gradient element.
            std::vector<double> dq(gq.size());
            for (std::size_t i = 0; i < dq.size(); ++i)
                dq[i] = 0.5 * (qp[i] - qm[i]);
            const double scale = std::sqrt(dot(gx, gx) * dot(dx, dx));
            // Guards against an empty comparison: a displacement almost perpendicular to the
            // gradient would make both products nearly zero and let wrong conversions agree.
            EXPECT_GT(std::abs(dot(gx, dx)), 1e-3 * scale);
            EXPECT_NEAR(dot(gq, dq), dot(gx, dx), 1e-9 * scale);
        });
        EXPECT_EQ(o.status, 0) << o.report;
    }
}

TEST_F(Delocalised, HessianConversionAtAStationaryPoint) {
    for (const Road& road : {roads()[1], roads()[2]}) {
        SCOPED_TRACE(road.name);
        reset_hdlc(road.dlc);
        const auto o = run_guarded("hess", [&] {
            Residue_type& r = make_residue(road.m, 1);
            const std::vector<double> x = flat_xyz(road.m);
            // At a stationary point the term made of the gradient and the curvature of the
            // coordinates drops out, so the converted Hessian can be compared directly with
            // differences of converted gradients.
            const Springs e(x, 1.0);
            const std::int32_t nh = r.ut.nrow, nc = 3 * r.natom;
            Matrix hx = ml::matrix_create(nc, nc, "hx");
            const std::vector<double> h = e.hessian(x);
            // The flat copy does not depend on storage by rows or by columns, since a Hessian is
            // symmetric.
            std::copy(h.begin(), h.end(), hx.data.flat().begin());
            Matrix hq = ml::matrix_create(nh, nh, "hq");
            hess_cart_to_hdlc(r, column(x), hx, hq);
            const std::vector<double> q0 = testing::hdlc_values(r, x);
            const double step = 1e-4;
            // The margin is scaled by the largest element, so that stiff and soft molecules are
            // held to the same relative accuracy.
            double largest = 0.0;
            for (double v : hq.data.flat())
                largest = std::max(largest, std::abs(v));
            for (std::int32_t j = 1; j <= nh; ++j) {
                // Only the first nh values are real coordinates; for a DLC the rest is padding.
                std::vector<double> qp(q0.begin(), q0.begin() + nh), qm = qp;
                qp[j - 1] += step;
                qm[j - 1] -= step;
                // Each displaced set of values is first fitted back to a Cartesian geometry,
                // starting from x, and the gradient is converted there. Half the difference
                // divided by the step is column j of the Hessian.
                const std::vector<double> gp = converted_gradient(r, fitted(r, x, qp), e),
                                          gm = converted_gradient(r, fitted(r, x, qm), e);
                for (std::int32_t i = 1; i <= nh; ++i)
                    ASSERT_NEAR(hq(i, j), (gp[i - 1] - gm[i - 1]) / (2.0 * step), 1e-6 * largest)
                        << i << ", " << j;
            }
        });
        EXPECT_EQ(o.status, 0) << o.report;
    }
}

TEST_F(Delocalised, BackTransformation) {
    for (const Road& road : roads()) {
        SCOPED_TRACE(road.name);
        reset_hdlc(road.dlc);
        vnt_global::printl = 5;
        const auto o = run_guarded("fit", [&] {
            Residue_type& r = make_residue(road.m, 1);
            const std::vector<double> x = flat_xyz(road.m);
            const std::int32_t nh = r.ut.nrow;
            std::vector<double> q0 = testing::hdlc_values(r, x);
            // The padding is cut off, because the fit takes exactly one value per row of UT.
            q0.resize(static_cast<std::size_t>(nh));
            // The values of the geometry itself: nothing to do.
            EXPECT_EQ(fitted(r, x, q0), x);
            // A random step of length 0.05 and back.
            std::vector<double> q1 = q0;
            // Unlike the case above, this needs real iterations, since the values are not linear
            // in the Cartesians. The geometry found is judged by the values it gives, not by its
            // position.
            const std::vector<double> dq = testing::random_vector(q1.size(), 0.05, 11);
            for (std::size_t i = 0; i < q1.size(); ++i)
                q1[i] += dq[i];
            const std::vector<double> x1 = fitted(r, x, q1);
            const std::vector<double> back = testing::hdlc_values(r, x1);
            for (std::int32_t i = 0; i < nh; ++i)
                EXPECT_NEAR(back[i], q1[i], 1e-8) << i;
            // The residue keeps the last fitted geometry, and computing values in between must not
            // replace it.
            EXPECT_EQ(values(r.oldxyz), x1);
        });
        EXPECT_EQ(o.status, 0) << o.report;
        // This line comes from the fit to the unchanged values, which must finish before taking
        // any step.
        EXPECT_TRUE(contains(o.report, "Converged Cartesians in   0 steps to"));
    }
}

TEST_F(Delocalised, OvershootHalvesTheScaleAndAFailedFitKeepsTheStart) {
    // A water bend asked to open past the straight line: the first linear step overshoots, and
    // no geometry meets the target.
    reset_hdlc(true);
    vnt_global::printl = 6;
    const std::vector<double> x = flat_xyz(water());
    const auto o = run_guarded("overshoot", [&] {
        Residue_type& r = make_residue(water(), 1);
        std::vector<double> p = primitives(r, x);
        // The bend follows the two stretches, so it is element 2. A bend near 1.8 would become
        // about 3.4, beyond pi, which no geometry can show.
        p[2] += 1.6;
        // The target is formed by hand as UT times the primitives, because no geometry exists from
        // which it could be computed.
        std::vector<double> q(3, 0.0);
        for (std::int32_t i = 1; i <= 3; ++i)
            for (std::int32_t j = 1; j <= 3; ++j)
                q[i - 1] += r.ut(i, j) * p[j - 1];
        Matrix xyz = column(x, "xyz");
        r.valid = true;
        coord_hdlc_to_cart(r, xyz, column(q));
        // A failed fit is not a stop: the status stays 0, the flag is cleared and the caller's
        // coordinates keep their starting values exactly.
        EXPECT_FALSE(r.valid);
        EXPECT_EQ(values(xyz), x);
    });
    EXPECT_EQ(o.status, 0);
    const std::size_t reject = o.report.find("Rejecting step");
    ASSERT_NE(reject, std::string::npos) << o.report;
    // The search starts at the first rejection, so the halved factor has to be printed after it,
    // not before.
    EXPECT_TRUE(contains(o.report.substr(reject), "step scaling factor=  0.500")) << o.report;
}

TEST_F(Delocalised, TorsionsFollowTheirReference) {
    // H-O-O-H with its torsion at +3.1, then the mirror geometry at -3.1.
    const auto chain = [](double phi) {
        // Both hydrogens sit 1.8 from their oxygens, which lie 2.8 apart on the z axis. Only the
        // second hydrogen depends on phi, so the sign of phi alone turns the chain into its mirror
        // image.
        const double a = 100.0 * pi / 180.0;
        Molecule m;
        m.add(1, {1.8 * std::sin(a), 0.0, 1.8 * std::cos(a)});
        m.add(8, {0, 0, 0});
        m.add(8, {0, 0, -2.8});
        m.add(1, {1.8 * std::sin(a) * std::cos(phi), 1.8 * std::sin(a) * std::sin(phi),
                  -2.8 - 1.8 * std::cos(a)});
        return m;
    };
    double phi = 3.1;
    const auto measured = [](const Molecule& m) {
        return vnthdlc_primitive::vdihedral(m.at(1)[0], m.at(1)[1], m.at(1)[2], m.at(2)[0],
                                            m.at(2)[1], m.at(2)[2], m.at(3)[0], m.at(3)[1],
                                            m.at(3)[2], m.at(4)[0], m.at(4)[1], m.at(4)[2]);
    };
    // Which sense of rotation vdihedral counts as positive is not assumed; phi is flipped if
    // needed, so that the first geometry measures +3.1.
    if (std::abs(measured(chain(phi)) - 3.1) > 1e-9)
        phi = -phi;
    ASSERT_NEAR(measured(chain(phi)), 3.1, 1e-9);
    ASSERT_NEAR(measured(chain(-phi)), -3.1, 1e-9);
    reset_hdlc(false);
    const auto o = run_guarded("bias", [&] {
        Residue_type& r = make_residue(chain(phi), 1);
        ASSERT_EQ(r.nrots, 1);
        // Torsions are numbered after the stretches and bends, so this is the first and only one.
        const std::int32_t k = r.nconn + r.nbend + 1;
        EXPECT_NEAR(r.bias(k), 3.1, 1e-9);
        const std::vector<double> p = primitives(r, flat_xyz(chain(-phi)));
        // The raw value jumps from 3.1 to -3.1, although the chain has turned by only 0.083.
        // Adding a full turn gives 3.183, the value nearest to the reference.
        EXPECT_NEAR(p[k - 1], -3.1 + 2.0 * pi, 1e-9);
        // Measuring another geometry must leave the reference alone, or later values would be
        // counted from a different turn.
        EXPECT_NEAR(r.bias(k), 3.1, 1e-9);
    });
    EXPECT_EQ(o.status, 0) << o.report;
}

TEST_F(Delocalised, DlcValuesArePaddedWithZeros) {
    reset_hdlc(true);
    const auto o = run_guarded("pad", [&] {
        Residue_type& r = make_residue(butane(), 1);
        Matrix q = ml::matrix_create(3 * r.natom, 1, "q");
        // Filled with a value other than zero, so that an element the conversion does not write is
        // noticed. Butane has 42 places and 36 coordinates, so places 37 to 42 must be zeroed.
        for (double& v : q.data.flat())
            v = 7.0;
        std::vector<double> p(static_cast<std::size_t>(r.np));
        coord_cart_to_hdlc(r, column(flat_xyz(butane())), q, p, true);
        for (std::int32_t i = r.ut.nrow + 1; i <= 3 * r.natom; ++i)
            EXPECT_EQ(q(i, 1), 0.0);
        // The last real coordinate must survive, which shows that the zeros do not begin one place
        // too early.
        EXPECT_NE(q(r.ut.nrow, 1), 0.0);
    });
    EXPECT_EQ(o.status, 0) << o.report;
}

TEST_F(Delocalised, SizeMismatchStops) {
    reset_hdlc(false);
    const auto o = run_guarded("size", [&] {
        Residue_type& r = make_residue(water(), 1);
        Matrix gq = ml::matrix_create(9, 1, "gq");
        // Twelve gradient elements mean four atoms, while the residue has three. The coordinates
        // and gq have the right size, so the gradient alone causes the stop.
        grad_cart_to_hdlc(r, column(flat_xyz(water())), column(std::vector<double>(12, 0.0)), gq);
    });
    EXPECT_EQ(o.status, 1);
    EXPECT_TRUE(contains(o.report, "Residue    1, natom:    3; coordinates, natom:    4"))
        << o.report;
    // The log names the action abort here, whereas the shortage of eigenvalues in the planar
    // molecule gives stop.
    EXPECT_TRUE(contains(o.log, "HDLC-errflag, action: abort"));
    EXPECT_TRUE(contains(o.report, "Size mismatch"));
}

} // namespace
} // namespace zarku
