// The AMOEBA Beeman loop over force routines of our own: constant forces move the atoms as
// constant accelerations do, a harmonic oscillator keeps its energy to second order in the step,
// the report and restart schedule, centre-of-mass removal, velocity frames, and the small pieces
// (kinetic energy, Berendsen factor, pressure, averages).
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kestro/amoeba/amoeba_runmd.h"
#include "kestro/core/amoeba_mdin.h"
#include "kestro/core/file_io_dat.h"
#include "kestro/core/memory.h"
#include "kestro/core/run_options.h"
#include "kestro/ewald/unitcell.h"
#include "kestro/md/amoeba_runmd.h"
#include "kestro/md/force.h"
#include "lib/nxtsec.h"
#include "lib/tests/unit_capture.h"
#include "lib/units.h"

namespace {

using namespace kestro;
namespace ar = kestro::amoeba_runmd;
namespace fio = kestro::file_io_dat;
using run_options::mdi;
using run_options::mdr;

using kestro::testing::slurp;

// The force of every coordinate (kcal/mol/A), constant in space.
std::vector<double> constant_force;

void constant_force_routine(double*, std::int32_t*, Word4*, std::int32_t*, double* x, double* f,
                            state::State_rec& ener, double* vir, const double*, const double*,
                            double*, double*, bool&, bool&, std::int32_t) {
    double e = 0;
    for (std::size_t k = 0; k < constant_force.size(); ++k) {
        f[k] = constant_force[k];
        e -= f[k] * x[k];
    }
    ener.pot = {};
    ener.pot.tot = e;
    for (int k = 0; k < 4; ++k)
        vir[k] = 0;
}

class Beeman_loop : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::current_path(dir_.path());
        ar::am_runmd_reset();
        force_routine = &constant_force_routine;
        memory_module::memory.natom = natom;
        mdi.ntt = mdi.ntp = mdi.nscm = 0;
        mdi.nstlim = 1;
        mdr.dt = 0.001;
        mdr.t = 0;
        mdr.tmass = 0;
        for (const double m : mass)
            mdr.tmass += m;
        fio::ntpr = 1;
        fio::ntwr = 1000;
        fio::ntwx = fio::ntwv = fio::ntave = fio::ioutfm = 0;
        fio::mdinfo = "mdinfo";
        fio::restrt = "beeman.rst";
        fio::owrite = "N";
        fio::title = "beeman test";
        ewald::fill_ucell(20, 20, 20, 90, 90, 90);
        for (std::size_t i = 0; i < mass.size(); ++i)
            winv[i] = 1.0 / mass[i];
        constant_force.assign(3 * natom, 0.0);
    }
    void TearDown() override {
        force_routine = &force;
        ar::am_runmd_reset();
        if (units::is_open(7))
            units::close(7);
        memory_module::memory.natom = 0;
        std::filesystem::current_path(old_);
    }
    std::string run() {
        kestro::testing::Unit_capture log(6);
        std::int32_t qsetup = 1;
        ar::am_runmd(nullptr, nullptr, nullptr, winv.data(), mass.data(), nullptr, x.data(),
                     v.data(), f.data(), qsetup);
        return log.text();
    }

    static constexpr int natom = 3;
    std::vector<double> mass = {15.999, 1.008, 12.0}, winv = std::vector<double>(3);
    std::vector<double> x = {0.1, 0.2, 0.3, 1.5, -0.5, 2.0, -1.0, 0.0, 0.7};
    std::vector<double> v = {1.0, -2.0, 0.5, 0.0, 3.0, -1.0, 2.5, 0.25, 0.0}; // A/ps
    std::vector<double> f = std::vector<double>(9);
    std::filesystem::path old_ = std::filesystem::current_path();
    kestro::testing::Scratch_folder dir_{"beeman"};
};

