// Small procedures of the PB option reader: the residue mask of the focusing region, and an echo
// and a group search over option files for outside callers.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace kestro::poisson_boltzmann {

// Sets flags(r) = 1 (flags[r-1]) for every residue r the first `length` characters of `mask`
// select (":1-10,15,20-22"; blanks are skipped). Never clears a flag. A malformed mask ends the
// run through mexit(6, 1) after its message; `flags` must hold `nres` entries.
void myresmask(std::string_view mask, std::int32_t length, std::span<std::int32_t> flags,
               std::int32_t nres);

// Copies the option file on `in_unit` to `out_unit`: first the interface-script blocks between
// "!! BEGIN Velmo" and "!! END   Velmo" tag lines (read from the current position), then the rest
// of the file from its start without the blocks. Leaves `in_unit` rewound.
void myechoin(int in_unit, int out_unit);

// found = 1 and `unit` left on the line when "&name" or "$name" stands anywhere in a record's
// first 80 characters (exact case; `name` with all its characters); otherwise found = 0 and the
// unit is rewound.
void mynmlsrc(std::string_view name, int unit, std::int32_t& found);

} // namespace kestro::poisson_boltzmann
