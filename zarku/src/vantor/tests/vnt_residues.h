// Residues of the delocalised internal coordinates built for tests from the small molecules, a
// model pair energy with its analytic gradient and Hessian, and matrix helpers.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <vector>

#include "zarku/src/vantor/tests/vnt_molecules.h"
#include "zarku/src/vantor/tests/vnt_test_support.h"
#include "zarku/src/vantor/vnt_allocate.h"
#include "zarku/src/vantor/vnt_global.h"
#include "zarku/src/vantor/vnt_hdlc_hdlclib.h"
#include "zarku/src/vantor/vnt_hdlc_primitive.h"

namespace zarku::testing {

using molecules::Molecule;
using vnthdlc_hdlclib::hdlc;
using vnthdlc_hdlclib::Residue_type;
using vnthdlc_matrixlib::Int_matrix;
using vnthdlc_matrixlib::Matrix;

// An empty control record with `slots` residue slots, HDLC or DLC, with or without total
// connection.
inline void reset_hdlc(bool dlc, bool tc = false, std::int32_t slots = 1) {
    // A fresh record drops the residues of an earlier set-up and puts the fields not named here at
    // their defaults.
    hdlc = vnthdlc_hdlclib::Hdlc_ctrl{};
    hdlc.internal = dlc;
    hdlc.tc = tc;
    hdlc.ndrop = dlc ? 6 : 0;
    // make_residue() writes into one of these slots, so this function has to run first, with
    // enough slots for the highest id used.
    hdlc.res.assign(static_cast<std::size_t>(slots), Residue_type{});
    hdlc.first = 1;
    hdlc.last = slots;
}

// Tests on residues: the optimiser's globals as the read-in leaves them, and no storage left
// counted at the end.
class Residue_test : public ::testing::Test {
protected:
    void SetUp() override {
        vnt_global::vnt_global_reset();
        // Set after the reset, which starts the globals afresh.
        vnt_global::pi = std::numbers::pi;
    }
    void TearDown() override {
        // The record is emptied before the count is checked, because the arrays of its residues
        // count as storage. Matrices local to the test body are already gone at this point.
        hdlc = vnthdlc_hdlclib::Hdlc_ctrl{};
        EXPECT_EQ(vnt_allocate::counters().storage, 0);
        vnt_global::vnt_global_reset();
    }
};

// Matrix data count from 1 and the vector from 0, so v[0] goes to data(1).
inline Matrix column(const std::vector<double>& v, const char* name = "vector") {
    Matrix m = vnthdlc_matrixlib::matrix_create(static_cast<std::int32_t>(v.size()), 1, name);
    for (std::size_t i = 0; i < v.size(); ++i)
        m.data(static_cast<std::int64_t>(i + 1)) = v[i];
    return m;
}

inline std::vector<double> values(const Matrix& m) {
    return {m.data.flat().begin(), m.data.flat().end()};
}

// The order x, y, z atom by atom is the one that Springs and the Cartesian columns passed to the
// residues use.
inline std::vector<double> flat_xyz(const Molecule& m) {
    std::vector<double> v;
    for (const auto& p : m.r)
        v.insert(v.end(), p.begin(), p.end());
    return v;
}

// The covalent connections and spanning-tree joins of the molecule.
inline Int_matrix bonds(const Molecule& m) {
    // Three consecutive values of the flat list make up one atom's column.
    Matrix xyz = vnthdlc_matrixlib::matrix_create(3, m.natom(), "xyz");
    const std::vector<double> v = flat_xyz(m);
    std::copy(v.begin(), v.end(), xyz.data.flat().begin());
    std::int32_t nconn = 0;
    vnthdlc_hdlclib::Int_list iconn;
    vnthdlc_primitive::connect_prim(m.natom(), m.z, nconn, iconn, xyz);
    // Sized by the count that connect_prim() returns, so just the connections it reports are
    // copied.
    Int_matrix con = vnthdlc_matrixlib::int_matrix_create(2, nconn, "connections");
    for (std::int32_t j = 1; j <= nconn; ++j) {
        con(1, j) = iconn(1, j);
        con(2, j) = iconn(2, j);
    }
    return con;
}

// Residue `id` of the molecule (total connection when `all_pairs`); weights 1 unless given.
inline Residue_type& make_residue(const Molecule& m, std::int32_t id, bool all_pairs = false,
                                  const Matrix& cns = Matrix{}, std::vector<double> weight = {}) {
    // A reference into the global record, so it ends with the next reset_hdlc().
    Residue_type& r = vnthdlc_hdlclib::slot(id);
    // A list that is passed in must have one weight per atom, because all of it is copied into an
    // array of that size.
    if (weight.empty())
        weight.assign(static_cast<std::size_t>(m.natom()), 1.0);
    r.weight.allocate(m.natom());
    std::copy(weight.begin(), weight.end(), r.weight.flat().begin());
    // The empty matrix takes the place of a bond list when total connection is asked for. The
    // weights are already in the residue when hdlc_create() is called.
    Int_matrix con = all_pairs ? Int_matrix{} : bonds(m);
    const Matrix xyz = column(flat_xyz(m), "xyz");
    vnthdlc_hdlclib::hdlc_create(r, xyz, con, cns, id);
    return r;
}

// Primitive values of the residue at x (flat Cartesians), bias step included.
inline std::vector<double> primitives(Residue_type& r, const std::vector<double>& x) {
    // np and the rows of ut size the two results, so the residue must have been built by
    // make_residue() first.
    std::vector<double> p(static_cast<std::size_t>(r.np));
    Matrix q = vnthdlc_matrixlib::matrix_create(r.ut.nrow, 1, "q");
    vnthdlc_hdlclib::coord_cart_to_hdlc(r, column(x), q, p, true);
    return p;
}

inline std::vector<double> hdlc_values(Residue_type& r, const std::vector<double>& x) {
    // The same conversion as in primitives(), which fills both lists; here p is just the room it
    // needs and q is returned.
    std::vector<double> p(static_cast<std::size_t>(r.np));
    Matrix q = vnthdlc_matrixlib::matrix_create(r.ut.nrow, 1, "q");
    vnthdlc_hdlclib::coord_cart_to_hdlc(r, column(x), q, p, true);
    return values(q);
}

// Harmonic springs between every pair of atoms with rest lengths r0 (row-major i < j).
struct Springs {
    std::int32_t n = 0;
    std::vector<double> r0;
    double k = 0.3;

