// The QM-MM core Hamiltonian and its pair store: far charges against the point-multipole limits
// (hydrogen exactly, heavy atoms to 1/r^2), the frame of an s,p atom against a rotation of the
// on-axis block, the switching function and the switched-off limit, the Gaussian and PM3/MM*
// core terms by hand, the store on and off, and the store's capacity rule.
#include "xjq/qm2_hcore_qmmm.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "kestro/qmmm/abfqmmm_module.h"
#include "lib/tests/unit_capture.h"
#include "xjq/qm2_calc_rij_and_eqns.h"
#include "xjq/qm2_load_params_and_allocate.h"
#include "xjq/tests/nddo_region.h"

namespace kestro {
namespace {

using qmmm_module::qm2_params;
using qmmm_module::qm2_rij_eqns;
using qmmm_module::qm2_struct;
using qmmm_module::qmmm_nml;
using qmmm_module::qmmm_struct;

// Bohr radii per Angstrom, the reciprocal of the 0.529177249 used further down. Coordinates here
// are in Angstrom, while the multipole distances and radii are in bohr, so a distance is
// multiplied by this before the two are combined.
constexpr double bohr = 1.8897259885789233;
const std::vector<double> water_xyz = {0, 0, 0, 0.9572, 0, 0, -0.2400, 0.9266, 0};

// A set-up region; false (with the log) when the set-up stopped.
::testing::AssertionResult region(const std::vector<std::int32_t>& z,
                                  const std::vector<double>& xyz, const char* method, int spin = 1,
                                  int qmmm_int = 1) {
    qmmm_test::set_region(z, xyz, method, 0, spin);
    // Has to be in place before the set-up runs, so that the parameters are loaded for the chosen
    // interface.
    qmmm_nml.qmmm_int = qmmm_int;
    testing::Unit_capture quiet(6);
    const int status = testing::exit_status_of([] { qm2_load_params_and_allocate(1); });
    // A status of -1 means that the set-up returned normally; another value is the code it stopped
    // with.
    if (status != -1)
        return ::testing::AssertionFailure() << quiet.text();
    return ::testing::AssertionSuccess();
}

// The one-electron matrix as a packed lower triangle (row by row, diagonal last in each row) and
// the core energy that goes with it.
struct Result {
    std::vector<double> h;
    double e = 0;
};

// The QM-MM terms alone for the charges (x, y, z, q per entry), through the records.
Result qmmm_terms(const std::vector<double>& xyzq, const std::vector<std::int32_t>& mm_z = {}) {
    const int npairs = static_cast<int>(xyzq.size() / 4);
    auto& rs = qmmm_struct;
    // The records must describe the same charge list as xyzq, because the routines below read the
    // pair count and the MM elements from them. mm_z may be left empty, but must not hold more
    // than npairs entries.
    rs.qm_mm_pair_count = npairs;
    rs.pair_mm_atomic_numbers.release();
    rs.pair_mm_atomic_numbers.allocate(npairs);
    for (int j = 0; j < static_cast<int>(mm_z.size()); ++j)
        rs.pair_mm_atomic_numbers(j + 1) = mm_z[static_cast<std::size_t>(j)];
    rs.switch_factors.release();
    rs.switch_factors.allocate(rs.nquant_plus_nlink);
    const int n = rs.nquant_plus_nlink;
    // Makes the pair store size itself afresh for this list. Without it, the capacity left by an
    // earlier call would decide the outcome, since a later call with fewer pairs keeps the larger
    // store.
    rs.rij_eqns_first_call = 1;
    qm2_calc_rij_and_eqns({rs.qm_positions.data(), 3 * static_cast<std::size_t>(n)}, n, xyzq,
                          n + npairs, npairs);
    Result r;
    // Starting from zero leaves the QM-MM terms alone in h, without orbital energies or QM-QM
    // parts.
    r.h.assign(static_cast<std::size_t>(qm2_struct.packed_size), 0.0);
    qm2_hcore_qmmm(r.h, r.e, xyzq);
    // With switching on, h is not complete until the per-atom switch factors have been added, so
    // this step has to follow qm2_hcore_qmmm.
    if (qmmm_nml.qmmm_switch != 0)
        qm2_hcore_add_switched(r.h, {rs.switch_factors.data(), static_cast<std::size_t>(n)});
    return r;
}

// Energy of the terms at the density p (packed).
double energy(const Result& r, const std::vector<double>& p) {
    double e = r.e;
    int k = 0;
    // k runs through the packed triangle in storage order. An off-diagonal element is stored once
    // but stands for both (i,j) and (j,i), hence the factor 2: two orbitals give p0 h0 + 2 p1 h1 +
    // p2 h2 on top of the core energy.
    for (int i = 1; i <= qm2_struct.norbs; ++i)
        for (int j = 1; j <= i; ++j, ++k)
            e += (i == j ? 1.0 : 2.0) * p[static_cast<std::size_t>(k)] *
                 r.h[static_cast<std::size_t>(k)];
    return e;
}

// A density with populations on the diagonal and s-p mixing on the first atom.
std::vector<double> density() {
    // The energy is linear in the density, so a made-up one is a valid probe. For water the
    // diagonal runs from 0.9 to 1.4, which puts 4.2 electrons on oxygen and 1.3 and 1.4 on the
    // hydrogens, so no atom comes out neutral and no net charge drops out of the comparisons.
    std::vector<double> p(static_cast<std::size_t>(qm2_struct.packed_size), 0.0);
    for (int i = 1; i <= qm2_struct.norbs; ++i)
        p[static_cast<std::size_t>(i * (i + 1) / 2 - 1)] = 0.8 + 0.1 * i;
    // These elements exist just for an s,p atom. The s-p ones give it a dipole, which is the
    // leading difference from a point charge at long range; in a region that starts with hydrogen
    // the same indices would belong to other atoms.
    if (qm2_params.atom_norbs(1) == 4) {
        p[1] = 0.2;  // (px, s)
        p[3] = -0.1; // (py, s)
        p[6] = 0.15; // (pz, s)
        p[4] = 0.05; // (py, px)
    }
    return p;
}

double distance(const double* a, const double* b) {
    return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) +
                     (a[2] - b[2]) * (a[2] - b[2]));
}

