/*
 * Fills the shared topology arrays from the section bodies, checks them as they arrive and then
 * builds the derived tables. Control runs through chains of reads and checks that stop at the
 * first false, which rdparm2 turns into a nonzero ierr; some conflicts between options and
 * topology end the run instead. The counts stored by rdparm1 must be in place and the arrays sized
 * from them, since the length of each target decides how much is read. The order of sections
 * matters, because later checks use values read earlier and the derived tables replace some of the
 * raw ones.
 */
#include "kestro/input/rdparm2.h"

#include <cmath>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kestro/core/charmm_mod.h"
#include "kestro/core/ff11_mod.h"
#include "kestro/core/memory.h"
#include "kestro/core/parms.h"
#include "kestro/core/run_options.h"
#include "kestro/core/topology_read.h"
#include "kestro/core/value_checks.h"
#include "kestro/input/derived_tables.h"
#include "kestro/input/ewald_pol_info.h"
#include "kestro/input/les_sections.h"
#include "kestro/input/rdparm1.h"
#include "kestro/input/topology_checks.h"
#include "kestro/input/topology_sections.h"
#include "kestro/methods/pimd_vars.h"
#include "lib/ffmt_read.h"
#include "lib/mexit.h"
#include "lib/nxtsec.h"
#include "lib/topology_rules.h"
#include "lib/units.h"

