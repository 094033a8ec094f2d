// The `&colvar` reader and the dispatcher's type-level answers (one table of cases), and the
// atom-group services: grouped-list checks, group weights, group centres and the line breaks of
// the atom-list prints.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

#include "kestro/sampling/nfe_colvar.h"
#include "kestro/sampling/nfe_colvar_utils.h"
#include "kestro/sampling/tests/nfe_test_system.h"
#include "lib/tests/unit_capture.h"

namespace {

using namespace kestro;
namespace cv = nfe_colvar;
namespace t = nfe_colvar_type;
namespace u = nfe_colvar_utils;
using kestro::testing::exit_status_of;
using kestro::testing::Nfe_atoms;
using kestro::testing::Unit_capture;
using kestro::testing::Unit_input;
// Spells out the expected wraps below in radians; the spin angle rows use degrees instead.
constexpr double pi = std::numbers::pi;
// The input text is put on this unit and `colvar_nlread` reads from it, so both sides must use the
// same number.
constexpr int cv_unit = 92;

// Reads the groups of `text` in order into records; "" when all were read, else the run log up
// to the stop.
std::string read_all(const std::string& text, std::vector<t::Colvar_t>& out, int n) {
    // One input object serves the whole loop below, so successive `colvar_nlread` calls continue
    // through the text and the second call looks for the second group.
    Unit_input file(cv_unit, text);
    Unit_capture log(6);
    // Replaces whatever the caller's vector held, so no field from an earlier read can satisfy a
    // check.
    out.assign(static_cast<std::size_t>(n), t::Colvar_t{});
    // A status of -1 means the reads finished without a stop; any other value sends the captured
    // log back to the caller.
    const int status = exit_status_of([&] {
        for (int k = 0; k < n; ++k)
            cv::colvar_nlread(cv_unit, out[static_cast<std::size_t>(k)], k + 1);
    });
    return status == -1 ? std::string() : log.text();
}

TEST(NfeColvar, ReaderAndDispatcher) {
    struct Case {
        const char* name;
        std::string file;
        // Number of reads attempted, which may exceed the groups in the text: "second group
        // missing" asks for 2 and supplies 1.
        int groups;
        std::string stop; // the run log of a stop, "" for none
        // Left null in the rows that expect a stop, where there is no finished record to look at.
        std::function<void(std::vector<t::Colvar_t>&)> check;
    };
    // The stop text is compared whole, so the leading newline and the blank line after the message
    // matter, and any extra log output would fail the row.
    const auto error = [](const std::string& m) { return "\n ** NFE-Error ** : " + m + "\n\n"; };
    const std::vector<Case> cases = {
        {"lower-case key",
         " &colvar\n cv_type = 'com_distance', cv_ni = 5, cv_i = 1, 2, 0, 3, 4 /\n", 1, "",
         [](auto& r) {
             EXPECT_EQ(r[0].type, 13);
             // The zero that separates two groups counts towards `cv_ni`: four atoms and one zero
             // make 5.
             EXPECT_EQ(*r[0].i, (std::vector<std::int32_t>{1, 2, 0, 3, 4}));
         }},
        {"DISTANCES refused", " &colvar\n cv_type = 'DISTANCES', cv_ni = 2, cv_i = 1, 2 /\n", 1,
         error("CV type 'DISTANCES' is not supported so far (CV #1, cv_type of &colvar)"), nullptr},
        {"cv_nr 0 leaves no reals",
         " &colvar\n cv_type = 'DISTANCE', cv_ni = 2, cv_i = 1, 2, cv_r = 1, 2 /\n", 1, "",
         [](auto& r) {
             EXPECT_EQ(r[0].type, 3);
             // `cv_r` was given two values, but `cv_nr` was left out, and the count alone decides
             // whether the reals are kept.
             EXPECT_FALSE(r[0].r.has_value());
             EXPECT_TRUE(r[0].refcrd_from_file);
         }},
        {"cv_nr 2 keeps the first two",
         " &colvar\n cv_type = 'angle', cv_ni = 3, cv_i = 1, 2, 3,\n cv_nr = 2, cv_r = 1.5, 2.5, "
         "3, 4, 5 /\n",
         1, "",
         [](auto& r) {
             EXPECT_EQ(r[0].type, 1);
             // `cv_nr` cuts the list: five values are given, 2 are asked for, and 3, 4, 5 are
             // dropped.
             EXPECT_EQ(*r[0].r, (std::vector<double>{1.5, 2.5}));
         }},
        {"defaults of the group", " &colvar\n cv_type = 'TILT', cv_ni = 2, cv_i = 1, 2 /\n", 1, "",
         [](auto& r) {
             EXPECT_EQ(r[0].type, 22);
             // The axis, the quaternion index and the bounds are checked in namespace-level
             // variables rather than in the record, so they describe the group read last.
             EXPECT_EQ(t::axis, (std::array<double, 3>{0, 0, 1}));
             EXPECT_EQ(t::q_index, 1);
             EXPECT_EQ(t::refcrd_file.trimmed(), "inpcrd");
             EXPECT_EQ(t::cv_min, 0.0);
             EXPECT_EQ(t::cv_max, 5.0);
             EXPECT_TRUE(cv::colvar_has_axis(r[0]));
             EXPECT_TRUE(cv::colvar_has_refcrd(r[0]));
             EXPECT_FALSE(cv::colvar_is_quaternion(r[0]));
         }},
        {"each record keeps its own reference file",
         " &colvar\n cv_type = 'QUATERNION1', cv_ni = 2, cv_i = 1, 2, refcrd_file = 'a.crd',\n"
         " axis = 1, 0, 0, q_index = 3 /\n"
         " &colvar\n cv_type = 'ORIENTATION_ANGLE', cv_ni = 2, cv_i = 1, 2, cv_nr = 1, cv_r = 0 "
         "/\n",
         2, "",
         [](auto& r) {
             EXPECT_EQ(r[0].refcrd_file.trimmed(), "a.crd");
             EXPECT_TRUE(r[0].refcrd_from_file);
             EXPECT_TRUE(cv::colvar_is_quaternion(r[0]));
             // The second group names no file and gets the default again, so "a.crd" from the
             // first group does not carry over.
             EXPECT_EQ(r[1].refcrd_file.trimmed(), "inpcrd");
             // This group supplies one real through `cv_nr = 1`, whereas the first supplied none
             // and has the flag set.
             EXPECT_FALSE(r[1].refcrd_from_file);
             // The group values of the second read replaced the first's.
             EXPECT_EQ(t::axis, (std::array<double, 3>{0, 0, 1}));
             EXPECT_EQ(t::q_index, 1);
         }},
        {"no group", " &cntrl\n /\n", 1, error("cannot find collective variables info..."),
         nullptr},
        {"second group missing", " &colvar\n cv_type = 'ANGLE', cv_ni = 3, cv_i = 1, 2, 3 /\n", 2,
         error("cannot find collective variables info..."), nullptr},
        {"unreadable group", " &colvar\n cv_type = 'ANGLE', cv_ni = 'x' /\n", 1,
         error("Cannot read &colvar namelist: &colvar: bad integer value 'x' for key 'cv_ni' (line "
               "2 of the group: \" cv_type = 'ANGLE', cv_ni = 'x' /\")"),
         nullptr},
        {"no integers", " &colvar\n cv_type = 'ANGLE' /\n", 1,
         error("number of elements in cv_i array must be positive!"), nullptr},
        {"negative cv_nr", " &colvar\n cv_type = 'ANGLE', cv_ni = 1, cv_nr = -1 /\n", 1,
         error("number of elements in cv_r array cannot be negative!"), nullptr},
        {"cv_ni beyond the list", " &colvar\n cv_type = 'ANGLE', cv_ni = 20001 /\n", 1,
         error("CV #1 : cv_ni (20001) exceeds the 20000 entries of the cv_i list"), nullptr},
        {"cv_nr beyond the list", " &colvar\n cv_type = 'ANGLE', cv_ni = 1, cv_nr = 20001 /\n", 1,
         error("CV #1 : cv_nr (20001) exceeds the 20000 entries of the cv_r list"), nullptr},
        {"non-finite real", " &colvar\n cv_type = 'ANGLE', cv_ni = 1, cv_nr = 2, cv_r = 1, nan /\n",
         1,
         error(
             "Cannot read &colvar namelist: &colvar: cv_r(2) = nan is not a finite number (line 2 "
             "of the group: \" cv_type = 'ANGLE', cv_ni = 1, cv_nr = 2, cv_r = 1, nan /\")"),
         nullptr},
    };
    // Four atoms cover the highest index used by the rows that read successfully, and the object
    // stays alive for the re-read at the end.
    Nfe_atoms atoms(4);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<t::Colvar_t> records;
        EXPECT_EQ(read_all(c.file, records, c.groups), c.stop);
        if (c.check)
            c.check(records);
        // Runs after stops as well, so clean-up must also accept records that were never filled or
        // only partly filled.
        for (auto& r : records)
            cv::colvar_cleanup(r);
    }

