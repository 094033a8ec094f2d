// Test support: the coordinates of a text restart (title, count line, then 6F12.7 records).
#pragma once

#include <fstream>
#include <string>
#include <vector>

namespace kestro::test_files {

inline std::vector<double> text_restart_coordinates(const std::string& crd, int natom) {
    std::ifstream in(crd);
    std::string line;
    std::getline(in, line);
    std::getline(in, line);
    std::vector<double> x;
    while (static_cast<int>(x.size()) < 3 * natom && std::getline(in, line))
        for (std::size_t p = 0; p + 12 <= line.size() && static_cast<int>(x.size()) < 3 * natom;
             p += 12)
            x.push_back(std::stod(line.substr(p, 12)));
    return x;
}

} // namespace kestro::test_files
