#include "kestro/core/value_checks.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "lib/point_checks.h"
#include "lib/tests/temp_files.h"
#include "lib/tests/thread_counts.h"
#include "lib/threads.h"
#include "lib/units.h"

namespace {

namespace vc = kestro::value_checks;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

// What a check wrote on a scratch unit, and whether it passed and noted a refusal.
struct Outcome {
    bool ok;
    bool noted;
    std::string line;
};

template <class Check> Outcome run(Check check) {
    constexpr int unit = 91;
    const std::string path = testing::TempDir() + "value_checks_" + std::to_string(::getpid());
    EXPECT_TRUE(kestro::units::open(unit, path, kestro::units::Status::replace,
                                    kestro::units::Form::formatted,
                                    kestro::units::Position::rewind));
    (void)vc::take_refusal();
    Outcome o;
    o.ok = check(unit);
    o.noted = vc::take_refusal();
    kestro::units::close(unit);
    o.line = kestro::testing::slurp(path);
    std::remove(path.c_str());
    return o;
}

TEST(ValueChecks, Positions) {
    struct Case {
        const char* name;
        std::vector<double> xyz;
        const char* line; // "" when accepted
    };
    const std::vector<Case> cases{
        {"three distinct atoms", {0, 0, 0, 1, 0, 0, 0, 1, 0}, ""},
        {"mirror images are distinct", {1, 2, 3, -1, -2, -3}, ""},
        // Without a cell the distance rule of a cell holds: closer than 1e-5 A is one point.
        {"one rounding step apart are one point",
         {1, 2, 3, 1, 2, std::nextafter(3.0, 4.0)},
         "Error: atoms 1 and 2 are 4.44e-16 A apart, closer than 1e-05 A: at one point "
         "for the force terms: (1, 2, 3) and (1, 2, 3)\n"},
        {"1e-7 A apart, listed apart",
         {5, 5, 5, 0, 0, 0, 1, 0, 0, 5, 5 + 1e-7, 5},
         "Error: atoms 1 and 4 are 1e-07 A apart, closer than 1e-05 A: at one point for the "
         "force terms: (5, 5, 5) and (5, 5.0000001, 5)\n"},
        {"1e-4 A apart are distinct", {5, 5, 5, 5 + 1e-4, 5, 5}, ""},
        {"opposite ends of the coordinate range", {1e8, 1e8, 1e8, -1e8, -1e8, -1e8}, ""},
        {"NaN",
         {0, 0, 0, 1, nan, 0},
         "Error: atom 2 has a position that is not finite: (1, nan, 0)\n"},
        {"infinity",
         {-inf, 0, 0},
         "Error: atom 1 has a position that is not finite: (-inf, 0, 0)\n"},
        {"two atoms at one point, apart in the list",
         {0.5, 0.25, 3, 9, 9, 9, 1, 1, 1, 0.5, 0.25, 3},
         "Error: atoms 1 and 4 are at the same point (0.5, 0.25, 3)\n"},
        {"signed zeros are one point",
         {0, 0, 0, -0.0, 0, 0},
         "Error: atoms 1 and 2 are at the same point (0, 0, 0)\n"},
        {"too few values", {0, 0}, "Error: 2 coordinates given for 1 atoms\n"},
    };
    for (const Case& c : cases) {
        const auto natom = static_cast<std::int32_t>(c.xyz.size() < 3 ? 1 : c.xyz.size() / 3);
        const Outcome o = run([&](int u) { return vc::positions_usable(u, c.xyz, natom); });
        const bool accept = std::string(c.line).empty();
        EXPECT_EQ(o.ok, accept) << c.name;
        EXPECT_EQ(o.noted, !accept) << c.name;
        EXPECT_EQ(o.line, c.line) << c.name;
    }
}

// LES copies of one atom (different copy numbers above 0) may share a point, directly or on a
// periodic image; two atoms present once, an atom and a copy, or two atoms of one copy may not.
TEST(ValueChecks, CopiesOfOneAtomMayShareAPoint) {
    const std::vector<double> xyz{0.5, 0.25, 3, 9, 9, 9, 0.5, 0.25, 3, 0.5, 0.25, 3};
    const std::vector<double> imaged{0.5, 0.25, 3, 9, 9, 9, 20.5, 0.25, 3, 0.5, -19.75, 23};
    const std::array<double, 9> cube{1.0 / 20, 0, 0, 0, 1.0 / 20, 0, 0, 0, 1.0 / 20};
    struct Case {
        const char* name;
        std::vector<std::int32_t> copies;
        const char* line; // "" when accepted
    };
    const std::vector<Case> cases{
        {"three copies of one atom", {1, 0, 2, 3}, ""},
        {"no copy numbers", {}, "Error: atoms 1 and 3 are at the same point (0.5, 0.25, 3)\n"},
        {"two atoms present once", {0, 1, 0, 2}, "Error: atoms 1 and 3 are at the same point"},
        {"an atom present once and a copy", {1, 0, 2, 0}, "Error: atoms 1 and 4 are at the same"},
        {"two atoms of one copy", {1, 0, 2, 2}, "Error: atoms 3 and 4 are at the same point"},
    };
    for (const Case& c : cases) {
        const std::string want = c.line;
        const Outcome o = run([&](int u) { return vc::positions_usable(u, xyz, 4, c.copies); });
        EXPECT_EQ(o.ok, want.empty()) << c.name;
        EXPECT_EQ(o.line.substr(0, want.size()), want) << c.name;
        const Outcome periodic =
            run([&](int u) { return vc::positions_usable(u, imaged, 4, cube, c.copies); });
        EXPECT_EQ(periodic.ok, want.empty()) << c.name << " (images)";
        EXPECT_EQ(periodic.line.substr(0, 14), want.substr(0, 14)) << c.name << " (images)";
    }
}

// A system large enough to be sorted in runs on several threads: the pair named is the same for
// any thread count (the lowest point that holds two atoms, its two lowest atoms), and a
// distinct system passes.
TEST(ValueChecks, CoincidentAtomsOnThreads) {
    const int side = 30, natom = side * side * side;
    std::vector<double> xyz;
    for (int i = 0; i < natom; ++i) {
        xyz.push_back(1.5 * (i % side));
        xyz.push_back(1.5 * (i / side % side));
        xyz.push_back(1.5 * (i / (side * side)));
    }
    std::vector<double> bad = xyz;
    const auto put = [&](int atom, int from) {
        for (int a = 0; a < 3; ++a)
            bad[3 * atom + a] = xyz[3 * from + a];
    };
    put(26000, 20000); // three atoms at the point of atom 20000
    put(9000, 20000);
    put(25000, 15000); // and two at a lower point
    const std::string want = "Error: atoms 15001 and 25001 are at the same point (0, 30, 24)\n";
    for (int threads : kestro::testing::thread_counts({1, 2, 5, 8})) {
        kestro::threads::set_count(threads);
        const Outcome o = run([&](int u) { return vc::positions_usable(u, bad, natom); });
        EXPECT_FALSE(o.ok) << threads;
        EXPECT_EQ(o.line, want) << threads << " threads";
        EXPECT_TRUE(run([&](int u) { return vc::positions_usable(u, xyz, natom); }).ok) << threads;
    }
    kestro::threads::set_count(1);
}

// The map from a position to fractional coordinates of the cell a, b, c, alpha, beta, gamma
// (first vector along x, second in the xy plane), as the check takes it, and the cell vectors.
struct Cell {
    std::array<double, 9> vectors{}; // vector k at 3 k
    std::array<double, 9> recip{};   // fractional j = sum over i of x_i recip[i + 3 j]
};

Cell cell_of(double a, double b, double c, double alpha, double beta, double gamma) {
    const double d = std::acos(-1.0) / 180;
    const double ca = std::cos(alpha * d), cb = std::cos(beta * d), cg = std::cos(gamma * d);
    const double sg = std::sin(gamma * d);
    const double cy = (ca - cb * cg) / sg;
    Cell cell;
    cell.vectors = {
        a, 0, 0, b * cg, b * sg, 0, c * cb, c * cy, c * std::sqrt(1 - cb * cb - cy * cy)};
    // The inverse of the matrix whose columns are the vectors: row j of it is the map to
    // fractional j.
    const auto m = [&](int r, int k) { return cell.vectors[3 * k + r]; };
    const double det = m(0, 0) * (m(1, 1) * m(2, 2) - m(1, 2) * m(2, 1)) -
                       m(0, 1) * (m(1, 0) * m(2, 2) - m(1, 2) * m(2, 0)) +
                       m(0, 2) * (m(1, 0) * m(2, 1) - m(1, 1) * m(2, 0));
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 3; ++i) {
            // Cofactor (i, j) of the matrix is entry (j, i) of its inverse times det.
            const int r0 = (i + 1) % 3, r1 = (i + 2) % 3, k0 = (j + 1) % 3, k1 = (j + 2) % 3;
            cell.recip[i + 3 * j] = (m(r0, k0) * m(r1, k1) - m(r0, k1) * m(r1, k0)) / det;
        }
    return cell;
}

