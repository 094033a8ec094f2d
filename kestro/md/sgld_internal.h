// What the self-guided step and map files share: the refusal path and the update of one
// component's local averages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kestro::sgld {

inline constexpr int log_unit = 6;

// Writes the message on the run log and ends the run with status 1.
[[noreturn]] void refuse(const std::string& message);

// Refuses an array of `have` values shorter than per_atom * natom.
void require_values(const char* who, const char* what, std::size_t have, std::int64_t natom,
                    int per_atom);

struct Guide {
    double vsg; // guiding momentum
    double fsg; // guiding force
};

// Advances the local averages of one component (index idx of the three-per-atom arrays) to the
// group position xbar, with the atom's velocity component v and mass m and the centre-of-mass
// terms ak, bk. The map build takes the present position in the force's back term, the per-atom
// modes the previous one.
Guide advance_averages(std::size_t idx, double xbar, double v, double m, double ak, double bk,
                       double dt_int, bool map_form);

} // namespace kestro::sgld
