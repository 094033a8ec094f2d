// What the topology readers derive once every section is in place: masses and inverse masses,
// charges for a uniform dielectric, inverted hydrogen-bond cut-offs, the expanded dihedral lists
// with their constants, and the molecule record.
#pragma once

#include <cstdint>
#include <span>

namespace kestro {

// Runs the derivation steps in order on the shared state. Must run exactly once per topology
// read: the massinv view holds masses before and inverse masses after. The molecule sizes must
// fit natom (the readers refuse them otherwise); the molecule record must be allocated.
void derive_topology_tables();

// Molecule walk over masses held in `massinv`: copies them to `mass`, sums each molecule into
// `molecule_mass` and turns non-zero masses into inverses. Returns the total mass.
double molecule_masses(std::span<const std::int32_t> atoms_per_molecule, std::span<double> massinv,
                       std::span<double> mass, std::span<double> molecule_mass);

} // namespace kestro
