#include "kestro/input/les_sections.h"

namespace kestro::les_sections {

// The standard build never holds an LES topology past its first topology step.
bool read_les_sections(topology_read::Sections&, std::int32_t&) {
    return true;
}

bool copy_les_fields(const prmtop_type::Prmtop_struct&, std::int32_t&) {
    return true;
}

} // namespace kestro::les_sections
