// Test support: a copy of a shipped topology with induced point dipoles.
#pragma once

#include <string>
#include <vector>

#include "kestro/api/tests/api_systems.h"
#include "kestro/api/tests/topology_files.h"

namespace kestro::testing {

// The topology of `system` with IPOL `ipol` and a polarizability for each atom: `scale` times
// 0.4 A^3 for hydrogens and 1.0 A^3 for the rest; written to a scratch file whose path is
// returned.
inline std::string polarizable_topology(double scale, const std::string& stem, int ipol = 1,
                                        const std::string& system = "ala2_water") {
    Topology_text t(topology_of(system));
    const auto& names = t.at("ATOM_NAME").lines;
    std::vector<double> pol;
    for (const std::string& line : names)
        for (std::size_t c = 0; c + 4 <= line.size(); c += 4)
            pol.push_back(scale * (line[c] == 'H' ? 0.4 : 1.0));
    t.set("IPOL", "1I8", int_lines({ipol}));
    t.set("POLARIZABILITY", "5E16.8", real_lines(pol));
    return t.write(stem);
}

} // namespace kestro::testing
