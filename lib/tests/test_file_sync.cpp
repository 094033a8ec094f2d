// The copy of a file over another in place: the result is the new file byte for byte whatever
// the two lengths, and only a file whose head is blanked reads as torn.
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <filesystem>
#include <optional>
#include <string>

#include "lib/file_sync.h"
#include "lib/tests/mount_namespace.h"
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

// Where no rename can replace the target (a file mounted by itself), the new file is first put at
// "<target>.tmp", replacing what has that name without writing through it, and copied from
// there: a copy that fails leaves it whole where a reader of a torn target looks for it. Needs a
// mount namespace of its own (root).
TEST_F(File_sync, ACopyInPlaceGoesFromTheTargetsTmpName) {
    struct Case {
        const char* name;
        bool read_only; // the mount: the copy over it fails
    };
    const Case cases[] = {{"a writable mount", false}, {"a read-only mount", true}};
    const std::string fresh = pattern(3000, 'n');
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        spit(path("mounted"), "old\n");
        spit(path("target"), "");
        spit(path("victim"), "victim\n");
        std::filesystem::remove(path("target.tmp"));
        std::filesystem::create_symlink(path("victim"), path("target.tmp"));
        spit(path("target.tmp.Ab12Cd"), fresh);
        const std::string target = path("target");
        const std::optional<std::string> ran = kestro::testing::in_own_mount_namespace(
            [&] {
                return ::mount(path("mounted").c_str(), target.c_str(), nullptr, MS_BIND,
                               nullptr) == 0 &&
                       (!c.read_only || ::mount(nullptr, target.c_str(), nullptr,
                                                MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) == 0);
            },
            [&] {
                std::string kept = "unset";
                const std::string why =
                    kestro::replace_durably_or_in_place(path("target.tmp.Ab12Cd"), target, &kept);
                return why + "\n" + kept;
            });
        if (!ran)
            GTEST_SKIP() << "no mount namespace of its own here";
        const std::string& got = *ran;
        EXPECT_EQ(slurp(path("victim")), "victim\n");
        EXPECT_FALSE(std::filesystem::exists(path("target.tmp.Ab12Cd")));
        if (c.read_only) {
            EXPECT_EQ(got, "Read-only file system\n" + path("target.tmp"));
            EXPECT_EQ(slurp(path("mounted")), "old\n");
            EXPECT_FALSE(std::filesystem::is_symlink(path("target.tmp")));
            EXPECT_EQ(slurp(path("target.tmp")), fresh);
        } else {
            EXPECT_EQ(got, "\n");
            EXPECT_EQ(slurp(path("mounted")), fresh);
            EXPECT_FALSE(
                std::filesystem::exists(std::filesystem::symlink_status(path("target.tmp"))));
        }
    }
}

} // namespace
