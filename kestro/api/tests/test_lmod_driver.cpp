// The XMIN and low-mode drivers on the dipeptide in the gas phase (igb 6): minimisations checked by
// an independent force call, the restart and frames written, the first gradient the library sees,
// the failure lines; the constrained evaluation with and without SHAKE.
#include "kestro/md/lmod_driver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "kestro/api/lifecycle.h"
#include "kestro/api/tests/api_systems.h"
#include "kestro/core/file_io_dat.h"
#include "kestro/core/memory.h"
#include "kestro/core/run_options.h"
#include "kestro/md/force.h"
#include "kestro/methods/lmod_options.h"
#include "lib/ffmt.h"
#include "lib/tests/case_name.h"
#include "lib/tests/unit_capture.h"
#include "lib/units.h"
#include "qltmin/qltmin.h"

namespace {

using namespace kestro;
namespace mm = memory_module;
namespace fio = file_io_dat;
namespace ld = kestro::lmod_driver;
using kestro::testing::exit_status_of;
using run_options::mdi;
using run_options::mdr;

// Counts evaluations made through force_routine; SetUp returns it to 0 for each test.
int force_calls = 0;
// Has the signature that force_routine expects and passes its arguments on unchanged, so a driver
// gets the same results as from force itself.
void counting_force(double* xx, std::int32_t* ix, Word4* ih, std::int32_t* ipairs, double* x,
                    double* f, state::State_rec& ener, double* vir, const double* screen,
                    const double* radii, double* reff, double* onereff, bool& qsetup, bool& update,
                    std::int32_t nstep) {
    ++force_calls;
    force(xx, ix, ih, ipairs, x, f, ener, vir, screen, radii, reff, onereff, qsetup, update, nstep);
}

// Gives the lines without their newline characters. A file that cannot be opened gives an empty
// vector, which is why callers check the size before indexing.
std::vector<std::string> lines_of(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> v;
    for (std::string l; std::getline(in, l);)
        v.push_back(l);
    return v;
}

// Fixture for the driver tests. The drivers reach the force code through the global force_routine,
// so pointing it at a wrapper lets a test watch their evaluations, while forces_at goes round the
// wrapper for an independent check.
class Lmod_drivers : public kestro::testing::Api_test {
protected:
    void SetUp() override {
        // The settings are global to the process, so they are reset both before and after a test;
        // otherwise a method or file name chosen in one test would reach the next.
        ld::lmod = ld::Lmod_settings{};
        force_calls = 0;
        force_routine = &counting_force;
    }
    void TearDown() override {
        force_routine = &force;
        // A test that stops at a failed assertion leaves its units open, unit 12 for example, and
        // the next test could not count on them being free. Only open units are closed.
        for (const int unit : {7, 12, 69, 96})
            if (units::is_open(unit))
                units::close(unit);
        ld::lmod = ld::Lmod_settings{};
        Api_test::TearDown();
    }

    // Sets up the dipeptide and the global output settings. The argument goes to both ntc and ntf:
    // 1 runs without constraints, 2 constrains the bonds to hydrogen and leaves out their force
    // terms.
    void setup(std::int32_t ntc = 1) {
        x_ = kestro::testing::restart_coordinates("ala2_gas");
        const std::int32_t gb = 6;
        auto in = kestro::testing::gas_input(&gb);
        in.ntc = ntc;
        in.ntf = ntc;
        const auto r = kestro::testing::setup_captured(
            kestro::testing::name_field(kestro::testing::topology_of("ala2_gas")), x_, in);
        ASSERT_EQ(r.ierr, 0) << r.out << r.err;
        natom_ = mm::memory.natom;
        // The zeros matter beyond the size: FirstGradientAndTheStatusLine expects them to remain
        // for atoms outside the moving group.
        f_.assign(3 * natom_, 0.0);
        fio::mdinfo = scratch_.path() + "/mdinfo";
        fio::restrt = scratch_.path() + "/restrt";
        // The output intervals start at 0, and a test that wants frames or printing sets its own.
        // File names point into the scratch folder, so runs do not write over each other's
        // results.
        fio::ntpr = 0;
        fio::ntwr = 0;
        fio::ntwx = 0;
        fio::ntwprt = 0;
        fio::ioutfm = 0;
        fio::owrite = "R";
        mdi.ntxo = 1;
    }

    // Bundles raw pointers into the engine's global arrays without owning them. Call it after
    // set-up and use the result before clean-up, as the pointers follow the arrays' current
    // storage.
    Min_work work() const {
        return {mm::x.data(), mm::ix.data(), mm::ih.data(), kestro_api::ipairs.data()};
    }

