// Command-line words: keys, masks, plain words, numbers, and the unused-word check.
#include "lorimax/arg_list.h"
#include "lorimax/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using lorimax::ArgList;

namespace {
// Counts messages by their newlines, so a message must end in one to be counted; text without a
// newline gives 0.
int lines(const std::string& s) {
    return static_cast<int>(std::count(s.begin(), s.end(), '\n'));
}
} // namespace

TEST(ArgList, SplitsWordsAndQuotes) {
    struct Case {
        const char* line;
        std::vector<std::string> words;
    };
    const std::vector<Case> cases = {
        {"distance d1 :1 :2", {"distance", "d1", ":1", ":2"}},
        {"  a\t b  ", {"a", "b"}},
        {"title \"two words\" end", {"title", "two words", "end"}},
        {"x \"\" y", {"x", "", "y"}},
        {"", {}},
    };
    for (const auto& c : cases) {
        const ArgList a(c.line);
        // Fatal on a mismatch, because the loop below indexes c.words by a.Nargs() and would read
        // past its end if the line split into more words than expected.
        ASSERT_EQ(a.Nargs(), static_cast<int>(c.words.size())) << c.line;
        for (int i = 0; i < a.Nargs(); ++i)
            EXPECT_EQ(a[i], c.words[i]) << c.line << " " << i;
        EXPECT_EQ(a[a.Nargs()], "") << c.line;
        EXPECT_EQ(a[-1], "") << c.line;
    }
    testing::internal::CaptureStderr();
    // An unclosed quote refuses the whole line: even "title", complete before the quote, is not
    // kept.
    const ArgList bad("title \"open");
    EXPECT_EQ(lines(testing::internal::GetCapturedStderr()), 1);
    EXPECT_EQ(bad.Nargs(), 0);
}

TEST(ArgList, KeysMasksNumbersAndMarks) {
    // The calls below depend on their order. Each getter marks the words it takes, and the "next"
    // getters see only what is still unmarked: 7 and 3.5 can be read by position once "cut 2.5"
    // and "nframes 10" have been taken by key.
    ArgList a("rms first :1-10@CA out rms.dat cut 2.5 nframes 10 mass 7 3.5 ref");
    EXPECT_EQ(a.GetStringNext(), "rms");
    EXPECT_TRUE(a.hasKey("first"));
    EXPECT_FALSE(a.hasKey("first")); // marked already
    EXPECT_TRUE(a.Contains("first"));
    EXPECT_EQ(a.GetStringKey("out"), "rms.dat");
    EXPECT_EQ(a.GetStringKey("missing", "none"), "none");
    EXPECT_EQ(a.getKeyDouble("cut", 0.0), 2.5);
    EXPECT_EQ(a.getKeyInt("nframes", -1), 10);
    EXPECT_EQ(a.GetMaskNext(), ":1-10@CA");
    EXPECT_EQ(a.GetMaskNext(), "");
    EXPECT_TRUE(a.hasKey("mass"));
    EXPECT_EQ(a.getNextInteger(0), 7);
    EXPECT_EQ(a.getNextDouble(0.0), 3.5);
    // Only "ref" is left. It is no integer, so the default comes back and the word stays unmarked
    // for the check below to report.
    EXPECT_EQ(a.getNextInteger(-4), -4);

    testing::internal::CaptureStderr();
    EXPECT_TRUE(a.CheckForMoreArgs());
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(lines(err), 1) << err;
    EXPECT_NE(err.find("[ ref ]"), std::string::npos) << err;
    EXPECT_TRUE(a.hasKey("ref"));
    testing::internal::CaptureStderr();
    EXPECT_FALSE(a.CheckForMoreArgs());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(ArgList, BadNumbersKeepDefaultAndFailTheSetUp) {
    struct Case {
        const char* line;
        bool integer;
    };
    const std::vector<Case> cases = {
        {"x n 1.5", true},  {"x n 99999999999", true}, {"x n abc", true},
        {"x n nan", false}, {"x n 1e400", false},      {"x n 2x", false},
    };
    for (const auto& c : cases) {
        ArgList a(c.line);
        // Takes the command word out, so that it cannot be what makes CheckForMoreArgs return true
        // below.
        a.MarkArg(0);
        testing::internal::CaptureStderr();
        if (c.integer)
            EXPECT_EQ(a.getKeyInt("n", -3), -3) << c.line;
        else
            EXPECT_EQ(a.getKeyDouble("n", -3.0), -3.0) << c.line;
        EXPECT_EQ(lines(testing::internal::GetCapturedStderr()), 1) << c.line;

        // Suppression drops the text but not the result. It outlasts this ArgList, so it must be
        // switched back before the next case counts its error line.
        lorimax::SuppressErrorMsg(true);
        testing::internal::CaptureStderr();
        EXPECT_TRUE(a.CheckForMoreArgs()) << c.line;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << c.line;
        lorimax::SuppressErrorMsg(false);
    }
}
