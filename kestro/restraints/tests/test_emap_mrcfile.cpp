// Map files against an independent reader and writer of the format (Debian python3-mrcfile):
// its files read by us, ours opened by it.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "kestro/restraints/emap_file.h"
#include "kestro/restraints/emap_records.h"
#include "kestro/restraints/tests/storage_strides.h"
#include "lib/process_runner.h"
#include "lib/tests/unit_capture.h"

namespace kestro::emap {
namespace {

using kestro::testing::exit_status_of;
using kestro::testing::Scratch_folder;
using kestro::testing::Unit_capture;

const std::string script =
    std::string(KESTRO_TEST_DATA) + "/../../kestro/restraints/tests/mrcfile_cross.py";

bool run_helper(const std::vector<std::string>& args, const std::string& out) {
    process_runner::Command c;
    c.argv = {"/usr/bin/python3", script};
    c.argv.insert(c.argv.end(), args.begin(), args.end());
    c.stdout_path = out;
    c.stderr_path = "helper.err";
    const process_runner::Result r = process_runner::run(c);
    std::ifstream err("helper.err");
    const std::string text{std::istreambuf_iterator<char>(err), std::istreambuf_iterator<char>()};
    EXPECT_TRUE(r.succeeded()) << r.error << "\n" << text;
    return r.succeeded();
}

TEST(MrcfileCross, ItsMapsInEveryModeAndAxisOrderReadPointForPoint) {
    Scratch_folder dir("emap_mrcfile_in");
    ASSERT_TRUE(run_helper({"write", "."}, "helper.out"));
    const std::array<std::array<int, 3>, 6> orders{
        {{1, 2, 3}, {1, 3, 2}, {2, 1, 3}, {2, 3, 1}, {3, 1, 2}, {3, 2, 1}}};
    const std::array<int, 3> n{4, 3, 2};
    for (const int mode : {0, 1, 2, 4})
        for (const auto& o : orders) {
            const std::string name = "m" + std::to_string(mode) + "_o" + std::to_string(o[0]) +
                                     std::to_string(o[1]) + std::to_string(o[2]);
            std::ifstream txt(name + ".txt");
            std::vector<double> values;
            for (double v; txt >> v;)
                values.push_back(v);
            ASSERT_EQ(values.size(), 24u) << name;
            emaps.assign(1, Emapobject{});
            Unit_capture log(6);
            ASSERT_EQ(exit_status_of([&] { rdemap(name + ".mrc", 1, 0); }), -1) << name << "\n"
                                                                                << log.text();
            const Emapobject& m = emaps[0];
            EXPECT_EQ((std::array<int, 6>{m.lx, m.ly, m.lz, m.mx, m.my, m.mz}),
                      (std::array<int, 6>{4, 3, 2, -2, 5, 1}))
                << name;
            EXPECT_NEAR(m.dx, 1.5, 1e-6) << name;
            const std::array<int, 3> stride = testing::storage_strides(o, n);
            for (int k = 0; k < 2; ++k)
                for (int j = 0; j < 3; ++j)
                    for (int i = 0; i < 4; ++i)
                        EXPECT_NEAR(m.rdata[static_cast<std::size_t>(i + 4 * (j + 3 * k))],
                                    values[static_cast<std::size_t>(i * stride[0] + j * stride[1] +
                                                                    k * stride[2])],
                                    1e-5)
                            << name << " point " << i << " " << j << " " << k;
        }
}

TEST(MrcfileCross, OurMapsInBothFlavoursOpenWithTheirValues) {
    Scratch_folder dir("emap_mrcfile_out");
    Emapobject m;
    m.mapname = "ours";
    m.lx = 5, m.ly = 3, m.lz = 2;
    m.mx = -4, m.my = 0, m.mz = 3;
    m.nx = 10, m.ny = 6, m.nz = 4;
    m.dx = m.dy = m.dz = 1.25;
    for (int p = 0; p < 30; ++p)
        m.rdata.push_back(0.5f * static_cast<float>(p * p % 7) - 1.0f);
    mapstat(m);
    for (const std::string file : {"ours.mrc", "ours.map"}) {
        ASSERT_EQ(exit_status_of([&] { wrtccp4(file, m, 0); }), -1);
        ASSERT_TRUE(run_helper({"read", file}, "read.out"));
        std::ifstream in("read.out");
        std::array<int, 9> ints{};
        for (int& v : ints)
            in >> v;
        std::array<double, 3> cell{};
        for (double& v : cell)
            in >> v;
        int mode = 0;
        std::string word;
        in >> mode >> word;
        std::vector<float> values;
        for (double v; in >> v;)
            values.push_back(static_cast<float>(v));
        EXPECT_EQ(ints, (std::array<int, 9>{5, 3, 2, -4, 0, 3, 10, 6, 4})) << file;
        EXPECT_EQ(cell, (std::array<double, 3>{12.5, 7.5, 5.0})) << file;
        EXPECT_EQ(mode, 2) << file;
        EXPECT_EQ(word, "EMAP") << file;
        EXPECT_EQ(values, m.rdata) << file;
    }
}

} // namespace
} // namespace kestro::emap