    // Clean-up empties a record (twice is harmless) and it can be read again.
    std::vector<t::Colvar_t> r;
    const std::string angle = " &colvar\n cv_type = 'ANGLE', cv_ni = 3, cv_i = 3, 1, 2 /\n";
    // An assertion rather than an expectation, because the steps below rely on a record that was
    // really read.
    ASSERT_EQ(read_all(angle, r, 1), "");
    cv::colvar_cleanup(r[0]);
    cv::colvar_cleanup(r[0]);
    // Clean-up puts the type back to -1 and disengages the integer list, rather than leaving it
    // empty.
    EXPECT_EQ(r[0].type, -1);
    EXPECT_FALSE(r[0].i.has_value());
    {
        // The earlier input belonged to `read_all` and ended with it, so the text has to be
        // supplied again.
        Unit_input file(cv_unit, angle);
        cv::colvar_nlread(cv_unit, r[0]);
    }
    // The atoms stay in the order given, 3, 1, 2; sorting them would change which atom is the
    // vertex of the angle.
    EXPECT_EQ(*r[0].i, (std::vector<std::int32_t>{3, 1, 2}));
}

TEST(NfeColvar, DifferencesInterpolationAndBounds) {
    // A record with nothing but its type set is enough here, since these functions are exercised
    // on the type and the values passed in.
    const auto of = [](std::int32_t type) {
        t::Colvar_t c;
        c.type = type;
        return c;
    };
    struct Case {
        const char* name;
        double value, expected;
    };
    // Torsions take the short way round: 3 - (-3) = 6 becomes 6 - 2 pi, about -0.283. Angles are
    // first folded into [0, pi]: 4 becomes 2 pi - 4, about 2.283, and subtracting 1 leaves 1.283.
    // Spin angles wrap by 360: 170 - (-170) = 340 becomes -20. The torsion mean of 3 and -3 is
    // therefore pi, where the plain mean used for a distance gives 0.
    const Case cases[] = {
        {"torsion 3 - (-3)", cv::colvar_difference(of(2), 3.0, -3.0), 6.0 - 2 * pi},
        {"torsion 7 - 0", cv::colvar_difference(of(2), 7.0, 0.0), 7.0 - 2 * pi},
        {"com torsion -3 - 3", cv::colvar_difference(of(12), -3.0, 3.0), 2 * pi - 6.0},
        {"angle -0.5 - 0", cv::colvar_difference(of(1), -0.5, 0.0), 0.5},
        {"angle 4 - 1", cv::colvar_difference(of(11), 4.0, 1.0), 2 * pi - 4.0 - 1.0},
        {"spin angle 170 - (-170)", cv::colvar_difference(of(21), 170, -170), -20},
        {"spin angle -170 - 170", cv::colvar_difference(of(21), -170, 170), 20},
        {"distance", cv::colvar_difference(of(3), 3.0, -3.0), 6.0},
        {"torsion mean of 3 and -3", cv::colvar_interpolate(of(2), 0.5, 3.0, 0.5, -3.0), pi},
        {"distance mean of 3 and -3", cv::colvar_interpolate(of(3), 0.5, 3.0, 0.5, -3.0), 0},
        {"angle bounds", cv::colvar_max(of(1)) - cv::colvar_min(of(1)), pi},
        {"torsion lower bound", cv::colvar_min(of(2)), -pi},
        {"tilt bounds", cv::colvar_max(of(22)) - cv::colvar_min(of(22)), 2},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(c.value, c.expected, 1.0e-12) << c.name;
    EXPECT_TRUE(cv::colvar_is_periodic(of(2)) && cv::colvar_is_periodic(of(12)));
    // An angle is folded but does not wrap, so it does not count as periodic.
    EXPECT_FALSE(cv::colvar_is_periodic(of(1)));
    // A distance is bounded below only, so a caller has to ask `colvar_has_max` before asking for
    // the maximum.
    EXPECT_TRUE(cv::colvar_has_min(of(3)) && !cv::colvar_has_max(of(3)));
    EXPECT_FALSE(cv::colvar_has_min(of(6)) || cv::colvar_has_max(of(14)));
    Unit_capture log(6);
    // Asking for a bound the type does not have stops the run with status 1 instead of returning a
    // number.
    EXPECT_EQ(exit_status_of([&] { cv::colvar_max(of(3)); }), 1);
    EXPECT_NE(log.text().find(": nfe_assert() failed"), std::string::npos);
}

TEST(NfeColvar, AtomGroups) {
    // Eight atoms give the upper limit in the "[1, 8]" messages and match the 24 coordinates used
    // further down.
    Nfe_atoms atoms(8);
    const auto list = [](std::vector<std::int32_t> v) { return u::List(std::move(v)); };
    // The CV number and type name in the prefix are the 3 and "COM_ANGLE" handed to `com_check_i`
    // below.
    const auto error = [](const std::string& m) {
        return "\n ** NFE-Error ** : CV #3 (COM_ANGLE) : " + m + "\n\n";
    };
    struct Check_case {
        std::vector<std::int32_t> list;
        std::int32_t groups;
        std::string stop;
    };
    // Zeros separate groups and positions count from 1, zeros included: in 3, 4, 0, 0, 5 the
    // second zero is integer #4. A closing zero opens no further group, so 3, 4, 0, 5, 6, 0 still
    // has 2. In the rows that stop, the group count is not compared.
    const std::vector<Check_case> checks = {
        {{3, 4, 0, 5, 6}, 2, ""},
        {{3, 4, 0, 5, 6, 0}, 2, ""},
        {{3, 3, 0, 5}, 2, ""}, // repeated atoms are allowed in groups
        {{0, 3, 4}, 0, error("unexpected zero (integer #1)")},
        {{3, 4, 0, 0, 5}, 0, error("unexpected zero (integer #4)")},
        {{3, 4}, 0, error("too few integers")},
        {{3, 4, 0, 9}, 0, error("integer #4 (9) is out of range [1, 8]")},
        {{3, -1, 0, 2}, 0, error("integer #2 (-1) is out of range [1, 8]")},
    };
    for (const Check_case& c : checks) {
        SCOPED_TRACE(::testing::PrintToString(c.list));
        Unit_capture log(6);
        // Starts at a value that is no valid count, so a check that never set it would show.
        std::int32_t n = -1;
        const int status = exit_status_of([&] { u::com_check_i(list(c.list), 3, "COM_ANGLE", n); });
        EXPECT_EQ(status == -1 ? std::string() : log.text(), c.stop);
        if (c.stop.empty())
            EXPECT_EQ(n, c.groups);
    }
    {
        Unit_capture log(6);
        std::int32_t n = 0;
        EXPECT_EQ(exit_status_of([&] { u::com_check_i(std::nullopt, 3, "COM_ANGLE", n); }), 1);
        EXPECT_EQ(log.text(), error("no integers found"));
    }

    // Weights per group, and the group walk's positions.
    t::Colvar_t c;
    c.i.emplace(std::vector<std::int32_t>{3, 4, 0, 5, 6});
    // Runs parallel to the integer list, with a 0 filling the separator's slot so that each weight
    // shares its atom's position.
    c.r.emplace(std::vector<double>{12, 1, 0, 16, 16});
    // Normalises in place and per group: 12 and 1 become 12/13 and 1/13, while 16 and 16 become
    // 0.5 each.
    u::com_init_weights(c.r);
    const std::vector<double> w = {12.0 / 13, 1.0 / 13, 0, 0.5, 0.5};
    for (std::size_t k = 0; k < w.size(); ++k)
        EXPECT_NEAR((*c.r)[k], w[k], 1.0e-15) << k;
    std::vector<double> x(24);
    for (std::size_t k = 0; k < x.size(); ++k)
        x[k] = 0.5 * static_cast<double>(k) - 3.0;
    // A 1-based position in the integer list that `group_com` moves past the group and its
    // separator, so consecutive calls walk the groups. From 1 it passes 3, 4, 0 and stops at 4;
    // from 4 it ends at 7, as if a closing zero followed the fifth entry.
    std::int32_t pos = 1;
    nfe_colvar_math::Vec3 com{};
    u::group_com(c, x, pos, com);
    EXPECT_EQ(pos, 4);
    // Atom 3 has its coordinates at offset 6 and atom 4 at offset 9, three per atom counted from
    // atom 1.
    for (std::size_t k = 0; k < 3; ++k)
        EXPECT_NEAR(com[k], (12 * x[6 + k] + x[9 + k]) / 13, 1.0e-14);
    u::group_com(c, x, pos, com);
    EXPECT_EQ(pos, 7);
    for (std::size_t k = 0; k < 3; ++k)
        EXPECT_NEAR(com[k], 0.5 * (x[12 + k] + x[15 + k]), 1.0e-14);
    std::vector<double> f(24, 0.0);
    // Set back to the start of the second group, because the walk above has already gone past it.
    pos = 4;
    u::group_com_d(c, f, {2, 4, 6}, pos);
    EXPECT_EQ(pos, 7);
    // The gradient 2, 4, 6 is shared out by weight: atoms 5 and 6 each receive half, 1, 2, 3.
    EXPECT_EQ(std::vector<double>(f.begin() + 12, f.begin() + 18),
              (std::vector<double>{1, 2, 3, 1, 2, 3}));
    {
        Unit_capture log(6);
        // The first group's weights add up to 1 - 1 = 0, which cannot be normalised, so the call
        // must stop.
        std::optional<std::vector<double>> zero_sum(std::vector<double>{1, -1, 0, 2});
        EXPECT_EQ(exit_status_of([&] { u::com_init_weights(zero_sum); }), 1);
    }

    // Line breaks of the prints: five atoms a line.
    struct Print_case {
        const char* name;
        std::vector<std::int32_t> list;
        bool grouped;
        std::string text;
    };
    // Continuation lines are indented to fit the opening text: 10 spaces reach the bracket after
    // "atoms =", and 14 reach the first atom after "group #1 = (".
    const std::string cont10 = " NFE : " + std::string(10, ' ');
    const std::string cont14 = " NFE : " + std::string(14, ' ');
    // The break comes only when a sixth atom follows, so exactly five stay on one line. In the
    // grouped row the closing zero prints no empty third group. The last row holds totals rather
    // than atom indices, which is why 22 may exceed the eight atoms.
    const std::vector<Print_case> prints = {
        {"five",
         {1, 2, 3, 4, 5},
         false,
         " NFE :   atoms = (1 [A1], 2 [A2], 3 [A3], 4 [A4], 5 [A5])\n"},
        {"six",
         {1, 2, 3, 4, 5, 6},
         false,
         " NFE :   atoms = (1 [A1], 2 [A2], 3 [A3], 4 [A4], 5 [A5],\n" + cont10 + "6 [A6])\n"},
        {"groups",
         {1, 2, 3, 4, 5, 6, 0, 7, 8, 0},
         true,
         " NFE :   group #1 = (1 [A1], 2 [A2], 3 [A3], 4 [A4], 5 [A5],\n" + cont14 +
             "6 [A6])\n NFE :   group #2 = (7 [A7], 8 [A8])\n"},
        {"pca",
         {22, 10, 5},
         false,
         " NFE :      solute part total atom number =    22\n"
         " NFE :         ref part total atom number =    10\n"
         " NFE :         pca part total atom number =     5\n"},
    };
    for (const Print_case& p : prints) {
        SCOPED_TRACE(p.name);
        Unit_capture out(66);
        // The row's name selects the printer here, so renaming "pca" would send its totals to
        // `print_i`.
        if (std::string(p.name) == "pca")
            u::print_pca(list(p.list), 66);
        else if (p.grouped)
            u::com_print_i(list(p.list), 66);
        else
            u::print_i(list(p.list), 66);
        EXPECT_EQ(out.text(), p.text);
    }
}

} // namespace
