// Third-order SCC-DFTB parameters: the switch set by the QM/MM option reader, the Gaussian
// parameters and Hubbard derivatives of the dftb_3rd_order option group (from the option file,
// or a file of the parameter directory or of the user's naming), and the built-in Hubbard
// derivatives dU/dq and damping exponent of the DFTB3 method.
#pragma once

#include <cstdint>
#include <span>

#include "kestro/qmmm/qm2_dftb_module.h"

namespace kestro::qm2_dftb_3rd_order {

// Sets do_3rd_order; the option reader calls it when dftb_3rd_order is not NONE.
void check_dftb_3rd_order();

// Reads the dftb_3rd_order group named by the dftb_3rd_order option ("PA" or "PR": the file
// DFTB_3RD_ORDER_<T>.DAT of skroot; "READ": the option file on unit 5; anything else: the file
// of that name) for natoms QM atoms. A missing file, a file without the group, a malformed group
// and a group without one of its Gaussian parameters end the run.
void qm2_dftb_read_3rd_order(std::int32_t natoms, const qm2_dftb_module::Path& skroot);

// Fills uhder (per type) and zeta of the DFTB3 method from the built-in table; an element
// without a value ends the run. quiet nonzero suppresses the report.
void qm2_dftb_get_dftb3_parameters(std::int32_t quiet, std::int32_t natoms, std::int32_t ntypes,
                                   std::span<const std::int32_t> izp,
                                   std::span<const std::int32_t> atomic_numbers);

// The built-in dU/dq of atomic number z (0 for elements without one, and outside 1..86).
double dftb3_hubbard_derivative(std::int32_t z);

} // namespace kestro::qm2_dftb_3rd_order