// Under constant forces Beeman's steps are exact: x(t) = x0 + v0 t + a t^2 / 2, v = v0 + a t
// with a = 418.4 F / m, after one step and after several.
TEST_F(Beeman_loop, ConstantForcesMoveAsConstantAccelerations) {
    constant_force = {0.5, -1.0, 2.0, 0.0, 0.3, -0.2, 1.0, 1.0, -3.0};
    const auto x0 = x, v0 = v;
    for (const int steps : {1, 7}) {
        SCOPED_TRACE(steps);
        x = x0;
        v = v0;
        ar::am_runmd_reset();
        std::filesystem::remove("beeman.rst");
        mdi.nstlim = steps;
        mdr.t = 0;
        run();
        const double t = steps * mdr.dt;
        EXPECT_NEAR(mdr.t, t, 1e-15);
        for (int k = 0; k < 3 * natom; ++k) {
            const double a = 418.4 * constant_force[k] / mass[k / 3];
            EXPECT_NEAR(x[k], x0[k] + v0[k] * t + 0.5 * a * t * t, 1e-13) << k;
            EXPECT_NEAR(v[k], v0[k] + a * t, 1e-12) << k;
            EXPECT_NEAR(ar::acceleration[k], a, 1e-12) << k;
        }
    }
}

// ntpr 0 prints the block at step 1 and at nstlim; the run-information file holds the last.
// With nstlim 1 and ntwr 1 the restart is written in the loop and after it (the second write
// finds the file the first made: status N then O) and the averages of one step fluctuate by 0.
TEST_F(Beeman_loop, ReportAndRestartSchedule) {
    fio::ntpr = 0;
    mdi.nstlim = 4;
    std::string log = run();
    std::string steps = log.substr(0, log.find("A V E R A G E S"));
    std::vector<std::string> printed;
    for (std::size_t at = steps.find("NSTEP ="); at != std::string::npos;
         at = steps.find("NSTEP =", at + 1))
        printed.push_back(steps.substr(at + 7, 9));
    EXPECT_EQ(printed, (std::vector<std::string>{"        1", "        4"})) << log;
    EXPECT_NE(slurp("mdinfo").find("NSTEP =        4"), std::string::npos) << slurp("mdinfo");
    EXPECT_EQ(slurp("mdinfo").find("NSTEP =        1"), std::string::npos);

    ar::am_runmd_reset();
    std::filesystem::remove("beeman.rst");
    mdi.nstlim = 1;
    fio::ntwr = 1;
    fio::ntpr = 1;
    mdr.t = 2.0;
    log = run();
    const std::string rst = slurp("beeman.rst");
    EXPECT_NE(rst.find("%FLAG ATOMIC_COORDS_SIMULATION_TIME\n%FORMAT(E16.8)\n  0.20010000E+01\n"),
              std::string::npos)
        << rst;
    EXPECT_NE(log.find("A V E R A G E S   O V E R       1 S T E P S"), std::string::npos) << log;
    const std::string rms = log.substr(log.find("R M S  F L U C T U A T I O N S"));
    EXPECT_NE(rms.find("Etot   =         0.0000  EKtot   =         0.0000  EPtot      =         "
                       "0.0000"),
              std::string::npos)
        << rms;
}

// Centre-of-mass removal every step leaves sum m v = 0 and reports the speed it removed.
TEST_F(Beeman_loop, CentreOfMassRemoval) {
    mdi.nscm = 1;
    double px = 0;
    for (int i = 0; i < natom; ++i)
        px += mass[i] * v[3 * i];
    const std::string log = run();
    std::array<double, 3> p{};
    for (int i = 0; i < natom; ++i)
        for (int k = 0; k < 3; ++k)
            p[k] += mass[i] * v[3 * i + k];
    for (const double c : p)
        EXPECT_NEAR(c, 0.0, 1e-12);
    const std::size_t at = log.find("check COM velocity, temp: ");
    ASSERT_NE(at, std::string::npos) << log;
    EXPECT_NE(log.find("(Removed)", at), std::string::npos);
    (void)px;
}

// Velocity frames hold v / 20.455, ten values to a line.
TEST_F(Beeman_loop, VelocityFramesInTheInternalUnit) {
    fio::ntwv = 1;
    kestro::testing::Unit_capture frames(13);
    run();
    std::istringstream in(frames.text());
    std::vector<double> got;
    for (double u = 0; in >> u;)
        got.push_back(u);
    ASSERT_EQ(got.size(), 9u);
    for (int k = 0; k < 9; ++k)
        EXPECT_NEAR(got[k], v[k] / 20.455, 5e-4) << k;
}

