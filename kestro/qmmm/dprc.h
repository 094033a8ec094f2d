// The dprc option group of the deep-potential correction.
#pragma once

#include <cstdint>

namespace kestro::dprcmod {

// The switch of the correction (> 0 on); the reports test it.
struct Dprc_type {
    std::int32_t idprc = 0;
};
inline Dprc_type dprc_nml;

// Reads the dprc group from `unit`. The correction is not in the engine yet: a run whose option
// file holds the group stops here, naming it.
void dprc_read_mdin(int unit);

} // namespace kestro::dprcmod
