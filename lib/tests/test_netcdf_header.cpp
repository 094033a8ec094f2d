/*
 * Checks the header inspection in check() and the frame count in records() against NetCDF classic
 * files. Some are built word by word with Bytes, so that a header can declare sizes its file does
 * not hold; others are written by the NetCDF library and show what has to pass. check() answers
 * with an empty string when it has no objection and with a message otherwise, and the tests look
 * at that text. Two stored files also go through the wrappers that open a file.
 */
#include "lib/netcdf_header.h"

#include <gtest/gtest.h>
#include <netcdf.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "lib/netcdf_conventions.h"
#include "lib/tests/temp_files.h"

namespace {

using kestro::netcdf_header::check;
namespace nc = kestro::velmonetcdf_mod;

// Big-endian header words, as the classic format stores them.
struct Bytes {
    std::string s;
    Bytes& word(std::uint32_t v) {
        // shift has to be signed, since the loop ends when it drops from 0 to -8. The highest byte
        // goes out first: 10 becomes 00 00 00 0A.
        for (int shift = 24; shift >= 0; shift -= 8)
            s += static_cast<char>((v >> shift) & 0xFF);
        return *this;
    }
    Bytes& name(const std::string& n) {
        word(static_cast<std::uint32_t>(n.size()));
        s += n;
        // The length word counts the characters alone, and zeros fill up to a multiple of four:
        // "x" gets three, "atom" none, because the outer % 4 turns 4 into 0.
        s.append((4 - n.size() % 4) % 4, '\0');
        return *this;
    }
    Bytes& raw(const std::string& t) {
        s += t;
        return *this;
    }
};

// "CDF1", no records, one dimension "atom" of `atoms`, no attributes, one double variable over
// it whose data start at `begin`; `data` bytes follow the header.
std::string one_variable(std::uint32_t atoms, std::uint32_t begin, std::size_t data) {
    // The header takes 80 bytes whatever the arguments: 28 through the dimension's length, 8 for
    // the absent attributes and 44 for the variable. The sizes expected below rest on this, such
    // as 88 bytes for a file with 8 bytes of data.
    Bytes b;
    b.raw(std::string("CDF\x01", 4)).word(0).word(10).word(1).name("atom").word(atoms);
    b.word(0).word(0);                     // no global attributes
    b.word(11).word(1).name("x").word(1).word(0); // variable x(atom)
    // After the empty attribute list come type 6, which is NC_DOUBLE and hence the 8 bytes per
    // atom, the size of the data and their start.
    b.word(0).word(0).word(6).word(8 * atoms).word(begin);
    b.s.append(data, '\0');
    return b.s;
}

class NetcdfHeader : public kestro::testing::Temp_dir_test {
protected:
    std::string file(const std::string& bytes, const std::string& name = "f.nc") {
        const std::string p = (dir / name).string();
        kestro::testing::spit(p, bytes);
        return p;
    }
};

TEST_F(NetcdfHeader, FilesTheLibraryWritesPass) {
    const std::string p = (dir / "written.nc").string();
    int ncid = -1, atom = -1, var = -1;
    // NC_64BIT_OFFSET gives a magic that ends in 2, where one_variable writes 1, so this test
    // covers both variants.
    ASSERT_EQ(nc_create(p.c_str(), NC_64BIT_OFFSET, &ncid), NC_NOERR);
    ASSERT_EQ(nc_def_dim(ncid, "atom", 5, &atom), NC_NOERR);
    ASSERT_EQ(nc_def_var(ncid, "x", NC_DOUBLE, 1, &atom, &var), NC_NOERR);
    ASSERT_EQ(nc_put_att_text(ncid, NC_GLOBAL, "title", 5, "water"), NC_NOERR);
    ASSERT_EQ(nc_enddef(ncid), NC_NOERR);
    const double x[5] = {1, 2, 3, 4, 5};
    ASSERT_EQ(nc_put_var_double(ncid, var, x), NC_NOERR);
    ASSERT_EQ(nc_close(ncid), NC_NOERR);
    EXPECT_EQ(check(p), "");
    // The start is a word of fixed size, so a call with 0 in its place measures the header. The 80
    // it yields is the true start for the next call, whose 40 bytes are exactly five doubles.
    const std::size_t header = one_variable(5, 0, 0).size();
    EXPECT_EQ(check(file(one_variable(5, static_cast<std::uint32_t>(header), 40))), "");
    EXPECT_EQ(check(file("not a NetCDF file at all", "text.nc")), "") << "the library judges it";
}

TEST_F(NetcdfHeader, DeclaredSizesBeyondTheFileAreRefused) {
    const std::string magic("CDF\x01", 4);
    struct Case {
        const char* name;
        std::string bytes;
        const char* says;
    };
    // Four words make the 16 bytes of the first case. In "data past the end", 16 bytes from byte
    // 80 would need 96 where the file has 88. The truncated header has two bytes left for the
    // four-byte word at byte 4.
    const std::vector<Case> cases{
        {"dimension count", Bytes().raw(magic).word(0).word(10).word(0xFFFFFFFF).s,
         "the header declares 4294967295 dimensions; the file holds 16 bytes"},
        {"name length", Bytes().raw(magic).word(0).word(10).word(1).word(0xFFFFFFF0).word(0).s,
         "the name of dimension 1 takes 4294967280 bytes"},
        {"attribute values",
         Bytes().raw(magic).word(0).word(0).word(0).word(12).word(1).name("t").word(2)
             .word(100000).s,
         "attribute 1 of the file declares 100000 values"},
        {"data type", Bytes().raw(magic).word(0).word(0).word(0).word(12).word(1).name("t")
                          .word(99).word(1).s,
         "data type 99, which is no type"},
        {"more data than the file", one_variable(1000000, 64, 8),
         "variable 1 holds more data than the file of 88 bytes"},
        {"data past the end", one_variable(2, 80, 8),
         "the data of variable 1 (16 bytes from byte 80) lie outside the file of 88 bytes"},
        {"data start past the end", one_variable(1, 4096, 0), "from byte 4096) lie outside"},
        {"truncated header", std::string("CDF\x02\0\0", 6), "the header ends early, at byte 4"},
    };
    for (const Case& c : cases) {
        const std::string what = check(file(c.bytes));
        EXPECT_NE(what.find(c.says), std::string::npos) << c.name << ": " << what;
    }
}

TEST_F(NetcdfHeader, FilesFoundByFuzzingAreRefusedBeforeTheLibraryAllocates) {
    nc::verbose_netcdf = 1;
    for (const char* name : {"netcdf_huge_variable_count.nc", "netcdf_huge_name.nc"}) {
        const std::string p = std::string(KESTRO_TEST_DATA) + "/hostile/" + name;
        // A message from check() is not enough: the wrappers have to turn the file down as well,
        // the two checks with false and the two open calls with 1.
        EXPECT_NE(check(p), "") << name;
        EXPECT_FALSE(nc::nc_checktraj(p)) << name;
        EXPECT_FALSE(nc::nc_checkrestart(p)) << name;
        int ncid = -1;
        EXPECT_EQ(nc::nc_openread(p, ncid), 1) << name;
        EXPECT_EQ(nc::nc_openwrite(p, ncid), 1) << name;
    }
}

// A trajectory of `frames` frames as the library writes it: a fixed variable, then per frame
// float coordinates of 4 atoms and a double time.
std::string trajectory(const std::string& p, int frames) {
    int ncid = -1, frame = -1, atom = -1, spatial = -1, crd = -1, time = -1, spatial_var = -1;
    EXPECT_EQ(nc_create(p.c_str(), NC_64BIT_OFFSET, &ncid), NC_NOERR);
    nc_def_dim(ncid, "frame", NC_UNLIMITED, &frame);
    nc_def_dim(ncid, "spatial", 3, &spatial);
    nc_def_dim(ncid, "atom", 4, &atom);
    nc_def_var(ncid, "spatial", NC_CHAR, 1, &spatial, &spatial_var);
    nc_def_var(ncid, "time", NC_DOUBLE, 1, &frame, &time);
    // The classic format wants the unlimited dimension first among a variable's dimensions.
    const int dims[3] = {frame, atom, spatial};
    nc_def_var(ncid, "coordinates", NC_FLOAT, 3, dims, &crd);
    EXPECT_EQ(nc_enddef(ncid), NC_NOERR);
    nc_put_var_text(ncid, spatial_var, "xyz");
    // Each pass adds a record of 56 bytes, 8 for the time and 48 for twelve floats. With frames at
    // 0 the file keeps its fixed variable and declares no records.
    for (int k = 0; k < frames; ++k) {
        // start also serves the time below: that variable has a single dimension, so only
        // start[0], the frame, is read.
        const std::size_t start[3] = {static_cast<std::size_t>(k), 0, 0}, count[3] = {1, 4, 3};
        std::vector<float> x(12, 1.0f + static_cast<float>(k));
        const double t = k;
        nc_put_vara_float(ncid, crd, start, count, x.data());
        nc_put_var1_double(ncid, time, start, &t);
    }
    EXPECT_EQ(nc_close(ncid), NC_NOERR);
    return p;
}

// The whole frames of a file cut short: frame k is whole when the cut file is at least as long as
// the same trajectory written with k frames.
TEST_F(NetcdfHeader, RecordsOfAFileCutShort) {
    using kestro::netcdf_header::records;
    // Indexed by the number of frames, so entry 0 stays unused.
    std::vector<std::uintmax_t> size_of(11);
    for (int k = 1; k <= 10; ++k)
        size_of[k] = std::filesystem::file_size(trajectory((dir / "k.nc").string(), k));
    const std::string whole = trajectory((dir / "whole.nc").string(), 10);
    const std::string bytes = kestro::testing::slurp(whole);
    const struct {
        const char* name;
        std::uintmax_t size;
        long long complete;
    } cases[] = {
        {"whole", size_of[10], 10},
        {"one byte short", size_of[10] - 1, 9},
        {"at the end of frame 6", size_of[6], 6},
        {"inside frame 7", size_of[6] + 5, 6},
        {"one byte into frame 2", size_of[1] + 1, 1},
    };
    // The cut leaves the header as it was, so declared stays 10 while complete follows the length.
    // check() accepts these files because their first frame is whole.
    for (const auto& c : cases) {
        const std::string p = file(bytes.substr(0, c.size), "cut.nc");
        const auto r = records(p);
        EXPECT_EQ(r.declared, 10) << c.name;
        EXPECT_EQ(r.complete, c.complete) << c.name;
        EXPECT_EQ(check(p), "") << c.name;
    }
    // Cut inside the first frame, the file is refused before any record is counted.
    const std::string first = file(bytes.substr(0, size_of[1] - 4), "first.nc");
    EXPECT_NE(check(first), "");
    EXPECT_EQ(records(first).complete, -1);
    // check() lets such text pass, but there is no count to give, hence -1. A count of 0 belongs
    // to a real file without frames, as below.
    EXPECT_EQ(records(file("not a NetCDF file at all", "text.nc")).declared, -1);
    const std::string empty = trajectory((dir / "empty.nc").string(), 0);
    EXPECT_EQ(records(empty).declared, 0);
    EXPECT_EQ(records(empty).complete, 0);
}

} // namespace