// An atom on a periodic image of another is refused in cubic, truncated octahedral, monoclinic
// and triclinic cells, along every cell vector and their sums and across which face, also when
// the image is written to the 7 decimals of a coordinate file; one 1e-4 A off an image passes.
TEST(ValueChecks, AtomsOnPeriodicImages) {
    const Cell cube = cell_of(20, 20, 20, 90, 90, 90);
    const Cell octahedron = cell_of(30, 30, 30, 109.4712190, 109.4712190, 109.4712190);
    const Cell monoclinic = cell_of(30, 31, 32, 90, 105, 90);
    const Cell triclinic = cell_of(30, 31, 32, 80, 100, 70);
    // p plus n_a, n_b, n_c times the cell vectors, then a shift in x.
    const auto image = [](const Cell& cell, std::array<double, 3> p, int na, int nb, int nc,
                          double dx = 0) {
        for (int k = 0; k < 3; ++k)
            p[k] += na * cell.vectors[k] + nb * cell.vectors[3 + k] + nc * cell.vectors[6 + k];
        p[0] += dx;
        return p;
    };
    // As a coordinate file holds it.
    const auto written = [](std::array<double, 3> p) {
        for (double& v : p)
            v = std::round(v * 1e7) / 1e7;
        return p;
    };
    const std::array<double, 3> p{1.25, 2.5, 3.75};
    struct Case {
        const char* name;
        const Cell& cell;
        std::vector<std::array<double, 3>> atoms;
        const char* line; // the start of the refusal, "" when accepted
    };
    std::vector<Case> cases{
        {"cube: one edge along x",
         cube,
         {p, {9, 9, 9}, image(cube, p, 1, 0, 0)},
         "Error: atoms 1 and 3 are at the same point of the periodic cell: (1.25, 2.5, 3.75) and "
         "(21.25, 2.5, 3.75) are images of one point\n"},
        {"cube: a far image",
         cube,
         {{9, 9, 9}, p, image(cube, p, -3, 5, -7)},
         "Error: atoms 2 and 3 are at the same point of the periodic cell: (1.25, 2.5, 3.75) and "
         "(-58.75, 102.5, -136.25) are images of one point\n"},
        {"cube: atoms on opposite faces",
         cube,
         {{0, 5, 5}, {20, 5, 5}},
         "Error: atoms 1 and 2 are at the same point of the periodic cell: (0, 5, 5) and "
         "(20, 5, 5) are images of one point\n"},
        {"cube: on the corners",
         cube,
         {{0, 0, 0}, {9, 9, 9}, {20, -20, 40}},
         "Error: atoms 1 and 3 are at the same point"},
        {"cube: 1e-4 A off an image", cube, {p, image(cube, p, 1, 0, 0, 1e-4)}, ""},
        {"cube: 1e-4 A apart across a face", cube, {{0, 5, 5}, {20 - 1e-4, 5, 5}}, ""},
        {"cube: 1e-6 A apart across a face",
         cube,
         {{0, 5, 5}, {20 - 1e-6, 5, 5}},
         "Error: atoms 1 and 2 are at the same point"},
        {"octahedron: one cell vector",
         octahedron,
         {p, image(octahedron, p, 0, 0, 1)},
         "Error: atoms 1 and 2 are at the same point of the periodic cell: (1.25, 2.5, 3.75) and "},
        {"octahedron: a sum of vectors",
         octahedron,
         {{1, 1, 1}, p, {3, 3, 3}, image(octahedron, p, 1, -1, 2)},
         "Error: atoms 2 and 4 are at the same point"},
        {"octahedron: an image of the cube is none", octahedron, {p, image(cube, p, 1, 0, 0)}, ""},
        {"octahedron: 1e-4 A off an image",
         octahedron,
         {p, image(octahedron, p, 2, 1, 0, 1e-4)},
         ""},
        {"triclinic: 1e-4 A off an image", triclinic, {p, image(triclinic, p, 0, 1, 1, 1e-4)}, ""},
    };
    // Every cell vector and every sum and difference of them, exact and as written to a file.
    static std::vector<std::string> names;
    names.reserve(4 * 3 * 26);
    for (const auto& [cell_name, cell] : {std::pair<const char*, const Cell*>{"cube", &cube},
                                          {"octahedron", &octahedron},
                                          {"monoclinic", &monoclinic},
                                          {"triclinic", &triclinic}})
        for (int na = -1; na <= 1; ++na)
            for (int nb = -1; nb <= 1; ++nb)
                for (int nc = -1; nc <= 1; ++nc) {
                    if (na == 0 && nb == 0 && nc == 0)
                        continue;
                    const auto far = image(*cell, p, na, nb, nc);
                    const std::string lattice = " (" + std::to_string(na) + ", " +
                                                std::to_string(nb) + ", " + std::to_string(nc) +
                                                ")";
                    names.push_back(std::string(cell_name) + ": image" + lattice);
                    cases.push_back(
                        {names.back().c_str(), *cell, {p, {9, 9, 9}, far}, "Error: atoms 1 and 3"});
                    names.push_back(std::string(cell_name) + ": image written to a file" + lattice);
                    cases.push_back({names.back().c_str(),
                                     *cell,
                                     {written(p), {9, 9, 9}, written(far)},
                                     "Error: atoms 1 and 3"});
                }
    for (const Case& c : cases) {
        std::vector<double> xyz;
        for (const auto& a : c.atoms)
            xyz.insert(xyz.end(), a.begin(), a.end());
        const auto natom = static_cast<std::int32_t>(c.atoms.size());
        const Outcome o =
            run([&](int u) { return vc::positions_usable(u, xyz, natom, c.cell.recip); });
        const std::string want = c.line;
        EXPECT_EQ(o.ok, want.empty()) << c.name << ": " << o.line;
        EXPECT_EQ(o.line.substr(0, want.size()), want) << c.name;
        // Without a cell only atoms at one point are refused.
        EXPECT_TRUE(run([&](int u) { return vc::positions_usable(u, xyz, natom); }).ok) << c.name;
    }

    // A lattice of 27000 points that fills the cube and stops short of its far faces.
    const int side = 30;
    const Cell box = cell_of(1.5 * side, 1.5 * side, 1.5 * side, 90, 90, 90);
    std::vector<double> xyz;
    for (int i = 0; i < side * side * side; ++i)
        for (const int k : {i % side, i / side % side, i / (side * side)})
            xyz.push_back(1.5 * k);
    const auto natom = static_cast<std::int32_t>(xyz.size() / 3);
    EXPECT_TRUE(run([&](int u) { return vc::positions_usable(u, xyz, natom, box.recip); }).ok);
    // Atom 20001 again on the far face in y.
    std::vector<double> bad = xyz;
    bad.insert(bad.end(), {xyz[60000], xyz[60001] + 45, xyz[60002]});
    const Outcome o =
        run([&](int u) { return vc::positions_usable(u, bad, natom + 1, box.recip); });
    EXPECT_EQ(o.line, "Error: atoms 20001 and 27001 are at the same point of the periodic cell: "
                      "(30, 9, 33) and (30, 54, 33) are images of one point\n");
}

