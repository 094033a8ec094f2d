// The dprc option group of the deep-potential correction. No model library is built in:
// switching the correction on stops the run.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "lib/fixed_text.h"

namespace kestro::dprcmod {

inline constexpr std::size_t dprc_text = 2560;
inline constexpr int dprc_slots = 4;

struct Dprc_type {
    Fixed_text<dprc_text> mask;
    std::array<Fixed_text<dprc_text>, dprc_slots> interfile;
    std::array<Fixed_text<dprc_text>, dprc_slots> intrafile;
    double rcut = 0.0;
    std::int32_t idprc = 0;
    std::vector<std::int32_t> selection; // per atom, 1 for the atoms of mask
    std::int32_t frame_interval = 0;
    std::int32_t frame_countdown = 0;
    std::int32_t write_frame = 0;
    std::int32_t several_models = 0;
    std::int32_t avg = 0;
};
inline Dprc_type dprc_nml;

// Reads the dprc group from `unit` into dprc_nml.
void dprc_read_mdin(int unit);
void dprc_type_read_mdin(int unit, Dprc_type& record);

// The element symbol of atomic number z into `symbol`, blank-filled; "XX" outside 1..86.
void get_atomic_symbol_from_number(std::int32_t z, std::span<char> symbol);

} // namespace kestro::dprcmod
