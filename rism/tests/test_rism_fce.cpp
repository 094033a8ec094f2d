// Force-coordinate extrapolation: the rolling basis and its files, the two ordering routines,
// and the estimators against what they must reproduce exactly (affine force fields, rigid
// rotations of stored samples, a Kabsch fit by singular value decomposition).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <numeric>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "lib/lapack.h"
#include "lib/tests/unit_capture.h"
#include "rism/rism_fce.h"
#include "rism/tests/error_capture.h"

namespace {

using namespace kestro;
namespace fc = fce_c;
namespace kt = kestro::testing;
using Vec = std::vector<double>;
using Mat3 = std::array<double, 9>;

// Parameters that `make` hands to `fce_new_std`, so a test names just the ones it varies. The
// defaults give estimator 0 on a full three-sample basis with a cutoff no test geometry reaches.
// Designated initializers must follow the declaration order, so a new field has to be placed with
// its users in mind.
struct Settings {
    std::int32_t natom = 4;
    std::int32_t nbasis = 3;
    std::int32_t nbase = 3;
    std::int32_t trans = 0;
    std::int32_t sort = 0;
    std::int32_t ifreq = 1;
    std::int32_t ntfrcor = 0;
    std::int32_t weigh = 0;
    double enormsw = 0.0;
    double cut = 9999.0;
};

// The argument order of `fce_new_std` differs from the field order of `Settings`: `weigh` comes
// before `trans`, after a fixed 0. Most of these arguments are plain integers, so the compiler
// would not notice two of them being swapped.
fc::Fce make(const Settings& s) {
    fc::Fce o;
    fc::fce_new_std(o, s.natom, s.nbasis, s.nbase, 0, s.weigh, s.trans, s.sort, s.ifreq, s.ntfrcor,
                    s.enormsw, s.cut);
    return o;
}

// Draws advance the shared generator, so adding or removing a call in a test changes the values
// that follow it. With a fixed seed the sequence repeats from run to run.
Vec random_vec(std::mt19937& g, std::size_t n, double scale) {
    std::uniform_real_distribution<double> u(-scale, scale);
    Vec v(n);
    for (double& x : v)
        x = u(g);
    return v;
}

// Four independent normal numbers, scaled to unit length, make a quaternion with no preferred
// direction, and hence a uniformly distributed rotation. The matrix is row-major; the quaternion
// (1, 0, 0, 0) would give the identity.
Mat3 random_rotation(std::mt19937& g) {
    std::normal_distribution<double> n;
    double q[4] = {n(g), n(g), n(g), n(g)};
    // Without this scaling the matrix below would be a rotation multiplied by the squared length
    // of q, and distances between atoms would not be preserved.
    const double s = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
    for (double& x : q)
        x /= s;
    const double a = q[0], b = q[1], c = q[2], d = q[3];
    return {a * a + b * b - c * c - d * d, 2 * (b * c - a * d),
            2 * (b * d + a * c),           2 * (b * c + a * d),
            a * a - b * b + c * c - d * d, 2 * (c * d - a * b),
            2 * (b * d - a * c),           2 * (c * d + a * b),
            a * a - b * b - c * c + d * d};
}

// Applies the row-major matrix to one atom after another, so the length of v must be a multiple of
// three. It serves coordinates and forces alike, since both turn as vectors.
Vec rotated(const Mat3& r, const Vec& v) {
    Vec out(v.size());
    for (std::size_t j = 0; j < v.size(); j += 3)
        for (int i = 0; i < 3; ++i)
            out[j + i] = r[3 * i] * v[j] + r[3 * i + 1] * v[j + 1] + r[3 * i + 2] * v[j + 2];
    return out;
}

// Slots are numbered from 1 and lie one after another, 3 * natom numbers each. With natom 2, slot
// 2 is the range from element 6 up to, not including, 12. The result is a copy, so later updates
// of the basis do not alter it.
Vec slot_of(const safemem::Tracked3<double>& a, const fc::Fce& o, int s) {
    const std::size_t n3 = 3 * static_cast<std::size_t>(o.natom);
    return Vec(a.data() + n3 * (s - 1), a.data() + n3 * s);
}

// Largest absolute difference between matching entries, 0 for empty input. The length comes from
// a, so b must hold at least as many entries.
double max_diff(const Vec& a, const Vec& b) {
    double m = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        m = std::max(m, std::abs(a[i] - b[i]));
    return m;
}

// A compact cluster of atoms and samples that perturb it.
struct Samples {
    std::vector<Vec> crd, frc; // oldest first, as they enter the basis
};

// Each sample displaces the same base geometry by up to `spread` per coordinate, so the samples
// stay similar in shape. The forces are drawn independently of the coordinates; an estimate can
// therefore equal a stored force only by giving that sample the whole weight.
Samples cluster_samples(std::mt19937& g, int natom, int n, double spread = 0.3) {
    const Vec base = random_vec(g, 3 * static_cast<std::size_t>(natom), 2.0);
    Samples s;
    for (int k = 0; k < n; ++k) {
        Vec c = base;
        const Vec d = random_vec(g, c.size(), spread);
        for (std::size_t j = 0; j < c.size(); ++j)
            c[j] += d[j];
        s.crd.push_back(c);
        s.frc.push_back(random_vec(g, c.size(), 1.0));
    }
    return s;
}

// `fce_update` takes the forces before the coordinates. Both are vectors of the same length, so a
// swap would compile and quietly fill the basis the wrong way round.
void fill(fc::Fce& o, const Samples& s) {
    for (std::size_t k = 0; k < s.crd.size(); ++k)
        fc::fce_update(o, s.frc[k], s.crd[k]);
}

// Slot number of the k-th sample (0 the oldest) once all n have entered.
int slot_of_sample(int k, int n) {
    // Each update pushes the earlier samples one slot on. With n = 6 the oldest sample (k = 0)
    // ends in slot 6, k = 1 in slot 5 and the newest (k = 5) in slot 1. This holds only while n
    // equals the number of updates made.
    return n - k;
}

// Four samples go through three slots, so the first must drop out. Coordinates carry the sample's
// number and forces its negative, which exposes a mix-up of the two arrays as well as a wrong
// shift.
TEST(Fce_basis, RollsNewestFirst) {
    fc::Fce o = make({.natom = 2, .nbasis = 3, .nbase = 3});
    const auto sample = [](double v) { return Vec(6, v); };
    fc::fce_update(o, sample(-1), sample(1)); // A
    EXPECT_EQ(o.nsample, 1);
    EXPECT_EQ(slot_of(o.crdbasis, o, 1), sample(1));
    EXPECT_EQ(slot_of(o.crdbasis, o, 2), sample(0)); // never filled: zero
    fc::fce_update(o, sample(-2), sample(2));        // B
    fc::fce_update(o, sample(-3), sample(3));        // C
    fc::fce_update(o, sample(-4), sample(4));        // D
    EXPECT_EQ(o.nsample, 3);
    // After A to D the slots hold 4, 3, 2: slot 1 expects 5 - 1 = 4 (D) and slot 3 expects 5 - 3 =
    // 2 (B). A shift done in the wrong direction would copy one sample over several slots.
    for (int s = 1; s <= 3; ++s) {
        EXPECT_EQ(slot_of(o.crdbasis, o, s), sample(5 - s)) << s;
        EXPECT_EQ(slot_of(o.frcbasis, o, s), sample(s - 5)) << s;
    }

    // With a single slot there is nothing to shift: each update replaces the stored sample and the
    // count stays at 1.
    fc::Fce one = make({.natom = 2, .nbasis = 1, .nbase = 1});
    for (double v : {1.0, 2.0, 3.0}) {
        fc::fce_update(one, sample(-v), sample(v));
        EXPECT_EQ(one.nsample, 1);
        EXPECT_EQ(slot_of(one.crdbasis, one, 1), sample(v));
    }
    fc::fce_destroy(o);
    EXPECT_EQ(o.nbasis, -1);
    EXPECT_EQ(o.trans, -1);
    EXPECT_FALSE(o.crdbasis.associated());
}

// A file that cannot be opened reads as an empty string, so a missing file shows up as a failed
// comparison in the calling test.
std::string read_file(const std::string& name) {
    std::ifstream in(name);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// `getline` strips the line ends, and a final newline does not add an empty last entry. The line
// counts checked below depend on that.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
        out.push_back(l);
    return out;
}

// The samples are chosen to exercise the format: values with more digits than the file keeps, a
// tiny negative number, and two slots left unfilled. The second update is the newer one, so its
// coordinates 10, 20, 30 appear under slot 1.
TEST(Fce_basis, FilesHoldEverySlotAndReadBackExactly) {
    kt::Scratch_folder folder("fce_files");
    fc::Fce o = make({.natom = 2, .nbasis = 4, .nbase = 4});
    fc::fce_update(o, Vec{0.1, -0.2, 0.3, 1.25, -2.5, 3.75}, Vec{1, 2, 3, -4.5, 5.125, -6});
    fc::fce_update(o, Vec{9.87654321, 0, 0, 0, 0, -1e-6}, Vec{10, 20, 30, -40, 50, -60});
    fc::fce_wrtbasis(o, 1234);
    const std::string coord = read_file("fcecoord.rst");
    const std::vector<std::string> lines = lines_of(coord);
    // For nbasis 4 and natom 2 this is 1 + 4 * 3 = 13. Slot s starts at index 1 + 3 * (s - 1), so
    // slot 2 is at index 4 and slot 3 at index 7. Unfilled slots are written too, as zeros.
    ASSERT_EQ(lines.size(), 13u);            // 1 + nbasis * (1 + natom)
    EXPECT_EQ(lines[0], "    2       1234"); // (I5,A1,I10)
    EXPECT_EQ(lines[1], "#     1");
    EXPECT_EQ(lines[2], "    10.00000     20.00000     30.00000");
    EXPECT_EQ(lines[3], "   -40.00000     50.00000    -60.00000");
    EXPECT_EQ(lines[4], "#     2");
    EXPECT_EQ(lines[7], "#     3");
    EXPECT_EQ(lines[8], "     0.00000      0.00000      0.00000");
    EXPECT_EQ(lines[12], "     0.00000      0.00000      0.00000");
    const std::vector<std::string> force = lines_of(read_file("fceforce.rst"));
    ASSERT_EQ(force.size(), 13u);
    EXPECT_EQ(force[0], lines[0]);
    EXPECT_EQ(force[2], "     9.87654      0.00000      0.00000");
    // -1e-6 rounds to zero at five decimals but keeps its minus sign, as the fixed text expects.
    EXPECT_EQ(force[3], "     0.00000      0.00000     -0.00000");
    EXPECT_EQ(kt::temporaries_of("fcecoord.rst"), std::vector<std::string>{});

    // Read into a fresh object, write again: the same bytes.
    fc::Fce back = make({.natom = 2, .nbasis = 4, .nbase = 4});
    // The first write rounds to five decimals, so 9.87654321 comes back as 9.87654. Rounding that
    // value again changes nothing, which is why the second write can be compared byte for byte
    // although the numbers in memory differ from the original ones.
    fc::fce_readbasis(back);
    EXPECT_EQ(back.nsample, 2);
    EXPECT_EQ(back.step, 1234);
    // The indices are component, atom and slot, each from 1. Slot 2 holds the first sample
    // entered, whose second atom is (-4.5, 5.125, -6).
    EXPECT_EQ(back.crdbasis(2, 2, 2), 5.125);
    EXPECT_EQ(back.frcbasis(1, 1, 1), 9.87654);
    // Saved before the next call, which overwrites both files in the same folder.
    const std::string force_text = read_file("fceforce.rst");
    fc::fce_wrtbasis(back, 1234);
    EXPECT_EQ(read_file("fcecoord.rst"), coord);
    EXPECT_EQ(read_file("fceforce.rst"), force_text);

    // Files of a larger basis load their first slots.
    fc::Fce smaller = make({.natom = 2, .nbasis = 2, .nbase = 2});
    // The files describe four slots and the object has room for two. That is accepted because the
    // stored sample count, 2, still fits; a count above nbasis is refused in the next test.
    fc::fce_readbasis(smaller);
    EXPECT_EQ(smaller.nsample, 2);
    EXPECT_EQ(smaller.crdbasis(1, 2, 2), -4.5);
}

// Each case starts from a valid pair, spoils one thing, and reads it into an object that already
// holds a different sample. The read must end with status 1, name the file and line, and leave
// that sample as it was.
TEST(Fce_basis, RefusesFilesThatDoNotFitAndKeepsTheBasis) {
    kt::Scratch_folder folder("fce_bad_files");
    // Writes a pair whose k-th sample has coordinates k + 1 and forces -(k + 1), at step 7. It
    // replaces the pair in the folder, so cases can also use it to produce files of another size.
    const auto write_pair = [](int natom, int nbasis, int nsample) {
        fc::Fce w = make({.natom = natom, .nbasis = nbasis, .nbase = nbasis});
        for (int k = 0; k < nsample; ++k)
            fc::fce_update(w, Vec(3 * static_cast<std::size_t>(natom), -k - 1.0),
                           Vec(3 * static_cast<std::size_t>(natom), k + 1.0));
        fc::fce_wrtbasis(w, 7);
    };
    // Replaces one line, counted from 1 as in the error messages, and rewrites the file. The line
    // must exist already, as the vector is indexed without a check.
    const auto edit = [](const char* name, int line, const std::string& text) {
        std::vector<std::string> l = lines_of(read_file(name));
        l[static_cast<std::size_t>(line - 1)] = text;
        std::ofstream out(name);
        for (const std::string& s : l)
            out << s << "\n";
    };
    struct Case {
        const char* name;
        std::function<void()> prepare;
        const char* message;
    };
    const Case cases[] = {
        {"missing force file", [] { std::filesystem::remove("fceforce.rst"); },
         "ERROR> cannot open the extrapolation basis file fceforce.rst"},
        {"count above nbasis", [&] { edit("fcecoord.rst", 1, "    3         7"); },
         "ERROR> fcecoord.rst, line 1: sample count 3 is outside 0..2"},
        {"negative count", [&] { edit("fcecoord.rst", 1, "   -1         7"); },
         "ERROR> fcecoord.rst, line 1: sample count -1 is outside 0..2"},
        {"counts differ", [&] { edit("fceforce.rst", 1, "    1         7"); },
         "ERROR> fceforce.rst, line 1: its sample count differs from that of fcecoord.rst"},
        {"header not numbers", [&] { edit("fcecoord.rst", 1, "two 7"); },
         "ERROR> fcecoord.rst, line 1: the header must hold the sample count and the step"},
        {"more atoms", [&] { write_pair(3, 2, 2); },
         "ERROR> fcecoord.rst, line 5: expected the line \"# 2\" of slot 2"},
        {"fewer atoms", [&] { write_pair(1, 2, 2); },
         "ERROR> fcecoord.rst, line 4: atom 2 needs three finite numbers"},
        {"smaller basis", [&] { write_pair(2, 1, 1); },
         "ERROR> fcecoord.rst, line 5: the file ends where the line of slot 2 is expected"},
        {"field not a number", [&] { edit("fceforce.rst", 6, "1.0 abc 2.0"); },
         "ERROR> fceforce.rst, line 6: atom 1 needs three finite numbers"},
        {"field not finite", [&] { edit("fcecoord.rst", 3, "1.0 nan 2.0"); },
         "ERROR> fcecoord.rst, line 3: atom 1 needs three finite numbers"},
        {"too wide a field", [&] { edit("fcecoord.rst", 7, "************ 1.0 2.0"); },
         "ERROR> fcecoord.rst, line 7: atom 2 needs three finite numbers"},
        {"two fields", [&] { edit("fcecoord.rst", 3, "1.0 2.0"); },
         "ERROR> fcecoord.rst, line 3: atom 1 needs three finite numbers"},
    };
    for (const Case& c : cases) {
        write_pair(2, 2, 2);
        c.prepare();
        // One sample in a two-slot basis, with values that occur in none of the files. Slot 2
        // stays zero, so even a partly loaded basis would be noticed.
        fc::Fce o = make({.natom = 2, .nbasis = 2, .nbase = 2});
        fc::fce_update(o, Vec(6, 0.5), Vec(6, 0.25));
        const kt::Fatal_report r = kt::fatal_report([&] { fc::fce_readbasis(o); });
        EXPECT_EQ(r.status, 1) << c.name;
        EXPECT_NE(r.text.find(c.message), std::string::npos) << c.name << ": " << r.text;
        // In several cases the coordinate file is valid and only the force file is at fault. The
        // coordinates must still be unchanged, so nothing may be stored in the basis before both
        // files have been checked.
        EXPECT_EQ(o.nsample, 1) << c.name;
        EXPECT_EQ(slot_of(o.crdbasis, o, 1), Vec(6, 0.25)) << c.name;
        EXPECT_EQ(slot_of(o.crdbasis, o, 2), Vec(6, 0.0)) << c.name;
    }
    // A write that fails keeps the previous pair and leaves no temporary file behind: here what
    // is written into the temporaries meets a full disk.
    write_pair(2, 2, 2);
    // Reference text for the two failing writes that follow. `other` holds one sample with
    // different values, so a replaced file could not match it by chance.
    const std::string coord = read_file("fcecoord.rst"), force = read_file("fceforce.rst");
    fc::Fce other = make({.natom = 2, .nbasis = 2, .nbase = 2});
    fc::fce_update(other, Vec(6, 0.5), Vec(6, 0.25));
    // No temporary can be made in a folder that is not there.
    kt::Fatal_report failed = kt::fatal_report([&] { fc::fce_wrtbasis(other, 3, "none"); });
    EXPECT_EQ(failed.status, 1);
    EXPECT_NE(
        failed.text.find("ERROR> cannot write the extrapolation basis file none/fcecoord.rst: "
                         "no temporary file can be made beside it: No such file or directory"),
        std::string::npos)
        << failed.text;
    // `/dev/full` is a device that accepts an open but fails writes with a no-space error. Systems
    // without it skip this part. The inner block ends the lifetime of `full`, so the later writes
    // in this test run without it.
    if (std::filesystem::exists("/dev/full")) {
        {
            const kt::Scoped_temporary_reach full("/dev/full");
            failed = kt::fatal_report([&] { fc::fce_wrtbasis(other, 3); });
        }
        EXPECT_EQ(failed.status, 1);
        EXPECT_NE(failed.text.find("ERROR> could not write the extrapolation basis file "
                                   "fcecoord.rst; the previous pair is kept"),
                  std::string::npos)
            << failed.text;
    }
    EXPECT_EQ(read_file("fcecoord.rst"), coord);
    EXPECT_EQ(read_file("fceforce.rst"), force);
    for (const char* name : {"fcecoord.rst", "fceforce.rst"})
        EXPECT_EQ(kt::temporaries_of(name), std::vector<std::string>{}) << name;

    // Whatever is at "<file>.tmp" (a link planted to another file, a file a killed run left) is
    // neither written nor removed; the pair is written all the same.
    for (const bool link : {true, false}) {
        SCOPED_TRACE(link ? "planted link" : "stale file");
        kt::spit("victim", "victim\n");
        for (const char* name : {"fcecoord.rst.tmp", "fceforce.rst.tmp"}) {
            // The second pass finds the links of the first one still in place. `remove` deletes
            // the link itself and not its target; without it, `spit` would write through the link
            // into `victim`. On the first pass nothing is there, which `remove` accepts.
            std::filesystem::remove(name);
            if (link)
                std::filesystem::create_symlink("victim", name);
            else
                kt::spit(name, "left\n");
        }
        fc::fce_wrtbasis(other, 3);
        EXPECT_EQ(read_file("victim"), "victim\n");
        for (const char* name : {"fcecoord.rst.tmp", "fceforce.rst.tmp"}) {
            // The link is examined as a link, since reading through it would show only the
            // contents of `victim` and miss a link that had been replaced by a regular file.
            if (link)
                EXPECT_EQ(std::filesystem::read_symlink(name), "victim") << name;
            else
                EXPECT_EQ(read_file(name), "left\n") << name;
        }
        // Count 1 and step 3 belong to `other`; the pair that was there before had count 2 and
        // step 7. The header therefore proves that the new files were put in place.
        EXPECT_EQ(lines_of(read_file("fcecoord.rst"))[0], "    1          3");
        EXPECT_EQ(lines_of(read_file("fceforce.rst"))[0], "    1          3");
        for (const char* name : {"fcecoord.rst", "fceforce.rst"})
            EXPECT_EQ(kt::temporaries_of(name), std::vector<std::string>{}) << name;
    }
    for (const char* name : {"fcecoord.rst.tmp", "fceforce.rst.tmp", "victim"})
        std::filesystem::remove(name);

    // A coordinate too wide for its field is written as asterisks, which do not read back.
    fc::Fce wide = make({.natom = 2, .nbasis = 2, .nbase = 2});
    // With five decimals 12345678.5 needs 14 characters and the field has 12. The write itself
    // succeeds; the loss shows only when the file is read, and then as an error and not as a wrong
    // number.
    fc::fce_update(wide, Vec(6, 0.0), Vec{12345678.5, 0, 0, 0, 0, 0});
    fc::fce_wrtbasis(wide, 0);
    EXPECT_EQ(lines_of(read_file("fcecoord.rst"))[2], "************      0.00000      0.00000");
    const kt::Fatal_report r = kt::fatal_report([&] { fc::fce_readbasis(wide); });
    EXPECT_EQ(r.status, 1);
}

// `selects` must put the k-th smallest value at place k, with nothing larger before it and nothing
// smaller after it, while `idx` follows the moves. The order within either side is left open, so
// the checks compare with the k-th value and not with a sorted array.
TEST(Fce_selection, SelectsAgreesWithNthElement) {
    std::mt19937 g(11);
    for (const int n : {1, 2, 3, 5, 13, 50, 301}) {
        for (const bool ties : {false, true}) {
            // First, middle and last place: for n = 13 these are 1, 7 and 13. For n = 1 they
            // coincide, which merely repeats the check.
            std::vector<int> ks{1, (n + 1) / 2, n};
            for (const int k : ks) {
                Vec arr = random_vec(g, static_cast<std::size_t>(n), 10.0);
                // Values within ±10 divided by 4 and rounded leave only a few distinct integers,
                // so the longer arrays are full of equal keys, a common trouble spot for
                // partitioning loops.
                if (ties)
                    for (double& v : arr)
                        v = std::round(v / 4);
                const Vec orig = arr;
                std::vector<std::int32_t> idx(static_cast<std::size_t>(n));
                std::iota(idx.begin(), idx.end(), 1);
                fc::selects(k, arr, idx);
                Vec ref = orig;
                std::nth_element(ref.begin(), ref.begin() + (k - 1), ref.end());
                const std::string name = "n " + std::to_string(n) + " k " + std::to_string(k);
                EXPECT_EQ(arr[static_cast<std::size_t>(k - 1)],
                          ref[static_cast<std::size_t>(k - 1)])
                    << name;
                // `idx` began as 1..n, so after the call `idx[i]` must name the original place of
                // the value now at i.
                for (int i = 0; i < n; ++i) {
                    EXPECT_EQ(arr[static_cast<std::size_t>(i)],
                              orig[static_cast<std::size_t>(idx[static_cast<std::size_t>(i)] - 1)])
                        << name;
                    const double kth = arr[static_cast<std::size_t>(k - 1)];
                    if (i < k - 1) {
                        EXPECT_LE(arr[static_cast<std::size_t>(i)], kth) << name;
                    } else if (i > k - 1) {
                        EXPECT_GE(arr[static_cast<std::size_t>(i)], kth) << name;
                    }
                }
                // Sorting a copy shows that `idx` is still a permutation. With ties the check
                // above could pass even if one index appeared twice and another was lost.
                std::vector<std::int32_t> sorted = idx;
                std::sort(sorted.begin(), sorted.end());
                for (int i = 0; i < n; ++i)
                    EXPECT_EQ(sorted[static_cast<std::size_t>(i)], i + 1) << name;
            }
        }
    }
}

// Unlike `selects`, `hsort` leaves the keys where they are and reports the order through `idx`
// alone. The sizes include an empty array and the neighbours 12 and 13, on both sides of the
// length up to which equal keys keep their order.
TEST(Fce_selection, HsortGivesTheAscendingOrder) {
    std::mt19937 g(5);
    for (const int n : {0, 1, 2, 12, 13, 40, 777}) {
        for (const bool ties : {false, true}) {
            Vec arr = random_vec(g, static_cast<std::size_t>(n), 10.0);
            if (ties)
                for (double& v : arr)
                    v = std::round(v / 3);
            const Vec orig = arr;
            // The fill value -7 is no valid index. It shows that `hsort` sets up `idx` itself and
            // needs no prepared input, and an entry it failed to write would break the permutation
            // check.
            std::vector<std::int32_t> idx(static_cast<std::size_t>(n), -7);
            fc::hsort(arr, idx);
            EXPECT_EQ(arr, orig);
            std::vector<std::int32_t> sorted = idx;
            std::sort(sorted.begin(), sorted.end());
            for (int i = 0; i < n; ++i)
                EXPECT_EQ(sorted[static_cast<std::size_t>(i)], i + 1) << n;
            for (int i = 1; i < n; ++i)
                EXPECT_LE(arr[static_cast<std::size_t>(idx[static_cast<std::size_t>(i - 1)] - 1)],
                          arr[static_cast<std::size_t>(idx[static_cast<std::size_t>(i)] - 1)])
                    << n << " at " << i;
        }
    }
    // Up to twelve equal keys keep their order.
    const Vec equal(12, 3.0);
    std::vector<std::int32_t> idx(12);
    fc::hsort(equal, idx);
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(idx[static_cast<std::size_t>(i)], i + 1);
}

TEST(Fce_selection, ChoosesTheNearestSamples) {
    struct Case {
        const char* name;
        std::int32_t nbasis, nbase, nsample, sort;
        Vec dist;
        std::vector<std::int32_t> expected; // empty: check as a set with the k-th nearest last
    };
    // Distances are listed by slot. For {3, 1, 4, 2, 5} the nearest are slot 2 (distance 1), slot
    // 4 (2) and slot 1 (3), hence {2, 4, 1} for three sorted choices. When nsample equals nbase no
    // sample is left out, and without sorting the result is simply 1, 2, 3 and so on.
    const Case cases[] = {
        {"all, newest first", 4, 4, 4, 0, {3, 1, 4, 2}, {1, 2, 3, 4}},
        {"all, nearest first", 4, 4, 4, 1, {3, 1, 4, 2}, {2, 4, 1, 3}},
        {"nearest two, sorted", 5, 2, 5, 1, {3, 1, 4, 2, 5}, {2, 4}},
        {"nearest three, sorted", 5, 3, 5, 1, {3, 1, 4, 2, 5}, {2, 4, 1}},
        {"basis not full, sorted", 5, 3, 3, 1, {3, 1, 4}, {2, 1, 3}},
        {"basis not full, newest first", 5, 3, 3, 0, {3, 1, 4}, {1, 2, 3}},
        {"nearest one", 5, 1, 5, 0, {3, 1, 4, 2, 5}, {2}},
    };
    for (const Case& c : cases) {
        fc::Fce o = make({.natom = 1, .nbasis = c.nbasis, .nbase = c.nbase, .sort = c.sort});
        // The count is set by hand and no samples are entered, because the choice here rests on
        // the given distances and the counts.
        o.nsample = c.nsample;
        Vec dist = c.dist;
        std::vector<std::int32_t> idx(static_cast<std::size_t>(c.nbase));
        fc::choose_samples(o, dist, idx);
        EXPECT_EQ(idx, c.expected) << c.name;
    }
    // Unsorted choice of two of five: the two nearest, the second nearest last.
    fc::Fce o = make({.natom = 1, .nbasis = 5, .nbase = 2});
    o.nsample = 5;
    Vec dist{3, 1, 4, 2, 5};
    std::vector<std::int32_t> idx(2);
    fc::choose_samples(o, dist, idx);
    // Slots 2 and 4 have distances 1 and 2. The last place must hold the farthest of those chosen,
    // the same property that `selects` gives its k-th entry.
    EXPECT_EQ(idx[1], 4);
    EXPECT_EQ(idx[0], 2);
}

// Forces that are an affine function of the coordinates: F = A x + b.
struct Affine {
    std::vector<Vec> a; // rows
    Vec b;
    // Starts from b and adds the product row by row; a must have one row per force component and
    // each row one entry per coordinate.
    Vec operator()(const Vec& x) const {
        Vec f = b;
        for (std::size_t i = 0; i < f.size(); ++i)
            for (std::size_t j = 0; j < x.size(); ++j)
                f[i] += a[i][j] * x[j];
        return f;
    }
};

// If x is a combination of samples with weights that sum to 1, an affine field satisfies F(x) =
// sum of w_i F(x_i). An estimator that finds such weights must therefore give the field's value up
// to rounding, whatever A and b are.
TEST(Fce_estimators, AffineForcesAreReproducedByEstimator0) {
    std::mt19937 g(3);
    const int natom = 3;
    const std::size_t n3 = 9;
    Affine field;
    for (std::size_t i = 0; i < n3; ++i)
        field.a.push_back(random_vec(g, n3, 1.0));
    field.b = random_vec(g, n3, 1.0);
    struct Case {
        const char* name;
        std::int32_t nbasis, nbase, sort;
        bool inside_hull; // else an arbitrary point (the samples span the space)
    };
    // Three atoms have nine coordinates, and ten points in general position are enough to reach
    // any point of that space by weights summing to 1. Eleven samples thus cover an arbitrary x,
    // while with four or three samples x has to be built from them.
    for (const Case& c : {Case{"combination of four samples", 4, 4, 0, true},
                          Case{"eleven samples span the space", 11, 11, 0, false},
                          Case{"three nearest of six", 6, 3, 1, true}}) {
        fc::Fce o = make({.natom = natom, .nbasis = c.nbasis, .nbase = c.nbase, .sort = c.sort});
        std::vector<Vec> crd;
        for (int k = 0; k < c.nbasis; ++k) {
            crd.push_back(random_vec(g, n3, 2.0));
            // Samples the choice must leave out lie far away.
            if (k < c.nbasis - c.nbase)
                for (double& v : crd.back())
                    v += 20.0;
            fc::fce_update(o, field(crd.back()), crd.back());
        }
        Vec x(n3, 0.0);
        if (c.inside_hull) {
            // A combination of the three newest samples, which the estimate chooses.
            const Vec& p = crd[static_cast<std::size_t>(c.nbasis - 1)];
            // The weights 0.5, 0.3 and 0.2 sum to 1, as the affine argument requires.
            const Vec& q = crd[static_cast<std::size_t>(c.nbasis - 2)];
            const Vec& r = crd[static_cast<std::size_t>(c.nbasis - 3)];
            for (std::size_t j = 0; j < n3; ++j)
                x[j] = 0.5 * p[j] + 0.3 * q[j] + 0.2 * r[j];
        } else {
            x = random_vec(g, n3, 2.0);
        }
        Vec frc(n3, 0.0);
        fc::fce_forcea(o, frc, x);
        EXPECT_LT(max_diff(frc, field(x)), 1e-10) << c.name;
        // At a stored geometry: the stored forces.
        const Vec& stored = crd[static_cast<std::size_t>(c.nbasis - 2)];
        fc::fce_forcea(o, frc, stored);
        EXPECT_LT(max_diff(frc, field(stored)), 1e-10) << c.name;
    }
    // One sample per estimate: the chosen sample's forces.
    fc::Fce one = make({.natom = natom, .nbasis = 3, .nbase = 1});
    std::vector<Vec> crd;
    for (int k = 0; k < 3; ++k) {
        crd.push_back(random_vec(g, n3, 2.0));
        fc::fce_update(one, Vec(n3, k + 1.0), crd.back());
    }
    Vec frc(n3, 0.0);
    Vec near = crd[1];
    near[0] += 1e-3;
    fc::fce_forcea(one, frc, near);
    EXPECT_EQ(frc, Vec(n3, 2.0));
}

TEST(Fce_estimators, Estimator4FitsEachAtomsNeighbourhood) {
    std::mt19937 g(4);
    const Samples s = cluster_samples(g, 4, 4);
    fc::Fce none = make({.natom = 4, .nbasis = 4, .nbase = 4, .trans = 4, .cut = 0.0});
    fill(none, s);
    Vec frc(12, 5.0);
    fc::fce_force(none, frc, s.crd[3]);
    EXPECT_EQ(frc, Vec(12, 0.0));
    // With every atom a neighbour, the newest geometry is fitted by the newest sample alone.
    fc::Fce all = make({.natom = 4, .nbasis = 4, .nbase = 4, .trans = 4});
    fill(all, s);
    fc::fce_force(all, frc, s.crd[3]);
    EXPECT_LT(max_diff(frc, s.frc[3]), 1e-10);
    EXPECT_EQ(all.nblist(1, 1), 3);
}

// Kabsch: the rotation R minimising sum |R b_j - a_j|², from the SVD of sum b_j a_jᵀ.
Mat3 kabsch(const Vec& a, const Vec& b) {
    double h[9] = {}; // column-major 3x3: H(r, c) = sum b_r a_c
    for (std::size_t j = 0; j < a.size(); j += 3)
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                h[c * 3 + r] += b[j + r] * a[j + c];
    const int n = 3;
    double s[3], u[9], vt[9];
    int info = 0;
    // With lwork = -1 `dgesvd_` only reports the best workspace size in `opt` and leaves h alone.
    // The second call does the work and overwrites h. The two trailing ones are the hidden lengths
    // of the character arguments.
    int lwork = -1;
    double opt = 0;
    dgesvd_("A", "A", &n, &n, h, &n, s, u, &n, vt, &n, &opt, &lwork, &info, 1, 1);
    lwork = static_cast<int>(opt);
    std::vector<double> work(static_cast<std::size_t>(lwork));
    dgesvd_("A", "A", &n, &n, h, &n, s, u, &n, vt, &n, work.data(), &lwork, &info, 1, 1);
    EXPECT_EQ(info, 0);
    // R = V diag(1, 1, d) Uᵀ with d the sign of det(V Uᵀ).
    const auto U = [&](int r, int c) { return u[c * 3 + r]; };
    // `vt` holds Vᵀ by columns, so V(r, c) = Vᵀ(c, r) sits at r * 3 + c.
    const auto V = [&](int r, int c) { return vt[r * 3 + c]; };
    Mat3 m{};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            for (int k = 0; k < 3; ++k)
                m[static_cast<std::size_t>(3 * r + c)] += V(r, k) * U(c, k);
    const double det = m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) +
                       m[2] * (m[3] * m[7] - m[4] * m[6]);
    // A negative determinant means V Uᵀ mirrors the atoms. Singular values come in descending
    // order, so flipping the third direction gives up the least and yields the best proper
    // rotation.
    Mat3 r{};
    for (int i = 0; i < 3; ++i)
        for (int c = 0; c < 3; ++c)
            for (int k = 0; k < 3; ++k)
                r[static_cast<std::size_t>(3 * i + c)] +=
                    V(i, k) * (k == 2 && det < 0 ? -1.0 : 1.0) * U(c, k);
    return r;
}