    // The forces at x from a plain force call.
    std::vector<double> forces_at(std::vector<double> x) {
        // Calls force directly and not through force_routine, so neither force_calls nor the list
        // of recorded structures grows. The coordinates come in by value, which keeps the caller's
        // vector out of reach of the mutable pointer.
        std::vector<double> f(x.size());
        state::State_rec e;
        bool qsetup = false, update = true;
        force(mm::x.data(), mm::ix.data(), mm::ih.data(), kestro_api::ipairs.data(), x.data(),
              f.data(), e, e.virial(), mm::screen.data(), mm::radii.data(), mm::reff.data(),
              mm::onereff.data(), qsetup, update, 1);
        return f;
    }
    // Root mean square over components, not atoms: the sum is divided by 3 * natom. For forces (3,
    // 4) it gives sqrt(25 / 2), about 3.54. An empty vector would give 0 / 0.
    static double rms(const std::vector<double>& f) {
        double s = 0;
        for (const double v : f)
            s += v * v;
        return std::sqrt(s / f.size());
    }

    struct Xmin_run {
        // The exit status if the driver ended the process, or -1 if it returned normally.
        int status;
        std::int32_t iteration;
        std::string log;
    };
    // Minimises x_ in place and leaves the driver's last forces in f_. Unit 6 is captured for as
    // long as log lives, so the text is collected here before the capture ends.
    Xmin_run xmin(std::int32_t print_interval = 0) {
        kestro::testing::Unit_capture log(6);
        state::State_rec ener;
        bool qsetup = true;
        std::int32_t iteration = 0;
        const int status = exit_status_of(
            [&] { ld::run_xmin(work(), x_, f_, ener, qsetup, iteration, print_interval); });
        return {status, iteration, log.text()};
    }

    kestro::testing::Scratch_folder scratch_{"lmod_driver"};
    std::vector<double> x_, f_;
    int natom_ = 0;
};

// One minimiser choice: name labels the test case, while text and code go into the two separate
// settings for the method and have to agree.
struct Method {
    const char* name;
    const char* text;
    std::int32_t code;
};

class Xmin_methods : public Lmod_drivers, public ::testing::WithParamInterface<Method> {};

TEST_P(Xmin_methods, ReachesTheGradientCriterion) {
    setup();
    ld::lmod.xmin_method = GetParam().text;
    ld::lmod.xmin_method_code = GetParam().code;
    mdi.maxcyc = 20000;
    mdr.drms = 1e-3;
    fio::ntwx = 100000; // the first and the final frame
    units::open(12, scratch_.path() + "/mdcrd", units::Status::replace, units::Form::formatted,
                units::Position::rewind);
    // Kept because the driver overwrites x_ with the minimised structure.
    const std::vector<double> start = x_;
    const Xmin_run r = xmin(1000);
    ASSERT_EQ(r.status, -1) << r.log;
    // Closing comes before the file is read back below, so that buffered frames are on disk.
    units::close(12);
    std::cout << "  " << GetParam().text << ": " << r.iteration << " iterations, " << force_calls
              << " evaluations\n";
    // The gradient is computed afresh at the final coordinates, so the check does not rely on the
    // forces or the convergence report of the driver.
    const std::vector<double> f = forces_at(x_);
    EXPECT_LT(rms(f), 1e-3);
    EXPECT_NE(x_, start);
    EXPECT_NE(r.log.find("NSTEP"), std::string::npos);
    // The restart holds the result; the trajectory the start and the result, 10F8.3.
    const auto restart = lines_of(scratch_.path() + "/restrt");
    ASSERT_GE(restart.size(), 3u);
    // The coordinates begin on the third line, after the title and the atom count, in fields 12
    // characters wide.
    EXPECT_NEAR(std::stod(restart[2].substr(0, 12)), x_[0], 1e-6);
    const auto frames = lines_of(scratch_.path() + "/mdcrd");
    // Rounds up to whole lines of ten values: 66 coordinates need (66 + 9) / 10 = 7 lines, the
    // last one holding six values.
    const std::size_t per_frame = (3 * natom_ + 9) / 10;
    ASSERT_EQ(frames.size(), 2 * per_frame);
    // The first frame follows the first evaluation: the library has already moved to its first
    // trial point, at most 0.2 A along each coordinate.
    EXPECT_NEAR(std::stod(frames[0].substr(0, 8)), start[0], 0.2 + 5e-4);
    EXPECT_NEAR(std::stod(frames[per_frame].substr(0, 8)), x_[0], 5e-4);
    EXPECT_TRUE(std::filesystem::exists(scratch_.path() + "/mdinfo"));
}

INSTANTIATE_TEST_SUITE_P(Codes, Xmin_methods,
                         ::testing::Values(Method{"PRCG", "PRCG", 1}, Method{"LBFGS", "LBFGS", 2},
                                           Method{"TNCG", "TNCG", 3}),
                         kestro::testing::Case_name{});

TEST_F(Lmod_drivers, FirstGradientAndTheStatusLine) {
    setup();
    // The atoms 1-5 outside the moving group.
    mm::memory.ibelly = 1;
    // The group array is global and indexed from 1, this copy from 0. It is put back right after
    // the run, before a failed assertion could leave the test early.
    std::vector<std::int32_t> saved(natom_);
    for (int i = 1; i <= natom_; ++i) {
        saved[i - 1] = mm::belly_group(i);
        mm::belly_group(i) = i > 5 ? 1 : 0;
    }
    // Arms a failure in the library. The first argument is 1 for run_xmin here and 2 in the
    // run_lmod tests below; the second is the status that the driver has to report.
    qltmin_fail_next(1, -2);
    const Xmin_run r = xmin();
    for (int i = 1; i <= natom_; ++i)
        mm::belly_group(i) = saved[i - 1];
    mm::memory.ibelly = 0;
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.log.find("  XMIN ERROR: Status is   -2\n"), std::string::npos) << r.log;
    // The failure comes before the driver has evaluated any force, so f_ still holds the first
    // gradient it prepared.
    EXPECT_EQ(force_calls, 0);
    // The library was handed -f: f is back as the driver filled it.
    for (int k = 0; k < 3 * natom_; ++k)
        ASSERT_EQ(f_[k], k < 15 ? 0.0 : 1.0) << k;
}

