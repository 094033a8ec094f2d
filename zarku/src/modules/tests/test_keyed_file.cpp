/*
 * Exercises the keyed readers and writers against a real file in a temporary folder, through one
 * unit number that the fixture opens before each test. A writer appends an entry made of a key
 * record, a kind record and data records; a reader finds an entry by its key and checks kind and
 * size before it hands anything over. The tests look at both ends: the values that come back and
 * the raw bytes on disk. Throughout, fail is 1 when a call succeeded and 0 when it did not.
 */
#include "zarku/src/modules/keyed_file.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "lib/tests/temp_files.h"
#include "lib/units.h"

namespace kf = zarku::keyed_file;
namespace units = kestro::units;
using kestro::testing::slurp;
using kestro::testing::spit;

namespace {

constexpr int unit = 42;

class Keyed_file : public kestro::testing::Temp_dir_test {
protected:
    void SetUp() override {
        Temp_dir_test::SetUp();
        file = path("job.dat");
        open();
    }
    // Keeps what the file already holds and stands at its start, which lets a test close the unit,
    // read or replace the bytes, and go on. A failed ASSERT_TRUE here returns from this helper
    // only, so a test body calling it would continue.
    void open() {
        ASSERT_TRUE(units::open(unit, file, units::Status::unknown, units::Form::unformatted,
                                units::Position::rewind));
    }
    // The flush comes first so that records still buffered in the unit are part of what is read.
    std::string bytes() {
        units::flush(unit);
        return slurp(file);
    }
    std::string file;
};

// Copies the host's own byte order, so the result is little-endian on a little-endian machine: 3
// becomes 03 00 00 00.
std::string le32(std::int32_t v) {
    std::string s(4, '\0');
    std::memcpy(s.data(), &v, 4);
    return s;
}

// A record as it lies on disk, its byte length before and after the data: "I " takes 4 + 2 + 4 =
// 10 bytes.
std::string framed(const std::string& data) {
    return le32(static_cast<std::int32_t>(data.size())) + data +
           le32(static_cast<std::int32_t>(data.size()));
}

} // namespace

TEST_F(Keyed_file, EveryKindRoundTrips) {
    // The smallest 32-bit integer is written as a difference because 2147483648 does not fit an
    // int literal.
    const std::vector<std::int32_t> ia = {1, -2, 3, 2147483647, -2147483647 - 1, 0};
    const std::vector<float> ra = {0.5f, -1.25f, 3e30f, 1e-30f};
    std::vector<double> da(2 * 3 * 2);
    for (std::size_t i = 0; i < da.size(); ++i)
        da[i] = 1.0 / (i + 1.0) - 0.3;
    // Starts at a value that is neither result, so a writer that left it alone would be noticed.
    int fail = -1;
    kf::wchk_int(unit, "nbasis", -17, fail);
    EXPECT_EQ(fail, 1);
    kf::wchk_real(unit, "single", 2.75f, fail);
    EXPECT_EQ(fail, 1);
    kf::wchk_double(unit, "energy", -76.0267234567891, fail);
    EXPECT_EQ(fail, 1);
    kf::wchk_iarray(unit, "ints", 3, 2, 1, ia.data(), fail);
    EXPECT_EQ(fail, 1);
    kf::wchk_rarray(unit, "floats", 4, 1, 1, ra.data(), fail);
    EXPECT_EQ(fail, 1);
    kf::wchk_darray(unit, "density", 2, 3, 2, da.data(), fail);
    EXPECT_EQ(fail, 1);

    // Read back in another order, after closing and reopening the file.
    units::close(unit);
    open();
    std::vector<double> dout(da.size());
    kf::rchk_darray(unit, "density", 2, 3, 2, dout.data(), fail);
    EXPECT_EQ(fail, 1);
    EXPECT_EQ(dout, da);
    std::int32_t i = 0;
    kf::rchk_int(unit, "nbasis", i, fail);
    EXPECT_EQ(fail, 1);
    EXPECT_EQ(i, -17);
    float r = 0;
    kf::rchk_real(unit, "single", r, fail);
    EXPECT_EQ(fail, 1);
    EXPECT_EQ(r, 2.75f);
    double d = 0;
    kf::rchk_double(unit, "energy", d, fail);
    EXPECT_EQ(fail, 1);
    EXPECT_EQ(d, -76.0267234567891);
    std::vector<std::int32_t> iout(6);
    kf::rchk_iarray(unit, "ints", 6, 1, 1, iout.data(), fail); // only the count is stored
    EXPECT_EQ(fail, 1);
    EXPECT_EQ(iout, ia);
    std::vector<float> rout(4);
    kf::rchk_rarray(unit, "floats", 2, 2, 1, rout.data(), fail);
    EXPECT_EQ(fail, 1);
    EXPECT_EQ(rout, ra);
}