// b is a turned copy of a with noise added, so no rotation fits exactly and the two methods have
// to agree on the true minimum. Even trials use noise up to 0.3 and odd ones up to 1.5, where the
// fit is much poorer.
TEST(Fce_estimators, QuaternionFitEqualsKabsch) {
    std::mt19937 g(8);
    for (int trial = 0; trial < 20; ++trial) {
        const Vec a = random_vec(g, 3 * 9, 3.0);
        Vec b = rotated(random_rotation(g), a);
        const Vec noise = random_vec(g, b.size(), trial % 2 == 0 ? 0.3 : 1.5);
        for (std::size_t j = 0; j < b.size(); ++j)
            b[j] += noise[j];
        const Mat3 q = fc::best_fit_rotation(a, b);
        const Mat3 k = kabsch(a, b);
        for (std::size_t i = 0; i < 9; ++i)
            EXPECT_NEAR(q[i], k[i], 1e-12) << "trial " << trial << " entry " << i;
    }
}

// Runs the estimator of o.trans at crd; iupdate 0 after an update.
Vec estimate(fc::Fce& o, const Vec& crd, std::int32_t& iupdate, std::int32_t& idirom,
             double* netacc = nullptr) {
    // `iupdate` and `idirom` are references because they carry the state of the kept choice from
    // one estimate to the next. `acc` starts at -1, so a caller can tell whether the estimator
    // reported an accuracy.
    Vec frc(crd.size(), 0.0);
    double acc = -1;
    fc::fce_dispatch(o, frc, crd, acc, iupdate, idirom);
    if (netacc)
        *netacc = acc;
    return frc;
}

