// Helpers of the programs that load an engine build with dlopen: opening it, symbol binding, the
// 256-character name field of the entry points, and the coordinates of a restart file.
#pragma once

#include <dlfcn.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace kestro::probe {

// Opens an engine build with its own symbols; nullptr (after a message) when it cannot be loaded.
inline void* open_engine(const char* path) {
    void* h = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!h)
        std::fprintf(stderr, "cannot load %s: %s\n", path, dlerror());
    return h;
}

template <class F> bool bind(void* h, const char* name, F& f) {
    f = reinterpret_cast<F>(dlsym(h, name));
    if (!f)
        std::fprintf(stderr, "the library does not export %s\n", name);
    return f != nullptr;
}

inline std::string field(const std::string& name) {
    std::string f = name;
    f.resize(256, ' ');
    return f;
}

// Coordinates of a fixed-column restart: title, count line, then 6F12.7.
inline std::vector<double> coordinates(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    std::getline(in, line);
    const std::size_t natom = std::stoul(line.substr(0, 6));
    std::vector<double> x;
    while (x.size() < 3 * natom && std::getline(in, line))
        for (std::size_t c = 0; c + 12 <= line.size() && x.size() < 3 * natom; c += 12)
            x.push_back(std::stod(line.substr(c, 12)));
    return x;
}

// The box of a restart's last line (lengths, angles).
inline std::array<double, 6> restart_box(const std::string& path) {
    std::ifstream in(path);
    std::string line, last;
    while (std::getline(in, line))
        if (!line.empty())
            last = line;
    std::array<double, 6> box{};
    for (std::size_t k = 0; k < 6 && 12 * k + 12 <= last.size(); ++k)
        box[k] = std::stod(last.substr(12 * k, 12));
    return box;
}

} // namespace kestro::probe
