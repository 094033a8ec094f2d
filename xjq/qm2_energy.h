// The semi-empirical energy of the QM region at one geometry: the core Hamiltonian of the QM-QM
// and QM-MM terms, the starting density or Fock matrix predicted from earlier steps, the SCF and
// the heat of formation (kcal/mol) with its corrections; and the per-step energy report.
#pragma once

#include <cstdint>
#include <span>

#include "kestro/qmmm/qmtheory.h"

namespace kestro {

// escf (kcal/mol) receives the heat of formation of the region in the field of the pair list's
// charges; scf_mchg (nquant_plus_nlink) the QM atom charges. natom, gb radii, coords and
// mm_charges feed the QM/MM Ewald and QM GB potentials.
void qm2_energy(double& escf, std::span<double> scf_mchg, std::int32_t natom,
                std::span<const double> gb_radii, std::span<const double> gb_inverse_radii,
                std::span<const double> coords, std::span<const double> mm_charges);

// P <- 2P - H2 with the history rotated (calls >= 3), storing only on call 2.
void qm2_density_predict(std::int32_t calls, std::int32_t n, std::span<double> density,
                         std::span<double> history_1, std::span<double> history_2);

// From call 5 on: F <- H + d1 G1 + d2 G2 + d3 G3 + d4 G4 (fockp_d1..4), G1 the newest stored
// two-electron part.
void qm2_fock_predict(std::int32_t calls, std::span<const double> one_electron, std::int32_t n,
                      std::span<double> fock, std::span<const double> g1,
                      std::span<const double> g2, std::span<const double> g3,
                      std::span<const double> g4);

// Rotates the four Fock histories of the working state (the oldest storage becomes the newest)
// and stores fock - one_electron as the newest.
void qm2_fock_store(std::int32_t n, std::span<const double> fock,
                    std::span<const double> one_electron);

// The step's energy lines on unit 6 (verbosity 0: none).
void qm2_print_energy(std::int32_t verbosity, const qmmm_qmtheorymodule::Qmtheorytype& qmtheory,
                      double escf);

} // namespace kestro
