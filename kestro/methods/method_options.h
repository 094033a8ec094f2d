// Option variables of sampling methods whose code is not in the engine yet. The cntrl group binds
// them, so a run may name them; each switch stays off unless a run sets it.
#pragma once

#include <cstdint>

#include "lib/fixed_text.h"

namespace kestro::amd_mod {
// Accelerated MD (the switch iamd lives with the force routine's hooks).
inline std::int32_t iamdlag = 0, w_amd = 0, igamd = 0;
inline double ethreshd = 0, alphad = 0, ethreshp = 0, alphap = 0;
inline double ethreshd_w = 0, alphad_w = 0, ethreshp_w = 0, alphap_w = 0;
} // namespace kestro::amd_mod

namespace kestro::crg_reloc {
// Charge relocation (the switch ifcr lives with the force routine's hooks).
inline std::int32_t cropt = 0, crprintcharges = 0;
inline double crcut = 0, crskin = 0;
inline Fixed_text<256> crin;
} // namespace kestro::crg_reloc

namespace kestro::neb_vars {
inline std::int32_t ineb = 0; // > 0: nudged elastic band
}

namespace kestro::cmd_vars {
// Centroid MD.
inline bool restart_cmd = false, eq_cmd = false;
inline double adiab_param = 1.0;
} // namespace kestro::cmd_vars

namespace kestro::constantph {
inline std::int32_t mccycles = 0; // Monte-Carlo cycles per constant-pH step
}
namespace kestro::constante {
inline std::int32_t mccycles_e = 0; // Monte-Carlo cycles per constant-redox step
}

namespace kestro::zund_mod {
inline std::int32_t zund_do_calc = 0; // > 0: the free-energy library computes
}