    static double distance(const std::vector<double>& x, std::int32_t i, std::int32_t j) {
        double s = 0.0;
        for (int m = 0; m < 3; ++m) {
            const double d = x[3 * i + m] - x[3 * j + m];
            s += d * d;
        }
        return std::sqrt(s);
    }
    // Rest lengths scaled from the distances of x: scale 1 makes x a stationary point.
    Springs(const std::vector<double>& x, double scale)
        : n(static_cast<std::int32_t>(x.size() / 3)) {
        // This loop fixes the pair numbering: three atoms give (0,1), (0,2), (1,2) as entries 0,
        // 1, 2 of r0. gradient() and hessian() must walk the pairs in the same order.
        for (std::int32_t i = 0; i < n; ++i)
            for (std::int32_t j = i + 1; j < n; ++j)
                r0.push_back(scale * distance(x, i, j));
    }
    std::vector<double> gradient(const std::vector<double>& x) const {
        std::vector<double> g(x.size(), 0.0);
        std::size_t p = 0;
        for (std::int32_t i = 0; i < n; ++i)
            for (std::int32_t j = i + 1; j < n; ++j, ++p) {
                // The spring force divided by the distance, so that multiplying by a coordinate
                // difference gives a gradient component. With k = 0.3, r = 2 and r0 = 1, f is 0.15
                // and a pair along x gets 0.15 * 2 = 0.3. Coinciding atoms would divide by zero.
                const double r = distance(x, i, j), f = k * (r - r0[p]) / r;
                for (int m = 0; m < 3; ++m) {
                    const double d = f * (x[3 * i + m] - x[3 * j + m]);
                    // Equal and opposite shares, so the gradient summed over the atoms is zero, as
                    // a shift of the whole molecule demands.
                    g[3 * i + m] += d;
                    g[3 * j + m] -= d;
                }
            }
        return g;
    }
    std::vector<double> hessian(const std::vector<double>& x) const {
        const std::size_t nc = x.size();
        std::vector<double> h(nc * nc, 0.0);
        std::size_t p = 0;
        for (std::int32_t i = 0; i < n; ++i)
            for (std::int32_t j = i + 1; j < n; ++j, ++p) {
                const double r = distance(x, i, j);
                double u[3];
                for (int m = 0; m < 3; ++m)
                    u[m] = (x[3 * i + m] - x[3 * j + m]) / r;
                for (int a = 0; a < 3; ++a)
                    for (int b = 0; b < 3; ++b) {
                        // Along the pair the stiffness is k; across it, k * (r - r0) / r, which
                        // vanishes at the rest length. For r = 2 and r0 = 1 the second is k / 2.
                        const double block =
                            k * (u[a] * u[b] + (r - r0[p]) / r * ((a == b) - u[a] * u[b]));
                        // Element (3s + a, 3t + b) of the column-wise matrix. With two atoms, nc =
                        // 6, and a = 2, b = 0, at(0, 1) is entry 2 + 3 * 6 = 20.
                        const auto at = [&](std::int32_t s, std::int32_t t) -> double& {
                            return h[static_cast<std::size_t>(3 * s + a) +
                                     static_cast<std::size_t>(3 * t + b) * nc];
                        };
                        // Plus on an atom's own block and minus between the two atoms lets a
                        // common shift cost nothing. The block is symmetric in a and b, so the
                        // whole matrix is symmetric too.
                        at(i, i) += block;
                        at(j, j) += block;
                        at(i, j) -= block;
                        at(j, i) -= block;
                    }
            }
        return h;
    }
};

inline std::vector<double> random_vector(std::size_t n, double length, unsigned seed) {
    // A generator of its own makes the result depend on the seed and not on earlier calls. The
    // standard leaves the distribution's algorithm open, so the digits may differ between
    // libraries.
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::vector<double> v(n);
    double s = 0.0;
    for (double& x : v) {
        x = u(gen);
        s += x * x;
    }
    // Scales the vector to the wanted Euclidean length, with s the sum of squares before scaling.
    for (double& x : v)
        x *= length / std::sqrt(s);
    return v;
}

} // namespace zarku::testing
