// The chemical symbols by atomic number, shared by the QM/MM engines and the outside-program
// interfaces.
#pragma once

#include <array>
#include <string_view>

namespace kestro::elementorbitalindex {

// "H ", "He", ... "Rn", by atomic number 1..86 (entry 0 is atomic number 1): a one-letter
// symbol followed by a blank, a two-letter symbol with its second letter in lower case.
extern const std::array<std::string_view, 86> elementsymbol;

} // namespace kestro::elementorbitalindex
