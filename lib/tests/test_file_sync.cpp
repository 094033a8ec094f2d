// The copy of a file over another in place: the result is the new file byte for byte whatever
// the two lengths, and only a file whose head is blanked reads as torn.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "lib/file_sync.h"
#include "lib/tests/temp_files.h"

namespace {

using kestro::testing::slurp;
using kestro::testing::spit;

class File_sync : public kestro::testing::Temp_dir_test {};

// Text of n bytes that differs from position to position.
std::string pattern(std::size_t n, char seed) {
    std::string s(n, ' ');
    for (std::size_t k = 0; k < n; ++k)
        s[k] = static_cast<char>('A' + (k * 7 + static_cast<std::size_t>(seed)) % 26);
    return s;
}

TEST_F(File_sync, ACopyInPlaceLeavesTheNewFileWholeAndTakesTmpAway) {
    struct Case {
        const char* name;
        std::size_t old_size, new_size;
    };
    const Case cases[] = {
        {"shorter than the head", 3000, 100},
        {"the head exactly", 100, kestro::torn_head_bytes},
        {"longer than a chunk, old shorter", 1000, 200000},
        {"shorter than the old one", 200000, 70000},
        {"empty", 600, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string fresh = pattern(c.new_size, 'n');
        spit(path("target"), pattern(c.old_size, 'o'));
        spit(path("target.tmp"), fresh);
        EXPECT_EQ(kestro::copy_over_in_place(path("target.tmp"), path("target")), "");
        EXPECT_EQ(slurp(path("target")), fresh);
        EXPECT_FALSE(std::filesystem::exists(path("target.tmp")));
        EXPECT_FALSE(kestro::torn_in_place(path("target")));
    }
}

TEST_F(File_sync, OnlyABlankedHeadReadsAsTorn) {
    struct Case {
        const char* name;
        std::string text;
        bool torn;
    };
    const Case cases[] = {
        {"a text restart", "title\n   22  0.1000000E+01\n", false},
        {"a NetCDF file", std::string("CDF\x01", 4) + std::string(20, '\0'), false},
        {"an empty title line", "\n   22\n", false},
        {"a blanked head", std::string(kestro::torn_head_bytes, '\0') + "tail", true},
        {"an empty file", "", false},
    };
    for (const Case& c : cases) {
        spit(path("f"), c.text);
        EXPECT_EQ(kestro::torn_in_place(path("f")), c.torn) << c.name;
    }
    EXPECT_FALSE(kestro::torn_in_place(path("missing")));
}

} // namespace
