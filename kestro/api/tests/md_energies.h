// Test support for constant-energy runs through the MD loop: the total and kinetic energies of
// an energy file's report lines, their spread about the mean and the drift between the halves.
#pragma once

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace kestro::testing {

struct Md_energies {
    std::vector<double> total, kinetic;
};

// The "L0 " lines of an energy file after its header: step, time, total, kinetic, ...
inline Md_energies read_md_energies(const std::string& path) {
    Md_energies r;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.starts_with("L0 ") || line.find("Nsteps") != std::string::npos)
            continue;
        std::istringstream s(line.substr(3));
        double nstep = 0, t = 0, etot = 0, ek = 0;
        s >> nstep >> t >> etot >> ek;
        r.total.push_back(etot);
        r.kinetic.push_back(ek);
    }
    return r;
}

// Standard deviation about the mean.
inline double spread(const std::vector<double>& v) {
    double mean = 0, var = 0;
    for (double x : v)
        mean += x / static_cast<double>(v.size());
    for (double x : v)
        var += (x - mean) * (x - mean) / static_cast<double>(v.size());
    return std::sqrt(var);
}

// Mean of the second half less the mean of the first.
inline double half_means_drift(const std::vector<double>& v) {
    const std::size_t half = v.size() / 2;
    double first = 0, second = 0;
    for (std::size_t k = 0; k < half; ++k) {
        first += v[k] / static_cast<double>(half);
        second += v[half + k] / static_cast<double>(half);
    }
    return second - first;
}

} // namespace kestro::testing
