// Short fixed-size name (atom, type, residue names): at most NameType::max_chars characters,
// compared with trailing blanks ignored.
#pragma once

#include "lorimax/export.h"

#include <string>

namespace lorimax {

class LORIMAX_EXPORT NameType {
public:
    static constexpr int max_chars = 15;

    NameType();
    // A longer text keeps its first max_chars characters; one error line says so.
    NameType(const char* s);
    NameType(const std::string& s);

    // Equal when the names agree after trailing blanks are dropped from both ("WAT" == "WAT ").
    bool operator==(const NameType& o) const;
    bool operator==(const char* s) const;
    bool operator!=(const NameType& o) const { return !(*this == o); }
    bool operator!=(const char* s) const { return !(*this == s); }
    // The characters, zero-terminated.
    const char* operator*() const { return c_; }
    // The name without trailing blanks.
    std::string Truncated() const;

private:
    void assign(const char* s, std::size_t n);
    char c_[max_chars + 1];
};

} // namespace lorimax
