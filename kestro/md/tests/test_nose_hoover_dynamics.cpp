// Chain thermostats on independent 1-D harmonic oscillators, stepped in the MD loop's order:
// system plus thermostat energy (less the Langevin heat) is conserved, and the Langevin variants
// sample the canonical averages <m v^2> = <k x^2> = kT. On chaotic rows of anharmonic springs
// the error of that energy is second order and smaller than a reference chain step's.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include "kestro/core/memory.h"
#include "kestro/core/run_options.h"
#include "kestro/md/nose_hoover.h"
#include "kestro/methods/method_switches.h"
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

// The MD loop's step after its force call: the velocity update with the chain (ntt 4: the
// chain-scaled update, then the first chain half; ntt 5 to 8: sub-step 1), the drift, then the
// second chain half.
void loop_step(int ntt, const std::vector<double>& mass, std::vector<double>& x,
               std::vector<double>& v, std::vector<double>& vprev, const std::vector<double>& f,
               double step) {
    vprev = v;
    if (ntt == 4) {
        for (std::size_t c = 0; c < v.size(); ++c) {
            const double s = std::exp(-0.5 * step * nh::thermo[c].v(1));
            v[c] = s * s * v[c] + s * (step / mass[c / 3]) * f[c];
        }
        nh::thermostat_integrate_1(nh::nchain, nh::thermo, nh::nthermo, step, 0);
    } else {
        nh::adaptive_thermostat_integrate(nh::nchain, nh::thermo, nh::nthermo, step, 0, 1);
    }
    for (std::size_t c = 0; c < v.size(); ++c)
        x[c] += step * v[c];
    if (ntt == 4)
        nh::thermostat_integrate_2(nh::nchain, nh::thermo, nh::nthermo, step, 0);
    else
        nh::adaptive_thermostat_integrate(nh::nchain, nh::thermo, nh::nthermo, step, 0, 2);
}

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
        double kx2 = 0;
        if (sample)
            for (const double xc : x)
                kx2 += k * xc * xc;
        loop_step(ntt, mass, x, v, vprev, f, dt);
        double ke = 0;
        if (sample)
            for (std::size_t c = 0; c < v.size(); ++c) {
                const double vm = 0.5 * (v[c] + vprev[c]);
                ke += 0.5 * mass[c / 3] * vm * vm;
            }
        double eth = 0;
        if (sample)
            eth = ntt == 4
                      ? nh::thermostat_hamiltonian(nh::nchain, nh::thermo, nh::nthermo)
                      : nh::adaptive_thermostat_hamiltonian(nh::nchain, nh::thermo, nh::nthermo);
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

// Rows of six particles (two atoms' coordinates) between two walls, joined by springs whose
// quartic term matches the harmonic one at thermal stretches: a chaotic system, on which no
// discrete chain thermostat keeps the conserved energy exactly; its error wanders like a random
// walk. The stiffest mode turns by 0.3 rad per step of 0.5 fs, as a C-H stretch does.
struct Spring_rows {
    static constexpr int row = 6;
    static constexpr int rows = 64;
    static constexpr double m = 12.0;
    double step_size, k, b;
    std::vector<double> mass, x, v, vprev, f;

    explicit Spring_rows(double dt_ps_) : step_size(20.455 * dt_ps_) {
        const double unit_dt = 20.455 * 0.0005;
        k = m * std::pow(0.15 / unit_dt, 2);
        b = k * k / kt;
        mass.assign(row * rows / 3, m);
        x.resize(row * rows);
        v.resize(row * rows);
        f.resize(row * rows);
        kestro::random::vxrset(5151);
        for (std::size_t c = 0; c < x.size(); ++c) {
            kestro::random::gauss(0.0, 0.5 * std::sqrt(kt / k), x[c]);
            kestro::random::gauss(0.0, std::sqrt(kt / m), v[c]);
        }
        forces();
        vprev = v;
    }
    // Stretch of spring s (0..row) of row r; the walls sit at 0.
    double stretch(int r, int s) const {
        const double right = s < row ? x[r * row + s] : 0.0;
        const double left = s > 0 ? x[r * row + s - 1] : 0.0;
        return right - left;
    }
    void forces() {
        for (int r = 0; r < rows; ++r)
            for (int i = 0; i < row; ++i) {
                const double d0 = stretch(r, i), d1 = stretch(r, i + 1);
                f[r * row + i] = (k * d1 + b * d1 * d1 * d1) - (k * d0 + b * d0 * d0 * d0);
            }
    }
    double potential(int r) const {
        double u = 0;
        for (int s = 0; s <= row; ++s) {
            const double d = stretch(r, s);
            u += 0.5 * k * d * d + 0.25 * b * d * d * d * d;
        }
        return u;
    }
};