// One row of the table below: before and after are the values of mdi.nb_update around a single
// gradient_calc call with the given mode and step.
struct Mode_case {
    const char* name;
    std::int32_t mode, step, nsnb, before, after;
};

class Evaluation_modes : public Lmod_drivers, public ::testing::WithParamInterface<Mode_case> {};

TEST_P(Evaluation_modes, ListFlagAndOneForceCall) {
    setup();
    const Mode_case& c = GetParam();
    mdi.nsnb = c.nsnb;
    mdi.nb_update = c.before;
    const std::vector<double> start = x_;
    state::State_rec ener;
    // The driver's evaluation and the one in forces_at both start with qsetup false, so their
    // forces can be compared.
    bool qsetup = false;
    ld::gradient_calc(work(), x_, f_, ener, c.mode, c.step, qsetup);
    EXPECT_EQ(mdi.nb_update, c.after);
    EXPECT_EQ(force_calls, 1);
    EXPECT_EQ(x_, start); // ntc 1: nothing but the force call
    const std::vector<double> f = forces_at(start);
    // The bound is relative for large forces and falls to an absolute 1e-12 near zero, where a
    // purely relative one would be too strict.
    for (std::size_t k = 0; k < f.size(); ++k)
        ASSERT_NEAR(f_[k], f[k], 1e-12 * (1 + std::abs(f[k])));
}

// Mode 569 raises the flag and 691 clears it, even on step 25, a multiple of nsnb. Mode 769 goes
// by the step: 50 % 25 is 0 and raises it, 51 % 25 is 1 and leaves it as it was, be that 0 or 1.
// With nsnb 0 there is no multiple to test and the flag stays 0.
INSTANTIATE_TEST_SUITE_P(
    Table, Evaluation_modes,
    ::testing::Values(Mode_case{"569 rebuilds", 569, 3, 25, 0, 1},
                      Mode_case{"691 keeps", 691, 25, 25, 1, 0},
                      Mode_case{"769 on a multiple of nsnb", 769, 50, 25, 0, 1},
                      Mode_case{"769 between multiples", 769, 51, 25, 0, 0},
                      Mode_case{"769 between multiples keeps 1", 769, 51, 25, 1, 1},
                      Mode_case{"769 step 0 rebuilds", 769, 0, 25, 0, 1},
                      Mode_case{"769 without nsnb", 769, 50, 0, 0, 0}),
    kestro::testing::Case_name{});

