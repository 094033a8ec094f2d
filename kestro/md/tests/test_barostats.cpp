// The Monte-Carlo barostat: the move-size window, the moves of each pressure mode, the
// acceptance rule, a rejected move undone, the summary, and the volume an ideal gas samples
// (the force routine replaced by the zero energy of atoms without charges or Lennard-Jones
// terms).
#include "kestro/md/barostats.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "kestro/core/ew_cntrl.h"
#include "kestro/core/extra_logical.h"
#include "kestro/core/memory.h"
#include "kestro/core/run_options.h"
#include "kestro/ewald/unitcell.h"
#include "kestro/md/force.h"
#include "lib/tests/unit_capture.h"

namespace {

using namespace kestro;
namespace bs = barostats;
using run_options::mdi;
using run_options::mdr;

constexpr double boltzmann = 0.0019872158728366637;
// Converts bar times cubic angstrom to kcal/mol: 1 bar A^3 is 1e5 Pa * 1e-30 m^3 = 1e-25 J, times
// Avogadro's number, over 4184 J per kcal, about 1.439e-5.
constexpr double pv_factor = 6.0221367e23 * 1e-25 / 4184.0;

// The move size and its counters are module globals that outlive a test. Both the window counters,
// which steer the move size, and the run totals, which feed the summary, go back to zero here, so
// a test that skips this inherits the state of the one before.
void reset_barostat(double width = bs::initial_dvmax) {
    bs::dvmax = width;
    bs::mcbar_attempts = bs::mcbar_successes = 0;
    bs::total_mcbar_attempts = bs::total_mcbar_successes = 0;
}

// The width changes by a factor of 1.1 either way, 0.02 to 0.022 or to 0.01818, and a change also
// clears the window counters. When the width is left alone the counters stay, so the next decision
// is taken over a longer window.
TEST(Barostat, MoveSizeFollowsTheAcceptanceOfEachWindowOfTen) {
    struct Case {
        const char* name;
        int accepted; // of the first 10
        double width_after;
        int attempts_after, successes_after;
    };
    const Case cases[] = {
        {"8 of 10 grow the moves", 8, 0.022, 0, 0}, {"all 10 grow the moves", 10, 0.022, 0, 0},
        {"5 of 10 leave them", 5, 0.02, 10, 5},     {"2 of 10 shrink them", 2, 0.02 / 1.1, 0, 0},
        {"none shrinks them", 0, 0.02 / 1.1, 0, 0},
    };
    for (const Case& c : cases) {
        reset_barostat();
        // The accepted attempts come first, and the adaptation is called after each attempt as in
        // a run. Final counters of 0 show that the change came at the tenth call: an earlier one
        // would have left some attempts counted.
        for (int k = 1; k <= 10; ++k) {
            ++bs::mcbar_attempts;
            if (k <= c.accepted)
                ++bs::mcbar_successes;
            bs::adapt_move_size(false);
        }
        EXPECT_NEAR(bs::dvmax, c.width_after, 1e-15) << c.name;
        EXPECT_EQ(bs::mcbar_attempts, c.attempts_after) << c.name;
        EXPECT_EQ(bs::mcbar_successes, c.successes_after) << c.name;
    }
    // After 5 of 10 the next test, at 20 attempts, sees all 20: 15 of 20 grow the moves.
    reset_barostat();
    // Starts from the state that 5 of 10 leaves behind, then adds ten successes, one attempt at a
    // time.
    bs::mcbar_attempts = 10;
    bs::mcbar_successes = 5;
    for (int k = 0; k < 10; ++k) {
        ++bs::mcbar_attempts;
        ++bs::mcbar_successes;
        bs::adapt_move_size(false);
        // Attempts 11 to 19 must not touch the width although all of them succeed; the ratio is
        // looked at again only at 20.
        if (k < 9)
            EXPECT_DOUBLE_EQ(bs::dvmax, 0.02);
    }
    EXPECT_NEAR(bs::dvmax, 0.022, 1e-15);
    EXPECT_EQ(bs::mcbar_attempts, 0);
    reset_barostat();
}

// The argument of adapt_move_size switches the report on. Nine of ten grows the moves and prints
// the first line.
TEST(Barostat, ReportsEachChangeOfTheMoveSize) {
    kestro::testing::Unit_capture log(6);
    reset_barostat();
    bs::mcbar_attempts = 10;
    bs::mcbar_successes = 9;
    bs::adapt_move_size(true);
    // The growth above has set the successes back to 0, so filling in the attempts alone makes
    // this window 0 of 10 and the moves shrink.
    bs::mcbar_attempts = 10;
    bs::adapt_move_size(true);
    EXPECT_EQ(log.text(), "| MC Barostat: Increasing size of volume moves\n"
                          "| MC Barostat: Decreasing size of volume moves\n");
    reset_barostat();
}

// The draws of one move, in order.
struct Draws {
    // Hands out a fixed list in place of a random generator. A move that asks for more numbers
    // than listed makes at() throw, and next shows afterwards whether some were left over.
    std::vector<double> u;
    std::size_t next = 0;
    double operator()() { return u.at(next++); }
};

TEST(Barostat, EachPressureModeScalesItsLengthsUniformlyInTheirLogarithm) {
    // A draw u gives the length factor exp((u - 0.5) w / 3). With u = 0.75 and w = 0.3 that is
    // exp(0.025), about 1.0253. The factor per length is the same whether one, two or three axes
    // move, so the change in volume differs between the modes.
    const double w = 0.3, up = std::exp(0.25 * w / 3.0); // a draw of 0.75
    struct Case {
        const char* name;
        int ntp, dir, csurften;
        std::vector<double> u;
        std::array<double, 3> s;
    };
    // When an axis or a plane has to be chosen, that draw comes before the one for the size: 0.5
    // picks y and 0.99 picks z of three axes, while 0.2 picks the plane and 0.7 the normal. A
    // direction fixed by dir needs no choice and takes one draw. csurften 1, 2, 3 puts the normal
    // along x, y, z; with 0 both draws are used up but no length changes.
    const Case cases[] = {
        {"isotropic", 1, 0, 0, {0.75}, {up, up, up}},
        {"anisotropic, axis drawn: y", 2, 0, 0, {0.5, 0.75}, {1, up, 1}},
        {"anisotropic, axis drawn: z", 2, 0, 0, {0.99, 0.75}, {1, 1, up}},
        {"anisotropic along x only", 2, 1, 0, {0.75}, {up, 1, 1}},
        {"anisotropic along z only", 2, 3, 0, {0.75}, {1, 1, up}},
        {"semi-isotropic, plane normal to z", 3, 0, 3, {0.2, 0.75}, {up, up, 1}},
        {"semi-isotropic, normal z", 3, 0, 3, {0.7, 0.75}, {1, 1, up}},
        {"semi-isotropic, plane normal to x", 3, 0, 1, {0.2, 0.75}, {1, up, up}},
        {"semi-isotropic, normal y", 3, 0, 2, {0.7, 0.75}, {1, up, 1}},
        {"semi-isotropic without an interface", 3, 0, 0, {0.2, 0.75}, {1, 1, 1}},
    };
    for (const Case& c : cases) {
        Draws d{c.u};
        const auto s = bs::volume_move(c.ntp, c.dir, c.csurften, w, d);
        // The number of draws is part of the contract: one more or one fewer would shift the
        // random sequence of all later moves.
        EXPECT_EQ(d.next, c.u.size()) << c.name;
        for (int k = 0; k < 3; ++k)
            EXPECT_DOUBLE_EQ(s[k], c.s[k]) << c.name << " axis " << k;
    }
    // The middle of the range gives exp(0), which is exactly 1, so this can be compared without a
    // tolerance.
    Draws half{{0.5}};
    const auto s = bs::volume_move(1, 0, 0, w, half);
    EXPECT_EQ(s, (std::array<double, 3>{1.0, 1.0, 1.0}));
}

TEST(Barostat, WorkWeighsEnthalpyMoleculesAndInterface) {
    const double temp = 300.0, kt = boltzmann * temp;
    // In order: energy before and after, volume before and after, pressure, temperature, number of
    // molecules, length factors. The factor is 51 and not 50 because the moves are uniform in the
    // logarithm of the volume, which adds one power of V to the weight V^N. The terms are 0.5 +
    // 0.0029 - 2.8979, about -2.395 kcal/mol.
    bs::Work_terms w{-10.0, -9.5, 1000.0, 1100.0, 2.0, temp, 50, {1.1, 1.0, 1.0}};
    const double expected = 0.5 + 100.0 * 2.0 * pv_factor - 51.0 * std::log(1.1) * kt;
    EXPECT_NEAR(bs::move_work(w), expected, 1e-12);
    // Surface tension rewards a larger interface: 60 dyne/cm over 10 A^2 lowers the work by about
    // 0.864 kcal/mol. The factor 0.00143933 turns dyne/cm times A^2 into kcal/mol.
    w.tension = 2 * 30.0; // two interfaces of 30 dyne/cm
    w.a0 = 100.0;
    w.a1 = 110.0;
    EXPECT_NEAR(bs::move_work(w), expected - 60.0 * 10.0 * 0.0014393264427781105, 1e-12);
    // A move of no work is accepted against any draw below 1, one that lowers it always.
    EXPECT_TRUE(bs::accept_move(0.0, temp, 0.99999994));
    EXPECT_TRUE(bs::accept_move(-5.0, temp, 0.99999994));
    // The draw has to lie strictly below exp(-W / kT). At W = kT the limit is exp(-1), about
    // 0.3679: a draw equal to it is refused, and one 1e-9 lower is taken.
    EXPECT_FALSE(bs::accept_move(kt, temp, std::exp(-1.0)));
    EXPECT_TRUE(bs::accept_move(kt, temp, std::exp(-1.0) - 1e-9));
}

TEST(Barostat, SemiIsotropicMovesPickThePlaneOrTheNormalEquallyOften) {
    // The seed is fixed, so the count below is the same in each run and the statistical bound
    // cannot fail by chance.
    random::Rand_gen_state gen;
    random::vxrset_gen(gen, 71277);
    const auto draw = [&] {
        double u = 0;
        random::vxrand_gen(gen, u);
        return u;
    };
    const int n = 200000;
    int plane = 0;
    for (int k = 0; k < n; ++k) {
        const auto s = bs::volume_move(3, 0, 3, 0.02, draw);
        ASSERT_EQ(s[0], s[1]);
        // With the normal along z, a plane move leaves z at 1 and changes x and y. Anything else
        // must have left x and y alone. A size draw of exactly 0.5 changes nothing and is counted
        // with the normal moves.
        if (s[2] == 1.0 && s[0] != 1.0)
            ++plane;
        else
            ASSERT_TRUE(s[0] == 1.0 && s[1] == 1.0);
    }
    // Binomial: 4 standard deviations of n / 2.
    EXPECT_NEAR(plane, n / 2, 4 * std::sqrt(n / 4.0));
}

// A box of molecules for the trial, and force routines in place of the engine's.
class Trial : public ::testing::Test {
protected:
    // The trial reads and writes engine globals, so they are copied here and put back in TearDown;
    // later tests in the same program would otherwise run with this box and atom count.
    void SetUp() override {
        saved_mdi_ = mdi;
        saved_mdr_ = mdr;
        saved_cell_ = ewald::unitcell;
        saved_boxr_ = run_options::boxr;
        saved_natom_ = memory_module::memory.natom;
        saved_periodic_ = ewald::ewcntrl.periodic;
        saved_master_ = extra_logical.master;
        ewald::ewcntrl.periodic = 0;
        extra_logical.master = 1;
        reset_barostat();
    }
    void TearDown() override {
        mdi = saved_mdi_;
        mdr = saved_mdr_;
        ewald::unitcell = saved_cell_;
        run_options::boxr = saved_boxr_;
        memory_module::memory.natom = saved_natom_;
        ewald::ewcntrl.periodic = saved_periodic_;
        extra_logical.master = saved_master_;
        force_routine = &force;
        reset_barostat();
    }

