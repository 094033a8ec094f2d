// Chain thermostats on independent 1-D harmonic oscillators, stepped in the MD loop's order:
// system plus thermostat energy (less the Langevin heat) is conserved, and the Langevin variants
// sample the canonical averages <m v^2> = <k x^2> = kT.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "kestro/core/memory.h"
#include "kestro/core/run_options.h"
#include "kestro/md/nose_hoover.h"
#include "kestro/methods/placeholders.h"
#include "lib/random.h"
#include "lib/tests/unit_capture.h"

namespace {

namespace nh = kestro::nose_hoover_module;
namespace ro = kestro::run_options;

constexpr int natom = 334; // 1002 oscillators, one per Cartesian component
constexpr double temp0 = 300;
constexpr double kt = 0.0019872158728366637 * temp0;
constexpr double dt_ps = 0.001;
constexpr double dt = 20.455 * dt_ps; // internal units
constexpr double omega_dt = 0.1;

// Atoms of one mass on springs of one constant, started from the canonical distribution, moved
// by the leap-frog loop with the chain calls where the MD loop makes them.
struct Oscillators {
    int ntt = 4;
    std::vector<double> mass, x, v, vprev, f;
    double k = 0;

    Oscillators(int ntt_, int nchain, double gamma_ln) : ntt(ntt_) {
        kestro::memory_module::memory.natom = natom;
        ro::mdi.ntt = ntt;
        ro::mdi.ntp = 0;
        ro::mdr.temp0 = temp0;
        ro::mdr.gamma_ln = gamma_ln;
        nh::nchain = nchain;
        kestro::pimd_vars::ipimd = 0;
        kestro::random::vxrset(71277);
        const int n = 3 * natom;
        mass.assign(natom, 12.0);
        const double omega = omega_dt / dt;
        k = mass[0] * omega * omega;
        x.resize(n);
        v.resize(n);
        f.resize(n);
        for (int c = 0; c < n; ++c) {
            kestro::random::gauss(0.0, std::sqrt(kt / k), x[c]);
            kestro::random::gauss(0.0, std::sqrt(kt / mass[c / 3]), v[c]);
        }
        forces();
        kestro::nose_hoover_init(mass, v, f);
        vprev = v;
    }
    void forces() {
        for (std::size_t c = 0; c < x.size(); ++c)
            f[c] = -k * x[c];
    }
    double potential() const {
        double u = 0;
        for (double xc : x)
            u += 0.5 * k * xc * xc;
        return u;
    }

