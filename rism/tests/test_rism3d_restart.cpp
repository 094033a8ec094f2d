/*
 * Writes a two-site array to a restart file, reads it back, and has SciPy confirm the record
 * layout independently. Damaged or mismatched copies of such a file then go to the reader, which
 * must end the run with status 1 and a message that names the cause.
 */
#include "rism/rism3d_restart.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include "lib/tests/unit_capture.h"
#include "rism/tests/error_capture.h"

namespace rs = kestro::rism3d_restart;
using kestro::testing::fatal_report;
using kestro::testing::temp_path;

namespace {

// Multiples of 0.5 are exact in binary, so the round trip can be compared with ==. The Python
// check recomputes the same formula, so the two must change together.
std::vector<double> ramp(std::int64_t n, int sites) {
    std::vector<double> v(static_cast<std::size_t>(n * sites));
    for (std::size_t i = 0; i < v.size(); ++i)
        v[i] = 0.5 * static_cast<double>(i) - 3.0;
    return v;
}

TEST(Rism3dRestart, FileLayoutIsReadBySciPy) {
    const std::int64_t n = 64 * 64 * 64;
    const std::string path = temp_path("restart") + ".csv";
    const std::vector<double> values = ramp(n, 2);
    rs::writerestartfile(path, values, n, 2);
    // The header record takes 4 + 16 + 4 = 24 bytes and each site record 4 + 8 * 262144 + 4 =
    // 2097160, so 24 + 2 * 2097160 = 4194344.
    EXPECT_EQ(std::filesystem::file_size(path), 4194344u);
    std::vector<double> back(values.size());
    rs::readrestartfile(path, back, n, 2);
    EXPECT_EQ(back, values);
    // An independent reader of sequential unformatted files.
    const std::string check =
        "/usr/bin/python3 -c \"import sys, numpy as np; from scipy.io import FortranFile; "
        "f = FortranFile(sys.argv[1], 'r'); h = f.read_ints(np.int64); "
        "a = np.concatenate([f.read_reals(np.float64) for _ in range(int(h[1]))]); "
        "ok = list(h) == [262144, 2] and np.array_equal(a, 0.5 * np.arange(a.size) - 3.0); "
        "sys.exit(0 if ok else 3)\" " +
        path;
    // The script exits with 3 on a mismatch; a missing interpreter or SciPy also gives a nonzero
    // status and fails here.
    EXPECT_EQ(std::system(check.c_str()), 0);
    std::filesystem::remove(path);
}

// Writes `bytes` raw.
void raw(const std::string& path, const std::vector<unsigned char>& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

TEST(Rism3dRestart, RefusedFiles) {
    const std::int64_t n = 262144;
    const std::string good = temp_path("restart_good");
    const std::vector<double> values = ramp(n, 2);
    rs::writerestartfile(good, values, n, 2);
    const std::string missing_site = temp_path("restart_short");
    std::filesystem::copy_file(good, missing_site);
    // Ends exactly after the header and the first site record, so the file stops on a record
    // boundary.
    std::filesystem::resize_file(missing_site, 24 + 8 * n + 8);
    const std::string cut = temp_path("restart_cut");
    std::filesystem::copy_file(good, cut);
    // The 100 extra bytes are the second record's 4-byte length marker and 12 of its values.
    std::filesystem::resize_file(cut, 24 + 8 * n + 8 + 100);
    const std::string header8 = temp_path("restart_h8");
    // Little-endian bytes: marker 8, then 262144 and 2 as 32-bit integers, then marker 8. The
    // counts are right, so only their width can cause the refusal.
    raw(header8, {8, 0, 0, 0, 0, 0, 4, 0, 2, 0, 0, 0, 8, 0, 0, 0});
    const std::string absent = temp_path("restart_absent");

    const struct {
        const char* name;
        std::string path;
        int sites;
        std::string message;
    } cases[] = {
        {"site count differs", good, 3,
         "readRestartFile:  actual   NumGridPoints = 262144, NumberSolventAtomTypes =   3; saved "
         "  NumGridPoints = 262144, NumberSolventAtomTypes =   2"},
        {"second site record missing", missing_site, 2, "readRestartFile: I / O error:  -1"},
        {"second site record cut short", cut, 2, "readRestartFile: I / O error:  -1"},
        {"header of two 32-bit integers", header8, 2, "on " + header8 + " read"},
        {"no file", absent, 2, "on " + absent + " open"},
    };
    for (const auto& c : cases) {
        // Sized for the site count asked for, so the three-site case has room for what it
        // requests.
        std::vector<double> into(static_cast<std::size_t>(n * c.sites), 7.0);
        const auto f = fatal_report([&] { rs::readrestartfile(c.path, into, n, c.sites); });
        EXPECT_EQ(f.status, 1) << c.name;
        EXPECT_NE(f.text.find(c.message), std::string::npos) << c.name << ": " << f.text;
    }
    for (const auto& p : {good, missing_site, cut, header8})
        std::filesystem::remove(p);
}

} // namespace