    // nmol molecules of `per` atoms each in a cubic box of length l, at p bar and t K.
    void system(int nmol, int per, double l, double p, double t, int ntp, int dir = 0) {
        const int natom = nmol * per;
        memory_module::memory.natom = natom;
        mdi.nspm = nmol;
        mdi.npscal = 1;
        mdi.ntp = ntp;
        mdi.baroscalingdir = dir;
        mdi.csurften = 0;
        mdi.ntr = 0;
        mdi.nrc = 0;
        mdr.pres0 = p;
        mdr.temp0 = t;
        ewald::fill_ucell(l, l, l, 90.0, 90.0, 90.0);
        ewald::unitcell.cutlist = 0.0;
        nsp_.assign(nmol, per);
        mass_.assign(natom, 12.0);
        x_.resize(3 * natom);
        // A fixed seed and a generator of its own keep the starting positions the same from run to
        // run, whatever the barostat's generator has drawn.
        random::Rand_gen_state gen;
        random::vxrset_gen(gen, 5);
        for (double& v : x_) {
            random::vxrand_gen(gen, v);
            v *= l;
        }
        f_.assign(3 * natom, 0.0);
    }
    // The pointers go into the fixture's own vectors, so a trial moves x_ in place. Build the
    // arguments after system(), which may reallocate those vectors. The null entries are fine only
    // with the force routines below, which look at none of them.
    bs::Trial_args args() {
        return {nullptr,   nullptr,  nullptr, nullptr,     x_.data(),   nullptr,
                f_.data(), vir_,     nullptr, nullptr,     nullptr,     nullptr,
                &qsetup_,  &update_, 0,       nsp_.data(), mass_.data()};
    }