// An atom on a spring: the steps of the loop keep the oscillator's energy, and halving the step
// shrinks its fluctuation at least four-fold (this Beeman form gains eight-fold on a harmonic
// well).
TEST(Beeman_steps, HarmonicOscillatorIsSecondOrder) {
    const double k = 50.0, m = 2.0; // kcal/mol/A^2, amu
    const auto fluctuation = [&](double dt) {
        std::vector<double> x = {1.0, 0, 0}, v = {0, 0, 0}, f(3), a(3), a_old(3), x_old(3);
        const std::vector<double> mass = {m}, winv = {1.0 / m};
        const auto forces = [&] {
            for (int c = 0; c < 3; ++c)
                f[c] = -k * x[c];
        };
        forces();
        ar::step::start_accelerations(f, winv, a, a_old);
        const int steps = static_cast<int>(std::lround(2.0 / dt));
        double sum = 0, sum2 = 0;
        for (int s = 0; s < steps; ++s) {
            ar::step::positions(dt, x, v, a, a_old, x_old);
            forces();
            ar::step::velocities(dt, f, winv, v, a, a_old);
            const double e = ar::step::kinetic_energy(mass, v) + 0.5 * k * x[0] * x[0];
            sum += e;
            sum2 += e * e;
        }
        const double mean = sum / steps;
        EXPECT_NEAR(mean, 0.5 * k, 1e-3 * k);
        return std::sqrt(std::max(0.0, sum2 / steps - mean * mean));
    };
    const double coarse = fluctuation(0.002), fine = fluctuation(0.001);
    EXPECT_GT(coarse, 0.0);
    EXPECT_GT(coarse / fine, 4.0) << coarse << " " << fine;
    EXPECT_LT(coarse / fine, 9.0) << coarse << " " << fine;
}

TEST(Beeman_steps, SmallPieces) {
    // 1/2 m v^2 / 418.4: one atom of 10 amu at 3, 4, 0 A/ps.
    EXPECT_DOUBLE_EQ(
        ar::step::kinetic_energy(std::vector<double>{10.0}, std::vector<double>{3, 4, 0}),
        0.5 * 10 * 25 / 418.4);
    struct Berendsen {
        const char* name;
        double temperature, want;
    };
    for (const Berendsen& c : {Berendsen{"at rest", 0.0, 1.0}, Berendsen{"at temp0", 300.0, 1.0},
                               Berendsen{"hot", 600.0, std::sqrt(1.0 + 0.1 * (0.5 - 1.0))}}) {
        SCOPED_TRACE(c.name);
        EXPECT_DOUBLE_EQ(ar::step::berendsen_factor(0.001, 0.01, 300.0, c.temperature), c.want);
    }
    EXPECT_DOUBLE_EQ(ar::step::pressure(2.0, 1.0, 1000.0), 3.0 * 68569.5 / 1000.0 / 3.0);
    EXPECT_EQ(ar::step::pressure(2.0, 1.0, 0.0), 0.0);

    // Two records whose squares sum a hair below n mean^2: the fluctuation is 0, not NaN.
    state::State_rec sum, squares, mean, rms;
    sum.head[0] = 2 * 0.1;
    squares.head[0] = 2 * 0.1 * 0.1 * (1 - 1e-15);
    sum.head[1] = 2.0 + 4.0;
    squares.head[1] = 4.0 + 16.0;
    ar::step::mean_and_fluctuation(sum, squares, 2, mean, rms);
    EXPECT_EQ(rms.head[0], 0.0);
    EXPECT_DOUBLE_EQ(mean.head[1], 3.0);
    EXPECT_DOUBLE_EQ(rms.head[1], 1.0);

    // Centre-of-mass removal: the speed removed, sum m v = 0 after.
    std::vector<double> mass = {1.0, 3.0}, v = {4.0, 0, 0, 0, 0, 0};
    EXPECT_DOUBLE_EQ(ar::step::remove_com(mass, 4.0, v), 1.0);
    EXPECT_DOUBLE_EQ(mass[0] * v[0] + mass[1] * v[3], 0.0);
}

} // namespace