TEST_F(Keyed_file, EntryLayoutAndSizes) {
    int fail = 0;
    kf::wchk_int(unit, "natom", 3, fail);
    // Keys are padded with blanks to 40 characters; with the "#" in front the key record holds 41
    // bytes.
    const std::string key = "natom" + std::string(35, ' ');
    const std::string expect = framed("#" + key) + framed("I ") + framed(le32(3));
    EXPECT_EQ(bytes(), expect);
    EXPECT_EQ(expect.size(), 71u);

    std::vector<double> m(100, 1.5);
    kf::wchk_darray(unit, "matrix", 10, 10, 1, m.data(), fail);
    EXPECT_EQ(fail, 1);
    // The array entry is 49 bytes of key, 10 of kind, 12 for a record with the element count and 4
    // + 800 + 4 for the data, 879 together.
    EXPECT_EQ(bytes().size(), 71u + 879u);
}

TEST_F(Keyed_file, FirstMatchingKeyWins) {
    const std::string k40(40, 'k');
    // Only the first 40 characters of a key count, so k41a, k41b and the "zzz" key all become k40.
    // The entry written first, with 41, answers for each of them, and 99 is never reached.
    const std::string k41a = k40 + "a", k41b = k40 + "b";
    int fail = 0;
    kf::wchk_int(unit, "dup", 1, fail);
    kf::wchk_int(unit, "dup", 2, fail);
    kf::wchk_int(unit, k41a, 41, fail);
    kf::wchk_int(unit, k40 + "zzz", 99, fail);
    kf::wchk_int(unit, "dupe", 3, fail); // a longer key is a different key

    struct Case {
        std::string key;
        int value;
    };
    const Case cases[] = {{"dup", 1}, {k40, 41}, {k41b, 41}, {"dupe", 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        std::int32_t v = 0;
        kf::rchk_int(unit, c.key, v, fail);
        EXPECT_EQ(fail, 1);
        EXPECT_EQ(v, c.value);
    }
    std::int32_t v = 0;
    // A shorter key does not match as a prefix of "dup" or "dupe".
    kf::rchk_int(unit, "du", v, fail);
    EXPECT_EQ(fail, 0);
}

TEST_F(Keyed_file, MismatchesLeaveTheCallerUntouched) {
    int fail = 0;
    const std::vector<std::int32_t> ia = {4, 5, 6, 7};
    const std::vector<double> da = {1, 2, 3, 4, 5, 6};
    kf::wchk_iarray(unit, "ints", 2, 2, 1, ia.data(), fail);
    kf::wchk_int(unit, "one", 1, fail);
    kf::wchk_darray(unit, "dens", 3, 2, 1, da.data(), fail);

    // A scalar reader compares the first kind character only: "II" passes and gives the count.
    std::int32_t count = 0;
    kf::rchk_int(unit, "ints", count, fail);
    EXPECT_EQ(fail, 1);
    EXPECT_EQ(count, 4);

    double d = -1;
    kf::rchk_double(unit, "one", d, fail);
    EXPECT_EQ(fail, 0);
    EXPECT_EQ(d, -1);
    std::vector<std::int32_t> iout(1, -1);
    kf::rchk_iarray(unit, "one", 1, 1, 1, iout.data(), fail); // "I " is not "II"
    EXPECT_EQ(fail, 0);
    EXPECT_EQ(iout[0], -1);
    std::vector<double> dout(8, -1.0);
    kf::rchk_darray(unit, "dens", 2, 2, 2, dout.data(), fail); // 8 elements asked, 6 stored
    EXPECT_EQ(fail, 0);
    EXPECT_EQ(dout, std::vector<double>(8, -1.0));
    std::vector<float> fout(6, -1.0f);
    // The count of 6 agrees here, so it is the stored kind, double against float, that makes the
    // read fail.
    kf::rchk_rarray(unit, "dens", 3, 2, 1, fout.data(), fail);
    EXPECT_EQ(fail, 0);
    // The product of -3, -2 and 1 is 6, the stored count, so comparing counts alone would let this
    // through; negative dimensions have to be refused on their own.
    kf::rchk_darray(unit, "dens", -3, -2, 1, dout.data(), fail);
    EXPECT_EQ(fail, 0);

    // A negative dimension is refused by the writer, which then writes nothing.
    const std::string before = bytes();
    kf::wchk_darray(unit, "bad", -1, 2, 1, da.data(), fail);
    EXPECT_EQ(fail, 0);
    EXPECT_EQ(bytes(), before);
}

TEST_F(Keyed_file, EmptyFileAndPositionAfterRead) {
    int fail = 1;
    std::int32_t v = 0;
    kf::rchk_int(unit, "anything", v, fail);
    EXPECT_EQ(fail, 0);
    kf::wchk_int(unit, "a", 1, fail);
    kf::wchk_int(unit, "b", 2, fail);
    EXPECT_EQ(bytes().substr(0, 4), le32(41)); // the entry opens the file

    kf::rchk_int(unit, "a", v, fail);
    EXPECT_EQ(fail, 1);
    std::vector<std::byte> rec;
    // The read of "a" leaves the unit just behind that entry, so the next raw record is the key
    // record of "b": 41 bytes, "#" first and the key from index 1. The unit then stands inside the
    // entry of "b" when "c" is written.
    ASSERT_TRUE(units::read_record(unit, rec));
    ASSERT_EQ(rec.size(), 41u);
    EXPECT_EQ(static_cast<char>(rec[1]), 'b');
    // A writer skips to the end from wherever the unit stands.
    kf::wchk_int(unit, "c", 3, fail);
    kf::rchk_int(unit, "c", v, fail);
    EXPECT_EQ(fail, 1);
    EXPECT_EQ(v, 3);
    // The entry that the unit stood in is still whole after the append.
    kf::rchk_int(unit, "b", v, fail);
    EXPECT_EQ(v, 2);
}

TEST_F(Keyed_file, DamagedFramingReadsAsAbsent) {
    int fail = 0;
    kf::wchk_int(unit, "good", 5, fail);
    units::close(unit);
    const std::string intact = slurp(file);
    struct Case {
        const char* name;
        std::string tail;
    };
    // Each tail follows a sound key record for "late", so the key is found and the damage lies in
    // what comes after it. The last tail is a single byte, as the literal converts up to its first
    // zero byte, which is too short for a four-byte marker.
    const Case cases[] = {
        {"marker past the end", le32(1000) + "xx"},
        {"trailing marker differs", le32(2) + "I " + le32(3)},
        {"cut marker", "\x02\x00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The unit is closed at this point in every round, and the file is rebuilt from the intact
        // bytes so that no damage carries over to the next case.
        spit(file, intact + framed("#" + std::string("late") + std::string(36, ' ')) + c.tail);
        open();
        std::int32_t v = -1;
        kf::rchk_int(unit, "late", v, fail);
        EXPECT_EQ(fail, 0);
        EXPECT_EQ(v, -1);
        kf::rchk_int(unit, "good", v, fail); // entries before the damage still read
        EXPECT_EQ(fail, 1);
        EXPECT_EQ(v, 5);
        const std::string before = bytes();
        // A writer has to pass over the existing records to reach the end; when it cannot, it
        // reports 0 and leaves the file as it was.
        kf::wchk_int(unit, "new", 1, fail);
        EXPECT_EQ(fail, 0);
        EXPECT_EQ(bytes(), before);
        units::close(unit);
    }
}
