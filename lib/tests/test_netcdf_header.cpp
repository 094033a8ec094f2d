#include "lib/netcdf_header.h"

#include <gtest/gtest.h>
#include <netcdf.h>

#include <cstdint>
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
        for (int shift = 24; shift >= 0; shift -= 8)
            s += static_cast<char>((v >> shift) & 0xFF);
        return *this;
    }
    Bytes& name(const std::string& n) {
        word(static_cast<std::uint32_t>(n.size()));
        s += n;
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
    Bytes b;
    b.raw(std::string("CDF\x01", 4)).word(0).word(10).word(1).name("atom").word(atoms);
    b.word(0).word(0);                     // no global attributes
    b.word(11).word(1).name("x").word(1).word(0); // variable x(atom)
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
    ASSERT_EQ(nc_create(p.c_str(), NC_64BIT_OFFSET, &ncid), NC_NOERR);
    ASSERT_EQ(nc_def_dim(ncid, "atom", 5, &atom), NC_NOERR);
    ASSERT_EQ(nc_def_var(ncid, "x", NC_DOUBLE, 1, &atom, &var), NC_NOERR);
    ASSERT_EQ(nc_put_att_text(ncid, NC_GLOBAL, "title", 5, "water"), NC_NOERR);
    ASSERT_EQ(nc_enddef(ncid), NC_NOERR);
    const double x[5] = {1, 2, 3, 4, 5};
    ASSERT_EQ(nc_put_var_double(ncid, var, x), NC_NOERR);
    ASSERT_EQ(nc_close(ncid), NC_NOERR);
    EXPECT_EQ(check(p), "");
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
        EXPECT_NE(check(p), "") << name;
        EXPECT_FALSE(nc::nc_checktraj(p)) << name;
        EXPECT_FALSE(nc::nc_checkrestart(p)) << name;
        int ncid = -1;
        EXPECT_EQ(nc::nc_openread(p, ncid), 1) << name;
        EXPECT_EQ(nc::nc_openwrite(p, ncid), 1) << name;
    }
}

} // namespace