TEST_F(Lmod_drivers, UnknownModeIsAnInternalError) {
    setup();
    state::State_rec ener;
    bool qsetup = false;
    kestro::testing::Unit_capture log(6);
    // The value 570 is next to a valid mode but is none. A status of -1 would mean that
    // gradient_calc returned; any other value means it ended the run, and the zero count below
    // shows that it did so before evaluating forces.
    EXPECT_NE(exit_status_of([&] { ld::gradient_calc(work(), x_, f_, ener, 570, 1, qsetup); }), -1);
    EXPECT_EQ(force_calls, 0);
}

TEST_F(Lmod_drivers, ConstrainedEvaluationKeepsBondsAndRemovesTheirForces) {
    setup(2);
    // Without bonds to hydrogen the loop below would check nothing and pass.
    ASSERT_GT(mm::memory.nbonh, 0);
    // Stretch the structure a little, bonds to hydrogen included.
    for (std::size_t k = 0; k < x_.size(); ++k)
        x_[k] += 0.03 * std::sin(1.7 * k);
    state::State_rec ener;
    bool qsetup = false;
    ld::gradient_calc(work(), x_, f_, ener, 569, 1, qsetup);
    EXPECT_EQ(force_calls, 1);
    // Taken after gradient_calc has put x_ back on the constraints, so f_ and raw belong to the
    // same structure and differ only in what the constraint step removed.
    const std::vector<double> raw = forces_at(x_);
    double raw_largest = 0;
    for (int b = 1; b <= mm::memory.nbonh; ++b) {
        // The bond arrays are indexed from 1 but hold offsets of coordinates, not atom numbers: i
        // + c addresses x, y and z of the atom directly.
        const int i = mm::bonds_inc_hydrogen_1(b), j = mm::bonds_inc_hydrogen_2(b);
        double r2 = 0, along = 0, raw_along = 0;
        for (int c = 0; c < 3; ++c) {
            const double d = x_[i + c] - x_[j + c];
            r2 += d * d;
            // The force difference projected on the bond vector. A value of zero means the forces
            // neither stretch nor compress the bond.
            along += d * (f_[i + c] - f_[j + c]);
            raw_along += d * (raw[i + c] - raw[j + c]);
        }
        // This is the squared bond length, hence the square root in the length check and 2 *
        // target in the scaling of the projection.
        const double target = mm::conp(b);
        EXPECT_NEAR(std::sqrt(r2), std::sqrt(target), 1e-4) << "bond " << b;
        // Zero to RATTLE's tolerance (unit masses: |r.df| / 2 r0^2 below tol / dt).
        EXPECT_LE(std::abs(along) / (2 * target), mdr.tol / mdr.dt) << "bond " << b;
        // The same scaling as for the constrained forces, so the largest value can be held against
        // the same tolerance below.
        raw_largest = std::max(raw_largest, std::abs(raw_along) / (2 * target));
    }
    EXPECT_GT(raw_largest, 100 * mdr.tol / mdr.dt); // the unconstrained forces pull on the bonds
}

// Every structure the force routine was called at, with the RMS of its forces.
std::vector<std::pair<std::vector<double>, double>> evaluated;
void recording_force(double* xx, std::int32_t* ix, Word4* ih, std::int32_t* ipairs, double* x,
                     double* f, state::State_rec& ener, double* vir, const double* screen,
                     const double* radii, double* reff, double* onereff, bool& qsetup, bool& update,
                     std::int32_t nstep) {
    // The evaluation comes first, because the RMS below needs the forces it writes; going through
    // counting_force keeps the call count right.
    counting_force(xx, ix, ih, ipairs, x, f, ener, vir, screen, radii, reff, onereff, qsetup,
                   update, nstep);
    const std::size_t n = 3 * static_cast<std::size_t>(mm::memory.natom);
    double s = 0;
    for (std::size_t k = 0; k < n; ++k)
        s += f[k] * f[k];
    // The coordinates are copied, since the search goes on changing the array behind x.
    evaluated.emplace_back(std::vector<double>(x, x + n), std::sqrt(s / n));
}

