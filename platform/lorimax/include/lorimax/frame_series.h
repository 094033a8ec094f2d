// Values of every frame of a trajectory held in one array, in one call: the distances of many
// atom pairs and the RMSD from a reference, frames on threads.
#pragma once

#include "lorimax/export.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace lorimax {

// The distances (Å) of `pairs` (atom numbers from 0, two a pair) in each of the frames of
// `xyz` (3 natom values a frame): out[f * npairs + p]. `boxes` empty, or 6 values a frame (a, b,
// c, alpha, beta, gamma; a first length of 0, no box): each separation is then its shortest
// image. Empty, or the refusal line (an atom number out of range, a box that closes no cell).
LORIMAX_EXPORT std::string pair_distances(std::span<const double> xyz, std::size_t natom,
                                          std::span<const std::int32_t> pairs,
                                          std::span<const double> boxes, std::span<double> out);

// The RMSD (Å) of `atoms` (numbers from 0) of each frame from `ref` (3 values an atom of
// `atoms`), after the least-squares fit of the two sets with `fit`: out[f]. Empty, or the
// refusal line.
LORIMAX_EXPORT std::string rmsd_series(std::span<const double> xyz, std::size_t natom,
                                       std::span<const std::int32_t> atoms,
                                       std::span<const double> ref, bool fit,
                                       std::span<double> out);

} // namespace lorimax
