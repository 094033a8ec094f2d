/*
 * Computes the matrix K(i,j) = sum_k gq_k d2q_k/dx_i dx_j, the part of a Cartesian second
 * derivative that comes from the curvature of the primitive internal coordinates q_k and scales
 * with the gradient. The primitives are built once at the input geometry. Their B matrix turns the
 * Cartesian gradient into gq, and B is then rebuilt at displaced geometries with the same
 * primitives and differenced. An empty vector, not a zero matrix, tells the caller that no
 * correction could be formed.
 */
#include "zarku/src/vantor/vnt_internal_curvature.h"

#include <algorithm>
#include <cmath>

#include "zarku/src/vantor/vnt_global.h"
#include "zarku/src/vantor/vnt_hdlc_hdlclib.h"
#include "zarku/src/vantor/vnt_hdlc_matrixlib.h"
#include "zarku/src/vantor/vnt_hdlc_primitive.h"
#include "zarku/src/vantor/vnt_linalg.h"
#include "zarku/src/vantor/vnt_util.h"

namespace zarku {

namespace {

namespace hl = vnthdlc_hdlclib;
namespace ml = vnthdlc_matrixlib;

// The lists are indexed from 1, with the atom slot first and the primitive second, so ibend(4, i)
// is the fourth entry of bend i.
struct Primitives {
    std::int32_t natom = 0;
    std::int32_t nconn = 0, nbend = 0, nrots = 0;
    hl::Int_list iconn, ibend, irots;
};

// Wilson B matrix (primitives x 3 natom, column-major) of the primitives at xyz.
std::vector<double> b_matrix(const Primitives& p, std::span<const double> xyz, std::int32_t& rows) {
    const auto n = static_cast<std::size_t>(p.natom);
    std::vector<double> x(n), y(n), z(n), weight(n, 1.0);
    for (std::size_t a = 0; a < n; ++a) {
        x[a] = xyz[3 * a];
        y[a] = xyz[3 * a + 1];
        z[a] = xyz[3 * a + 2];
    }
    ml::Matrix b, pw;
    std::int32_t np = 0, nprim = 0;
    hl::hdlc_make_bprim(p.natom, x, y, z, {p.nconn, &p.iconn, p.nbend, &p.ibend, p.nrots, &p.irots},
                        np, b, nprim, weight, pw);
    rows = nprim;
    std::vector<double> out(static_cast<std::size_t>(nprim) * 3 * n);
    // Moves from 1-based (i, j) to a flat 0-based array: with nprim = 5, element (2, 3) lands at 1
    // + 2 * 5 = 11.
    for (std::int32_t j = 1; j <= static_cast<std::int32_t>(3 * n); ++j)
        for (std::int32_t i = 1; i <= nprim; ++i)
            out[static_cast<std::size_t>(i - 1 + (j - 1) * nprim)] = b(i, j);
    ml::matrix_destroy(b);
    ml::matrix_destroy(pw);
    return out;
}

} // namespace

// The result is n x n with n = 3 natom, symmetric, in the atom order of xyz; entries of xyz and g
// beyond n are ignored.
std::vector<double> vnt_internal_gradient_curvature(std::span<const double> xyz,
                                                    std::span<const std::int32_t> znum,
                                                    std::span<const double> g) {
    const std::size_t natom = znum.size();
    const std::size_t n = 3 * natom;
    if (natom < 2 || xyz.size() < n || g.size() < n)
        return {};
    // The primitive machinery reports at the optimiser's print level; this is a side calculation.
    vnt_util::Kept<std::int32_t> quiet(vnt_global::printl, 0);
    vnt_util::Kept<bool> internals_only(hl::hdlc.internal, true);
    Primitives p;
    p.natom = static_cast<std::int32_t>(natom);
    {
        ml::Matrix at = ml::matrix_create(static_cast<std::int32_t>(n), 1, "curvature xyz");
        std::copy_n(xyz.begin(), n, at.data.flat().begin());
        p.iconn.allocate(2, 1);
        vnthdlc_primitive::connect_prim(p.natom, znum, p.nconn, p.iconn, at);
        ml::matrix_destroy(at);
    }
    std::vector<double> x(natom), y(natom), z(natom);
    for (std::size_t a = 0; a < natom; ++a) {
        x[a] = xyz[3 * a];
        y[a] = xyz[3 * a + 1];
        z[a] = xyz[3 * a + 2];
    }
    vnthdlc_primitive::valcoor(p.nconn, p.iconn, p.natom, x, y, z, p.nbend, p.ibend, p.nrots,
                               p.irots);
    // A list that is still absent gets one placeholder column; the counts nbend and nrots are left
    // as they are.
    if (!p.ibend.present())
        p.ibend.allocate(4, 1);
    if (!p.irots.present())
        p.irots.allocate(4, 1);
    // A single such bend gives up the whole matrix, not just that bend's share.
    for (std::int32_t i = 1; i <= p.nbend; ++i)
        if (p.ibend(4, i) < 0 && p.ibend(1, i) != 0)
            return {}; // a straight bend
    std::int32_t rows = 0;
    const std::vector<double> b = b_matrix(p, xyz, rows);
    if (rows < 1)
        return {};
    const auto r = static_cast<std::size_t>(rows);

    // Gradient along the primitives: the solution of B^T gq = g within the range of B,
    // gq = B (B^T B)^+ g.
    std::vector<double> btb(n * n, 0.0), values(n), vectors(n * n);
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < n; ++j) {
            double s = 0.0;
            for (std::size_t k = 0; k < r; ++k)
                s += b[k + i * r] * b[k + j * r];
            btb[i + j * n] = s;
        }
    vnt_matrix_diagonalise(static_cast<std::int32_t>(n), btb, values, vectors);
    const double largest = *std::max_element(values.begin(), values.end());
    std::vector<double> y_solved(n, 0.0);
    // Eigenvalues are judged relative to the largest: if that is 2.0, those at or below 2e-8 are
    // dropped, as dividing by them would blow up noise. The negated test also drops a NaN. Any
    // part of g along a dropped vector is lost from gq.
    for (std::size_t m = 0; m < n; ++m) {
        if (!(values[m] > 1e-8 * largest))
            continue; // a rigid motion
        double c = 0.0;
        for (std::size_t i = 0; i < n; ++i)
            c += vectors[i + m * n] * g[i];
        for (std::size_t i = 0; i < n; ++i)
            y_solved[i] += vectors[i + m * n] * c / values[m];
    }
    std::vector<double> gq(r, 0.0);
    for (std::size_t k = 0; k < r; ++k)
        for (std::size_t i = 0; i < n; ++i)
            gq[k] += b[k + i * r] * y_solved[i];

