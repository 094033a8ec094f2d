// Group dipole report: for each atom group of a run, its centre of mass and its permanent,
// induced and total dipole moments in debye; and the centre rule on its own.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace kestro {

// Reports groups 1 .. ngrp-1 on unit 6 (the last group of the group-card count holds the atoms
// no card selected); an ngrp of 1 is raised to 2. igroup holds each atom's group number, x the
// coordinates (3 per atom, A), charge the charges (internal units), induced the induced dipoles
// (3 per atom, internal units times A), mass the masses (amu).
void printdip(std::int32_t& ngrp, std::span<const std::int32_t> igroup, std::span<const double> x,
              std::span<double> charge, std::span<const double> induced,
              std::span<const double> mass, std::int32_t natom);

// Mass-weighted centre of group igrp; (0, 0, 0) for a group without mass.
void calc_grp_centre_of_mass(std::int32_t igrp, std::array<double, 3>& centre,
                             std::span<const std::int32_t> igroup, std::span<const double> x,
                             std::span<const double> mass, std::int32_t natom);

} // namespace kestro
