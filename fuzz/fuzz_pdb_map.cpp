// The density map made from a PDB file: the input as a PDB file whose ATOM and HETATM lines are
// read and, when their extent gives a grid of moderate size, spread onto a map.
#include <algorithm>
#include <cstdint>
#include <string>

#include "fuzz/emap_road.h"
#include "kestro/restraints/emap_atoms.h"

using namespace kestro;

namespace {

// Points of the map of these atoms at resolution 2 (spacing 2/3), from the atoms' extent;
// negative for no atoms, whose refusal is then taken.
double grid_points(const emap::Pdb_atoms& atoms) {
    double points = 1;
    for (std::size_t a = 0; a < 3; ++a) {
        float lo = 3.4e38f, hi = -3.4e38f;
        for (std::size_t i = a; i < atoms.crd.size(); i += 3) {
            lo = std::min(lo, static_cast<float>(atoms.crd[i]));
            hi = std::max(hi, static_cast<float>(atoms.crd[i]));
        }
        points *= (double(hi) - double(lo) + 4.0) * 1.5 + 2;
    }
    return points;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string path = fuzz::scratch_file(fuzz::text_of(data, size), "atoms.pdb");
    fuzz::with_map_log([&] {
        emap::Pdb_atoms atoms;
        // A far-flung pair of atoms asks for a grid no machine holds; the fuzzer stays with maps
        // a test machine can build.
        if (fuzz::guarded([&] { atoms = emap::read_pdb_atoms(path); }) &&
            grid_points(atoms) < 4.0e6)
            fuzz::read_fresh_map(path);
    });
    return 0;
}