// Turning the query back onto a stored sample makes the fit exact, so that sample should take the
// whole weight and its force, turned forward again, should come out. Since the forces are
// unrelated to the geometry, wrong weights or a rotation applied the wrong way round would not
// pass.
TEST(Fce_estimators, RotatedStoredSampleGivesTheRotatedForce) {
    struct Case {
        const char* name;
        std::int32_t trans, nbasis, nbase, sort, ifreq, weigh;
    };
    const Case cases[] = {
        {"1, all samples", 1, 5, 5, 0, 1, 0},
        {"1, nearest of six, weighted pairs", 1, 6, 4, 1, 1, 1},
        {"2, all samples", 2, 5, 5, 0, 1, 0},
        {"3, nearest of six, kept", 3, 6, 4, 1, 2, 0},
        {"5, all samples", 5, 5, 5, 0, 1, 0},
        {"5, nearest of six, kept", 5, 6, 4, 1, 2, 0},
        {"6, all samples", 6, 5, 5, 0, 1, 0},
        {"6, nearest of six, kept", 6, 6, 4, 0, 2, 0},
    };
    std::mt19937 g(21);
    for (const Case& c : cases) {
        const int natom = 7;
        const Samples s = cluster_samples(g, natom, c.nbasis);
        fc::Fce o = make({.natom = natom,
                          .nbasis = c.nbasis,
                          .nbase = c.nbase,
                          .trans = c.trans,
                          .sort = c.sort,
                          .ifreq = c.ifreq,
                          .weigh = c.weigh});
        fill(o, s);
        // Has to come after `fill`, as it works on the basis in its present state. Selectors 5 and
        // 6 run without it here and must still give the right forces.
        if (c.trans <= 3)
            fc::fce_transformi(o);
        // Shared by the four estimates of a case. Two turns per sample match ifreq 2: the move to
        // the older sample then falls on a fresh choice, where it can be picked if the earlier
        // choice left it out.
        std::int32_t iupdate = 0, idirom = 0;
        // The newest sample, then an older one, each turned twice (with ifreq 2 the second
        // estimate reuses what the first chose).
        for (const int k : {c.nbasis - 1, 1})
            for (int turn = 0; turn < 2; ++turn) {
                const Mat3 q = random_rotation(g);
                const Vec frc =
                    estimate(o, rotated(q, s.crd[static_cast<std::size_t>(k)]), iupdate, idirom);
                EXPECT_LT(max_diff(frc, rotated(q, s.frc[static_cast<std::size_t>(k)])), 1e-8)
                    << c.name << ", sample " << k << ", turn " << turn;
            }
    }
}