// Least-squares slope of each row's conserved energy against the sample number; returns their
// spread over the rows.
double slope_spread(const std::vector<std::vector<double>>& e) {
    std::vector<double> slopes;
    for (std::size_t r = 0; r < e.front().size(); ++r) {
        double n = 0, st = 0, se = 0, stt = 0, ste = 0;
        for (std::size_t t = 0; t < e.size(); ++t) {
            n += 1;
            st += t;
            se += e[t][r];
            stt += double(t) * t;
            ste += t * e[t][r];
        }
        slopes.push_back((n * ste - st * se) / (n * stt - st * st));
    }
    double m = 0, s2 = 0;
    for (const double sl : slopes)
        m += sl / slopes.size();
    for (const double sl : slopes)
        s2 += (sl - m) * (sl - m) / slopes.size();
    return std::sqrt(s2);
}

constexpr double row_time_ps = 30.0; // each run's length
constexpr int row_samples = 600;

// The MD loop's plain chain (ntt 4, three links, gamma_ln 5/ps), its conserved energy taken as
// the loop takes it: the kinetic energy of the mean of the two half-step velocities, the
// potential at the step's start, the chain energy after the second half.
double loop_spread(double dt_ps_, bool thermostat) {
    Spring_rows s(dt_ps_);
    const int atoms_per_row = Spring_rows::row / 3;
    kestro::memory_module::memory.natom = static_cast<std::int32_t>(s.mass.size());
    ro::mdi.ntt = 4;
    ro::mdi.ntp = 0;
    ro::mdr.temp0 = temp0;
    ro::mdr.gamma_ln = 5.0;
    nh::nchain = thermostat ? 3 : 0;
    kestro::pimd_vars::ipimd = 0;
    kestro::nose_hoover_init(s.mass, s.v, s.f);
    const int steps = static_cast<int>(std::lround(row_time_ps / dt_ps_));
    const int every = steps / row_samples;
    std::vector<std::vector<double>> e;
    std::vector<double> pe(Spring_rows::rows);
    for (int n = 0; n < steps; ++n) {
        s.forces();
        const bool sample = n % every == 0;
        if (sample)
            for (int r = 0; r < Spring_rows::rows; ++r)
                pe[r] = s.potential(r);
        loop_step(4, s.mass, s.x, s.v, s.vprev, s.f, s.step_size);
        if (!sample)
            continue;
        std::vector<double> row_e(Spring_rows::rows);
        for (int r = 0; r < Spring_rows::rows; ++r) {
            double ke = 0;
            for (int i = 0; i < Spring_rows::row; ++i) {
                const std::size_t c = r * Spring_rows::row + i;
                const double vm = 0.5 * (s.v[c] + s.vprev[c]);
                ke += 0.5 * Spring_rows::m * vm * vm;
            }
            // The chain energy sums the records of natom atoms: one row's at a time.
            kestro::memory_module::memory.natom = atoms_per_row;
            const auto records =
                std::span(nh::thermo).subspan(r * Spring_rows::row, Spring_rows::row);
            const double eth = nh::thermostat_hamiltonian(nh::nchain, records, Spring_rows::row);
            kestro::memory_module::memory.natom = static_cast<std::int32_t>(s.mass.size());
            row_e[r] = ke + pe[r] + eth;
        }
        e.push_back(row_e);
    }
    return slope_spread(e);
}

