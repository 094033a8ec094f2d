// The QM/MM Ewald terms for a caller that brings its own QM charges: the MM Ewald potential at the
// QM slots for the current geometry, the MM and QM-image energies and potential of given charges
// (hartree, hartree per electron), and the image potential from k-vector data held in the
// caller's record. Works on the process-wide Ewald state the QM/MM driver sets up.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "lib/export.h"

namespace kestro::qm_ewald_comm {

struct Qmqmewcommt {
    // Shape of the two arrays below: QM slots and k vectors.
    std::int32_t nquant_plus_nlink = 0;
    std::int32_t totkq = 0;
    std::vector<double> comm_qm_ktable; // (6, nquant_plus_nlink, totkq)
    std::vector<double> comm_k_prefac;  // totkq
};

// With qm_ewald > 0: the semi-empirical set-up when load_params is non-zero, the step's pair
// terms, a cleared core Hamiltonian and core energies, then the MM Ewald potential.
KESTRO_EXPORT void qmqmewcomm_setup(Qmqmewcommt& comm, std::int32_t load_params, std::int32_t natom,
                                    std::span<const double> mm_charges);

// With qm_ewald 1: emm and eqm (hartree) of charges in the MM and image potentials, and pot
// (hartree per electron, added to) the sum of both; otherwise emm = eqm = 0 and pot unchanged.
KESTRO_EXPORT void qmqmewcomm_calcene(Qmqmewcommt& comm, std::span<const double> charges,
                                      double& emm, double& eqm, std::span<double> pot);

// qm_potential of the Ewald record (e/A) for charges at coords (3, slots), over every k vector
// from the record's copies of the QM table and prefactors (taken from the Ewald record first).
KESTRO_EXPORT void qmqmewcomm_qm_pot(Qmqmewcommt& comm, std::span<const double> charges,
                                     std::span<const double> coords);

// Nothing to gather or initialise in a single-task run.
KESTRO_EXPORT void qmqmewcomm_gather(Qmqmewcommt& comm);
KESTRO_EXPORT void qmqmewcomm_init(Qmqmewcommt& comm);

} // namespace kestro::qm_ewald_comm
