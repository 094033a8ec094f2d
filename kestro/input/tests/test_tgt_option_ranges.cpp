// The &tgt groups of a target file: target RMSDs below 0 and force constants beyond the
// restraints' range are refused by the counting pass naming the key and the value (a group that
// did not read used to end the count there, dropping its target and every later one unseen);
// the values the page lists still count.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "kestro/core/file_io_dat.h"
#include "kestro/input/multitmd.h"
#include "lib/tests/unit_capture.h"

namespace {

using namespace kestro;

struct Count {
    int status;
    int targets;
    std::string log;
};

Count count(const std::string& groups) {
    std::ofstream("targets.in") << groups;
    file_io_dat::mtmd = "targets.in";
    multitmd::reset();
    kestro::testing::Unit_capture out(6);
    const int status = kestro::testing::exit_status_of([] { mtmdlx(10); });
    const int targets = multitmd::mtmdloci.ntgt;
    multitmd::reset();
    file_io_dat::mtmd = "mtmd";
    return {status, targets, out.text()};
}

std::string target(const std::string& keys) {
    return " &tgt refin = 'ref.crd', mtmdmask = ':1', " + keys + " /\n";
}

TEST(TgtRanges, RefusalsNameTheKeyAndValue) {
    kestro::testing::Scratch_folder dir("tgt_ranges");
    const std::pair<std::string, std::string> cases[] = {
        {target("mtmdrmsd = -0.5"), "&tgt: mtmdrmsd = -0.5 must be at least 0"},
        {target("mtmdrmsd = 1") + target("mtmdrmsd2 = -1"),
         "&tgt: mtmdrmsd2 = -1 must be at least 0"},
        {target("mtmdforce = 2e6"), "&tgt: mtmdforce = 2000000 must be between -1000000 and 1000000"},
        {target("mtmdforce2 = -1e9"),
         "&tgt: mtmdforce2 = -1000000000 must be between -1000000 and 1000000"},
        {target("no_such_key = 1"), "no_such_key"},
    };
    for (const auto& [groups, message] : cases) {
        SCOPED_TRACE(message);
        const Count c = count(groups);
        EXPECT_EQ(c.status, 1);
        EXPECT_NE(c.log.find(message), std::string::npos) << c.log;
    }
}

TEST(TgtRanges, EverydayTargetsCount) {
    kestro::testing::Scratch_folder dir("tgt_ranges");
    const Count c = count(target("mtmdrmsd = 0, mtmdrmsd2 = 4, mtmdforce = -5, mtmdforce2 = 1e6") +
                          target("mtmdforce = 0, mtmdform = 1, mtmdninc = -3, mtmdvari = -1") +
                          " &tgt refin = '' /\n" + target("mtmdrmsd = 1"));
    EXPECT_EQ(c.status, -1) << c.log;
    EXPECT_EQ(c.targets, 2);
}

} // namespace
