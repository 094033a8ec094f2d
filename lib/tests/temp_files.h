// Test support: a fresh temporary directory per test, and whole-file read and write.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "lib/units.h"

namespace kestro::testing {

inline std::string slurp(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline void spit(const std::string& p, const std::string& text) {
    std::ofstream(p, std::ios::binary) << text;
}

// Leaves no unit bound after the test: units 7 and up are closed, unit 6 back on standard output.
class Temp_dir_test : public ::testing::Test {
protected:
    void SetUp() override {
        std::string templ =
            (std::filesystem::temp_directory_path() / "kestro_test_XXXXXX").string();
        ASSERT_NE(mkdtemp(templ.data()), nullptr);
        dir = templ;
    }
    void TearDown() override {
        for (int unit = 7; unit < 2000; ++unit) {
            if (units::is_open(unit))
                units::close(unit);
        }
        units::close(5);
        units::close(6);
        std::filesystem::remove_all(dir);
    }
    std::string path(const std::string& name) const { return (dir / name).string(); }

    std::filesystem::path dir;
};

} // namespace kestro::testing
