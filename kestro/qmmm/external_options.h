// Settings of the external-potential programs (the extpot group) and their set-up.
#pragma once

#include <cstdint>

#include "lib/fixed_text.h"

namespace kestro::external_module {

inline Fixed_text<256> extprog, json, outfprefix, keywords;
inline Fixed_text<80> method, basis;
inline std::int32_t charge = 0, mult = 1;

// Reads the extpot group and sets up the program it names. External potentials are not in the
// engine yet: a run that asks for them (iextpot /= 0) stops here, naming the group.
void external_init(std::int32_t* ix, Word4* ih, double* x);

} // namespace kestro::external_module
