// The Ewald force driver on systems built in the test: the rock-salt Madelung energy, forces
// against central differences of the total energy, the net-force removal, the self term and the
// virial assembly.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "kestro/ewald/tests/ewald_force_fixture.h"
#include "kestro/terms/term_links.h"
#include "lib/tests/thread_counts.h"
#include "lib/threads.h"

namespace kestro {
namespace {

using namespace ewald;
using namespace ewald_testing;

Periodic rock_salt(int cells, double nn) {
    Periodic s;
    const int n = 2 * cells;
    s.side = n * nn;
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
            for (int k = 0; k < n; ++k) {
                s.crd.insert(s.crd.end(), {i * nn, j * nn, k * nn});
                s.charge.push_back(((i + j + k) % 2 == 0 ? 1.0 : -1.0) * 18.2223);
                s.iac.push_back(1);
            }
    s.ico = {1};
    s.cn1 = {0.0};
    s.cn2 = {0.0};
    s.numex.assign(s.natom(), 1);
    s.natex.assign(s.natom(), 0);
    return s;
}

TEST_F(EwaldForce, RockSaltGivesTheMadelungEnergy) {
    Periodic s = rock_salt(4, 2.82);
    Options o;
    o.cut = 9.0;
    o.skin = 2.0;
    o.dsum_tol = 1e-11;
    o.nfft = 72;
    o.order = 8;
    set_up(s, o);
    const Out r = evaluate(s, s.crd);
    const double want = -256 * 1.747565 * 332.0522 / 2.82;
    EXPECT_NEAR(r.e_elec, want, 1e-5 * std::abs(want));
    EXPECT_NEAR(ew_comm3.e_self + ew_comm3.e_recip + ew_comm3.e_direct, r.e_elec, 1e-9);
    EXPECT_EQ(ew_comm3.e_adjust, 0.0);
    // Neutral: no net-charge term, a zero self virial. Every ion sits at a centre of symmetry.
    EXPECT_NEAR(ew_comm3.e_self,
                -pme_pars_real.ew_coeff * 0.5641895835477563 * 512 * 18.2223 * 18.2223, 1e-8);
    for (double v : ew_comm3.vir_self)
        EXPECT_EQ(v, 0.0);
    double fmax = 0;
    for (double f : r.f)
        fmax = std::max(fmax, std::abs(f));
    EXPECT_LT(fmax, 1e-4);
    // The virial figure: the electrostatic virial trace equals minus the energy.
    const double e = r.e_elec;
    const auto& w = ew_comm3;
    EXPECT_LT(std::abs(e + w.vir_recip[0] + w.vir_recip[4] + w.vir_recip[8] + w.ee_dir_vir_trace) /
                  std::abs(e),
              1e-6);
}

TEST_F(EwaldForce, ForcesAreMinusTheGradientOfTheEnergy) {
    Periodic s = random_system(60, 20.0, 11);
    Options o;
    o.cut = 7.0;
    o.skin = 1.0;
    set_up(s, o);
    const Out r = evaluate(s, s.crd);
    EXPECT_NE(ew_comm3.e_adjust, 0.0);
    EXPECT_NE(ew_comm3.e_vdw_corr, 0.0);
    const double h = 1e-5;
    double worst = 0, scale = 0;
    for (double f : r.f)
        scale = std::max(scale, std::abs(f));
    for (int c = 0; c < 3 * s.natom(); c += 7) {
        std::vector<double> p = s.crd, m = s.crd;
        p[c] += h;
        m[c] -= h;
        const double fd = -(evaluate(s, p).e_total - evaluate(s, m).e_total) / (2 * h);
        worst = std::max(worst, std::abs(fd - r.f[c]));
    }
    EXPECT_LT(worst / scale, 1e-6);
}

std::vector<double> reported_dedq;
void record_dedq(int atom, double value) {
    reported_dedq[static_cast<std::size_t>(atom - 1)] += value;
}

// With charge relocation on, the self, reciprocal, direct and excluded-pair terms of a charged
// system together report dE/dq of every flagged atom (every third): the central difference of
// the electrostatic energy in that charge (exact up to rounding, the energy being quadratic in
// the charges).
TEST_F(EwaldForce, ChargeReportsAreTheChargeDerivativesOfTheEnergy) {
    Periodic s = random_system(60, 20.0, 7);
    Options o;
    o.cut = 7.0;
    o.skin = 1.0;
    set_up(s, o);
    std::vector<std::int32_t> flags(s.natom(), 0);
    for (int i = 0; i < s.natom(); i += 3)
        flags[i] = 1;
    const struct Restore {
        terms::Links keep = terms::links;
        ~Restore() { terms::links = keep; }
    } restore;
    auto& ln = terms::links;
    ln.ifcr = 1;
    ln.cr_add_dcdr_factor = &record_dedq;
    ln.cr_dcdr_tbl = flags.data();
    reported_dedq.assign(s.natom(), 0.0);
    evaluate(s, s.crd);
    const std::vector<double> dedq = reported_dedq;
    ASSERT_NE(ew_comm3.e_adjust, 0.0);
    double scale = 0;
    for (double v : dedq)
        scale = std::max(scale, std::abs(v));
    const double dq = 1e-3;
    for (int i = 0; i < s.natom(); i += 3) {
        const double q = s.charge[i];
        s.charge[i] = q + dq;
        const double ep = evaluate(s, s.crd).e_elec;
        s.charge[i] = q - dq;
        const double em = evaluate(s, s.crd).e_elec;
        s.charge[i] = q;
        EXPECT_NEAR(dedq[i], (ep - em) / (2 * dq), 1e-8 * scale) << "atom " << i + 1;
    }
}

TEST_F(EwaldForce, NetForceIsRemovedAndVirialsAreSummed) {
    Periodic s = random_system(60, 20.0, 4);
    Options o;
    o.cut = 7.0;
    o.skin = 1.0;
    o.netfrc = 1;
    set_up(s, o);
    // On threads the direct sum takes the net force off in its own pass over the atoms.
    for (int n : kestro::testing::thread_counts({3, 1})) {
        SCOPED_TRACE(std::to_string(n) + " threads");
        threads::set_count(n);
        const Out r = evaluate(s, s.crd);
        double net[3] = {};
        for (int i = 0; i < s.natom(); ++i)
            for (int a = 0; a < 3; ++a)
                net[a] += r.f[3 * i + a];
        for (double v : net)
            EXPECT_NEAR(v, 0.0, 1e-10);
    }
    threads::set_count(1);
    const auto& w = ew_comm3;
    for (int k = 0; k < 9; ++k) {
        const double sum = w.vir_recip[k] + w.vir_direct[k] + w.vir_adjust[k] + w.vir_disp[k] +
                           w.vir_self[k] + w.vir_14[k] + w.vir_frame[k];
        EXPECT_NEAR(w.vir_atomic[k], sum, 1e-12 * std::abs(sum) + 1e-12);
        EXPECT_EQ(w.vir_molecular[k], w.vir_atomic[k]);
    }
    // A charged system: the self energy carries the net-charge term and its virial.
    double q = 0, q2 = 0;
    for (double c : s.charge) {
        q += c;
        q2 += c * c;
    }
    const double beta = pme_pars_real.ew_coeff, v = unitcell.volume;
    const double net_term = M_PI * q * q / (2 * beta * beta * v);
    EXPECT_NEAR(w.e_self, -beta * 0.5641895835477563 * q2 - net_term, 1e-9 * std::abs(w.e_self));
    EXPECT_NEAR(w.vir_self[4], net_term, 1e-12 * net_term);
}

} // namespace
} // namespace kestro