// Thousands of scattered atoms with one atom put on an image of another some cells away, the
// two 1e-6 A apart across faces of the quick check's grid (along one axis or all three at once,
// in a face's corner) or inside a cell of it, on several threads, in a cube, a truncated
// octahedron and a triclinic cell; the same atoms crowded into a corner of the cell, where the
// full search decides. Without the pair, or with it 1e-4 A apart, every case passes.
TEST(ValueChecks, ImagePairAmongManyAtoms) {
    namespace pc = kestro::point_checks;
    const Cell cube = cell_of(38, 38, 38, 90, 90, 90);
    const Cell octahedron = cell_of(45, 45, 45, 109.4712190, 109.4712190, 109.4712190);
    const Cell triclinic = cell_of(40, 41, 42, 80, 100, 70);
    const int natom = 5000;
    std::uint64_t seed = 12345;
    const auto uniform = [&] {
        seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<double>(seed >> 11) * 0x1p-53;
    };
    // The position of fractional coordinates f, plus whole cells n.
    const auto at = [](const Cell& c, const std::array<double, 3>& f, const std::array<int, 3>& n) {
        std::array<double, 3> x{};
        for (int k = 0; k < 3; ++k)
            for (int v = 0; v < 3; ++v)
                x[k] += (f[v] + n[v]) * c.vectors[3 * v + k];
        return x;
    };
    for (const auto& [cell_name, cell] : {std::pair<const char*, const Cell*>{"cube", &cube},
                                          {"octahedron", &octahedron},
                                          {"triclinic", &triclinic}}) {
        const pc::Image_grid grid = pc::image_grid(natom, cell->recip);
        ASSERT_GT(grid.count[0] * grid.count[1] * grid.count[2], 1000u) << cell_name;
        for (const double crowd : {1.0, 0.05}) {
            std::vector<double> xyz;
            for (int i = 0; i < natom; ++i) {
                const auto x =
                    at(*cell, {crowd * uniform(), crowd * uniform(), crowd * uniform()}, {0, 0, 0});
                xyz.insert(xyz.end(), x.begin(), x.end());
            }
            EXPECT_TRUE(
                run([&](int u) { return vc::positions_usable(u, xyz, natom, cell->recip); }).ok)
                << cell_name << " crowd " << crowd;
            // A position that is not finite in the last thread's run, or beyond the limit.
            for (const auto& [bad, why] :
                 {std::pair<double, const char*>{nan, "has a position that is not finite"},
                  {-2e8, "has a position beyond 100000000 Angstrom"}}) {
                std::vector<double> off = xyz;
                off[3 * (natom - 3) + 1] = bad;
                for (int threads : kestro::testing::thread_counts({1, 8})) {
                    kestro::threads::set_count(threads);
                    const Outcome o = run(
                        [&](int u) { return vc::positions_usable(u, off, natom, cell->recip); });
                    const std::string want =
                        "Error: atom " + std::to_string(natom - 2) + " " + why + ": (";
                    EXPECT_EQ(o.line.substr(0, want.size()), want)
                        << cell_name << " threads " << threads;
                }
                kestro::threads::set_count(1);
            }
            for (int m = 0; m < 16; ++m) {
                const int first = static_cast<int>(uniform() * natom * 0.5);
                const int second = natom / 2 + static_cast<int>(uniform() * natom * 0.5);
                // On faces of the grid along the axes of mask m % 8, mid-cell along the others.
                std::array<double, 3> f{};
                for (int j = 0; j < 3; ++j) {
                    const double k = 1 + (m * (j + 2)) % (grid.count[j] - 1);
                    f[j] = (k - grid.shift + ((m % 8) >> j & 1 ? 0 : 0.5)) / grid.count[j];
                }
                const auto a = at(*cell, f, {0, 0, 0});
                const auto b = at(*cell, f, {m % 3 - 1, 1 - m % 2, 2});
                std::vector<double> bad = xyz;
                // The second atom on the far side of the faces along (1, 1, 1) or (1, -1, 1).
                for (int k = 0; k < 3; ++k) {
                    const double off = (k == 1 && m >= 8 ? -0.5e-6 : 0.5e-6) / std::sqrt(3.0);
                    bad[3 * first + k] = a[k] - off;
                    bad[3 * second + k] = b[k] + off;
                }
                const std::string want = "Error: atoms " + std::to_string(first + 1) + " and " +
                                         std::to_string(second + 1) +
                                         " are at the same point of the periodic cell";
                for (int threads : kestro::testing::thread_counts({1, 3, 8})) {
                    kestro::threads::set_count(threads);
                    const Outcome o = run(
                        [&](int u) { return vc::positions_usable(u, bad, natom, cell->recip); });
                    EXPECT_FALSE(o.ok) << cell_name << " crowd " << crowd << " m " << m;
                    EXPECT_EQ(o.line.substr(0, want.size()), want)
                        << cell_name << " crowd " << crowd << " m " << m << " threads " << threads;
                }
                kestro::threads::set_count(1);
                for (int k = 0; k < 3; ++k)
                    bad[3 * second + k] += 1e-4 / std::sqrt(3.0);
                EXPECT_TRUE(
                    run([&](int u) { return vc::positions_usable(u, bad, natom, cell->recip); }).ok)
                    << cell_name << " crowd " << crowd << " m " << m << " 1e-4 apart";
            }
        }
    }
}

