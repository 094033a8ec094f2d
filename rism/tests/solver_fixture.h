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
    namespace sm = safemem;
    sv.natom = 1;
    sv.nspecies = 1;
    sv.nr = spec.nr;
    sv.temperature = spec.temperature;
    sv.dk = spec.dk;
    sv.dr = M_PI / (spec.nr * spec.dk);
    sv.kgrid = sm::safemem_realloc_1d_real(sv.kgrid, spec.nr, false);
    sv.xvv = sm::safemem_realloc_3d_real(sv.xvv, spec.nr, 1, 1, false);
    for (std::int32_t j = 1; j <= spec.nr; ++j) {
        sv.kgrid(j) = (j - 1) * spec.dk;
        sv.xvv(j, 1, 1) = spec.chi(sv.kgrid(j));
    }
    if (spec.derivatives) {
        sv.xvv_dT = sm::safemem_realloc_3d_real(sv.xvv_dT, spec.nr, 1, 1, false);
        std::fill_n(sv.xvv_dT.data(), sv.xvv_dT.size(), 0.0);
    }
    for (auto* a : {&sv.qv, &sv.qspv, &sv.rmin2v, &sv.epsv, &sv.rhov})
        *a = sm::safemem_realloc_1d_real(*a, 1, false);
    sv.qv(1) = 0.0;
    sv.qspv(1) = 0.0;
    sv.rmin2v(1) = spec.rmin2;
    sv.epsv(1) = spec.eps;
    sv.rhov(1) = spec.density;
    sv.mult = sm::safemem_realloc_1d_integer(sv.mult, 1, false);
    sv.mult(1) = 1;
    sv.charged = false;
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
