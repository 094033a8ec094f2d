#include "lorimax/file_name.h"

namespace lorimax {

namespace {
// The extension of a base name: from its last dot, unless that dot leads the name.
std::string extension_of(const std::string& base) {
    const auto dot = base.rfind('.');
    return (dot == std::string::npos || dot == 0) ? std::string() : base.substr(dot);
}
} // namespace

void FileName::SetFileName(const std::string& name) {
    clear();
    full_ = name;
    const auto slash = name.rfind('/');
    dir_ = slash == std::string::npos ? std::string() : name.substr(0, slash + 1);
    base_ = slash == std::string::npos ? name : name.substr(slash + 1);
    std::string stem = base_;
    const std::string last = extension_of(stem);
    if (last == ".gz" || last == ".bz2" || last == ".zip" || last == ".xz") {
        compress_ = last;
        stem.resize(stem.size() - last.size());
    }
    ext_ = extension_of(stem);
}

} // namespace lorimax
