// Every restart the writers make reads back through the coordinate reader with the values that
// were written (to the 7 decimals of the text layout).
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "kestro/core/file_io_dat.h"
#include "kestro/core/run_options.h"
#include "kestro/core/unitcell_rec.h"
#include "kestro/ewald/ewald_info.h"
#include "kestro/input/getcor.h"
#include "kestro/output/restart_writers.h"
#include "lib/tests/unit_capture.h"

namespace kestro {
namespace {

namespace fio = file_io_dat;
namespace fs = std::filesystem;

constexpr int natom = 7; // 21 values: a short last line in each block

struct Read_back {
    std::vector<double> x, v;
    // Starts at -1 so that a time the reader did not set cannot pass for a real one.
    double time = -1;
};

// Runs the engine's coordinate reader on the file; ntx is 5 where the tests expect velocities back
// and 1 where they expect coordinates only.
Read_back read(const std::string& file, int ntx) {
    Read_back r;
    r.x.assign(3 * natom, 0.0);
    // The fill of -1 makes the reader's own zeros visible: after a read with ntx = 1 the
    // velocities must have become 0.
    r.v.assign(3 * natom, -1.0);
    std::vector<double> f(3 * natom), box(3);
    fio::inpcrd = file;
    testing::Unit_capture log(6);
    getcor(natom, r.x, r.v, f, ntx, box, 1, r.time, 0);
    return r;
}

class RestartRoundTrip : public ::testing::Test {
protected:
    void SetUp() override {
        dir = testing::temp_path("roundtrip");
        fs::create_directories(dir);
        fio::restrt = dir + "/md.rst";
        fio::title = "round trip";
        fio::owrite = "R";
        fio::ntwr = 10;
        run_options::boxi.ntb = 1;
        auto& uc = ewald::unitcell;
        // Has 9 decimals, more than the text layout keeps, so the rounding of the box is tested
        // too.
        uc.a = 41.123456789;
        uc.b = 42.5;
        uc.c = 43.25;
        uc.alpha = uc.gamma = 90;
        uc.beta = 109.4712206;
        // Both writers are reset so that each test starts them afresh.
        mdwrit_reset();
        minwrit_reset();
        for (int i = 0; i < 3 * natom; ++i) {
            // Runs from -999.9 to about 9469.2357825. With 7 decimals both ends take 12
            // characters, so neighbouring numbers can stand without a blank between them.
            x.push_back(-999.9 + 523.456789123 * i);
            // Signs alternate and sizes grow: 0, -0.123456789, 0.246913578 and so on.
            v.push_back(0.123456789 * (i % 2 ? -1 : 1) * i);
        }
    }
    void TearDown() override { fs::remove_all(dir); }

    void expect_values(const std::vector<double>& got, const std::vector<double>& want, double tol,
                       const char* what) {
        // A size mismatch leaves only this helper; the calling test is marked failed but goes on.
        ASSERT_EQ(got.size(), want.size());
        for (std::size_t i = 0; i < got.size(); ++i)
            EXPECT_NEAR(got[i], want[i], tol) << what << " " << i;
    }

    std::string dir;
    std::vector<double> x, v;
};

TEST_F(RestartRoundTrip, TextDynamicsRestart) {
    mdwrit(5, natom, 1, 1, x, v, 1234.5, 300, 7, 0);
    const Read_back r = read(fio::restrt.str(), 5);
    // Rounding to 7 decimals moves a value by at most 5e-8; the extra 0.01e-8 leaves room for
    // floating-point error.
    expect_values(r.x, x, 5.01e-8, "coordinate");
    expect_values(r.v, v, 5.01e-8, "velocity");
    EXPECT_DOUBLE_EQ(r.time, 1234.5);
    double a, b, c, alpha, beta, gamma;
    ewald::peek_ewald_inpcrd(fio::restrt.str(), a, b, c, alpha, beta, gamma);
    EXPECT_NEAR(a, 41.123456789, 5.01e-8);
    // This angle has just 7 decimals, so the text holds all of it and the tolerance can be far
    // tighter than for a.
    EXPECT_NEAR(beta, 109.4712206, 1e-12);
}

TEST_F(RestartRoundTrip, TextMinimisationRestart) {
    minrit(5, natom, 1, x);
    const Read_back r = read(fio::restrt.str(), 1);
    expect_values(r.x, x, 5.01e-8, "coordinate");
    // The tolerance is 0 because the zeros are set, not read from rounded text.
    expect_values(r.v, std::vector<double>(3 * natom, 0.0), 0.0, "velocity");
}

TEST_F(RestartRoundTrip, NetcdfRestartsKeepEveryBit) {
    // The third argument picks the layout: 1 in the text tests, 2 here for NetCDF, which stores
    // doubles, hence the zero tolerances below.
    mdwrit(5, natom, 2, 1, x, v, 2.5, 300, 7, 0);
    Read_back r = read(fio::restrt.str(), 5);
    expect_values(r.x, x, 0.0, "coordinate");
    expect_values(r.v, v, 0.0, "velocity");
    EXPECT_EQ(r.time, 2.5);
    minrit(5, natom, 2, x);
    r = read(fio::restrt.str(), 1);
    expect_values(r.x, x, 0.0, "coordinate");
}

} // namespace
} // namespace kestro
