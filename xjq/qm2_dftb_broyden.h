// Charge mixing of the SCC-DFTB iterations: simple mixing on the first iteration of an SCC call,
// then the modified Broyden update over the weighted history of the call's earlier iterations.
// The history lives in the Broyden record of the DFTB records.
#pragma once

#include <cstdint>
#include <span>

namespace kestro::qm2_dftb_broyden {

inline constexpr double mixing = 0.2;

// vin (n): the input populations of iteration niter (counted from 1 in each SCC call) on entry,
// the proposed input of the next iteration on return; vout (n) the output populations.
void broyden(std::int32_t niter, std::int32_t n, std::span<double> vin,
             std::span<const double> vout);

// Inverts the m x m matrix a (leading dimension imatsz; destroyed) into ainv, which holds the
// identity on entry, by elimination without pivoting.
void inverse(std::span<double> a, std::span<double> ainv, std::int32_t m);

// The weight of a stored iteration with residual norm fnorm.
double history_weight(double fnorm);

// The number of stored iterations of the current call.
std::int32_t stored_iterations();

} // namespace kestro::qm2_dftb_broyden