TEST(ValueChecks, Box) {
    struct Case {
        const char* name;
        std::array<double, 6> box;
        bool periodic;
        const char* line;
    };
    const std::vector<Case> cases{
        {"vacuum box of a gas-phase run", {0, 0, 0, 90, 90, 90}, false, ""},
        {"cubic periodic box", {30, 30, 30, 90, 90, 90}, true, ""},
        {"truncated octahedron", {40, 40, 40, 109.4712190, 109.4712190, 109.4712190}, true, ""},
        {"zero length, periodic",
         {0, 30, 30, 90, 90, 90},
         true,
         "Error: box a = 0; a periodic box needs positive lengths\n"},
        {"negative length",
         {30, -1, 30, 90, 90, 90},
         false,
         "Error: box b = -1; a box length cannot be negative\n"},
        {"NaN length",
         {30, 30, nan, 90, 90, 90},
         false,
         "Error: box c = nan is not a finite number\n"},
        {"infinite angle",
         {30, 30, 30, inf, 90, 90},
         false,
         "Error: box alpha = inf is not a finite number\n"},
        {"flat angle, periodic",
         {30, 30, 30, 90, 180, 90},
         true,
         "Error: box beta = 180; a periodic box needs angles between 0 and 180 degrees\n"},
        {"zero angle, periodic",
         {30, 30, 30, 90, 90, 0},
         true,
         "Error: box gamma = 0; a periodic box needs angles between 0 and 180 degrees\n"},
    };
    for (const Case& c : cases) {
        const Outcome o = run([&](int u) { return vc::box_usable(u, c.box, c.periodic); });
        EXPECT_EQ(o.ok, std::string(c.line).empty()) << c.name;
        EXPECT_EQ(o.line, c.line) << c.name;
    }
}