class Qmmm : public ::testing::Test {
protected:
    // The region and the adaptive flag live in global records that outlast a test. The clean-up
    // also runs when an ASSERT leaves the test early, so the next one does not inherit them.
    void TearDown() override {
        qmmm_test::release_region();
        abfqmmm_module::abfqmmm_param.abfqmmm = 0;
    }
};

TEST_F(Qmmm, FarChargesOnHydrogensAreScreenedPointCharges) {
    ASSERT_TRUE(region({1, 1}, {0, 0, 0, 0.3, 0.5, 0.4}, "PM3"));
    const std::vector<double> charges = {11, 2, 3, 0.4, -3, -12, 1, -0.7, 4, 6, -13, 1.1};
    const Result r = qmmm_terms(charges);
    // The diagonal gives net charges of 0.1 and -0.1. The 0.3 between the two atoms is absent from
    // the expected sum: the field of the charges acts within one atom's block, so a coupling
    // between atoms would show up as an error here.
    const std::vector<double> p = {0.9, 0.3, 1.1};
    double want = 0;
    for (int i = 1; i <= 2; ++i)
        for (int j = 0; j < 3; ++j) {
            const double rb =
                bohr * distance(&qmmm_struct.qm_positions(3 * i - 2), &charges[4 * j]);
            // Each atom has six multipole entries, the third being the additive radius of its
            // monopole: entry 3 for the first atom, 9 for the second. At these distances of 11 A
            // and more the exponential core terms have died out, so the screened charges are the
            // whole energy.
            const double rho = qm2_params.atom_multipole(6 * (i - 1) + 3);
            want += charges[4 * j + 3] * (1.0 - p[static_cast<std::size_t>(i * (i + 1) / 2 - 1)]) *
                    27.21 / std::sqrt(rb * rb + rho * rho);
        }
    EXPECT_NEAR(energy(r, p), want, 1e-10 * std::abs(want));
}

