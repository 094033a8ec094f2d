// The QM/MM steps around the generalized Born terms: the QM charges the GB terms see, the MM atoms
// of link bonds moved onto their link atoms (and back), the forces on those link atoms handed to
// the QM and MM atoms of the bond, and the Lennard-Jones terms of the link-bond MM atoms at their
// own positions, which the pair pass leaves out.
#pragma once

#include <cstdint>
#include <vector>

#include "kestro/terms/gb_kernels.h"

namespace kestro::genborn {

struct Gb_qmmm_state {
    std::vector<std::int8_t> atom_class; // Gb_system::qmmm_class
    std::vector<double> link_force;      // 3 per link atom: forces before the kernel
};

// Before the kernel: charges and link positions in x and charge, the class table, the link-bond
// MM atoms' forces kept.
void gb_qmmm_prepare(std::int32_t natom, double* x, double* charge, const double* frc,
                     Gb_qmmm_state& state);
// After the kernel: restores what prepare changed, splits the link-atom forces and adds the
// link-bond MM atoms' Lennard-Jones terms (energy into e_vdw).
void gb_qmmm_finish(const Gb_options& opt, const Gb_system& sys, double* x, double* charge,
                    double* frc, const Gb_qmmm_state& state, double& e_vdw);

} // namespace kestro::genborn
