// The control-file scanner: values, tables and the missing-key refusals.
#include "tovk/control.h"

#include "files.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

// The list runs newest first, so inserting at the front restores file order.
std::vector<std::string> keys_in_order(const HashTable* t) {
    std::vector<std::string> keys;
    for (const Linked_list* n = t->entries; n; n = n->next)
        keys.insert(keys.begin(), n->item->key);
    return keys;
}

struct Scanned {
    tovk::Control c;
    std::string out;
};

// Meant for texts with all required keys, since a missing one would end the test process. The
// flush moves text still buffered by stdio into the capture before it is read.
void scan(const std::string& text, Scanned& s) {
    std::istringstream in(text);
    CaptureStdout();
    tovk::scan_json_tags(in, s.c);
    std::fflush(stdout);
    s.out = GetCapturedStdout();
}

// Pins the return codes. getStrTag gives the length of the value, 5 for "a.pdb", 0 when the key is
// there without a value or with an empty one, and -1 when the key is absent; only v tells the two
// 0 cases apart, which is why it is reset before them.
TEST(TovkControl, TagValues) {
    std::optional<std::string> v;
    EXPECT_EQ(tovk::getStrTag("  \"ref_pdb\": \"a.pdb\",", "ref_pdb", v), 5);
    EXPECT_EQ(*v, "a.pdb");
    v.reset();
    EXPECT_EQ(tovk::getStrTag("  \"other\": \"a.pdb\",", "ref_pdb", v), -1);
    EXPECT_EQ(tovk::getStrTag("  \"ref_pdb\" \"a.pdb\",", "ref_pdb", v), 0);
    EXPECT_FALSE(v) << "no colon: no value";
    EXPECT_EQ(tovk::getStrTag("  \"ref_pdb\": \"\" }", "ref_pdb", v), 0);
    EXPECT_EQ(*v, "") << "an empty value is still stored";
    int i = 7;
    // The base follows the prefix, as in C: 0x10 is 16 and 010 is octal 8.
    EXPECT_EQ(tovk::getIntTag("\"acc_dvdl_steps\": 0x10,", "acc_dvdl_steps", i), 1);
    EXPECT_EQ(i, 16);
    EXPECT_EQ(tovk::getIntTag("\"acc_dvdl_steps\": 010}", "acc_dvdl_steps", i), 1);
    EXPECT_EQ(i, 8);
    double d = 0.1;
    // Text that is no number must leave the caller's default in place.
    EXPECT_EQ(tovk::getFloatTag("\"sigma2\": abc,", "sigma2", d), 0);
    EXPECT_EQ(d, 0.1);
    std::string k, val;
    // The result counts the non-empty parts: 2 for key and value, 1 for a key with an empty value,
    // 0 when there is no key, even if a value follows.
    EXPECT_EQ(tovk::getHashEntry("  \"phi\": \"C N CA C\",", k, val), 2);
    EXPECT_EQ(k, "phi");
    EXPECT_EQ(val, "C N CA C");
    EXPECT_EQ(tovk::getHashEntry("  \"phi 2\": \"\" ],", k, val), 1);
    EXPECT_EQ(tovk::getHashEntry("  \"\": \"x\",", k, val), 0);
    EXPECT_EQ(tovk::getHashEntry("  ],", k, val), 0);
    EXPECT_EQ(tovk::check_for_closeTags("]] ]"), 3);
}

