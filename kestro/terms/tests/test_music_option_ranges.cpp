// The &music switch steepnesses and Gaussian widths: a negative one would turn its switch or its
// Gaussian inside out, and is refused naming the key and the value; 0 and the defaults read.
#include <gtest/gtest.h>

#include <string>

#include "kestro/terms/music_module.h"
#include "lib/tests/unit_capture.h"

namespace kestro {
namespace {

namespace mu = music_module;

std::pair<int, std::string> read_group(const std::string& keys) {
    mu::options = {};
    mu::init = 0;
    testing::Unit_input in(5, " title\n&music " + keys + " /\n");
    testing::Unit_capture log(6);
    const int status = testing::exit_status_of([] { mu::read_music_nml(); });
    const std::string text = log.text();
    mu::init = 0;
    mu::init_plane = 0;
    mu::options = {};
    return {status, text};
}

TEST(MusicRanges, NegativeSteepnessesAndWidthsAreRefused) {
    const std::pair<std::string, std::string> cases[] = {
        {"s_ang = -11.135", "&music: s_ang = -11.135 must be at least 0"},
        {"slope = -0.1", "&music: slope = -0.1 must be at least 0"},
        {"bxy_gauss = -9.331", "&music: bxy_gauss = -9.331 must be at least 0"},
        {"bz_gauss = -1e-3", "&music: bz_gauss = -0.001 must be at least 0"},
    };
    for (const auto& [keys, message] : cases) {
        SCOPED_TRACE(keys);
        const auto [status, log] = read_group(keys);
        EXPECT_EQ(status, 1);
        EXPECT_NE(log.find(message), std::string::npos) << log;
    }
}

TEST(MusicRanges, EdgesAndEverydayValuesRead) {
    const char* const cases[] = {"s_ang = 0, slope = 0, bxy_gauss = 0, bz_gauss = 0",
                                 "s_ang = 11.135, slope = 10, bxy_gauss = 9.331, bz_gauss = 0.102",
                                 "eps_gauss = 8.9, a1 = -15.768, b_h_surf = -1"};
    for (const char* keys : cases) {
        SCOPED_TRACE(keys);
        const auto [status, log] = read_group(keys);
        EXPECT_EQ(status, -1) << log;
    }
}

} // namespace
} // namespace kestro
