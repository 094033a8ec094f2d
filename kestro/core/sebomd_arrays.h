// The per-atom and per-pair data of SEBOMD's intermolecular and peptide corrections: atomic
// numbers, core charges, the amide torsion list and the pair classes. Allocated at set-up for
// the system's atoms, released at clean-up; atoms and torsion entries count from 1.
#pragma once

#include <array>
#include <cstdint>

namespace kestro::sebomd_arrays {

// Allocates for natoms atoms (natoms / 3 torsion entries); a second allocation without a
// release, a negative count or a failed allocation ends the run.
void init_sebomd_arrays(std::int32_t natoms);
void cleanup_sebomd_arrays();
bool allocated();
std::int32_t natoms();  // atoms allocated for (0 when released)
std::int32_t max_pep(); // torsion entries allocated for

std::int32_t get_z(std::int32_t i);
void put_z(std::int32_t i, std::int32_t z);
double get_zeff(std::int32_t i);
void put_zeff(std::int32_t i, double zeff);

std::int32_t get_interaction(std::int32_t i, std::int32_t j);
// Stores (i, j) and, when i differs from j, (j, i).
void put_interaction(std::int32_t i, std::int32_t j, std::int32_t cls);
void put_all_interactions(std::int32_t cls);

// The atoms X, N, C, O of torsion entry p; slot 1..4.
std::array<std::int32_t, 4> get_pep(std::int32_t p);
void put_pep(std::int32_t p, std::int32_t slot, std::int32_t atom);

} // namespace kestro::sebomd_arrays
