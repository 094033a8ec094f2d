// Checkpoint record files: label records on disk, and readers that warn instead of ending the
// run whatever the file holds.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "zarku/src/vantor/tests/vnt_test_support.h"
#include "zarku/src/vantor/vnt_checkpoint.h"

namespace zarku {
namespace {

namespace ck = vnt_checkpoint;
using testing::run_guarded;

// Checks checkpoint files at byte level: files are either written through the module and compared
// with hand-framed records, or built by hand, damaged, and read back. Tests share this unit
// number, and the fixture closes it after each test so that the next can open it again. Records
// are read in the order they were written, so a test that wants the second label must first read
// the one before it.
constexpr int unit = 41;

// Builds a record as it lies on disk: the payload between two copies of its length, each 4 bytes
// with the lowest byte first. A payload of 20 bytes is thus enclosed by 14 00 00 00 in
// hexadecimal.
std::string frame(const std::string& payload) {
    const auto n = static_cast<std::uint32_t>(payload.size());
    std::string len(4, '\0');
    for (int b = 0; b < 4; ++b)
        len[b] = static_cast<char>((n >> (8 * b)) & 0xff);
    return len + payload + len;
}

class Checkpoint : public ::testing::Test {
protected:
    void SetUp() override {
        vnt_global::vnt_global_reset();
        path = (testing::scratch_dir("chk") / "vnt_test.chk").string();
    }
    void TearDown() override {
        ck::close(unit);
        vnt_global::vnt_global_reset();
    }

    // Opening for writing starts the file afresh, so a second call replaces the earlier labels.
    void write_labels(const std::vector<std::string>& labels) {
        ASSERT_TRUE(ck::open_write(unit, path));
        for (const auto& l : labels)
            ck::write_separator(unit, l);
        ck::close(unit);
    }

