// The scan of the restraint input that follows the option groups (nmropt > 0).
#pragma once

#include <cstdint>

namespace kestro {

// Sizes the restraint work blocks from the restraint input on `in` into nmrstf. The restraint
// reader is not in the engine yet: a run that asks for restraints stops here, naming them.
void restlx(int in, std::int32_t flag, std::int32_t& count, double dt, int out, std::int32_t& ierr);

} // namespace kestro