// The cases add lines before or after a complete base text. The position matters: it decides
// whether the added line or the base's own is the first or the last occurrence of a key.
TEST(TovkControl, ScannerCases) {
    const tovk_test::Control_text base;
    struct Case {
        const char* name;
        std::string text;
        std::function<void(const Scanned&)> check;
    };
    const Case cases[] = {
        {"a plain file", base.text(),
         [](const Scanned& s) {
             EXPECT_EQ(*s.c.db_path, "db.txt");
             EXPECT_EQ(*s.c.ref_pdb, "ref.pdb");
             EXPECT_FALSE(s.c.dvdl_logfile);
             EXPECT_EQ(s.c.sigma2, 0.1);
             EXPECT_EQ(s.c.acc_dvdl_steps, 1);
             EXPECT_EQ(keys_in_order(s.c.dh_byres), (std::vector<std::string>{"phi 2", "psi 2"}));
             EXPECT_STREQ(ht_search(s.c.dh_atnames, "psi"), "N CA C N");
             EXPECT_NE(s.out.find("got list of struct files, optionally weights: 'db.txt\n'"),
                       std::string::npos);
             EXPECT_NE(s.out.find("got ref pdb: 'ref.pdb'\n"), std::string::npos);
             EXPECT_NE(s.out.find("got sigma2: '0.100000'\n"), std::string::npos);
             EXPECT_NE(s.out.find("creating hash: dh_resdel\n"), std::string::npos);
         }},
        {"a value without , or }", "\"sigma2\": 0.5\n\"dvdl_logfile\": \"ti.log\"\n" + base.text(),
         [](const Scanned& s) {
             // This 0.1 could also come from the base text, which follows and sets sigma2 itself;
             // the message checked below shows that the first line was seen and refused.
             EXPECT_EQ(s.c.sigma2, 0.1);
             EXPECT_FALSE(s.c.dvdl_logfile);
             EXPECT_NE(s.out.find("found tag _sigma2_ but no value. This can be OK.\n"),
                       std::string::npos);
         }},
        {"a quoted number", "\"sigma2\": \"0.5\",\n\"acc_dvdl_steps\": \"4\",\n" + base.text(),
         [](const Scanned& s) {
             EXPECT_EQ(s.c.sigma2, 0.1);
             // The base text has no acc_dvdl_steps, so 1 is the default left untouched by the
             // quoted "4".
             EXPECT_EQ(s.c.acc_dvdl_steps, 1);
         }},
        {"repeated keys",
         base.text() + "\"DB_fileList\": \"other.txt\",\n"
                       "\"acc_dvdl_steps\": 10, \"sigma2\": 0.25,\n"
                       "\"dvdl_logfile\": \"ti.log\", \"acc_dvdl_steps\": 3,\n"
                       "\"dvdl_logfile\": \"ti2.log\",\n",
         [](const Scanned& s) {
             EXPECT_EQ(*s.c.db_path, "db.txt") << "the first string wins";
             EXPECT_EQ(s.c.sigma2, 0.25) << "a later real replaces";
             // The 3 stands after dvdl_logfile on its line and is not read, so the earlier 10
             // stays. The sigma2 that follows a number key on its line is read, which gives the
             // 0.25 above.
             EXPECT_EQ(s.c.acc_dvdl_steps, 10) << "a string key ends its line's scan";
             EXPECT_EQ(*s.c.dvdl_logfile, "ti.log");
         }},
        {"an empty database path", "\"DB_fileList\": \"\",\n" + base.text(),
         [](const Scanned& s) {
             // The empty path comes first and counts as set, so the later "db.txt" does not
             // replace it, and no message is printed for either.
             EXPECT_EQ(*s.c.db_path, "");
             EXPECT_EQ(s.out.find("got list of struct files"), std::string::npos);
         }},
        {"a table opened twice", base.text() + "\"dh_byres\": [\n  \"psi 2\": \"\" ],\n",
         [](const Scanned& s) {
             // Opening the table again starts it afresh: "phi 2" from the base text is gone.
             EXPECT_EQ(keys_in_order(s.c.dh_byres), (std::vector<std::string>{"psi 2"}));
         }},
    };
    // Each case gets its own Scanned, so no value carries over, and the trace adds the case name
    // to a failure.
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Scanned s;
        scan(k.text, s);
        k.check(s);
    }

    // Entries after the ']' line belong to no table.
    tovk_test::Control_text closed;
    // The bracket now closes the table after "phi 2", which leaves "psi 2" outside it.
    closed.byres = "    \"phi 2\": \"\" ],\n    \"psi 2\": \"\",\n";
    Scanned s;
    scan(closed.text(), s);
    EXPECT_EQ(keys_in_order(s.c.dh_byres), (std::vector<std::string>{"phi 2"}));
}

