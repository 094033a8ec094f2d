// The direct sum with induced point dipoles: agreement with the point-charge kernel when the
// dipoles vanish, the field of the charges, forces by central differences of the energy for each
// damping form, the field as minus the derivative of the energy by the dipoles, the virial, and
// the refusal of a method outside 1 to 4.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "kestro/ewald/tests/short_ene_test_system.h"
#include "lib/tests/unit_capture.h"

namespace kestro {
namespace {

using namespace direct_testing;

// Owns the arrays that a Dipole_inputs only points into. The object must outlive every call that
// uses the result of inputs(), and its vectors must not be resized in between. The sum writes the
// field back through that pointer, so a test reads it from here afterwards. A copy of the struct
// has arrays of its own, but needs a fresh inputs() call to point at them.
struct Dipoles {
    std::vector<double> mu, field, alpha, damp;
    Dipole_inputs inputs(std::int32_t induced) {
        Dipole_inputs d;
        d.dipole = mu.data();
        d.field = field.data();
        d.polarizability = alpha.data();
        d.damping = damp.data();
        d.induced = induced;
        return d;
    }
};

// Random dipoles (zero when `zero`), polarizabilities with atom 2 unpolarizable.
Dipoles dipoles(const System& s, bool zero, unsigned seed) {
    // When `zero` is set the conditional also skips the random draw, so one seed gives different
    // polarizabilities and damping factors for zero and nonzero dipoles.
    Dipoles d;
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    for (int i = 0; i < s.natom; ++i) {
        for (int a = 0; a < 3; ++a)
            d.mu.push_back(zero ? 0.0 : 4.0 * u(gen));
        // The index i counts from 0, so i == 1 is atom 2. The others lie between 0.5 and 1.5, and
        // the damping factors below between 1.2 and 1.8, so none of those is zero or negative.
        d.alpha.push_back(i == 1 ? 0.0 : 1.0 + 0.5 * u(gen));
        d.damp.push_back(1.5 + 0.3 * u(gen));
    }
    d.field.assign(3 * s.natom, 0.0);
    return d;
}

// The energy whose differences are compared with forces and fields. It leaves out e_hbond, which
// is why the force test checks separately that this term is zero.
double total(const Result& r) {
    return r.sums.e_direct + r.sums.epol_direct + r.sums.e_vdw;
}

class ShortEneDip : public Direct_test {};

TEST_F(ShortEneDip, ZeroDipolesGiveThePointChargeSumAndTheChargeField) {
    const System s = random_system(140, 21);
    prepare_list(s);
    for (std::int32_t method : {1, 2, 3, 4}) {
        SCOPED_TRACE(method);
        const Direct_inputs in = inputs(s, method);
        const Result charges = list_sum(s, s.crd, in);
        Dipoles d = dipoles(s, true, 1);
        const Dipole_inputs dip = d.inputs(1);
        const Result got = list_sum(s, s.crd, in, &dip);
        EXPECT_NEAR(got.sums.e_direct, charges.sums.e_direct,
                    1e-12 * std::abs(charges.sums.e_direct));
        EXPECT_NEAR(got.sums.e_vdw, charges.sums.e_vdw, 1e-12 * std::abs(charges.sums.e_vdw));
        // Exact zero is asked for, not a tolerance: with all moments zero no rounding residue may
        // appear here.
        EXPECT_EQ(got.sums.epol_direct, 0.0);
        // The tolerance is scaled by the largest component, because a component that nearly
        // cancels can't be held to a relative error of its own.
        const double fs = max_abs(charges.frc);
        for (std::size_t k = 0; k < got.frc.size(); ++k)
            EXPECT_NEAR(got.frc[k], charges.frc[k], 1e-12 * fs) << "force " << k;
        const double vs = std::abs(got.sums.vir_direct[0]);
        for (int a = 0; a < 3; ++a)
            for (int b = 0; b < 3; ++b)
                EXPECT_NEAR(got.sums.vir_direct[a + 3 * b], charges.sums.vir_direct[a + 3 * b],
                            1e-11 * vs)
                    << "virial " << a << "," << b;
        // The dipole kernel traces every method; the point-charge kernel leaves out Coulomb.
        if (method != 4) {
            EXPECT_NEAR(got.sums.ee_dir_vir_trace, charges.sums.ee_dir_vir_trace,
                        1e-11 * std::abs(charges.sums.ee_dir_vir_trace));
        }
        if (method == 4) {
            // The Coulomb field of the other charges: sum q_j (r_i - r_j) / r^3.
            std::vector<double> want(3 * s.natom, 0.0);
            // A plain double loop over all atoms, independent of the pair list, so it also shows
            // that the list misses no pair inside the cut-off and counts none twice.
            for (int i = 0; i < s.natom; ++i)
                for (int j = 0; j < s.natom; ++j) {
                    // The vector runs from i to j, hence the minus sign where the field is summed.
                    const auto dij = min_image(s.crd, i, j);
                    const double r2 = dij[0] * dij[0] + dij[1] * dij[1] + dij[2] * dij[2];
                    // Atom i itself has r2 = 0 and must be skipped before the division below. A
                    // pair at exactly the cut-off is left out.
                    if (i == j || r2 >= cut * cut)
                        continue;
                    for (int a = 0; a < 3; ++a)
                        want[3 * i + a] -= s.charge[j] * dij[a] / (r2 * std::sqrt(r2));
                }
            const double es = max_abs(want);
            for (std::size_t k = 0; k < want.size(); ++k)
                EXPECT_NEAR(d.field[k], want[k], 1e-12 * es) << "field " << k;
        }
    }
}

TEST_F(ShortEneDip, ForcesAreMinusTheGradientForEveryDampingForm) {
    const System s = random_system(100, 8);
    prepare_list(s);
    struct Case {
        const char* name;
        std::int32_t eedmeth, induced;
    };
    // The damped forms 2 to 4 are paired with Coulomb (method 4) only; the two erfc methods run
    // undamped.
    const Case cases[] = {
        {"erfc table, undamped", 1, 1},
        {"analytic erfc, undamped", 3, 1},
        {"Coulomb, undamped", 4, 1},
        {"Coulomb, exponential r^3 damping", 4, 2},
        {"Coulomb, exponential r damping", 4, 3},
        {"Coulomb, linear damping", 4, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Direct_inputs in = inputs(s, c.eedmeth);
        Dipoles d = dipoles(s, false, 2);
        const Dipole_inputs dip = d.inputs(c.induced);
        const Result got = list_sum(s, s.crd, in, &dip);
        // Without this the test could pass on the point-charge forces alone.
        ASSERT_NE(got.sums.epol_direct, 0.0);
        expect_fd_forces(
            s, got.frc,
            [&](const std::vector<double>& x) {
                // Each displaced evaluation works on its own copy, so d.field stays as the first
                // call left it. The moments are the same at every displacement: the forces are
                // derivatives at fixed dipoles, not at dipoles relaxed to the new positions.
                Dipoles e = d;
                const Dipole_inputs de = e.inputs(c.induced);
                return total(list_sum(s, x, in, &de));
            },
            5, 1e-6);
        EXPECT_EQ(got.sums.e_hbond, 0.0);
    }
}

TEST_F(ShortEneDip, UndampedFieldIsMinusTheEnergyGradientByTheDipoles) {
    const System s = random_system(90, 4);
    prepare_list(s);
    const Direct_inputs in = inputs(s, 3);
    Dipoles d = dipoles(s, false, 6);
    const Dipole_inputs dip = d.inputs(1);
    const Result got = list_sum(s, s.crd, in, &dip);
    const double h = 1e-5, es = max_abs(d.field);
    // Fifteen components are the moments of atoms 1 to 5, including atom 2, whose polarizability
    // is zero but whose dipole is not.
    for (int k = 0; k < 15; ++k) {
        Dipoles e = d;
        e.mu[k] += h;
        Dipole_inputs de = e.inputs(1);
        const double ep = total(list_sum(s, s.crd, in, &de));
        // The component already stands at +h, so taking off 2h brings it to -h for the other side
        // of the central difference.
        e.mu[k] -= 2 * h;
        de = e.inputs(1);
        const double em = total(list_sum(s, s.crd, in, &de));
        EXPECT_NEAR(d.field[k], -(ep - em) / (2 * h), 1e-6 * es) << "field " << k;
    }
    // With dipoles the virial is in general not symmetric; it is -sum d F all the same, which
    // the trace shows for the electrostatic part.
    EXPECT_NE(got.sums.vir_direct[3], got.sums.vir_direct[1]);
}

TEST_F(ShortEneDip, DampingFormFourAtItsEdge) {
    // Two polarizable atoms with a_i a_j = 3: u = r / 3 crosses 1 at r = 3.
    System s = random_system(2, 1);
    s.iac = {1, 2};
    // Without charges the polarization energy is the dipole-dipole term alone, which the closed
    // form below relies on.
    s.charge = {0.0, 0.0};
    Direct_inputs in = inputs(s, 4);
    // Well beyond 3.5, the longer of the two distances tried, so the cut-off drops neither.
    in.filter_cut = 10.0;
    Hand_list l;
    l.add(0.0, 0.0, 0.0);
    Dipoles d;
    d.mu = {0, 0, 1.0, 0, 0, 1.0};
    d.field.assign(6, 0.0);
    d.alpha = {1.0, 1.0};
    d.damp = {1.5, 2.0};
    const double xi[3] = {0, 0, 0};
    auto epol = [&](double r, std::int32_t induced) {
        // Element 5 is the z coordinate of the second atom (3 * 1 + 2). Overwriting it moves the
        // pair along z without building a new list. Forces and sums start from zero on each call,
        // so the result belongs to this one pair.
        l.imagcrds[5] = r;
        std::vector<double> frc(6, 0.0);
        Direct_sums sums;
        short_ene_dip(1, xi, l.entries.data(), 1, 0, l.view(), in, d.inputs(induced), frc.data(),
                      sums);
        return sums.epol_direct;
    };
    // Along z with both dipoles along z: C = M = 1, G_i = G_j = r; E = l3 / r^3 - 3 l5 / r^3.
    const double r = 3.0 * (1.0 - 1e-9);
    const double u = r / 3.0, l3 = 4 * u * u * u - 3 * u * u * u * u, l5 = u * u * u * u;
    EXPECT_NEAR(epol(r, 4), (l3 - 3.0 * l5) / (r * r * r), 1e-12);
    EXPECT_NEAR(epol(3.5, 4), epol(3.5, 1), 1e-15) << "undamped from u = 1 on";
}

TEST_F(ShortEneDip, MethodOutsideOneToFourEndsTheRunAtTheFirstKeptPair) {
    System s = random_system(2, 1);
    Direct_inputs in = inputs(s, 5);
    Hand_list l;
    l.add(0.0, 0.0, 2.5);
    Dipoles d = dipoles(s, true, 1);
    std::vector<double> frc(6, 0.0);
    Direct_sums sums;
    const double xi[3] = {0, 0, 0};
    // The pair is 2.5 apart, so this cut-off drops it before the bad method is ever looked at; the
    // call must return normally.
    in.filter_cut = 2.0;
    short_ene_dip(1, xi, l.entries.data(), 1, 0, l.view(), in, d.inputs(1), frc.data(), sums);
    EXPECT_EQ(sums.e_direct, 0.0) << "no pair inside the cut-off: no report";
    // Now the same pair is kept and the method has to be refused.
    in.filter_cut = 3.0;
    // The capture must be in place before the call, since the message is written on the way out.
    testing::Unit_capture out(6);
    EXPECT_EQ(testing::exit_status_of([&] {
                  short_ene_dip(1, xi, l.entries.data(), 1, 0, l.view(), in, d.inputs(1),
                                frc.data(), sums);
              }),
              1);
    EXPECT_NE(out.text().find("bad eedmeth in ew_short_dip:"), std::string::npos) << out.text();
}

} // namespace
} // namespace kestro