    std::vector<double> x_, f_, mass_;
    std::vector<int> nsp_;
    double vir_[4]{};
    bool qsetup_ = false, update_ = false;

private:
    run_options::Mdi_rec saved_mdi_;
    run_options::Mdr_rec saved_mdr_;
    ewald::Unitcell_rec saved_cell_;
    run_options::Boxr_rec saved_boxr_;
    std::int32_t saved_natom_ = 0, saved_periodic_ = 0, saved_master_ = 0;
};

void zero_energy(double*, std::int32_t*, Word4*, std::int32_t*, double*, double* f,
                 state::State_rec& ener, double*, const double*, const double*, double*, double*,
                 bool&, bool&, std::int32_t) {
    // With no energy term, acceptance rests on the pressure and ln V terms alone, which is the
    // ideal gas.
    ener = {};
    (void)f;
}

// The energy rises by 1e6 kcal/mol as soon as the box leaves its starting volume (to rounding).
double start_volume = 0;
void walled_energy(double*, std::int32_t*, Word4*, std::int32_t*, double*, double*,
                   state::State_rec& ener, double*, const double*, const double*, double*, double*,
                   bool&, bool&, std::int32_t) {
    ener = {};
    // The 1e-9 margin is relative to the volume, so a box restored with rounding error still
    // counts as unmoved. A penalty of 1e6 kcal/mol at 300 K makes exp(-W / kT) underflow to 0, so
    // no draw can accept the move.
    ener.pot.tot = std::abs(ewald::unitcell.volume / start_volume - 1.0) < 1e-9 ? 0.0 : 1e6;
}

TEST_F(Trial, RejectedMoveRestoresBoxCellAndPositions) {
    system(8, 3, 20.0, 1.0, 300.0, 1);
    mdi.ntp = 2; // anisotropic: one axis at a time
    // A width of 0.3 changes a length by up to exp(0.05), about 1 A of 20 A, far beyond the
    // tolerances checked below. A box left unrestored would therefore show.
    bs::dvmax = 0.3;
    bs::mcbar_setup(12);
    start_volume = ewald::unitcell.volume;
    force_routine = &walled_energy;
    const ewald::Unitcell_rec cell = ewald::unitcell;
    const std::vector<double> x = x_;
    // Nine trials stay below the window of ten, so the move size is not adapted on the way.
    for (int k = 0; k < 9; ++k)
        bs::mcbar_trial(args());
    EXPECT_EQ(bs::total_mcbar_attempts, 9);
    EXPECT_EQ(bs::total_mcbar_successes, 0);
    // Cell vectors and reciprocal vectors are checked on their own, as both have to follow the
    // lengths back. The tolerances leave room only for rounding.
    for (int i = 0; i < 9; ++i) {
        EXPECT_NEAR(ewald::unitcell.ucell[i], cell.ucell[i], 1e-12) << i;
        EXPECT_NEAR(ewald::unitcell.recip[i], cell.recip[i], 1e-15) << i;
    }
    for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(run_options::boxr.box[k], 20.0, 1e-12);
    EXPECT_NEAR(ewald::unitcell.volume, cell.volume, 1e-9);
    for (std::size_t i = 0; i < x.size(); ++i)
        ASSERT_NEAR(x_[i], x[i], 1e-12) << i;
}

TEST_F(Trial, DrawOfOneHalfLeavesTheBoxAndIsAccepted) {
    for (const int ntp : {1, 2, 3}) {
        // For ntp 2 the 0.3 picks the x axis and for ntp 3 the plane, and then 0.5 sets the size.
        // Isotropic moves have nothing to choose and take the one-number list.
        Draws d{{0.3, 0.5}};
        Draws one{{0.5}};
        const auto s = ntp == 1 ? bs::volume_move(1, 0, 0, bs::dvmax, one)
                                : bs::volume_move(ntp, 0, 3, bs::dvmax, d);
        EXPECT_EQ(s, (std::array<double, 3>{1.0, 1.0, 1.0})) << "ntp " << ntp;
        // Energy, volume and lengths are all unchanged, so the work is exactly 0 and the limit
        // exp(0) = 1 lies above even the largest draw.
        const bs::Work_terms w{-3.0, -3.0, 8000.0, 8000.0 * s[0] * s[1] * s[2], 1.0, 300.0, 4, s};
        EXPECT_EQ(bs::move_work(w), 0.0);
        // The largest draw of the generator.
        EXPECT_TRUE(bs::accept_move(bs::move_work(w), 300.0, 1.0 - std::ldexp(1.0, -24)));
    }
}

TEST_F(Trial, SummaryCountsTheRunsAttemptsAndSuccesses) {
    struct Case {
        int attempts, successes;
        std::string second;
    };
    // No attempts must print 0.00% and not the result of 0 / 0. For the other case 77 / 300 is
    // 25.67%.
    const Case cases[] = {
        {0, 0, "| MC Barostat:          0 changes successful (  0.00%)\n"},
        {300, 77, "| MC Barostat:         77 changes successful ( 25.67%)\n"},
    };
    for (const Case& c : cases) {
        kestro::testing::Unit_capture log(6);
        bs::total_mcbar_attempts = c.attempts;
        bs::total_mcbar_successes = c.successes;
        bs::mcbar_summary();
        // The count is right-aligned in ten columns, so the padding shrinks with the number of
        // digits: nine blanks before 0, seven before 300.
        const std::string first =
            "| MC Barostat: " + std::string(10 - std::to_string(c.attempts).size(), ' ') +
            std::to_string(c.attempts) + " volume changes attempted.\n";
        EXPECT_EQ(log.text(), first + c.second + " " + std::string(78, '-') + "\n\n");
    }
}

// <V> of N molecules of an ideal gas over 10^6 trials, against (N + 1) kT / P.
TEST_F(Trial, IdealGasSamplesNPlusOneKTOverP) {
    struct Case {
        const char* name;
        int n, ntp, dir;
        double width;
    };
    const Case cases[] = {
        {"N 2, isotropic, dvmax 0.02", 2, 1, 0, 0.02},
        {"N 2, isotropic, dvmax 0.2", 2, 1, 0, 0.2},
        {"N 10, isotropic, dvmax 0.02", 10, 1, 0, 0.02},
        {"N 10, isotropic, dvmax 0.2", 10, 1, 0, 0.2},
        {"N 2, along z, dvmax 0.02", 2, 2, 3, 0.02},
        {"N 2, along z, dvmax 0.2", 2, 2, 3, 0.2},
        {"N 10, along z, dvmax 0.02", 10, 2, 3, 0.02},
        {"N 10, along z, dvmax 0.2", 10, 2, 3, 0.2},
    };
    const double t = 300.0, kt = boltzmann * t, target = 20000.0; // A^3
    extra_logical.master = 0; // no report of each change of the move size
    for (const Case& c : cases) {
        // The pressure is chosen so that (N + 1) kT / P comes out at the target volume; for N = 2
        // it is about 6.21 bar. The box starts at that volume too.
        const double p = (c.n + 1) * kt / target / pv_factor;
        system(c.n, 1, std::cbrt(target), p, t, c.ntp, c.dir);
        reset_barostat(c.width);
        bs::mcbar_setup(31415 + c.n);
        force_routine = &zero_energy;
        const int burn = 20000, trials = 1000000;
        double sum = 0;
        for (int k = 0; k < burn + trials; ++k) {
            bs::mcbar_trial(args());
            // The first 20000 trials let the volume and the adapted move size settle. After them
            // the volume is added whether or not the move was accepted: a Metropolis average has
            // to count the old state again after a rejection.
            if (k >= burn)
                sum += ewald::unitcell.volume;
        }
        const double mean = sum / trials;
        EXPECT_NEAR(mean / target, 1.0, 0.01) << c.name << ": <V> = " << mean;
        // N kT / P, what a move uniform in the scale factor with N ln(V1/V0) samples, is out.
        EXPECT_GT(std::abs(mean / (c.n * kt / p / pv_factor) - 1.0), 0.05) << c.name;
    }
}

} // namespace
