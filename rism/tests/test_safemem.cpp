/*
 * Checks the array handles of kestro::safemem: a reallocation call returns a handle with new
 * storage, and a dealloc call or the end of the handle gives it back. The module counts bytes by
 * kind in global counters, and the fixture takes a snapshot of them before a test and compares the
 * current ones afterwards. Tests therefore assert differences from that snapshot, not absolute
 * values. A reallocation takes the old handle and its result is assigned back to it. Calls
 * expected to end the run go through fatal_report, which hands back the status and the printed
 * text.
 */
#include "rism/safemem.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "rism/tests/error_capture.h"

namespace sm = kestro::safemem;
using sm::Tracked1;
using sm::Tracked2;
using sm::Tracked3;
using sm::Tracked4;
using sm::Tracked5;

namespace {

// Counters as fields, so expectations name what they compare.
struct Counts {
    // The field order is that of s[0] to s[9] in counts(): five current byte counts, then their
    // five peaks. The record is filled by position, so a field moved here would silently receive
    // another category's number.
    std::int64_t integer, real, logical, character, total;
    std::int64_t peak_integer, peak_real, peak_logical, peak_character, peak_total;
};
Counts counts() {
    const auto s = sm::memstatus_global();
    return {s[0], s[1], s[2], s[3], s[4], s[5], s[6], s[7], s[8], s[9]};
}

class Safemem : public ::testing::Test {
protected:
    // Peaks are not reset between tests, so start may already hold a high peak from an earlier
    // one.
    void SetUp() override { start = counts(); }
    // Every test releases what it made: the current counters end where they began.
    void TearDown() override {
        // The test body has returned by now, so its local handles are already destroyed and their
        // bytes given back. Peaks are left out of the comparison because a test may raise them for
        // good.
        const Counts end = counts();
        EXPECT_EQ(end.integer, start.integer);
        EXPECT_EQ(end.real, start.real);
        EXPECT_EQ(end.logical, start.logical);
        EXPECT_EQ(end.character, start.character);
        EXPECT_EQ(end.total, start.total);
    }
    Counts start{};
};

// Indices start at 1 and the value encodes both of them: a(3, 2) is 32. As long as both extents
// stay below 10 the values are distinct, so an element copied to the wrong place shows up. The
// caller owns the result.
Tracked2<double> filled_2d(std::int64_t n1, std::int64_t n2) {
    Tracked2<double> a;
    a = sm::safemem_realloc_2d_real(a, n1, n2);
    for (std::int64_t j = 1; j <= n2; ++j)
        for (std::int64_t i = 1; i <= n1; ++i)
            a(i, j) = 10.0 * i + j;
    return a;
}

TEST_F(Safemem, TenRealsCountEightyBytesUntilReleasedAndThePeaksStay) {
    Tracked1<double> a;
    a = sm::safemem_realloc_1d_real(a, 10);
    const Counts held = counts();
    // Ten reals of 8 bytes each. The total moves by the same amount because no other kind is
    // allocated here.
    EXPECT_EQ(held.real - start.real, 80);
    EXPECT_EQ(held.total - start.total, 80);
    // At least, not equal: an earlier test may have left a peak above what is held now.
    EXPECT_GE(held.peak_real, held.real);
    EXPECT_GE(held.peak_total, held.total);
    EXPECT_EQ(sm::arraysize_1d_real(a), 80);
    EXPECT_EQ(sm::safemem_dealloc_pointer_1d_real(a), 0);
    EXPECT_FALSE(a.associated());
    const Counts after = counts();
    EXPECT_EQ(after.real, start.real);
    // A release lowers the current count and must leave the peaks alone.
    EXPECT_EQ(after.peak_real, held.peak_real);
    EXPECT_EQ(after.peak_total, held.peak_total);
    // Releasing an empty handle is no failure and changes nothing.
    EXPECT_EQ(sm::safemem_dealloc_pointer_1d_real(a), 0);
    // Two readings in a row must agree, so asking for the counters does not itself change them.
    const auto now = sm::memstatus_global();
    EXPECT_EQ(now, sm::memstatus_global());
    EXPECT_EQ(counts().total, start.total);
}

TEST_F(Safemem, EachKindCountsInItsOwnCategoryAndAFreshTrackerIsZero) {
    EXPECT_EQ(sm::memstatus_obj(sm::Memtracker{}), (std::array<std::int64_t, 10>{}));
    Tracked1<sm::Logical> l;
    Tracked2<std::int32_t> i;
    Tracked1<std::int64_t> j;
    sm::Tracked_text<2> c;
    l = sm::safemem_realloc_1d_logical(l, 3);
    i = sm::safemem_realloc_2d_integer_int32(i, 2, 5);
    j = sm::safemem_realloc_1d_int64(j, 4);
    // The first size is the length of each text and the others are the array's extents: 2 x 3
    // texts of 7 characters make the 42 bytes expected below.
    c = sm::safemem_realloc_2d_character(c, 7, 2, 3);
    const Counts held = counts();
    // Three logicals of 4 bytes.
    EXPECT_EQ(held.logical - start.logical, 12);
    // Both integer widths share one category: 2 x 5 values of 4 bytes and 4 values of 8 bytes.
    EXPECT_EQ(held.integer - start.integer, 40 + 32);
    EXPECT_EQ(held.character - start.character, 42);
    EXPECT_EQ(held.real - start.real, 0);
    EXPECT_EQ(held.total - start.total, 12 + 72 + 42);
    EXPECT_EQ(sm::arraysize_1d_logical(l), 12);
    EXPECT_EQ(sm::arraysize_2d_int(i), 40);
    EXPECT_EQ(sm::arraysize_1d_int64(j), 32);
    EXPECT_EQ(sm::arraysize_2d_character(c), 42);
    EXPECT_EQ(sm::safemem_dealloc_pointer_1d_logical(l), 0);
    EXPECT_EQ(sm::safemem_dealloc_pointer_2d_int(i), 0);
    EXPECT_EQ(sm::safemem_dealloc_pointer_1d_int64(j), 0);
    EXPECT_EQ(sm::safemem_dealloc_pointer_2d_character(c), 0);
    EXPECT_EQ(counts().total, start.total);
}

TEST_F(Safemem, PreservingReallocationKeepsTheOverlapAndZeroesTheRestOfRealArrays) {
    // 3 x 2 grown to 4 x 4: the old values in rows 1..3 of columns 1..2, zero elsewhere.
    Tracked2<double> a = filled_2d(3, 2);
    // No flag is passed, so this also fixes the default: the old contents are preserved.
    a = sm::safemem_realloc_2d_real(a, 4, 4);
    ASSERT_EQ(a.extent(1), 4);
    ASSERT_EQ(a.extent(2), 4);
    for (int j = 1; j <= 4; ++j)
        for (int i = 1; i <= 4; ++i)
            EXPECT_EQ(a(i, j), i <= 3 && j <= 2 ? 10.0 * i + j : 0.0) << i << "," << j;
    EXPECT_EQ(counts().real - start.real, 128);

    // 4 x 4 shrunk to 2 x 3 keeps old(1:2, 1:3).
    Tracked2<double> b = filled_2d(4, 4);
    // The variant with 32-bit extents works on the same handle type, so the two forms can be mixed
    // on one array.
    b = sm::safemem_realloc_2d_real_int32(b, 2, 3);
    for (int j = 1; j <= 3; ++j)
        for (int i = 1; i <= 2; ++i)
            EXPECT_EQ(b(i, j), 10.0 * i + j);

    // 1-D reals keep elements 1..5 when grown from 5 to 8.
    Tracked1<double> c;
    c = sm::safemem_realloc_1d_real(c, 5);
    for (int i = 1; i <= 5; ++i)
        c(i) = i;
    c = sm::safemem_realloc_1d_real(c, 8);
    for (int i = 1; i <= 5; ++i)
        EXPECT_EQ(c(i), i);

    // Texts are copied whole.
    sm::Tracked_text<1> t;
    // Length first, then count: two texts of 4 characters. They carry no terminator, which is why
    // the checks below build strings from begin and end.
    t = sm::safemem_realloc_1d_character(t, 4, 2);
    std::ranges::copy(std::string_view("abcd"), t(1).begin());
    std::ranges::copy(std::string_view("efgh"), t(2).begin());
    t = sm::safemem_realloc_1d_character_int32(t, 4, 3);
    EXPECT_EQ(std::string(t(1).begin(), t(1).end()), "abcd");
    EXPECT_EQ(std::string(t(2).begin(), t(2).end()), "efgh");
}

TEST_F(Safemem, WithoutPreserveTheOldArrayGoesBeforeTheNewOneComes) {
    // An array larger than every earlier peak: the peak shows whether the two ever coexisted.
    const std::int64_t n = start.peak_real / 8 + 1000;
    // The order of the two passes matters. Preserving holds both arrays at once and lifts the peak
    // to two array sizes; run first, it would hide what the other pass does. With all counters at
    // 0 at the start, n is 1000: the first pass peaks at 8000 bytes, the second at 16000.
    for (const bool preserve : {false, true}) {
        Tracked1<double> a;
        a = sm::safemem_realloc_1d_real(a, n);
        a(1) = 5.0;
        const std::int64_t held = counts().real;
        a = sm::safemem_realloc_1d_real(a, n, preserve);
        const Counts after = counts();
        EXPECT_EQ(after.real, held) << preserve;
        EXPECT_EQ(after.peak_real, preserve ? held + 8 * n : held) << preserve;
        if (preserve) {
            EXPECT_EQ(a(1), 5.0);
        }
    }
}

TEST_F(Safemem, AZeroExtentReleasesTheOldArrayAndLeavesAnAllocatedEmptyOne) {
    Tracked2<double> a = filled_2d(3, 3);
    // One zero extent is enough: 0 x 3 elements need no bytes. The handle still counts as
    // associated, so associated() tells whether an array exists and size() whether it has
    // elements.
    a = sm::safemem_realloc_2d_real(a, 0, 3);
    EXPECT_TRUE(a.associated());
    EXPECT_EQ(a.size(), 0);
    EXPECT_EQ(a.extent(1), 0);
    EXPECT_EQ(counts().real, start.real);
    // A negative extent counts as zero.
    Tracked1<std::int32_t> b;
    b = sm::safemem_realloc_1d_integer(b, -4);
    EXPECT_TRUE(b.associated());
    EXPECT_EQ(sm::arraysize_1d_int(b), 0);
    // An empty allocated array is released like any other, with status 0.
    EXPECT_EQ(sm::safemem_dealloc_pointer_1d_int(b), 0);
    EXPECT_EQ(sm::safemem_dealloc_pointer_2d_real(a), 0);
}

struct Centre_case {
    std::int64_t from, to;
    std::vector<double> expected; // new planes; old plane p holds p, zero means outside
};

TEST_F(Safemem, CentringKeepsTheMiddlePlanesAlongEveryDimension) {
    // The shift is half the difference of the extents, rounded down. From 8 to 4 it is 2, so new
    // plane 1 is old plane 3. From 5 to 2 it is 1: one plane is dropped below and two above. From
    // 2 to 5 it is also 1: one zero plane below and two above.
    const Centre_case cases[] = {
        {8, 4, {3, 4, 5, 6}}, {4, 8, {0, 0, 1, 2, 3, 4, 0, 0}},
        {5, 2, {2, 3}},       {2, 5, {0, 1, 2, 0, 0}},
        {3, 3, {1, 2, 3}},
    };
    for (const Centre_case& c : cases) {
        for (int dim = 0; dim < 5; ++dim) {
            // The array runs along `dim`; a second dimension carries two sites that stay apart.
            const int sites_dim = dim == 3 ? 4 : 3;
            // Returns a reference into the storage the handle has at that moment. A reallocation
            // replaces that storage, so the element is looked up afresh for each access instead of
            // being kept.
            const auto at = [&](Tracked5<double>& a, std::int64_t p, std::int64_t s) -> double& {
                std::array<std::int64_t, 5> ix{1, 1, 1, 1, 1};
                ix[dim] = p;
                ix[sites_dim] = s;
                return a(ix[0], ix[1], ix[2], ix[3], ix[4]);
            };
            std::array<std::int64_t, 5> ext{1, 1, 1, 1, 1};
            ext[dim] = c.from;
            ext[sites_dim] = 2;
            Tracked5<double> a;
            a = sm::safemem_realloc_5d_real(a, ext[0], ext[1], ext[2], ext[3], ext[4]);
            // Plane 3 holds 3 at site 1 and 103 at site 2, so a copy that mixes the sites is
            // noticed as well as one that shifts the planes wrongly.
            for (std::int64_t s = 1; s <= 2; ++s)
                for (std::int64_t p = 1; p <= c.from; ++p)
                    at(a, p, s) = p + 100.0 * (s - 1);
            ext[dim] = c.to;
            // The two flags are preserve and centring. In the 3-D calls the last flag asks for
            // aligned storage instead.
            a = sm::safemem_realloc_5d_real(a, ext[0], ext[1], ext[2], ext[3], ext[4], true, true);
            for (std::int64_t s = 1; s <= 2; ++s)
                for (std::int64_t p = 1; p <= c.to; ++p) {
                    // Zero marks a plane outside the old array. It has to stay zero at both sites,
                    // so the site offset is added only to real plane numbers.
                    const double e = c.expected[static_cast<std::size_t>(p - 1)];
                    EXPECT_EQ(at(a, p, s), e == 0.0 ? 0.0 : e + 100.0 * (s - 1))
                        << c.from << " -> " << c.to << " along " << dim + 1 << " plane " << p
                        << " site " << s;
                }
        }
    }
}

TEST_F(Safemem, CentringTwoDimensionsAtOnceIn4d) {
    Tracked4<double> a;
    a = sm::safemem_realloc_4d_real_int32(a, 4, 2, 1, 1);
    for (int j = 1; j <= 2; ++j)
        for (int i = 1; i <= 4; ++i)
            a(i, j, 1, 1) = 10 * i + j;
    a = sm::safemem_realloc_4d_real(a, 2, 4, 1, 1, true, true);
    // x: old 2..3 into 1..2; y: old 1..2 into 2..3.
    const double expected[4][2] = {{0, 0}, {21, 31}, {22, 32}, {0, 0}};
    // One dimension shrinks while the other grows, each shifted by 1. New a(1, 2) comes from old
    // a(2, 1), which held 21. The rows of the table are y and its columns x, hence the swapped
    // subscripts.
    for (int j = 1; j <= 4; ++j)
        for (int i = 1; i <= 2; ++i)
            EXPECT_EQ(a(i, j, 1, 1), expected[j - 1][i - 1]) << i << "," << j;
}

TEST_F(Safemem, AlignedStorageIsAlignedAndKeepsItsContents) {
    Tracked3<double> a;
    a = sm::safemem_realloc_3d_real(a, 3, 2, 2, true, true);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(a.data()) % 16, 0u);
    a(3, 2, 2) = 7.0;
    // Growing x from 3 to 4 moves every later column in memory, so a(3, 2, 2) survives only if the
    // copy goes by index and not as one block.
    a = sm::safemem_realloc_3d_real_int32(a, 4, 2, 2, true, true);
    EXPECT_EQ(a(3, 2, 2), 7.0);
    EXPECT_EQ(a(4, 2, 2), 0.0);
    // Ordinary storage from aligned storage, and back.
    a = sm::safemem_realloc_3d_real(a, 4, 2, 2, true, false);
    EXPECT_EQ(a(3, 2, 2), 7.0);
    // 4 x 2 x 2 reals of 8 bytes: the arrays replaced on the way are no longer counted.
    EXPECT_EQ(counts().real - start.real, 8 * 16);
    // The flag matches the ordinary storage that the last reallocation asked for.
    EXPECT_EQ(sm::safemem_dealloc_pointer_3d_real(a, false), 0);
}

