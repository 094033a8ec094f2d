// The QM atom list of the QM/MM option record and the option block it prints.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "kestro/qmmm/qmmm_nml.h"
#include "lib/units.h"

namespace {

using namespace kestro::qmmm_nml_module;

TEST(QmmmNml, AtomListAllocation) {
    Qmmm_nml_type r{};
    // Zero atoms still produce a list: the optional holds an empty vector, which differs from the
    // unset state after a delete.
    r.nquant = 0;
    new_qmmm_nml_type(r);
    ASSERT_TRUE(r.iqmatoms.has_value());
    EXPECT_TRUE(r.iqmatoms->empty());

    Qmmm_nml_type s{};
    s.nquant = 3;
    new_qmmm_nml_type(s);
    ASSERT_EQ(s.iqmatoms->size(), 3u);
    (*s.iqmatoms)[1] = 42;
    // Changing nquant does not resize an existing list. To get seven entries the record would
    // first have to go through delete_qmmm_nml_type.
    s.nquant = 7;
    new_qmmm_nml_type(s); // an allocated list is kept as it is
    EXPECT_EQ(s.iqmatoms->size(), 3u);
    EXPECT_EQ((*s.iqmatoms)[1], 42);

    delete_qmmm_nml_type(s);
    EXPECT_FALSE(s.iqmatoms.has_value());
    delete_qmmm_nml_type(s); // nothing allocated: nothing happens
    EXPECT_FALSE(s.iqmatoms.has_value());

    Qmmm_nml_type n{};
    // A negative count is treated as zero; used directly as a vector size, -2 would turn into an
    // enormous unsigned number.
    n.nquant = -2;
    new_qmmm_nml_type(n);
    EXPECT_TRUE(n.iqmatoms->empty());
}

// getline drops the line ends and adds no empty entry after a final one, so lines.back() is the
// last line really printed.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
        out.push_back(l);
    return out;
}

std::string printed(const Qmmm_nml_type& r) {
    testing::internal::CaptureStdout();
    print_qmmm_nml_type(r);
    // Text still waiting in unit 6 must reach stdout before the capture is closed, or it would be
    // missing from the result.
    kestro::units::flush(6);
    return testing::internal::GetCapturedStdout();
}

Qmmm_nml_type record_with_atoms(int n) {
    Qmmm_nml_type r{};
    r.qmtheory.PM6 = 1;
    r.qmtheory.DISPERSION = 1;
    r.dftb_3rd_order = "NONE";
    // The count has to be set before the list is created, because creation sizes the list from it;
    // the loop then numbers the atoms 1 to n.
    r.nquant = n;
    new_qmmm_nml_type(r);
    for (int i = 0; i < n; ++i)
        (*r.iqmatoms)[i] = i + 1;
    return r;
}

TEST(QmmmNml, PrintedBlockLayout) {
    Qmmm_nml_type r = record_with_atoms(3);
    r.qmcut = 8.0;
    r.itrmax = 1000;
    r.printdipole = 2;
    r.qm_pme = 1;
    const auto lines = lines_of(printed(r));
    // The next checks index the first three lines, so a shorter output must end the test here.
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], "");
    EXPECT_EQ(lines[1], "*** qmmm namelist");
    EXPECT_EQ(lines[2], "qmcut                      =   0.80E+01");
    auto has = [&](const std::string& l) {
        return std::find(lines.begin(), lines.end(), l) != lines.end();
    };
    EXPECT_TRUE(has("qmtheory                   = PM6         "));
    EXPECT_TRUE(has("itrmax                     =  1000"));
    EXPECT_TRUE(has("nquant (from iqmatoms)     =     3"));
    EXPECT_TRUE(has("iqmatoms                   =      1    2    3"));
    EXPECT_TRUE(has("dftb_3rd_order             = NONE"));
    EXPECT_TRUE(has("dftb_slko_path             = "));
    EXPECT_TRUE(has("printdipole                =   2"));
    EXPECT_TRUE(has("qm_pme                     =  T"));
    EXPECT_TRUE(has("writepdb                   =  F"));
    EXPECT_EQ(lines.back(), "qm_pme                     =  T");
}

// floor(n/10)+1 list lines; a multiple of ten leaves a last line holding its label alone.
TEST(QmmmNml, AtomListLines) {
    struct Case {
        int n;
        std::vector<std::string> list;
    };
    // Labels are padded to 27 characters, so this blank string puts the equals sign of a
    // continuation line under the one above.
    const std::string cont(27, ' ');
    const Case cases[] = {
        {0, {"iqmatoms                   =  "}},
        {10,
         {"iqmatoms                   =      1    2    3    4    5    6    7    8    9   10",
          cont + "=  "}},
        {12,
         {"iqmatoms                   =      1    2    3    4    5    6    7    8    9   10",
          cont + "=     11   12"}},
    };
    for (const Case& c : cases) {
        const auto lines = lines_of(printed(record_with_atoms(c.n)));
        // Only a match at position 0 counts, which passes over the earlier line \"nquant (from
        // iqmatoms)\".
        auto at = std::find_if(lines.begin(), lines.end(),
                               [](const std::string& l) { return l.rfind("iqmatoms", 0) == 0; });
        ASSERT_NE(at, lines.end()) << c.n;
        for (std::size_t k = 0; k < c.list.size(); ++k)
            EXPECT_EQ(*(at + k), c.list[k]) << "n = " << c.n << ", line " << k;
        // The option after the list must follow directly. For n = 10 that is the third line from
        // the label, so a surplus list line would be caught.
        EXPECT_EQ((at + c.list.size())->rfind("chg_lambda", 0), 0u) << "n = " << c.n;
    }
}

} // namespace
