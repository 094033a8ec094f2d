// The force routine's entry of the Ewald sum with induced point dipoles and its results.
#pragma once

#include <array>
#include <cstdint>

namespace kestro {

// The Ewald force with induced point dipoles.
struct Induced_results {
    double e_elec = 0, e_polar = 0, ewald_error = 0;
    std::array<double, 3> dipole_averages{};
    std::int32_t iterations = 0;
    double dipole_temp = 0;
};

void handle_induced(const double* x, std::int32_t natom, const double* charge, double* f,
                    double* xx, std::int32_t* ix, std::int32_t* ipairs, Induced_results& out);

} // namespace kestro