// Selectors 2 and 3 must agree to the last bit, 5 and 6 to within 1e-10. The query lies near a
// stored sample but not on it, so several samples contribute and the comparison covers the weights
// as well.
TEST(Fce_estimators, EstimatorsThatShareTheirWorkAgree) {
    std::mt19937 g(31);
    const int natom = 8;
    const Samples s = cluster_samples(g, natom, 6);
    Vec x = s.crd[4];
    const Vec d = random_vec(g, x.size(), 0.1);
    for (std::size_t j = 0; j < x.size(); ++j)
        x[j] += d[j];
    x = rotated(random_rotation(g), x);
    // Each run builds its own object and counters, so no kept choice passes from one selector to
    // another. Only trans, nbase and enormsw vary.
    const auto run = [&](std::int32_t trans, std::int32_t nbase, double enormsw) {
        fc::Fce o = make({.natom = natom,
                          .nbasis = 6,
                          .nbase = nbase,
                          .trans = trans,
                          .sort = 1,
                          .enormsw = enormsw});
        fill(o, s);
        fc::fce_transformi(o);
        std::int32_t iupdate = 0, idirom = 0;
        return estimate(o, x, iupdate, idirom);
    };
    for (const double enormsw : {0.0, 0.05}) {
        EXPECT_EQ(run(2, 4, enormsw), run(3, 4, enormsw)) << enormsw;
        const Vec five = run(5, 4, enormsw);
        const Vec six = run(6, 4, enormsw);
        EXPECT_LT(max_diff(five, six), 1e-10) << enormsw;
        // Guards against two estimators agreeing merely because both returned zeros.
        EXPECT_GT(*std::max_element(five.begin(), five.end()), 0.1);
    }
}

