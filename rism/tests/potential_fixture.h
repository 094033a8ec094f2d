// Test support: a small free box, a solvent of given sites and a solute of given atoms, with the
// potential built over them. Charges are in solver units (q q / r in kT), well depths in kT.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "rism/rism3d_fft.h"
#include "rism/rism3d_grid.h"
#include "rism/rism3d_potential.h"
#include "rism/rism3d_solute.h"
#include "rism/rism3d_solvent.h"

namespace kestro::testing {

struct Site {
    double charge, rmin2, epsilon;
};
struct Atom {
    std::array<double, 3> r;
    double charge, rmin2, epsilon;
};

// The members live in the order they must be built and outlive the potential that refers to
// them.
struct Potential_system {
    rism3d_grid_c::Rism3d_grid grid;
    rism3d_solvent_c::Rism3d_solvent solvent;
    rism3d_solute_c::Rism3d_solute solute;
    rism3d_fft_c::Rism3d_fft fft; // planned for periodic potentials only
    rism3d_potential_c::Rism3d_potential pot;

    Potential_system(const std::vector<Atom>& atoms, const std::vector<Site>& sites,
                     std::array<std::int32_t, 3> n = {16, 16, 16},
                     std::array<double, 3> h = {0.5, 0.5, 0.5}, const char* periodic = "",
                     const rism3d_potential_c::Potential_settings& settings = {}) {
        rism3d_grid_c::rism3d_grid_new(grid);
        // A periodic potential lives in the orthorhombic cell the grid spans.
        const bool cell = periodic[0] != '\0';
        if (cell)
            rism3d_grid_c::rism3d_grid_setunitcelldimensions(
                grid, {n[0] * h[0], n[1] * h[1], n[2] * h[2], 90.0, 90.0, 90.0}, true);
        rism3d_fft_c::rism3d_fft_setgrid(grid, n, h);
        namespace sm = safemem;
        const auto ns = static_cast<std::int64_t>(sites.size());
        solvent.natom = static_cast<std::int32_t>(ns);
        solvent.qv = sm::safemem_realloc_1d_real(solvent.qv, ns, false);
        solvent.rmin2v = sm::safemem_realloc_1d_real(solvent.rmin2v, ns, false);
        solvent.epsv = sm::safemem_realloc_1d_real(solvent.epsv, ns, false);
        for (std::int64_t v = 1; v <= ns; ++v) {
            const Site& s = sites[static_cast<std::size_t>(v - 1)];
            solvent.qv(v) = s.charge;
            solvent.rmin2v(v) = s.rmin2;
            solvent.epsv(v) = s.epsilon;
        }
        rism3d_solute_c::Rism3d_solute source;
        source.natom = static_cast<std::int32_t>(atoms.size());
        std::vector<double> mass, q, r, sig, eps;
        for (const Atom& a : atoms) {
            mass.push_back(1.0);
            q.push_back(a.charge);
            r.insert(r.end(), a.r.begin(), a.r.end());
            sig.push_back(a.rmin2);
            eps.push_back(a.epsilon);
        }
        rism3d_solute_c::rism3d_solute_new_internal(solute, source, mass, q, r, sig, eps);
        if (cell) {
            std::vector<double> scratch(static_cast<std::size_t>(grid.totalLocalPointsK * ns));
            rism3d_fft_c::rism3d_fft_new(fft, FFTW_ESTIMATE, 0, false, grid, scratch, scratch);
        }
        rism3d_potential_c::rism3d_potential_new(pot, grid, solvent, solute, 0.0, &fft, periodic,
                                                 0.0, settings);
    }
    ~Potential_system() { rism3d_potential_c::rism3d_potential_destroy(pot); }

    // Position of 1-based point (x, y, z).
    std::array<double, 3> point(std::int32_t x, std::int32_t y, std::int32_t z) const {
        return {(x - 1) * grid.spacing[0], (y - 1) * grid.spacing[1], (z - 1) * grid.spacing[2]};
    }
};

} // namespace kestro::testing