// Adds a runner for the low-mode search and a reader for the library and trajectory files it
// writes, which share one layout: a title line, then blocks of coordinates.
class Lmod_search : public Lmod_drivers {
protected:
    struct Lmod_run {
        int status;
        std::string log;
    };
    // Works as xmin does: -1 means that the search returned, and x_ and f_ are changed in place.
    Lmod_run lmod() {
        kestro::testing::Unit_capture log(6);
        state::State_rec ener;
        bool qsetup = true;
        const int status = exit_status_of([&] { ld::run_lmod(work(), x_, f_, ener, qsetup); });
        return {status, log.text()};
    }
    // The blocks of a file the search wrote, after its title line.
    std::vector<std::vector<double>> blocks(const std::string& name, std::string& title) {
        const auto lines = lines_of(scratch_.path() + "/" + name);
        EXPECT_FALSE(lines.empty());
        title = lines.empty() ? "" : lines[0];
        const std::size_t per = (3 * natom_ + 9) / 10;
        std::vector<std::vector<double>> b;
        // Starts after the title and takes complete blocks only. Lines left over at the end are
        // caught by the line count after the loop.
        for (std::size_t at = 1; at + per <= lines.size(); at += per) {
            std::vector<double> v;
            for (std::size_t l = 0; l < per; ++l) {
                const std::string& line = lines[at + l];
                // Full lines have ten fields of 8 characters. With 66 coordinates the seventh
                // line, l = 6, has 8 * (66 - 60) = 48.
                EXPECT_EQ(line.size(), l + 1 < per ? 80u : 8u * (3 * natom_ - 10 * l));
                // Cut by column, not at blanks, because a number that fills its field touches the
                // one before it.
                for (std::size_t c = 0; c + 8 <= line.size(); c += 8)
                    v.push_back(std::stod(line.substr(c, 8)));
            }
            b.push_back(v);
        }
        EXPECT_EQ(1 + b.size() * per, lines.size());
        return b;
    }
};

TEST_F(Lmod_search, FilledSlotsAreMinimaAndTheFilesHaveTheirLayout) {
    setup();
    evaluated.clear();
    // Replaces the counting wrapper set in SetUp, so each structure the search evaluates is kept
    // at full precision. TearDown puts the plain routine back.
    force_routine = &recording_force;
    mdi.maxcyc = 5000;
    mdr.drms = 0.05;
    ld::lmod.number_lmod_iterations = 3;
    ld::lmod.conflib_filename = scratch_.path() + "/conflib";
    ld::lmod.lmod_trajectory_filename = scratch_.path() + "/lmod_trajectory";
    const Lmod_run r = lmod();
    ASSERT_EQ(r.status, -1) << r.log;
    EXPECT_NE(r.log.find("Start of LMOD requested XMIN minimization of initial structure\n"),
              std::string::npos);
    EXPECT_NE(r.log.find("\nEnd of LMOD requested XMIN minimization\n"), std::string::npos);
    EXPECT_NE(r.log.find("FINAL RESULTS"), std::string::npos);
    EXPECT_NE(r.log.find(" T           0           3           3          22\n"),
              std::string::npos);
    std::string title;
    const auto slots = blocks("conflib", title);
    // The title is 19 characters long and padded with 61 blanks to a line of 80.
    EXPECT_EQ(title, "job_title_goes_here" + std::string(61, ' '));
    ASSERT_EQ(slots.size(), 3u);
    int filled = 0;
    for (const auto& slot : slots) {
        if (std::all_of(slot.begin(), slot.end(), [](double v) { return v == 0; }))
            continue; // not filled: written as zeros
        ++filled;
        // The evaluated structure the slot was written from, evaluated again.
        const auto it = std::find_if(evaluated.begin(), evaluated.end(), [&](const auto& e) {
            for (std::size_t k = 0; k < slot.size(); ++k)
                if (std::abs(e.first[k] - slot[k]) > 5.01e-4)
                    return false;
            return true;
        });
        ASSERT_NE(it, evaluated.end());
        // Evaluating through forces_at does not add to the recorded list, so the iterator stays
        // valid.
        EXPECT_LT(rms(forces_at(it->first)), ld::lmod.lmod_minimize_grms);
    }
    // How many slots are filled depends on the search, so only one is required.
    EXPECT_GE(filled, 1);
    EXPECT_EQ(blocks("lmod_trajectory", title).size(), 4u);
}

