// Delocalised coordinates of a residue: the Wilson B matrix of its primitives with their
// weights, the non-redundant combinations UT, B_HDLC = UT B and the inverse of its Gram matrix.
#include <algorithm>
#include <array>
#include <cmath>
#include <string>

#include "lib/units.h"
#include "zarku/src/vantor/vnt_global.h"
#include "zarku/src/vantor/vnt_hdlc_constraint.h"
#include "zarku/src/vantor/vnt_hdlc_errflag.h"
#include "zarku/src/vantor/vnt_hdlc_hdlclib.h"
#include "zarku/src/vantor/vnt_hdlc_primitive.h"
#include "zarku/src/vantor/vnt_vec3.h"

namespace zarku::vnthdlc_hdlclib {

namespace units = kestro::units;
using vnt_vec3::Vec;
using vnthdlc_matrixlib::Matrix;

namespace {

// Turns primitive lists and a geometry into the matrices that every conversion uses.
// hdlc_make_bprim writes one row of derivatives and one weight per primitive, hdlc_make_ut picks
// the independent combinations from the eigenvectors of B B^T, hdlc_make_bhdlc applies them to B,
// and hdlc_make_ighdlc inverts the resulting Gram matrix. UT is built once and then applied to B
// matrices of other geometries, so the order of the rows must not change between calls. The flag
// hdlc.internal decides throughout whether Cartesians take part and six degrees of freedom are
// dropped.
const int out = vnt_global::stdout_unit;

using vnt_vec3::cross;
using vnt_vec3::dot;
using vnt_vec3::scaled;
using vnt_vec3::sub;

// Derivatives of the angle at p2 between p1 and p3; zero for a straight or folded bend.
void bend_dlc(const Vec& p1, const Vec& p2, const Vec& p3, Vec& d1, Vec& d2, Vec& d3) {
    const Vec v21 = sub(p1, p2), v23 = sub(p3, p2);
    const double r21 = std::sqrt(dot(v21, v21)), r23 = std::sqrt(dot(v23, v23));
    const Vec e21 = scaled(1.0 / r21, v21), e23 = scaled(1.0 / r23, v23);
    // Rounding can push the cosine past +-1, where the sine would be NaN.
    const double c = std::clamp(dot(e21, e23), -1.0, 1.0);
    const double s = std::sqrt(1.0 - c * c);
    // The double next below 1 already gives a sine of about 1.5e-8, so in effect this catches a
    // cosine of exactly +-1. Written as a negation, it also catches the NaN that an arm of zero
    // length produces.
    if (!(s >= 1e-20)) {
        d1 = d2 = d3 = Vec{0, 0, 0};
        return;
    }
    for (int m = 0; m < 3; ++m) {
        // For arms of length 1 along x and y, c is 0 and s is 1, so d1 is (0, -1, 0): moving p1
        // towards p3 closes the angle. d2 follows from the other two because shifting all three
        // points together leaves the angle unchanged.
        d1[m] = (c * e21[m] - e23[m]) / (r21 * s);
        d3[m] = (c * e23[m] - e21[m]) / (r23 * s);
        d2[m] = -d1[m] - d3[m];
    }
}

// Derivatives of the dihedral p1-p2-p3-p4; the terms of a straight bend at either end are 0.
void tors_dlc(const Vec& p1, const Vec& p2, const Vec& p3, const Vec& p4, Vec& d1, Vec& d2, Vec& d3,
              Vec& d4) {
    const Vec v12 = sub(p2, p1), v23 = sub(p3, p2), v34 = sub(p4, p3);
    const double r12 = std::sqrt(dot(v12, v12)), r23 = std::sqrt(dot(v23, v23)),
                 r34 = std::sqrt(dot(v34, v34));
    const Vec e12 = scaled(1.0 / r12, v12), e23 = scaled(1.0 / r23, v23),
              e34 = scaled(1.0 / r34, v34);
    // Both vectors point along the chain, so c2 is minus the cosine of the bond angle, and a
    // straight chain gives +1.
    const double c2 = std::clamp(dot(e12, e23), -1.0, 1.0);
    const double c3 = std::clamp(dot(e23, e34), -1.0, 1.0);
    const double s2sq = 1.0 - c2 * c2, s3sq = 1.0 - c3 * c3;
    const bool bend2 = std::sqrt(s2sq) > 1e-20, bend3 = std::sqrt(s3sq) > 1e-20;
    const Vec u = cross(e12, e23), v = cross(e23, e34);
    for (int m = 0; m < 3; ++m) {
        // u has the length of the sine, so d1 has length 1 / (r12 sine). It grows as the bend
        // straightens, to 10 for a sine of 0.1 and r12 = 1, until the test for a straight bend
        // sets it to 0.
        d1[m] = bend2 ? -u[m] / (r12 * s2sq) : 0.0;
        d2[m] = (bend2 ? (r23 + r12 * c2) * u[m] / (r12 * r23 * s2sq) : 0.0) +
                (bend3 ? c3 * v[m] / (r23 * s3sq) : 0.0);
        d4[m] = bend3 ? v[m] / (r34 * s3sq) : 0.0;
        // A common shift of the four points does not change the dihedral, so the derivatives must
        // add up to zero.
        d3[m] = -(d1[m] + d2[m] + d4[m]);
    }
}

// Adds derivatives to row k of B, where atom 3 owns columns 7 to 9. It accumulates instead of
// assigning, so the row must be zero beforehand.
struct Row {
    Matrix& b;
    std::int32_t k;
    void add(std::int32_t atom, const Vec& d) {
        for (std::int32_t m = 1; m <= 3; ++m)
            b(k, 3 * (atom - 1) + m) += d[static_cast<std::size_t>(m - 1)];
    }
};

} // namespace

// The first direction is y for either kind, and the second is z for kind -1 and x otherwise. The
// values in coord_cart_to_hdlc and the derivatives in hdlc_make_bprim both take it from here,
// because they must refer to the same direction.
Vec linear_bend_direction(std::int32_t kind, int slot) {
    if (slot == 1)
        return {0.0, 1.0, 0.0};
    return kind == -1 ? Vec{0.0, 0.0, 1.0} : Vec{1.0, 0.0, 0.0};
}

// b and pw are allocated if empty and otherwise reused. nprim returns the number of rows allowed
// for, and np the number written.
void hdlc_make_bprim(std::int32_t natom, std::span<const double> x, std::span<const double> y,
                     std::span<const double> z, const Primitive_lists& lists, std::int32_t& np,
                     Matrix& b, std::int32_t& nprim, std::span<const double> weight, Matrix& pw) {
    const bool dlc = hdlc.internal;
    const std::int32_t ncart = 3 * natom;
    const Int_list& iconn = *lists.iconn;
    const Int_list& ibend = *lists.ibend;
    const Int_list& irots = *lists.irots;
    if (vnt_global::printl > 5)
        units::write(out, "(5X,A)", {"Entering B matrix generator"});
    const auto size = [](std::span<const double> s) { return static_cast<std::int32_t>(s.size()); };
    if (size(x) < natom || size(y) < natom || size(z) < natom || size(weight) < natom ||
        iconn.cols() < lists.nconn || ibend.cols() < lists.nbend || irots.cols() < lists.nrots)
        hdlc_errflag("Error: primitive lists or atom arrays too short in hdlc_make_bprim", "stop");

    // Two stretches and one linear bend of 3 atoms give 2 + 1 + 9 = 12, and the loop below adds 1
    // for the second row of the bend, making 13. In DLC the 9 Cartesians are left out.
    nprim = lists.nconn + lists.nbend + lists.nrots + (dlc ? 0 : ncart);
    for (std::int32_t i = 1; i <= lists.nbend; ++i)
        if (ibend(4, i) < 0 && ibend(1, i) != 0) {
            ++nprim;
            if (vnt_global::printl > 5)
                units::write(out, "(5X,A,I5,A)", {"Linear bend ", i, " counts as two primitives"});
        }
    if (vnt_global::printl > 5) {
        if (dlc) {
            units::write(out, "(5X,A,I5,/)", {"Number of internal coordinates = ", nprim});
        } else {
            units::write(out, "(5X,A,I5)", {"Number of primitives = ", nprim});
            units::write(out, "(5X,A,I5,A,/)", {"Of which are ", ncart, " Cartesians"});
        }
    }
    if (!b.has_storage()) {
        if (vnt_global::printl > 5)
            units::write(out, "(7X,A)", {"Allocating new B matrix"});
        b = vnthdlc_matrixlib::matrix_create(nprim, ncart, "B matrix");
    }
    if (!pw.has_storage()) {
        if (vnt_global::printl > 5)
            units::write(out, "(7X,A)", {"Allocating new Prim Weight matrix"});
        pw = vnthdlc_matrixlib::matrix_create(nprim, 1, "Prim Weight");
    }
    // Storage handed in is used as it is, so it must take every row.
    if (b.nrow < nprim || b.ncol != ncart || pw.nrow * pw.ncol < nprim)
        hdlc_errflag("Error: B matrix too small in hdlc_make_bprim", "stop");
    // Reused storage still holds the derivatives of the last geometry, and Row::add would add to
    // them.
    std::fill(b.data.flat().begin(), b.data.flat().end(), 0.0);

    const auto point = [&](std::int32_t a) {
        const auto i = static_cast<std::size_t>(a - 1);
        return Vec{x[i], y[i], z[i]};
    };
    const auto w = [&](std::int32_t a) { return weight[static_cast<std::size_t>(a - 1)]; };
    std::int32_t k = 0;
    for (std::int32_t i = 1; i <= lists.nconn; ++i) {
        const std::int32_t a = iconn(1, i), c = iconn(2, i);
        const Vec v = sub(point(c), point(a));
        // The derivative of a distance is the unit vector along it, with opposite signs at the two
        // ends. The atoms must not coincide, since the length is a divisor.
        const Vec u = scaled(1.0 / std::sqrt(dot(v, v)), v);
        Row row{b, ++k};
        row.add(a, scaled(-1.0, u));
        row.add(c, u);
        pw(k, 1) = 0.5 * (w(a) + w(c));
    }
    Vec d1, d2, d3, d4;
    // Serves both the torsions and the bends with a fourth atom, which are dihedrals as well.
    const auto torsion_row = [&](std::int32_t a, std::int32_t c, std::int32_t e, std::int32_t f) {
        tors_dlc(point(a), point(c), point(e), point(f), d1, d2, d3, d4);
        Row row{b, ++k};
        row.add(a, d1);
        row.add(c, d2);
        row.add(e, d3);
        row.add(f, d4);
        pw(k, 1) = 0.25 * (w(a) + w(c) + w(e) + w(f));
    };
    for (std::int32_t i = 1; i <= lists.nbend; ++i) {
        const std::int32_t a = ibend(1, i), c = ibend(2, i), e = ibend(3, i), kind = ibend(4, i);
        if (a <= 0)
            continue;
        if (kind == 0) {
            bend_dlc(point(a), point(c), point(e), d1, d2, d3);
            Row row{b, ++k};
            row.add(a, d1);
            row.add(c, d2);
            row.add(e, d3);
            pw(k, 1) = (w(a) + w(c) + w(e)) / 3.0;
        } else if (kind > 0) {
            torsion_row(a, c, e, kind);
        } else {
            // Both arms against one fixed direction: the sum bends with a-b-c and is smooth
            // through the straight line.
            for (int slot = 1; slot <= 2; ++slot) {
                const Vec dir = linear_bend_direction(kind, slot);
                // The tip is a point at unit distance from c that moves along with it, not an
                // atom.
                const Vec tip = {point(c)[0] + dir[0], point(c)[1] + dir[1], point(c)[2] + dir[2]};
                Vec ga, gc, unused1, unused2;
                bend_dlc(point(a), point(c), tip, ga, unused1, unused2);
                bend_dlc(point(e), point(c), tip, gc, unused1, unused2);
                Row row{b, ++k};
                row.add(a, ga);
                row.add(e, gc);
                // Since the tip follows c, the derivatives for c and for the tip both belong to c.
                // In each arm they add up to minus the derivative of the outer atom, so the two
                // unused vectors are not needed.
                row.add(c, Vec{-ga[0] - gc[0], -ga[1] - gc[1], -ga[2] - gc[2]});
                pw(k, 1) = slot == 1 ? 0.5 * (w(c) + w(e)) : 0.5 * (w(a) + w(c));
            }
        }
    }
    for (std::int32_t i = 1; i <= lists.nrots; ++i)
        torsion_row(irots(1, i), irots(2, i), irots(3, i), irots(4, i));
    // Each Cartesian depends on itself alone. These rows form a unit matrix, which gives B full
    // rank whatever the internal primitives do.
    if (!dlc)
        for (std::int32_t j = 1; j <= natom; ++j)
            for (std::int32_t m = 1; m <= 3; ++m) {
                b(++k, 3 * (j - 1) + m) = 1.0;
                pw(k, 1) = w(j);
            }
    np = k;
    if (vnt_global::printl > 5)
        vnthdlc_matrixlib::matrix_print(b);
}

void hdlc_make_ut(Matrix& ut, const Matrix& b) {
    if (vnt_global::printl > 5)
        units::write(out, "(5X,A)", {"Entering UT matrix generator"});
    const std::int32_t nprim = b.nrow, ncart = b.ncol;
    // Three atoms in DLC need 9 - 6 = 3 combinations, which two stretches and a bend can just
    // supply.
    const std::int32_t nreq = hdlc.internal ? ncart - 6 : ncart;
    if (nprim < nreq) {
        units::write(out, "(A,I5,A,I5,A)",
                     {"There are ", nprim, " primitives and ", nreq, " required!"});
        hdlc_errflag("Insufficient primitive coordinates", "abort");
    }
    Matrix bt;
    vnthdlc_matrixlib::matrix_copy(b, bt);
    vnthdlc_matrixlib::matrix_transpose(bt);
    Matrix g = vnthdlc_matrixlib::matrix_create(nprim, nprim, "G matrix");
    vnthdlc_matrixlib::matrix_multiply(1.0, b, bt, 0.0, g);
    vnthdlc_matrixlib::matrix_destroy(bt);
    Matrix vectors = vnthdlc_matrixlib::matrix_create(nprim, nprim, "R vectors");
    Matrix roots = vnthdlc_matrixlib::matrix_create(nprim, 1, "R roots");
    // The eigenvectors with non-zero roots span the independent combinations of primitives. The
    // first nreq columns are used further down, so the code relies on the largest roots coming
    // first.
    if (vnthdlc_matrixlib::matrix_diagonalise(g, vectors, roots, false) != 0)
        hdlc_errflag("G matrix could not be diagonalised", "stop");
    vnthdlc_matrixlib::matrix_destroy(g);
    vnthdlc_matrixlib::matrix_destroy(ut);
    ut = vnthdlc_matrixlib::matrix_create(nreq, nprim, "Ut matrix");
    if (vnt_global::printl > 5) {
        units::write(out, "(5x,a,/)", {"Eigenvalue structure of primitive G matrix"});
        for (std::int32_t i = 1; i <= nprim; ++i)
            units::write(out, "(5x,a,i5,a,f13.8)", {"Eigenvalue ", i, " = ", roots(i, 1)});
    }
    std::int32_t nnz = 0;
    // Counts the independent directions, treating roots up to 1e-8 as zero. Redundant primitives
    // add only such roots.
    for (std::int32_t i = 1; i <= nprim; ++i)
        if (std::abs(roots(i, 1)) > 1e-8)
            ++nnz;
    const auto report = [&] {
        units::write(
            out, "(/,5x,a,i5,a,i5,a,/)",
            {"The system has ", nreq, " degrees of freedom, and ", nnz, " non-zero eigenvalues"});
    };
    if (nnz < nreq) {
        report();
        vnthdlc_matrixlib::matrix_destroy(vectors);
        vnthdlc_matrixlib::matrix_destroy(roots);
        // Distances within a plane do not respond to first order when an atom leaves it. Four
        // planar atoms give at most 2 * 4 - 3 = 5 independent distances where 6 are needed.
        // hdlc_create has already raised ngroups, so 1 means the first residue.
        if (hdlc.ngroups == 1 && hdlc.internal && hdlc.tc)
            hdlc_errflag("DLC based on total connection cannot be used for a planar system",
                         "stop");
        hdlc_errflag("Too few delocalised coordinates with non-zero values", "stop");
    }
    if (vnt_global::printl > 4)
        report();
    if (vnt_global::printl > 5)
        vnthdlc_matrixlib::matrix_print(vectors);
    // Eigenvectors are stored as columns and become the rows of UT, one row per coordinate and one
    // column per primitive.
    for (std::int32_t i = 1; i <= nreq; ++i)
        for (std::int32_t j = 1; j <= nprim; ++j)
            ut(i, j) = vectors(j, i);
    if (vnt_global::printl > 5)
        vnthdlc_matrixlib::matrix_print(ut);
    vnthdlc_matrixlib::matrix_destroy(vectors);
    vnthdlc_matrixlib::matrix_destroy(roots);
}

void hdlc_make_bhdlc(const Matrix& b, Matrix& bhdlc, const Matrix& ut) {
    // The same count as nreq in hdlc_make_ut, so UT has exactly as many rows as the result.
    const std::int32_t nrow = hdlc.internal ? b.ncol - 6 : b.ncol;
    if (!bhdlc.has_storage()) {
        if (vnt_global::printl > 5)
            units::write(out, "(7X,A,/)", {"New HDLC B matrix"});
        bhdlc = vnthdlc_matrixlib::matrix_create(nrow, b.ncol, "B HDLC");
    }
    vnthdlc_matrixlib::matrix_multiply(1.0, ut, b, 0.0, bhdlc);
    if (vnt_global::printl > 5)
        vnthdlc_matrixlib::matrix_print(bhdlc);
}

// ig comes back as the inverse of B_HDLC times its transpose. It is overwritten even when ierr is
// set, so callers have to look at ierr before they use it.
void hdlc_make_ighdlc(const Matrix& bhdlc, Matrix& ig, bool& ierr) {
    const std::int32_t n = bhdlc.nrow;
    if (!ig.has_storage()) {
        if (vnt_global::printl >= 6)
            units::write(out, "(7X,A,/)", {"New HDLC iG matrix"});
        ig = vnthdlc_matrixlib::matrix_create(n, n, "HDLC iG");
    }
    Matrix bt;
    vnthdlc_matrixlib::matrix_copy(bhdlc, bt);
    vnthdlc_matrixlib::matrix_transpose(bt);
    vnthdlc_matrixlib::matrix_multiply(1.0, bhdlc, bt, 0.0, ig);
    vnthdlc_matrixlib::matrix_destroy(bt);
    if (vnt_global::printl > 5) {
        units::write(out, "(7X,A,/)",
                     {"Matrix printed is G HDLC (= B HDLC * BT HDLC) before inversion"});
        vnthdlc_matrixlib::matrix_print(ig);
    }
    std::array<double, 2> det10{};
    vnthdlc_matrixlib::matrix_invert_det10(ig, det10);
    if (vnt_global::printl > 5)
        units::write(out, "(7X,A,E13.5,/)",
                     {"The HDLC G matrix determinant is ", det10[0] * std::pow(10.0, det10[1])});
    // det^(1/n) from mantissa and exponent: the determinant itself under- or overflows for
    // large residues. A non-positive or non-finite one is singular.
    const double root = n > 0 ? std::pow(det10[0], 1.0 / n) * std::pow(10.0, det10[1] / n) : 1.0;
    // The negated comparison is also true for NaN, which the root of a negative determinant gives.
    ierr = !(root >= 1e-8);
}

// For 3 atoms in DLC with one constraint, q goes from 3 values to 2, and hdlc_rest_cons brings it
// back to 3.
void hdlc_split_cons(Residue_type& residue, Matrix& q, bool lsave) {
    vnthdlc_constraint::split_cons(q, lsave, hdlc.internal, residue.natom, residue.ncons,
                                   residue.vcons);
}

// Appends whatever residue.vcons holds at the time, so values changed since the last saving split
// are the ones that come back.
void hdlc_rest_cons(Residue_type& residue, Matrix& q) {
    vnthdlc_constraint::rest_cons(q, hdlc.internal, residue.natom, residue.ncons, residue.vcons);
}

} // namespace zarku::vnthdlc_hdlclib
