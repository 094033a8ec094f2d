// The empirical dispersion and hydrogen-bond energies of the -D and -DH+ methods: pairwise
// damped C6 terms over every QM pair, and a switched, angle-weighted term for each hydrogen
// between two nitrogen or oxygen atoms. Which atoms are bonded is read from the bond orders of
// the current density, never from distances. Gradients are central differences by design.
#pragma once

#include <cstdint>
#include <span>

#include "kestro/qmmm/qmtheory.h"

namespace kestro::dh_correction_module {

using Method = qmmm_qmtheorymodule::Qmtheorytype;

// Coordinates are 3 x n (A), atomic numbers n, bond orders n x n (column-major, entry (i, j) at
// (j - 1) * n + i - 1 for 1-based i, j); energies kcal/mol, gradients kcal/(mol A) and added.

// Both energies from the current density (outputs set, not added).
void dh_correction(std::int32_t n, std::span<const double> coordinates,
                   std::span<const std::int32_t> atomic_numbers, const Method& method,
                   double& dispersion_energy, double& hbond_energy);
void dh_correction_grad(std::int32_t n, std::span<const double> coordinates,
                        std::span<const std::int32_t> atomic_numbers, const Method& method,
                        std::span<double> gradient);
// The run-header notes; nothing when neither correction is selected.
void dh_correction_info(const Method& method);

// Sum of the squared density elements between the orbitals of each pair of atoms.
void calc_bo_matrix(std::int32_t n, std::span<double> bond_orders);

// Pair C6 (J nm^6 / mol) and van der Waals distance (pm) of two table indices (1..108).
void get_c6_req(const Method& method, int index_i, int index_j, double& c6, double& r0);
void calc_d_correction(std::int32_t n, std::span<const double> coordinates,
                       std::span<const std::int32_t> atomic_numbers, const Method& method,
                       std::span<const double> bond_orders, double& energy);
void calc_d_grad(std::int32_t n, std::span<const double> coordinates,
                 std::span<const std::int32_t> atomic_numbers, const Method& method,
                 std::span<const double> bond_orders, std::span<double> gradient);

void calc_h_correction(std::int32_t n, std::span<const double> coordinates,
                       std::span<const std::int32_t> atomic_numbers, const Method& method,
                       std::span<const double> bond_orders, double& energy);
// One triple: heavy atoms a and b (1-based) with constants c_a, c_b and atomic numbers z_a, z_b,
// hydrogen h.
void calc_h_corr2(std::int32_t n, std::span<const double> coordinates,
                  std::span<const std::int32_t> atomic_numbers, std::span<const double> bond_orders,
                  double c_a, double c_b, int z_a, int z_b, int a, int b, int h, double& energy);
void calc_h_grad(std::int32_t n, std::span<const double> coordinates,
                 std::span<const std::int32_t> atomic_numbers, const Method& method,
                 std::span<const double> bond_orders, std::span<double> gradient);

// Geometry of 1-based atoms: distance (A), angle i-j-k at j and signed dihedral i-j-k-l in
// [-pi, pi] (radians; 0 when three consecutive atoms are collinear).
double hdist(std::int32_t n, std::span<const double> coordinates, int i, int j);
double hangle(std::int32_t n, std::span<const double> coordinates, int i, int j, int k);
double hdihedral(std::int32_t n, std::span<const double> coordinates, int i, int j, int k, int l);

} // namespace kestro::dh_correction_module