namespace kestro {
namespace {

namespace mm = memory_module;
namespace tc = topology_checks;
using Ints = std::span<std::int32_t>;
using Reals = std::span<double>;

constexpr int out = units::run_log;
constexpr std::string_view reals_layout = "(5E16.8)";
constexpr std::string_view ints_layout = "(12I6)";
constexpr std::string_view words_layout = "(20A4)";

// Wraps existing storage without copying, so a read into the span fills the shared array itself;
// the array must have its final size by then.
template <class T> std::span<T> whole(View1<T> v) {
    return std::span<T>(v.data(), static_cast<std::size_t>(v.size()));
}
template <class T> std::span<T> whole(Allocatable<T>& a) {
    return std::span<T>(a.data(), static_cast<std::size_t>(a.size()));
}

using topology_read::Sections;

// A bonded-term list of `count` tuples, read whole, checked and spread over the columns.
bool read_terms(Sections& s, std::int32_t& ierr, std::string_view flag, std::int32_t count,
                std::initializer_list<mm::Int_view> columns, std::int32_t ntypes) {
    // The file holds tuples one after another while memory holds one column per member, hence the
    // buffer: 5 bonds in 3 columns need 15 integers. The cast comes before the product so that it
    // is formed in size_t and not in 32 bits.
    std::vector<std::int32_t> tuples(static_cast<std::size_t>(count) * columns.size());
    return s.required(ints_layout, flag, Ints(tuples)) &&
           tc::store_terms(ierr, flag, tuples, columns, ntypes);
}

// 1/v for each non-zero v, or `fallback` everywhere when the section is absent.
void scale_factors(Sections& s, std::string_view flag, Reals values, double fallback) {
    // The file gives divisors and the energy terms get multipliers: 1.2 becomes about 0.833. A
    // zero stays zero instead of becoming infinite. The fallback must be passed already inverted.
    if (s.optional(reals_layout, flag, values)) {
        for (double& v : values)
            if (v != 0)
                v = 1.0 / v;
    } else {
        for (double& v : values)
            v = fallback;
    }
}

void both_logs(std::string_view text) {
    units::write_list(0, {text});
    units::write_list(out, {text});
}

// The noreturn promise rests on mexit ending the run; callers go on after this call as if the
// refused case were gone.
[[noreturn]] void refuse_run(std::string_view text) {
    both_logs(text);
    mexit(out, 1);
}

// The 12-6-4 sections, each decided from the topology when its option is -1.
bool read_lj1264(Sections& s) {
    auto& o = run_options::mdi;
    // An option of 0 skips the section altogether. Otherwise a section that is read settles the
    // option at 1, and -1 without one settles it at 0, so later code does not meet the -1.
    if (o.lj1264 != 0) {
        if (s.optional(reals_layout, "LENNARD_JONES_CCOEF", whole(parms::cn6)))
            o.lj1264 = 1;
        else if (o.lj1264 == -1)
            o.lj1264 = 0;
        else if (!s.present("LENNARD_JONES_CCOEF")) {
            units::write_line(out, " lj1264 = 1 asks for the 12-6-4 terms, whose coefficients this "
                                   "topology has no section for: give lj1264 = -1 (the terms "
                                   "when the topology has them) or 0");
            // No ierr is set here; rdparm2 turns a false with ierr still 0 into 1.
            return false;
        }
    }
    // Both calls below share plj1264, so the first affects the second. With -1 and no
    // LENNARD_JONES_DCOEF the option becomes 0 and the second call returns at once; when that
    // section is found it becomes 1 and LENNARD_JONES_DVALUE is looked for as well.
    auto optional_pairwise = [&](std::string_view layout, std::string_view flag, auto values) {
        if (o.plj1264 == 0)
            return;
        if (s.optional(layout, flag, values))
            o.plj1264 = 1;
        else if (o.plj1264 == -1)
            o.plj1264 = 0;
    };
    optional_pairwise("(2I8)", "LENNARD_JONES_DCOEF", whole(parms::cn7));
    optional_pairwise("(1E16.8)", "LENNARD_JONES_DVALUE", whole(parms::cn8));
    return true;
}

// Molecule count and sizes of a periodic topology; the walks over them must stay within natom.
bool read_molecules(Sections& s, std::int32_t& ierr, Ints sizes) {
    auto& o = run_options::mdi;
    const std::int32_t natom = mm::memory.natom;
    // Three words are read to take the section whole, but only the second, the molecule count, is
    // used.
    std::int32_t solvent[3] = {};
    if (!s.required(ints_layout, "SOLVENT_POINTERS", Ints(solvent)))
        return false;
    // Has to pass before the count is used as a length: first() has undefined behaviour when asked
    // for more entries than the span holds.
    if (!tc::molecule_count_usable(ierr, solvent[1], natom))
        return false;
    o.nspm = solvent[1];
    const Ints per_molecule = sizes.first(static_cast<std::size_t>(o.nspm));
    return s.required(ints_layout, "ATOMS_PER_MOLECULE", per_molecule) &&
           tc::molecule_sizes_usable(ierr, per_molecule, natom);
}

// Mass thermodynamic integration: the masses at the current lambda and dm/dlambda over them.
bool read_ti_masses(Sections& s) {
    const std::int32_t natom = mm::memory.natom;
    // The array first receives the TI_MASS values, and the interpolation then works from them and
    // the masses already read. This has to happen before derive_topology_tables, while massinv
    // still holds masses and not their inverses.
    auto& dmdlm = pimd_vars::dmdlm;
    if (!dmdlm.allocate(natom))
        aass(" ier == 0 ", __FILE__, __LINE__);
    if (!s.required(reals_layout, "TI_MASS", whole(dmdlm)))
        return false;
    tc::interpolate_ti_masses();
    return true;
}

// Reads the sections in an order where each check finds what it needs already stored. ix receives
// the atomic-number flag and the molecule sizes, at offsets that count from 1, hence the - 1 where
// they are used.
bool read_sections(Sections& s, Ints ix, std::int32_t& ierr) {
    const auto& m = mm::memory;
    auto& o = run_options::mdi;
    const auto& box = run_options::boxi;

    if (!tc::hbond_type_count_usable(ierr))
        return false;

    if (!s.required(words_layout, "ATOM_NAME", whole(mm::atom_name)) ||
        !s.required(reals_layout, "CHARGE", whole(mm::charge)))
        return false;
    // Records whether the topology supplied atomic numbers, 1 or 0, since their absence is not an
    // error.
    ix[m.atomicnumber_off - 1] =
        s.optional(ints_layout, "ATOMIC_NUMBER", whole(mm::atomicnumber)) ? 1 : 0;
    // Masses until the derived tables turn them into inverse masses.
    // The view holds every AMOEBA bead; the topology gives the first.
    if (!s.required(reals_layout, "MASS",
                    whole(mm::massinv).first(static_cast<std::size_t>(m.natom))))
        return false;
    // Types are held to 1..ntypes: with 3 types, 0 and 4 are both refused.
    if (!s.required(ints_layout, "ATOM_TYPE_INDEX", whole(mm::atom_type_index)) ||
        !tc::in_range(ierr, "ATOM_TYPE_INDEX", whole(mm::atom_type_index), 1, m.ntypes, "a type"))
        return false;
    if (!s.required(ints_layout, "NUMBER_EXCLUDED_ATOMS", whole(mm::number_excluded_atoms)) ||
        !tc::exclusion_counts_usable(ierr))
        return false;
    if (!s.required(ints_layout, "NONBONDED_PARM_INDEX", whole(mm::nonbonded_parm_index)) ||
        !tc::pair_index_usable(ierr))
        return false;
    if (!s.required(words_layout, "RESIDUE_LABEL", whole(mm::residue_label)))
        return false;
    // Only nres starts come from the file; the array has one more entry, filled below.
    if (!s.required(ints_layout, "RESIDUE_POINTER", whole(mm::residue_pointer).first(m.nres)) ||
        !tc::residue_pointers_usable(ierr))
        return false;
    // Closing entry, so that the last residue ends like the others, one before the next start.
    // With 10 atoms and residues starting at 1 and 7, entry 3 is 11 and residue 2 covers 7 to 10.
    mm::residue_pointer(m.nres + 1) = m.natom + 1;

    using namespace parms;
    if (!s.required(reals_layout, "BOND_FORCE_CONSTANT", whole(rk)) ||
        !s.required(reals_layout, "BOND_EQUIL_VALUE", whole(req)) ||
        !s.required(reals_layout, "ANGLE_FORCE_CONSTANT", whole(tk)) ||
        !s.required(reals_layout, "ANGLE_EQUIL_VALUE", whole(teq)) ||
        !s.required(reals_layout, "DIHEDRAL_FORCE_CONSTANT", whole(pk)) ||
        !s.required(reals_layout, "DIHEDRAL_PERIODICITY", whole(pn)) ||
        !tc::periodicities_usable(ierr) ||
        !s.required(reals_layout, "DIHEDRAL_PHASE", whole(phase)))
        return false;
    // Topologies without these sections get 1/1.2 and 1/2 for every dihedral type.
    scale_factors(s, "SCEE_SCALE_FACTOR", whole(one_scee), 1.0 / 1.2);
    scale_factors(s, "SCNB_SCALE_FACTOR", whole(one_scnb), 0.5);
    if (!s.required(reals_layout, "SOLTY", whole(solty)) ||
        !s.required(reals_layout, "LENNARD_JONES_ACOEF", whole(cn1)) ||
        !s.required(reals_layout, "LENNARD_JONES_BCOEF", whole(cn2)))
        return false;
    // A scale that carries a coefficient past any parameter is the option's fault, not the
    // file's: said before the scaled tables reach the topology's checks.
    const double scale = run_options::boxr.vdwscale;
    // Both tables are tested before either is scaled. An entry already too large by itself is
    // passed over here, because the scale is not to blame for it. With a limit L, an entry of L/2
    // and a scale of 3 give 1.5 L and are refused; the negated comparison also catches a product
    // that is not a number.
    for (const auto& [flag, t] :
         {std::pair{"LENNARD_JONES_ACOEF", &cn1}, std::pair{"LENNARD_JONES_BCOEF", &cn2}})
        for (std::int64_t k = 1; k <= t->size(); ++k) {
            const double v = (*t)(k);
            if (scale != 1 && std::abs(v) <= topology_rules::largest_parameter &&
                !(std::abs(v * scale) <= topology_rules::largest_parameter)) {
                value_checks::refuse(
                    out, "ERROR: vdwscale = " + value_checks::number_text(scale) +
                             " in &cntrl scales " + flag + " entry " + std::to_string(k) + " = " +
                             value_checks::number_text(v) + " to " +
                             value_checks::number_text(v * scale) +
                             ", larger than any such parameter (at most " +
                             value_checks::number_text(topology_rules::largest_parameter) + ")");
                ierr = 1;
                return false;
            }
        }
    // Only these two tables are scaled; the 12-6-4 and exponential coefficients are read
    // afterwards and keep the file's values.
    for (Real_table* t : {&cn1, &cn2})
        for (double& v : *t)
            v *= scale;
    if (!read_lj1264(s))
        return false;
    if (o.vdwmodel == 1 && (!s.required(reals_layout, "EXPVDWMODEL_BETA", whole(cn3)) ||
                            !s.required(reals_layout, "EXPVDWMODEL_A", whole(cn4)) ||
                            !s.required(reals_layout, "EXPVDWMODEL_B", whole(cn5))))
        return false;

    // The lists with and without hydrogen index the same parameter tables, so both are given the
    // same limit: numbnd, numang or nptra. The type column comes last in each list, after 2, 3 or
    // 4 atom columns. The two checks at the end wait until all six lists are stored.
    if (!read_terms(
            s, ierr, "BONDS_INC_HYDROGEN", m.nbonh,
            {mm::bonds_inc_hydrogen_1, mm::bonds_inc_hydrogen_2, mm::bonds_inc_hydrogen_type},
            numbnd) ||
        !read_terms(s, ierr, "BONDS_WITHOUT_HYDROGEN", m.nbona,
                    {mm::bonds_without_hydrogen_1, mm::bonds_without_hydrogen_2,
                     mm::bonds_without_hydrogen_type},
                    numbnd) ||
        !read_terms(s, ierr, "ANGLES_INC_HYDROGEN", m.ntheth,
                    {mm::angles_inc_hydrogen_1, mm::angles_inc_hydrogen_2,
                     mm::angles_inc_hydrogen_3, mm::angles_inc_hydrogen_type},
                    numang) ||
        !read_terms(s, ierr, "ANGLES_WITHOUT_HYDROGEN", m.ntheta,
                    {mm::angles_without_hydrogen_1, mm::angles_without_hydrogen_2,
                     mm::angles_without_hydrogen_3, mm::angles_without_hydrogen_type},
                    numang) ||
        !read_terms(s, ierr, "DIHEDRALS_INC_HYDROGEN", m.nphih,
                    {mm::dihedrals_inc_hydrogen_1, mm::dihedrals_inc_hydrogen_2,
                     mm::dihedrals_inc_hydrogen_3, mm::dihedrals_inc_hydrogen_4,
                     mm::dihedrals_inc_hydrogen_type},
                    nptra) ||
        !read_terms(s, ierr, "DIHEDRALS_WITHOUT_HYDROGEN", m.nphia,
                    {mm::dihedrals_without_hydrogen_1, mm::dihedrals_without_hydrogen_2,
                     mm::dihedrals_without_hydrogen_3, mm::dihedrals_without_hydrogen_4,
                     mm::dihedrals_without_hydrogen_type},
                    nptra) ||
        !tc::scale_factors_usable(ierr) || !tc::bond_lengths_usable(ierr))
        return false;
    if (!s.required(ints_layout, "EXCLUDED_ATOMS_LIST", whole(mm::excluded_atoms_list)) ||
        !tc::exclusion_list_usable(ierr))
        return false;

    if (!s.required(reals_layout, "HBOND_ACOEF", whole(asol)))
        return false;
    // One non-zero entry is enough to end the run; an empty or all-zero table passes.
    for (double a : asol) {
        if (a != 0) {
            units::write_list(out, {"Found a non-zero 10-12 coefficient, but source"
                                    " was not compiled with -DHAS_10_12."});
            units::write_list(out, {"If you are using a pre-1994 force field, you"
                                    " will need to re-compile with this flag."});
            mexit(out, 1);
        }
    }
    // Read into a local array and dropped; the section is still required.
    std::vector<std::int32_t> irotat(static_cast<std::size_t>(m.natom));
    if (!s.required(reals_layout, "HBOND_BCOEF", whole(bsol)) ||
        !s.required(reals_layout, "HBCUT", whole(hbcut)) ||
        !s.required(words_layout, "VELMO_ATOM_TYPE", whole(mm::velmo_atom_type)) ||
        !s.required(words_layout, "TREE_CHAIN_CLASSIFICATION",
                    whole(mm::tree_chain_classification)) ||
        !s.required(ints_layout, "JOIN_ARRAY", whole(mm::join_array)) ||
        !s.required(ints_layout, "IROTAT", Ints(irotat)))
        return false;

    // One molecule holding every atom, unless the periodic sections say otherwise.
    const Ints molecules = ix.subspan(m.atoms_per_molecule_off - 1, std::size_t(m.natom) + 1);
    // With 10 atoms this gives one molecule of size 10, which also satisfies the molecule sum
    // check further down. A periodic topology overwrites both the count and the sizes.
    o.nspm = 1;
    molecules[0] = m.natom;
    if (box.ifbox > 0) {
        if (!read_molecules(s, ierr, molecules))
            return false;
        // An old-style file has its box values at this point, so they are read past and not used.
        // In other files nothing is read, and the box lengths are set the same way in both cases.
        double dropped[4];
        if (s.find(reals_layout, "BOX_DIMENSIONS") == Section_locator::old_style_file)
            s.read(Reals(dropped));
        tc::set_periodic_box_lengths();
    }
    if (box.ifcap == 1) {
        auto& r = run_options::boxr;
        // Both sections are read into locals first, so a failed read leaves the shared cap values
        // as they were.
        std::int32_t natcap = 0;
        double cap[4];
        if (!s.required("(I6)", "CAP_INFO", Ints(&natcap, 1)) ||
            !s.required("(4E16.8)", "CAP_INFO2", Reals(cap)))
            return false;
        run_options::boxi.natcap = natcap;
        r.cutcap = cap[0];
        r.xcap = cap[1];
        r.ycap = cap[2];
        r.zcap = cap[3];
    }

    const bool implicit = o.igb != 0 || o.ipb != 0;
    // The status is the one left by the latest search, so this test has to come after the required
    // sections.
    if (implicit && box.ifcap == 0 && s.status() == Section_locator::old_style_file)
        refuse_run("GB/PB calculations now require a new-style prmtop file");
    // Values 0 and 5 go on. For the others the first message goes to both logs, and refuse_run
    // adds the value found and ends the run.
    if (implicit && box.ifcap != 0 && box.ifcap != 5) {
        both_logs("GB/PB calculations are incompatible with spherical solvent caps");
        refuse_run("-- IFCAP of the topology's POINTERS section is " + std::to_string(box.ifcap));
    }
    // Radii are also needed without igb or ipb, when hybridgb, icnstph or icnste asks for them.
    if (implicit || o.hybridgb > 0 || o.icnstph > 1 || o.icnste > 1) {
        if (!s.required(reals_layout, "RADII", whole(mm::radii)) ||
            !s.required(reals_layout, "SCREEN", whole(mm::screen)))
            return false;
    }

    // ipol was settled by rdparm1, where the topology's value replaces the option.
    // Polarizabilities are required for any positive value, while damping factors are looked for
    // only above 1 and may be absent.
    if (o.ipol > 0) {
        if (implicit)
            refuse_run("GB/PB calculations are incompatible with polarizable force fields "
                       "(the topology's IPOL is " +
                       std::to_string(o.ipol) + ", with igb or ipb set)");
        if (!s.required(reals_layout, "POLARIZABILITY", whole(mm::polarizability)))
            return false;
        if (o.ipol > 1)
            s.optional(reals_layout, "DIPOLE_DAMP_FACTOR", whole(mm::dampfactor));
    }
    // Called for ipol 0 as well, when neither section above has been read.
    ewald::load_ewald_pol_info(o.ipol, whole(mm::polarizability), whole(mm::pol2),
                               whole(mm::dampfactor), m.natom);

    // Waits for nspm and the sizes to be final. A mismatch matters only at constant pressure and
    // ends the run directly, without ierr.
    if (o.ntp > 0 &&
        !tc::molecule_sum_matches(molecules.first(static_cast<std::size_t>(o.nspm)), m.natom))
        mexit(out, 1);
    if (pimd_vars::itimass > 0 && !read_ti_masses(s))
        return false;
    return true;
}

// The CHARMM terms and the CMAP corrections of the topologies that have them.
bool read_force_field_terms(int unit, std::int32_t& ierr) {
    // A switch of 0 skips its reader and counts as success, so a topology with neither kind of
    // term returns true.
    if (charmm_mod::charmm_active != 0 && !charmm_mod::read_charmm_params(unit, ierr))
        return false;
    return ff11_mod::cmap_active == 0 || ff11_mod::read_cmap_params(unit, ierr);
}

} // namespace

void rdparm2(std::span<double> x, std::span<std::int32_t> ix, std::span<Word4> ih, int unit,
             std::int32_t& ierr) {
    (void)x;
    (void)ih;
    ierr = 0;
    Sections s(unit, ierr);
    // The || chain fixes the order and stops at the first failure. The check of the parameter
    // reals comes last, once the force-field terms have been read.
    if (!read_sections(s, ix, ierr) || !les_sections::read_les_sections(s, ierr) ||
        !read_force_field_terms(unit, ierr) || !tc::parameter_reals_usable(ierr)) {
        // Keeps a value set by the failing step and supplies 1 for steps that only returned false,
        // so the caller can rely on ierr alone.
        if (ierr == 0)
            ierr = 1;
        return;
    }
    // Reached only when everything above succeeded; the tables overwrite raw values such as the
    // masses, so this must run once, after the last read.
    derive_topology_tables();
}

} // namespace kestro
