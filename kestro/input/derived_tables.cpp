/*
 * Turns freshly loaded topology arrays into the tables the run works from, editing the shared
 * state of memory_module, parms and run_options in place. The steps depend on each other: masses
 * are inverted first, the dihedral lists grow before their constants and views are rebuilt, and
 * the molecule record is filled last from the results. A size or offset that does not fit ends in
 * fatal_line before the array concerned is touched.
 */
#include "kestro/input/derived_tables.h"

#include <array>
#include <cmath>
#include <string>

#include "kestro/core/fatal.h"
#include "kestro/core/memory.h"
#include "kestro/core/molecule.h"
#include "kestro/core/parms.h"
#include "kestro/core/run_options.h"
#include "kestro/input/bonded_lists.h"
#include "lib/mexit.h"

namespace kestro {
namespace {

template <class T> std::span<T> whole(View1<T> v) {
    return std::span<T>(v.data(), static_cast<std::size_t>(v.size()));
}
template <class T> std::span<T> whole(Allocatable<T>& a) {
    return std::span<T>(a.data(), static_cast<std::size_t>(a.size()));
}

// A dihedral list as dihdup sees it: its entries plus the maxdup free slots behind them.
void expand_dihedrals(std::int32_t& count, const std::array<std::int32_t, 5>& offsets) {
    // Offsets are 1-based positions in ix. With count 100, maxdup 20 and offset 501, the column
    // covers elements 500 to 619 counted from 0, so ix must hold at least 620. The sum is formed
    // in 64 bits so that it cannot overflow.
    auto& ix = memory_module::ix;
    const std::int64_t room = std::int64_t{count} + run_options::mdi.maxdup;
    std::array<List_column, 5> c;
    for (std::size_t k = 0; k < 5; ++k) {
        if (offsets[k] < 1 || offsets[k] - 1 + room > ix.size())
            fatal_line(" dihdup: dihedral column at offset " + std::to_string(offsets[k]) +
                       " has no room for maxdup more entries");
        c[k] = List_column(ix.data() + (offsets[k] - 1), static_cast<std::size_t>(room));
    }
    // The count goes in by reference and may come back larger, which is why the views over these
    // columns are rebuilt afterwards.
    dihdup(count, c[0], c[1], c[2], c[3], c[4], whole(parms::pn));
}

// Copies massinv as it stands, so it must run after molecule_masses has turned the masses into
// inverses.
void fill_molecule_record() {
    const auto& m = memory_module::memory;
    auto& mol = molecule::mol_info;
    if (mol.atom_massinv.size() != m.natom || mol.atom_residue.size() != m.natom ||
        mol.molecule_atom_count.size() != m.nres)
        fatal_line(" the molecule record is not allocated for natom = " + std::to_string(m.natom) +
                   " and nres = " + std::to_string(m.nres));
    for (std::int32_t i = 1; i <= m.natom; ++i)
        mol.atom_massinv(i) = memory_module::massinv(i);
    // Slots past the molecule count hold 0.
    const auto& sizes = memory_module::atoms_per_molecule;
    for (std::int32_t r = 1; r <= m.nres; ++r) {
        mol.molecule_atom_count(r) = r <= sizes.size() ? sizes(r) : 0;
        // The entry after the last residue is read as its end, so residue_pointer needs nres + 1
        // entries. Pointers 1 and 11 give the first residue atoms 1 to 10.
        const std::int32_t first = memory_module::residue_pointer(r);
        const std::int32_t last = memory_module::residue_pointer(r + 1) - 1;
        for (std::int32_t a = first; a <= last; ++a)
            mol.atom_residue(a) = r;
    }
}

} // namespace

double molecule_masses(std::span<const std::int32_t> atoms_per_molecule, std::span<double> massinv,
                       std::span<double> mass, std::span<double> molecule_mass) {
    double total = 0;
    std::size_t k = 0;
    for (std::size_t mol = 0; mol < atoms_per_molecule.size(); ++mol) {
        const std::int32_t n = atoms_per_molecule[mol];
        // The sign test comes first because a negative n would wrap when added to the unsigned k.
        if (n < 0 || k + n > massinv.size() || k + n > mass.size() || mol >= molecule_mass.size())
            fatal_line(" molecule " + std::to_string(mol + 1) + " of " + std::to_string(n) +
                       " atoms runs past the last atom");
        double sum = 0;
        for (std::int32_t a = 0; a < n; ++a, ++k) {
            const double m = massinv[k];
            sum += m;
            mass[k] = m;
            // A massless atom keeps 0 as its inverse instead of becoming infinite. A molecule with
            // masses 16, 1 and 1 sums to 18 and leaves 0.0625, 1 and 1.
            if (m != 0)
                massinv[k] = 1.0 / m;
        }
        molecule_mass[mol] = sum;
        total += sum;
    }
    return total;
}

void derive_topology_tables() {
    const auto& m = memory_module::memory;
    auto& o = run_options::mdi;
    auto& r = run_options::mdr;
    namespace mm = memory_module;

    // Masses.
    const auto& ix = mm::ix;
    // Checked before the spans are built: nspm sizes the molecule list, and the molecule mass
    // array is viewed with only natom entries.
    if (o.nspm < 0 || o.nspm > m.natom)
        fatal_line(" the molecule count nspm = " + std::to_string(o.nspm) + " is not 0 to natom");
    const std::span<const std::int32_t> sizes(ix.data() + (m.atoms_per_molecule_off - 1),
                                              static_cast<std::size_t>(o.nspm));
    const std::span<double> molecule_mass(mm::x.data() + (m.molecule_mass_off - 1),
                                          static_cast<std::size_t>(m.natom));
    r.tmass = molecule_masses(sizes, whole(mm::massinv), whole(mm::mass), molecule_mass);
    r.tmassinv = 1.0 / r.tmass;

    // Charges for a uniform dielectric; a non-positive dielc is taken as 1 (the report does
    // the same), never as a division by zero.
    const double dielc = run_options::boxr.dielc;
    if (o.igb == 0 && o.ipb == 0 && dielc > 0 && dielc != 1) {
        // Each charge takes the square root so that a product of two charges is divided by dielc:
        // for dielc 4 every charge is halved and every product quartered.
        const double s = std::sqrt(dielc);
        for (double& q : whole(mm::charge))
            q /= s;
    }

    // Hydrogen-bond cut-offs, inverted.
    for (double& c : whole(parms::hbcut)) {
        // Tiny or zero cut-offs become 1e-10 and so invert to 1e10, avoiding a division by zero.
        // The limit is the float 0.001, slightly above the double, so a cut-off of exactly 0.001
        // is caught too.
        if (c <= static_cast<double>(0.001f))
            c = 1e-10;
        c = 1.0 / c;
    }

    // Dihedrals with several Fourier terms, then the dihedral constants.
    auto& mem = mm::memory;
    expand_dihedrals(mem.nphih, {m.iiph, m.ijph, m.ikph, m.ilph, m.icph});
    expand_dihedrals(mem.nphia, {m.iipa, m.ijpa, m.ikpa, m.ilpa, m.icpa});
    dihpar(parms::nptra, whole(parms::pk), whole(parms::pn), whole(parms::phase),
           whole(parms::gamc), whole(parms::gams), whole(parms::ipn));
    // The dihedral views follow the new counts.
    mm::memory_init();

    fill_molecule_record();
}

} // namespace kestro
