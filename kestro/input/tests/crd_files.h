// Test helpers: coordinate files written from their formats (formatted and unformatted), and
// an independent reader of the 12-column fields of a text coordinate file.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "lib/units.h"

namespace kestro::testing {

// Positions exact to 7 decimals, distinct per value.
inline std::vector<double> crd_values(int n, double base) {
    std::vector<double> v;
    for (int i = 0; i < n; ++i)
        v.push_back(base + 0.125 * i - 0.0000001 * (i % 5));
    return v;
}

inline std::string f12_7(double x) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%12.7f", x);
    return buf;
}

// Six values of 12 columns to a line.
inline std::string crd_lines(const std::vector<double>& v) {
    std::string s;
    for (std::size_t i = 0; i < v.size(); ++i) {
        s += f12_7(v[i]);
        if (i % 6 == 5 || i + 1 == v.size())
            s += "\n";
    }
    return s;
}

// Line 2: the count right-aligned in `width` columns, then the time as e15.7.
inline std::string count_line(int count, int width, double time) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%*d%15.7e", width, count, time);
    return std::string(buf) + "\n";
}

inline void write_text(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

inline std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Sequential unformatted records, written through the unit table.
class Record_file {
public:
    Record_file(int unit, const std::string& path) : unit_(unit) {
        std::string error;
        if (!units::open(unit_, path, units::Status::replace, units::Form::unformatted,
                         units::Position::rewind, &error))
            ADD_FAILURE() << "cannot write " << path << ": " << error;
    }
    ~Record_file() { units::close(unit_); }
    template <class... T> Record_file& record(const T&... parts) {
        std::vector<std::byte> bytes;
        (append(bytes, parts), ...);
        units::write_record(unit_, bytes);
        return *this;
    }

private:
    static void append(std::vector<std::byte>& b, const std::string& s) {
        const auto* p = reinterpret_cast<const std::byte*>(s.data());
        b.insert(b.end(), p, p + s.size());
    }
    static void append(std::vector<std::byte>& b, const std::vector<double>& v) {
        const auto* p = reinterpret_cast<const std::byte*>(v.data());
        b.insert(b.end(), p, p + v.size() * sizeof(double));
    }
    template <class T> static void append(std::vector<std::byte>& b, const T& x) {
        const auto* p = reinterpret_cast<const std::byte*>(&x);
        b.insert(b.end(), p, p + sizeof x);
    }
    int unit_;
};

// Every 12-column field after line 2 up to `count` values, parsed with strtod.
inline std::vector<double> parse_fields(const std::string& text, std::size_t count) {
    std::istringstream in(text);
    std::string line;
    std::getline(in, line);
    std::getline(in, line);
    std::vector<double> v;
    while (v.size() < count && std::getline(in, line))
        for (std::size_t k = 0; k + 12 <= line.size() && v.size() < count; k += 12)
            v.push_back(std::strtod(line.substr(k, 12).c_str(), nullptr));
    return v;
}

} // namespace kestro::testing