TEST_F(Qmmm, FarChargesOnHeavyAtomsApproachMullikenChargesAsOneOverRSquared) {
    ASSERT_TRUE(region({8, 1, 1}, water_xyz, "AM1"));
    const std::vector<double> p = density();
    const std::vector<double> q = qmmm_test::net_charges(p);
    // A unit vector (0.2304 + 0.36 + 0.4096 = 1), so R is the distance from the origin, where the
    // oxygen sits.
    const double dir[3] = {0.48, -0.6, 0.64};
    double diff[2];
    for (int s = 0; s < 2; ++s) {
        const double R = s == 0 ? 20.0 : 40.0;
        const std::vector<double> charge = {R * dir[0], R * dir[1], R * dir[2], 0.7};
        const double e = energy(qmmm_terms(charge), p);
        double pc = 0;
        for (int i = 1; i <= 3; ++i)
            pc += 0.7 * q[static_cast<std::size_t>(i - 1)] * 27.21 /
                  (bohr * distance(&qmmm_struct.qm_positions(3 * i - 2), charge.data()));
        diff[s] = e - pc;
    }
    // The leading term left out of the point-charge sum is the charge-dipole one, so doubling R
    // divides the difference by 4. A wrong net charge would leave a 1/R error and a ratio near 2;
    // the tolerance makes room for the higher multipoles.
    EXPECT_NEAR(diff[0] / diff[1], 4.0, 0.2) << diff[0] << " " << diff[1];
}

// The local integrals of an s,p atom in the field of a unit charge at r (A), by hand.
struct Integrals {
    // Energies in eV for a unit charge, with sigma the p orbital along the line to the charge and
    // pi either of the two across it.
    double ss, s_sigma, sigma_sigma, pi_pi;
};
Integrals by_hand(int atom, double r) {
    const double* m = &qm2_params.atom_multipole(6 * (atom - 1) + 1);
    // The first two entries are the charge separations of the dipole and the quadrupole, the next
    // three the additive radii of monopole, dipole and quadrupole, all in bohr like rb.
    const double d1 = m[0], d2 = m[1], r0 = m[2], r1 = m[3], r2 = m[4], rb = bohr * r;
    const auto inv = [](double a, double b) { return 1.0 / std::sqrt(a * a + b * b); };
    const double ss = 27.21 * inv(rb, r0);
    // The dipole is two half charges at d1 either side of the atom, hence 13.605 as half of 27.21.
    // The quadrupole along the axis has two quarter charges (6.8025) at 2 d2 and minus a half at
    // the centre; across the axis the outer charges are both at sqrt(rb^2 + 4 d2^2). The weights
    // add up to zero, so the p integrals tend to ss at long range.
    return {ss, 13.605 * (inv(rb + d1, r1) - inv(rb - d1, r1)),
            ss + 6.8025 * (inv(rb + 2 * d2, r2) + inv(rb - 2 * d2, r2)) - 13.605 * inv(rb, r2),
            ss + 13.605 * (1.0 / std::sqrt(rb * rb + 4 * d2 * d2 + r2 * r2) - inv(rb, r2))};
}