// With ifreq 3 the choice made by the first estimate serves the next two as well. The query jumps
// to the other sample at the second estimate, but the nearest slot must stay 5 until the fourth
// estimate chooses again and finds slot 2.
TEST(Fce_estimators, KeptChoicesAreRenewedEveryIfreqEstimates) {
    std::mt19937 g(41);
    const int natom = 6;
    const Samples s = cluster_samples(g, natom, 6, 0.6);
    const int n = 6;
    // Near sample 1 (slot 5) first, then near sample 4 (slot 2).
    const Vec near_first = s.crd[1];
    const Vec near_second = s.crd[4];
    for (const std::int32_t trans : {2, 5, 6}) {
        fc::Fce o =
            make({.natom = natom, .nbasis = n, .nbase = 2, .trans = trans, .sort = 1, .ifreq = 3});
        fill(o, s);
        fc::fce_transformi(o);
        // The odd start value -5 checks that an estimate with `iupdate` 0 resets the counter
        // itself. The expected sequence is then 0, 1, 2, 0.
        std::int32_t iupdate = 0, idirom = -5;
        const std::vector<const Vec*> at{&near_first, &near_second, &near_second, &near_second};
        const std::int32_t idiroms[] = {0, 1, 2, 0};
        const int nearest[] = {slot_of_sample(1, n), slot_of_sample(1, n), slot_of_sample(1, n),
                               slot_of_sample(4, n)};
        for (std::size_t e = 0; e < 4; ++e) {
            estimate(o, *at[e], iupdate, idirom);
            EXPECT_EQ(iupdate, 1);
            EXPECT_EQ(idirom, idiroms[e]) << "selector " << trans << ", estimate " << e + 1;
            EXPECT_EQ(o.selidx(1, 1), nearest[e]) << "selector " << trans << ", estimate " << e + 1;
        }
        // A basis update makes the next estimate choose anew: the sample that left the basis
        // comes back as the newest.
        fc::fce_update(o, s.frc[0], s.crd[0]);
        // The caller has to announce the update. The counter stands at 0 after the fourth
        // estimate, so without this reset the next one would count as a reuse and keep slot 2.
        // `fce_transformi` must also be repeated, because the basis has changed.
        iupdate = 0;
        fc::fce_transformi(o);
        estimate(o, s.crd[0], iupdate, idirom);
        EXPECT_EQ(idirom, 0);
        EXPECT_EQ(o.selidx(1, 1), 1) << trans;
    }
}

