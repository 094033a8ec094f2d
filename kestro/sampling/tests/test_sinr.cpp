// The stochastic isokinetic integrator on independent harmonic oscillators: the isokinetic
// constraint after every sub-step, the canonical mean of k x^2, the start values, the banner
// and kinetic report, and the restart file read back exactly with its refusals in order.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "kestro/sampling/sinr_t.h"
#include "lib/random.h"
#include "lib/tests/unit_capture.h"

namespace {

using namespace kestro;
using namespace kestro::sinr_t;
using kestro::testing::exit_status_of;
using kestro::testing::Scratch_folder;
using kestro::testing::Unit_capture;

// Half of Boltzmann's constant per kelvin. The tests double it to get kT: 2 * 0.000993595841 * 300
// = 0.59616 at 300 K, and 0.49680 at 250 K.
constexpr double half_kb = 0.000993595841300191;

struct System {
    std::int32_t natom;
    std::vector<double> x, v, f, mass;
    double k; // force constant of every coordinate
    // Velocities and forces start at zero, so a test has to call init_sinr_vels before the
    // constraint can hold and forces() before a velocity step. The coordinates stay within 0.3 of
    // the origin and differ from one another; the first is exactly 0.
    explicit System(std::int32_t n, double kforce = 1.0)
        : natom(n), x(3 * n), v(3 * n), f(3 * n), mass(n), k(kforce) {
        for (std::int32_t a = 0; a < n; ++a)
            mass[a] = 1.0 + 15.0 * (a % 4); // 1, 16, 31, 46
        for (std::size_t d = 0; d < x.size(); ++d)
            x[d] = 0.3 * std::sin(1.7 * d);
    }
    // The forces belong to the present coordinates, so they go stale as soon as iludt moves x.
    void forces() {
        for (std::size_t d = 0; d < x.size(); ++d)
            f[d] = -k * x[d];
    }
};

// The largest |m v^2 + lratio sum q1 y^2 - lkt| / lkt over every degree of freedom.
double constraint_error(const System& s, const Sinr& r) {
    // A relative error: each degree of freedom has its own constraint, and one bad value shows in
    // the maximum where an average would hide it.
    double worst = 0;
    // d counts from 1. In therm_v1 the chain index runs fastest, so with nkija = 2 and d = 4 the
    // inner loop reads entries 6 and 7, and (4 - 1) / 3 = 1 picks the mass of the second atom.
    for (std::int64_t d = 1; d <= 3 * std::int64_t{s.natom}; ++d) {
        double sum = 0;
        for (std::int64_t j = 0; j < r.nkija; ++j) {
            const double y = r.therm_v1[(d - 1) * r.nkija + j];
            sum += r.q1 * y * y;
        }
        const double m = s.mass[(d - 1) / 3];
        const double c = m * s.v[d - 1] * s.v[d - 1] + r.lratio * sum;
        worst = std::max(worst, std::abs(c - r.lkt) / r.lkt);
    }
    return worst;
}

// Holds one integrator record per test and the text printed while it was set up. A test calls init
// first and may clean up and call init again; whatever is still allocated at the end is released
// here.
class Sinr_test : public ::testing::Test {
protected:
    // Done before each test, so the random numbers a test draws do not depend on which tests ran
    // earlier.
    void SetUp() override { random::vxrset(71277); }
    void TearDown() override {
        // Cleaning up a record that is not set up stops the run, hence the question first; a test
        // may have released it already.
        if (rec.allocated())
            sinr_cleanup(rec);
    }
    // Sets up rec for the system with the given chain count L. The record must not be allocated,
    // since a second set-up is refused.
    void init(const System& s, std::int32_t L, double temp0 = 300.0, double dt_ps = 0.002,
              double sinrtau = 1.0) {
        // The capture has to exist before sinr_init prints, and its text is copied to banner
        // before it goes out of scope.
        Unit_capture log(6);
        // The time step is turned from picoseconds into the integrator's unit, 0.002 * 20.455 =
        // 0.04091; the 5.0 is divided by the same factor, as an inverse time must be.
        sinr_init(s.natom, L, 20.455 * dt_ps, half_kb, temp0, 5.0 / 20.455, sinrtau, rec);
        banner = log.text();
    }
    Sinr rec;
    std::string banner;
};

// Runs 300 independent oscillators with two chains each and checks two things: the constraint
// survives every sub-step to rounding, and the coordinates sample the canonical distribution.
TEST_F(Sinr_test, OscillatorsKeepTheConstraintAfterEverySubStepAndSampleKT) {
    System s(100, 10.0);
    const double temp0 = 300.0;
    init(s, 2, temp0);
    const double* m = s.mass.data();
    double* x = s.x.data();
    double* v = s.v.data();
    init_sinr_vels(v, m, rec);
    double worst = constraint_error(s, rec);
    // The opening half of the first step: thermostat, force, then position. The loop below begins
    // with the closing half, so without these calls it would close a step that was never opened.
    s.forces();
    ilndt(v, m, 1, s.natom, rec);
    ilvdt(v, s.f.data(), m, 1, s.natom, rec);
    iludt(x, v, 1, s.natom, rec);
    // The constraint is checked after every sub-step of the first steps.
    const int equilibration = 2000, steps = 40000, checked = 2000;
    double kx2 = 0;
    std::int64_t samples = 0;
    // One pass closes a step (force, thermostat) and opens the next (thermostat, force, position).
    // Both ilvdt calls may use the same forces because x does not move between them; iludt comes
    // last, so forces() must run again at the top.
    for (int step = 0; step < equilibration + steps; ++step) {
        const auto check = [&] {
            if (step < checked)
                worst = std::max(worst, constraint_error(s, rec));
        };
        s.forces();
        ilvdt(v, s.f.data(), m, 1, s.natom, rec);
        check();
        ilndt(v, m, 1, s.natom, rec);
        check();
        ilndt(v, m, 1, s.natom, rec);
        check();
        ilvdt(v, s.f.data(), m, 1, s.natom, rec);
        check();
        iludt(x, v, 1, s.natom, rec);
        check();
        // Samples are taken on alternate steps after equilibration: 20000 steps times 300
        // coordinates gives 6000000 values of k x^2.
        if (step >= equilibration && step % 2 == 0) {
            for (const double q : s.x)
                kx2 += s.k * q * q;
            samples += static_cast<std::int64_t>(s.x.size());
        }
    }
    EXPECT_LT(worst, 1e-12);
    // In the canonical ensemble the mean of k x^2 is kT for a harmonic coordinate, whatever k or
    // the mass. The allowed 2 % is about 0.012 here and leaves room for statistical noise.
    const double kt = 2.0 * half_kb * temp0;
    EXPECT_NEAR(kx2 / static_cast<double>(samples), kt, 0.02 * kt);
}

TEST_F(Sinr_test, StartValuesTheBannerAndTheKineticReport) {
    System s(5);
    init(s, 1, 250.0);
    // 0.49680, which the banner checked below shows rounded as 0.497. With sinrtau at 1 the
    // thermostat mass q1 has this same value.
    const double kt = 2.0 * half_kb * 250.0;
    EXPECT_DOUBLE_EQ(rec.kt, kt);
    EXPECT_DOUBLE_EQ(rec.q1, kt);
    EXPECT_DOUBLE_EQ(rec.lratio, 0.5);
    // The three weights add up to one of nc equal parts of dt, so nc passes over them cover the
    // whole step.
    EXPECT_NEAR(rec.w_sy[0] + rec.w_sy[1] + rec.w_sy[2], rec.dt / rec.nc, 1e-15);
    for (const char* line :
         {"\n| Using Stochastic Isokinetic Nose-Hoover RESPA (SINR) integrator (ntt=10)\n| ---",
          "\n\n| NOTE: Only the coordinates are canonical while the velocites are NOT.\n",
          "temperature, temp0.\n| See SINR related references in the VELMO manual for a full "
          "explanation.\n\n| Number of SINR thermostat chain variables (DOF):  1\n"
          "| Thermostat mass Q1:        0.497\n\n"})
        EXPECT_NE(banner.find(line), std::string::npos) << line << "\n" << banner;
    init_sinr_vels(s.v.data(), s.mass.data(), rec);
    EXPECT_LT(constraint_error(s, rec), 1e-14);
    // Three degrees of freedom at kT each, 1.49039 in all. The tolerance is at rounding level: the
    // figure must not depend on the random start velocities.
    EXPECT_NEAR(kinetic_per_atom(s.v.data(), s.mass.data(), rec), 3.0 * kt, 1e-13);
    // A fresh capture, so that the exact comparison below sees the report alone and not the
    // banner.
    Unit_capture log(6);
    sinr_temp(s.v.data(), s.mass.data(), 1, s.natom, rec);
    char expect[64];
    std::snprintf(expect, sizeof expect, "\n SINR kinetic energy / N:%12.5f\n", 3.0 * kt);
    EXPECT_EQ(log.text(), expect);
}

TEST_F(Sinr_test, ThePositionStepLeavesVelocitiesAndAZeroForceChangesNothing) {
    System s(3);
    init(s, 3);
    init_sinr_vels(s.v.data(), s.mass.data(), rec);
    // Copies of the whole state, because the steps below work in place on the originals.
    const std::vector<double> v0 = s.v, y0 = rec.therm_v1, x0 = s.x, z0 = rec.therm_v2;
    iludt(s.x.data(), s.v.data(), 1, s.natom, rec);
    EXPECT_EQ(s.v, v0);
    EXPECT_EQ(rec.therm_v1, y0);
    // The position step does advance the second set of thermostat velocities, although v and the
    // first set stay as they were.
    EXPECT_NE(rec.therm_v2, z0);
    for (std::size_t d = 0; d < s.x.size(); ++d)
        EXPECT_DOUBLE_EQ(s.x[d], x0[d] + v0[d] * rec.dt);
    // With no force the velocity step must be an exact identity, so the comparisons are bitwise
    // rather than within a tolerance.
    const std::vector<double> zero(s.f.size(), 0.0);
    ilvdt(s.v.data(), zero.data(), s.mass.data(), 1, s.natom, rec);
    EXPECT_EQ(s.v, v0);
    EXPECT_EQ(rec.therm_v1, y0);
    // A range touches only its atoms.
    s.forces();
    // The atom range counts from 1 and includes both ends: 2 to 2 covers coordinates 3, 4 and 5.
    // The others can still be compared with v0, since the zero-force step left v unchanged.
    ilvdt(s.v.data(), s.f.data(), s.mass.data(), 2, 2, rec);
    for (int d : {0, 1, 2, 6, 7, 8})
        EXPECT_EQ(s.v[d], v0[d]);
    EXPECT_NE(s.v[3], v0[3]);
}

TEST_F(Sinr_test, SetUpTwiceAndCleanUpWithoutSetUpStop) {
    System s(2);
    init(s, 2);
    // Stays without a set-up throughout: the refused calls must not leave it half allocated, which
    // the last line checks.
    Sinr none;
    const struct {
        std::function<void()> call;
        const char* message;
    } cases[] = {
        {[&] { sinr_init(2, 2, 0.04, half_kb, 300.0, 0.2, 1.0, rec); }, "already set up"},
        {[&] { sinr_cleanup(none); }, "is not set up"},
        {[&] { sinr_init(0, 2, 0.04, half_kb, 300.0, 0.2, 1.0, none); }, "must both be at least 1"},
        {[&] { sinr_init(2, 1, 0.04, half_kb, NAN, 0.2, 1.0, none); }, "must be positive numbers"},
    };
    for (const auto& c : cases) {
        // One capture per case, so a message from an earlier case cannot satisfy a later one.
        Unit_capture log(6);
        EXPECT_EQ(exit_status_of(c.call), 1) << c.message;
        EXPECT_NE(log.text().find(c.message), std::string::npos) << log.text();
    }
    EXPECT_FALSE(none.allocated());
}

// Reads the whole file, line ends included; a file that cannot be opened gives an empty string.
std::string slurp(const std::string& path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST_F(Sinr_test, TheRestartFileGivesTheWrittenStateBackExactly) {
    Scratch_folder folder("sinr");
    System s(4);
    init(s, 3);
    init_sinr_vels(s.v.data(), s.mass.data(), rec);
    s.forces();
    // Moves the state away from its start values. The forces are not renewed, which does not
    // matter here: the test compares stored numbers, not a trajectory.
    for (int k = 0; k < 20; ++k) {
        ilvdt(s.v.data(), s.f.data(), s.mass.data(), 1, s.natom, rec);
        ilndt(s.v.data(), s.mass.data(), 1, s.natom, rec);
        iludt(s.x.data(), s.v.data(), 1, s.natom, rec);
    }
    sinr_write_vels(s.v.data(), 19, 1, s.natom, 1.0, rec);
    const std::string text = slurp(restart_name);
    EXPECT_TRUE(text.starts_with("NATOMS: 4      STEPS: 19\n")) << text;
    EXPECT_EQ(kestro::testing::temporaries_of(std::string(restart_name)),
              std::vector<std::string>{});
    // Copies are taken before the clean-up, and the clean-up comes before init because a record
    // already set up is refused. Reading into a zeroed array shows that the values come from the
    // file.
    const std::vector<double> v = s.v, y = rec.therm_v1, z = rec.therm_v2;
    sinr_cleanup(rec);
    init(s, 3);
    std::vector<double> back(s.v.size(), 0.0);
    sinr_read_vels(back.data(), 1.0, rec);
    EXPECT_EQ(back, v);
    EXPECT_EQ(rec.therm_v1, y);
    EXPECT_EQ(rec.therm_v2, z);
    // The file's layout: chain index outer, atom inner.
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
        lines.push_back(l);
    // 31 lines: the header, 4 atoms' velocities, the V1 heading, 3 chains times 4 atoms, the V2
    // heading and again 12. V1 therefore stands at index 5 and V2 at 5 + 1 + 12 = 18.
    ASSERT_EQ(lines.size(), 1u + 4 + 1 + 12 + 1 + 12);
    EXPECT_TRUE(lines[5].starts_with("V1 3 ")) << lines[5];
    EXPECT_EQ(lines[18], "V2 3");
    std::istringstream second(lines[6 + 4]); // chain 2, atom 1
    double a = 0;
    second >> a;
    // In memory the chain index is the inner one, the reverse of the file, so chain 2 of the first
    // coordinate is entry 1.
    EXPECT_EQ(a, y[1]);
}

// One restart attempt. The chain count, sinrtau and atom number are those of the reading run; the
// file itself is written with 2 chains, 1.5 and 3 atoms. A null message means the read must
// succeed.
struct Refusal {
    const char* name;
    std::int32_t nkija;
    double sinrtau;
    std::int32_t natom;
    // Text to be replaced, or one of two marks: *missing* deletes the file and *folder* puts a
    // directory in its place.
    const char* edit_from; // a change to the written file, if any
    const char* edit_to;
    const char* message;
};

class Sinr_refusals : public Sinr_test, public ::testing::WithParamInterface<Refusal> {};

// Writes a good file, damages it if the case asks for that, then reads it with the case's own
// settings and compares the complete output.
TEST_P(Sinr_refusals, StopInTheFilesOrder) {
    const Refusal& c = GetParam();
    Scratch_folder folder("sinr_refuse");
    System s(3);
    init(s, 2);
    init_sinr_vels(s.v.data(), s.mass.data(), rec);
    sinr_write_vels(s.v.data(), 5, 1, s.natom, 1.5, rec);
    sinr_cleanup(rec);
    if (c.edit_from != nullptr) {
        std::string text = slurp(restart_name);
        if (std::string(c.edit_from) == "*missing*") {
            std::filesystem::remove(restart_name);
        } else if (std::string(c.edit_from) == "*folder*") {
            std::filesystem::remove(restart_name);
            std::filesystem::create_directory(restart_name);
        } else {
            const std::size_t at = text.find(c.edit_from);
            // Without this check a change in the file's format could leave the edit with nothing
            // to replace.
            ASSERT_NE(at, std::string::npos);
            text.replace(at, std::string(c.edit_from).size(), c.edit_to);
            std::ofstream(restart_name, std::ios::binary) << text;
        }
    }
    System t(c.natom);
    // This set-up keeps the default sinrtau; the value compared with the file is the one handed to
    // sinr_read_vels. The banner goes to init's own capture and stays out of the log below.
    init(t, c.nkija);
    Unit_capture log(6);
    const int status = exit_status_of([&] { sinr_read_vels(t.v.data(), c.sinrtau, rec); });
    // A status of -1 stands for a call that returned without ending the run.
    if (c.message == nullptr) {
        EXPECT_EQ(status, -1) << log.text();
        return;
    }
    EXPECT_EQ(status, 1);
    EXPECT_EQ(log.text(), c.message);
}

const char* const count_message =
    "| Number of specified chains does not match number in SINR restart file.\n"
    "| Change 'nkija' to value saved in file, which is: ' 2' to restart.\n| Exiting.\n\n";

INSTANTIATE_TEST_SUITE_P(
    Sinr, Sinr_refusals,
    ::testing::Values(
        Refusal{"matching", 2, 1.5, 3, nullptr, nullptr, nullptr},
        Refusal{"second_count_not_compared", 2, 1.5, 3, "V2 2", "V2 7", nullptr},
        Refusal{"count_before_sinrtau", 3, 2.0, 3, nullptr, nullptr, count_message},
        Refusal{"count", 1, 1.5, 3, nullptr, nullptr, count_message},
        Refusal{"sinrtau", 2, 1.25, 3, nullptr, nullptr,
                "| Cannot restart: saved thermostat mass scale parameter 'sinrtau' does not\n"
                "| match that specified in input file - change sinrtau to match that in "
                "restart\n| file, which is:      1.50000\n| Exiting.\n\n"},
        Refusal{"natom", 2, 1.5, 4, nullptr, nullptr,
                "| Cannot restart: SINR restart file 'sinrvels.rst' holds 3 atoms, the run 4.\n"
                "| Exiting.\n\n"},
        Refusal{"missing", 2, 1.5, 3, "*missing*", nullptr,
                "| Cannot restart run: SINR restart file 'sinrvels.rst' not present.\n\n"},
        Refusal{"folder", 2, 1.5, 3, "*folder*", nullptr,
                "| Cannot restart run: SINR restart file 'sinrvels.rst' cannot be read.\n\n"},
        Refusal{"short", 2, 1.5, 3, "V2 2", "V2 2\n/",
                "| Cannot restart: SINR restart file 'sinrvels.rst' is unreadable at line 13.\n\n"},
        Refusal{"not_a_number", 2, 1.5, 3, "V1 2", "V1 two",
                "| Cannot restart: SINR restart file 'sinrvels.rst' is unreadable at line 5.\n\n"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
