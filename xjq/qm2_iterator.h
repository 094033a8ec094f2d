// The SCF cycle counter and the DIIS token count of the semi-empirical SCF, with the ring slots
// of the DIIS store they give, and the floating-point limits the SCF and the eigensolver choice
// derive their thresholds from.
#pragma once

#include <cstdint>
#include <optional>

namespace kestro::qm2_iterator_mod {

// The current SCF cycle; a value given becomes the current cycle.
std::int32_t scf_iterator_value(std::optional<std::int32_t> value = std::nullopt);
// The remaining DIIS extrapolations; a value given becomes the count.
std::int32_t remaining_diis_tokens(std::optional<std::int32_t> value = std::nullopt);
// ((cycle - 1) mod ndiis_matrices) + 1: the DIIS slot of the current cycle.
std::int32_t diis_iterator_value();
// ((cycle - 2) mod ndiis_matrices) + 1, or 1 when that is not positive: the previous slot.
std::int32_t diis_iterator_prev_value();

} // namespace kestro::qm2_iterator_mod

namespace kestro {

// smallest: the smallest positive power of two; epsilon: the smallest power of two whose half
// added to 1 still gives 1.
void qm2_smallest_number(double& smallest, double& epsilon);

} // namespace kestro
