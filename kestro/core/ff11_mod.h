// The CMAP correction terms of a topology with CMAP_* sections: the switch, the type and term
// tables of the one system of the process, and the force routine's evaluation.
#pragma once

#include <cstdint>

#include "kestro/core/allocatable.h"
#include "kestro/core/cmap_grid.h"

namespace kestro::ff11_mod {

inline std::int32_t cmap_active = 0;
inline std::int32_t cmap_term_count = 0;
inline std::int32_t cmap_type_count = 0;
inline Allocatable<Cmapparameter> cmap_types; // cmap_type_count types, from 1
inline Allocatable<std::int32_t> cmap_index;  // 6 x cmap_term_count: atoms 1..5, type

// The topology has CMAP terms.
inline void check_cmap() {
    cmap_active = 1;
}

// Reads the CMAP_* sections of the open topology on `unit` (kestro/input/cmap_read.cpp); returns
// at once when CMAP_COUNT is absent. False with ierr 1 and a message for tables the engine
// refuses.
bool read_cmap_params(int unit, std::int32_t& ierr);

// Adds the CMAP energy to ecmap and subtracts its gradient from f (3 natom values).
void calc_cmap(const double* x, double& ecmap, double* f);

// Releases both tables when they exist.
void deallocate_cmap_arrays();

} // namespace kestro::ff11_mod
