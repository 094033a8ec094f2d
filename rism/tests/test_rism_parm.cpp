/*
 * Attaches parameter-file text to a unit and checks where the section search leaves that unit,
 * what it returns and how it fails. What a scan learns about a file outlives the call, so each
 * test attaches its input, calls rism_parm_nxtsec_init and only then asks for sections by flag. A
 * found section gives status 0 with the unit on its first data line. Failures show up either as a
 * negative status, as in the calls made through data_line, or as a fatal stop with a message.
 */
#include "rism/rism_parm.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "lib/tests/unit_capture.h"
#include "lib/units.h"
#include "rism/tests/error_capture.h"

namespace rp = kestro::rism_parm;
namespace units = kestro::units;
using kestro::testing::fatal_report;
using kestro::testing::Unit_input;

namespace {

// data_line reads from this same unit, so a test must attach its input here before calling it.
constexpr int file_unit = 40;

// Section S5 holds the single value 105, so the data line read back tells which section the search
// landed on.
std::string sections(int count) {
    std::string text;
    for (int i = 1; i <= count; ++i)
        text += "%FLAG S" + std::to_string(i) + "\n%FORMAT(I4)\n" + std::to_string(100 + i) + "\n";
    return text;
}

// Locates `flag` and returns the data line the unit is left on.
std::string data_line(const std::string& flag, int& status, std::string* format = nullptr) {
    kestro::Fixed_text<80> fmt;
    rp::rism_parm_nxtsec(file_unit, 0, 1, "(FALLBACK)", flag, fmt, status);
    if (format != nullptr)
        *format = fmt.str();
    std::string line;
    // Reading only on success keeps the position untouched after a failed search, which a later
    // check of the next line relies on.
    if (status == 0)
        units::read_line(file_unit, line);
    return line;
}

TEST(Rism_parm, TheHeaderGivesVersionDateAndTime) {
    struct Case {
        const char* header;
        float version;
        const char* date;
        const char* time;
    };
    // The second header has no spaces around the equals sign and no DATE, so the placeholders are
    // expected for both stamps.
    const Case cases[] = {
        {"%VERSION VERSION_STAMP = V0001.000 DATE = 05/22/12 11:35:53", 1.0f, "05/22/12",
         "11:35:53"},
        {"%VERSION  VERSION_STAMP=V0001.001", 1.001f, "xx/xx/xx", "xx:xx:xx"},
    };
    for (const Case& c : cases) {
        Unit_input in(file_unit, std::string(c.header) + "\n" + sections(2));
        rp::rism_parm_nxtsec_init();
        // A starting value the search is not expected to return, so the later check for 0 shows
        // that the call set it.
        int status = -9;
        float version = 0.0f;
        kestro::Fixed_text<80> fmt;
        rp::rism_parm_nxtsec(file_unit, 0, 0, "(X)", "S2", fmt, status, &version);
        EXPECT_EQ(status, 0) << c.header;
        EXPECT_FLOAT_EQ(version, c.version) << c.header;
        EXPECT_FLOAT_EQ(rp::locator().format_version(), c.version);
        EXPECT_EQ(rp::locator().stamp_date().str(), c.date);
        EXPECT_EQ(rp::locator().stamp_time().str(), c.time);
        // Only a scanning call returns the version.
        version = -1.0f;
        // S1 lies before S2, so this call also has to go back in the file, without another init.
        rp::rism_parm_nxtsec(file_unit, 0, 0, "(X)", "S1", fmt, status, &version);
        EXPECT_EQ(version, -1.0f);
    }
}

TEST(Rism_parm, SectionsArePositionedForwardAndBackward) {
    // XVV_DT stands before XVV on purpose: a search matching only the beginning of a name would
    // stop there and read 9 instead of 8.
    Unit_input in(file_unit, "%VERSION VERSION_STAMP = V0001.000\n%FLAG XVV_DT\n%FORMAT(I4)\n"
                             "   9\n%FLAG XVV\n%FORMAT   (5E16.8)\n   8\n" +
                                 sections(8));
    rp::rism_parm_nxtsec_init();
    int status = -9;
    // The order S5, S2, S7 makes the search go forward, back and forward again.
    EXPECT_EQ(data_line("S5", status), "105");
    EXPECT_EQ(data_line("S2", status), "102");
    EXPECT_EQ(data_line("S7", status), "107");
    std::string format;
    EXPECT_EQ(data_line("XVV", status, &format), "   8");
    EXPECT_EQ(format, "(5E16.8)");
    EXPECT_EQ(data_line("XVV_DT", status), "   9");
    // XVV_D is only the beginning of XVV_DT, so it must count as missing.
    EXPECT_EQ(data_line("XVV_D", status), "");
    EXPECT_EQ(status, -2);
    // A missing section leaves the file where it was.
    std::string next;
    // The last successful call read the 9 under XVV_DT, so the following line is the next flag.
    units::read_line(file_unit, next);
    EXPECT_EQ(next, "%FLAG XVV");
    EXPECT_EQ(rp::filename(), in.path());
    // Positions count from 1. In "  ab c" option 0 finds the first nonblank at 3, option 1 started
    // from 3 finds the next blank at 5, and option 2 gives -1.
    EXPECT_EQ(rp::nnbchr("  ab c", 1, 0, 0), 3);
    EXPECT_EQ(rp::nnbchr("  ab c", 3, 0, 1), 5);
    EXPECT_EQ(rp::nnbchr("abc", 1, 0, 2), -1);
}

TEST(Rism_parm, AFileWithoutHeaderGivesTheFallbackUntilRescanned) {
    Unit_input in(file_unit, sections(2));
    rp::rism_parm_nxtsec_init();
    // The second pass checks that the answer stays the same when no init comes between the calls.
    for (int call = 0; call < 2; ++call) {
        int status = 0;
        std::string format;
        data_line("S1", status, &format);
        EXPECT_EQ(status, -1);
        EXPECT_EQ(format, "(FALLBACK)");
    }
    // The first input object lives until the end of the test, so the unit is closed by hand before
    // the second file takes it over.
    units::close(file_unit);
    Unit_input versioned(file_unit, "%VERSION VERSION_STAMP = V0001.000\n" + sections(1));
    rp::rism_parm_nxtsec_init();
    int status = 0;
    EXPECT_EQ(data_line("S1", status), "101");
    EXPECT_EQ(status, 0);
}

TEST(Rism_parm, MalformedFilesEndTheRunWithTheFileNamed) {
    struct Case {
        const char* name;
        std::string text;
        const char* flag;
        const char* message; // after "ERROR: File <path>: "
    };
    // The eight characters of the version are counted after the V: 0001.000 fits, while 001.000
    // has seven. Likewise 5/22/12 is one character short of a date.
    const Case cases[] = {
        {"no equals sign", "%VERSION VERSION_STAMP V0001.000\n", "S1",
         "No = sign after VERSION_STAMP field\n"},
        {"no V", "%VERSION VERSION_STAMP = 0001.000\n", "S1",
         "Version number does not start with V\n"},
        {"version of seven characters", "%VERSION VERSION_STAMP = V001.000\n", "S1",
         "Mal-formed version numberShould be 8 chars\n"},
        {"no equals after DATE", "%VERSION VERSION_STAMP = V0001.000 DATE 05/22/12 11:35:53\n",
         "S1", "No = sign after DATE field\n"},
        {"short date", "%VERSION VERSION_STAMP = V0001.000 DATE = 5/22/12 11:35:53\n", "S1",
         "Mal-formed date string.Should be 8 characters & no embedded spaces.\n"},
        {"missing time", "%VERSION VERSION_STAMP = V0001.000 DATE = 05/22/12\n", "S1",
         "Mal-formed time string. Should be 8 characters & no embedded spaces.\n"},
        {"flag without a name", "%VERSION VERSION_STAMP = V0001.000\n%FLAG\n", "S1",
         "No flag found following a %FLAG line\n"},
        {"section not found", "%VERSION VERSION_STAMP = V0001.000\n" + sections(1), "XVV",
         "Flag \"XVV\" not found\n"},
        {"no format line", "%VERSION VERSION_STAMP = V0001.000\n%FLAG A\n 1\n", "A",
         "No %FORMAT field found following flag \"A\"\n"},
        {"empty format", "%VERSION VERSION_STAMP = V0001.000\n%FLAG A\n%FORMAT\n", "A",
         "No format string found following a %FORMAT line\nCorresponding %FLAG is \"A\"\n"},
    };
    for (const Case& c : cases) {
        Unit_input in(file_unit, c.text);
        rp::rism_parm_nxtsec_init();
        const auto r = fatal_report([&] {
            int status = 0;
            kestro::Fixed_text<80> fmt;
            // Here a section that cannot be found ends the run, while data_line, passing 0 and 1
            // for these two arguments, gets status -2 back.
            rp::rism_parm_nxtsec(file_unit, kestro::rism_report_c::rism_report_geteunit(), 0, "(X)",
                                 c.flag, fmt, status);
        });
        EXPECT_EQ(r.status, 1) << c.name;
        // The path differs between inputs, so the expected text is built from the one in use.
        EXPECT_EQ(r.text, "ERROR: File " + in.path() + ": " + c.message) << c.name;
    }
}

} // namespace