TEST_F(Qmmm, HeavyAtomFrameIsTheRotatedOnAxisBlock) {
    ASSERT_TRUE(region({8}, {0.1, 0.2, 0.3}, "MNDO"));
    const double r = 2.7;
    // On the axis: the charge below the atom, X = (0, 0, 1).
    const Result axis = qmmm_terms({0.1, 0.2, 0.3 - r, 1.0});
    const Integrals I = by_hand(1, r);
    // Packed order is s; px; py; pz, each row ending on its diagonal, so index 6 is (pz, s) and
    // index 9 is (pz, pz). The signs are negative because a positive charge attracts the
    // electrons, and on the axis s mixes with pz alone.
    const std::array<double, 10> want = {-I.ss,    0,          -I.pi_pi, 0, 0,
                                         -I.pi_pi, -I.s_sigma, 0,        0, -I.sigma_sigma};
    for (int k = 0; k < 10; ++k)
        EXPECT_NEAR(axis.h[static_cast<std::size_t>(k)], want[static_cast<std::size_t>(k)], 1e-12)
            << k;
    // A general direction u: H = U H_axis U^T with U's third column u.
    for (const std::array<double, 3> u0 :
         {std::array<double, 3>{0.48, -0.6, 0.64}, std::array<double, 3>{-0.8, 0.0, -0.6},
          std::array<double, 3>{0.0, 0.6, -0.8}}) {
        const double* u = u0.data();
        // The charge is placed at minus r times u from the atom, so the unit vector from charge to
        // atom is u, just as it was (0, 0, 1) for the on-axis case. The three directions have unit
        // length, which keeps the distance at 2.7.
        const Result g = qmmm_terms({0.1 - r * u[0], 0.2 - r * u[1], 0.3 - r * u[2], 1.0});
        // Any orthonormal frame with third axis u: pi-pi is isotropic about the axis.
        double a[3] = {1, 0, 0};
        // The helper axis must not be nearly parallel to u, or the projection below would leave
        // almost nothing and n1 would divide by a value near zero.
        if (std::abs(u[0]) > 0.9)
            a[0] = 0, a[1] = 1;
        const double dot = a[0] * u[0] + a[1] * u[1] + a[2] * u[2];
        double e1[3], e2[3];
        for (int k = 0; k < 3; ++k)
            e1[k] = a[k] - dot * u[k];
        const double n1 = std::sqrt(e1[0] * e1[0] + e1[1] * e1[1] + e1[2] * e1[2]);
        for (double& v : e1)
            v /= n1;
        // The cross product of u and e1 gives a unit vector without a further division, as the two
        // are orthonormal.
        e2[0] = u[1] * e1[2] - u[2] * e1[1];
        e2[1] = u[2] * e1[0] - u[0] * e1[2];
        e2[2] = u[0] * e1[1] - u[1] * e1[0];
        double full[4][4] = {}, U[4][4] = {};
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j <= i; ++j)
                full[i][j] = full[j][i] = axis.h[static_cast<std::size_t>(i * (i + 1) / 2 + j)];
        // The s orbital has no direction and stays as it is; the columns for px, py and pz hold
        // the new frame, with u in the place of z.
        U[0][0] = 1;
        for (int k = 0; k < 3; ++k) {
            U[k + 1][1] = e1[k];
            U[k + 1][2] = e2[k];
            U[k + 1][3] = u[k];
        }
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j <= i; ++j) {
                double s = 0;
                for (int k = 0; k < 4; ++k)
                    for (int l = 0; l < 4; ++l)
                        s += U[i][k] * full[k][l] * U[j][l];
                EXPECT_NEAR(g.h[static_cast<std::size_t>(i * (i + 1) / 2 + j)], s, 1e-12)
                    << u[0] << " " << u[1] << " " << u[2] << " element " << i << j;
            }
        // The core energy depends on the distance and not on the direction, so it must match the
        // on-axis value.
        EXPECT_NEAR(g.e, axis.e, 1e-12);
    }
}

TEST(SwitchFunction, MidpointAndDerivative) {
    double s = 0, ds = 0;
    qm2_switch_func(9.0, 8.0, 10.0, s);
    qm2_switch_derv(9.0, 8.0, 10.0, ds);
    EXPECT_DOUBLE_EQ(s, 0.5);
    // In the reduced distance the midpoint slope is -1.875; the chain rule divides it by the width
    // of the window, 10 - 8 = 2, giving -0.9375 per Angstrom.
    EXPECT_DOUBLE_EQ(ds, -1.875 / 2.0);
    for (const double r : {8.05, 8.7, 9.3, 9.95}) {
        // The central difference steps 1e-6 either way. The sample points keep well clear of 8 and
        // 10, so neither step crosses an end of the window.
        double sp = 0, sm = 0;
        qm2_switch_func(r + 1e-6, 8.0, 10.0, sp);
        qm2_switch_func(r - 1e-6, 8.0, 10.0, sm);
        qm2_switch_derv(r, 8.0, 10.0, ds);
        EXPECT_NEAR(ds, (sp - sm) / 2e-6, 1e-8) << r;
    }
    // The ends have to give 1 and 0, or the energy would jump where a pair enters or leaves the
    // window.
    qm2_switch_func(8.0, 8.0, 10.0, s);
    EXPECT_DOUBLE_EQ(s, 1.0);
    qm2_switch_func(10.0, 8.0, 10.0, s);
    EXPECT_DOUBLE_EQ(s, 0.0);
}