TEST(ValueChecks, Options) {
    EXPECT_TRUE(run([](int u) { return vc::option_usable(u, "cut", 8, 0, true); }).ok);
    EXPECT_TRUE(run([](int u) { return vc::option_usable(u, "saltcon", 0, 0, false); }).ok);
    EXPECT_EQ(run([](int u) { return vc::option_usable(u, "cut", 0, 0, true); }).line,
              "Error: cut = 0 must be above 0\n");
    EXPECT_EQ(run([](int u) { return vc::option_usable(u, "cut", -5, 0, true); }).line,
              "Error: cut = -5 must be above 0\n");
    EXPECT_EQ(run([](int u) { return vc::option_usable(u, "saltcon", -0.1, 0, false); }).line,
              "Error: saltcon = -0.1 must be at least 0\n");
    const Outcome o = run([](int u) { return vc::option_usable(u, "cut", nan, 0, true); });
    EXPECT_FALSE(o.ok);
    EXPECT_TRUE(o.noted);
    EXPECT_EQ(o.line, "Error: cut = nan is not a finite number\n");
}

} // namespace

namespace {

namespace pc = kestro::point_checks;

// Positions given call after call: whatever the moves, the check says what the full check says
// of the same positions, copies them only when they pass, and passes by its reference alone
// (`by_reference`) only where every atom stayed within reach of the last positions that passed
// with room. Atoms on a lattice 1.5 A apart; each step's positions are named from the last.
struct Moved_step {
    const char* name;
    bool by_reference;
};

struct Moved_run {
    pc::Moved_points_check check;
    std::vector<double> to;
    const std::array<double, 9>* recip;

