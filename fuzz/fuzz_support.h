// Shared support of the fuzz targets: the input as text or as a scratch file of this process,
// and the reader run with the fatal-exit guard armed (a refusal through the guard is a normal
// outcome; anything else that escapes is a finding).
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "lib/mexit.h"

namespace kestro::fuzz {

inline std::string_view text_of(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// Writes `bytes` to a scratch file named for this process and `tag`; returns its path.
inline std::string scratch_file(std::string_view bytes, std::string_view tag = "input") {
    const auto path = std::filesystem::temp_directory_path() /
                      ("kestro_fuzz_" + std::to_string(getpid()) + "_" + std::string(tag));
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return path.string();
}

// Makes a scratch folder named for this process and `tag` the working folder, once per process,
// for readers that take their files by name.
inline void enter_scratch_folder(std::string_view tag) {
    static const bool entered = [tag] {
        const auto d = std::filesystem::temp_directory_path() /
                       ("kestro_fuzz_" + std::to_string(getpid()) + "_" + std::string(tag));
        std::filesystem::create_directories(d);
        std::filesystem::current_path(d);
        return true;
    }();
    (void)entered;
}

// Runs `body` under the guard; true when it returned, false when it ended through mexit.
template <class Body> bool guarded(Body&& body) {
    try {
        Mexit_guard guard;
        body();
        return true;
    } catch (const Fatal_exit&) {
        return false;
    }
}

// Splits off the first line (without its line end); the rest follows it.
inline std::string_view first_line(std::string_view& text) {
    const auto nl = text.find('\n');
    const std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
    return line;
}

} // namespace kestro::fuzz
