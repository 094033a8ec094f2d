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

// A solvent without charges, background correction or enthalpy terms, from its per-site values:
// xvv and xvv_dT (nr, sites, sites) and coord (3, max mult, max sites per species, species) flat,
// 4 characters a site in names; xvv_dT and coord may be empty.
struct Uncharged_solvent {
    double dr = 0.0, temperature = 300.0;
    std::int32_t nr = 0;
    std::vector<std::int32_t> natomspecies, mult;
    std::string names;
    std::vector<double> xvv, xvv_dT, rhov, rhosp, rmin2v, epsv, coord;
};

inline void make_uncharged_solvent(rism3d_solvent_c::Rism3d_solvent& sv,
                                   const Uncharged_solvent& u) {
    const std::size_t n = u.mult.size();
    const std::vector<double> zero(n, 0.0), background(n, rism3d_solvent_c::huge);
    rism3d_solvent_c::Solvent_values v;
    v.dr = u.dr;
    v.temperature = u.temperature;
    v.natom = static_cast<std::int32_t>(n);
    v.nspecies = static_cast<std::int32_t>(u.natomspecies.size());
    v.natomspecies = u.natomspecies;
    v.nr = u.nr;
    v.mult = u.mult;
    v.atomName = u.names;
    v.xvv = u.xvv;
    v.xvv_dT = u.xvv_dT;
    v.qv = v.qspv = v.delhv0 = v.delhv0_dT = zero;
    v.rhov = u.rhov;
    v.rhosp = u.rhosp;
    v.rmin2v = u.rmin2v;
    v.epsv = u.epsv;
    v.backgroundCorrection = background;
    v.coord = u.coord;
    rism3d_solvent_c::rism3d_solvent_new_all(sv, v);
}

inline void make_solvent(rism3d_solvent_c::Rism3d_solvent& sv, const One_site_solvent& spec) {
    Uncharged_solvent u;
    u.dr = M_PI / (spec.nr * spec.dk);
    u.temperature = spec.temperature;
    u.nr = spec.nr;
    const double dk = M_PI / (spec.nr * u.dr);
    for (std::int32_t j = 1; j <= spec.nr; ++j)
        u.xvv.push_back(spec.chi((j - 1) * dk));
    if (spec.derivatives)
        u.xvv_dT.assign(u.xvv.size(), 0.0);
    u.natomspecies = u.mult = {1};
    u.names = "X   ";
    u.rhov = u.rhosp = {spec.density};
    u.rmin2v = {spec.rmin2};
    u.epsv = {spec.eps};
    make_uncharged_solvent(sv, u);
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
