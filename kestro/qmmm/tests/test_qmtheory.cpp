// The qm_theory spelling table and the printed method names.
#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "kestro/qmmm/qmtheory.h"
#include "lib/mexit.h"

namespace {

using namespace kestro::qmmm_qmtheorymodule;

using Flag = std::int32_t Qmtheorytype::*;

// Pairs a flag's printed name with a pointer to its member, so a test can walk the flags in a loop
// and still name the one that is wrong.
struct Named_flag {
    const char* name;
    Flag flag;
};

// One token gives both the text and the member, so a name in the table cannot drift from the flag
// it reads.
#define F(x)                                                                                       \
    { #x, &Qmtheorytype::x }
const Named_flag all_flags[] = {
    F(PM3),         F(AM1),      F(AM1_D),      F(MNDO),
    F(MNDO_D),      F(PDDG_PM3), F(PDDG_MNDO),  F(PM3_CARB1),
    F(PM3_ZNB),     F(DFTB3),    F(DFTB),       F(RM1),
    F(PDDG_PM3_08), F(PM6),      F(DISPERSION), F(DISPERSION_HYDROGENPLUS),
    F(PM3_MAIS),    F(EXTERN),   F(SEBOMD),     F(ZARKU),
    F(TCPB),        F(XTB),      F(DFTBPLUS),
};
#undef F
// Counts the rows of the table, not the members of Qmtheorytype: a flag added to the type needs a
// row here, and this number raised, before the tests look at it.
static_assert(std::size(all_flags) == 23);

// Returns names in the order of all_flags, not in the order of the spelling. Expected lists must
// keep that order, so DFTB3 comes before DFTB.
std::vector<std::string> set_flags(const Qmtheorytype& t) {
    std::vector<std::string> out;
    for (const Named_flag& f : all_flags) {
        const std::int32_t v = t.*(f.flag);
        // A flag that the parser left unwritten still holds the 0x5A fill of the callers, which is
        // neither 0 nor 1, and is reported here by name.
        EXPECT_TRUE(v == 0 || v == 1) << f.name << " holds " << v;
        if (v != 0)
            out.emplace_back(f.name);
    }
    return out;
}

struct Case {
    const char* text;
    std::vector<std::string> flags;
    const char* printed;
};

// Blank text selects PM3, trailing blanks and letter case do not matter, and one spelling may set
// two flags: "DFTB3" sets DFTB as well but prints as DFTB3.
const Case known[] = {
    {"", {"PM3"}, "PM3"},
    {"            ", {"PM3"}, "PM3"},
    {"PM3 ", {"PM3"}, "PM3"},
    {"pm3", {"PM3"}, "PM3"},
    {"pm6-dh+", {"PM6", "DISPERSION_HYDROGENPLUS"}, "PM6"},
    {"PM6_D", {"PM6", "DISPERSION"}, "PM6"},
    {"AM1-D*", {"AM1", "DISPERSION"}, "AM1"},
    {"am1d", {"AM1_D"}, "AM1/D"},
    {"DFTB3", {"DFTB3", "DFTB"}, "DFTB3"},
    {"SCC-DFTB", {"DFTB"}, "DFTB"},
    {"dftb2", {"DFTB"}, "DFTB"},
    {"PM3-PDDG_08", {"PDDG_PM3_08"}, "PDDG/PM3(08)"},
    {"pddg_mndo", {"PDDG_MNDO"}, "PDDG/MNDO"},
    {"ZNB", {"PM3_ZNB"}, "PM3/ZNB"},
    {"mais", {"PM3_MAIS"}, "PM3-MAIS"},
    {"pm3carb1", {"PM3_CARB1"}, "PM3/CARB1"},
    {"mndo/d", {"MNDO_D"}, "MNDO/D"},
    {"TeraChem", {"TCPB"}, "TCPB"},
    {"tc", {"TCPB"}, "TCPB"},
    {"zarku", {"ZARKU"}, "ZARKU"},
    {"sebomd", {"SEBOMD"}, "SEBOMD"},
    {"extern", {"EXTERN"}, "EXTERN"},
    {"xtb", {"XTB"}, "XTB"},
    {"DFTBPlus", {"DFTBPLUS"}, "DFTBPLUS"},
    {"rm1", {"RM1"}, "RM1"},
};

TEST(QmTheory, SpellingsSetTheirFlagsAndPrintTheirName) {
    for (const Case& c : known) {
        SCOPED_TRACE(std::string("qm_theory \"") + c.text + "\"");
        Qmtheorytype t;
        std::memset(&t, 0x5A, sizeof t); // stale flags must be cleared
        ASSERT_TRUE(qmtheory_from_text(t, c.text));
        EXPECT_EQ(set_flags(t), c.flags);
        // The printed name has a fixed width of 12: "PM3" is expected with nine blanks after it,
        // while "PDDG/PM3(08)" fills the width exactly.
        EXPECT_EQ(qmtheorystring(t).view(),
                  (std::string(c.printed) + "            ").substr(0, 12));
    }
}

TEST(QmTheory, NoPrefixLeadingBlankOrNearMissMatches) {
    // Each text is close to an accepted one: "PM3 " passes but " PM3" does not, and "AM1-D" is
    // refused although "AM1-D*" and "am1d" are known.
    for (const char* text : {" PM3", "PM", "PM3X", "AM1-D", "DFTB4", "PM6-DH", "TERA"}) {
        Qmtheorytype t;
        std::memset(&t, 0x5A, sizeof t);
        EXPECT_FALSE(qmtheory_from_text(t, text)) << text;
        // A refused text must also clear the flags, not leave the filled bytes behind.
        EXPECT_TRUE(set_flags(t).empty()) << text;
    }
}

TEST(QmTheory, NoFlagPrintsBlank) {
    EXPECT_EQ(qmtheorystring(Qmtheorytype{}).view(), std::string(12, ' '));
}

TEST(QmTheory, UnknownMethodIsAFatalInputError) {
    testing::internal::CaptureStdout();
    kestro::Mexit_guard guard;
    Qmtheorytype t{};
    // Starts at 0, so a call that returns without stopping fails the check for status 1.
    int status = 0;
    try {
        setqmtheorytype(t, "PM7");
    } catch (const kestro::Fatal_exit& e) {
        status = e.status;
    }
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(status, 1);
    EXPECT_NE(out.find("qmtheorymodule:SetQmTheoryType"), std::string::npos) << out;
    EXPECT_NE(out.find("Unknown method specified for qm_theory"), std::string::npos) << out;
    EXPECT_NE(out.find("DFTB3 ZARKU, TCPB (or TC, or TERACHEM)"), std::string::npos) << out;
}

TEST(QmTheory, RetiredOptionStopsOnlyWhenGiven) {
    testing::internal::CaptureStdout();
    kestro::Mexit_guard guard;
    // Stands outside the try block: a stop for this value would escape and fail the test, while
    // the value 1 below has to stop.
    checkretiredqmtheoryinputoption(-10301);
    int status = 0;
    try {
        checkretiredqmtheoryinputoption(1);
    } catch (const kestro::Fatal_exit& e) {
        status = e.status;
    }
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(status, 1);
    EXPECT_NE(out.find("read_qmmm_nm_and_alloc"), std::string::npos) << out;
    EXPECT_NE(out.find("qmtheory is specified in the qmmm namelist."), std::string::npos);
    EXPECT_NE(out.find("It is deprecated, please use qm_theory."), std::string::npos);
}

} // namespace
