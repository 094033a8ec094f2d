// Text trajectory blocks and the files opened and closed around a dynamics run.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "kestro/core/extra_logical.h"
#include "kestro/core/file_io_dat.h"
#include "kestro/core/run_options.h"
#include "kestro/output/commandline.h"
#include "kestro/output/dump_files.h"
#include "lib/netcdf_conventions.h"
#include "lib/tests/unit_capture.h"

namespace kestro {
namespace {

namespace fio = file_io_dat;
namespace fs = std::filesystem;
using testing::exit_status_of;
using testing::slurp;
using testing::temp_path;
using testing::Unit_capture;

// Runs corpac on unit 12 while a capture holds that unit, and returns what was written. The bounds
// count from 1 and include both ends, so 1 and 3 take all of a three-value array.
std::string block(const std::vector<double>& v, int first, int last, bool formatted = true) {
    Unit_capture out(12);
    corpac(v, first, last, 12, formatted);
    return out.text();
}

TEST(Corpac, DecimalsFollowTheBlocksRange) {
    struct Case {
        const char* name;
        std::vector<double> values;
        std::string text;
    };
    // A field is 8 columns wide. 9999.99 and -999.99 fill it exactly with three decimals, while
    // 10000.0 would need nine, so the block drops to two. 1.0e8 needs twelve columns even then and
    // becomes asterisks, leaving its neighbour readable.
    const Case cases[] = {
        {"limits keep three decimals", {9999.99, -999.99, 0.5}, "9999.990-999.990   0.500\n"},
        {"10000 switches to two", {1.0, 10000.0, -2.25}, "    1.0010000.00   -2.25\n"},
        {"below -999.99 switches to two", {-1000.0, 3.0}, "-1000.00    3.00\n"},
        {"too wide even then", {1.0e8, 1.0}, "********    1.00\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(block(c.values, 1, static_cast<int>(c.values.size())), c.text) << c.name;
}

// The decimals are chosen from the values of one call. The second call covers values 3 and 4 and
// returns to three decimals, although 10000.0 is still in the array.
TEST(Corpac, OnlyTheBlockWithTheLargeValueLosesADecimal) {
    const std::vector<double> v{10000.0, 1.0, 2.0, 3.0};
    Unit_capture out(12);
    corpac(v, 1, 2, 12, true);
    corpac(v, 3, 4, 12, true);
    EXPECT_EQ(out.text(), "10000.00    1.00\n   2.000   3.000\n");
}

TEST(Corpac, TenValuesALineAndTheRemainder) {
    std::vector<double> v(31);
    for (int i = 0; i < 31; ++i)
        v[i] = i;
    std::string text = block(v, 1, 31);
    std::vector<std::size_t> widths;
    // Measures each line up to its newline. 31 values make three lines of ten 8-column fields, 80
    // characters each, and one line of 8.
    for (std::size_t s = 0, e; (e = text.find('\n', s)) != std::string::npos; s = e + 1)
        widths.push_back(e - s);
    EXPECT_EQ(widths, (std::vector<std::size_t>{80, 80, 80, 8}));
    EXPECT_EQ(text.substr(text.size() - 9), "  30.000\n");
}

// A last index one below the first, here 3 to 2, is a valid empty range and gives not even a
// newline.
TEST(Corpac, EmptyRangeWritesNothingOnEitherPath) {
    const std::vector<double> v{1.0, 2.0, 3.0};
    EXPECT_EQ(block(v, 3, 2), "");
    // The NetCDF path is not reached either: no trajectory is open, so writing would stop.
    EXPECT_EQ(exit_status_of([&] { EXPECT_EQ(block(v, 3, 2, false), ""); }), -1);
}

TEST(Corpac, RangeOutsideTheArrayIsRefused) {
    const std::vector<double> v{1.0, 2.0, 3.0};
    Unit_capture log(6);
    // Value 4 lies one past the end of the array. The call must end the run with status 1 and name
    // the bounds on unit 6, which is captured beforehand so that the message can be read
    // afterwards.
    EXPECT_EQ(exit_status_of([&] { block(v, 2, 4); }), 1);
    EXPECT_NE(log.text().find("corpac: values 2 to 4 asked of an array of 3"), std::string::npos);
}

// The open and close routines take their settings from globals, so each test starts from the same
// values and a directory of its own files, then switches on what it needs.
class DumpFiles : public ::testing::Test {
protected:
    void SetUp() override {
        dir = temp_path("dump");
        fs::create_directories(dir);
        extra_logical.master = 1;
        run_options::mdi = {};
        fio::ioutfm = 0;
        fio::ntwx = fio::ntwv = fio::ntwf = fio::ntwe = fio::ntpr = 0;
        fio::ntwprt = 0;
        // With this status and write access, a trajectory file that already exists stops the run.
        // Tests that reopen or append to a file set "R" instead.
        fio::owrite = "N";
        fio::facc = "W";
        fio::title = "a title";
        commandline_module::cpein_specified = 0;
        // The first entry spells out std::pair to fix the element type; the braced entries after
        // it are converted to that type.
        for (auto [name, file] : {std::pair{&fio::mdcrd, "mdcrd"},
                                  {&fio::mdvel, "mdvel"},
                                  {&fio::mdfrc, "mdfrc"},
                                  {&fio::mden, "mden"},
                                  {&fio::cpout, "cpout"},
                                  {&fio::ceout, "ceout"},
                                  {&fio::cpeout, "cpeout"}})
            *name = dir + "/" + file;
    }
    // Closes whatever a test left open, so that the next one finds the units free, and does so
    // before the directory is removed.
    void TearDown() override {
        for (int u : {12, 13, 14, 15, 19, 22})
            if (units::is_open(u))
                units::close(u);
        fs::remove_all(dir);
    }
    std::string path(const char* file) const { return dir + "/" + file; }
    std::string title_line() const { return std::string(fio::title.view()) + "\n"; }

    std::string dir;
};

TEST_F(DumpFiles, TextTrajectoriesGetTheirTitles) {
    fio::ntwx = fio::ntwv = fio::ntwf = fio::ntwe = 1;
    open_dump_files();
    for (int u : {12, 13, 14, 15})
        EXPECT_TRUE(units::is_open(u)) << u;
    close_dump_files();
    for (int u : {12, 13, 14, 15})
        EXPECT_FALSE(units::is_open(u)) << u;
    EXPECT_EQ(slurp(path("mdcrd")), title_line());
    EXPECT_EQ(slurp(path("mdvel")), title_line());
    EXPECT_EQ(slurp(path("mdfrc")), title_line());
    // The energy file is opened along with the trajectories but gets no title, so it stays empty
    // until something writes to it.
    EXPECT_EQ(slurp(path("mden")), "");
}

// Append access is decided file by file: mdcrd exists and gets the new values with no second
// title, while mdvel has to be created and therefore does get one.
TEST_F(DumpFiles, AppendingKeepsTheTrajectoryAndAddsNoTitle) {
    fio::ntwx = fio::ntwv = 1;
    std::ofstream(path("mdcrd")) << "earlier run\n";
    fio::facc = "A";
    fio::owrite = "R";
    open_dump_files();
    const std::vector<double> v{1.0, 2.0, 3.0};
    corpac(v, 1, 3, 12, true);
    close_dump_files();
    EXPECT_EQ(slurp(path("mdcrd")), "earlier run\n   1.000   2.000   3.000\n");
    EXPECT_EQ(slurp(path("mdvel")), title_line());
}

TEST_F(DumpFiles, AnEarlierTrajectoryIsNotOverwrittenWithoutTheOverwriteStatus) {
    fio::ntwx = 1;
    std::ofstream(path("mdcrd")) << "earlier run\n";
    Unit_capture log(6);
    EXPECT_EQ(exit_status_of([] { open_dump_files(); }), 1);
    // The refusal has to come before the file is truncated, so the earlier contents must survive
    // the stop.
    EXPECT_EQ(slurp(path("mdcrd")), "earlier run\n");
    EXPECT_NE(log.text().find("exists (use -O to overwrite)"), std::string::npos);
}

TEST_F(DumpFiles, NetcdfOutputOpensNoTextTrajectory) {
    fio::ioutfm = 1;
    fio::ntwx = 1;
    fio::ntwprt = 3;
    fio::ntwe = 1;
    run_options::mdi.icnstph = 1;
    open_dump_files();
    // The NetCDF format replaces the text coordinates on unit 12, while the energy file on 15 and
    // the constant pH file on 19 still open as text units.
    EXPECT_FALSE(units::is_open(12));
    EXPECT_TRUE(units::is_open(15));
    EXPECT_TRUE(units::is_open(19));
    close_dump_files();
    EXPECT_TRUE(velmonetcdf_mod::netcdffileexists(path("mdcrd")));
    EXPECT_FALSE(units::is_open(15));
    EXPECT_FALSE(units::is_open(19));
}

TEST_F(DumpFiles, ConstantPhAndRedoxFiles) {
    struct Case {
        const char* name;
        int icnstph, icnste, cpein;
        std::string unit19, unit22;
    };
    // With combined input a single cpeout on unit 19 serves pH and redox alike, and unit 22 stays
    // closed even for redox alone.
    const Case cases[] = {
        {"pH only", 1, 0, 0, "cpout", ""},
        {"redox only", 0, 1, 0, "", "ceout"},
        {"both, separate files", 1, 1, 0, "cpout", "ceout"},
        {"both, combined input", 1, 1, 1, "cpeout", ""},
        {"redox, combined input", 0, 1, 1, "cpeout", ""},
    };
    for (const Case& c : cases) {
        run_options::mdi.icnstph = c.icnstph;
        run_options::mdi.icnste = c.icnste;
        commandline_module::cpein_specified = c.cpein;
        // The cases reuse file names, cpout in the first and third and cpeout in the last two, so
        // files left by an earlier case must be replaceable.
        fio::owrite = "R";
        open_dump_files();
        EXPECT_EQ(units::is_open(19) ? units::name_of(19) : "",
                  c.unit19.empty() ? "" : path(c.unit19.c_str()))
            << c.name;
        EXPECT_EQ(units::is_open(22) ? units::name_of(22) : "",
                  c.unit22.empty() ? "" : path(c.unit22.c_str()))
            << c.name;
        close_dump_files();
        EXPECT_FALSE(units::is_open(19)) << c.name;
        EXPECT_FALSE(units::is_open(22)) << c.name;
    }
}

TEST_F(DumpFiles, NothingWithoutTheMasterFlag) {
    extra_logical.master = 0;
    fio::ntwx = fio::ntwe = 1;
    open_dump_files();
    EXPECT_FALSE(units::is_open(12));
    EXPECT_FALSE(units::is_open(15));
    // Checks the disk as well as the units, since a file created and closed again would leave no
    // open unit behind.
    EXPECT_FALSE(fs::exists(path("mdcrd")));
}

} // namespace
} // namespace kestro
