#include "kestro/input/les_sections.h"

#include <string>

#include "kestro/core/amoeba_mdin.h"
#include "kestro/core/memory.h"
#include "lib/units.h"

namespace kestro::les_sections {

namespace {

// The standard build refuses NPARM 1 in its first topology step; a topology that holds the LES
// part under another NPARM would run as an ordinary one, every copy at full weight.
bool refuse_les_part(std::string_view where, std::int32_t& ierr) {
    units::write_list(units::run_log,
                      {" *** THIS VERSION WILL NOT ACCEPT TOPOLOGY FILES WITH AN LES PART"});
    units::write_line(units::run_log,
                      " -- the topology " + std::string(where) +
                          " (locally enhanced sampling) with NPARM = " +
                          std::to_string(memory_module::memory.nparm) +
                          " in its POINTERS section; an LES topology has NPARM = 1 and runs in "
                          "the LES build");
    ierr = 1;
    return false;
}

} // namespace

bool read_les_sections(topology_read::Sections& s, std::int32_t& ierr) {
    // AMOEBA topologies keep their own copy layout and skip the LES part.
    if (amoeba_mdin::iamoeba != 0 || s.find("(12I6)", "LES_NTYP") != Section_locator::found)
        return true;
    return refuse_les_part("holds an LES_NTYP section", ierr);
}

bool copy_les_fields(const prmtop_type::Prmtop_struct& r, std::int32_t& ierr) {
    if (amoeba_mdin::iamoeba != 0 || (r.les_ntyp == 0 && r.les_type.size() == 0))
        return true;
    return refuse_les_part(
        "record holds LES fields (les_ntyp = " + std::to_string(r.les_ntyp) + ")", ierr);
}

} // namespace kestro::les_sections
