// Shared support of the QM engine's fuzz targets: the job output unit bound to /dev/null.
#pragma once

#include "lib/units.h"
#include "zarku/src/modules/files_names.h"

namespace kestro::fuzz {

inline void open_qm_output() {
    const int out = zarku::zarku_files_module::ioutfile;
    if (!units::is_open(out))
        units::open(out, "/dev/null", units::Status::unknown, units::Form::formatted,
                    units::Position::rewind);
}

} // namespace kestro::fuzz

#include <sstream>
#include <string_view>
#include <vector>

#include "zarku/src/modules/molecule.h"

namespace kestro::fuzz {

// A molecule of the atomic numbers on `line` (up to six, each 1 to 92; water when none), at the
// origin, as the molecule input leaves it for the basis and ECP readers.
inline void set_qm_molecule(std::string_view line) {
    namespace mol = zarku::zarku_molspec_module;
    std::vector<int> elements;
    std::istringstream in{std::string(line)};
    int z = 0;
    while (elements.size() < 6 && in >> z)
        if (z >= 1 && z <= 92)
            elements.push_back(z);
    if (elements.empty())
        elements = {8, 1, 1};
    auto& m = mol::zarku_molspec;
    mol::natom = static_cast<int>(elements.size());
    m.natom = &mol::natom;
    m.atomicno = elements;
    m.nuccharge.assign(elements.begin(), elements.end());
    mol::xyz.assign(3 * elements.size(), 0.0);
    m.xyz = &mol::xyz;
}

} // namespace kestro::fuzz