TEST_F(Safemem, NearestPlaneTakesTheLowerIndexOnATie) {
    const std::vector<double> x{0.0, 1.0, 2.0, 3.0};
    const std::vector<double> one{5.0};
    // Results are 1-based: 0.5 lies as far from element 1 as from element 2, and the lower index
    // wins.
    EXPECT_EQ(sm::nearest(x, 0.5), 1);
    EXPECT_EQ(sm::nearest(x, 1.5), 2);
    EXPECT_EQ(sm::nearest(x, 1.6), 3);
    // Coordinates outside the list fall to its nearest end.
    EXPECT_EQ(sm::nearest(x, -9.0), 1);
    EXPECT_EQ(sm::nearest(x, 9.0), 4);
    EXPECT_EQ(sm::nearest(one, -3.0), 1);
    // An empty list also gives 1, so the result alone does not prove that there is an element to
    // read.
    EXPECT_EQ(sm::nearest({}, 1.0), 1);
    // Three lists followed by three coordinates, each pair looked up by itself: 2.9 is nearest to
    // element 4, and 0.5 is the tie again.
    EXPECT_EQ(sm::nearestindex(x, one, x, 2.9, 0.0, 0.5), (std::array<std::int32_t, 3>{4, 1, 1}));
}

TEST_F(Safemem, InterpolatingReallocationReadsTheNearestOldPlanes) {
    const std::vector<double> old_x{0.0, 1.0, 2.0}, old_y{0.0, 1.0}, old_z{0.0};
    const std::vector<double> new_x{0.5, 1.6, 9.0, -1.0}, new_y{0.9}, new_z{0.0};
    Tracked5<double> a;
    a = sm::safemem_realloc_5d_real(a, 3, 2, 1, 2, 1);
    for (int s = 1; s <= 2; ++s)
        for (int j = 1; j <= 2; ++j)
            for (int i = 1; i <= 3; ++i)
                a(i, j, 1, s, 1) = 100 * s + 10 * j + i;
    a = sm::safemem_realloc_5d_real_interp(a, 4, 1, 1, 2, 1, old_x, old_y, old_z, new_x, new_y,
                                           new_z);
    // The old x plane read for each new one: 0.5 is a tie and takes 1, 1.6 takes 3, and 9.0 and
    // -1.0 fall to the ends. In y, 0.9 picks plane 2, which adds the 20 below. So a(2, 1, 1, 2, 1)
    // is 200 + 20 + 3.
    const int planes[] = {1, 3, 3, 1};
    for (int s = 1; s <= 2; ++s)
        for (int i = 1; i <= 4; ++i)
            EXPECT_EQ(a(i, 1, 1, s, 1), 100 * s + 20 + planes[i - 1]) << i << "," << s;
    // Only the new 4 x 1 x 1 x 2 x 1 array is still counted.
    EXPECT_EQ(counts().real - start.real, 8 * 8);
}