TEST_F(Qmmm, SwitchedOffPairsAreMullikenPointCharges) {
    ASSERT_TRUE(region({8, 1, 1}, water_xyz, "PM3"));
    const std::vector<double> p = density();
    const std::vector<double> q = qmmm_test::net_charges(p);
    qmmm_nml.qmmm_switch = 1;
    // Both charges are more than 10 A from each of the three atoms.
    const std::vector<double> far = {11, 3, 1, 0.6, -4, -11, 2, -0.8};
    const double e = energy(qmmm_terms(far), p);
    double want = 0;
    // Unlike the far-charge test with the full multipoles, this one asks for agreement to
    // rounding: a switched-off pair is replaced by the bare q/r term, with neither additive radii
    // nor a dipole part.
    for (int i = 1; i <= 3; ++i)
        for (int j = 0; j < 2; ++j)
            want += far[4 * j + 3] * q[static_cast<std::size_t>(i - 1)] * 27.21 * 0.529177249 /
                    distance(&qmmm_struct.qm_positions(3 * i - 2), &far[4 * j]);
    EXPECT_NEAR(e, want, 1e-12 * std::abs(want));

    // A hard cut (r_lo = r_hi): the near charge acts in full, the far one as a point charge.
    qmmm_nml.r_switch_lo = qmmm_nml.r_switch_hi = 9.0;
    // This charge is about 3.7 A from the oxygen, well inside the cut at 9 A, while those in far
    // are outside it.
    const std::vector<double> near = {3, 2, 1, -0.5};
    std::vector<double> both = near;
    both.insert(both.end(), far.begin(), far.end());
    const double e_both = energy(qmmm_terms(both), p);
    // The near charge alone is evaluated without switching, so the sum checks that the cut leaves
    // a pair inside it untouched.
    qmmm_nml.qmmm_switch = 0;
    const double e_near = energy(qmmm_terms(near), p);
    EXPECT_NEAR(e_both, e_near + want, 1e-10 * std::abs(e_near + want));
}

TEST_F(Qmmm, GaussianCoreTermsOnlyWhereTheMethodHasThem) {
    const std::vector<double> charge = {1.6, 0.3, -0.2, -0.45};
    const double r = std::sqrt(1.6 * 1.6 + 0.09 + 0.04);
    for (const char* method : {"PM3", "AM1", "MNDO"}) {
        ASSERT_TRUE(region({1}, {0, 0, 0}, method, 2, 1));
        const double e1 = qmmm_terms(charge).e;
        // Changing the interface between two evaluations at the same geometry isolates the
        // Gaussian part as e2 - e1, as the remaining terms cancel.
        qmmm_nml.qmmm_int = 2;
        const double e2 = qmmm_terms(charge).e;
        double g = 0;
        // A method without Gaussians may have no table at all, so the count must not be read
        // before this check.
        if (qm2_params.gauss_count.allocated())
            for (int k = 1; k <= qm2_params.gauss_count(1); ++k) {
                const double d = r - qm2_params.gauss_m(k);
                // A term whose exponent reaches 30 is dropped; it would contribute less than 1e-13
                // of its prefactor.
                if (qm2_params.gauss_l(k) * d * d < 30)
                    g += qm2_params.gauss_k(k) * std::exp(-qm2_params.gauss_l(k) * d * d);
            }
        // A sum of zero would let the comparison below hold without testing anything, so the
        // methods that have Gaussians must show a nonzero one.
        if (std::string(method) == "MNDO")
            EXPECT_EQ(g, 0.0);
        else
            EXPECT_NE(g, 0.0) << method;
        EXPECT_NEAR(e2 - e1, 1.0 * -0.45 * g / r, 1e-12) << method;
        qmmm_test::release_region();
    }
}

