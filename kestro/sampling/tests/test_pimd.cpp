// Path integrals with the test playing every bead: the normal-mode matrices against the ring
// matrix's own eigenvectors, the mode round trip, the spring forces against central differences
// of the spring energy, the centroid rescaling, the set-up's masses and shared normal stream, and
// a 32-bead harmonic oscillator whose kinetic estimators give the quantum kinetic energy.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "kestro/core/amoeba_mdin.h"
#include "kestro/core/extra_logical.h"
#include "kestro/core/file_io_dat.h"
#include "kestro/core/lesi.h"
#include "kestro/core/memory.h"
#include "kestro/core/run_options.h"
#include "kestro/methods/method_options.h"
#include "kestro/sampling/pimd.h"
#include "lib/lapack.h"
#include "lib/random.h"
#include "lib/tests/unit_capture.h"

namespace {

using namespace kestro;
namespace pv = pimd_vars;
namespace fpv = full_pimd_vars;
namespace cv = cmd_vars;
using kestro::testing::exit_status_of;
using kestro::testing::Scratch_folder;
using kestro::testing::Unit_capture;
using Vec = std::vector<double>;

// Playing P beads of natom atoms in one process.
void play_beads(std::int32_t p, std::int32_t natom, double temp0 = 300.0) {
    // nbead and nbead_inv have to be set together, since they describe the same count.
    pv::nbead = p;
    pv::nbead_inv = 1.0 / p;
    pv::natomcl = natom;
    pv::itimass = 0;
    run_options::mdr.temp0 = temp0;
    cv::adiab_param = 1.0;
    // An earlier case may have left the array at another size, so it is released before the new
    // allocation. It holds three coordinates per atom for the whole ring: 2 atoms and 8 beads need
    // 48 values. A failed assertion here leaves just this helper, not the calling test.
    fpv::xall.release();
    ASSERT_TRUE(fpv::xall.allocate(3 * std::int64_t{natom} * p));
}

// Beads lie one after another, so bead b, counted from zero, starts at b * n3. They must have
// equal lengths and fit the size given to play_beads.
void put_beads(const std::vector<Vec>& beads) {
    const std::size_t n3 = beads[0].size();
    for (std::size_t b = 0; b < beads.size(); ++b)
        std::copy(beads[b].begin(), beads[b].end(), fpv::xall.data() + b * n3);
}

// Every bead's row of one transform of the beads' values.
template <class F> std::vector<Vec> transform_all(const std::vector<Vec>& in, F transform) {
    // The transforms find the other beads in the shared array, so the whole ring is stored before
    // the first call.
    put_beads(in);
    std::vector<Vec> out(in.size(), Vec(in[0].size()));
    for (std::size_t b = 0; b < in.size(); ++b) {
        // Bead numbers start at one, and this global tells the transform whose row to produce.
        // After the loop it stays at the last bead, and the shared array still holds the input,
        // not the result.
        fpv::mybeadid = static_cast<std::int32_t>(b + 1);
        out[b] = in[b];
        transform(out[b].data());
    }
    return out;
}

// A modes-to-beads transform (modes in, beads out) applied in place to n3 values.
auto to_beads(void (*transform)(const double*, double*), std::size_t n3) {
    return [transform, n3](double* q) {
        // The transform reads one array and writes another; without this copy it would overwrite
        // modes it still has to read.
        const Vec in(q, q + n3);
        transform(in.data(), q);
    };
}

// Every array the set-up allocates, so that a set-up may follow another test's arrays.
void release_all() {
    // play_beads releases just the coordinate array, so the matrices and work arrays are released
    // here as well.
    for (auto* a :
         {&fpv::xall, &pv::tempbuf, &pv::x_centroid, &pv::cartpos, &pv::cartvel, &cv::lambda_nmode,
          &cv::nmode_to_cart, &cv::cart_to_nmode, &cv::fcart_to_fnmode})
        a->release();
}

// Element for bead k and mode m, both counted from one, of a matrix stored by columns. With p = 4,
// k = 2 and m = 3 the index is 2 * 4 + 1 = 9.
double c_of(std::int32_t p, std::int32_t k, std::int32_t m) {
    return cv::nmode_to_cart.data()[(m - 1) * std::int64_t{p} + (k - 1)];
}

class Pimd : public ::testing::Test {
protected:
    // The settings are globals shared by the tests, so they go back to one bead in one process
    // here. The copy numbers, ncopy and adiab_param are not covered; a test that changes those has
    // to restore them itself.
    void TearDown() override {
        fpv::mybeadid = 1;
        pv::nbead = 1;
        pv::nbead_inv = 1.0;
        pv::ipimd = 0;
        pv::itimass = 0;
        release_all();
        parallel_multi::worldrank = 0;
        parallel_multi::worldsize = 1;
        file_io_dat::numgroup = 0;
        amoeba_mdin::iamoeba = 0;
        amoeba_mdin::am_nbead = 1;
        amoeba_mdin::beeman_integrator = 0;
    }
};

TEST_F(Pimd, TwoAndFourBeadMatrices) {
    play_beads(2, 1);
    transformation_matrix(2);
    EXPECT_EQ((Vec{c_of(2, 1, 1), c_of(2, 1, 2), c_of(2, 2, 1), c_of(2, 2, 2)}),
              (Vec{1, 1, 1, -1}));
    // With two beads both neighbours are the same bead, so the ring matrix has rows (2, -2) and
    // (-2, 2) with eigenvalues 0 and 4; times P = 2 this gives 0 and 8.
    EXPECT_EQ((Vec{cv::lambda_nmode(1), cv::lambda_nmode(2)}), (Vec{0, 8}));
    // The inverse is the transpose divided by P. The two-bead matrix is symmetric, so the same
    // index can be used on both sides.
    for (int k = 0; k < 4; ++k)
        EXPECT_DOUBLE_EQ(cv::cart_to_nmode.data()[k], cv::nmode_to_cart.data()[k] / 2);

    play_beads(4, 1);
    transformation_matrix(4);
    const double r = std::numbers::sqrt2;
    // Rows are beads and columns are modes; the squares in each column add up to P = 4.
    const double rows[4][4] = {{1, r, 0, 1}, {1, 0, -r, -1}, {1, -r, 0, 1}, {1, 0, r, -1}};
    for (int k = 1; k <= 4; ++k)
        for (int m = 1; m <= 4; ++m)
            EXPECT_NEAR(c_of(4, k, m), rows[k - 1][m - 1], 1e-15) << k << "," << m;
    // The four-bead ring matrix has eigenvalues 0, 2, 2 and 4, each multiplied by P = 4. The
    // middle pair is degenerate.
    const double lambda4[] = {0, 8, 8, 16};
    for (int m = 1; m <= 4; ++m)
        EXPECT_NEAR(cv::lambda_nmode(m), lambda4[m - 1], 1e-14);
    // The centroid's thermostat frequency is sqrt(P) kT / hbar; adiab_param 1 gives every mode it.
    const double w1 = 2.0 * pimd_boltzmann * 300.0 / pimd_hbar;
    for (const double w : cv::omega_nmode)
        EXPECT_DOUBLE_EQ(w, w1);
    // Halving the parameter doubles the frequency of the last mode and leaves the centroid's as it
    // was.
    cv::adiab_param = 0.5;
    transformation_matrix(4);
    EXPECT_DOUBLE_EQ(cv::omega_nmode[0], w1);
    EXPECT_DOUBLE_EQ(cv::omega_nmode[3], 2 * w1);
    cv::adiab_param = 1.0;
}

// C^T C = P I, and column m of C is an eigenvector of the ring matrix (2 on the diagonal, -1 to
// both neighbours, cyclic) with eigenvalue lambda(m) / P; the eigenvalues, sorted, are LAPACK's.
TEST_F(Pimd, ModesAreTheRingMatrixEigenvectorsUpTo64Beads) {
    // The counts are all even because transformation_matrix refuses odd ones.
    for (const int p : {2, 4, 6, 8, 10, 16, 32, 64}) {
        SCOPED_TRACE(p);
        play_beads(p, 1);
        transformation_matrix(p);
        double worst_orth = 0, worst_eig = 0;
        for (int a = 1; a <= p; ++a)
            for (int b = 1; b <= p; ++b) {
                // The product of columns a and b must be P on the diagonal and zero elsewhere.
                double s = 0;
                for (int k = 1; k <= p; ++k)
                    s += c_of(p, k, a) * c_of(p, k, b);
                worst_orth = std::max(worst_orth, std::abs(s - (a == b ? p : 0)));
            }
        for (int m = 1; m <= p; ++m)
            for (int k = 1; k <= p; ++k) {
                // The ring closes: bead 1 has bead p before it, and bead p is followed by bead 1.
                const int prev = k == 1 ? p : k - 1, next = k == p ? 1 : k + 1;
                // One row of the ring matrix applied to column m, written out without building the
                // matrix.
                const double av = 2 * c_of(p, k, m) - c_of(p, prev, m) - c_of(p, next, m);
                worst_eig =
                    std::max(worst_eig, std::abs(av - cv::lambda_nmode(m) / p * c_of(p, k, m)));
            }
        EXPECT_LT(worst_orth, 1e-12);
        EXPECT_LT(worst_eig, 1e-12);
        Vec ring(static_cast<std::size_t>(p * p), 0.0), w(p), work(10 * p);
        // The entries are accumulated, not assigned: for p = 2 the two springs join the same pair,
        // and the off-diagonal element must reach -2.
        for (int k = 0; k < p; ++k) {
            ring[k * p + k] += 2;
            ring[k * p + (k + 1) % p] -= 1;
            ring[((k + 1) % p) * p + k] -= 1;
        }
        const int lwork = 10 * p;
        int info = 0;
        // The "N" asks for eigenvalues alone, which LAPACK returns in ascending order while
        // overwriting the matrix. The final two ones are the lengths of the character arguments.
        dsyev_("N", "L", &p, ring.data(), &p, w.data(), work.data(), &lwork, &info, 1, 1);
        ASSERT_EQ(info, 0);
        // Matching index by index also requires lambda_nmode to be in ascending order already,
        // because it is not sorted here.
        for (int m = 1; m <= p; ++m)
            EXPECT_NEAR(cv::lambda_nmode(m), p * w[m - 1], 1e-11 * p) << m;
    }
}

TEST_F(Pimd, ModeRoundTripAndTheCentroid) {
    for (const int p : {2, 6}) {
        SCOPED_TRACE(p);
        play_beads(p, 3);
        transformation_matrix(p);
        std::vector<Vec> x(p, Vec(9));
        // Values that differ between beads and between coordinates, so that a mix-up of either
        // index would change the result.
        for (int b = 0; b < p; ++b)
            for (int d = 0; d < 9; ++d)
                x[b][d] = std::sin(1.3 * b + 0.7 * d) + 0.1 * d;
        const auto modes = transform_all(x, trans_pos_cart_to_nmode);
        for (int d = 0; d < 9; ++d) {
            double mean = 0;
            // The first mode is the plain mean of the beads, with no square root of P in it.
            for (int b = 0; b < p; ++b)
                mean += x[b][d] / p;
            EXPECT_NEAR(modes[0][d], mean, 1e-15);
        }
        // Positions and velocities have separate routines for the way back, and both must undo the
        // position transform.
        for (const auto& back : {transform_all(modes, to_beads(trans_pos_nmode_to_cart, 9)),
                                 transform_all(modes, to_beads(trans_vel_nmode_to_cart, 9))})
            for (int b = 0; b < p; ++b)
                for (int d = 0; d < 9; ++d)
                    EXPECT_NEAR(back[b][d], x[b][d], 1e-14);
        // The comparison is exact, so the velocity routine has to give the same rounding as the
        // position routine.
        EXPECT_EQ(transform_all(x, trans_vel_from_cart_to_nmode), modes);
        // Forces go to modes without the 1/P: F_mode = C^T F.
        const auto fm = transform_all(x, trans_frc_cart_to_nmode);
        // The force modes of the same input are therefore P times its position modes: for p = 6 a
        // mode of 0.5 becomes 3.
        for (int b = 0; b < p; ++b)
            for (int d = 0; d < 9; ++d)
                EXPECT_NEAR(fm[b][d], p * modes[b][d], 1e-13);
    }
}

TEST_F(Pimd, OddBeadCountsHaveNoModes) {
    // Three beads are fine for the springs, which other tests use; it is the mode matrix that
    // refuses an odd count.
    play_beads(3, 1);
    Unit_capture log(6);
    EXPECT_EQ(exit_status_of([] { transformation_matrix(3); }), 1);
    EXPECT_NE(log.text().find("even number of beads; nbead = 3"), std::string::npos);
}

TEST_F(Pimd, CentroidVelocitiesGetTemp0AndNoMomentum) {
    play_beads(2, 3, 250.0);
    const Vec mass = {1.0, 12.0, 16.0};
    Vec v = {0.3, -0.1, 0.2, 0.05, 0.02, -0.04, -0.01, 0.03, 0.06};
    const Vec v0 = v;
    // The centroid velocities belong to bead 1, so a call made as bead 2 must leave its values
    // exactly as they were.
    fpv::mybeadid = 2;
    full_scale_vel_centroid(v.data(), mass.data(), 1, 3);
    EXPECT_EQ(v, v0);
    fpv::mybeadid = 1;
    full_scale_vel_centroid(v.data(), mass.data(), 1, 3);
    // p collects the total momentum per direction and k the sum of m v squared, which is twice the
    // kinetic energy.
    double p[3] = {0, 0, 0}, k = 0;
    for (int i = 0; i < 3; ++i)
        for (int c = 0; c < 3; ++c) {
            p[c] += mass[i] * v[3 * i + c];
            k += mass[i] * v[3 * i + c] * v[3 * i + c];
        }
    for (const double pc : p)
        EXPECT_NEAR(pc, 0.0, 1e-14);
    // The temperature counts all nine degrees of freedom, although removing the momentum leaves
    // six of them free.
    EXPECT_NEAR(k / (3 * 3 * pimd_boltzmann), 250.0, 1e-9);
    // With no motion there is no kinetic energy to scale from; a division by it would leave values
    // that fail this exact comparison.
    Vec still(9, 0.0);
    full_scale_vel_centroid(still.data(), mass.data(), 1, 3);
    EXPECT_EQ(still, Vec(9, 0.0));
}

// Sum over beads of espring for the beads' positions, with no physical force.
double ring_energy(const std::vector<Vec>& x, const Vec& mass) {
    // The coordinates given here stay in the shared array, and mybeadid stays at the last bead, so
    // a caller that goes on with other positions has to store them again.
    put_beads(x);
    double total = 0;
    for (std::size_t b = 0; b < x.size(); ++b) {
        fpv::mybeadid = static_cast<std::int32_t>(b + 1);
        Vec f(x[b].size(), 0.0);
        double es = 0, ev = 0, dvdl = 0;
        pimd_full_spring_force(x[b].data(), f.data(), mass.data(), es, ev, dvdl);
        // Each bead reports its own share of the spring energy, so the sum over beads is the
        // energy of the whole ring.
        total += es;
    }
    return total;
}

TEST_F(Pimd, SpringForcesAreTheRingEnergysCentralDifferences) {
    const Vec mass = {1.008, 15.999};
    // Three beads are included because the springs, unlike the normal modes, work for odd counts.
    for (const int p : {3, 4, 8}) {
        SCOPED_TRACE(p);
        play_beads(p, 2, 120.0);
        std::vector<Vec> x(p, Vec(6));
        for (int b = 0; b < p; ++b)
            for (int d = 0; d < 6; ++d)
                x[b][d] = 0.05 * std::cos(2.1 * b + 1.1 * d) + d;
        put_beads(x);
        for (int b = 0; b < p; ++b) {
            fpv::mybeadid = b + 1;
            Vec f(6, 0.0);
            // dvdl starts at one so that the zero checked below must have been written by the
            // routine.
            double es = 0, ev = 0, dvdl = 1;
            pimd_full_spring_force(x[b].data(), f.data(), mass.data(), es, ev, dvdl);
            EXPECT_EQ(dvdl, 0.0);
            for (int d = 0; d < 6; ++d) {
                const double h = 1e-5;
                auto plus = x, minus = x;
                plus[b][d] += h;
                minus[b][d] -= h;
                // The spring energy is quadratic in the coordinates, so a central difference has
                // no truncation error and rounding is what the tolerance has to cover.
                const double fd = -(ring_energy(plus, mass) - ring_energy(minus, mass)) / (2 * h);
                EXPECT_NEAR(f[d], fd, 1e-6 * std::max(1.0, std::abs(fd))) << b << "," << d;
            }
            // ring_energy left displaced beads in the shared array; without this the next bead's
            // force would be taken from the wrong ring.
            put_beads(x);
        }
    }
}

TEST_F(Pimd, OneAndTwoBeadSprings) {
    const Vec mass = {2.0};
    const double kt = pimd_boltzmann * 300.0;
    play_beads(1, 1);
    const Vec x = {0.4, -0.2, 1.1};
    put_beads({x});
    // Forces already present must survive unchanged, as a single bead has no neighbour to pull on
    // it.
    Vec f = {0.5, 0.25, -1.0};
    const Vec f0 = f;
    // The energy and virial start at one to show that the routine sets them to zero.
    double es = 1, ev = 1, dvdl = 0;
    pimd_full_spring_force(x.data(), f.data(), mass.data(), es, ev, dvdl);
    EXPECT_EQ(f, f0);
    EXPECT_EQ(es, 0.0);
    EXPECT_EQ(ev, 0.0);
    EXPECT_EQ((Vec(pv::x_centroid.begin(), pv::x_centroid.end())), x);
    // Minus the sum of force times position: 0.2 - 0.05 - 1.1 = -0.95, so the expected value is
    // 0.95.
    EXPECT_DOUBLE_EQ(pv::eimp_virial, -(0.5 * 0.4 - 0.25 * 0.2 - 1.1));

    play_beads(2, 1);
    const Vec y = {0.1, 0.3, 0.9};
    put_beads({x, y});
    // The spring constant per unit mass, P (kT / hbar) squared, with P = 2.
    const double c = 2 * (kt / pimd_hbar) * (kt / pimd_hbar);
    for (int b = 1; b <= 2; ++b) {
        fpv::mybeadid = b;
        const Vec& me = b == 1 ? x : y;
        const Vec& other = b == 1 ? y : x;
        Vec g(3, 0.0);
        pimd_full_spring_force(me.data(), g.data(), mass.data(), es, ev, dvdl);
        double sq = 0;
        for (int d = 0; d < 3; ++d) {
            // The other bead is both the previous and the next neighbour, so its pull counts
            // twice.
            EXPECT_NEAR(g[d], -2 * mass[0] * c * (me[d] - other[d]), 1e-12);
            sq += (me[d] - other[d]) * (me[d] - other[d]);
        }
        // Each bead carries one spring's energy, half of c m d squared. The two together give c m
        // d squared, whose derivative is the doubled force checked above.
        EXPECT_NEAR(es, 0.5 * c * mass[0] * sq, 1e-12);
    }
}

// The same springs over LES copies: four copies of one atom between two plain atoms.
TEST_F(Pimd, CopySpringsMatchTheRingOfBeads) {
    const std::int32_t natom = 6;
    memory_module::memory.natom = natom;
    memory_module::memory.ncopy = 4;
    auto& cnum = les::lesi.les_cnum;
    // cnum is a reference into the module, so a copy is needed to put the old numbers back at the
    // end.
    const auto saved = cnum;
    // Zero marks a plain atom. Atoms 1 to 4, counted from zero, are the four copies and atoms 0
    // and 5 have none.
    cnum = {0, 1, 2, 3, 4, 0};
    const Vec mass = {12.0, 1.0, 1.0, 1.0, 1.0, 16.0};
    Vec x(18);
    for (int d = 0; d < 18; ++d)
        x[d] = std::sin(0.9 * d);
    Vec f(18, 0.0);
    double es = 0, ev = 0, dvdl = 0;
    // Must equal the default temperature of play_beads below, since the spring constant depends on
    // it and the two results are compared.
    run_options::mdr.temp0 = 300.0;
    pimd_part_spring_force(x.data(), f.data(), mass.data(), es, ev, dvdl);
    // The copies' springs are the full layout's with the copies as beads.
    play_beads(4, 1);
    std::vector<Vec> beads(4);
    // Copy k of the atom sits at index k + 1, just after the first plain atom, and becomes bead k
    // + 1 of the ring.
    for (int k = 0; k < 4; ++k)
        beads[k] = Vec(x.begin() + 3 * (k + 1), x.begin() + 3 * (k + 2));
    put_beads(beads);
    double total = 0;
    for (int k = 0; k < 4; ++k) {
        fpv::mybeadid = k + 1;
        Vec g(3, 0.0);
        double e = 0, v = 0, l = 0;
        // The mass array starts at the copied atom, so the single atom of each bead has mass 1.
        pimd_full_spring_force(beads[k].data(), g.data(), &mass[1], e, v, l);
        total += e;
        for (int d = 0; d < 3; ++d)
            EXPECT_NEAR(f[3 * (k + 1) + d], g[d], 1e-12);
    }
    EXPECT_NEAR(es, total, 1e-12);
    // These are the coordinates of the two plain atoms, to which no spring may add a force.
    for (int d : {0, 1, 2, 15, 16, 17})
        EXPECT_EQ(f[d], 0.0);
    cnum = saved;
    memory_module::memory.ncopy = 0;
}

// The copies' springs against central differences of their own energy, which is the ring's by
// hand with no division by the bead count: two copied atoms of different masses between plain
// atoms, the forces added to those already there.
TEST_F(Pimd, CopySpringForcesAreTheirEnergysCentralDifferences) {
    const auto cnum_before = les::lesi.les_cnum;
    for (const std::int32_t p : {2, 4, 5}) {
        SCOPED_TRACE(p);
        // The layout is a plain atom, p copies, a plain atom, p copies, a plain atom. For p = 2
        // the numbers are 0, 1, 2, 0, 1, 2, 0.
        std::vector<std::int32_t> cnum = {0};
        Vec mass = {12.0};
        for (const double m : {1.008, 2.014}) {
            for (std::int32_t k = 1; k <= p; ++k) {
                cnum.push_back(k);
                mass.push_back(m);
            }
            cnum.push_back(0);
            mass.push_back(16.0);
        }
        const std::int32_t natom = static_cast<std::int32_t>(cnum.size());
        memory_module::memory.natom = natom;
        memory_module::memory.ncopy = p;
        les::lesi.les_cnum = cnum;
        run_options::mdr.temp0 = 250.0;
        Vec x(3 * natom), f0(3 * natom);
        for (int d = 0; d < 3 * natom; ++d) {
            // The integer division gives the three coordinates of an atom the same offset, so
            // neighbouring atoms lie about 0.4 apart.
            x[d] = 0.07 * std::sin(1.3 * d) + 0.4 * (d / 3);
            // Nonzero starting forces tell adding apart from overwriting; they are subtracted
            // again before the comparison.
            f0[d] = std::cos(0.7 * d);
        }
        // Returns the energy and adds the forces to f, so the same call serves for the analytic
        // forces and for the displaced energies.
        const auto spring = [&](const Vec& at, Vec& f) {
            double es = 0, ev = 0, dvdl = 0;
            pimd_part_spring_force(at.data(), f.data(), mass.data(), es, ev, dvdl);
            return es;
        };
        Vec f = f0;
        const double es = spring(x, f);
        const double kt = pimd_boltzmann * 250.0;
        double by_hand = 0;
        for (std::int32_t i = 0; i < natom; ++i) {
            if (cnum[i] == 0)
                continue;
            // The last copy is joined back to the first: with p = 4, the copy numbered 4 at index
            // 4 has its neighbour at 4 - 4 + 1 = 1.
            const std::int32_t next = cnum[i] == p ? i - p + 1 : i + 1;
            for (int d = 0; d < 3; ++d)
                by_hand += 0.5 * mass[i] * p * (kt / pimd_hbar) * (kt / pimd_hbar) *
                           std::pow(x[3 * i + d] - x[3 * next + d], 2);
        }
        EXPECT_NEAR(es, by_hand, 1e-12 * by_hand);
        const double h = 1e-5;
        for (int d = 0; d < 3 * natom; ++d) {
            // The scratch array takes the forces of the displaced positions, which are never read.
            Vec plus = x, minus = x, scratch(3 * natom, 0.0);
            plus[d] += h;
            minus[d] -= h;
            const double fd = -(spring(plus, scratch) - spring(minus, scratch)) / (2 * h);
            EXPECT_NEAR(f[d] - f0[d], fd, 1e-6 * std::max(1.0, std::abs(fd))) << "coordinate " << d;
        }
    }
    les::lesi.les_cnum = cnum_before;
    memory_module::memory.ncopy = 0;
}

TEST_F(Pimd, VectorRoutines) {
    // Squared norms of exactly 1e-6 in binary: not above the limit.
    for (Vec v : {Vec{0.0006, 0.0008, 0.0}, Vec{0.001, 0.0, 0.0}}) {
        // Checks that the squares really add up to the limit in double arithmetic; otherwise the
        // case would not test the boundary. A vector at the limit is set to zero instead of being
        // scaled to unit length.
        ASSERT_EQ(v[0] * v[0] + v[1] * v[1], 1.0e-6);
        pimd_vectors::normalize(v.data(), 3);
        EXPECT_EQ(v, Vec(3, 0.0));
    }
    Vec u = {3.0, 4.0};
    pimd_vectors::normalize(u.data(), 2);
    EXPECT_EQ(u, (Vec{0.6, 0.8}));
    const Vec src = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    Vec dst(9, 0.0);
    pimd_vectors::dispatch3(2, 1, 2, 2, 1, src.data(), dst.data());
    // The first and third triples of the source land in the second and third places, and the first
    // place of the target keeps its zeros.
    EXPECT_EQ(dst, (Vec{0, 0, 0, 1, 2, 3, 7, 8, 9}));
    const Vec rz = {0, 1, 0, -1, 0, 0, 0, 0, 1}; // 90 degrees about z, by columns
    Vec pts = {1, 0, 0, 0, 2, 5};
    pimd_vectors::rotate(rz.data(), 2, pts.data());
    // Read by columns, the matrix sends x to y and y to minus x. The point (0, 2, 5) therefore
    // becomes (-2, 0, 5), with z unchanged.
    EXPECT_EQ(pts, (Vec{0, 1, 0, -2, 0, 5}));
}

TEST_F(Pimd, ReplicaReportAndNebArrays) {
    neb_vars::neb_nrg_all = {-10.5, -11.25};
    Unit_capture out(9);
    pimd_neb_energy_report(9);
    EXPECT_EQ(out.text(), "NEB replicate breakdown:\nEnergy for replicate   1 =      -10.5000\n"
                          "Energy for replicate   2 =      -11.2500\n"
                          "Total Energy of replicates =      -21.7500\n");
    memory_module::memory.natom = 4;
    file_io_dat::numgroup = 2;
    parallel_multi::worldsize = 2;
    parallel_multi::worldrank = 1;
    neb_init();
    // With one process per group, process 1 plays bead 2. The tangents have three components for
    // each of the 4 atoms, hence 12 values.
    EXPECT_EQ(fpv::mybeadid, 2);
    EXPECT_EQ(neb_vars::tangents.size(), 12);
    neb_finalize();
    Unit_capture log(6);
    // The first finalize released the array, so a second one has nothing to release and must stop
    // with a report.
    EXPECT_EQ(exit_status_of([] { neb_finalize(); }), 1);
    EXPECT_NE(log.text().find("the array tangents is not allocated"), std::string::npos);
}

// The set-up of bead b of P (process b - 1 of P): the velocities it drew and where it left the
// normal stream.
struct Set_up {
    Vec v, mass;
    random::Rand_gen_state after;
    double tmass;
};
Set_up set_up(std::int32_t ipimd, std::int32_t p, std::int32_t rank, const Vec& mass) {
    // Arrays from an earlier set-up go first, so that one test can call this repeatedly with
    // different bead counts.
    release_all();
    file_io_dat::numgroup = p;
    parallel_multi::worldsize = p;
    parallel_multi::worldrank = rank;
    file_io_dat::pimdout = "pimdout";
    file_io_dat::owrite = "R";
    run_options::mdi.irest = 0;
    run_options::mdr.temp0 = 300.0;
    cv::adiab_param = 1.0;
    // Seeding with the same number in each call is what lets the velocities and final states of
    // separate set-ups be compared.
    random::vxrset(2024);
    Set_up s;
    // The set-up changes the masses in place, so it works on a copy and the caller's stay as
    // given.
    s.mass = mass;
    Vec winv(mass.size());
    s.v.assign(3 * mass.size(), 0.0);
    Unit_capture log(6);
    pimd_init(static_cast<std::int32_t>(mass.size()), s.mass.data(), winv.data(), s.v.data(),
              ipimd);
    // The generator state and the total mass are read before the finalize call, so they are those
    // the set-up itself left.
    s.after = random::default_rand_gen;
    s.tmass = run_options::mdr.tmass;
    pimd_finalize(ipimd);
    // The report unit is closed by hand so that the next set-up finds it free.
    units::close(pimd_report_unit);
    return s;
}

TEST_F(Pimd, EveryBeadDrawsItsOwnStretchOfOneStream) {
    Scratch_folder folder("pimd_setup");
    const Vec mass = {12.0, 1.008};
    const double kt = pimd_boltzmann * 300.0;
    for (const int p : {1, 2, 4}) {
        SCOPED_TRACE(p);
        // The stream a run over every bead would draw.
        random::vxrset(2024);
        // Two atoms with three components take six numbers per bead, so p beads take 6 * p.
        Vec stream(6 * p);
        for (double& g : stream)
            random::gauss(0.0, 1.0, g);
        const random::Rand_gen_state end = random::default_rand_gen;
        for (int b = 1; b <= p; ++b) {
            const Set_up s = set_up(pv::pripimd, p, b - 1, mass);
            EXPECT_EQ(fpv::mybeadid, b);
            // The stream ends at the same point for each bead, as if all beads had been drawn.
            // This keeps the generators of the separate processes in step after the set-up.
            EXPECT_EQ(s.after.table, end.table);
            EXPECT_EQ(s.after.lag_first, end.lag_first);
            // The total stays that of one physical system, 12 + 1.008, although the bead masses
            // are divided by p.
            EXPECT_DOUBLE_EQ(s.tmass, 13.008);
            for (int i = 0; i < 2; ++i) {
                EXPECT_DOUBLE_EQ(s.mass[i], mass[i] / p);
                for (int c = 0; c < 3; ++c)
                    EXPECT_NEAR(s.v[3 * i + c],
                                stream[6 * (b - 1) + 3 * i + c] * std::sqrt(kt * p / mass[i]),
                                1e-15);
            }
        }
    }
    EXPECT_TRUE(std::filesystem::exists("pimdout"));
    // Normal modes: bead 2 of 2 carries the mass times lambda(2) = 8.
    const Set_up nm = set_up(pv::nmpimd, 2, 1, mass);
    // 12 * 8 = 96, with no division by the number of beads.
    EXPECT_DOUBLE_EQ(nm.mass[0], 96.0);
}

// AMOEBA beads in one process: nbead from the bead count, the atoms of one bead, and each
// bead's velocities those its own process would draw in the full layout, in A/ps when the
// Beeman loop moves them; primitive masses a P-th, the total that of one system. Refused: more
// than one process group, an atom count that is not a whole number of beads, normal modes.
TEST_F(Pimd, AmoebaBeadsInOneProcessDrawWhatTheirProcessesWould) {
    Scratch_folder folder("pimd_beads");
    const Vec mass = {12.0, 1.008};
    for (const int p : {2, 4})
        for (const int beeman : {0, 1}) {
            SCOPED_TRACE("beads " + std::to_string(p) + ", beeman " + std::to_string(beeman));
            // These reference set-ups run as separate processes in the full layout, so they must
            // be made before the AMOEBA settings are switched on.
            std::vector<Set_up> own;
            for (int b = 0; b < p; ++b)
                own.push_back(set_up(pv::pripimd, p, b, mass));
            amoeba_mdin::iamoeba = 1;
            amoeba_mdin::am_nbead = p;
            amoeba_mdin::beeman_integrator = beeman;
            Vec all;
            for (int b = 0; b < p; ++b)
                all.insert(all.end(), mass.begin(), mass.end());
            // One process receives all the beads at once, as p copies of the atoms one after
            // another.
            const Set_up s = set_up(pv::pripimd, 1, 0, all);
            EXPECT_EQ(pv::nbead, p);
            EXPECT_EQ(pv::natomcl, 2);
            EXPECT_EQ(fpv::mybeadid, 1);
            EXPECT_DOUBLE_EQ(s.tmass, 13.008);
            const double unit = beeman == 1 ? 20.455 : 1.0;
            for (int b = 0; b < p; ++b)
                for (int k = 0; k < 6; ++k) {
                    // k runs over the six components of a bead and k / 3 selects the atom: b = 1
                    // and k = 4 give mass index 3, the second atom of the second bead.
                    EXPECT_DOUBLE_EQ(s.mass[2 * b + k / 3], mass[k / 3] / p);
                    EXPECT_NEAR(s.v[6 * b + k], unit * own[b].v[k], 1e-14) << b << " " << k;
                }
            // The single process draws as many numbers as the separate ones each step through, so
            // the generators end alike.
            EXPECT_EQ(s.after.table, own[0].after.table);
            // Switched off inside the loop because the next round begins with reference set-ups
            // that need the plain layout.
            amoeba_mdin::iamoeba = 0;
            amoeba_mdin::am_nbead = 1;
            amoeba_mdin::beeman_integrator = 0;
        }

    struct Case {
        const char* name;
        std::int32_t ipimd, groups, natom;
        const char* message;
    } cases[] = {
        {"groups", pv::pripimd, 2, 4,
         "are all moved by one process group; the run has numgroup = 2"},
        {"atoms", pv::rpmd, 1, 3, "natom = 3 is not a whole number of beads"},
        {"modes", pv::nmpimd, 1, 4, "have no normal-mode path integrals (ipimd = 2)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        release_all();
        amoeba_mdin::iamoeba = 1;
        amoeba_mdin::am_nbead = 2;
        file_io_dat::numgroup = c.groups;
        parallel_multi::worldsize = c.groups;
        file_io_dat::pimdout = "pimdout";
        Vec m(static_cast<std::size_t>(c.natom), 12.0), winv(m.size()), v(3 * m.size());
        Unit_capture log(6);
        EXPECT_EQ(
            exit_status_of([&] { pimd_init(c.natom, m.data(), winv.data(), v.data(), c.ipimd); }),
            1);
        EXPECT_NE(log.text().find(" pimd_init: AMOEBA beads (am_nbead = 2)"), std::string::npos)
            << log.text();
        EXPECT_NE(log.text().find(c.message), std::string::npos) << log.text();
        // exit_status_of hands control back after the refusal, so arrays allocated before the stop
        // may remain. They are released here, and the report unit closed, so that the next case
        // starts afresh.
        for (auto* a : {&pv::tempbuf, &pv::x_centroid, &fpv::xall})
            a->release();
        if (units::is_open(pimd_report_unit))
            units::close(pimd_report_unit);
    }
}

TEST_F(Pimd, SetUpRefusals) {
    Scratch_folder folder("pimd_refuse");
    const Vec mass = {12.0};
    file_io_dat::pimdout = "pimdout";
    file_io_dat::owrite = "R";
    struct Case {
        const char* name;
        std::int32_t ipimd, groups, processes;
        double adiab;
        const char* message;
    } cases[] = {
        {"processes", 1, 2, 3, 1.0, "the run's 3 processes cannot form 2 groups"},
        {"odd", pv::nmpimd, 1, 1, 1.0, "need an even number of beads; nbead = 1"},
        {"adiab", 1, 1, 1, 0.5, "Stop. For ipimd = "},
        {"cmd_adiab", pv::cmd, 2, 2, 1.5, "Stop. adiab_param must be <= 1.d0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        file_io_dat::numgroup = c.groups;
        parallel_multi::worldsize = c.processes;
        cv::adiab_param = c.adiab;
        Vec m = mass, winv(1), v(3);
        Unit_capture log(6);
        EXPECT_EQ(exit_status_of([&] { pimd_init(1, m.data(), winv.data(), v.data(), c.ipimd); }),
                  1);
        EXPECT_NE(log.text().find(c.message), std::string::npos) << log.text();
        // A refusal can come after some arrays are allocated and the report unit is open, so both
        // are cleared before the next row.
        for (auto* a : {&pv::tempbuf, &pv::x_centroid, &fpv::xall})
            a->release();
        if (units::is_open(pimd_report_unit))
            units::close(pimd_report_unit);
    }
    // The fixture does not reset this parameter, so the last row's 1.5 would otherwise remain for
    // later code.
    cv::adiab_param = 1.0;
}

// One atom in a 3-D well with beta hbar omega = 4 as 32 beads: Langevin dynamics of the ring's
// normal modes (each non-centroid mode with the mass scaled by its eigenvalue) through the
// transforms and springs. The primitive and centroid-virial estimators give the quantum kinetic
// energy (hbar omega / 4) coth(beta hbar omega / 2) per degree of freedom.
TEST_F(Pimd, HarmonicOscillatorKineticEstimators) {
    const int p = 32;
    // This temperature makes kT / hbar equal to 1, so omega is 4 and beta hbar omega is 4 as well.
    const double temp0 = pimd_hbar / pimd_boltzmann; // kT / hbar = 1
    const double kt = pimd_boltzmann * temp0, omega = 4.0 * kt / pimd_hbar, m = 2.0;
    const double k = m * omega * omega;
    play_beads(p, 1, temp0);
    transformation_matrix(p);
    // The classical kinetic energy of one atom, three times kT / 2, which both estimators start
    // from.
    pv::equal_part = 1.5 * kt;
    Vec mode_mass(p);
    // The centroid has eigenvalue zero and keeps the plain mass, since a scaled mass of zero would
    // be divided by below. For the other modes the scaling cancels the eigenvalue in the spring
    // force, leaving a common ring frequency of sqrt(32), about 5.7, so one time step suits them
    // all.
    for (int b = 0; b < p; ++b)
        mode_mass[b] = b == 0 ? m : m * cv::lambda_nmode(b + 1);
    std::vector<Vec> q(p, Vec(3, 0.0)), u(p, Vec(3, 0.0)), fm;
    const Vec mass = {m};
    double espring_sum = 0, evirial_sum = 0;
    const auto forces = [&] {
        const auto x = transform_all(q, to_beads(trans_pos_nmode_to_cart, 3));
        // transform_all left the modes in the shared array, while the springs need the beads'
        // positions there.
        put_beads(x);
        std::vector<Vec> f(p, Vec(3));
        espring_sum = evirial_sum = 0;
        for (int b = 0; b < p; ++b) {
            fpv::mybeadid = b + 1;
            // Each bead feels a P-th of the well's force; the spring routine then adds the ring's
            // force to it.
            for (int d = 0; d < 3; ++d)
                f[b][d] = -k * x[b][d] / p;
            double es = 0, ev = 0, dvdl = 0;
            pimd_full_spring_force(x[b].data(), f[b].data(), mass.data(), es, ev, dvdl);
            espring_sum += es;
            evirial_sum += ev;
        }
        // The forces are gathered for the whole ring before the transform, because each mode's
        // force is a sum over the beads.
        fm = transform_all(f, trans_frc_cart_to_nmode);
    };
    random::vxrset(31);
    const double dt = 0.15, gamma = 4.0;
    // The share of the velocity kept by the friction over a full step, exp(-0.6) or about 0.55.
    const double c1 = std::exp(-gamma * dt);
    // The first half kick already needs forces for the starting positions.
    forces();
    double prim = 0, cvir = 0;
    long samples = 0;
    const int equilibration = 2000, steps = 200000;
    for (int step = 0; step < equilibration + steps; ++step) {
        // BAOAB: half kick, half drift, friction and noise, half drift, forces, half kick.
        for (int b = 0; b < p; ++b)
            for (int d = 0; d < 3; ++d) {
                u[b][d] += 0.5 * dt * fm[b][d] / mode_mass[b];
                q[b][d] += 0.5 * dt * u[b][d];
                double g = 0;
                random::gauss(0.0, 1.0, g);
                // The noise restores exactly the variance that the friction removes: c1 squared
                // plus (1 - c1 squared) is one, so kT / mass is kept for each mode.
                u[b][d] = c1 * u[b][d] + std::sqrt((1 - c1 * c1) * kt / mode_mass[b]) * g;
                q[b][d] += 0.5 * dt * u[b][d];
            }
        // The forces must be renewed after both half drifts and before the closing half kick; the
        // opening kick of the next step then reuses them.
        forces();
        for (int b = 0; b < p; ++b)
            for (int d = 0; d < 3; ++d)
                u[b][d] += 0.5 * dt * fm[b][d] / mode_mass[b];
        if (step >= equilibration) {
            // The primitive estimator is P * 3/2 kT minus the ring's spring energy, divided by
            // three for one degree of freedom. It is a difference of large numbers, so it needs
            // many samples.
            prim += (p * pv::equal_part - espring_sum) / 3.0;
            // The centroid-virial estimator adds the summed virial to the classical 3/2 kT, again
            // per degree of freedom.
            cvir += (pv::equal_part + evirial_sum) / 3.0;
            ++samples;
        }
    }
    const double hw = pimd_hbar * omega;
    // With hbar omega = 4 kT this is kT / tanh(2), about 1.037 kT. That is more than twice the
    // classical kT / 2, so a ring behaving classically would miss the 2 percent tolerance by far.
    const double exact = hw / 4.0 / std::tanh(hw / (2.0 * kt));
    EXPECT_NEAR(prim / samples, exact, 0.02 * exact);
    EXPECT_NEAR(cvir / samples, exact, 0.02 * exact);
}

} // namespace
