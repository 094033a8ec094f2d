// Test support for instanton paths: the run record of a path of hydrogen atoms as the read-in
// leaves it (masses in electron masses, mass-weighted variables), the set-up of the path, and a
// one-particle model: a hydrogen atom in a quartic double well along x, harmonic in y and z.
#pragma once

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "zarku/src/vantor/tests/neb_support.h"
#include "zarku/src/vantor/vnt_constants.h"
#include "zarku/src/vantor/vnt_engine.h"
#include "zarku/src/vantor/vnt_qts.h"

namespace zarku::testing {

inline constexpr double hydrogen_amu = 1.00782503207;

inline double hydrogen_mass() {
    return hydrogen_amu * vnt_constants::amu_au_value;
}

// A job on one hydrogen atom of a model surface: one frame, its mass, an instanton path.
inline void one_hydrogen_instanton(Vnt_params& prm) {
    prm.nframe = 1;
    prm.coords2[0] = 1.0;
    prm.coords2[1] = 0.0;
    prm.coords2[2] = 0.0;
    prm.nmass = 1;
    prm.coords2[3] = hydrogen_amu;
    prm.spec[1] = 1;
    vnt_global::glob.icoord = 190;
}

struct Qts_input {
    std::vector<Vec> geometries; // the start geometry and the frames, 3 per atom each
    std::int32_t nimage = 10;
    std::int32_t iopt = 3;
    double temperature = 300.0;
    double distort = 0.0;
    double spring = 0.0;
    std::vector<std::int32_t> codes; // freeze codes per atom; all free when empty
};

// The record of a run that optimises an instanton path of these geometries.
inline void qts_record(const Qts_input& q) {
    using vnt_global::glob;
    Path_input p;
    p.start = q.geometries.front();
    p.frames.assign(q.geometries.begin() + 1, q.geometries.end());
    p.icoord = 190;
    p.nimage = q.nimage;
    p.atoms = true;
    p.codes = q.codes;
    path_record(p);
    glob.iopt = q.iopt;
    glob.temperature = q.temperature;
    glob.distort = q.distort;
    glob.neb_spring = q.spring;
    glob.delta = 0.4;
    glob.rotation_tolerance = 5.0;
    glob.max_rotations = 10;
    glob.qts_flags = 0;
    glob.max_updates = 5;
    glob.hessian_update = 3;
    glob.mass_weight = true;
    for (double& m : glob.mass.flat())
        m = hydrogen_mass();
}

// Barrier height, half distance of the two minima (bohr) and the y, z force constant.
struct Double_well {
    double V0 = 0.01;
    double a = 1.0;
    double k = 0.1;

    double operator()(std::span<const double> x, std::span<double> g) const {
        const double u = x[0] / a, w = u * u - 1.0;
        g[0] = 4.0 * V0 * w * u / a;
        g[1] = k * x[1];
        g[2] = k * x[2];
        return V0 * w * w + 0.5 * k * (x[1] * x[1] + x[2] * x[2]);
    }
    double energy(std::span<const double> x) const {
        std::vector<double> g(3);
        return (*this)(x, g);
    }
    // Barrier frequency of a hydrogen atom (atomic units) and the crossover temperature (K).
    double omega_b() const { return std::sqrt(4.0 * V0 / (a * a) / hydrogen_mass()); }
    double crossover() const {
        const double kboltz_au = 1.3806504e-23 / 4.3597439428956295e-18;
        return omega_b() / (2.0 * 3.141592653589793 * kboltz_au);
    }
};

// Runs in a fresh folder and goes back afterwards.
class In_folder {
public:
    explicit In_folder(const std::string& name)
        : here_(std::filesystem::current_path()), dir_(scratch_dir(name)) {
        std::filesystem::current_path(dir_);
    }
    ~In_folder() { std::filesystem::current_path(here_); }
    In_folder(const In_folder&) = delete;
    In_folder& operator=(const In_folder&) = delete;
    const std::filesystem::path& dir() const { return dir_; }

private:
    std::filesystem::path here_, dir_;
};

inline double sum_rule(std::span<const double> dtau) {
    double s = dtau.front() + dtau.back();
    for (std::size_t j = 1; j + 1 < dtau.size(); ++j)
        s += 2.0 * dtau[j];
    return s;
}

} // namespace zarku::testing