TEST_F(Qmmm, ModifiedInterfaceCoreTermsAndTheirColumns) {
    struct Case {
        const char* name;
        std::int32_t qm_z, mm_z;
        int qmmm_int, column;
    };
    // The last number is the column of the scale factors: 2 for a QM hydrogen facing an MM atom
    // other than hydrogen, 1 for the other pairs listed.
    const Case cases[] = {
        {"H with MM hydrogen", 1, 1, 3, 1},   {"H with MM oxygen", 1, 8, 3, 2},
        {"C with MM hydrogen", 6, 1, 3, 1},   {"C with MM oxygen", 6, 8, 3, 1},
        {"H, radius, MM oxygen", 1, 8, 4, 2}, {"C, radius", 6, 8, 4, 1},
    };
    const std::vector<double> charge = {1.2, -0.9, 0.5, -0.6};
    const double r = std::sqrt(1.44 + 0.81 + 0.25), q = -0.6;
    for (const Case& c : cases) {
        ASSERT_TRUE(region({c.qm_z}, {0, 0, 0}, "PM3", c.qm_z == 1 ? 2 : 1, c.qmmm_int)) << c.name;
        const double z = qm2_params.atom_core_chg(1);
        // The extra radius softens the (ss|ss) integral. Interface 4 is required to have a nonzero
        // one just below, since otherwise its cases would not differ from those of interface 3.
        const double rho = qm2_params.atom_multipole(3) + qm2_params.mmx_rho(1);
        if (c.qmmm_int == 4) {
            EXPECT_NE(qm2_params.mmx_rho(1), 0.0) << c.name;
        }
        const double ss = 27.21 / std::sqrt(bohr * bohr * r * r + rho * rho);
        const double f1 = qm2_params.mmx_scale_f1(c.column), f2 = qm2_params.mmx_scale_f2(c.column);
        // The first term carries the sign of the MM charge (-0.6 here), while the exponential
        // correction uses its magnitude, so the sign of the correction comes from f1 and f2 alone.
        const double want =
            q * ss * z + std::abs(q) * z * ss * (std::exp(-f2 * r) - std::exp(-f1 * r));
        EXPECT_NEAR(qmmm_terms(charge, {c.mm_z}).e, want, 1e-12) << c.name;
        qmmm_test::release_region();
    }
}

TEST_F(Qmmm, PairStoreOnOrOffAgrees) {
    ASSERT_TRUE(region({8, 1, 1}, water_xyz, "AM1", 1, 2));
    const std::vector<double> charges = {2, 1, 0, -0.8, -1.5, 2.5, 1, 0.4, 0.5, -2, -1.8, 0.41};
    const Result on = qmmm_terms(charges);
    // With the store off, the distances and exponentials are worked out again inside the
    // Hamiltonian build. That may round differently, hence tolerances and not exact equality.
    qmmm_nml.qmmmrij_incore = 0;
    const Result off = qmmm_terms(charges);
    EXPECT_NEAR(on.e, off.e, 1e-12 * std::abs(on.e));
    for (std::size_t k = 0; k < on.h.size(); ++k)
        EXPECT_NEAR(on.h[k], off.h[k], 1e-12 * (1 + std::abs(on.h[k]))) << k;
}

