#include "kestro/core/input_checks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "kestro/core/build_info.h"
#include "lib/tests/unit_capture.h"

namespace kestro {
namespace {

using testing::exit_status_of;
using testing::slurp;
using testing::Unit_capture;

TEST(Range_checks, BoundsAreInclusive) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        const char* name;
        std::function<void()> check;
        bool passes;
    } cases[] = {
        {"int at lo", [] { int_legal_range("order ", 3, 3, 25); }, true},
        {"int at hi", [] { int_legal_range("order ", 25, 3, 25); }, true},
        {"int below lo", [] { int_legal_range("order ", 2, 3, 25); }, false},
        {"int above hi", [] { int_legal_range("order ", 26, 3, 25); }, false},
        {"opt at lo", [] { opt_legal_range("ntb ", 0, 0, 2); }, true},
        {"opt below lo", [] { opt_legal_range("ntb ", -1, 0, 2); }, false},
        {"float at hi", [] { float_legal_range("skin ", 2.0, 0.0, 2.0); }, true},
        {"float just above hi", [] { float_legal_range("skin ", 2.0000001, 0.0, 2.0); }, false},
        {"float NaN passes", [nan] { float_legal_range("skin ", nan, 0.0, 2.0); }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Unit_capture log(6);
        EXPECT_EQ(exit_status_of(c.check), c.passes ? -1 : 1);
        EXPECT_EQ(log.text().empty(), c.passes);
    }
}

TEST(Range_checks, Reports) {
    const struct {
        const char* name;
        std::function<void()> check;
        std::string text;
    } cases[] = {
        {"int_legal_range", [] { int_legal_range("order: (interpolation order) ", 30, 3, 25); },
         "\n"
         " PARAMETER RANGE CHECKING: \n"
         " parameter order: (interpolation order)  has value       30\n"
         " This is outside the legal range\n"
         " Lower limit:        3 Upper limit:       25\n"
         " The limits may be adjustable; search in the .h files \n"},
        {"opt_legal_range overflowing i5", [] { opt_legal_range("ntb ", 123456, 0, 2); },
         "\n"
         " Ewald OPTION CHECKING: \n"
         " option ntb  has value *****\n"
         " This is outside the legal range\n"
         " Lower limit:     0 Upper limit:     2\n"
         " Check the manual\n"},
        {"float_legal_range",
         [] { float_legal_range("skinnb: (nonbond list skin) ", 10.0, 0.0, 5.0); },
         "\n"
         " Ewald PARAMETER RANGE CHECKING: \n"
         " parameter skinnb: (nonbond list skin)  has value  0.10000E+02\n"
         " This is outside the legal range\n"
         " Lower limit:  0.00000E+00 Upper limit:  0.50000E+01\n"
         " Check ew_legal\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Unit_capture log(6);
        EXPECT_EQ(exit_status_of(c.check), 1);
        EXPECT_EQ(log.text(), c.text);
    }
}

std::string flag_line(std::string_view text) {
    return std::string(Flag_line(text).view());
}

TEST(Printflags, AppendsAndWrapsTheFlagLine) {
    Flag_line line(std::string("| Flags:") + std::string(69, 'x'));
    int line_len = 78;
    Unit_capture log(6);
    printflags2(" AB", 3, line_len, line, 0);
    EXPECT_EQ(log.text(), "| Flags:" + std::string(69, 'x') + "   \n");
    EXPECT_EQ(line.view(), flag_line("| Flags: AB"));
    EXPECT_EQ(line_len, 11);

    printflags2(" CD", 3, line_len, line, 1);
    EXPECT_EQ(line.view(), flag_line("| Flags: AB CD"));
    EXPECT_EQ(line_len, 14);
    EXPECT_EQ(log.text().substr(81), flag_line("| Flags: AB CD") + "\n");
}

TEST(Printflags, FitsExactlyWithoutWrapping) {
    Flag_line line("| Flags:");
    int line_len = 77;
    Unit_capture log(6);
    printflags2("XYZ", 3, line_len, line, 0);
    EXPECT_EQ(log.text(), "");
    EXPECT_EQ(line_len, 80);
    EXPECT_EQ(line.view().substr(77), "XYZ");
}

TEST(Printflags, RefusesLengthsOutsideTheFlag) {
    Flag_line line("| Flags:");
    int line_len = 8;
    Unit_capture log(6);
    EXPECT_EQ(exit_status_of([&] { printflags2("AB", 5, line_len, line, 0); }), 1);
    EXPECT_EQ(log.text(), " printflags2: bad flag_len 5\n");
}

TEST(Printflags, NamesTheLesBuildOnly) {
    Unit_capture log(6);
    printflags();
    const std::string line = kestro_build_is_les() == 1 ? "| Flags: LES" + std::string(68, ' ')
                                                        : "| Flags:" + std::string(72, ' ');
    EXPECT_EQ(log.text(), line + "\n");
}

TEST(Kestro_bomb, ThreeLinesThenStatusOne) {
    const struct {
        const char* name;
        const char* routine;
        const char* line1;
        const char* line2;
        std::string text;
    } cases[] = {
        {"empty second line", "mdread2", "bad value", "",
         " KESTRO BOMB in subroutine mdread2\n bad value\n \n"},
        {"texts kept at full length", "ew_box ", "box too small ", "  see cut",
         " KESTRO BOMB in subroutine ew_box \n box too small \n   see cut\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Unit_capture log(6);
        EXPECT_EQ(exit_status_of([&] { kestro_bomb(c.routine, c.line1, c.line2); }), 1);
        EXPECT_EQ(log.text(), c.text);
    }
}

TEST(Kestro_bomb, EndsTheProcessWithStatusOne) {
    const std::string path = testing::temp_path("bomb");
    EXPECT_EXIT(
        {
            units::open(6, path, units::Status::replace, units::Form::formatted,
                        units::Position::rewind);
            kestro_bomb("mdread2", "bad value", "");
        },
        ::testing::ExitedWithCode(1), "");
    EXPECT_EQ(slurp(path), " KESTRO BOMB in subroutine mdread2\n bad value\n \n");
    std::remove(path.c_str());
}

TEST(Remove_charges, ZeroesFlaggedAtomsOnly) {
    const double e = 18.2223;
    std::vector<double> charge = {e, -0.5 * e, 2.0 * e, 0.25 * e, -e};
    const std::vector<int> flags = {1, 2, 1, -1, 1};
    Unit_capture log(6);
    remove_charges(flags, 5, charge);
    EXPECT_EQ(charge, (std::vector<double>{0.0, -0.5 * e, 0.0, 0.25 * e, 0.0}));
    EXPECT_EQ(log.text(), "Removing charge of       1.0000 from atom     1\n"
                          "Removing charge of       2.0000 from atom     3\n"
                          "Removing charge of      -1.0000 from atom     5\n"
                          "Total charge of       2.0000 removed\n");
}

TEST(Remove_charges, NoAtoms) {
    Unit_capture log(6);
    remove_charges({}, 0, {});
    EXPECT_EQ(log.text(), "Total charge of       0.0000 removed\n");
}

TEST(Remove_charges, RefusesACountBeyondTheArrays) {
    std::vector<double> charge = {1.0, 2.0};
    const std::vector<int> flags = {1, 1, 1};
    Unit_capture log(6);
    EXPECT_EQ(exit_status_of([&] { remove_charges(flags, 3, charge); }), 1);
    EXPECT_EQ(charge, (std::vector<double>{1.0, 2.0}));
    EXPECT_EQ(log.text(),
              " remove_charges: natom 3 does not fit the 3 flags and 2 charges given\n");
}

} // namespace
} // namespace kestro
