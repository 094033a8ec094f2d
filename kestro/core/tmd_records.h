// Targeted-MD records: the mode switch, the target and force constant, the current deviation and
// the success flag of the last fit.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kestro::restraints {

struct Tmd_int_rec {
    std::int32_t itgtmd = 0; // 1: target is the reference coordinates; 2: multiple targets
};

struct Tmd_real_rec {
    double tgtrmsd = 0;  // target rms deviation (A)
    double tgtmdfrc = 0; // force constant
};
static_assert(sizeof(Tmd_real_rec) == 16);

struct Tmd_real2_rec {
    double current_rmsd = 0; // written by the fit
};

struct Tmd_logical_rec {
    bool spare = false;
    bool rmsok = false; // success flag of the last fit
};

inline Tmd_int_rec tmd_int;
inline Tmd_real_rec tmd_real;
inline Tmd_real2_rec tmd_real2;
inline Tmd_logical_rec tmd_logical;

} // namespace kestro::restraints
