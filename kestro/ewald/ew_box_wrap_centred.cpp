/*
 * Centres the system on a chosen group of atoms and then folds its molecules around it. All checks
 * of iwrap2 itself precede the first write to the coordinates, and the translation precedes the
 * folding, which depends on the new positions. Box lengths come from boxr while wrap_molecules
 * uses the unitcell vectors, so both records must describe the same cell.
 */
#include <cmath>

#include "kestro/core/memory.h"
#include "kestro/core/run_options.h"
#include "kestro/ewald/ew_box.h"
#include "lib/mexit.h"
#include "lib/units.h"

namespace kestro::ewald {

namespace {

[[noreturn]] void refuse(std::string_view why) {
    units::write(6, "(a,a)", {" iwrap2: ", why});
    mexit(6, 1);
}

} // namespace

void iwrap2(int n, std::span<const int> atoms, std::span<double> x, Vec3& centre) {
    const auto& mem = memory_module::memory;
    const auto natom = static_cast<std::size_t>(mem.natom > 0 ? mem.natom : 0);
    const auto& mass = memory_module::mass;
    if (x.size() < 3 * natom || static_cast<std::size_t>(mass.size()) < natom)
        refuse("the coordinate or mass arrays are shorter than the atom count");
    if (n < 1 || static_cast<std::size_t>(n) > atoms.size())
        refuse("iwrap_mask selects no atom to centre on");
    double total = 0;
    Vec3 com{};
    // Atom numbers are 1-based, for mass(a) too, while x is indexed from 0. An atom listed twice
    // is weighted twice.
    for (const int a : atoms.first(static_cast<std::size_t>(n))) {
        if (a < 1 || static_cast<std::size_t>(a) > natom)
            refuse("an atom of iwrap_mask lies outside the system");
        const double m = mass(a);
        total += m;
        for (std::size_t k = 0; k < 3; ++k)
            com[k] += m * x[3 * static_cast<std::size_t>(a - 1) + k];
    }
    // Written as a negation so that a total that is not a number is refused as well.
    if (!(total > 0))
        refuse("the atoms of iwrap_mask have no mass to centre on");
    const auto& box = run_options::boxr.box;
    centre = {box[0] / 2, box[1] / 2, box[2] / 2};
    const double inv = 1.0 / total;
    Vec3 shift{};
    // With a box length of 60 and a centre of mass at 10 the shift is 10 - 30 = -20, and
    // subtracting it moves the atoms up by 20.
    for (std::size_t k = 0; k < 3; ++k)
        shift[k] = com[k] * inv - centre[k];
    for (std::size_t i = 0; i < natom; ++i)
        for (std::size_t k = 0; k < 3; ++k)
            x[3 * i + k] -= shift[k];

    const int nspm = run_options::mdi.nspm;
    const auto& per_molecule = memory_module::atoms_per_molecule;
    const std::span<const int> nsp(per_molecule.data(),
                                   static_cast<std::size_t>(per_molecule.size()));
    wrap_molecules(nspm, nsp, x);
    if (run_options::boxi.ifbox == 2)
        wrap_to(nspm, nsp, x, box);
}

} // namespace kestro::ewald
