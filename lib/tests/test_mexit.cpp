#include "lib/mexit.h"

#include <gtest/gtest.h>

#include <string>

#include "lib/tests/temp_files.h"
#include "lib/units.h"

namespace u = kestro::units;
using kestro::Fatal_exit;
using kestro::Mexit_guard;
using kestro::testing::slurp;
using kestro::testing::spit;

namespace {

// Regex matching exactly `text`, so death tests pin the bytes written on standard error.
std::string exactly(const std::string& text) {
    std::string re = "^";
    for (char c : text) {
        if (std::string_view(".[]{}()\\*+?^$|").find(c) != std::string_view::npos)
            re += '\\';
        re += c;
    }
    return re + "$";
}

class Mexit : public kestro::testing::Temp_dir_test {
protected:
    void bind(int unit, const std::string& name) {
        ASSERT_TRUE(
            u::open(unit, path(name), u::Status::replace, u::Form::formatted, u::Position::rewind));
    }
};

TEST_F(Mexit, EndsTheProcessWithItsStatusAfterFlushingEveryUnit) {
    struct Case {
        int unit, status;
    };
    for (Case c : {Case{6, 1}, Case{6, 0}, Case{0, 1}, Case{20, 3}}) {
        const std::string log = path("log"), other = path("other");
        EXPECT_EXIT(
            {
                u::open(6, log, u::Status::replace, u::Form::formatted, u::Position::rewind);
                u::open(21, other, u::Status::replace, u::Form::formatted, u::Position::rewind);
                u::write_line(6, "message");
                u::write_line(21, "pending");
                kestro::mexit(c.unit, c.status);
            },
            ::testing::ExitedWithCode(c.status), "")
            << "mexit(" << c.unit << ", " << c.status << ")";
        EXPECT_EQ(slurp(log), "message\n");
        EXPECT_EQ(slurp(other), "pending\n");
    }
}

TEST_F(Mexit, ClosesItsUnitOnlyForAFailure) {
    struct Case {
        int unit, status;
        bool closes_20, closes_6;
    };
    const Case cases[] = {
        {20, 1, true, false}, {20, 0, false, false}, {6, 1, false, true},
        {6, 0, false, false}, {0, 1, false, false},
    };
    for (const Case& c : cases) {
        bind(6, "log");
        bind(20, "twenty");
        u::write_line(20, "kept");
        try {
            Mexit_guard guard;
            kestro::mexit(c.unit, c.status);
        } catch (const Fatal_exit& e) {
            EXPECT_EQ(e.status, c.status);
        }
        EXPECT_EQ(u::is_open(20), !c.closes_20) << c.unit << "," << c.status;
        EXPECT_EQ(u::name_of(6) == path("log"), !c.closes_6) << c.unit << "," << c.status;
        EXPECT_EQ(slurp(path("twenty")), "kept\n") << "flushed on the way";
        u::close(20);
    }
}

TEST(Mexit_guard, NestedGuardsStayArmedUntilTheLastEnds) {
    EXPECT_FALSE(Mexit_guard::armed());
    {
        Mexit_guard outer;
        {
            Mexit_guard inner;
            EXPECT_TRUE(Mexit_guard::armed());
        }
        EXPECT_TRUE(Mexit_guard::armed());
        try {
            kestro::mexit(6, 7);
            ADD_FAILURE() << "mexit returned";
        } catch (const Fatal_exit& e) {
            EXPECT_EQ(e.status, 7);
        }
    }
    EXPECT_FALSE(Mexit_guard::armed());
    EXPECT_EXIT(kestro::mexit(6, 2), ::testing::ExitedWithCode(2), "");
}

TEST_F(Mexit, AssertionReport) {
    const std::string log = path("log");
    const std::string expect =
        "ASSERTion 'natom > 0' failed in kestro/md/runmd.cpp at line     42.\n";
    EXPECT_EXIT(
        {
            u::open(6, log, u::Status::replace, u::Form::formatted, u::Position::rewind);
            kestro::aass("natom > 0", "kestro/md/runmd.cpp", 42);
        },
        ::testing::ExitedWithCode(1), "");
    EXPECT_EQ(slurp(log), expect);

    bind(6, "guarded");
    {
        Mexit_guard guard;
        try {
            kestro::aass("natom > 0", "kestro/md/runmd.cpp", 42);
        } catch (const Fatal_exit& e) {
            EXPECT_EQ(e.status, 1);
        }
    }
    EXPECT_EQ(slurp(path("guarded")), expect);
    EXPECT_NE(u::name_of(6), path("guarded")) << "mexit(6, 1) closes the log";
}

} // namespace
