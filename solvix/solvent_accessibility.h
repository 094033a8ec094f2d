// Options and per-atom radii of the solvent-accessible surface (set by pb_read and the PB set-up).
#pragma once

#include <cstdint>
#include <vector>

#include "lib/fixed_text.h"

namespace kestro::solvent_accessibility {

inline double dprob = 0, iprob = 0, mprob = 0, sprob = 0, vprob = 0, radiscale = 0, protscale = 0,
              radinc = 0, expthresh = 0, arcres = 0;
inline std::int32_t radiopt = 0, maxsph = 0, maxarc = 0, maxarcdot = 0, maxtri = 0, triopt = 0;
inline Fixed_text<8> radires;

// Current solvent-accessible surface area.
inline double prtsas = 0;
// PB radius of each atom and the radius of its level-set density (0: none), A.
inline std::vector<double> radi, radip3;

} // namespace kestro::solvent_accessibility
