// The atom-mask selection language: a mask text such as ':1-10@CA,CB', ':WAT & !@H=' or
// ':1 <:3.0' becomes one 0/1 flag per atom. Operands are residue (':') and atom ('@') number
// lists, name lists and type lists ('@%'); operators are '!', '&', '|' and the distance
// selections '<' and '>', grouped with parentheses. Any error ends the run with a message on
// the message unit (unit 6 by default) and status 1.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "lib/fixed_text.h"

namespace kestro::findmask {

// Depth of the operator stack and of the stack of pending masks.
inline constexpr int maxstack = 256;
// Longest mask text accepted (up to its last non-blank character).
inline constexpr std::size_t maxlen = 8192;

// Evaluates the mask text `maskstr` (blank-padded; read up to its first ';') into `mask`, one
// flag per atom (1 selected, 0 not).
//
// igraph, isymbl: natom atom names and types; ipres: nres + 1 first-atom numbers (1-based, the
// last one natom + 1); lbres: nres residue labels; crd: x, y, z of each atom, or empty when the
// caller has no coordinates (a distance selection is then an error). prnlev > 0 writes the
// stages and the count on `message_unit` (the run log by default), higher levels more; errors go
// there too and end the run through mexit on that unit.
//
// A blank text clears the flags. Otherwise ";" is written into the caller's field right after
// its last non-blank character when the field has room for it, so a caller that echoes the field
// shows the terminator; the evaluation works on a copy and needs no room in the field.
void atommask(std::int32_t natom, std::int32_t nres, std::int32_t prnlev,
              std::span<const Word4> igraph, std::span<const Word4> isymbl,
              std::span<const std::int32_t> ipres, std::span<const Word4> lbres,
              std::span<const double> crd, std::span<char> maskstr, std::span<std::int32_t> mask,
              int message_unit = 6);

// While it lives, a refusal of a mask evaluated names the option it came from (e.g. "qmmask of
// &qmmm"), since a key's value reaches the reader bare.
class Named_option {
public:
    explicit Named_option(std::string name);
    ~Named_option();
    Named_option(const Named_option&) = delete;
    Named_option& operator=(const Named_option&) = delete;

private:
    std::string saved_;
};

} // namespace kestro::findmask
