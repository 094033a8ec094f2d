// Second stage of the topology reader: every array section, in a fixed order, into the named
// views of the work arrays and the force-field parameter tables, with the transformations and
// refusals of the reader, then the derived tables.
#pragma once

#include <cstdint>
#include <span>

#include "lib/fixed_text.h"

namespace kestro {

// Reads the sections of the topology open on `unit` (after rdparm1, the layout, the allocation of
// the engine's work arrays x, ix, ih with their views, the parameter tables and the molecule
// record). ierr is 1 when a required section is missing, an index, count or size in the file
// cannot be used (a message names the section and entry), or the topology needs force-field
// terms not supported yet; what was read so far stays in place. Other refusals end the run.
void rdparm2(std::span<double> x, std::span<std::int32_t> ix, std::span<Word4> ih, int unit,
             std::int32_t& ierr);

// Entries of the tables the hydrogen-bond conversion fills (boxr's nmr_box_c and nmr_box_d).
inline constexpr std::int32_t max_hbond_types = 200;

} // namespace kestro
