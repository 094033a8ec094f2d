// Bond polarizabilities (ipol 5).
#pragma once

#include <cstdint>

#include "lib/fixed_text.h"

namespace kestro::bndpol {

// Sets up the bond-polarizability model from the bonds (atoms as 3 (i - 1) offsets); not in the
// engine yet: a run that asks for it stops here, naming it.
void ew_bndpol(std::int32_t natom, std::int32_t nbonh, std::int32_t nbona, const std::int32_t* ibh,
               const std::int32_t* jbh, const std::int32_t* iba, const std::int32_t* jba,
               const Word4* atom_name, const Word4* atom_type);

} // namespace kestro::bndpol
