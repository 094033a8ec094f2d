// Test support for the library set-up: the shared gas-phase systems, their coordinates read from
// the restart files, and set-up calls through the exported entry points with the standard streams
// captured.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kestro/api/exports.h"
#include "kestro/api/exports_lifecycle.h"
#include "kestro/core/state.h"
#include "lib/units.h"

namespace kestro::testing {

inline std::string system_dir(const std::string& name) {
    return std::string(KESTRO_TEST_DATA) + "/" + name;
}
inline std::string topology_of(const std::string& name) {
    return system_dir(name) + "/system.top";
}

// Coordinates of a fixed-column restart file: title, count line, then 6F12.7.
inline std::vector<double> restart_file_coordinates(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    std::getline(in, line);
    const int natom = std::stoi(line.substr(0, 6));
    std::vector<double> x;
    while (static_cast<int>(x.size()) < 3 * natom && std::getline(in, line))
        for (std::size_t c = 0; c + 12 <= line.size() && static_cast<int>(x.size()) < 3 * natom;
             c += 12)
            x.push_back(std::stod(line.substr(c, 12)));
    return x;
}

// The coordinates of a shipped system's restart.
inline std::vector<double> restart_coordinates(const std::string& name) {
    return restart_file_coordinates(system_dir(name) + "/system.crd");
}

// The box of the last line of a restart file.
inline std::array<double, 6> restart_box(const std::string& name) {
    std::ifstream in(system_dir(name) + "/system.crd");
    std::string line, last;
    while (std::getline(in, line))
        if (!line.empty())
            last = line;
    std::array<double, 6> b{};
    for (int k = 0; k < 6; ++k)
        b[k] = std::stod(last.substr(12 * k, 12));
    return b;
}

// A 256-character blank-padded name field.
inline std::string name_field(const std::string& name) {
    std::string f = name;
    f.resize(256, ' ');
    return f;
}

inline kestro_api::Kestro_input gas_input(const std::int32_t* gb = nullptr) {
    kestro_api::Kestro_input in;
    ext_gas_kestro_input_(&in, gb);
    return in;
}

struct Setup_result {
    std::int32_t ierr = -1;
    std::string out; // standard output (unit 6)
    std::string err; // standard error
};

// One set-up through ext_kestro_setup_ with both streams captured.
inline Setup_result setup_captured(const std::string& field, const std::vector<double>& x,
                                   const kestro_api::Kestro_input& in,
                                   const double* box = nullptr) {
    static const double no_box[6] = {0, 0, 0, 90, 90, 90};
    Setup_result r;
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    ext_kestro_setup_(field.c_str(), x.data(), box ? box : no_box, &in, nullptr, &r.ierr);
    units::flush_all();
    r.out = ::testing::internal::GetCapturedStdout();
    r.err = ::testing::internal::GetCapturedStderr();
    return r;
}

// Sets up the solvated dipeptide with the PME defaults from its restart; x gets the positions.
inline Setup_result setup_ala2_water(std::vector<double>& x) {
    x = restart_coordinates("ala2_water");
    const auto box = restart_box("ala2_water");
    kestro_api::Kestro_input in;
    ext_pme_kestro_input_(&in);
    return setup_captured(name_field(topology_of("ala2_water")), x, in, box.data());
}

// One energy call through ext_energy_forces_: n force values preset to fill and every energy
// term preset to preset, so a call that writes nothing shows.
struct Energy {
    state::Potential_energy_rec pot;
    std::vector<double> f;
};

inline Energy energy_call(std::size_t n, double fill = 0.0, double preset = 0.0) {
    Energy e;
    for (int i = 1; i <= state::Potential_energy_rec::count; ++i)
        e.pot(i) = preset;
    e.f.assign(n, fill);
    ext_energy_forces_(&e.pot, e.f.data());
    return e;
}

// The energy and forces of the system set up, of natom atoms.
inline Energy energy(int natom) {
    return energy_call(3 * static_cast<std::size_t>(natom));
}

// The forces of one call sum to zero, to a part in 1e9 of the largest force per atom.
inline void expect_no_net_force(const Energy& e, int natom) {
    std::array<double, 3> net{};
    double fmax = 0;
    for (int i = 0; i < natom; ++i)
        for (int a = 0; a < 3; ++a) {
            net[a] += e.f[3 * i + a];
            fmax = std::max(fmax, std::abs(e.f[3 * i + a]));
        }
    for (double v : net)
        EXPECT_LT(std::abs(v), 1e-9 * fmax * natom);
}

// The forces e of the system at positions x against central differences (step h, 1e-4 by default)
// of the total energy, on the coordinates of the given atoms (by default a few across the system
// and its last atom): the largest difference and the largest of those forces. Leaves the positions
// moved.
struct Force_check {
    double worst = 0;
    double scale = 0;
};

inline Force_check sampled_force_check(const std::vector<double>& x, const Energy& e, int natom,
                                       const std::vector<int>& atoms, double h = 1e-4) {
    Force_check r;
    for (int atom : atoms)
        for (int a = 0; a < 3; ++a) {
            const int c = 3 * (atom - 1) + a;
            std::vector<double> p = x, m = x;
            p[c] += h;
            m[c] -= h;
            ext_set_positions_(p.data());
            const double ep = energy(natom).pot.tot;
            ext_set_positions_(m.data());
            const double em = energy(natom).pot.tot;
            r.worst = std::max(r.worst, std::abs(-(ep - em) / (2 * h) - e.f[c]));
            r.scale = std::max(r.scale, std::abs(e.f[c]));
        }
    return r;
}

inline Force_check sampled_force_check(const std::vector<double>& x, const Energy& e, int natom) {
    return sampled_force_check(x, e, natom, {1, 5, 9, 15, 22, 100, 1000, natom});
}

// The same over every atom, with difference step h.
inline Force_check full_force_check(const std::vector<double>& x, const Energy& e, int natom,
                                    double h = 1e-4) {
    std::vector<int> atoms(static_cast<std::size_t>(natom));
    for (int i = 0; i < natom; ++i)
        atoms[static_cast<std::size_t>(i)] = i + 1;
    return sampled_force_check(x, e, natom, atoms, h);
}

// Cleans up after each test, so a failing check leaves no system behind.
class Api_test : public ::testing::Test {
protected:
    void TearDown() override { ext_kestro_cleanup_(); }
};

} // namespace kestro::testing