// Removal subtracts the mean force from each atom. The accuracy is the size of that mean divided
// by the root mean square force. For two atoms with x forces 3 and 1 the mean is 2, the accuracy 2
// / sqrt(5), about 0.894, and the corrected forces are 1 and -1.
TEST(Fce_estimators, NetForceRemovalAndItsAccuracy) {
    std::mt19937 g(51);
    const int natom = 6;
    const Samples s = cluster_samples(g, natom, 5);
    Vec x = s.crd[2];
    const Vec d = random_vec(g, x.size(), 0.2);
    for (std::size_t j = 0; j < x.size(); ++j)
        x[j] += d[j];
    for (const std::int32_t trans : {5, 6}) {
        double acc[2] = {};
        Vec frc[2];
        for (const std::int32_t ntfrcor : {0, 1}) {
            fc::Fce o =
                make({.natom = natom, .nbasis = 5, .nbase = 5, .trans = trans, .ntfrcor = ntfrcor});
            fill(o, s);
            std::int32_t iupdate = 0, idirom = 0;
            frc[ntfrcor] = estimate(o, x, iupdate, idirom, &acc[ntfrcor]);
        }
        // `mean` and `sq` come from the uncorrected forces and `sum` from the corrected ones,
        // which must add up to zero in each direction.
        double mean[3] = {}, sq = 0, sum[3] = {};
        for (std::size_t j = 0; j < frc[0].size(); ++j) {
            mean[j % 3] += frc[0][j] / natom;
            sq += frc[0][j] * frc[0][j] / natom;
            sum[j % 3] += frc[1][j];
        }
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(sum[c], 0.0, 1e-12) << trans;
        for (std::size_t j = 0; j < frc[0].size(); ++j)
            EXPECT_NEAR(frc[1][j], frc[0][j] - mean[j % 3], 1e-12);
        const double expected =
            std::sqrt((mean[0] * mean[0] + mean[1] * mean[1] + mean[2] * mean[2]) / sq);
        EXPECT_NEAR(acc[0], expected, 1e-12) << trans;
        // The accuracy describes the forces before removal, so switching the correction on must
        // not change it. Measured afterwards it would be close to zero.
        EXPECT_EQ(acc[0], acc[1]) << trans;
        EXPECT_GT(acc[0], 0.0);
    }
}