    std::string path;
};

TEST_F(Checkpoint, LabelRecordsAreRightAlignedOnDisk) {
    write_labels({"END"});
    // 4 bytes of length, 20 of label and 4 of length again.
    EXPECT_EQ(std::filesystem::file_size(path), 28u);
    EXPECT_EQ(testing::file_text(path), frame(std::string(17, ' ') + "END"));

    // Trailing blanks do not count; a longer label is cut to its first 20 characters.
    write_labels({"Global sizes   ", "A label that is longer than twenty"});
    EXPECT_EQ(testing::file_text(path),
              frame("        Global sizes") + frame("A label that is long"));
    ASSERT_TRUE(ck::open_read(unit, path));
    bool ok = false;
    const auto o = run_guarded("read", [&] {
        ck::read_separator(unit, "Global sizes", ok);
        EXPECT_TRUE(ok);
        // The full label still matches its cut record, so the comparison also stops at 20
        // characters.
        ck::read_separator(unit, "A label that is longer than twenty", ok);
        EXPECT_TRUE(ok);
    });
    EXPECT_EQ(o.report, "");
    EXPECT_TRUE(kestro::units::is_open(unit));
}

TEST_F(Checkpoint, ProblemsWarnAndCloseTheUnit) {
    const std::string good = frame("        Global sizes");
    struct Case {
        const char* what;
        std::string file;
        const char* expect; // label asked for
        std::string warning;
    };
    const std::string w = "Checkpoint reading WARNING: ";
    // A valid label record holds exactly 20 bytes; the over-long one has 22 and the short one 12.
    // The truncated marker stops after 2 of its 4 bytes, the trailer says 19 (hexadecimal 13)
    // after a payload of 20, and the last file ends 6 bytes into the payload. A file that stops
    // cleanly between records gets the separate EOF wording.
    const std::vector<Case> cases = {
        {"wrong label", frame("   Global parameters"), "Global sizes",
         w + "Error reading separator Global sizes\n"},
        {"end of file", good, "Coordinates",
         w + "Error (EOF) reading file at separator Coordinates\n"},
        {"over-long label record", frame("          Global sizes"), "Global sizes",
         w + "Error reading file at separator Global sizes\n"},
        {"short label record", frame("Global sizes"), "Global sizes",
         w + "Error reading file at separator Global sizes\n"},
        {"truncated marker", good + std::string("\x14\x00", 2), "Coordinates",
         w + "Error reading file at separator Coordinates\n"},
        {"trailer mismatch",
         good + frame("         Coordinates").substr(0, 24) + std::string("\x13\x00\x00\x00", 4),
         "Coordinates", w + "Error reading file at separator Coordinates\n"},
        {"record past the end", good + frame("         Coordinates").substr(0, 10), "Coordinates",
         w + "Error reading file at separator Coordinates\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testing::write_file(path, c.file);
        ASSERT_TRUE(ck::open_read(unit, path));
        // Starts true, so the reader has to clear it on failure.
        bool ok = true;
        const auto o = run_guarded("bad", [&] {
            // Where the fault lies behind an intact first record, that record is read first to
            // reach it.
            if (c.file.starts_with(good) && std::string(c.expect) != "Global sizes") {
                ck::read_separator(unit, "Global sizes", ok);
                EXPECT_TRUE(ok);
            }
            ck::read_separator(unit, c.expect, ok);
        });
        EXPECT_EQ(o.status, 0) << "the run must go on";
        EXPECT_FALSE(ok);
        EXPECT_EQ(o.report, c.warning);
        // A failed read closes the unit itself, unlike a successful one, which leaves it open for
        // the next record.
        EXPECT_FALSE(kestro::units::is_open(unit));
    }
}

TEST_F(Checkpoint, MissingFileIsNotOpened) {
    EXPECT_FALSE(ck::open_read(unit, path + ".none"));
}

TEST_F(Checkpoint, ItemsRoundTripAndShortRecordsAreRefused) {
    ASSERT_TRUE(ck::open_write(unit, path));
    const std::vector<double> v = {1.5, -2.0, 1e300};
    const std::vector<std::int32_t> iv = {7, -8};
    ck::Record_out rec;
    rec.put(std::int32_t{42}).put(3.25).put_logical(true).put_text("abc", 5).put(v).put(iv);
    // In order: integer 4, real 8, logical 4, text 5, three reals 24, two integers 8, which makes
    // 53 bytes.
    EXPECT_EQ(rec.bytes().size(), 4u + 8 + 4 + 5 + 24 + 8);
    rec.write(unit);
    ck::close(unit);

    ASSERT_TRUE(ck::open_read(unit, path));
    std::vector<std::byte> bytes;
    ASSERT_EQ(ck::next_record(unit, bytes), ck::Read::ok);
    ck::Record_in in(bytes);
    std::int32_t i = 0;
    double d = 0;
    bool l = false;
    std::string t;
    // The vectors are sized beforehand because the length of the span tells how many values to
    // take.
    std::vector<double> v2(3);
    std::vector<std::int32_t> iv2(2);
    // Items carry no type or name in the record, so they must be taken in the order and widths in
    // which they were put.
    EXPECT_TRUE(in.take(i) && in.take(d) && in.take_logical(l) && in.take_text(t, 5) &&
                in.take(std::span<double>(v2)) && in.take(std::span<std::int32_t>(iv2)));
    EXPECT_EQ(i, 42);
    EXPECT_EQ(d, 3.25);
    EXPECT_TRUE(l);
    // The text was padded with blanks to its width of 5, and they are not stripped on reading.
    EXPECT_EQ(t, "abc  ");
    EXPECT_EQ(v2, v);
    EXPECT_EQ(iv2, iv);
    EXPECT_EQ(in.left(), 0u);
    // All 53 bytes are used up, so a further take reports failure instead of reading past the
    // record.
    EXPECT_FALSE(in.take(i));
    EXPECT_EQ(ck::next_record(unit, bytes), ck::Read::end_of_file);
}

} // namespace
} // namespace zarku
