// Test support: the water integrals of an independent program (tests/data/nddo/mopac_water_mndo.txt
// gives its version and input), the lines "hcore" and "twoe" of numbers.
#pragma once

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace kestro::nddo_test {

inline std::vector<double> water_fixture_line(const std::string& key) {
    std::ifstream in(std::string(KESTRO_TEST_DATA) + "/nddo/mopac_water_mndo.txt");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key + " ", 0) == 0) {
            std::istringstream s(line.substr(key.size()));
            std::vector<double> v;
            for (double x; s >> x;)
                v.push_back(x);
            return v;
        }
    return {};
}

} // namespace kestro::nddo_test
