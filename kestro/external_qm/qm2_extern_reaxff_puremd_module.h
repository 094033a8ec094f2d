// The reactive force field as the QM region's energy is not part of this build: its entries
// stop the run saying so.
#pragma once

#include <cstdint>
#include <span>

namespace kestro::qm2_extern_reaxff_puremd_module {

struct Reaxff_nml_type {};

[[noreturn]] void get_reaxff_puremd_forces(std::int32_t nqmatoms, std::span<const double> qmcoords,
                                           std::span<const std::int32_t> qmtypes,
                                           std::span<const double> qmcharges, std::int32_t nclatoms,
                                           std::span<const double> clcoords,
                                           std::span<const std::int32_t> cltypes, double& escf,
                                           std::span<double> dxyzqm, std::span<double> dxyzcl,
                                           std::int32_t charge);

[[noreturn]] void reaxff_puremd_finalize();

} // namespace kestro::qm2_extern_reaxff_puremd_module
