// AMOEBA self terms: each atom's multipoles meeting themselves. Under Ewald summation the
// reciprocal sum holds that interaction through erf(beta r)/r and these terms remove it; under the
// isotropic periodic sum they add the IPS kernel's value at zero separation. Both are one 10 x 10
// matrix per form, the Cartesian interaction tensor of the kernel at r = 0 contracted with the
// multipole slots (amoeba_multipoles.h).
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace kestro::amoeba_self {

// Bit value 1: valid; 4: fields; 8: energy and torque field.
inline std::int32_t do_flag = 0;
void am_self_set_user_bit(int value);

// k_n is the n-th derivative of the kernel with respect to r^2/2 at r = 0; the self potential of
// a record M is sigma T(k0, k1, k2) M.
struct Self_constants {
    double k0 = 0, k1 = 0, k2 = 0;
    double sigma = 0;
};
// B_n = (2 beta / sqrt(pi)) (-2 beta^2)^n / (2n + 1), removed (sigma -1).
Self_constants ewald_self_constants(double beta);
// The three zero-distance constants of the IPS function, added (sigma +1).
Self_constants ips_self_constants();

// sigma T M for one 10-slot record.
std::array<double, 10> self_potential(const Self_constants& c, const double* m);

// The energies (kcal/mol, set) of natom records and their torque-field shares (added): the
// permanent energy from every slot, the induced one from the d dipoles alone, and half the field
// of d + p in the torque field. Empty dipole spans stand for zero dipoles.
void self_ene_torque(const Self_constants& c, std::int32_t natom, std::span<const double> global,
                     std::span<const double> dip_d, std::span<const double> dip_p,
                     std::span<double> torque, double& e_perm, double& e_ind);
// field -= c dipole for every atom.
void self_dipole_field(double c, std::int32_t natom, std::span<const double> dipoles,
                       std::span<double> field);

// The module's entries over amoeba_multipoles' records, gated by do_flag; the energies are set
// to 0 when the term is off. Without multipole records they add nothing.
void am_self_ene_torque(std::int32_t num_atoms, std::span<const double> ind_dip_d,
                        std::span<const double> ind_dip_p, double& ene_perm, double& ene_ind);
void am_self_ips_ene_torque(std::int32_t num_atoms, std::span<const double> ind_dip_d,
                            std::span<const double> ind_dip_p, double& ene_perm, double& ene_ind);
// The self field of the permanent dipoles added to both field arrays; the form follows
// nbips::do_ele_ips.
void am_self_permfield(std::int32_t num_atoms, std::span<double> dip_field_d,
                       std::span<double> dip_field_p);
// The self field of each dipole set added to its own field array.
void am_self_dipole_field(std::int32_t num_atoms, std::span<const double> dipole_d,
                          std::span<const double> dipole_p, std::span<double> field_d,
                          std::span<double> field_p);

} // namespace kestro::amoeba_self
