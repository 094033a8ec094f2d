/*
 * Checks rdrest against reference coordinate files in formatted, unformatted and NetCDF form, and
 * against files that are damaged or do not match. Each test writes a file at the fixture's
 * temporary path and calls read, which runs rdrest with unit 6 captured and hands back the
 * coordinates, the exit status and the log. A status of -1 means rdrest returned normally, 1 that
 * it stopped. The title arrives through the global file_io_dat::title1, not through read.
 */
#include "kestro/input/rdrest.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "kestro/core/file_io_dat.h"
#include "kestro/input/tests/crd_files.h"
#include "kestro/output/netcdf_restart.h"
#include "lib/tests/unit_capture.h"

namespace kestro {
namespace {

namespace fio = file_io_dat;
using namespace kestro::testing;

class Rdrest_test : public ::testing::Test {
protected:
    // The path has to exist before a test body runs, because Failures builds its expected messages
    // from it.
    void SetUp() override { file = temp_path("refc"); }
    void TearDown() override { std::remove(file.c_str()); }
    // The reference coordinates read, or the exit status and log of a failure.
    std::vector<double> read(int natom, int formatted, int* status = nullptr,
                             std::string* log_text = nullptr) {
        // Three values per atom, so natom 2 gives 6 entries. The -7.0 marks entries that rdrest
        // left untouched.
        std::vector<double> x(3 * static_cast<std::size_t>(natom), -7.0);
        Unit_capture log(6);
        const int st = exit_status_of([&] { rdrest(natom, formatted, file, x); });
        if (status)
            *status = st;
        if (log_text)
            *log_text = log.text();
        if (units::is_open(10)) // left open by a fatal exit that did not end the process
            units::close(10);
        return x;
    }
    std::string file;
};

TEST_F(Rdrest_test, FormattedReadsOnlyTheCoordinates) {
    const auto x = crd_values(9, 2.0);
    // A different title is put in place first, so the last check shows that the read replaced it.
    fio::title1 = "title of the input coordinates";
    // The nine coordinates are followed by nine values from -1.0 and a box line; if either leaked
    // into the result, the comparison would fail.
    write_text(file, "reference title\n" + count_line(3, 5, 10.0) + crd_lines(x) +
                         crd_lines(crd_values(9, -1.0)) + crd_lines({30, 30, 30, 90, 90, 90}));
    int status = 0;
    EXPECT_EQ(read(3, 1, &status), x);
    EXPECT_EQ(status, -1);
    EXPECT_EQ(fio::title1.str(), "reference title");
}

TEST_F(Rdrest_test, CountWidths) {
    const auto x = crd_values(3000, 0.5);
    // The count 1000 has four digits and so fits every width tried.
    for (int width = 5; width <= 8; ++width) {
        SCOPED_TRACE(width);
        write_text(file, "t\n" + count_line(1000, width, 0.0) + crd_lines(x));
        EXPECT_EQ(read(1000, 1), x);
    }
}

TEST_F(Rdrest_test, UnformattedAndNetcdf) {
    const auto x = crd_values(6, 3.0);
    // The unformatted form is three records: the title, a 32-bit atom count, and all coordinates
    // together as doubles.
    Record_file(21, file)
        .record(std::string("unformatted reference"))
        .record(std::int32_t{2})
        .record(x);
    EXPECT_EQ(read(2, 0), x);
    EXPECT_EQ(fio::title1.str(), "unformatted reference");

    // Sevenths have no finite binary or decimal form, so exact equality below shows that the
    // doubles pass through the file unrounded.
    const auto y = crd_values(6, 1.0 / 7.0);
    binrestart::write_nc_restart(file, "netcdf reference", 'R', 2, 0, true, y, {}, 0.0, false);
    // The NetCDF file must be recognised whichever value the formatted flag has.
    for (int formatted : {0, 1}) {
        SCOPED_TRACE(formatted);
        EXPECT_EQ(read(2, formatted), y);
        EXPECT_EQ(fio::title1.str(), "netcdf reference");
    }
}

TEST_F(Rdrest_test, SharedCoordinatesReadBackExactly) {
    const std::string text = read_text(std::string(KESTRO_TEST_DATA) + "/coords/ala2_water.crd");
    write_text(file, text);
    EXPECT_EQ(read(2218, 1), parse_fields(text, 3 * 2218));
}

TEST_F(Rdrest_test, Failures) {
    const auto x = crd_values(6, 1.0);
    std::string bad = crd_lines(x);
    bad.replace(24, 12, "   1.0e+0e+0");
    struct Case {
        const char* name;
        std::function<void()> write;
        int formatted;
        std::string log;
    };
    // Each file is read for 2 atoms. The first one claims 3, and the short unformatted one holds 5
    // of the 6 doubles needed.
    const std::vector<Case> cases = {
        {"atom count mismatch",
         [&] { write_text(file, "t\n" + count_line(3, 5, 0) + crd_lines(x)); }, 1,
         "\n  FATAL: NATOM mismatch in constraint coord and topology files\n"},
        {"short file", [&] { write_text(file, "t\n" + count_line(2, 5, 0)); }, 1,
         "FATAL: Could not find enough reference coordinates in " + file + "\n"},
        {"value that does not parse", [&] { write_text(file, "t\n" + count_line(2, 5, 0) + bad); },
         1, "FATAL: Could not understand line 3 of " + file + "\n"},
        {"no count line", [&] { write_text(file, "t\n"); }, 1,
         "FATAL: Could not read the atom count on line 2 of " + file + "\n"},
        {"unformatted coordinates short",
         [&] {
             Record_file(21, file)
                 .record(std::string("t"))
                 .record(std::int32_t{2})
                 .record(std::vector<double>(5, 0.0));
         },
         0, "FATAL: Could not read reference coords from " + file + "\n"},
        {"unformatted without count", [&] { Record_file(21, file).record(std::string("t")); }, 0,
         "FATAL: Could not read the title or atom count from " + file + "\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.write();
        int status = 0;
        std::string log;
        read(2, c.formatted, &status, &log);
        EXPECT_EQ(status, 1);
        // The whole log is compared, so extra output on unit 6 fails the case too.
        EXPECT_EQ(log, c.log);
    }
}

} // namespace
} // namespace kestro