TEST(TovkControlDeathTest, MissingKeysStopWithStatus8) {
    tovk_test::Control_text base;
    const std::string full = base.text();
    // Returns the full text without the named key. For a plain key only its line goes, since the
    // last test in the loop ends the skip at once. For a table the opening line contains '[', so
    // skipping goes on up to and including the line with ']': removing dh_resdel drops its header
    // and both entries and keeps dh_byres.
    auto without = [&](const std::string& what) {
        std::istringstream in(full);
        std::string line, out;
        bool skip = false;
        while (std::getline(in, line)) {
            if (line.find(what) != std::string::npos)
                skip = true;
            else if (skip && line.find('"') == std::string::npos)
                skip = false;
            else if (skip && line.find("\": [") != std::string::npos)
                skip = false;
            if (!skip)
                out += line + "\n";
            if (skip && line.find(']') != std::string::npos)
                skip = false;
            if (line.find(what) != std::string::npos && line.find('[') == std::string::npos)
                skip = false;
        }
        return out;
    };
    // The patterns with ^ and $ pin the whole error output, so an extra message would fail too.
    // The fourth text has no tables at all and must name all three in one run, not just the first.
    const struct {
        std::string text;
        const char* message;
    } cases[] = {
        {without("DB_fileList"), "^MISSING KEY FROM TOVK JSON FILE: 'DB_fileList'\n$"},
        {without("ref_pdb"), "^MISSING KEY FROM TOVK JSON FILE: 'ref_pdb'\n$"},
        {without("dh_resdel"),
         "^MISSING ONE OR MORE JSON ARRAYS FROM TOVK CONTROL FILE\n  ..'dh_resdel'  is NULL\n$"},
        {"\"DB_fileList\": \"a\",\n\"ref_pdb\": \"b\",\n",
         "^MISSING ONE OR MORE JSON ARRAYS FROM TOVK CONTROL FILE\n  ..'dh_atnames' is NULL\n"
         "  ..'dh_resdel'  is NULL\n  ..'dh_byres'   is NULL\n$"},
        {full + "\"acc_dvdl_steps\": 0,\n", "acc_dvdl_steps 0 is below 1"},
    };
    for (const auto& k : cases) {
        // The statement runs in a child process, which is why the stream and the Control are built
        // inside it; the exit with status 8 does not end the test program.
        EXPECT_EXIT(
            {
                std::istringstream in(k.text);
                tovk::Control c;
                tovk::scan_json_tags(in, c);
            },
            testing::ExitedWithCode(8), k.message)
            << k.text;
    }
}

// Extra blanks between names are accepted, but a missing or non-numeric field ends the run. The
// long inputs sit one past the limit: "ABCDEFGHIJKLMNOP" has 16 characters against 15 allowed, and
// the dihedral name has 32 against 31.
TEST(TovkControlDeathTest, SplitsRefuseShortOrLongFields) {
    EXPECT_EQ(tovk::split4_ints("-1 0 0 1")[0], -1);
    EXPECT_EQ(tovk::split4_chars(" C  N CA C ")[2], "CA");
    const auto r = tovk::split2_chars_int("phi 12");
    EXPECT_EQ(r.name, "phi");
    EXPECT_EQ(r.value, 12);
    EXPECT_EXIT(tovk::split4_ints("1 2 x 4"), testing::ExitedWithCode(8),
                "Error! could not scan four ints from json entry: _1 2 x 4_\n");
    EXPECT_EXIT(tovk::split2_chars_int("phi"), testing::ExitedWithCode(8),
                "Error! could not scan str\\+int from json entry: _phi_\n");
    EXPECT_EXIT(tovk::split4_chars("C N CA"), testing::ExitedWithCode(8),
                "could not scan four names from json entry: _C N CA_");
    EXPECT_EXIT(tovk::split4_chars("C N CA ABCDEFGHIJKLMNOP"), testing::ExitedWithCode(8),
                "longer than 15 characters");
    EXPECT_EXIT(tovk::split2_chars_int(std::string(32, 'x') + " 2"), testing::ExitedWithCode(8),
                "longer than 31 characters");
}

} // namespace