// The error is sqrt(sum |estimate - full|² / sum |full|²), accumulated over the reports. The first
// call comes with too few samples and must not enter the sums: its |full|² of 91 would otherwise
// change the final value.
TEST(Fce_estimators, RunningErrorOfTheEstimates) {
    std::mt19937 g(61);
    fc::Fce o = make({.natom = 2, .nbasis = 2, .nbase = 2});
    const Vec full{1, 2, 3, 4, 5, 6};
    Vec est(6, 7.0);
    double err = -1, acc = -1;
    std::int32_t iupdate = 0, idirom = 0;
    fc::fce_update(o, full, Vec(6, 0.0));
    fc::fce_estimate(o, full, Vec(6, 0.0), est, err, acc, iupdate, idirom);
    EXPECT_EQ(est, Vec(6, 7.0)); // fewer samples than an estimate needs: nothing written
    EXPECT_EQ(err, -1);
    const Vec c2{1, 0, 0, 0, 1, 0};
    fc::fce_update(o, Vec{3, 2, 1, 0, 0, 0}, c2);
    // At the newest geometry estimator 0 returns the newest forces.
    fc::fce_estimate(o, Vec{3, 2, 1, 0, 0, 0}, c2, est, err, acc, iupdate, idirom);
    EXPECT_EQ(err, 0.0);
    EXPECT_EQ(acc, -1); // only estimators 5 and 6 report the net force accuracy
    // The basis is unchanged, so the estimate is still (3, 2, 1, 0, 0, 0) and differs from the
    // full force by 1 in one component. That gives (0 + 1) / (14 + 21) = 1/35 under the root.
    fc::fce_estimate(o, Vec{4, 2, 1, 0, 0, 0}, c2, est, err, acc, iupdate, idirom);
    // Sums over both reports: |diff|² 0 + 1, |full|² 14 + 21.
    EXPECT_NEAR(err, std::sqrt(1.0 / 35.0), 1e-15);
}

