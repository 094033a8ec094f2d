// Fixed-length, blank-padded texts with Fortran assignment (cut or pad with blanks) and padded
// comparison: "CA" equals "CA  ". Word4 is the 4-character word of atom and residue names.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace kestro {

// `s` without its trailing blanks (the characters of `blanks`, by default the space).
constexpr std::string_view trim_right(std::string_view s, std::string_view blanks = " ") {
    const std::size_t last = s.find_last_not_of(blanks);
    return last == std::string_view::npos ? std::string_view() : s.substr(0, last + 1);
}

// `s` without its leading and trailing blanks.
constexpr std::string_view trim(std::string_view s, std::string_view blanks = " ") {
    const std::size_t first = s.find_first_not_of(blanks);
    return first == std::string_view::npos ? std::string_view()
                                           : trim_right(s.substr(first), blanks);
}

template <std::size_t N> struct Fixed_text {
    std::array<char, N> c;

    Fixed_text() { c.fill(' '); }
    // Implicit, like Fortran assignment: `Word4 w = "CA";`.
    Fixed_text(std::string_view s) { assign(s); }   // NOLINT
    Fixed_text(const char* s) { assign(s); }        // NOLINT
    Fixed_text(const std::string& s) { assign(s); } // NOLINT

    // Assigned in place: no temporary of N characters is made and copied.
    Fixed_text& operator=(std::string_view s) {
        assign(s);
        return *this;
    }
    // `= {}` lands here with a null pointer: blank, as a fresh text.
    Fixed_text& operator=(const char* s) {
        assign(s ? std::string_view(s) : std::string_view());
        return *this;
    }
    Fixed_text& operator=(const std::string& s) {
        assign(s);
        return *this;
    }
    Fixed_text(const Fixed_text&) = default;
    Fixed_text& operator=(const Fixed_text&) = default;

    void assign(std::string_view s) {
        const std::size_t n = std::min(N, s.size());
        std::copy_n(s.data(), n, c.data());
        std::fill(c.begin() + n, c.end(), ' ');
    }

    static constexpr std::size_t size() { return N; }
    char* data() { return c.data(); }
    const char* data() const { return c.data(); }
    // All N characters, trailing blanks included.
    std::string_view view() const { return std::string_view(c.data(), N); }
    // Without trailing blanks.
    std::string_view trimmed() const { return trim_right(view()); }
    std::string str() const { return std::string(trimmed()); }
    bool blank() const { return trimmed().empty(); }
};

// Fortran comparison: the shorter text is padded with blanks.
inline bool padded_equal(std::string_view a, std::string_view b) {
    const std::size_t n = std::max(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        const char ca = i < a.size() ? a[i] : ' ';
        const char cb = i < b.size() ? b[i] : ' ';
        if (ca != cb)
            return false;
    }
    return true;
}

template <std::size_t N, std::size_t M>
bool operator==(const Fixed_text<N>& a, const Fixed_text<M>& b) {
    return padded_equal(a.view(), b.view());
}
template <std::size_t N> bool operator==(const Fixed_text<N>& a, std::string_view b) {
    return padded_equal(a.view(), b);
}

using Word4 = Fixed_text<4>;

} // namespace kestro
