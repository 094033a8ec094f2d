// Test support: a fresh temporary directory per test, whole-file read and write, text cut into
// lines, and environment variables set for one scope.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "lib/run_files.h"
#include "lib/units.h"

namespace kestro::testing {

// Sets (or, with nullopt, unsets) an environment variable until the scope ends.
class Scoped_env {
public:
    Scoped_env(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* old = std::getenv(name))
            old_ = old;
        if (value)
            setenv(name, value->c_str(), 1);
        else
            unsetenv(name);
    }
    ~Scoped_env() {
        if (old_)
            setenv(name_, old_->c_str(), 1);
        else
            unsetenv(name_);
    }
    Scoped_env(const Scoped_env&) = delete;
    Scoped_env& operator=(const Scoped_env&) = delete;

private:
    const char* name_;
    std::optional<std::string> old_;
};

inline std::string slurp(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline void spit(const std::string& p, const std::string& text) {
    std::ofstream(p, std::ios::binary) << text;
}

// The lines of `text` without their newlines; a last line without one counts too.
inline std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        out.push_back(text.substr(start, end - start));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return out;
}

// Until the scope ends, the temporaries made beside outputs are written through `name`: with
// "/dev/full" every write into them meets a full disk, whatever file system they are on.
class Scoped_temporary_reach {
public:
    explicit Scoped_temporary_reach(std::string name) {
        kestro::run_files::reach_temporaries_through(std::move(name));
    }
    ~Scoped_temporary_reach() { kestro::run_files::reach_temporaries_through({}); }
    Scoped_temporary_reach(const Scoped_temporary_reach&) = delete;
    Scoped_temporary_reach& operator=(const Scoped_temporary_reach&) = delete;
};

// The files named "<target>.tmp.*" beside `target`, sorted: temporaries made for it and left.
inline std::vector<std::string> temporaries_of(const std::string& target) {
    const std::filesystem::path t(target);
    const std::filesystem::path folder = t.has_parent_path() ? t.parent_path() : ".";
    const std::string prefix = t.filename().string() + ".tmp.";
    std::vector<std::string> out;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end;
         it.increment(ec)) {
        const std::string entry = it->path().filename().string();
        if (entry.rfind(prefix, 0) == 0)
            out.push_back(entry);
    }
    std::sort(out.begin(), out.end());
    return out;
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
