// Text and NetCDF restart writers: the layout line by line, the count widths, the numbered
// copies, the overwrite status of the first write, and failures that must leave the previous
// restart whole.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "kestro/core/file_io_dat.h"
#include "kestro/core/run_options.h"
#include "kestro/core/unitcell_rec.h"
#include "kestro/output/restart_writers.h"
#include "lib/netcdf_conventions.h"
#include "lib/tests/unit_capture.h"
#include "lib/units.h"

namespace kestro {
namespace {

namespace fio = file_io_dat;
namespace fs = std::filesystem;
using testing::exit_status_of;
using testing::lines_of;
using testing::slurp;
using testing::temp_path;
using testing::Unit_capture;

constexpr int restart_unit_for_tests = 16;

TEST(RestartCountWidth, ByAtomCount) {
    struct Case {
        int natom;
        bool minimisation;
        int width;
    };
    const Case cases[] = {
        {99999, false, 5},    {100000, false, 6},   {999999, false, 6},    {1000000, false, 7},
        {10000000, false, 8}, {99999999, false, 8}, {100000000, false, 0}, {99999, true, 5},
        {100000, true, 6},    {999999, true, 6},    {1000000, true, 7},    {10000000, true, 8},
    };
    for (const Case& c : cases)
        EXPECT_EQ(restart_count_width(c.natom, c.minimisation), c.width)
            << c.natom << (c.minimisation ? " minimisation" : " dynamics");
}

class RestartWriters : public ::testing::Test {
protected:
    void SetUp() override {
        dir = temp_path("restart");
        fs::create_directories(dir);
        name = dir + "/md.rst";
        fio::restrt = name;
        fio::title = "restart title";
        fio::owrite = "N";
        fio::ntwr = 100;
        run_options::boxi.ntb = 0;
        auto& uc = ewald::unitcell;
        uc.a = 30.5;
        uc.b = 31.25;
        uc.c = 32.125;
        uc.alpha = 90;
        uc.beta = 109.4712206;
        uc.gamma = 90;
        mdwrit_reset();
        minwrit_reset();
        x = {1.5, -2.25, 3.125, 0.5, 9999.9999999, -999.9999999, 7, 8, 9};
        v = {0.1, 0.2, 0.3, -0.4, -0.5, -0.6, 1e-8, 0, 12.5};
    }
    void TearDown() override { fs::remove_all(dir); }

    void md(int nstep = 10, int ntb = 1, int ntxo = 1) {
        mdwrit(nstep, 3, ntxo, ntb, x, v, 12.5, 300.0, 7.0, 0.0);
    }
    std::string title_line() const { return std::string(fio::title.view()); }

