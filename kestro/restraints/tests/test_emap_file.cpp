// CCP4/MRC map files: files laid out here byte by byte, read onto the work grid, written and
// read back, and refused when their header cannot describe the data that follow.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "kestro/restraints/emap_file.h"
#include "kestro/restraints/emap_records.h"
#include "kestro/restraints/tests/storage_strides.h"
#include "lib/tests/unit_capture.h"

namespace kestro::emap {
namespace {

using kestro::testing::exit_status_of;
using kestro::testing::Scratch_folder;
using kestro::testing::Unit_capture;

// A map file as the format lays it out: 256 header words, an extended header, the data.
struct Map_file {
    std::array<std::int32_t, 3> n{4, 3, 2}, start{0, 0, 0}, order{1, 2, 3};
    std::int32_t mode = 2, nsymbt = 0, nnote = 0;
    std::array<float, 3> cell{4, 3, 2}, angle{90, 90, 90};
    std::array<std::int32_t, 3> sampling{4, 3, 2};
    std::array<char, 4> stamp{'D', 'A', 0, 0};
    std::vector<double> values; // file order
    std::string labels;
    std::size_t cut = 0; // bytes dropped from the end

    std::string bytes() const {
        std::string h(1024, '\0');
        auto put = [&](int w, auto v) { std::memcpy(h.data() + 4 * (w - 1), &v, 4); };
        for (int a = 0; a < 3; ++a) {
            put(1 + a, n[a]);
            put(5 + a, start[a]);
            put(8 + a, sampling[a]);
            put(11 + a, cell[a]);
            put(14 + a, angle[a]);
            put(17 + a, order[a]);
        }
        put(4, mode);
        put(24, nsymbt);
        std::memcpy(h.data() + 208, "MAP ", 4);
        std::memcpy(h.data() + 212, stamp.data(), 4);
        put(56, nnote);
        std::memcpy(h.data() + 224, labels.data(), std::min<std::size_t>(labels.size(), 800));
        std::string out = h + std::string(static_cast<std::size_t>(std::max(nsymbt, 0)), 'x');
        for (const double v : values) {
            char b[8] = {};
            std::size_t len = 0;
            if (mode == 0 || mode == 5) {
                b[0] = static_cast<char>(static_cast<std::int8_t>(v)), len = 1;
            } else if (mode == 1) {
                const auto s = static_cast<std::int16_t>(v);
                std::memcpy(b, &s, 2), len = 2;
            } else {
                const auto f = static_cast<float>(v);
                const float im = 99.0f; // the imaginary part is never used
                std::memcpy(b, &f, 4);
                std::memcpy(b + 4, &im, 4);
                len = mode == 2 ? 4 : 8;
            }
            out.append(b, len);
        }
        out.resize(out.size() - cut);
        return out;
    }
    void write(const std::string& path) const { std::ofstream(path, std::ios::binary) << bytes(); }
};

struct Read_result {
    int status = -1;
    std::string log;
    Emapobject map;
};

Read_result read_map(const std::string& path, int report_unit = 6) {
    Unit_capture log(6);
    Read_result r;
    emaps.assign(1, Emapobject{});
    r.status = exit_status_of([&] { rdemap(path, 1, report_unit); });
    r.log = log.text();
    r.map = emaps[0];
    return r;
}

float at(const Emapobject& m, int i, int j, int k) {
    return m.rdata[static_cast<std::size_t>(i + m.lx * (j + m.ly * k))];
}

// Every storage order, every mode: the value stored at place p lands on the point whose
// indices along a, b, c give p with strides from the places MAPC, MAPR, MAPS assign.
TEST(MapFile, RectangularCellsEveryModeAndAxisOrder) {
    Scratch_folder dir("emap_orders");
    const std::array<std::array<int, 3>, 6> orders{
        {{1, 2, 3}, {1, 3, 2}, {2, 1, 3}, {2, 3, 1}, {3, 1, 2}, {3, 2, 1}}};
    for (const int mode : {0, 1, 2, 3, 4, 5}) {
        for (const auto& order : orders) {
            Map_file f;
            f.mode = mode;
            f.order = order;
            f.start = {-2, 5, 1};
            f.cell = {4 * 1.5f, 3 * 1.5f, 2 * 1.5f};
            const int count = 24;
            for (int p = 0; p < count; ++p)
                f.values.push_back(p % 2 ? -1 - p : p + 0.25 * (mode >= 2 && mode <= 4));
            f.write("orders.map");
            const Read_result r = read_map("orders.map");
            const std::string name = "mode " + std::to_string(mode) + " order " +
                                     std::to_string(order[0]) + std::to_string(order[1]) +
                                     std::to_string(order[2]);
            ASSERT_EQ(r.status, -1) << name << "\n" << r.log;
            const Emapobject& m = r.map;
            EXPECT_EQ((std::array<int, 3>{m.lx, m.ly, m.lz}), f.n) << name;
            EXPECT_EQ((std::array<int, 3>{m.mx, m.my, m.mz}), f.start) << name;
            EXPECT_NEAR(m.dx, 1.5, 1e-6);
            EXPECT_NEAR(m.dy, 1.5, 1e-6);
            EXPECT_NEAR(m.dz, 1.5, 1e-6);
            EXPECT_EQ(m.mode, 2);
            const std::array<int, 3> stride = testing::storage_strides(order, f.n);
            for (int k = 0; k < 2; ++k)
                for (int j = 0; j < 3; ++j)
                    for (int i = 0; i < 4; ++i) {
                        const int p = i * stride[0] + j * stride[1] + k * stride[2];
                        // The two cyclic orders read MAPC, MAPR, MAPS as the place of each
                        // axis; the strides above say the same.
                        EXPECT_NEAR(at(m, i, j, k), f.values[static_cast<std::size_t>(p)], 1e-5)
                            << name << " point " << i << " " << j << " " << k;
                    }
        }
    }
}

TEST(MapFile, SignedBytesAndShortsAndStatistics) {
    Scratch_folder dir("emap_signed");
    Map_file f;
    f.n = {2, 1, 1};
    f.sampling = {2, 1, 1};
    f.cell = {2, 1, 1};
    for (const auto& [mode, low] : {std::pair{0, -1.0}, {1, -2.0}, {5, -128.0}}) {
        f.mode = mode;
        f.values = {low, 3};
        f.write("signed.ccp4");
        const Read_result r = read_map("signed.ccp4");
        ASSERT_EQ(r.status, -1) << r.log;
        EXPECT_EQ(r.map.rdata, (std::vector<float>{float(low), 3.0f})) << "mode " << mode;
        EXPECT_DOUBLE_EQ(r.map.dmean, (low + 3) / 2);
        EXPECT_DOUBLE_EQ(r.map.dstd, std::abs(3 - low) / 2);
        EXPECT_EQ(r.map.dmin, low);
        EXPECT_EQ(r.map.dmax, 3.0);
    }
    Emapobject flat;
    flat.rdata.assign(27, 2.0f);
    mapstat(flat);
    EXPECT_EQ(flat.dmean, 2.0);
    EXPECT_EQ(flat.dstd, 0.0);
    EXPECT_EQ(flat.dmax, 2.0);
    EXPECT_EQ(flat.dmin, 2.0);
}

// Written in either flavour and read back: the same grid, spacings, first indices and values.
TEST(MapFile, WrittenMapsReadBack) {
    Scratch_folder dir("emap_write");
    Emapobject m;
    m.mapname = "built";
    m.lx = 5, m.ly = 4, m.lz = 3;
    m.mx = -3, m.my = 2, m.mz = 7;
    m.nx = 5, m.ny = 4, m.nz = 3;
    m.dx = m.dy = m.dz = 0.75;
    for (int p = 0; p < 60; ++p)
        m.rdata.push_back(std::sin(0.3f * p) * 4.0f + 1.0f);
    mapstat(m);
    for (const char* file : {"fit.mrc", "fit.map"}) {
        {
            Unit_capture log(6);
            ASSERT_EQ(exit_status_of([&] { wrtccp4(file, m, 6); }), -1);
            EXPECT_NE(log.text().find(" map object: built is written to: " + std::string(file)),
                      std::string::npos);
        }
        std::ifstream in(file, std::ios::binary);
        std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        ASSERT_EQ(bytes.size(), 1024u + 4 * 60);
        auto word = [&](int w) {
            float v;
            std::memcpy(&v, bytes.data() + 4 * (w - 1), 4);
            return v;
        };
        EXPECT_EQ(bytes.substr(208, 8), "EMAPALL ");
        if (std::string(file).find(".mrc") != std::string::npos) {
            EXPECT_FLOAT_EQ(word(50), -3 * 0.75f); // origin in Å
            EXPECT_FLOAT_EQ(word(26), 0.0f);
        } else {
            EXPECT_EQ(word(26), 1.0f); // skew matrix: identity
            EXPECT_EQ(word(30), 1.0f);
            EXPECT_EQ(word(34), 1.0f);
            EXPECT_EQ(word(50), 0.0f);
        }
        const Read_result r = read_map(file);
        ASSERT_EQ(r.status, -1) << r.log;
        EXPECT_EQ((std::array<int, 9>{r.map.lx, r.map.ly, r.map.lz, r.map.mx, r.map.my, r.map.mz,
                                      r.map.nx, r.map.ny, r.map.nz}),
                  (std::array<int, 9>{5, 4, 3, -3, 2, 7, 5, 4, 3}));
        EXPECT_NEAR(r.map.dx, 0.75, 1e-7);
        EXPECT_NEAR(r.map.dz, 0.75, 1e-7);
        ASSERT_EQ(r.map.rdata.size(), m.rdata.size());
        for (std::size_t p = 0; p < m.rdata.size(); ++p)
            EXPECT_NEAR(r.map.rdata[p], m.rdata[p], 2e-6) << file << " value " << p;
        EXPECT_NEAR(r.map.center[0], (2.5 - 3) * 0.75, 1e-12);
    }
}

// gamma = 120 degrees: every value is spread linearly over eight work-grid points, so the sum
// and the first moments in grid coordinates are those of the values at their own X, Y, Z.
TEST(MapFile, ObliqueCellKeepsSumAndMomentsAndWrapsInsideTheGrid) {
    Scratch_folder dir("emap_oblique");
    Map_file f;
    f.n = {8, 6, 3};
    f.sampling = {8, 6, 3};
    f.cell = {8 * 1.0f, 6 * 1.3f, 3 * 1.1f};
    f.angle = {90, 90, 120};
    f.values.assign(8 * 6 * 3, 0.0);
    auto place = [&](int i, int j, int k) -> double& {
        return f.values[static_cast<std::size_t>(i + 8 * (j + 6 * k))];
    };
    // Points with X inside 0 ... lx - 1: large i with small j wraps as well.
    // Values of zero sum, so the background is 0 and only these points carry weight.
    place(4, 2, 1) = 3.0;
    place(3, 1, 1) = -1.0;
    place(5, 3, 0) = -2.0;
    f.write("oblique.map");
    const Read_result r = read_map("oblique.map");
    ASSERT_EQ(r.status, -1) << r.log;
    const Emapobject& m = r.map;
    const double sa = 1.0, sb = 1.3f, sc = 1.1f, cg = std::cos(120 * 0.017453292519943295),
                 sg = std::sin(120 * 0.017453292519943295);
    EXPECT_NEAR(m.dx, sa + sb * cg, 1e-6);
    EXPECT_NEAR(m.dy, sb * sg, 1e-6);
    EXPECT_NEAR(m.dz, sc, 1e-6);
    EXPECT_EQ(m.lx, static_cast<int>(std::lround((8 * sa + 6 * sb * cg) / m.dx)));
    auto grid = [&](int i, int j, int k) {
        return std::array<double, 3>{(i * sa + j * sb * cg) / m.dx, j * sb * sg / m.dy,
                                     k * sc / m.dz};
    };
    std::array<double, 3> moment_in{}, moment_out{};
    for (const auto& [i, j, k, v] : {std::tuple{4, 2, 1, 3.0}, {3, 1, 1, -1.0}, {5, 3, 0, -2.0}}) {
        const auto xyz = grid(i, j, k);
        for (int a = 0; a < 3; ++a)
            moment_in[a] += v * xyz[a];
    }
    double sum = 0;
    for (int k = 0; k < m.lz; ++k)
        for (int j = 0; j < m.ly; ++j)
            for (int i = 0; i < m.lx; ++i) {
                const double v = at(m, i, j, k);
                sum += v;
                moment_out[0] += v * i, moment_out[1] += v * j, moment_out[2] += v * k;
            }
    EXPECT_NEAR(sum, 0.0, 1e-5);
    for (int a = 0; a < 3; ++a)
        EXPECT_NEAR(moment_out[a], moment_in[a], 1e-4) << "axis " << a;

    // Small i, large j: X < 0, its share goes to the far end of x.
    f.values.assign(8 * 6 * 3, 0.0);
    place(0, 5, 0) = 4.0;
    place(4, 0, 0) = -4.0;
    f.write("wrap.map");
    const Read_result w = read_map("wrap.map");
    ASSERT_EQ(w.status, -1) << w.log;
    const auto xyz = grid(0, 5, 0);
    ASSERT_LT(xyz[0], 0.0);
    const int x0 = static_cast<int>(std::floor(xyz[0])) + w.map.lx;
    double far = 0;
    for (int i : {x0, (x0 + 1) % w.map.lx})
        for (int j = 0; j < w.map.ly; ++j)
            far += at(w.map, i, j, 0) + at(w.map, i, j, 1);
    EXPECT_NEAR(far, 4.0, 1e-5);
}

TEST(MapFile, ExtendedHeaderIsSkippedAndHeaderIsReported) {
    Scratch_folder dir("emap_ext");
    Map_file f;
    f.nsymbt = 80;
    f.nnote = 2;
    f.labels = std::string("first note") + std::string(70, ' ') + std::string(80, ' ');
    for (int p = 0; p < 24; ++p)
        f.values.push_back(p);
    f.write("ext.mrc");
    const Read_result r = read_map("ext.mrc");
    ASSERT_EQ(r.status, -1) << r.log;
    for (int p = 0; p < 24; ++p)
        EXPECT_EQ(r.map.rdata[static_cast<std::size_t>(p)], p);
    const std::string expected_lines[] = {
        " ------------------EMAP IMAGE    1 INPUT ---------------\nmap file: ext.mrc is read "
        "from unit:   99\n",
        " LX, LY, LZ              =        4       3       2\n",
        " ISPG,NSYMBT=        0      80\n",
        " MACHST                  = DA  \n",
        " NOTES  1: first note",
        " DATA POINT NUMBER       =       24\n",
    };
    for (const std::string& line : expected_lines)
        EXPECT_NE(r.log.find(line), std::string::npos) << line << "\n" << r.log;
    EXPECT_EQ(r.log.find(" NOTES  2"), std::string::npos);
    f.nnote = 0;
    f.write("ext.mrc");
    EXPECT_EQ(read_map("ext.mrc").log.find("NOTES"), std::string::npos);
}

TEST(MapFile, AsciiMaskRemovesUnprintableBytes) {
    std::array<char, 6> t{'A', '\0', '\xC3', 'B', 'C', '\x01'};
    asciimask(t);
    EXPECT_EQ(std::string(t.data(), 6), std::string("ABC\x01  "));
}

// A refused header stops before anything is sized from it, naming the file and the field.
TEST(MapFile, RefusedFilesStopNamingTheField) {
    Scratch_folder dir("emap_refused");
    struct Case {
        const char* name;
        std::function<void(Map_file&)> change;
        std::string file;
        std::string message;
    };
    const std::string head = " readccp4: map file bad.mrc: ";
    const Case cases[] = {
        {"mode 6", [](Map_file& f) { f.mode = 6; }, "bad.mrc",
         head + "MODE = 6 is not one of 0 to 5\n"},
        {"byte-swapped extents", [](Map_file& f) { f.n[0] = 0x04000000; }, "bad.mrc",
         head + "holds 1120 bytes; header, extended header (0) and data of mode 2 need"},
        {"zero extent", [](Map_file& f) { f.n[1] = 0; }, "bad.mrc",
         head + "extents NC, NR, NS = 4 0 2 must be positive\n"},
        {"zero sampling", [](Map_file& f) { f.sampling[2] = 0; }, "bad.mrc",
         head + "sampling NX, NY, NZ = 4 3 0 must be positive\n"},
        {"negative cell", [](Map_file& f) { f.cell[0] = -4; }, "bad.mrc",
         head + "the cell gives a spacing a/NX = -1 (must be positive)\n"},
        {"flat cell", [](Map_file& f) { f.angle[2] = 180; }, "bad.mrc",
         head + "the cell gives a spacing d"},
        {"negative NSYMBT", [](Map_file& f) { f.nsymbt = -8; }, "bad.mrc",
         head + "NSYMBT = -8 is negative\n"},
        {"short file", [](Map_file& f) { f.cut = 1; }, "bad.mrc",
         head + "holds 1119 bytes; header, extended header (0) and data of mode 2 need 1120\n"},
        {"short header", [](Map_file& f) { f.cut = 200; }, "bad.mrc",
         head + "holds 920 bytes, less than its 1024-byte header\n"},
        {"too oblique",
         [](Map_file& f) {
             f.angle = {90, 90, 179.99f};
             f.cell = {4, 3 * 0.999f, 2};
         },
         "bad.mrc", head + "the cell gives a work grid of"},
        {"non-finite value", [](Map_file& f) { f.values[5] = NAN; }, "bad.mrc",
         head + "value 6 is not a finite number\n"},
        {"unknown extension", [](Map_file&) {}, "bad.dat",
         " Constraint map format is not supported: bad.dat\n"},
    };
    for (const Case& c : cases) {
        Map_file f;
        f.values.assign(24, 1.0);
        c.change(f);
        f.write(c.file);
        const Read_result r = read_map(c.file);
        EXPECT_EQ(r.status, 1) << c.name;
        EXPECT_NE(r.log.find(c.message), std::string::npos) << c.name << "\n" << r.log;
        EXPECT_TRUE(r.map.rdata.empty()) << c.name;
    }
    const Read_result missing = read_map("absent.map");
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.log.find(" readccp4: map file absent.map: cannot be opened"),
              std::string::npos)
        << missing.log;
}

TEST(MapFile, BlankNameOnlySetsTheName) {
    const Read_result r = read_map("");
    EXPECT_EQ(r.status, -1);
    EXPECT_TRUE(r.map.mapname.blank());
    EXPECT_TRUE(r.map.rdata.empty());
}

} // namespace
} // namespace kestro::emap
