// The &emap force constant, fit grid and minimisation count through the option-file road: a
// value outside its range stops the run naming the group, the key and the value; the values the
// pages list (negative switches and resolutions among them) still read.
#include <gtest/gtest.h>

#include <string>

#include "kestro/input/tests/file_road.h"
#include "kestro/restraints/emap_records.h"

namespace kestro::emap {
namespace {

using kestro::testing::File_road;

class EmapRanges : public File_road {
protected:
    kestro::testing::Road_run run_groups(const std::string& groups) {
        emrigs.clear();
        emaps.clear();
        return run(" density-map run\n &cntrl\n  imin = 1, maxcyc = 1, ntb = 0, cut = 999.0, iemap "
                   "= 1,\n /\n" +
                   groups);
    }
};

std::string group(const std::string& keys) {
    return " &emap\n  atmask = ':1', " + keys + "\n /\n";
}

TEST_F(EmapRanges, OutOfRangeValuesStopNamingGroupAndKey) {
    const std::pair<std::string, std::string> cases[] = {
        {group("fcons = -2e6"),
         "&emap group 1: &emap: fcons = -2000000 must be between -1000000 and 1000000"},
        {group("fcons = 1e7"),
         "&emap group 1: &emap: fcons = 10000000 must be between -1000000 and 1000000"},
        {group("minim = 5") + group("grids = 1, 1, -1, 1, 1, 1"),
         "&emap group 2: &emap: grids(3) = -1 must be at least 0"},
        {group("minim = -1"), "&emap group 1: &emap: minim = -1 must be at least 0"},
    };
    for (const auto& [groups, message] : cases) {
        SCOPED_TRACE(message);
        const auto r = run_groups(groups);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.log.find(message), std::string::npos) << r.log;
    }
}

TEST_F(EmapRanges, EverydayValuesAndEdgesRead) {
    const auto r = run_groups(group("fcons = 0.05") + group("fcons = -1e6, minim = 0") +
                              group("fcons = 1e6, grids = 0, 0, 0, 0, 0, 0, resolution = -1.5") +
                              group("move = -1, ifit = -3, fcons = 0"));
    ASSERT_EQ(r.status, -1) << r.log;
    ASSERT_EQ(emrigs.size(), 4u);
    EXPECT_EQ(emrigs[1].fcons, -1e6);
    EXPECT_EQ(emrigs[1].minim, 0);
    EXPECT_EQ(emrigs[2].grids, (std::array<std::int32_t, 6>{0, 0, 0, 0, 0, 0}));
    EXPECT_FALSE(emrigs[3].tmove || emrigs[3].tfit);
}

} // namespace
} // namespace kestro::emap