// The reference: velocity Verlet with a symmetric half-step of each coordinate's three-link
// chain before and after it, the links' masses those of the loop's chains, and the extended
// energy taken at whole steps.
double reference_spread(double dt_ps_) {
    Spring_rows s(dt_ps_);
    const double h = 0.5 * s.step_size;
    const double tau = 20.455 / 5.0;
    const double q = tau * tau * kt;
    const std::size_t n3 = s.x.size();
    std::vector<std::array<double, 3>> xi(n3), eta(n3);
    for (auto& z : xi)
        for (double& zj : z)
            kestro::random::gauss(0.0, std::sqrt(kt / q), zj);
    auto chain_half = [&](std::size_t c) {
        auto& z = xi[c];
        double& vc = s.v[c];
        const double d = h, qd = 0.5 * d;
        auto force_on = [&](int j) {
            return j == 0 ? (Spring_rows::m * vc * vc - kt) / q
                          : (q * z[j - 1] * z[j - 1] - kt) / q;
        };
        z[2] += qd * force_on(2);
        for (int j = 1; j >= 0; --j) {
            const double e = std::exp(-0.5 * qd * z[j + 1]);
            z[j] = (z[j] * e + qd * force_on(j)) * e;
        }
        vc *= std::exp(-d * z[0]);
        for (int j = 0; j < 3; ++j)
            eta[c][j] += d * z[j];
        for (int j = 0; j <= 1; ++j) {
            const double e = std::exp(-0.5 * qd * z[j + 1]);
            z[j] = (z[j] * e + qd * force_on(j)) * e;
        }
        z[2] += qd * force_on(2);
    };
    const int steps = static_cast<int>(std::lround(row_time_ps / dt_ps_));
    const int every = steps / row_samples;
    std::vector<std::vector<double>> e;
    for (int n = 0; n < steps; ++n) {
        for (std::size_t c = 0; c < n3; ++c) {
            chain_half(c);
            s.v[c] += h * s.f[c] / Spring_rows::m;
            s.x[c] += s.step_size * s.v[c];
        }
        s.forces();
        for (std::size_t c = 0; c < n3; ++c) {
            s.v[c] += h * s.f[c] / Spring_rows::m;
            chain_half(c);
        }
        if (n % every != 0)
            continue;
        std::vector<double> row_e(Spring_rows::rows);
        for (int r = 0; r < Spring_rows::rows; ++r) {
            double en = s.potential(r);
            for (int i = 0; i < Spring_rows::row; ++i) {
                const std::size_t c = r * Spring_rows::row + i;
                en += 0.5 * Spring_rows::m * s.v[c] * s.v[c];
                for (int j = 0; j < 3; ++j)
                    en += 0.5 * q * xi[c][j] * xi[c][j] + kt * eta[c][j];
            }
            row_e[r] = en;
        }
        e.push_back(row_e);
    }
    return slope_spread(e);
}

// On a chaotic system the conserved energy of the loop's chain wanders, not from a fault of how
// the loop joins the chain to leap-frog: the wander is second order in the step (it falls about
// four times when the step halves; a first-order fault would halve it) and smaller than that of
// the textbook symmetric chain step with velocity Verlet, while the same rows without a
// thermostat keep their energy far better.
TEST(ChainDynamicsEdges, ConservedEnergyWanderIsSecondOrderAndWithinTheReferenceScheme) {
    kestro::testing::Unit_capture nhc(nh::file_nhc);
    const double loop_1 = loop_spread(0.0005, true);
    const double loop_2 = loop_spread(0.00025, true);
    const double plain = loop_spread(0.0005, false);
    const double reference = reference_spread(0.0005);
    std::printf("slope spread per sample: loop %.3g (dt/2: %.3g, ratio %.2f), reference %.3g, "
                "no thermostat %.3g\n",
                loop_1, loop_2, loop_1 / loop_2, reference, plain);
    EXPECT_GT(loop_1 / loop_2, 2.8);
    EXPECT_LT(loop_1 / loop_2, 6.5);
    EXPECT_LT(loop_1, reference);
    EXPECT_LT(plain, 0.3 * loop_1);
    kestro::memory_module::memory.natom = 0;
}

} // namespace