TEST_F(Qmmm, PairStoreRowsAndCapacity) {
    ASSERT_TRUE(region({8, 1}, {0, 0, 0, 0.97, 0, 0}, "MNDO", 2));
    auto& s = qm2_rij_eqns;
    auto& rs = qmmm_struct;
    const std::vector<double> xyz = {0, 0, 0, 0.97, 0, 0};
    const std::vector<double> mm = {2, 1, 0.5, 0.3, -1, 2, 2, -0.3, 0, -2, 1, 0.1, 3, 3, 3, 0.2};
    // Runs the store's set-up for the first npairs charges of mm and hands back what it printed.
    const auto call = [&](int natom, int npairs) {
        testing::Unit_capture log(6);
        qm2_calc_rij_and_eqns(xyz, 2, mm, natom, npairs);
        return log.text();
    };
    struct Step {
        const char* name;
        int natom, npairs, capacity;
    };
    // n_q = 2 QM atoms; natom - 2 MM atoms.
    rs.rij_eqns_first_call = 1;
    // Capacities carry half as much again as needed: 2 atoms x 3 pairs = 6 becomes 9, and 2 x 4 =
    // 8 becomes 12. The limit of 2 x 100 MM atoms is far off. The first-call flag is raised before
    // the loop and not inside it, so the last three steps count as later calls, where the store
    // may grow but keeps its size otherwise.
    const Step steps[] = {{"first call", 102, 3, 9},
                          {"growth", 102, 4, 12},
                          {"shrinking keeps", 102, 3, 12},
                          {"no pairs keeps", 102, 0, 12}};
    for (const Step& st : steps) {
        call(st.natom, st.npairs);
        EXPECT_EQ(s.qmmmrij_allocated, st.capacity) << st.name;
        EXPECT_EQ(s.qmmmrijdata.size(), 11 * st.capacity) << st.name;
    }
    // Rows by hand for the columns of npairs 3: O (rows 1-11); H rows 1-5, its rows 6-11 keep
    // what they held.
    for (double& v : s.qmmmrijdata)
        v = -7.0;
    call(102, 3);
    for (int i = 1; i <= 2; ++i)
        for (int j = 1; j <= 3; ++j) {
            // Columns run over the pairs of atom 1, then those of atom 2, with the current pair
            // count 3 as the stride and not the capacity: the first column of the hydrogen starts
            // at element 34.
            const double* col = &s.qmmmrijdata(11 * ((i - 1) * 3 + j - 1) + 1);
            const double r = distance(&xyz[3 * (i - 1)], &mm[4 * (j - 1)]);
            EXPECT_NEAR(col[1], r, 1e-14);
            EXPECT_NEAR(col[0] * r, 1.0, 1e-14);
            EXPECT_NEAR(col[2], std::exp(-qm2_params.atom_alpha(i) * r), 1e-14);
            EXPECT_NEAR(col[3], std::exp(-5.0 * r), 1e-14);
            const Integrals I = by_hand(i, r);
            EXPECT_NEAR(27.21 * col[4], I.ss, 1e-12);
            if (i == 1) {
                // The store holds bare inverse distances in 1/bohr, and the energy factors are
                // applied on use. Row 6 is the dipole charge at rb + d1, row 7 the one at rb - d1.
                EXPECT_NEAR(13.605 * (col[5] - col[6]), I.s_sigma, 1e-12);
                EXPECT_NEAR(27.21 * col[4] + 13.605 * (col[10] - col[7]), I.pi_pi, 1e-12);
            } else {
                for (int k = 5; k < 11; ++k)
                    EXPECT_EQ(col[k], -7.0) << k;
            }
        }
    // Capped by the MM atoms: natom - n_qm0 = 2, npairs 2: min(6, 4).
    rs.rij_eqns_first_call = 1;
    call(4, 2);
    EXPECT_EQ(s.qmmmrij_allocated, 4);
    rs.rij_eqns_first_call = 1;
    // A first call without pairs still allocates the array, with size zero, which keeps this state
    // distinct from the store being switched off.
    call(4, 0);
    EXPECT_EQ(s.qmmmrij_allocated, 0);
    EXPECT_TRUE(s.qmmmrijdata.allocated());

    // Adaptive QM/MM rebuilds at every call at that call's size; verbosity 2 reports it.
    abfqmmm_module::abfqmmm_param.abfqmmm = 1;
    qmmm_nml.verbosity = 2;
    rs.rij_eqns_first_call = 1;
    call(102, 4);
    // The same shrinking from 4 to 3 pairs kept a capacity of 12 above; with the adaptive flag set
    // it gives 9.
    const std::string out = call(102, 3);
    EXPECT_EQ(s.qmmmrij_allocated, 9);
    EXPECT_EQ(out, "QMMM: Allocating qmmmrijdata array as     11 x      9\n"
                   "QMMM: to hold min npairs of          3 and nquant per thread of        2\n");
    qmmm_nml.verbosity = 1;
    EXPECT_EQ(call(102, 3), "");

    // Off: nothing made, nothing written.
    qmmm_test::release_region();
    ASSERT_TRUE(region({8, 1}, xyz, "MNDO", 2));
    qmmm_nml.qmmmrij_incore = 0;
    qmmm_nml.verbosity = 2;
    EXPECT_EQ(call(102, 3), "");
    // The allocation routine itself honours the switch too, even with the adaptive flag still set,
    // so a direct call must leave the store unallocated.
    qm2_allocate_qm2_qmmm_rij_eqns(102, 3);
    EXPECT_FALSE(s.qmmmrijdata.allocated());
}

} // namespace
} // namespace kestro
