// Atoms and maps: PDB lines made into maps, moved copies of maps, and fitted atoms moved back or
// written as PDB lines and read again.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "kestro/restraints/emap_atoms.h"
#include "kestro/restraints/emap_build.h"
#include "kestro/restraints/emap_file.h"
#include "kestro/restraints/emap_records.h"
#include "lib/tests/unit_capture.h"
#include "lib/units.h"

namespace kestro::emap {
namespace {

using kestro::testing::exit_status_of;
using kestro::testing::Scratch_folder;
using kestro::testing::Unit_capture;

void write_text(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

float at(const Emapobject& m, int i, int j, int k) {
    return m.rdata[static_cast<std::size_t>(i + m.lx * (j + m.ly * k))];
}

// A column-major rotation from z-x-z Euler angles.
std::array<double, 9> rotation(double phi, double theta, double psi) {
    const auto rz = [](double a) {
        return std::array<double, 9>{std::cos(a), std::sin(a), 0, -std::sin(a), std::cos(a), 0,
                                     0,           0,           1};
    };
    const std::array<double, 9> rx{
        1, 0, 0, 0, std::cos(theta), std::sin(theta), 0, -std::sin(theta), std::cos(theta)};
    const auto mul = [](const std::array<double, 9>& a, const std::array<double, 9>& b) {
        std::array<double, 9> c{};
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                for (int k = 0; k < 3; ++k)
                    c[static_cast<std::size_t>(i + 3 * j)] +=
                        a[static_cast<std::size_t>(i + 3 * k)] *
                        b[static_cast<std::size_t>(k + 3 * j)];
        return c;
    };
    return mul(rz(phi), mul(rx, rz(psi)));
}

// Columns 1-80 of an ATOM or HETATM line, laid out by hand.
std::string pdb(const char* record, int serial, const char* name, const char* res, double x,
                double y, double z) {
    char b[96];
    std::snprintf(b, sizeof b, "%-6s%5d %-4s %3s A   1    %8.3f%8.3f%8.3f  1.00  0.00", record,
                  serial, name, res, x, y, z);
    return b;
}

TEST(PdbAtoms, LineRules) {
    Scratch_folder dir("emap_pdb_lines");
    const std::string line44 = pdb("ATOM", 9, " N  ", "GLY", 7.5, 8.25, 9.0).substr(0, 44);
    const std::string line43 = pdb("ATOM", 10, " N  ", "GLY", 7.5, 8.25, 9.0).substr(0, 43);
    const std::string text =
        "REMARK  a structure\n" + pdb("ATOM", 1, " CA ", "ALA", 1.5, -2.25, 3) + "\n" +
        pdb("HETATM", 2, "ZN", " ZN", -4, 5, 6.125) + "\n" +
        pdb("ATOM1", 3, " CA ", "ALA", 0, 0, 0) + "\n" + pdb("ATOMXX", 4, " CA ", "ALA", 0, 0, 0) +
        "\n" + pdb("ATOM", 5, "CAL1", "CAL", 0.5, 0.5, 0.5) + "\r\n" +
        pdb("ATOM", 6, " OS ", "SUG", 1, 2, 3) + std::string(40, 'x') + "\n" + line44 + "\n" +
        line43 + "\nTER\nEND\n";
    write_text("lines.pdb", text);
    Pdb_atoms atoms;
    ASSERT_EQ(exit_status_of([&] { atoms = read_pdb_atoms("lines.pdb"); }), -1);
    struct Expected {
        const char* name;
        double mass;
        std::array<double, 3> x;
    };
    const std::vector<Expected> expected{
        {"CA", 12.01, {1.5, -2.25, 3}},  {"ZN", 1.008, {-4, 5, 6.125}},
        {"CAL1", 40.0, {0.5, 0.5, 0.5}}, {"OS", 16.0, {1, 2, 3}},
        {"N", 14.01, {7.5, 8.2, 0}}, // 44 columns: y cut to "   8.2", z blank
    };
    ASSERT_EQ(atoms.name.size(), expected.size());
    ASSERT_EQ(atoms.crd.size(), 3 * expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(atoms.name[i].str(), expected[i].name) << i;
        EXPECT_EQ(atoms.mass[i], expected[i].mass) << expected[i].name;
        for (std::size_t a = 0; a < 3; ++a)
            EXPECT_DOUBLE_EQ(atoms.crd[3 * i + a], expected[i].x[a]) << expected[i].name << a;
    }
}

// A PDB name routes to the atoms' mass map at the resolution of the last body using the map;
// below 0.1 (a boundary-map request among them) it is 2.
TEST(PdbAtoms, MapOfAPdbFileIsTheMassMapOfItsAtoms) {
    Scratch_folder dir("emap_pdb_map");
    write_text("two.pdb", pdb("ATOM", 1, " CA ", "ALA", 1.5, -2.25, 3) + "\n" +
                              pdb("ATOM", 2, " O  ", "ALA", 2.5, -1.0, 3.5) + "\nEND\n");
    const std::vector<double> mass{12.01, 16.0}, crd{1.5, -2.25, 3, 2.5, -1.0, 3.5};
    for (const double last : {1.5, 0.05, -3.0}) {
        emrigs.assign(3, Emaprigid{});
        emrigs[0].mapid = 1, emrigs[0].resolution = 9.0;
        emrigs[1].mapid = 2, emrigs[1].resolution = 4.0;
        emrigs[2].mapid = 1, emrigs[2].resolution = last;
        const double used = last < 0.1 ? 2.0 : last;
        emaps.assign(2, Emapobject{});
        ASSERT_EQ(exit_status_of([&] { cor2map(2, used, mass, crd, 0); }), -1);
        ASSERT_EQ(exit_status_of([] { rdemap("two.pdb", 1, 0); }), -1) << last;
        const Emapobject &got = emaps[0], &want = emaps[1];
        EXPECT_FLOAT_EQ(got.dx, 2 * used / 6) << last;
        EXPECT_EQ((std::array<int, 6>{got.mx, got.my, got.mz, got.lx, got.ly, got.lz}),
                  (std::array<int, 6>{want.mx, want.my, want.mz, want.lx, want.ly, want.lz}));
        EXPECT_EQ(got.rdata, want.rdata) << last;
        EXPECT_EQ(got.mapname.str(), "two.pdb");
    }
    emrigs.clear();
}

TEST(PdbAtoms, RefusedFilesStopNamingTheFileAndLine) {
    Scratch_folder dir("emap_pdb_refused");
    struct Case {
        const char* name;
        std::string text;
        std::string message;
    };
    const std::string good = pdb("ATOM", 1, " CA ", "ALA", 1, 2, 3) + "\n";
    std::string bad_serial = pdb("ATOM", 2, " CA ", "ALA", 1, 2, 3);
    bad_serial.replace(6, 5, "A0000");
    std::string bad_x = pdb("ATOM", 3, " CA ", "ALA", 1, 2, 3);
    bad_x.replace(30, 8, "   1.2.3");
    std::string huge = pdb("ATOM", 4, " CA ", "ALA", 1, 2, 3);
    huge.replace(38, 8, "1.0E+300");
    const Case cases[] = {
        {"no atoms", "REMARK nothing\nATOM short\nEND\n",
         " pdb2map: PDB file bad.pdb holds no ATOM or HETATM lines to make map 1 from\n"},
        {"unreadable serial", good + bad_serial + "\n",
         " pdb2map: PDB file bad.pdb line 2: ffmt: "},
        {"unreadable coordinate", good + bad_x + "\n", " pdb2map: PDB file bad.pdb line 2: ffmt: "},
        {"coordinate beyond single precision", good + good + huge + "\n",
         " pdb2map: PDB file bad.pdb line 3: the y coordinate is not a finite single-precision "
         "number\n"},
    };
    for (const Case& c : cases) {
        write_text("bad.pdb", c.text);
        emaps.assign(1, Emapobject{});
        Unit_capture log(6);
        EXPECT_EQ(exit_status_of([] { rdemap("bad.pdb", 1, 0); }), 1) << c.name;
        EXPECT_NE(log.text().find(c.message), std::string::npos) << c.name << "\n" << log.text();
        EXPECT_TRUE(emaps[0].rdata.empty()) << c.name;
    }
    Unit_capture log(6);
    EXPECT_EQ(exit_status_of([] { pdb2map("absent.pdb", 1, 2.0, 0); }), 1);
    EXPECT_NE(log.text().find(" pdb2map: PDB file absent.pdb cannot be opened"), std::string::npos)
        << log.text();
}

// A map with distinct values on an even grid, so its centre lies on a grid point.
Emapobject ramp_map() {
    Emapobject m;
    m.lx = 6, m.ly = 6, m.lz = 4;
    m.mx = -3, m.my = 2, m.mz = 0;
    m.nx = m.lx, m.ny = m.ly, m.nz = m.lz;
    m.dx = m.dy = m.dz = 0.5;
    m.center = {(m.lx / 2.0 + m.mx) * m.dx, (m.ly / 2.0 + m.my) * m.dy, (m.lz / 2.0 + m.mz) * m.dz};
    m.mapname = "ramp.mrc";
    for (int k = 0; k < m.lz; ++k)
        for (int j = 0; j < m.ly; ++j)
            for (int i = 0; i < m.lx; ++i)
                m.rdata.push_back(static_cast<float>(1 + i + 10 * j + 100 * k));
    mapstat(m);
    return m;
}

TEST(MapCast, IdentityReproducesAReadMap) {
    Scratch_folder dir("emap_cast_identity");
    emaps.assign(1, Emapobject{});
    ASSERT_EQ(exit_status_of([] { wrtccp4("ramp.mrc", ramp_map(), 0); }), -1);
    ASSERT_EQ(exit_status_of([] { rdemap("ramp.mrc", 1, 0); }), -1);
    const Emapobject read = emaps[0];
    Emapobject out;
    ASSERT_EQ(exit_status_of([&] {
                  mapcast(out, read, {0, 0, 0}, {1, 0, 0, 0, 1, 0, 0, 0, 1}, 0);
              }),
              -1);
    EXPECT_EQ((std::array<int, 6>{out.mx, out.my, out.mz, out.lx, out.ly, out.lz}),
              (std::array<int, 6>{read.mx, read.my, read.mz, read.lx, read.ly, read.lz}));
    ASSERT_EQ(out.rdata.size(), read.rdata.size());
    for (std::size_t p = 0; p < out.rdata.size(); ++p)
        EXPECT_NEAR(out.rdata[p], read.rdata[p], 1e-4) << p;
    EXPECT_NEAR(out.dmean, read.dmean, 1e-3);
    EXPECT_NEAR(out.dstd, read.dstd, 1e-3);
    EXPECT_EQ(out.dmin, read.dmin);
    EXPECT_EQ(out.dmax, read.dmax);
    EXPECT_EQ(out.mapname.str(), "ramp.mrc");
}

// Moves that take grid points onto grid points: a quarter turn about z and a shift by whole
// spacings. Each new point holds the input's value at the point it came from.
TEST(MapCast, GridMovesCarryValuesWithThePoints) {
    const Emapobject in = ramp_map();
    struct Case {
        const char* name;
        std::array<double, 3> tran;
        std::array<double, 9> rot;
    };
    const Case cases[] = {
        {"quarter turn about z", {0, 0, 0}, {0, 1, 0, -1, 0, 0, 0, 0, 1}},
        {"shift by whole spacings", {1.0, -0.5, 1.5}, {1, 0, 0, 0, 1, 0, 0, 0, 1}},
        {"half turn about x and a shift", {0.5, 0, -1}, {1, 0, 0, 0, -1, 0, 0, 0, -1}},
    };
    for (const Case& c : cases) {
        Emapobject out = in; // moved in place
        ASSERT_EQ(exit_status_of([&] { mapcast(out, out, c.tran, c.rot, 0); }), -1) << c.name;
        ASSERT_EQ(static_cast<int>(out.rdata.size()), out.lx * out.ly * out.lz) << c.name;
        EXPECT_EQ(out.lx * out.ly * out.lz, in.lx * in.ly * in.lz) << c.name;
        int checked = 0;
        for (int k = 0; k < out.lz; ++k)
            for (int j = 0; j < out.ly; ++j)
                for (int i = 0; i < out.lx; ++i) {
                    const std::array<double, 3> p{(out.mx + i) * out.dx, (out.my + j) * out.dy,
                                                  (out.mz + k) * out.dz};
                    std::array<double, 3> q{};
                    for (int a = 0; a < 3; ++a)
                        for (int b = 0; b < 3; ++b)
                            q[a] += c.rot[static_cast<std::size_t>(b + 3 * a)] *
                                    (p[b] - in.center[b] - c.tran[b]);
                    const std::array<long, 3> src{
                        std::lround((q[0] + in.center[0]) / in.dx) - in.mx,
                        std::lround((q[1] + in.center[1]) / in.dy) - in.my,
                        std::lround((q[2] + in.center[2]) / in.dz) - in.mz};
                    if (src[0] < 0 || src[0] >= in.lx || src[1] < 0 || src[1] >= in.ly ||
                        src[2] < 0 || src[2] >= in.lz)
                        continue;
                    ++checked;
                    EXPECT_NEAR(at(out, i, j, k),
                                at(in, static_cast<int>(src[0]), static_cast<int>(src[1]),
                                   static_cast<int>(src[2])),
                                1e-4)
                        << c.name << " at " << i << " " << j << " " << k;
                }
        EXPECT_GT(checked, out.lx * out.ly * out.lz / 2) << c.name;
    }
}

// B-spline weights add up to one, so a flat map stays flat under any move and either order.
TEST(MapCast, FlatMapStaysFlat) {
    Emapobject in = ramp_map();
    std::fill(in.rdata.begin(), in.rdata.end(), 2.0f);
    mapstat(in);
    for (const double resolution : {0.0, 2.0}) {
        Emapobject out;
        ASSERT_EQ(exit_status_of([&] {
                      mapcast(out, in, {0.3, -0.2, 0.7}, rotation(0.4, 1.1, -0.3), resolution);
                  }),
                  -1);
        for (const float v : out.rdata)
            ASSERT_NEAR(v, 2.0f, 1e-5) << resolution;
        EXPECT_NEAR(out.dmean, 2.0, 1e-5);
        EXPECT_NEAR(out.dstd, 0.0, 1e-3);
        EXPECT_EQ(out.mode, 2);
    }
}

TEST(MapCast, RefusedMovesStopNamingTheMap) {
    Emapobject thin;
    thin.mapname = "thin.map";
    thin.lx = thin.ly = thin.lz = 1;
    thin.dx = 10, thin.dy = 0.1, thin.dz = 1;
    thin.rdata = {1.0f};
    Emapobject empty;
    empty.mapname = "empty.map";
    const std::array<double, 9> identity{1, 0, 0, 0, 1, 0, 0, 0, 1};
    struct Case {
        const char* name;
        const Emapobject& in;
        std::array<double, 3> tran;
        std::array<double, 9> rot;
        std::string message;
    };
    const Case cases[] = {
        {"no values",
         empty,
         {0, 0, 0},
         identity,
         " mapcast: map empty.map: the map to move holds no grid of values\n"},
        {"non-finite translation",
         thin,
         {0, NAN, 0},
         identity,
         " mapcast: map thin.map: the translation is not finite\n"},
        {"a turn that leaves no point along x",
         thin,
         {0, 0, 0},
         {0, 1, 0, -1, 0, 0, 0, 0, 1},
         " mapcast: map thin.map: the moved map has no points along x\n"},
    };
    for (const Case& c : cases) {
        Unit_capture log(6);
        Emapobject out;
        EXPECT_EQ(exit_status_of([&] { mapcast(out, c.in, c.tran, c.rot, 0); }), 1) << c.name;
        EXPECT_NE(log.text().find(c.message), std::string::npos) << c.name << "\n" << log.text();
    }
}

// Two residues of five atoms.
struct Small_system {
    std::vector<double> crd{0.5, 1.0,  -2.0, 3.25, -1.5,  0.75, -4.0, 2.5,
                            1.0, 10.0, -3.5, 6.0,  -7.25, 8.0,  -9.5};
    std::vector<Word4> names{" N  ", " CA ", "HG1 ", "CL", " OXT"};
    std::vector<Word4> labels{"GLU ", "WAT"};
    std::vector<std::int32_t> pointers{1, 4, 6};
    Fit_atoms view() { return {crd, names, labels, pointers}; }
};

TEST(FitAtoms, MovedBackThenForwardRestoresThePositions) {
    Small_system s;
    const std::vector<double> start = s.crd;
    Body_transform t;
    t.center = {1.0, -0.5, 2.0};
    t.tran = {0.7, -1.2, 3.3};
    t.rot = rotation(0.8, -0.6, 2.1);
    const std::vector<std::int32_t> idx{4, 2, 2, 5};
    ASSERT_EQ(exit_status_of([&] { transcrd(s.view(), idx, t); }), -1);
    for (std::size_t i = 1; i <= 5; ++i) {
        const double* x = s.crd.data() + 3 * (i - 1);
        const bool moved = i == 2 || i == 4 || i == 5;
        for (std::size_t a = 0; a < 3; ++a) {
            // Forward: R (x' - c) + c + t.
            double f = t.center[a] + t.tran[a];
            for (std::size_t b = 0; b < 3; ++b)
                f += t.rot[a + 3 * b] * (x[b] - t.center[b]);
            EXPECT_NEAR(moved ? f : x[a], start[3 * (i - 1) + a], 1e-12) << i << " " << a;
        }
        if (moved) {
            EXPECT_GT(std::fabs(x[0] - start[3 * (i - 1)]), 1e-3) << i;
        }
    }
    const std::vector<std::int32_t> outside{6};
    Unit_capture log(6);
    EXPECT_EQ(exit_status_of([&] { transcrd(s.view(), outside, t); }), 1);
    EXPECT_NE(log.text().find(" transcrd: atom number 6 is not among the 5 atoms\n"),
              std::string::npos)
        << log.text();
}

TEST(FitAtoms, WrittenPdbLinesReadBackToTheMovedPositions) {
    Scratch_folder dir("emap_fit_pdb");
    Small_system s;
    Body_transform t;
    t.center = {1.0, -0.5, 2.0};
    t.tran = {0.25, 0.5, -1.0};
    t.rot = rotation(0.3, 0.9, -1.4);
    const std::vector<std::int32_t> idx{5, 1, 4, 2};
    ASSERT_TRUE(units::open(99, "fit.pdb", units::Status::replace, units::Form::formatted,
                            units::Position::rewind));
    ASSERT_EQ(exit_status_of([&] { wrtfitpdb(99, s.view(), idx, t); }), -1);
    units::close(99);
    std::ifstream in("fit.pdb");
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);)
        lines.push_back(l);
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines.front(), "REMARK  Written by Velmo 14, KESTRO, EMAP");
    EXPECT_EQ(lines.back(), "END");
    // Columns: serial 7-11, name 13-16, residue name right-adjusted 18-21, number 23-26.
    EXPECT_EQ(lines[1].substr(0, 30), "ATOM      1  N    GLU    1    ");
    EXPECT_EQ(lines[3].substr(0, 30), "ATOM      4 CL    WAT    2    ");
    EXPECT_EQ(lines[4].substr(0, 30), "ATOM      5  OXT  WAT    2    ");
    for (std::size_t l = 1; l <= 4; ++l)
        EXPECT_EQ(lines[l].size(), 54u) << l;
    Pdb_atoms back;
    ASSERT_EQ(exit_status_of([&] { back = read_pdb_atoms("fit.pdb"); }), -1);
    const std::vector<std::size_t> order{1, 2, 4, 5}; // residue order, not the listed order
    ASSERT_EQ(back.name.size(), order.size());
    for (std::size_t n = 0; n < order.size(); ++n) {
        const auto want = t.inverse(s.crd.data() + 3 * (order[n] - 1));
        EXPECT_EQ(back.name[n], Word4(trim(s.names[order[n] - 1].view()))) << n;
        for (std::size_t a = 0; a < 3; ++a)
            EXPECT_NEAR(back.crd[3 * n + a], want[a], 0.0005 + 1e-9) << n << " " << a;
    }
    EXPECT_EQ(s.crd, Small_system{}.crd); // the positions themselves are not moved
}

} // namespace
} // namespace kestro::emap
