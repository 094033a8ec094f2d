// Restart files of the optimiser: a run stopped after k steps and restarted from its files
// walks the rest of the path of one uninterrupted run; files of another problem, damaged or
// missing files are refused with their warnings; the step former's files keep transition-state
// data and the Hessian, and refuse a Hessian of another order.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "zarku/src/vantor/tests/model_engine.h"
#include "zarku/src/vantor/vnt_checkpoint.h"
#include "zarku/src/vantor/vnt_formstep.h"
#include "zarku/src/vantor/vnt_global.h"

namespace zarku {
namespace {

namespace fs = std::filesystem;
using testing::contains;
using vnt_global::glob;
using Vec = std::vector<double>;

// The model engine, keeping every point it evaluates.
class Recording_engine : public testing::Model_engine {
public:
    using Model_engine::Model_engine;
    std::vector<Vec> points;
    void get_gradient(std::int32_t nvar, std::span<const double> coords, double& energy,
                      std::span<double> gradient, std::int32_t image, std::int32_t kiter,
                      std::int32_t& status, int& ierr) override {
        // Recorded before the base class computes anything, so a point is kept even if its
        // evaluation then fails.
        points.emplace_back(coords.begin(), coords.begin() + nvar);
        Model_engine::get_gradient(nvar, coords, energy, gradient, image, kiter, status, ierr);
    }
};

// One job in `folder`, which keeps the files of earlier jobs there.
testing::Outcome run_in(const fs::path& folder, Recording_engine& engine) {
    // Clearing the globals first leaves the files in the folder as the link between one job and
    // the next, much as between separate processes.
    testing::reset_optimiser();
    const auto here = fs::current_path();
    // The job uses bare file names, so the folder has to be its working directory. The old
    // directory is put back afterwards, since relative paths used later in the process depend on
    // it.
    fs::current_path(folder);
    int ierr = 0;
    const testing::Outcome o = testing::run_guarded("restart", [&] { dl_find(ierr, 1, engine); });
    fs::current_path(here);
    return o;
}

// Mueller-Brown from a point between two minima; with `dump` restart files after every
// evaluation.
Recording_engine muller_brown_job(int iopt, int iline, int limit, int restart, bool dump = true) {
    Recording_engine e({-0.2, 1.0}, testing::muller_brown);
    e.limit = limit;
    // Captures by value: the engine is returned and calls this later, when the arguments of this
    // function are gone.
    e.options = [=](Vnt_params&) {
        glob.iopt = iopt;
        glob.iline = iline;
        glob.icoord = 0;
        glob.tolerance = 1e-7;
        glob.max_step = 0.1;
        glob.timestep = 0.01;
        glob.dump = dump ? 1 : 0;
        glob.restart = restart;
    };
    return e;
}

TEST(Restart, StoppedRunResumesOnThePathOfOneRun) {
    const int steps = 30;
    // Each combination takes three jobs: an uninterrupted reference, one stopped by the engine's
    // limit after k evaluations, and one restarted in the folder of the second with the full
    // limit. Five optimisers, four step controls and two stopping points give 40 combinations.
    for (int iopt : {0, 1, 2, 3, 30})
        for (int iline : {0, 1, 2, 3})
            for (int k : {4, 7}) {
                SCOPED_TRACE("iopt " + std::to_string(iopt) + " iline " + std::to_string(iline) +
                             " stopped after " + std::to_string(k));
                Recording_engine whole = muller_brown_job(iopt, iline, steps, 0, false);
                const fs::path alone = testing::scratch_dir("whole");
                const testing::Outcome w = run_in(alone, whole);
                ASSERT_EQ(w.status, 0) << w.report;
                EXPECT_FALSE(fs::exists(alone / "vnt_global.chk"));
                // Guards the comparison below: at least four evaluations must lie beyond the stop,
                // or a reference that ended early would leave little to compare.
                ASSERT_GT(whole.points.size(), static_cast<std::size_t>(k) + 3);

                const fs::path folder = testing::scratch_dir("stopped");
                Recording_engine first = muller_brown_job(iopt, iline, k, 0);
                ASSERT_EQ(run_in(folder, first).status, 0);
                ASSERT_EQ(first.points.size(), static_cast<std::size_t>(k));
                if (iopt == 0) {
                    // Steepest descent has no step history to save here, so the file exists but
                    // has a length of zero.
                    EXPECT_EQ(fs::file_size(folder / "vnt_formstep.chk"), 0u);
                }
                Recording_engine rest = muller_brown_job(iopt, iline, steps, 1);
                const testing::Outcome r = run_in(folder, rest);
                // Status 0 goes together with a TSMODE warning: missing transition-state data is
                // reported but does not stop the restart. For iopt 0 the file is empty, so the
                // reader meets its end and not some other label.
                ASSERT_EQ(r.status, 0) << r.report;
                // The formstep file starts without transition-state data.
                EXPECT_TRUE(contains(r.report, iopt == 0 || iopt == 3
                                                   ? "Checkpoint reading WARNING: Error (EOF) "
                                                     "reading file at separator TSMODE"
                                                   : "Checkpoint reading WARNING: Error reading "
                                                     "separator TSMODE"))
                    << r.report;
                // The restarted job may neither repeat the points before the stop nor get a fresh
                // allowance of cycles. If the reference made 30 evaluations and k is 4, it has to
                // make 26.
                ASSERT_EQ(rest.points.size() + k, whole.points.size()) << r.report;
                // Point i of the restarted job stands against point i + k of the reference; for k
                // = 4 its first point is compared with the fifth evaluation. Agreement to 1e-12
                // needs the optimiser's history restored, not just the coordinates.
                for (std::size_t i = 0; i < rest.points.size(); ++i)
                    for (std::size_t c = 0; c < 2; ++c)
                        ASSERT_NEAR(rest.points[i][c], whole.points[i + k][c], 1e-12)
                            << "evaluation " << i + k + 1;
            }
}

// The bytes of a file and back.
std::vector<char> bytes_of(const fs::path& p) {
    // Binary mode matters because the tests address the file by byte offset, and a text-mode
    // translation could shift the records.
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
void put_bytes(const fs::path& p, const std::vector<char>& b) {
    std::ofstream(p, std::ios::binary | std::ios::trunc)
        .write(b.data(), static_cast<std::streamsize>(b.size()));
}

// Record layout of the main file: label (4 + 20 + 4 bytes), sizes (4 + 44 + 4), label, the
// parameters (4 + 104 + 4).
constexpr std::size_t sizes_at = 28;
// This is byte 220, the end of the fourth record. Cutting there leaves whole records only, so the
// reader meets the end of the file at the next label and not inside a record.
constexpr std::size_t after_parameters = 28 + 52 + 28 + 112;

// Copies bytes because the offset need not be aligned for an integer. Nothing checks the range: at
// + 4 must not exceed the size of the buffer.
void set_word(std::vector<char>& b, std::size_t at, std::int32_t v) {
    std::memcpy(b.data() + at, &v, 4);
}

TEST(Restart, FilesOfAnotherProblemOrDamagedAreRefused) {
    const fs::path good = testing::scratch_dir("good");
    Recording_engine first = muller_brown_job(3, 0, 3, 0);
    ASSERT_EQ(run_in(good, first).status, 0);
    const std::vector<char> original = bytes_of(good / "vnt_global.chk");
    ASSERT_GT(original.size(), after_parameters);

    struct Case {
        const char* name;
        std::function<void(std::vector<char>&)> damage; // empty: no main file
        std::vector<std::string> lines;
    };
    const std::vector<Case> cases = {
        {"other nvar",
         [](std::vector<char>& b) { set_word(b, sizes_at + 4, 3); },
         {"Checkpoint reading WARNING: Different system size", "nvar read", "nvar expected",
          "Kind of integers in current code"}},
        {"8-byte integers",
         [](std::vector<char>& b) {
             // The sizes record written with 8-byte integers: 11 values, 88 bytes.
             std::vector<char> wide(4 + 88 + 4);
             set_word(wide, 0, 88);
             for (std::size_t i = 0; i < 11; ++i) {
                 std::int32_t v = 0;
                 // Value i moves from a 4-byte to an 8-byte slot: i = 2 is read 12 bytes into the
                 // old record and written at byte 20 of the new one. On a little-endian machine a
                 // reader of 4-byte integers then finds 2 followed by 0, the upper half of the
                 // first value. The system size still agrees, and the mismatch is reported for
                 // iopt.
                 std::memcpy(&v, b.data() + sizes_at + 4 + 4 * i, 4);
                 const std::int64_t w = v;
                 std::memcpy(wide.data() + 4 + 8 * i, &w, 8);
             }
             set_word(wide, 92, 88);
             // Has to wait until the loop has read the old values. 96 bytes take the place of 52,
             // so the records behind move 44 bytes further on.
             b.erase(b.begin() + sizes_at, b.begin() + sizes_at + 52);
             b.insert(b.begin() + sizes_at, wide.begin(), wide.end());
         },
         {"Checkpoint reading WARNING: Different optimiser (iopt)", "iopt read",
          "This may mean that the checkpoint file was written by a VANTOR version",
          "using integer(8) while the current one uses integer(4).",
          "A solution may be to recompile the current code using integer(8)."}},
        {"truncated after the parameters",
         [](std::vector<char>& b) { b.resize(after_parameters); },
         {"Checkpoint reading WARNING: Error (EOF) reading file at separator XYZ data"}},
        {"wrong label",
         [](std::vector<char>& b) {
             // Puts a valid label in the wrong place. Offset 4 skips the leading length word, so
             // the record keeps its length and only its text is wrong.
             const auto rec = vnt_checkpoint::label_record("Global parameters");
             std::memcpy(b.data() + 4, rec.data(), rec.size());
         },
         {"Checkpoint reading WARNING: Error reading separator Global sizes"}},
        {"no file", {}, {"Checkpoint reading WARNING: File vnt_global.chk not found"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path folder = testing::scratch_dir("damaged");
        // copy_file throws if its target exists, so this loop relies on scratch_dir giving an
        // empty folder for each case.
        for (const auto& e : fs::directory_iterator(good))
            fs::copy_file(e.path(), folder / e.path().filename());
        if (c.damage) {
            std::vector<char> b = original;
            c.damage(b);
            put_bytes(folder / "vnt_global.chk", b);
        } else {
            fs::remove(folder / "vnt_global.chk");
        }
        // The limit of 10 lies above the 3 evaluations of the first job, so a restart accepted by
        // mistake would evaluate points and be caught below.
        Recording_engine again = muller_brown_job(3, 0, 10, 1);
        const testing::Outcome o = run_in(folder, again);
        EXPECT_EQ(o.status, 1);
        EXPECT_TRUE(again.points.empty());
        for (const std::string& line : c.lines)
            EXPECT_TRUE(contains(o.report, line)) << line << "\n" << o.report;
        EXPECT_TRUE(contains(o.report, "VANTOR ERROR:\nRestart attempt failed")) << o.report;
        // Nothing after the sizes is read from a file of another problem.
        if (std::string(c.name) == "other nvar") {
            EXPECT_FALSE(contains(o.report, "Error reading")) << o.report;
        }
    }
}

// The step former's files on their own, in a scratch folder.
class Formstep_files : public ::testing::Test {
protected:
    void SetUp() override {
        testing::reset_optimiser();
        here_ = fs::current_path();
        fs::current_path(testing::scratch_dir("formstep_files"));
        // These tests start no job, so the number of variables is set by hand.
        glob.nvar = 3;
    }
    void TearDown() override {
        testing::reset_optimiser();
        fs::current_path(here_);
    }
    // Numbers the elements in storage order: a 2 by 2 matrix filled from 1 holds 1 to 4, so a lost
    // or misplaced element can be seen.
    static void fill(vnt_allocate::Real2& a, double first) {
        double v = first;
        for (double& x : a.flat())
            x = v++;
    }
    fs::path here_;
};

TEST_F(Formstep_files, TransitionStateDataAndHessianComeBack) {
    using namespace vnt_formstep_module;
    namespace h = vnt_hessian;
    glob.iopt = 0;
    vnt_allocate::allocate_r1(tscoords, 3);
    tscoords(1) = 1.5;
    tscoords(3) = -2.0;
    tenergy = true;
    energy = -7.25;
    h::hessian_allocate(2);
    fill(glob.ihessian, 1.0);
    glob.hessian_valid = true;
    h::iupd = 4;
    h::oldc(2) = 0.5;
    h::storegrad(1) = -0.125;
    const testing::Outcome w =
        testing::run_guarded("formstep_write", [] { vnt_checkpoint_formstep_write(); });
    ASSERT_EQ(w.status, 0) << w.report;

    // From here on the saved items are released or overwritten, so that the values checked after
    // reading must have come from the files.
    vnt_allocate::deallocate_r1(tscoords);
    vnt_allocate::allocate_r1(tsmode_r, 3); // absent from the file: released on reading
    tenergy = false;
    energy = 0.0;
    fill(glob.ihessian, 100.0);
    glob.hessian_valid = false;
    h::iupd = 0;
    h::oldc(2) = 0.0;
    h::storegrad(1) = 0.0;
    bool ok = false;
    const testing::Outcome r =
        testing::run_guarded("formstep_read", [&] { vnt_checkpoint_formstep_read(ok); });
    ASSERT_EQ(r.status, 0) << r.report;
    EXPECT_TRUE(ok) << r.report;
    ASSERT_TRUE(tscoords.allocated());
    EXPECT_EQ(tscoords(1), 1.5);
    EXPECT_EQ(tscoords(3), -2.0);
    EXPECT_FALSE(tsmode_r.allocated());
    EXPECT_TRUE(tenergy);
    EXPECT_EQ(energy, -7.25);
    EXPECT_EQ(glob.ihessian(2, 2), 4.0);
    EXPECT_TRUE(glob.hessian_valid);
    EXPECT_EQ(h::iupd, 4);
    EXPECT_EQ(h::oldc(2), 0.5);
    EXPECT_EQ(h::storegrad(1), -0.125);
}

TEST_F(Formstep_files, HessianOfAnotherOrderIsRejectedUntouched) {
    glob.iopt = 0;
    vnt_hessian::hessian_allocate(2);
    fill(glob.ihessian, 1.0);
    ASSERT_EQ(testing::run_guarded("write", [] { vnt_checkpoint_formstep_write(); }).status, 0);
    // The files hold a Hessian of order 2 while the array in memory now has order 3.
    vnt_hessian::hessian_allocate(3);
    fill(glob.ihessian, 10.0);
    bool ok = true;
    const testing::Outcome r =
        testing::run_guarded("read", [&] { vnt_checkpoint_formstep_read(ok); });
    // A wrong size is not fatal at this level: the reader warns, clears ok and returns, which
    // leaves the decision to its caller.
    ASSERT_EQ(r.status, 0) << r.report;
    EXPECT_FALSE(ok);
    EXPECT_TRUE(contains(r.report, "Checkpoint reading WARNING: Inconsistent Hessian size"))
        << r.report;
    // The elements must still run from 10 to 18, so the size has to be checked before anything is
    // read into the matrix.
    for (std::size_t i = 0; i < 9; ++i)
        EXPECT_EQ(glob.ihessian.flat()[i], 10.0 + static_cast<double>(i));
    // Without the Hessian file the reader fails too.
    fs::remove("vnt_hessian.chk");
    const testing::Outcome m =
        testing::run_guarded("read", [&] { vnt_checkpoint_formstep_read(ok); });
    EXPECT_FALSE(ok);
    EXPECT_TRUE(contains(m.report, "Checkpoint reading WARNING: File vnt_hessian.chk not found"));
}

TEST_F(Formstep_files, AlgorithmWithoutRestartDataEndsTheRun) {
    // Unlike the size mismatch above, an iopt the writer does not support ends the run with status
    // 1 while the files are being written.
    glob.iopt = 9;
    const testing::Outcome o =
        testing::run_guarded("iopt9", [] { vnt_checkpoint_formstep_write(); });
    EXPECT_EQ(o.status, 1);
    EXPECT_TRUE(contains(o.report, "Optimisation algorithm error")) << o.report;
}

} // namespace
} // namespace zarku
