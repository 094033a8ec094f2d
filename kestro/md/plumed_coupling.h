// The MD loop's coupling to the enhanced-sampling kernel (plumed = 1): the kernel named by the
// environment variable PLUMED_KERNEL, the start-up commands, the commands after every force
// evaluation (the kernel adds its bias to the forces and the virial) and the finalisation.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "kestro/core/state.h"

namespace kestro::plumed_coupling {

// Opens the kernel; stops (status 1) naming the variable and the file when it is unset or
// cannot be loaded.
void open_kernel();

// Creates the instance and sends the start-up commands.
void start(std::int32_t natom, double dt, double temp0);

// What one force evaluation hands to the kernel.
struct Step {
    std::int32_t nstep;
    std::span<double> x, f;
    std::span<const double> mass, charge;
    state::State_rec& ener; // potential energy in; virial slots x, y, z out
    std::array<double, 3> box;
    std::int32_t box_type; // 0 none, 1 orthorhombic, 2 truncated octahedron
};
// Sends the step's commands and "calc"; returns the stop flag the kernel left.
std::int32_t after_force(const Step& s);

void finish();

// The cell vectors, one after another, of a box type the kernel supports; false for others.
bool box_matrix(std::int32_t box_type, const std::array<double, 3>& box,
                std::array<double, 9>& matrix);

} // namespace kestro::plumed_coupling
