// The peptide-linkage torsion term of the NDDO methods: the O-C-N-X linkages of the QM region,
// the torsion angle about C-N as the term measures it, the term's energy K sin^2(phi) and its
// central-difference gradient.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "kestro/core/allocatable.h"
#include "kestro/qmmm/qmtheory.h"

namespace kestro {

// Entries (O, C, N, X) and (O, C, N, H) for every amide match of the region, QM atom indices
// from 1; coords 3 x n (A), atomic_numbers n.
std::vector<std::array<std::int32_t, 4>>
peptide_links(std::span<const double> coords, std::span<const std::int32_t> atomic_numbers);

// Finds the linkages of the QM region and stores them in the working state (4 x count); an
// earlier list is released first.
void qm2_identify_peptide_links(std::int32_t& count, const Allocatable<double>& coords);

// Torsion angle i-j-k-l about j-k in [0, 2 pi); angles within 4e-4 rad of 0 and degenerate
// projections give 0. coords 3 x n, atoms from 1.
void qm2_dihed(std::span<const double> coords, int i, int j, int k, int l, double& angle);

// Signed angle in (-2 pi, 0] between the plane vectors (a1, a2) and (b1, b2); both are
// normalised in place unless one is degenerate.
void qm2_dang(double& a1, double& a2, double& b1, double& b2, double& angle);

// K (kcal/mol) of the method.
double peptide_constant(const qmmm_qmtheorymodule::Qmtheorytype& qmtheory);

// Sum of K sin^2(phi) over the entries task_index + 1, + task_count, ... (entries 4 x count).
double peptide_energy(std::span<const double> coords, std::span<const std::int32_t> entries,
                      double k, int task_index, int task_count);

// Adds the derivative of that energy (kcal/(mol A)) to gradient (3 x n) by central differences
// of 1e-8 A on coords, which ends where it started up to rounding.
void peptide_gradient(std::span<double> coords, std::span<const std::int32_t> entries, double k,
                      int task_index, int task_count, std::span<double> gradient);

} // namespace kestro
