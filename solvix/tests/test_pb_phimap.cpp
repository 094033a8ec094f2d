// The potential maps: the text table's line counts and header, the binary map's records and
// their markers read back, the OpenDX field, and an unknown form.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "lib/tests/unit_capture.h"
#include "lib/units.h"
#include "solvix/pb_phimap.h"
#include "solvix/poisson_boltzmann.h"

namespace {

using namespace kestro;
using namespace kestro::poisson_boltzmann;
using kestro::testing::Unit_capture;

// Checks the files pb_write_phimap produces, and the names phimap_name gives, against values known
// in advance. A test that writes builds a cubic Map, calls the writer with a form number (0
// binary, 1 text, 2 OpenDX) while unit 6 is captured, then compares the log line and what lies on
// disk. The Map must be filled before the call, since the writer takes its grid, origin, centre
// and potential from lv and its target from file.
struct Map {
    std::vector<double> phi;
    Phimap_level lv;
    std::string file;
    Map(int n, const char* name) : phi(static_cast<std::size_t>(n) * n * n) {
        // The offset makes point 0 hold 0.25 rather than 0, so a missing unit factor would show
        // even in the first value.
        for (std::size_t p = 0; p < phi.size(); ++p)
            phi[p] = 1000.0 * std::sin(0.001 * double(p)) + 0.25;
        lv.g = {n, n, n};
        lv.h = 0.5;
        lv.gox = -8.25;
        lv.goy = -7.5;
        lv.goz = 1.0;
        lv.cx = 1.5;
        lv.cy = -2.0;
        lv.cz = 3.25;
        lv.phi = phi;
        file = kestro::testing::temp_path(name);
    }
    std::string text() const {
        // Binary mode keeps the bytes as written; newline translation on some platforms would
        // shift the record lengths that BinaryRecords walks.
        std::ifstream in(file, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
};

// An empty line that ends in a newline still counts as an entry, which TextTable needs for its n =
// 6 case.
std::vector<std::string> lines_of(const std::string& s) {
    std::vector<std::string> out;
    std::istringstream in(s);
    for (std::string l; std::getline(in, l);)
        out.push_back(l);
    return out;
}

TEST(Phimap, Names) {
    EXPECT_EQ(phimap_name(0), "solvix_phi.phi");
    EXPECT_EQ(phimap_name(1), "solvix_phi.phi");
    EXPECT_EQ(phimap_name(2), "solvix_phi.dx");
    // A negative form still gets a name, the .dx one.
    EXPECT_EQ(phimap_name(-1), "solvix_phi.dx");
}

TEST(Phimap, TextTable) {
    // Six values go on a line. 65^3 = 274625 gives 45770 full lines and 5 values over; 6^3 = 216
    // gives exactly 36 lines, and the closing line is then present but empty.
    struct Case {
        int n;
        std::size_t full;
        std::size_t last_values;
    } cases[] = {{65, 45770, 5}, {6, 36, 0}};
    for (const auto& c : cases) {
        Map m(c.n, "phi.txt");
        Unit_capture log(6);
        pb_write_phimap(1, m.lv, m.file);
        EXPECT_EQ(log.text(), "writing potential map in velmo format\n");
        const auto l = lines_of(m.text());
        ASSERT_EQ(l.size(), 8 + 2 + c.full + 1) << c.n;
        EXPECT_EQ(l[0], "# the following data is provided:");
        EXPECT_EQ(l[6], "# grid coordinates: xg = gox + h*i; ");
        EXPECT_EQ(l[8], "  5.00000000E-01 -8.25000000E+00 -7.50000000E+00  1.00000000E+00");
        // Each dimension is right-aligned in 8 columns, so a one-digit n takes 7 blanks and 65
        // takes 6.
        const std::string i8 = std::string(c.n < 10 ? 7 : 6, ' ') + std::to_string(c.n);
        EXPECT_EQ(l[9], i8 + i8 + i8);
        for (std::size_t k = 10; k < 10 + c.full; ++k)
            ASSERT_EQ(l[k].size(), 108u) << "line " << k;
        EXPECT_EQ(l.back().size(), 18 * c.last_values);
        // The first value in kcal/(mol e).
        EXPECT_NEAR(std::stod(l[10].substr(0, 18)), m.phi[0] * frcfac, 1e-8);
    }
}

TEST(Phimap, BinaryRecords) {
    Map m(9, "phi.bin");
    Unit_capture log(6);
    pb_write_phimap(0, m.lv, m.file);
    EXPECT_EQ(log.text(), "writing potential map in delphi format\n");
    const std::string s = m.text();
    std::size_t at = 0;
    std::vector<std::string> rec;
    // Each record is framed by its byte length as a 4-byte integer before and after the payload,
    // so one step is 8 bytes plus the payload.
    while (at < s.size()) {
        std::int32_t head = 0, tail = 0;
        ASSERT_LE(at + 4, s.size());
        std::memcpy(&head, s.data() + at, 4);
        // Checked before the payload and tail are read, so a wrong length fails here instead of
        // reading past the end.
        ASSERT_LE(at + 8 + std::size_t(head), s.size());
        rec.push_back(s.substr(at + 4, std::size_t(head)));
        std::memcpy(&tail, s.data() + at + 4 + head, 4);
        EXPECT_EQ(head, tail);
        at += 8 + std::size_t(head);
    }
    ASSERT_EQ(rec.size(), 5u);
    EXPECT_EQ(rec[0], " start of phimap    ");
    EXPECT_EQ(rec[1], " potential ------ VELMO SOLVIX ------ phimap in kT/e (0.593kcal/mol-e)");
    ASSERT_EQ(rec[2].size(), 4u * 729);
    float v[729];
    std::memcpy(v, rec[2].data(), sizeof v);
    for (int p : {0, 17, 728})
        EXPECT_EQ(v[p], static_cast<float>(m.phi[std::size_t(p)] * frcfac / 0.593)) << p;
    EXPECT_EQ(rec[3], " end of phimap  ");
    ASSERT_EQ(rec[4].size(), 20u);
    float f[4];
    std::int32_t xm = 0;
    std::memcpy(f, rec[4].data(), 16);
    std::memcpy(&xm, rec[4].data() + 16, 4);
    // The scale is stored as grid points per length, 1 / h = 1 / 0.5 = 2, followed by the centre
    // and the points per side.
    EXPECT_EQ(f[0], 2.0f);
    EXPECT_EQ(f[1], 1.5f);
    EXPECT_EQ(f[2], -2.0f);
    EXPECT_EQ(f[3], 3.25f);
    EXPECT_EQ(xm, 9);
}

TEST(Phimap, OpenDxField) {
    Map m(4, "phi.dx");
    Unit_capture log(6);
    pb_write_phimap(2, m.lv, m.file);
    EXPECT_EQ(log.text(), "writing potential map in dx format\n");
    const auto l = lines_of(m.text());
    ASSERT_GT(l.size(), 7u);
    EXPECT_EQ(l[0], "object 1 class gridpositions counts    4    4    4");
    // The origin is the first grid point, one spacing past gox, goy and goz: -8.25 + 0.5 = -7.75.
    EXPECT_EQ(l[1], "origin  -7.7500  -7.0000   1.5000");
    EXPECT_NE(m.text().find("Electrostatic Potential"), std::string::npos);
    EXPECT_FALSE(units::is_open(64));
}

TEST(Phimap, UnknownFormWritesNothing) {
    Map m(4, "phi.none");
    Unit_capture log(6);
    pb_write_phimap(3, m.lv, m.file);
    EXPECT_EQ(log.text(),
              "SOLVIX Warning, unrecognizable phimap output format.\nNo phimap will be written "
              "out.\n");
    EXPECT_FALSE(std::ifstream(m.file).good());
}

} // namespace