TEST_F(Lmod_search, FarCoordinatesTakeTwoDecimals) {
    setup();
    // Only the x coordinates are moved, all by the same amount, so the distances between atoms
    // stay the same. At this size F8.3 would need nine characters, as in 10003.640, while F8.2
    // fits in eight.
    for (std::size_t k = 0; k < x_.size(); k += 3)
        x_[k] += 10000.0; // the gas-phase energy does not depend on the place
    mdi.ntxo = 2;         // a text restart cannot hold these
    mdi.maxcyc = 5000;
    mdr.drms = 0.1;
    ld::lmod.number_lmod_iterations = 1;
    ld::lmod.conflib_filename = scratch_.path() + "/conflib";
    ld::lmod.lmod_trajectory_filename = scratch_.path() + "/lmod_trajectory";
    const Lmod_run r = lmod();
    ASSERT_EQ(r.status, -1) << r.log.substr(r.log.size() > 3000 ? r.log.size() - 3000 : 0);
    const auto lines = lines_of(scratch_.path() + "/lmod_trajectory");
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[1].size(), 80u);
    EXPECT_EQ(lines[1].substr(0, 3), "100");
    EXPECT_EQ(lines[1][5], '.'); // F8.2: "10003.64"
    // The first frame is compared with the final structure, which the search has moved on from, so
    // the tolerance is wide; it confirms the size of the number, not its digits.
    EXPECT_NEAR(std::stod(lines[1].substr(0, 8)), x_[0], 5);
}

TEST_F(Lmod_search, VerbosityFiveTrajectorySize) {
    setup();
    mdi.maxcyc = 5000;
    mdr.drms = 0.1;
    // The expected number of blocks holds for these values together with the defaults that SetUp
    // restored; a changed default may change it.
    ld::lmod.lmod_verbosity = 5;
    ld::lmod.number_lmod_moves = 2;
    ld::lmod.conflib_filename = scratch_.path() + "/conflib";
    ld::lmod.lmod_trajectory_filename = scratch_.path() + "/lmod_trajectory";
    const Lmod_run r = lmod();
    ASSERT_EQ(r.status, -1) << r.log;
    std::string title;
    EXPECT_EQ(blocks("lmod_trajectory", title).size(), 440u);
}

TEST_F(Lmod_search, TotalLowModesCorrectionsAndTheErrorLine) {
    struct Case {
        std::int32_t natom, total, corrected;
    };
    // Ten atoms have 30 coordinates, so 50 modes are too many and become 10, while 30 is just
    // allowed and stays. Two atoms have 6 coordinates, and a request for 10 becomes 0.
    for (const Case c : {Case{10, 50, 10}, Case{2, 10, 0}, Case{10, 30, 30}}) {
        // There is no set-up here: the atom count is written by hand and x_ and f_ are sized to
        // match. That is enough because the armed failure ends the run at the first call of the
        // library.
        mm::memory.natom = mdi.natom_md = c.natom;
        x_.assign(3 * c.natom, 0.0);
        f_.assign(3 * c.natom, 0.0);
        ld::lmod.total_low_modes = c.total;
        qltmin_fail_next(2, -3);
        const Lmod_run r = lmod();
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(ld::lmod.total_low_modes, c.corrected);
        const std::string warning =
            "\n  Warning: Invalid total_low_modes (" + kestro::ffmt::format("(i5)", {c.total}) +
            ").\n\n      Redefined as " + kestro::ffmt::format("(i5)", {c.corrected}) + ".\n";
        // Covers both directions in one check: the warning has to appear when the number was
        // corrected and must be absent when it was not.
        EXPECT_EQ(r.log.find(warning) != std::string::npos, c.total != c.corrected) << r.log;
        EXPECT_NE(r.log.find("  LMOD ERROR: Status is   -3\n"), std::string::npos) << r.log;
        // The first call of the search saw -1 for every coordinate.
        EXPECT_EQ(f_, std::vector<double>(3 * c.natom, 1.0));
    }
    // The made-up atom count is taken back, so that the clean-up and later tests do not meet a
    // system that was not set up.
    mm::memory.natom = mdi.natom_md = 0;
}

TEST_F(Lmod_search, LigandListsAreReadOnlyForLigands) {
    mm::memory.natom = mdi.natom_md = 4;
    x_.assign(12, 0.0);
    f_.assign(12, 0.0);
    ld::lmod.ligstart_list = "";
    ld::lmod.number_ligands = 1;
    // Armed once for two runs: the first stops before it reaches the library, so the failure is
    // still waiting for the second.
    qltmin_fail_next(2, -5);
    Lmod_run r = lmod();
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.log.find(" Too few parameter at one of LMOD parameter array:           0"),
              std::string::npos)
        << r.log;
    EXPECT_EQ(r.log.find("LMOD ERROR"), std::string::npos); // stopped before the first call
    ld::lmod.number_ligands = 0;
    r = lmod(); // the blank list is not read; the pending failure meets the first call
    EXPECT_NE(r.log.find("  LMOD ERROR: Status is   -5\n"), std::string::npos) << r.log;
    mm::memory.natom = mdi.natom_md = 0;
}

} // namespace