    std::string dir, name;
    std::vector<double> x, v;
};

TEST_F(RestartWriters, DynamicsRestartLineByLine) {
    md();
    EXPECT_EQ(lines_of(slurp(name)),
              (std::vector<std::string>{
                  title_line(),
                  "    3  0.1250000E+02",
                  "   1.5000000  -2.2500000   3.1250000   0.50000009999.9999999-999.9999999",
                  "   7.0000000   8.0000000   9.0000000",
                  "   0.1000000   0.2000000   0.3000000  -0.4000000  -0.5000000  -0.6000000",
                  "   0.0000000   0.0000000  12.5000000",
                  "  30.5000000  31.2500000  32.1250000  90.0000000 109.4712206  90.0000000",
              }));
    EXPECT_EQ(testing::temporaries_of(name), std::vector<std::string>{});
}

TEST_F(RestartWriters, NoBoxLineWithTheSwitchOff) {
    md(10, 0);
    const auto l = lines_of(slurp(name));
    ASSERT_EQ(l.size(), 6u);
    EXPECT_EQ(l.back(), "   0.0000000   0.0000000  12.5000000");
}

TEST_F(RestartWriters, MinimisationRestart) {
    minrit(5, 3, 1, x);
    auto l = lines_of(slurp(name));
    ASSERT_EQ(l.size(), 4u);
    EXPECT_EQ(l[1], "    3");
    EXPECT_EQ(l[3], "   7.0000000   8.0000000   9.0000000");
    run_options::boxi.ntb = 1;
    minrit(6, 3, 1, x);
    l = lines_of(slurp(name));
    ASSERT_EQ(l.size(), 5u);
    EXPECT_EQ(l[4], "  30.5000000  31.2500000  32.1250000  90.0000000 109.4712206  90.0000000");
}

TEST_F(RestartWriters, CountLineAtTheWidthThresholds) {
    for (int natom : {99999, 100000}) {
        std::vector<double> big(3 * static_cast<std::size_t>(natom), 1.0);
        {
            Unit_capture out(30);
            mdwri2(30, natom, 0, big, big, 0.0, 0.0);
            const std::string text = out.text();
            const std::string line2 = lines_of(text.substr(0, 200))[1];
            EXPECT_EQ(line2,
                      (natom == 99999 ? "99999" : "100000") + std::string("  0.0000000E+00"));
        }
        Unit_capture out(30);
        minri2(30, natom, big);
        EXPECT_EQ(lines_of(out.text().substr(0, 200))[1], std::to_string(natom));
    }
}

TEST_F(RestartWriters, FirstWriteHonoursTheOverwriteStatus) {
    md(10);
    md(20); // later writes of the run replace the file
    EXPECT_EQ(lines_of(slurp(name))[1], "    3  0.1250000E+02");
    mdwrit_reset();
    const std::string before = slurp(name);
    {
        Unit_capture log(6);
        EXPECT_EQ(exit_status_of([&] { md(30); }), 1);
        EXPECT_NE(log.text().find("File \"" + name + "\" exists (use -O to overwrite)"),
                  std::string::npos);
    }
    EXPECT_EQ(slurp(name), before);
    fio::owrite = "R";
    md(40);
    fio::owrite = "N";
    // A later write of the run needs the file it wrote: it has gone.
    fs::remove(name);
    Unit_capture log(6);
    EXPECT_EQ(exit_status_of([&] { md(50); }), 1);
    EXPECT_NE(log.text().find("File \"" + name + "\" is missing"), std::string::npos);
}

TEST_F(RestartWriters, NumberedCopies) {
    fio::ntwr = -100;
    fio::owrite = "R";
    Unit_capture log(6);
    md(2500);
    const std::string copy = name + "_2500";
    EXPECT_EQ(slurp(copy), slurp(name));
    EXPECT_NE(log.text().find(" writing " + copy + std::string(89 - copy.size(), ' ') + "\n"),
              std::string::npos);

    // The whole name names the copy, blanks too.
    fio::restrt = name + " extra";
    mdwrit_reset();
    md(2600);
    EXPECT_TRUE(fs::exists(name + " extra"));
    EXPECT_TRUE(fs::exists(name + " extra_2600"));
    EXPECT_FALSE(fs::exists(name + "_2600"));

    // A minimisation copy gets the step digits only for a positive step.
    fio::restrt = name;
    minrit(0, 3, 1, x);
    EXPECT_TRUE(fs::exists(name + "_"));
    minrit(7, 3, 1, x);
    EXPECT_TRUE(fs::exists(name + "_7"));
}

TEST_F(RestartWriters, NumberedCopyOfALongNameKeepsTheWholeName) {
    fio::ntwr = -100;
    fio::owrite = "R";
    const std::string long_name = dir + "/" + std::string(200, 'r');
    fio::restrt = long_name;
    Unit_capture log(6);
    md(100);
    EXPECT_EQ(slurp(long_name + "_100"), slurp(long_name));
    EXPECT_NE(log.text().find(" writing " + long_name + "_100\n"), std::string::npos);
}

TEST_F(RestartWriters, FailuresLeaveThePreviousRestartWhole) {
    fio::owrite = "R";
    md(10);
    const std::string before = slurp(name);
    // The run log of a write that stops the run.
    auto stopped = [&](int ntb = 1) {
        Unit_capture log(6);
        EXPECT_EQ(exit_status_of([&] { md(20, ntb); }), 1);
        return log.text();
    };

    // Values F12.7 cannot hold: refused before any file is touched.
    x[4] = 10000.0;
    std::string log = stopped();
    EXPECT_NE(log.find("coordinate y of atom 2 is  1.00000000E+04"), std::string::npos) << log;
    EXPECT_NE(log.find("ntxo = 2"), std::string::npos);
    EXPECT_EQ(slurp(name), before);
    x[4] = 1.0;
    v[8] = std::nan("");
    EXPECT_NE(stopped().find("velocity z of atom 3"), std::string::npos);
    EXPECT_EQ(slurp(name), before);
    v[8] = 1.0;
    ewald::unitcell.b = 12345.0;
    EXPECT_NE(stopped().find("box b"), std::string::npos);
    EXPECT_EQ(slurp(name), before);
    md(20, 0); // no box line, so the box is not checked

    // The temporary file cannot be made (its name would be longer than a file name may be): the
    // old restart stays.
    const std::string longer = dir + "/" + std::string(250, 'r');
    testing::spit(longer, "earlier\n");
    fio::restrt = longer;
    log = stopped(0);
    EXPECT_NE(log.find("cannot write restart \"" + longer + "\": no temporary file \"" + longer +
                       ".tmp.XXXXXX\" can be made beside it: File name too long"),
              std::string::npos)
        << log;
    EXPECT_EQ(slurp(longer), "earlier\n");
}

// A write that does not reach the disk names the system's reason and leaves no partial copy.
TEST_F(RestartWriters, AFullDiskNamesItsReasonAndLeavesNoPartialCopy) {
    fio::owrite = "R";
    md(10);
    const std::string before = slurp(name);
    if (!fs::exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full to stand for a full disk";
    const testing::Scoped_temporary_reach full("/dev/full");
    Unit_capture log(6);
    EXPECT_EQ(exit_status_of([&] { md(20, 0); }), 1);
    EXPECT_NE(log.text().find("Could not write restart \"" + name +
                              "\": No space left on device; the previous restart is kept"),
              std::string::npos)
        << log.text();
    EXPECT_EQ(testing::temporaries_of(name), std::vector<std::string>{});
    EXPECT_EQ(slurp(name), before);
}

// Whatever is at "<restart>.tmp" (a link planted to another file, a file a killed run left) is
// neither written nor removed: the restart is written through a file made anew beside it, text
// and NetCDF alike, a numbered copy too.
TEST_F(RestartWriters, WhatIsLeftAtTheTmpNameIsLeftAlone) {
    struct Case {
        const char* name;
        bool link; // a link to a victim, else a stale file
        int ntxo;
    };
    const Case cases[] = {
        {"planted link, text", true, 1},
        {"stale file, text", false, 1},
        {"planted link, NetCDF", true, 2},
        {"stale file, NetCDF", false, 2},
    };
    fio::owrite = "R";
    fio::ntwr = -10;
    Unit_capture log(6);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir);
        fs::create_directories(dir);
        mdwrit_reset();
        const std::string victim = dir + "/victim";
        testing::spit(victim, "victim\n");
        for (const std::string& out : {name, name + "_10"}) {
            if (c.link)
                fs::create_symlink(victim, out + ".tmp");
            else
                testing::spit(out + ".tmp", "left\n");
        }
        md(10, 1, c.ntxo);
        md(10, 1, c.ntxo); // and over the restart just written
        EXPECT_EQ(slurp(victim), "victim\n");
        for (const std::string& out : {name, name + "_10"}) {
            SCOPED_TRACE(out);
            if (c.link)
                EXPECT_EQ(fs::read_symlink(out + ".tmp"), victim);
            else
                EXPECT_EQ(slurp(out + ".tmp"), "left\n");
            if (c.ntxo == 2)
                EXPECT_TRUE(velmonetcdf_mod::netcdffileexists(out));
            else
                EXPECT_EQ(lines_of(slurp(out)).front(), title_line());
            EXPECT_EQ(testing::temporaries_of(out), std::vector<std::string>{});
        }
    }
}

// A file put at the temporary's name while the restart is written is not renamed over it: the
// previous restart is kept, the other file left as it is, and the run stops naming both.
TEST_F(RestartWriters, ATemporaryReplacedMeanwhileIsNotRenamed) {
    fio::owrite = "R";
    md(10);
    const std::string before = slurp(name);
    std::string tmp;
    Unit_capture log(6);
    EXPECT_EQ(exit_status_of([&] {
                  write_replacing(restart_unit_for_tests, name, 'O', [&](int unit) {
                      units::write_line(unit, "new");
                      const std::vector<std::string> made = testing::temporaries_of(name);
                      ASSERT_EQ(made.size(), 1u);
                      tmp = dir + "/" + made.front();
                      testing::spit(dir + "/other", "other\n");
                      fs::rename(dir + "/other", tmp);
                  });
              }),
              1);
    EXPECT_NE(log.text().find("Could not write restart \"" + name + "\": its temporary file \"" +
                              tmp +
                              "\" was replaced by another file, which is left as it is; the "
                              "previous restart is kept"),
              std::string::npos)
        << log.text();
    EXPECT_EQ(slurp(name), before);
    EXPECT_EQ(slurp(tmp), "other\n");
}

TEST_F(RestartWriters, NetcdfRestartsThroughTheSameRules) {
    fio::ntwr = -100;
    fio::owrite = "R";
    Unit_capture log(6);
    md(300, 1, 2);
    EXPECT_TRUE(velmonetcdf_mod::netcdffileexists(name));
    EXPECT_TRUE(velmonetcdf_mod::netcdffileexists(name + "_300"));
    minrit(400, 3, 2, x);
    EXPECT_TRUE(velmonetcdf_mod::netcdffileexists(name + "_400"));
}

} // namespace
} // namespace kestro