    // K(:, j) = sum_k gq_k dB_k/dx_j by central differences of B.
    constexpr double delta = 1e-4; // bohr
    // gq stays fixed at the undisplaced geometry, so only the change of B enters K. Two B matrices
    // are built per coordinate, 18 for three atoms.
    std::vector<double> k_matrix(n * n, 0.0), shifted(xyz.begin(), xyz.begin() + n);
    for (std::size_t j = 0; j < n; ++j) {
        std::int32_t rows_up = 0, rows_down = 0;
        // Each displacement starts from xyz itself, and the coordinate is put back afterwards, so
        // no rounding builds up and only one coordinate is off at a time.
        shifted[j] = xyz[j] + delta;
        const std::vector<double> up = b_matrix(p, shifted, rows_up);
        shifted[j] = xyz[j] - delta;
        const std::vector<double> down = b_matrix(p, shifted, rows_down);
        shifted[j] = xyz[j];
        // Row k must mean the same primitive in both matrices and in gq, so a changed row count
        // ends the calculation.
        if (rows_up != rows || rows_down != rows)
            return {};
        for (std::size_t i = 0; i < n; ++i) {
            double s = 0.0;
            for (std::size_t k = 0; k < r; ++k)
                s += gq[k] * (up[k + i * r] - down[k + i * r]);
            k_matrix[i + j * n] = s / (2.0 * delta);
        }
    }
    // Exact second derivatives are symmetric, but differencing leaves small mismatches; 0.102 and
    // 0.098 both become 0.100. The diagonal needs no change.
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < i; ++j)
            k_matrix[i + j * n] = k_matrix[j + i * n] =
                0.5 * (k_matrix[i + j * n] + k_matrix[j + i * n]);
    return k_matrix;
}

} // namespace zarku
