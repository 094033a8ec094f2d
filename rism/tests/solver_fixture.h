// Test support for whole solves: a one-site solvent held in memory (its susceptibility given as
// a function of |k| on a uniform k grid from 0), an uncharged Lennard-Jones solute, and a solver
// object built over them with fast FFT planning. Well depths in kT, lengths in Å.
#pragma once

#include <fftw3.h>

#include <array>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "rism/rism3d.h"

namespace kestro::testing {

struct One_site_solvent {
    std::int32_t nr = 1024;
    double dk = 0.04; // 1/Å
    std::function<double(double)> chi = [](double) { return 1.0; };
    double temperature = 300.0;
    double rmin2 = 1.9;
    double eps = 0.3;
    double density = 0.02;
    bool derivatives = false;
};

inline void make_solvent(rism3d_solvent_c::Rism3d_solvent& sv, const One_site_solvent& spec) {
    const double dr = M_PI / (spec.nr * spec.dk);
    const double dk = M_PI / (spec.nr * dr);
    std::vector<double> xvv(static_cast<std::size_t>(spec.nr));
    for (std::int32_t j = 1; j <= spec.nr; ++j)
        xvv[static_cast<std::size_t>(j - 1)] = spec.chi((j - 1) * dk);
    const std::vector<double> zero_dt(spec.derivatives ? xvv.size() : 0, 0.0);
    const std::int32_t one[] = {1};
    const double none[] = {0.0}, rmin2[] = {spec.rmin2}, eps[] = {spec.eps}, rho[] = {spec.density},
                 background[] = {rism3d_solvent_c::huge};
    rism3d_solvent_c::Solvent_values v;
    v.dr = dr;
    v.temperature = spec.temperature;
    v.natom = 1;
    v.nspecies = 1;
    v.natomspecies = one;
    v.nr = spec.nr;
    v.mult = one;
    v.atomName = std::string_view("X   ");
    v.xvv = xvv;
    v.qv = v.qspv = v.delhv0 = v.delhv0_dT = none;
    v.rhov = v.rhosp = rho;
    v.rmin2v = rmin2;
    v.epsv = eps;
    v.backgroundCorrection = background;
    v.xvv_dT = zero_dt;
    rism3d_solvent_c::rism3d_solvent_new_all(sv, v);
}

struct Solute_atom {
    std::array<double, 3> r;
    double mass, rmin2, eps;
};

inline void make_solute(rism3d_solute_c::Rism3d_solute& solute,
                        const std::vector<Solute_atom>& atoms) {
    rism3d_solute_c::Rism3d_solute source;
    source.natom = static_cast<std::int32_t>(atoms.size());
    std::vector<double> mass, q, r, sig, eps;
    for (const Solute_atom& a : atoms) {
        mass.push_back(a.mass);
        q.push_back(0.0);
        r.insert(r.end(), a.r.begin(), a.r.end());
        sig.push_back(a.rmin2);
        eps.push_back(a.eps);
    }
    rism3d_solute_c::rism3d_solute_new_internal(solute, source, mass, q, r, sig, eps);
}

// A solver over a solvent and solute that the caller filled; FFT plans by estimate so that the
// tests do not spend their time measuring.
struct Test_solver {
    rism3d_solvent_c::Rism3d_solvent solvent;
    rism3d_solute_c::Rism3d_solute solute;
    rism3d_c::Rism3d r;
    bool built = false;

    void build(const rism3d_c::Rism3d_options& o) {
        rism3d_c::rism3d_new(r, solute, solvent, o);
        r.fftw_planner = FFTW_ESTIMATE;
        built = true;
    }
    ~Test_solver() {
        if (built)
            rism3d_c::rism3d_destroy(r);
    }
};

inline rism3d_c::Rism3d_options variable_options(double buffer, double spacing,
                                                 std::vector<std::string> closures) {
    rism3d_c::Rism3d_options o;
    o.buffer = buffer;
    o.grdspc = std::array<double, 3>{spacing, spacing, spacing};
    o.closurelist = std::move(closures);
    o.ljTolerance = -1.0;
    return o;
}

} // namespace kestro::testing
