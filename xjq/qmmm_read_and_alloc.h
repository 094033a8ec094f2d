// The QM/MM option reader of the set-up: the caller's options (the "qmmm" group of the option
// file on unit 5, or the library's option record) become the checked settings of qmmm_nml and
// the QM region of qmmm_struct.
#pragma once

#include <cstdint>
#include <span>

#include "kestro/qmmm/qmmm_input_options.h"
#include "lib/fixed_text.h"

namespace kestro::qmmm_read_and_alloc {

// ih, ix, x: the work arrays (atom names, types and residue labels; residue pointers and atomic
// numbers; coordinates and masses at the offsets of memory). cut: the MM cut-off (A).
// external_selection nonzero: external_qm_mask (natom flags) gives the QM atoms (a later pass
// of adaptive QM/MM). from_option_file nonzero: read the "qmmm" group and write the reports;
// 0: take `options`.
void read_qmmm_nm_and_alloc(std::int32_t igb, std::span<const Word4> ih,
                            std::span<const std::int32_t> ix, std::span<const double> x, double cut,
                            std::int32_t use_pme, std::int32_t ntb, std::int32_t external_selection,
                            std::span<const std::int32_t> external_qm_mask,
                            std::int32_t external_qmcharge, std::int32_t from_option_file,
                            const qmmm_module::Qmmm_input_options& options);

// True once a "qmmm" group has been found in the option file by any call.
bool qmmm_group_found();

} // namespace kestro::qmmm_read_and_alloc
