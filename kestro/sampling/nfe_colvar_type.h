// One collective variable, and the variables of the `&colvar` option group that every read of a
// group overwrites.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "lib/fixed_text.h"

namespace kestro::nfe_colvar_type {

struct Colvar_t {
    std::int32_t type = -1; // 1..26, -1 for an empty record
    std::optional<std::vector<std::int32_t>> i;
    std::optional<std::vector<double>> r;
    std::int32_t tag = -1; // key of the private record; -1 while the variable holds none
    std::optional<std::vector<double>> avgcrd;
    std::optional<std::vector<double>> evec;
    std::optional<std::array<double, 3>> axis;
    std::optional<std::int32_t> q_index;
    std::optional<std::vector<std::int32_t>> ref_flags;
    std::optional<std::vector<std::int32_t>> pca_flags;
    std::optional<std::vector<std::int32_t>> pca_atoms;
    // The reference-coordinate choice of this variable's own group: its file name, and whether
    // the group gave no reals (the reference then comes from that file).
    Fixed_text<256> refcrd_file;
    bool refcrd_from_file = false;
    // PCA: the files of its atom flags, average coordinates and eigenvector (blank: not given).
    Fixed_text<256> index_file;
    Fixed_text<256> average_file;
    Fixed_text<256> evec_file;
};

// The size of the group's lists.
inline constexpr std::int32_t list_capacity = 20000;

inline double cv_min = 0;
inline double cv_max = 5;
inline double resolution = 0;
inline Fixed_text<256> cv_type;
inline std::vector<std::int32_t> cv_i(list_capacity);
inline std::vector<double> cv_r(list_capacity);
inline std::int32_t cv_ni = 0;
inline std::int32_t cv_nr = 0;
inline std::vector<double> path(list_capacity);
inline std::vector<double> harm(list_capacity);
inline std::int32_t npath = 0;
inline std::int32_t nharm = 0;
inline Fixed_text<256> path_mode;
inline Fixed_text<256> harm_mode;
inline std::array<double, 4> anchor_position{};
inline std::array<double, 2> anchor_strength{};
inline std::array<double, 3> axis{0, 0, 1};
inline std::int32_t q_index = 1;
inline Fixed_text<256> refcrd_file("inpcrd");
inline std::int32_t refcrd_len = 0;
inline Fixed_text<256> index_file;
inline Fixed_text<256> average_file;
inline Fixed_text<256> evec_file;

} // namespace kestro::nfe_colvar_type
