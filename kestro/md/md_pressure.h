// Pressure of the MD loop from the molecular kinetic energy and the virial, and the per-axis box
// factors of weak-coupling pressure control (isotropic, anisotropic, semi-isotropic with a
// surface tension). Pressures in bar, energies in kcal/mol, lengths in A.
#pragma once

#include <array>
#include <cstdint>

#include "kestro/core/state.h"

namespace kestro::md_pressure {

inline constexpr double pressure_factor = 138945.15896; // 2 bar per kcal/(mol A^3)
inline constexpr double bar_per_kcal = 69472.57948;     // bar per kcal/(mol A^3)
inline constexpr double density_factor = 0.602204;      // amu/A^3 per g/cm^3

// Slots (0-based) of the energy record.
inline constexpr int slot_volume = 11, slot_pressure = 12, slot_virial = 16, slot_ekcm = 20,
                     slot_density = 57, slot_tension = 62;

// Fills volume, density, the halved molecular kinetic energy and its sum, the virial sum, the
// three pressures and their mean, and with csurften > 0 the surface tension of the interface
// normal to axis csurften. The record holds sum M v^2 per axis in the kinetic slots on entry.
void measure(state::State_rec& ener, double volume, double total_mass,
             const std::array<double, 3>& box, std::int32_t csurften, std::int32_t ninterface);

// Target pressures of x, y, z at start-up.
std::array<double, 3> start_targets(std::int32_t csurften, double pres0);

struct Coupling {
    std::int32_t ntp = 1;
    std::int32_t csurften = 0;
    double pres0 = 1.0;
    double baro_rate = 0; // 1e-6 comp dt / taup
    double tension_term = 0;
};
inline double baro_rate(double comp, double dt, double taup) {
    return 1e-6 * comp * dt / taup;
}
// ninterface gamma_ten with a positive csurften, else 0.
inline double tension_term(std::int32_t csurften, std::int32_t ninterface, double gamma_ten) {
    return csurften > 0 ? ninterface * gamma_ten : 0.0;
}

// The three scale factors of one step from the mean pressure pbar and the components p; the
// targets are updated in place by the surface-tension rule.
std::array<double, 3> scale_factors(const Coupling& c, double pbar, const std::array<double, 3>& p,
                                    const std::array<double, 3>& box,
                                    std::array<double, 3>& targets);

} // namespace kestro::md_pressure
