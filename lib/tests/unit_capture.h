// Test helpers: bind a unit to a temporary file to read back what was written on it, or to a
// file of given lines to read from; run a call that should end the run and get its status.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "lib/mexit.h"
#include "lib/tests/temp_files.h"
#include "lib/units.h"

namespace kestro::testing {

inline std::string temp_path(std::string_view tag) {
    static int serial = 0;
    return ::testing::TempDir() + "kestro_" + std::string(tag) + "_" + std::to_string(getpid()) +
           "_" + std::to_string(++serial);
}

// A fresh temporary folder that is the working directory for the life of the object; the old
// working directory comes back and the folder goes when it ends.
class Scratch_folder {
public:
    explicit Scratch_folder(std::string_view tag)
        : old_(std::filesystem::current_path()), dir_(temp_path(tag)) {
        std::filesystem::create_directories(dir_);
        std::filesystem::current_path(dir_);
    }
    Scratch_folder(const Scratch_folder&) = delete;
    Scratch_folder& operator=(const Scratch_folder&) = delete;
    ~Scratch_folder() {
        std::error_code ec;
        std::filesystem::current_path(old_, ec);
        std::filesystem::remove_all(dir_, ec);
    }
    const std::string& path() const { return dir_; }

private:
    std::filesystem::path old_;
    std::string dir_;
};

// A unit bound to a temporary file for the life of the object: a fresh file for writing, or
// for reading one that holds `content`.
class Bound_unit {
public:
    Bound_unit(const Bound_unit&) = delete;
    Bound_unit& operator=(const Bound_unit&) = delete;
    ~Bound_unit() {
        if (units::is_open(unit_))
            units::close(unit_);
        std::remove(path_.c_str());
    }
    const std::string& path() const { return path_; }

protected:
    Bound_unit(int unit, const std::string_view* content) : unit_(unit), path_(temp_path("unit")) {
        if (content)
            std::ofstream(path_, std::ios::binary) << *content;
        std::string error;
        if (!units::open(unit_, path_, content ? units::Status::old_file : units::Status::replace,
                         units::Form::formatted, units::Position::rewind, &error))
            ADD_FAILURE() << "cannot bind unit " << unit_ << ": " << error;
    }
    int unit_;
    std::string path_;
};

class Unit_capture : public Bound_unit {
public:
    explicit Unit_capture(int unit) : Bound_unit(unit, nullptr) {}
    // Everything written so far (also after mexit closed the unit).
    std::string text() const {
        if (units::is_open(unit_))
            units::flush(unit_);
        return slurp(path_);
    }
};

class Unit_input : public Bound_unit {
public:
    Unit_input(int unit, std::string_view content) : Bound_unit(unit, &content) {}
};

// Runs f with mexit turned into an exception: the exit status, or -1 when f returned.
template <class F> int exit_status_of(F&& f) {
    Mexit_guard guard;
    try {
        f();
    } catch (const Fatal_exit& e) {
        return e.status;
    }
    return -1;
}

} // namespace kestro::testing