    // Positions x given: the check's line against the full check's, and where they went.
    void give(const Moved_step& s, const std::vector<double>& x, const std::string& where) {
        const auto natom = static_cast<std::int32_t>(x.size() / 3);
        const std::vector<double> before = to;
        const std::string got = check.fault(x, natom, *recip, to.data());
        const std::string want = pc::cell_points_fault(x, natom, *recip);
        EXPECT_EQ(got, want) << where << s.name;
        if (want.empty())
            EXPECT_EQ(to, x) << where << s.name;
        else
            EXPECT_EQ(to, before) << where << s.name;
        EXPECT_EQ(check.last_by_reference(), s.by_reference) << where << s.name;
    }
};

} // namespace

TEST(ValueChecks, MovedPositionsCheckedAgainstTheirReference) {
    // 4096 atoms, and enough for the pass over the reference to run on the threads.
    for (const int side : {16, 44}) {
        const double edge = 1.5 * side;
        const Cell cube = cell_of(edge, edge, edge, 90, 90, 90);
        const Cell triclinic = cell_of(edge, edge + 1, edge + 2, 80, 100, 70);
        const std::size_t natom = static_cast<std::size_t>(side) * side * side;
        std::uint64_t seed = 777;
        const auto uniform = [&] {
            seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
            return static_cast<double>(seed >> 11) * 0x1p-53;
        };
        // Each atom moved by `length` in a direction of its own.
        const auto moved = [&](const std::vector<double>& x, double length) {
            std::vector<double> y = x;
            for (std::size_t i = 0; i < natom; ++i) {
                double d[3], norm = 0;
                do {
                    norm = 0;
                    for (double& v : d) {
                        v = 2 * uniform() - 1;
                        norm += v * v;
                    }
                } while (norm > 1 || norm < 1e-3);
                for (int k = 0; k < 3; ++k)
                    y[3 * i + k] += length * d[k] / std::sqrt(norm);
            }
            return y;
        };
        // The room is 0.1 A: atoms may move up to (0.1 - 1e-5 - 1e-6) / 2 from the reference.
        for (const auto& [cell_name, cell] :
             {std::pair<const char*, const Cell*>{"cube", &cube}, {"triclinic", &triclinic}}) {
            std::vector<double> lattice;
            for (std::size_t i = 0; i < natom; ++i) {
                const double f[3] = {(i % side + 0.25) / side, (i / side % side + 0.25) / side,
                                     (i / (side * side) + 0.25) / side};
                for (int k = 0; k < 3; ++k)
                    lattice.push_back(f[0] * cell->vectors[k] + f[1] * cell->vectors[3 + k] +
                                      f[2] * cell->vectors[6 + k]);
            }
            for (int threads : kestro::testing::thread_counts({1, 3, 8})) {
                kestro::threads::set_count(threads);
                const std::string where = std::to_string(natom) + " atoms, " + cell_name + ", " +
                                          std::to_string(threads) + " threads: ";
                Moved_run run{{}, std::vector<double>(3 * natom, -1.0), &cell->recip};
                const std::size_t a = 100, b = natom - 200;
                std::vector<double> x = lattice;
                run.give({"the first positions", false}, x, where);
                run.give({"each atom 0.04 A off", true}, moved(lattice, 0.04), where);
                x = moved(lattice, 0.04);
                for (int k = 0; k < 3; ++k)
                    x[3 * a + k] = x[3 * b + k] + cell->vectors[k] - cell->vectors[3 + k] + 1e-7;
                run.give({"an atom on an image of another", false}, x, where);
                x = moved(lattice, 0.04);
                x[3 * (natom - 3) + 1] = std::numeric_limits<double>::quiet_NaN();
                run.give({"a position not finite", false}, x, where);
                x[3 * (natom - 3) + 1] = -2e8;
                run.give({"a position beyond the limit", false}, x, where);
                run.give({"0.04 A off again, after refusals", true}, moved(lattice, 0.04), where);
                const std::vector<double> far = moved(lattice, 0.06);
                run.give({"each atom 0.06 A off: the new reference", false}, far, where);
                run.give({"0.04 A off those", true}, moved(far, 0.04), where);
                x = moved(far, 0.04);
                for (int k = 0; k < 3; ++k)
                    x[3 * a + k] = x[3 * b + k] + (k == 0 ? 0.05 : 0.0);
                run.give({"two atoms 0.05 A apart", false}, x, where);
                run.give({"0.04 A off the reference kept", true}, moved(far, 0.04), where);
                x = moved(far, 0.04);
                for (int k = 0; k < 3; ++k)
                    x[3 * a + k] = x[3 * b + k];
                run.give({"two atoms at one point", false}, x, where);
                // Atoms that move beyond the reach every call, then a little: each call still says
                // what the full check says, and once the moves are small the reference serves again
                // within the longest wait between tries.
                if (side == 16) {
                    for (int call = 0; call < 150; ++call) {
                        x = moved(lattice, 0.06);
                        run.give({"moved beyond the reach", false}, x, where);
                    }
                    int waited = 0;
                    while (waited < 70) {
                        const std::vector<double> y = moved(x, 0.001);
                        const auto n = static_cast<std::int32_t>(natom);
                        ASSERT_EQ(run.check.fault(y, n, *run.recip), "") << where << waited;
                        if (run.check.last_by_reference())
                            break;
                        ++waited;
                    }
                    EXPECT_LT(waited, 70) << where;
                    run.give({"a little moved, after the waits", true}, moved(x, 0.001), where);
                }
                // The reference's own positions in a cell a quarter as long, where atoms a quarter
                // of the side apart lie on images of one another.
                const Cell small = cell_of(edge / 4, edge / 4, edge / 4, 90, 90, 90);
                if (cell == &cube) {
                    Moved_run other{{}, std::vector<double>(3 * natom, -1.0), &cube.recip};
                    other.give({"the first positions", false}, lattice, where);
                    other.recip = &small.recip;
                    other.give({"the same positions in another cell", false}, lattice, where);
                }
            }
            kestro::threads::set_count(1);
        }
    }
}

