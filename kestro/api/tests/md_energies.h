// Test support for constant-energy runs through the MD loop: the total and kinetic energies of
// an energy file's report lines, their spread about the mean and the drift between the halves.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kestro/api/md_access.h"
#include "kestro/md/runmd.h"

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

// nstlim steps of 0.5 fs from 300 K through the MD loop of the system set up, energies written
// every step into files of folder dir; the energies read back.
inline Md_energies constant_energy_run(const std::string& dir, int nstlim) {
    std::int32_t ierr = -1;
    const std::string en = dir + "/run.en", n = std::to_string(nstlim);
    kestro_api::md_options("&cntrl nstlim = " + n +
                               ", dt = 0.0005, tempi = 300.0, ig = 4711, nscm = 0, "
                               "ntpr = " +
                               n + ", ntwe = 1, mden = '" + en + "', mdinfo = '" + dir +
                               "/run.info', restrt = '" + dir + "/run.rst' /",
                           ierr);
    EXPECT_EQ(ierr, 0);
    if (ierr != 0)
        return {};
    const kestro_api::Md_arrays a = kestro_api::md_arrays();
    std::int32_t erstop = -1, qsetup = 1;
    runmd(a.xx, a.ix, a.ih, a.ipairs, a.x, a.winv, a.amass, a.f, a.v, a.vold, a.xr, a.xc, a.conp,
          a.skip, a.nsp, a.tma, erstop, qsetup);
    kestro_api::md_close_files();
    EXPECT_EQ(erstop, 0);
    return read_md_energies(en);
}

} // namespace kestro::testing
