// The free-energy library's option group: absent (defaults, one line), present with a name of
// each kind (set, not set, long enough to be cut), and unreadable (the run stops).
#include "kestro/methods/zund_options.h"

#include <gtest/gtest.h>

#include <string>

#include "lib/tests/unit_capture.h"

namespace {

using namespace kestro;
using kestro::testing::exit_status_of;
using kestro::testing::Unit_capture;
using kestro::testing::Unit_input;
namespace zd = kestro::mdin_zund_dat_mod;

class Zund_group : public ::testing::Test {
protected:
    int read(const std::string& mdin) {
        Unit_input in(5, mdin);
        return exit_status_of([] { zd::init_zund_dat(5, 6); });
    }
    Unit_capture log_{6};
};

TEST_F(Zund_group, AbsentGroupLeavesEveryNameBlank) {
    zd::zund_logfile = "old.log";
    ASSERT_EQ(read(" &cntrl\n imin=0,\n /\n"), -1);
    EXPECT_TRUE(zd::zund_logfile.blank());
    EXPECT_TRUE(zd::zund_paramfile.blank());
    EXPECT_EQ(log_.text(), "| INFO:    Did not find an \"zund_cntrl\" namelist: assuming default "
                           "zund i/o files\n");
}

TEST_F(Zund_group, ReportsEachNameInOrder) {
    for (const std::size_t length : {254u, 255u, 256u}) {
        SCOPED_TRACE(length);
        const std::string long_name(length, 'm');
        const std::string before = log_.text();
        ASSERT_EQ(read(" &cntrl\n /\n &zund_cntrl\n zund_logfile='run.log',\n zund_model_infile='" +
                       long_name + "',\n zund_paramfile='p.dat'\n /\n"),
                  -1);
        EXPECT_EQ(zd::zund_model_infile.trimmed(), long_name);
        const std::string warning =
            length > 254 ? "| WARNING: zund_model_infile is >= max length! Probably cropped.\n"
                         : "";
        EXPECT_EQ(log_.text().substr(before.size()),
                  "| INFO:    Found an \"zund_cntrl\" namelist\n"
                  "|          zund_paramfile set to: p.dat\n"
                  "|          zund_logfile set to: run.log\n" +
                      warning + "|          zund_model_infile set to: " + long_name +
                      "\n"
                      "|          zund_model_outfile not set in namelist, using default.\n\n");
    }
}

TEST_F(Zund_group, UnreadableGroupStopsTheRun) {
    EXPECT_EQ(read(" &zund_cntrl\n zund_logfil='x',\n /\n"), 1);
    EXPECT_NE(log_.text().find("zund_logfil"), std::string::npos) << log_.text();
}

} // namespace