struct Failure_case {
    const char* name;
    std::function<void()> call;
    const char* line;
};

// Each call ends the run with status 1 after its line on the error unit.
void expect_failures(std::span<const Failure_case> cases) {
    // The text is compared whole, including spacing and the final newline, so extra output would
    // fail as well.
    for (const Failure_case& c : cases) {
        const auto r = kestro::testing::fatal_report(c.call);
        EXPECT_EQ(r.status, 1) << c.name;
        EXPECT_EQ(r.text, c.line) << c.name;
    }
}

TEST_F(Safemem, SizesBeyondSixtyFourBitsAreRefusedBeforeAnyAllocation) {
    // Two such extents multiply to 2^80 elements. The single extents below fit in 64 bits, but
    // their bytes do not: 2^61 values of 8 bytes and 2^62 logicals of 4 bytes both reach 2^64.
    // Being constexpr, the value can be used in lambdas that capture nothing.
    constexpr std::int64_t big = std::int64_t{1} << 40;
    const Failure_case cases[] = {
        {"1D real",
         [] {
             Tracked1<double> a;
             a = sm::safemem_realloc_1d_real(a, std::int64_t{1} << 61);
         },
         "ERROR> reallocation_pointer allocate error: 1D REAL\n"},
        {"2D real adds its status code",
         [] {
             Tracked2<double> a;
             a = sm::safemem_realloc_2d_real(a, big, big);
         },
         "ERROR> reallocation_pointer allocate error: 2D REAL 25014\n"},
        {"3D real adds its status code after a blank",
         [] {
             Tracked3<double> a;
             a = sm::safemem_realloc_3d_real(a, big, big, 1, true, true);
         },
         "ERROR> reallocation_pointer allocate error: 3D REAL:  5014\n"},
        {"4D real",
         [] {
             Tracked4<double> a;
             a = sm::safemem_realloc_4d_real(a, big, 1, 1, big);
         },
         "ERROR> reallocation_pointer allocate error: 4D REAL\n"},
        {"5D real",
         [] {
             Tracked5<double> a;
             a = sm::safemem_realloc_5d_real(a, 1, big, 1, 1, big);
         },
         "ERROR> reallocation_pointer allocate error: 5D REAL\n"},
        {"2D integer",
         [] {
             Tracked2<std::int32_t> a;
             a = sm::safemem_realloc_2d_integer(a, big, big);
         },
         "ERROR> reallocation_pointer allocate error: 2D integer\n"},
        {"1D int64, bytes overflow",
         [] {
             Tracked1<std::int64_t> a;
             a = sm::safemem_realloc_1d_int64(a, std::int64_t{1} << 61);
         },
         "ERROR> reallocation_pointer allocate error: 1D int64\n"},
        {"1D character, long texts",
         [] {
             sm::Tracked_text<1> a;
             a = sm::safemem_realloc_1d_character(a, big, big);
         },
         "ERROR> reallocation_pointer allocate error: 1D CHARACTER\n"},
        {"1D logical",
         [] {
             Tracked1<sm::Logical> a;
             a = sm::safemem_realloc_1d_logical(a, std::int64_t{1} << 62);
         },
         "ERROR> reallocation_pointer allocate error: 1D LOGICAL\n"},
    };
    expect_failures(cases);
}

