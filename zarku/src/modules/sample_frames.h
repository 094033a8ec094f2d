// Five frames of a three-atom QM molecule with three point charges each, handed out in the
// layout the job interface's step entries take, and one step's results printed in a fixed
// layout on standard output (the run log, unit 6). For drivers that exercise the interface;
// the engine does not call it.
#pragma once

#include <span>

#include "lib/export.h"

namespace zarku::test_zarku_api_module {

inline constexpr int nptg_pframe = 3;
inline constexpr int nframes = 5;
inline constexpr int atoms_per_frame = 3;

// Copies frame `frame` (1 to 5): natoms x 3 coordinates (Å) into coords and, when nptchg > 0,
// nptchg x 4 point-charge values (x, y, z Å, charge e) into xc_coord (untouched otherwise).
// A frame, count or array size outside the data ends the run with a message naming it.
KESTRO_EXPORT void load_test_data(int frame, int natoms, int nptchg, std::span<double> coords,
                                  std::span<double> xc_coord);

// The energy, the gradients of the atoms and, when nptchg > 0, of the point charges.
KESTRO_EXPORT void printzarkuoutput(int natoms, int nptchg, std::span<const int> atomic_numbers,
                                    double energy, std::span<const double> gradients,
                                    std::span<const double> ptchgrad);

} // namespace zarku::test_zarku_api_module
