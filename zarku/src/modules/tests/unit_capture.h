// Test support: a formatted unit bound to a fresh file, and the text a unit received.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>


#include "lib/units.h"

namespace zarku::testing {

// A fresh, empty folder for one test, inside the test run's own temporary folder. The name is
// short: the engine keeps 80-character file names.
inline std::filesystem::path scratch_dir(const std::string& name) {
    static int serial = 0;
    auto dir = std::filesystem::path(::testing::TempDir()) /
               ("t" + std::to_string(++serial) + "." + name);
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

inline std::string file_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void write_file(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Binds `unit` to a new file; text() closes the unit and returns what was written.
class Captured_unit {
public:
    explicit Captured_unit(int unit, const std::string& name = "captured")
        : unit_(unit), path_(scratch_dir(name) / "out.txt") {
        EXPECT_TRUE(kestro::units::open(unit_, path_.string(), kestro::units::Status::replace,
                                        kestro::units::Form::formatted,
                                        kestro::units::Position::rewind));
    }
    ~Captured_unit() { kestro::units::close(unit_); }
    Captured_unit(const Captured_unit&) = delete;
    Captured_unit& operator=(const Captured_unit&) = delete;

    std::string text() {
        kestro::units::close(unit_);
        return file_text(path_);
    }
    const std::filesystem::path& path() const { return path_; }

private:
    int unit_;
    std::filesystem::path path_;
};

} // namespace zarku::testing

namespace zarku::testing {

// Runs `job` in a child process whose job output unit 2021 is bound to a fresh file, expects
// the child to end with exit status 1, and returns what the child wrote on that unit.
template <class Job> std::string output_of_failed_job(const std::string& name, Job job) {
    const auto path = scratch_dir(name) / "job.out";
    EXPECT_EXIT(
        {
            kestro::units::open(2021, path.string(), kestro::units::Status::replace,
                                kestro::units::Form::formatted, kestro::units::Position::rewind);
            job();
        },
        ::testing::ExitedWithCode(1), "");
    return file_text(path);
}

} // namespace zarku::testing