    struct Sample {
        double ke, pe, thermostat;
        double mv2, kx2; // sums over the coordinates
    };
    // One MD step; the energies belong to the positions at its start and are only summed when
    // asked for.
    Sample step(bool sample = true) {
        forces();
        const double pe = sample ? potential() : 0.0;
        vprev = v;
        if (ntt == 4) {
            for (std::size_t c = 0; c < v.size(); ++c) {
                const double s = std::exp(-0.5 * dt * nh::thermo[c].v(1));
                v[c] = s * s * v[c] + s * (dt / mass[c / 3]) * f[c];
            }
            nh::thermostat_integrate_1(nh::nchain, nh::thermo, nh::nthermo, dt, 0);
        } else {
            nh::adaptive_thermostat_integrate(nh::nchain, nh::thermo, nh::nthermo, dt, 0, 1);
        }
        double ke = 0, kx2 = 0;
        for (std::size_t c = 0; c < v.size(); ++c) {
            if (sample) {
                const double vm = 0.5 * (v[c] + vprev[c]);
                ke += 0.5 * mass[c / 3] * vm * vm;
                kx2 += k * x[c] * x[c];
            }
            x[c] += dt * v[c];
        }
        double eth = 0;
        if (ntt == 4) {
            nh::thermostat_integrate_2(nh::nchain, nh::thermo, nh::nthermo, dt, 0);
            if (sample)
                eth = nh::thermostat_hamiltonian(nh::nchain, nh::thermo, nh::nthermo);
        } else {
            nh::adaptive_thermostat_integrate(nh::nchain, nh::thermo, nh::nthermo, dt, 0, 2);
            if (sample)
                eth = nh::adaptive_thermostat_hamiltonian(nh::nchain, nh::thermo, nh::nthermo);
        }
        return {ke, pe, eth, 2.0 * ke, kx2};
    }
};

struct Run_stats {
    double mean_ke = 0;
    double fluctuation = 0;  // standard deviation of the conserved energy about its trend
    double drift = 0;        // least-squares slope times the run length
    double mv2 = 0, kx2 = 0; // per coordinate, in units of kT
};

// Samples every tenth step.
Run_stats run(Oscillators& o, int steps) {
    constexpr int every = 10;
    double n = 0, sk = 0, se = 0, see = 0, ste = 0, sx = 0, sxx = 0, smv = 0, skx = 0;
    for (int s = 0; s < steps; ++s) {
        const bool sample = s % every == 0;
        const auto r = o.step(sample);
        if (!sample)
            continue;
        const double e = r.ke + r.pe + r.thermostat;
        const double t = s;
        n += 1;
        sk += r.ke;
        se += e;
        see += e * e;
        ste += t * e;
        sx += t;
        sxx += t * t;
        smv += r.mv2;
        skx += r.kx2;
    }
    Run_stats st;
    st.mean_ke = sk / n;
    const double var_t = sxx / n - (sx / n) * (sx / n);
    const double cov = ste / n - (sx / n) * (se / n);
    const double slope = cov / var_t;
    const double var_e = see / n - (se / n) * (se / n);
    st.fluctuation = std::sqrt(std::max(0.0, var_e - slope * cov));
    st.drift = std::abs(slope) * steps;
    const double coords = 3.0 * natom * n;
    st.mv2 = smv / coords / kt;
    st.kx2 = skx / coords / kt;
    return st;
}

struct Case {
    const char* name;
    int ntt, nchain;
    bool canonical; // Langevin noise makes the oscillators sample kT
};

class ChainDynamics : public ::testing::TestWithParam<Case> {
protected:
    kestro::testing::Unit_capture nhc{nh::file_nhc};
    void TearDown() override { kestro::memory_module::memory.natom = 0; }
};

// Every family holds system plus thermostat energy (less the Langevin heat) to the step's
// accuracy: fluctuation below 1% and drift below 1e-4 of <K>. A first-order drive of the
// friction variables would drift by about 2 (dt/tau)^2 <K> per step and variable, 5 <K> here.
TEST_P(ChainDynamics, EnergyOverTenToTheFiveSteps) {
    const Case& c = GetParam();
    constexpr double gamma_ln = 5.0;
    constexpr int steps = 100000;
    Oscillators o(c.ntt, c.nchain, gamma_ln);
    const Run_stats st = run(o, steps);
    std::printf("%s: fluctuation/<K> %.3g drift/<K> %.3g <mv2>/kT %.4f <kx2>/kT %.4f\n", c.name,
                st.fluctuation / st.mean_ke, st.drift / st.mean_ke, st.mv2, st.kx2);
    EXPECT_LT(st.fluctuation, 0.01 * st.mean_ke) << c.name;
    EXPECT_LT(st.drift, 1e-4 * st.mean_ke) << c.name;
    if (c.canonical) {
        EXPECT_NEAR(st.mv2, 1.0, 0.02) << c.name;
        EXPECT_NEAR(st.kx2, 1.0, 0.02) << c.name;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Thermostats, ChainDynamics,
    ::testing::Values(Case{"plain_chain_1", 4, 1, false}, Case{"plain_chain_3", 4, 3, false},
                      Case{"langevin_no_chain", 5, 0, true}, Case{"adaptive_no_chain", 7, 0, false},
                      Case{"adaptive_chain_3", 7, 3, false}, Case{"langevin_chain_3", 5, 3, true},
                      Case{"adaptive_langevin_no_chain", 6, 0, true},
                      Case{"adaptive_langevin_chain_3", 8, 3, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ChainDynamicsEdges, EmptyPlainChainAppliesNoFriction) {
    kestro::testing::Unit_capture nhc(nh::file_nhc);
    Oscillators o(4, 0, 5.0);
    std::vector<double> x = o.x, v = o.v;
    for (int s = 0; s < 50; ++s) {
        o.step();
        // Plain leap-frog alongside.
        for (std::size_t c = 0; c < x.size(); ++c) {
            v[c] += dt / o.mass[c / 3] * (-o.k * x[c]);
            x[c] += dt * v[c];
        }
    }
    for (std::size_t c = 0; c < x.size(); ++c) {
        ASSERT_DOUBLE_EQ(o.v[c], v[c]) << c;
        ASSERT_EQ(nh::thermo[c].v(1), 0.0) << c;
        ASSERT_EQ(nh::thermo[c].f(1), 0.0) << c;
    }
    kestro::memory_module::memory.natom = 0;
}

TEST(ChainDynamicsEdges, OneLinkPlainChainMovesAsItsTwoHalvesSay) {
    kestro::testing::Unit_capture nhc(nh::file_nhc);
    Oscillators o(4, 1, 5.0);
    const nh::Thermostat_type t0 = nh::thermo[7];
    o.step();
    const nh::Thermostat_type& t = nh::thermo[7];
    // First half: x(1) moves with the old v(1), f(1) from the advanced velocity; second half:
    // v(1) takes f(1).
    EXPECT_DOUBLE_EQ(t.x(1), t0.v(1) * dt);
    EXPECT_DOUBLE_EQ(t.x_old(1), 0.0);
    const double mv2 = o.mass[2] * o.v[7] * o.v[7];
    EXPECT_DOUBLE_EQ(t.f(1), (mv2 - kt) * t.q_inv(1));
    EXPECT_DOUBLE_EQ(t.v(1), t0.v(1) + t.f(1) * dt);
    EXPECT_EQ(t.v_old(1), t.v(1));
    kestro::memory_module::memory.natom = 0;
}

TEST(ChainDynamicsEdges, LangevinVelocitiesAccumulateTheirHeat) {
    // With no chain the Langevin term acts on the velocities and books what it adds as heat:
    // over one sub-step 1 the kinetic energy change of the velocities matches the heat change
    // up to the force kicks.
    kestro::testing::Unit_capture nhc(nh::file_nhc);
    Oscillators o(5, 0, 5.0);
    for (auto& fc : o.f)
        fc = 0; // no kicks: the whole change is the Langevin term's
    double ke0 = 0, heat0 = 0;
    for (std::size_t c = 0; c < o.v.size(); ++c) {
        ke0 += 0.5 * o.mass[c / 3] * o.v[c] * o.v[c];
        heat0 += nh::thermo[c].heat;
    }
    nh::adaptive_thermostat_integrate(0, nh::thermo, nh::nthermo, dt, 0, 1);
    double ke1 = 0, heat1 = 0;
    for (std::size_t c = 0; c < o.v.size(); ++c) {
        ke1 += 0.5 * o.mass[c / 3] * o.v[c] * o.v[c];
        heat1 += nh::thermo[c].heat;
    }
    EXPECT_EQ(heat0, 0.0);
    EXPECT_NE(heat1, 0.0);
    EXPECT_NEAR(heat1 - heat0, ke1 - ke0, 1e-9 * ke0);
    kestro::memory_module::memory.natom = 0;
}

} // namespace
