// A file name taken apart: folder prefix, base name, extension and compression extension.
#pragma once

#include "lorimax/export.h"

#include <string>

namespace lorimax {

class LORIMAX_EXPORT FileName {
public:
    FileName() = default;
    explicit FileName(const std::string& name) { SetFileName(name); }
    void SetFileName(const std::string& name);
    void clear() { *this = FileName(); }

    bool empty() const { return full_.empty(); }
    const std::string& Full() const { return full_; }
    // The name after the last '/'.
    const std::string& Base() const { return base_; }
    // Up to and including the last '/'; empty without one.
    const std::string& DirPrefix() const { return dir_; }
    // The last extension of the base name, with its dot, after a compression extension
    // (".gz", ".bz2", ".zip", ".xz") is set aside; empty without one.
    const std::string& Ext() const { return ext_; }
    const std::string& Compress() const { return compress_; }

private:
    std::string full_, base_, dir_, ext_, compress_;
};

} // namespace lorimax