TEST_F(Safemem, AFailedReallocationKeepsTheOldArray) {
    Tracked2<double> a = filled_2d(2, 2);
    // The run ends inside the call, before anything is assigned to a. The handle must still own
    // its old values, so the old array may not be released before the new size is accepted.
    const auto r = kestro::testing::fatal_report(
        [&] { a = sm::safemem_realloc_2d_real(a, std::int64_t{1} << 40, std::int64_t{1} << 40); });
    EXPECT_EQ(r.status, 1);
    ASSERT_TRUE(a.associated());
    EXPECT_EQ(a(2, 2), 22.0);
}

TEST_F(Safemem, InterpolationRefusesToReadPastTheOldArray) {
    const std::vector<double> x{0.0, 1.0}, one{0.0};
    const Failure_case cases[] = {
        {"more sites than the old array",
         [&] {
             Tracked5<double> a;
             a = sm::safemem_realloc_5d_real(a, 2, 1, 1, 1, 1);
             // Coordinates exist only for the first three dimensions; the last two are copied
             // index by index. Asking for 2 sites where the old array has 1 leaves nothing to read
             // for the second.
             a = sm::safemem_realloc_5d_real_interp(a, 2, 1, 1, 2, 1, x, one, one, x, one, one);
         },
         "ERROR> safemem_realloc_5d_real_interp: new extents of dimensions 4 and 5 exceed the "
         "old ones\n"},
        {"coordinates shorter than the new grid",
         [&] {
             Tracked5<double> a;
             a = sm::safemem_realloc_5d_real(a, 2, 1, 1, 1, 1);
             // Three new planes, but x has only two coordinates.
             a = sm::safemem_realloc_5d_real_interp(a, 3, 1, 1, 1, 1, x, one, one, x, one, one);
         },
         "ERROR> safemem_realloc_5d_real_interp: grid coordinates shorter than the extents\n"},
    };
    expect_failures(cases);
}

TEST_F(Safemem, AHandleReleasesItsStorageWhenItGoes) {
    {
        Tracked2<double> a = filled_2d(5, 5);
        // The move hands over the storage without a second allocation: 5 x 5 reals stay at 200
        // bytes. The inner block ends both handles, so the release can be checked while the test
        // is still running.
        Tracked2<double> b = std::move(a);
        EXPECT_FALSE(a.associated());
        EXPECT_EQ(counts().real - start.real, 200);
    }
    EXPECT_EQ(counts().real, start.real);
}

} // namespace
