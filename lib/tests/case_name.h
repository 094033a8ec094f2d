// Parameter names for table tests: a case's description with every character that a test name
// cannot hold replaced by '_'.
#pragma once

#include <cctype>
#include <string>

namespace kestro::testing {

inline std::string case_name(const std::string& description) {
    std::string n;
    for (const char c : description)
        n += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return n;
}

// For INSTANTIATE_TEST_SUITE_P over cases with a `name` member.
struct Case_name {
    template <class Info> std::string operator()(const Info& info) const {
        return case_name(info.param.name);
    }
};

} // namespace kestro::testing
