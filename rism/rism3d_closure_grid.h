// Grid access shared by the closure's thermodynamic routines: the active closure's kind, a
// site's column and density, 0-based point indices and their 1-based (x, y, z), and the fresh
// zero-filled maps the map routines return.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "rism/rism3d_closure_functionals.h"
#include "rism/rism3d_closure_thermo.h"

namespace kestro::rism3d_closure_c::grid_access {

inline rism3d_closure_functional::Closure_kind kind_of(const Rism3d_closure& self) {
    namespace fn = rism3d_closure_functional;
    if (self.kh)
        return {fn::Kind::kh};
    if (self.psen)
        return {fn::Kind::psen, self.psen->order, self.psen->order1Factorial};
    return {fn::Kind::hnc};
}

inline std::int32_t sites(const Rism3d_closure& self) {
    return std::max(self.solvent->natom, 0);
}

inline const double* column(In_array a, std::int32_t v) {
    return a.data() + static_cast<std::int64_t>(v - 1) * a.extent1();
}

inline double rho(const Rism3d_closure& self, std::int32_t v) {
    return self.solvent->rhov(v);
}

inline std::int64_t points(const Rism3d_closure& self) {
    return local_points(*self.potential);
}

inline std::int64_t flat(const Rism3d_closure& self, const Point& ijk) {
    const auto& n = self.grid->localDimsR;
    return (ijk[0] - 1) + std::int64_t{n[0]} * ((ijk[1] - 1) + std::int64_t{n[1]} * (ijk[2] - 1));
}

inline Point point_of(const Rism3d_closure& self, std::int64_t p) {
    const auto& n = self.grid->localDimsR;
    const std::int64_t plane = std::int64_t{n[0]} * n[1];
    return {static_cast<std::int32_t>(p % n[0] + 1),
            static_cast<std::int32_t>(p % plane / n[0] + 1),
            static_cast<std::int32_t>(p / plane + 1)};
}

inline Total_map new_total_map(const Rism3d_closure& self) {
    Total_map m;
    const auto& n = self.grid->localDimsR;
    m = safemem::safemem_realloc_3d_real_int32(m, n[0], n[1], n[2], false);
    std::fill(m.flat().begin(), m.flat().end(), 0.0);
    return m;
}

inline Site_map new_site_map(const Rism3d_closure& self) {
    Site_map m;
    const auto& n = self.grid->localDimsR;
    m = safemem::safemem_realloc_4d_real_int32(m, n[0], n[1], n[2], sites(self), false);
    std::fill(m.flat().begin(), m.flat().end(), 0.0);
    return m;
}

// map(p) = f(p) at every local point.
template <class F> Total_map total_map(const Rism3d_closure& self, F&& f) {
    Total_map m = new_total_map(self);
    double* out = m.data();
    for (std::int64_t p = 0; p < points(self); ++p)
        out[p] = f(p);
    return m;
}

// map(p, v) = f(p, v) at every local point and site.
template <class F> Site_map site_map(const Rism3d_closure& self, F&& f) {
    Site_map m = new_site_map(self);
    double* out = m.data();
    const std::int64_t n = points(self);
    for (std::int32_t v = 1; v <= sites(self); ++v)
        for (std::int64_t p = 0; p < n; ++p)
            out[p + n * (v - 1)] = f(p, v);
    return m;
}

// P0 = 1 / (kT compressibility) + the species densities: the ideal pressure term of PC+.
inline double pressure(const Rism3d_closure& self) {
    double p = 1.0 / self.solvent->compressibility;
    for (double d : self.solvent->rhosp.flat())
        p += d;
    return p;
}

inline double sum(const std::vector<double>& v) {
    double s = 0.0;
    for (double x : v)
        s += x;
    return s;
}

} // namespace kestro::rism3d_closure_c::grid_access
