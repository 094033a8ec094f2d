// Isotropic-periodic-sum options and the switches derived from ips.
#pragma once

#include <cstdint>

namespace kestro::nbips {

inline std::int32_t ips = 0; // 0 off, 1 to 6 the method
inline double raips = 0;
inline std::int32_t mipsx = 0, mipsy = 0, mipsz = 0, mipso = 0;
inline double gridips = 0;
inline double dvbips = 0;
inline std::int32_t teips = 0, tvips = 0, teaips = 0, tvaips = 0;

} // namespace kestro::nbips
