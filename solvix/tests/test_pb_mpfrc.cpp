// The multipole reaction field of a spherical cavity against its closed forms: the Born energy of
// the net charge at order 0, the Kirkwood series of one off-centre charge, and forces against
// central differences, also on the z axis and at the centre.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "lib/tests/unit_capture.h"
#include "solvix/pb_mpfrc.h"
#include "solvix/poisson_boltzmann.h"

namespace {

using namespace kestro::poisson_boltzmann;
using kestro::testing::exit_status_of;
using kestro::testing::Unit_capture;

// Common factor of the closed forms below, which sets the energy unit that the results of pb_mpfrc
// are compared in.
constexpr double half_coulomb = 166.02610864500002;

// The centre lies off the origin, so a routine that used atom coordinates without subtracting it
// would fail the comparisons. Permittivities come in as relative values and are scaled by eps0
// here.
Multipole_sphere sphere(int lmax, double a, double ein, double eout) {
    return {lmax, a, 0.5, -0.25, 1.0, ein * eps0, eout * eps0};
}

// Runs pb_mpfrc on the atoms first to last, counted from 1 with both ends included. A negative
// last means through the final atom, while 0 or more is passed on as given, so first 3 with last 2
// is an empty range. Callers that need no forces leave f null, and the forces then go to a zeroed
// scratch array.
double energy_of(const Multipole_sphere& sp, const std::vector<double>& q,
                 const std::vector<double>& x, std::vector<double>* f = nullptr, int first = 1,
                 int last = -1) {
    const int n = static_cast<int>(q.size());
    std::vector<double> scratch(3 * q.size(), 0.0);
    double e = 0;
    pb_mpfrc(n, first, last < 0 ? n : last, sp, q, x, f ? *f : scratch, e);
    return e;
}

// At order 0 only the sum of the charges matters, not their positions, so three scattered atoms
// must give the energy of one charge at the centre.
TEST(PbMpfrc, OrderZeroIsTheBornEnergyOfTheNetCharge) {
    const std::vector<double> q = {0.7, -0.2, 0.9};
    const std::vector<double> x = {1.0, 2.0, 0.0, -3.0, 0.5, 1.0, 0.5, -0.25, 4.0};
    for (double ein : {1.0, 2.0}) {
        const double a = 9.0, eout = 80.0;
        // The sum 0.7 - 0.2 + 0.9.
        const double net = 1.4;
        // With ein 1 the bracket is 0.0125 - 1 = -0.9875 and the energy is about -35.7; with ein 2
        // it is about -17.6.
        const double born = half_coulomb * net * net * (1 / eout - 1 / ein) / a;
        EXPECT_NEAR(energy_of(sphere(0, a, ein, eout), q, x), born, 1e-12 * std::abs(born))
            << "epsin " << ein;
    }
}

// The energy of a single charge depends on its distance from the centre and not on the direction,
// so the three directions are held to the same formula. The axis and plane cases are those where
// an angular coordinate degenerates.
TEST(PbMpfrc, OneChargeGivesTheKirkwoodSeries) {
    struct Case {
        const char* name;
        double dx, dy, dz;
    } cases[] = {
        {"general direction", 1.3, -2.1, 0.8},
        {"on the z axis", 0.0, 0.0, -2.6},
        {"in the xy plane", -2.0, 1.2, 0.0},
    };
    const double a = 8.0, q = -0.6;
    for (double ein : {1.0, 4.0})
        for (const auto& c : cases) {
            // The sphere and the reference sum stop at the same order, so cutting the series adds
            // no difference and the tolerance can stay tight.
            const int L = 30;
            const Multipole_sphere sp = sphere(L, a, ein, 80.0);
            const std::vector<double> x = {sp.cx + c.dx, sp.cy + c.dy, sp.cz + c.dz};
            // Squared distance from the centre, hence the power l in the sum for a distance to the
            // power 2l. The term l = 0 reduces to (1/80 - 1/ein) / a, the Born energy without its
            // prefactor.
            const double s2 = c.dx * c.dx + c.dy * c.dy + c.dz * c.dz;
            double want = 0;
            for (int l = 0; l <= L; ++l)
                want += (l + 1) * (ein - 80.0) * std::pow(s2, l) /
                        (ein * ((l + 1) * 80.0 + l * ein) * std::pow(a, 2 * l + 1));
            want *= half_coulomb * q * q;
            EXPECT_NEAR(energy_of(sp, {q}, x), want, 1e-10 * std::abs(want))
                << c.name << ", epsin " << ein;
        }
}

TEST(PbMpfrc, ForcesAreMinusTheGradient) {
    // The fourth atom lies on the z axis through the centre, the fifth at the centre.
    const Multipole_sphere sp = sphere(12, 7.5, 1.0, 80.0);
    const std::vector<double> q = {0.8, -0.5, 0.3, -0.4, 0.25};
    const std::vector<double> x = {sp.cx + 1.2, sp.cy - 0.7, sp.cz + 2.2, sp.cx - 2.5, sp.cy + 1.9,
                                   sp.cz - 0.4, sp.cx + 0.3, sp.cy + 3.1, sp.cz + 1.5, sp.cx,
                                   sp.cy,       sp.cz + 1.7, sp.cx,       sp.cy,       sp.cz};
    std::vector<double> f(x.size(), 0.0);
    // This undisplaced call alone writes f; the displaced calls below use the scratch array and
    // leave it as it is.
    energy_of(sp, q, x, &f);
    const double d = 1e-5;
    for (std::size_t k = 0; k < x.size(); ++k) {
        std::vector<double> p = x, m = x;
        p[k] += d;
        m[k] -= d;
        // A central difference has an error of order d squared. The leading minus turns the slope
        // of the energy into a force.
        const double fd = -(energy_of(sp, q, p) - energy_of(sp, q, m)) / (2 * d);
        // The tolerance is absolute for forces below 1 and relative above, so components near
        // zero, as for the atom at the centre, do not demand a vanishing error.
        EXPECT_NEAR(f[k], fd, 1e-6 * std::max(1.0, std::abs(fd))) << "coordinate " << k;
    }
}

TEST(PbMpfrc, RangeAndEdgeCases) {
    const Multipole_sphere sp = sphere(8, 6.0, 1.0, 80.0);
    const std::vector<double> q = {0.5, -0.7, 0.4};
    const std::vector<double> x = {1.0, 0.0, 2.0, -1.0, 1.5, 0.0, 0.0, 2.0, -1.0};

    // Only the range takes part and only it gets forces.
    std::vector<double> f(9, 0.0);
    // The range 2 to 3 leaves out the first atom, whose three force entries must stay exactly
    // zero.
    const double e23 = energy_of(sp, q, x, &f, 2, 3);
    EXPECT_EQ(f[0], 0.0);
    EXPECT_EQ(f[1], 0.0);
    EXPECT_EQ(f[2], 0.0);
    // Exact equality is expected because the same two atoms, in the same order, go through the
    // same arithmetic. The coordinates start at x.begin() + 3 to skip the first atom.
    EXPECT_EQ(e23, energy_of(sp, {q[1], q[2]}, {x.begin() + 3, x.end()}));

    // An empty range and equal dielectrics give nothing.
    std::fill(f.begin(), f.end(), 0.0);
    // First is greater than last, so no atom takes part.
    EXPECT_EQ(energy_of(sp, q, x, &f, 3, 2), 0.0);
    // With ein equal to eout each term of the series carries the factor ein - eout = 0, so energy
    // and forces vanish exactly.
    EXPECT_EQ(energy_of(sphere(8, 6.0, 4.0, 4.0), q, x, &f), 0.0);
    EXPECT_EQ(f, std::vector<double>(9, 0.0));

    // A sphere without radius is refused.
    Unit_capture log(6);
    // The zero radius would be a divisor in the series, so the run ends with status 1 before an
    // energy is returned.
    EXPECT_EQ(exit_status_of([&] { energy_of(sphere(8, 0.0, 1.0, 80.0), q, x); }), 1);
    EXPECT_NE(log.text().find("PB Bomb in pb_mpfrc(): the multipole term needs lmax >= 0, a "
                              "positive sphere radius"),
              std::string::npos)
        << log.text();
}

} // namespace
