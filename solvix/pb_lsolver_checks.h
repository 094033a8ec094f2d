// What every linear solver of the module does with a right-hand side of zeros and with a norm
// that is no longer a number: the first is a zero potential, the second ends the run naming the
// solver and the focusing level.
#pragma once

#include <cmath>
#include <span>
#include <string>

#include "kestro/core/fatal.h"
#include "solvix/pb_lsolver.h"

namespace kestro::pb_lsolver {

[[noreturn]] inline void solver_bomb(const char* routine, const std::string& what) {
    fatal_line(std::string(" PB Bomb in ") + routine + "(): " + what + " on level " +
               std::to_string(l_level));
}

inline void need_finite_norm(const char* routine, double norm, const char* what) {
    if (!std::isfinite(norm))
        solver_bomb(routine, std::string(what) + " is not finite" +
                                 (l_itn > 0 ? " at iteration " + std::to_string(l_itn) : ""));
}

// No charge and no boundary value: phi and the grid part of xs (from its element P) are zero,
// no iteration is made. True when that is the case.
inline bool zero_right_hand_side(const char* routine, std::span<double> phi, double* xs) {
    l_itn = 0;
    need_finite_norm(routine, l_inorm, "right-hand side norm");
    if (l_inorm != 0)
        return false;
    for (std::int64_t n = 0; n < l_xmymzm; ++n)
        phi[static_cast<std::size_t>(n)] = xs[n] = 0;
    l_norm = 0;
    return true;
}

} // namespace kestro::pb_lsolver
