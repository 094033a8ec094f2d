#include "kestro/qmmm/qmmm_struct.h"

#include <string>

#include "kestro/core/fatal.h"

namespace kestro::qmmm_module {

std::vector<std::int32_t> qm_atom_flags(int natom) {
    std::vector<std::int32_t> flags(static_cast<std::size_t>(natom), 0);
    for (const int a : qmmm_struct.iqmatoms) {
        if (a < 1 || a > natom)
            fatal_line(" nonbond_list: QM atom " + std::to_string(a) + " out of range");
        flags[a - 1] = 1;
    }
    return flags;
}

} // namespace kestro::qmmm_module
