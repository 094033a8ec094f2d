// Fortran-style fixed-format writing and reading.
//
// Writer: `format("(5x,4(a,i8))", {"a", 1, "b", 2})` returns the text of the records the format
// produces; records are separated by '\n' (no trailing newline). Formats may be built at run time.
// Reader: `Format_reader` applies a format to a line source, spanning as many lines as the
// format needs (format reversion).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kestro::ffmt {

// One value handed to the writer. Integers, reals, texts and logicals.
struct Arg {
    std::variant<std::int64_t, double, std::string_view, bool> v;
    Arg(int x) : v(std::int64_t{x}) {}
    Arg(long x) : v(std::int64_t{x}) {}
    Arg(long long x) : v(std::int64_t{x}) {}
    Arg(unsigned x) : v(std::int64_t{x}) {}
    Arg(double x) : v(x) {}
    Arg(float x) : v(double{x}) {}
    Arg(bool x) : v(x) {}
    Arg(const char* s) : v(std::string_view(s)) {}
    Arg(std::string_view s) : v(s) {}
    Arg(const std::string& s) : v(std::string_view(s)) {}
};

// Formats the values with a Fortran format text such as "(a,i8,f10.5)". Writing stops at the
// first value-taking descriptor for which no value is left. Throws std::invalid_argument on a
// malformed format.
std::string format(std::string_view fmt, std::span<const Arg> args);
inline std::string format(std::string_view fmt, std::initializer_list<Arg> args) {
    return format(fmt, std::span<const Arg>(args.begin(), args.size()));
}

// List-directed (free-format) output of one record: one leading blank, items separated by
// blanks, integers right-aligned in 11 columns.
std::string list_directed(std::span<const Arg> args);
inline std::string list_directed(std::initializer_list<Arg> args) {
    return list_directed(std::span<const Arg>(args.begin(), args.size()));
}

}  // namespace kestro::ffmt
