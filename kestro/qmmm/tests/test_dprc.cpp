// The dprc option group: the stop when the correction is switched on, the model-slot count and
// the element symbols.
#include <gtest/gtest.h>

#include <string>

#include "kestro/core/file_io_dat.h"
#include "kestro/qmmm/dprc.h"
#include "lib/tests/unit_capture.h"

namespace {

using namespace kestro;
using namespace kestro::dprcmod;

struct Read {
    int status;
    std::string log;
    Dprc_type record;
};

Read read_group(const std::string& group) {
    Read out{};
    kestro::testing::Unit_capture log(6);
    kestro::testing::Unit_input in(5, "title\n &cntrl\n /\n" + group);
    out.status = kestro::testing::exit_status_of([&] { dprc_type_read_mdin(5, out.record); });
    out.log = log.text();
    return out;
}

TEST(Dprc, SwitchingTheCorrectionOnStopsWithFourLines) {
    const Read r = read_group(" &dprc\n idprc=1, mask=':1'\n /\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.log, " Cannot use idprc>0 within &dprc because velmo was not\n"
                     " configured to use deepmdkit. To use this feature, you\n"
                     " need to download and install deepmdkit and reconfigure\n"
                     " velmo with the -DKESTRO_DEEPMDKIT=ON configure switch.\n");
    EXPECT_EQ(r.record.idprc, 0);
}

TEST(Dprc, AMalformedGroupIsAReadError) {
    const Read r = read_group(" &dprc\n idprc='x'\n /\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.log, "Error reading namelist &dprc.\n");
}

TEST(Dprc, ModelSlotsDecideSeveralModelsAndAvg) {
    struct Case {
        const char* name;
        std::string group;
        int several, avg;
    };
    const Case cases[] = {
        {"one slot with both lists", " &dprc\n interfile(1)='a.pb', intrafile(1)='b.pb', avg=1 /\n",
         0, 0},
        {"two slots", " &dprc\n interfile='a.pb','c.pb', avg=1 /\n", 1, 1},
        {"inter slot 1 and intra slot 2", " &dprc\n interfile(1)='a', intrafile(2)='b', avg=3 /\n",
         1, 3},
        {"no model", " &dprc\n avg=1 /\n", 0, 0},
    };
    file_io_dat::ntwx = 25;
    for (const Case& c : cases) {
        const Read r = read_group(c.group);
        EXPECT_EQ(r.status, -1) << c.name << "\n" << r.log;
        EXPECT_EQ(r.record.several_models, c.several) << c.name;
        EXPECT_EQ(r.record.avg, c.avg) << c.name;
        EXPECT_EQ(r.record.frame_interval, 25) << c.name;
    }
    file_io_dat::ntwx = 0;
}

TEST(Dprc, TextsAreLeftJustifiedAndOptionsStored) {
    const Read r = read_group(" &dprc\n idprc=0, mask='  :WAT', rcut=6.5, intrafile(3)='  m.pb' /\n");
    ASSERT_EQ(r.status, -1) << r.log;
    EXPECT_EQ(r.record.mask.str(), ":WAT");
    EXPECT_EQ(r.record.intrafile[2].str(), "m.pb");
    EXPECT_TRUE(r.record.interfile[0].blank());
    EXPECT_DOUBLE_EQ(r.record.rcut, 6.5);
}

TEST(Dprc, ElementSymbols) {
    struct Case {
        int z;
        const char* symbol;
    };
    for (const Case c : {Case{8, "O    "}, Case{1, "H    "}, Case{17, "Cl   "}, Case{86, "Rn   "},
                         Case{0, "XX   "}, Case{87, "XX   "}, Case{-3, "XX   "}}) {
        char s[5];
        get_atomic_symbol_from_number(c.z, s);
        EXPECT_EQ(std::string(s, 5), c.symbol) << c.z;
    }
}

} // namespace
