// Entries of QM engines this build does not contain and of adaptive QM/MM, which needs the
// multi-process engine: each stops the run naming what is missing.
#pragma once

#include <cstdint>
#include <span>

namespace kestro {

// The force entries take the QM/MM driver's arguments: QM atoms (coordinates 3 x n, atomic
// numbers), the pair-list charges (4 x m: x, y, z, charge), the energy and both gradients.
struct Qm_engine_call {
    std::int32_t nqmatoms = 0;
    std::span<const double> qm_coords;
    std::span<const std::int32_t> qm_atomic_numbers;
    std::int32_t nclatoms = 0;
    std::span<const double> cl_xyzq;
    double* escf = nullptr;
    std::span<double> qm_gradient;
    std::span<double> cl_gradient;
};

namespace xtb_module {
[[noreturn]] void get_xtb_qmmm_forces(const Qm_engine_call& call);
}
namespace dftbplus_module {
[[noreturn]] void get_dftbplus_qmmm_forces(const Qm_engine_call& call);
}
namespace tcpb_module {
// Sets the energy and both gradients to zero, then stops.
[[noreturn]] void get_tcpb_qmmm_forces(const Qm_engine_call& call);
void tcpb_finalize();
} // namespace tcpb_module

namespace qmmm_adaptive_module {

struct Qmmm_adaptive_type {
    std::int32_t n_partitions = 0;
};

inline bool first_call = true;

[[noreturn]] void adaptive_qmmm();
void adaptive_reset();

} // namespace qmmm_adaptive_module

} // namespace kestro
