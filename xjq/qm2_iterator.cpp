/*
 * Keeps the SCF cycle and DIIS token count as state shared by all callers. The slot functions
 * derive ring positions from the cycle, so it must be set before they are called.
 */
#include "xjq/qm2_iterator.h"

#include "kestro/qmmm/qmmm_nml.h"

namespace kestro::qm2_iterator_mod {

namespace {
std::int32_t scf_cycle = 0;
std::int32_t diis_tokens = 0;

// A ring of at least one slot, whatever the option holds.
std::int32_t ring_size() {
    const std::int32_t n = qmmm_module::qmmm_nml.ndiis_matrices;
    return n > 0 ? n : 1;
}
} // namespace

std::int32_t scf_iterator_value(std::optional<std::int32_t> value) {
    if (value)
        scf_cycle = *value;
    return scf_cycle;
}

std::int32_t remaining_diis_tokens(std::optional<std::int32_t> value) {
    if (value)
        diis_tokens = *value;
    return diis_tokens;
}

std::int32_t diis_iterator_value() {
    return (scf_cycle - 1) % ring_size() + 1;
}

std::int32_t diis_iterator_prev_value() {
    // With 6 slots, cycle 7 gives slot 6; cycle 1 gives 0, which becomes 1.
    const std::int32_t v = (scf_cycle - 2) % ring_size() + 1;
    return v > 0 ? v : 1;
}

} // namespace kestro::qm2_iterator_mod

namespace kestro {

void qm2_smallest_number(double& smallest, double& epsilon) {
    // volatile makes each halving a stored double, so wider registers cannot shift the limits.
    volatile double s = 1.0;
    while (s / 2 > 0)
        s = s / 2;
    smallest = s;
    volatile double e = 1.0;
    while (1.0 + e / 2 != 1.0)
        e = e / 2;
    epsilon = e;
}

} // namespace kestro
