/*
 * Copies a file byte for byte into a string and tells a failed open from a failed read.
 */
#include "lib/whole_file.h"

#include <fstream>
#include <ios>
#include <iterator>

namespace kestro {

Whole_file read_whole_file(const std::string& path, std::string& text) {
    // Cleared before opening, so a missing file leaves nothing from an earlier call.
    text.clear();
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return Whole_file::missing;
    try {
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    } catch (const std::ios_base::failure&) {
        text.clear();
        return Whole_file::unreadable;
    }
    if (in.bad()) {
        text.clear();
        return Whole_file::unreadable;
    }
    return Whole_file::read;
}

} // namespace kestro