// Two samples with identical geometry make the equations for the weights singular, and the
// factorization then reports a positive info value. The run must end with status 1 after printing
// that value and, on the last line, the routine it came from.
TEST(Fce_estimators, LapackFailuresEndTheRunWithTheirLine) {
    const Vec same{0, 0, 0, 1, 0, 0, 0, 1, 0};
    struct Case {
        std::int32_t trans;
        const char* line;
    };
    for (const Case& c : {Case{2, "Message from DSYTRF"}, Case{5, "Message from DSYSV"},
                          Case{6, "Message from DSYTRF"}}) {
        fc::Fce o = make({.natom = 3, .nbasis = 2, .nbase = 2, .trans = c.trans});
        fc::fce_update(o, Vec(9, 1.0), same);
        fc::fce_update(o, Vec(9, 2.0), same); // two equal samples: a singular normal matrix
        fc::fce_transformi(o);
        kt::Unit_capture out(6);
        std::int32_t iupdate = 0, idirom = 0;
        EXPECT_EQ(kt::exit_status_of([&] { estimate(o, same, iupdate, idirom); }), 1) << c.trans;
        const std::vector<std::string> l = lines_of(out.text());
        // Stops the test here if output is missing; otherwise the subtraction in the unsigned
        // index below would wrap around.
        ASSERT_GE(l.size(), 2u) << c.trans;
        EXPECT_EQ(l[l.size() - 1], c.line) << c.trans;
        EXPECT_GT(std::stoi(l[l.size() - 2]), 0) << out.text();
    }
}

// Calling an estimator directly on a basis that cannot serve it is a fatal error, either because
// nbase is 0 or because one sample is stored where three are needed. `fce_estimate` behaves
// differently: with too few samples it returns and leaves its outputs untouched.
TEST(Fce_estimators, RefusesEstimatesTheBasisCannotGive) {
    fc::Fce o = make({.natom = 2, .nbasis = 3, .nbase = 0});
    fc::fce_update(o, Vec(6, 1.0), Vec(6, 0.0));
    Vec frc(6);
    const kt::Fatal_report r = kt::fatal_report([&] { fc::fce_forcea(o, frc, Vec(6, 0.0)); });
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.text.find("ERROR> fce_forcea: an estimate needs fcenbase >= 1. Got       0"),
              std::string::npos)
        << r.text;
    fc::Fce p = make({.natom = 2, .nbasis = 3, .nbase = 3});
    fc::fce_update(p, Vec(6, 1.0), Vec(6, 0.0));
    const kt::Fatal_report q = kt::fatal_report([&] { fc::fce_forceb(p, frc, Vec(6, 0.0)); });
    EXPECT_EQ(q.status, 1);
    EXPECT_NE(q.text.find("the basis holds 1 samples; an estimate needs 3"), std::string::npos);
}

} // namespace
