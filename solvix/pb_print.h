// The finite-difference PB summary and the PB code's stop for internal errors.
#pragma once

#include <cstdint>
#include <string_view>

namespace kestro::poisson_boltzmann {

// Writes the FDPB summary of the current grid and options to unit 6. A radiopt outside 0 to 2
// (without a cap) ends the run through mexit(6, 1).
void pb_print(std::int32_t cap_kind, std::int32_t ipb, std::int32_t natom);

} // namespace kestro::poisson_boltzmann

namespace kestro {

// "Error at  <where> , line <line>" on unit 6, then mexit(6, 1).
[[noreturn]] void croak(std::string_view where, std::int32_t line);

} // namespace kestro