// Two atoms a hair more than the room apart across the planes of one axis (within the cell or
// across its faces), pushed straight at each other: by the reach each they still pass by the
// reference; a little more and the full check decides; pushed onto one point they are refused.
TEST(ValueChecks, MovedPairAtTheEdgeOfTheRoom) {
    const Cell cell = cell_of(20, 21, 22, 80, 100, 70);
    const double room = 0.1, reach = 0.5 * (room - pc::image_distance - 1e-6);
    // The unit normal of the planes of axis 0.
    const double* r = cell.recip.data();
    const double len = std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2]);
    const double normal[3] = {r[0] / len, r[1] / len, r[2] / len};
    for (const bool across : {false, true}) {
        // Atom 1 at fractional (0.5, 0.5, 0.5) or just inside the face along axis 0; atom 2 a
        // hair more than the room away along the normal (across that face when `across`).
        double start[3] = {0, 0, 0};
        const double f[3] = {across ? 0.5 * room * len : 0.5, 0.5, 0.5};
        for (int k = 0; k < 3; ++k)
            for (int v = 0; v < 3; ++v)
                start[k] += f[v] * cell.vectors[3 * v + k];
        const double gap = room + 2e-6;
        std::vector<double> x(6);
        for (int k = 0; k < 3; ++k) {
            x[k] = start[k];
            x[3 + k] = start[k] + (across ? -gap : gap) * normal[k];
        }
        const auto pushed = [&](double by) {
            std::vector<double> y = x;
            for (int k = 0; k < 3; ++k) {
                y[k] += (across ? -by : by) * normal[k];
                y[3 + k] -= (across ? -by : by) * normal[k];
            }
            return y;
        };
        const std::string where = across ? "across a face: " : "within the cell: ";
        Moved_run run{pc::Moved_points_check(room), std::vector<double>(6, -1.0), &cell.recip};
        run.give({"a hair more than the room apart", false}, x, where);
        run.give({"pushed by the reach each", true}, pushed(0.999 * reach), where);
        run.give({"pushed a little more", false}, pushed(1.001 * reach), where);
        run.give({"pushed onto one point", false}, pushed(0.5 * gap), where);
    }
}
