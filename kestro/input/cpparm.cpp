/*
 * Moves a topology record held in memory into the engine's global tables, in two steps. cpparm1
 * stores the counts and switches; the work arrays and parameter tables must then be sized from
 * them before cpparm2 checks the record's arrays, copies them through the memory views and derives
 * the dependent tables. The steps share state through memory, parms and run_options, so the second
 * relies on what the first left there. Inside both, fatal exits are caught and come back as ierr =
 * 1.
 */
#include "kestro/input/cpparm.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "kestro/core/amoeba_mdin.h"
#include "kestro/core/charmm_mod.h"
#include "kestro/core/ew_cntrl.h"
#include "kestro/core/file_io_dat.h"
#include "kestro/core/memory.h"
#include "kestro/core/parms.h"
#include "kestro/core/run_options.h"
#include "kestro/input/charmm_tables.h"
#include "kestro/input/derived_tables.h"
#include "kestro/input/ewald_pol_info.h"
#include "kestro/input/les_sections.h"
#include "kestro/input/topology_checks.h"
#include "kestro/methods/pimd_vars.h"
#include "kestro/terms/extra_pts.h"
#include "lib/mexit.h"
#include "lib/nxtsec.h"
#include "lib/units.h"

namespace kestro {
namespace {

namespace mm = memory_module;
namespace tc = topology_checks;
using prmtop_type::Prmtop_struct;

constexpr int out = units::run_log;
constexpr int err = 0;

// Gives a view as a span over its full length. No data is copied, so writing through the span
// changes the viewed block.
template <class T> std::span<T> whole(View1<T> v) {
    return std::span<T>(v.data(), static_cast<std::size_t>(v.size()));
}
template <class T> std::span<T> whole(Allocatable<T>& a) {
    return std::span<T>(a.data(), static_cast<std::size_t>(a.size()));
}
template <class T> std::span<const T> whole(const Allocatable<T>& a) {
    return std::span<const T>(a.data(), static_cast<std::size_t>(a.size()));
}

// Fills all of `to` from the start of `from`; the lengths were checked against the counts that
// size the views, so a shorter source is a broken layout.
template <class T> void copy(std::span<T> to, const Allocatable<T>& from) {
    // A longer source is accepted and its surplus ignored, and an empty target copies nothing. The
    // assertion ends as ierr = 1, because the copy runs inside reporting_failures.
    if (from.size() < static_cast<std::int64_t>(to.size()))
        aass(" size(record array) >= size(view) ", __FILE__, __LINE__);
    std::copy_n(from.data(), to.size(), to.data());
}
template <class T> void copy(View1<T> to, const Allocatable<T>& from) {
    copy(whole(to), from);
}

// Entry i of `to` := characters 4i-3 ... 4i of `from`; blanks when the array is absent.
void copy_words(mm::Word_view to, const Allocatable<char>& from) {
    // The record keeps names as one run of characters without separators: entry 1 is characters 0
    // to 3, entry 3 is characters 8 to 11. record_usable has checked that an array that is present
    // holds four characters per entry.
    for (std::int64_t i = 1; i <= to.size(); ++i)
        to(i) =
            from.allocated() ? std::string_view(from.data() + 4 * (i - 1), 4) : std::string_view();
}

// 1/f of each factor (0 stays 0), or `fallback` everywhere when the record has none.
void inverse_factors(std::span<double> to, const Allocatable<double>& from, double fallback) {
    // `fallback` is stored as it stands, so callers pass a value that is already inverted.
    if (!from.allocated()) {
        std::fill(to.begin(), to.end(), fallback);
        return;
    }
    copy(to, from);
    // A factor of 2.0 becomes 0.5. Zero is skipped, which avoids an infinite result.
    for (double& v : to)
        if (v != 0)
            v = 1.0 / v;
}

// record_usable uses this to demand the radii and copy_arrays to copy them, so both always decide
// alike. With igb set, ifcap 0 or 5 asks for radii and ifcap 1 does not, unless one of the last
// three options does.
bool radii_needed() {
    const auto& o = run_options::mdi;
    const auto& box = run_options::boxi;
    const bool implicit = o.igb != 0 || o.ipb != 0;
    return (implicit && (box.ifcap == 0 || box.ifcap == 5)) || o.hybridgb > 0 || o.icnstph > 1 ||
           o.icnste > 1;
}

// Presence and length of every array the copy reads, before anything is copied.
bool record_usable(const Prmtop_struct& r, std::int32_t& ierr) {
    using I = std::int64_t;
    const auto& m = mm::memory;
    const auto& o = run_options::mdi;
    // The counts are widened to 64 bits so that products such as 4 * natom or 3 * nbonh cannot
    // overflow.
    const I natom = m.natom, nttyp = parms::nttyp;
    const bool periodic = run_options::boxi.ifbox > 0;
    // The molecule count is tested ahead of the table because it serves there as the expected
    // length of ATOMS_PER_MOLECULE.
    if (periodic && !tc::molecule_count_usable(ierr, r.solvent_pointers[1], m.natom))
        return false;
    // Each row gives a section name, the record's array, the length the counts imply and whether
    // the array must be present. The conditions in the last column mirror those under which
    // copy_arrays reads the array; when one changes, the other must follow. Rows marked false
    // belong to arrays whose absence the copy handles itself.
    std::vector<tc::Record_array> arrays = {
        tc::wanted("ATOM_NAME", r.atom_name, 4 * natom, false),
        tc::wanted("RESIDUE_LABEL", r.residue_label, 4 * I{m.nres}, false),
        tc::wanted("VELMO_ATOM_TYPE", r.velmo_atom_type, 4 * natom, false),
        tc::wanted("ATOMIC_NUMBER", r.atomic_number, natom, false),
        tc::wanted("CHARGE", r.charge, natom, true),
        tc::wanted("MASS", r.mass, natom, true),
        tc::wanted("ATOM_TYPE_INDEX", r.atom_type_index, natom, true),
        tc::wanted("NUMBER_EXCLUDED_ATOMS", r.number_excluded_atoms, natom, true),
        tc::wanted("NONBONDED_PARM_INDEX", r.nonbonded_parm_index, I{m.ntypes} * m.ntypes, true),
        tc::wanted("RESIDUE_POINTER", r.residue_pointer, m.nres, true),
        tc::wanted("BOND_FORCE_CONSTANT", r.bond_force_constant, parms::numbnd, true),
        tc::wanted("BOND_EQUIL_VALUE", r.bond_equil_value, parms::numbnd, true),
        tc::wanted("ANGLE_FORCE_CONSTANT", r.angle_force_constant, parms::numang, true),
        tc::wanted("ANGLE_EQUIL_VALUE", r.angle_equil_value, parms::numang, true),
        tc::wanted("DIHEDRAL_FORCE_CONSTANT", r.dihedral_force_constant, parms::nptra, true),
        tc::wanted("DIHEDRAL_PERIODICITY", r.dihedral_periodicity, parms::nptra, true),
        tc::wanted("DIHEDRAL_PHASE", r.dihedral_phase, parms::nptra, true),
        tc::wanted("SCEE_SCALE_FACTOR", r.scee_scale_factor, parms::nptra, false),
        tc::wanted("SCNB_SCALE_FACTOR", r.scnb_scale_factor, parms::nptra, false),
        tc::wanted("LENNARD_JONES_ACOEF", r.lennard_jones_acoef, nttyp, true),
        tc::wanted("LENNARD_JONES_BCOEF", r.lennard_jones_bcoef, nttyp, true),
        tc::wanted("LENNARD_JONES_CCOEF", r.lennard_jones_ccoef, nttyp, o.lj1264 == 1),
        tc::wanted("LENNARD_JONES_DCOEF", r.lennard_jones_dcoef, 3 * I{parms::c4pairwise},
                   o.plj1264 == 1),
        tc::wanted("LENNARD_JONES_DVALUE", r.lennard_jones_dvalue, parms::c4pairwise,
                   o.plj1264 == 1),
        tc::wanted("EXPVDWMODEL_BETA", r.expvdwmodel_beta, nttyp, o.vdwmodel == 1),
        tc::wanted("EXPVDWMODEL_A", r.expvdwmodel_a, nttyp, o.vdwmodel == 1),
        tc::wanted("EXPVDWMODEL_B", r.expvdwmodel_b, nttyp, o.vdwmodel == 1),
        tc::wanted("BONDS_INC_HYDROGEN", r.bonds_inc_hydrogen, 3 * I{m.nbonh}, true),
        tc::wanted("BONDS_WITHOUT_HYDROGEN", r.bonds_without_hydrogen, 3 * I{m.nbona}, true),
        tc::wanted("ANGLES_INC_HYDROGEN", r.angles_inc_hydrogen, 4 * I{m.ntheth}, true),
        tc::wanted("ANGLES_WITHOUT_HYDROGEN", r.angles_without_hydrogen, 4 * I{m.ntheta}, true),
        tc::wanted("DIHEDRALS_INC_HYDROGEN", r.dihedrals_inc_hydrogen, 5 * I{m.nphih}, true),
        tc::wanted("DIHEDRALS_WITHOUT_HYDROGEN", r.dihedrals_without_hydrogen, 5 * I{m.nphia},
                   true),
        tc::wanted("EXCLUDED_ATOMS_LIST", r.excluded_atoms_list, m.nnb, true),
        tc::wanted("HBOND_ACOEF", r.hbond_acoef, parms::nphb, false),
        tc::wanted("HBOND_BCOEF", r.hbond_bcoef, parms::nphb, false),
        tc::wanted("HBCUT", r.hbcut, parms::nphb, false),
        tc::wanted("ATOMS_PER_MOLECULE", r.atoms_per_molecule, periodic ? r.solvent_pointers[1] : 0,
                   periodic),
        tc::wanted("RADII", r.radii, natom, radii_needed()),
        tc::wanted("SCREEN", r.screen, natom, radii_needed()),
        tc::wanted("POLARIZABILITY", r.polarizability, natom,
                   o.ipol > 0 && o.igb == 0 && o.ipb == 0),
        tc::wanted("DIPOLE_DAMP_FACTOR", r.dipole_damp_factor, natom, false),
        tc::wanted("TI_MASS", r.ti_mass, natom, pimd_vars::itimass > 0),
    };
    // A CHARMM record must bring the tables its terms need.
    if (charmm_mod::charmm_active != 0) {
        // One positive count is enough to make all three CMAP arrays required. load_charmm_terms
        // applies the same rule.
        const bool cmap = r.cmap_term_count > 0 || r.cmap_type_count > 0;
        // The expected grid length is the sum of the squared resolutions, so types of 24 and 12
        // need 576 + 144 = 720 values. It stays 0 when the resolution array is absent.
        I grid = 0;
        if (r.cmap_resolution.allocated())
            for (std::int32_t n : r.cmap_resolution)
                grid += I{n} * n;
        // Added to the same list so that the single call below judges the general and CHARMM
        // arrays together.
        arrays.insert(
            arrays.end(),
            {
                tc::wanted("CHARMM_UREY_BRADLEY", r.charmm_urey_bradley, 3 * I{r.charmm_nub}, true),
                tc::wanted("CHARMM_UREY_BRADLEY_FORCE_CONSTANT",
                           r.charmm_urey_bradley_force_constant, r.charmm_nubtypes, true),
                tc::wanted("CHARMM_UREY_BRADLEY_EQUIL_VALUE", r.charmm_urey_bradley_equil_value,
                           r.charmm_nubtypes, true),
                tc::wanted("CHARMM_IMPROPERS", r.charmm_impropers, 5 * I{r.charmm_nimphi}, true),
                tc::wanted("CHARMM_IMPROPER_FORCE_CONSTANT", r.charmm_improper_force_constant,
                           r.charmm_nimprtypes, true),
                tc::wanted("CHARMM_IMPROPER_PHASE", r.charmm_improper_phase, r.charmm_nimprtypes,
                           true),
                tc::wanted("LENNARD_JONES_14_ACOEF", r.lennard_jones_14_acoef, nttyp, true),
                tc::wanted("LENNARD_JONES_14_BCOEF", r.lennard_jones_14_bcoef, nttyp, true),
                tc::wanted("CHARMM_CMAP_RESOLUTION", r.cmap_resolution, r.cmap_type_count, cmap),
                tc::wanted("CHARMM_CMAP_INDEX", r.cmap_index, 6 * I{r.cmap_term_count}, cmap),
                tc::wanted("CHARMM_CMAP_PARAMETER_", r.cmap_grid, grid, cmap),
            });
    }
    return tc::record_arrays_usable(arrays, ierr);
}

// Hands a flat record list, with its atoms and type per term, to the separate columns of the work
// array. The last column is the type, limited by `ntypes`.
bool copy_terms(std::int32_t& ierr, std::string_view flag, const Allocatable<std::int32_t>& from,
                std::initializer_list<mm::Int_view> columns, std::int32_t ntypes) {
    return tc::store_terms(ierr, flag, whole(from), columns, ntypes);
}

// Expects record_usable to have passed. Values are checked directly after their copy and before
// later steps use them as indices or sizes, so the order of blocks matters. On false, the tables
// hold only part of the record.
bool copy_arrays(const Prmtop_struct& r, std::span<std::int32_t> ix, std::int32_t& ierr) {
    const auto& m = mm::memory;
    auto& o = run_options::mdi;
    const auto& box = run_options::boxi;
    using namespace parms;

    copy(mm::charge, r.charge);
    // Masses until the derived tables turn them into inverse masses.
    copy(mm::massinv, r.mass);
    copy(mm::atom_type_index, r.atom_type_index);
    copy(mm::number_excluded_atoms, r.number_excluded_atoms);
    copy(mm::nonbonded_parm_index, r.nonbonded_parm_index);
    // The view has one entry more than there are residues, so only the first nres are taken from
    // the record; the extra one is set below.
    copy(whole(mm::residue_pointer).first(static_cast<std::size_t>(m.nres)), r.residue_pointer);
    if (!tc::in_range(ierr, "ATOM_TYPE_INDEX", whole(mm::atom_type_index), 1, m.ntypes, "a type") ||
        !tc::exclusion_counts_usable(ierr) || !tc::pair_index_usable(ierr) ||
        !tc::residue_pointers_usable(ierr))
        return false;
    // Closes the last residue so that residue i always ends at pointer(i + 1) - 1. With 12 atoms
    // and residues starting at 1, 5 and 9, entry 4 becomes 13 and the third residue ends at atom
    // 12.
    mm::residue_pointer(m.nres + 1) = m.natom + 1;
    copy(whole(rk), r.bond_force_constant);
    copy(whole(req), r.bond_equil_value);
    copy(whole(tk), r.angle_force_constant);
    copy(whole(teq), r.angle_equil_value);
    copy(whole(pk), r.dihedral_force_constant);
    copy(whole(pn), r.dihedral_periodicity);
    copy(whole(phase), r.dihedral_phase);
    // Takes no array, so it sees the periodicities stored just above and has to follow their copy.
    if (!tc::periodicities_usable(ierr))
        return false;
    copy(whole(cn1), r.lennard_jones_acoef);
    copy(whole(cn2), r.lennard_jones_bcoef);
    copy(mm::excluded_atoms_list, r.excluded_atoms_list);
    if (!tc::exclusion_list_usable(ierr))
        return false;
    // The three hydrogen-bond arrays are optional one by one; when one is absent, its table is
    // left as it was.
    if (r.hbond_acoef.allocated())
        copy(whole(asol), r.hbond_acoef);
    if (r.hbond_bcoef.allocated())
        copy(whole(bsol), r.hbond_bcoef);
    if (r.hbcut.allocated())
        copy(whole(hbcut), r.hbcut);

    const bool numbers = r.atomic_number.allocated();
    // Offsets into `ix` count from 1, hence the - 1. The slot gets 1 when the record brings atomic
    // numbers and 0 when it does not.
    ix[m.atomicnumber_off - 1] = numbers ? 1 : 0;
    if (numbers)
        copy(mm::atomicnumber, r.atomic_number);
    copy_words(mm::atom_name, r.atom_name);
    copy_words(mm::residue_label, r.residue_label);

    // Both fallbacks are inverses already: 1 / 1.2, about 0.833, and 0.5 for a factor of 2. The
    // tables therefore hold inverse factors whichever way they were filled.
    inverse_factors(whole(one_scee), r.scee_scale_factor, 1.0 / 1.2);
    inverse_factors(whole(one_scnb), r.scnb_scale_factor, 0.5);
    std::fill(solty.begin(), solty.end(), 0.0);
    // When the option is off the table is cleared, so no coefficients of an earlier set-up remain
    // in it. The same holds for cn7 and cn8 below.
    if (o.lj1264 == 1)
        copy(whole(cn6), r.lennard_jones_ccoef);
    else
        std::fill(cn6.begin(), cn6.end(), 0.0);
    if (o.plj1264 == 1) {
        // cn7 takes three values for each c4pairwise entry and cn8 one, the lengths record_usable
        // asked for.
        copy(whole(cn7), r.lennard_jones_dcoef);
        copy(whole(cn8), r.lennard_jones_dvalue);
    } else {
        std::fill(cn7.begin(), cn7.end(), 0);
        std::fill(cn8.begin(), cn8.end(), 0.0);
    }
    // Written only for vdwmodel 1, the one case in which record_usable insists on these arrays.
    if (o.vdwmodel == 1) {
        copy(whole(cn3), r.expvdwmodel_beta);
        copy(whole(cn4), r.expvdwmodel_a);
        copy(whole(cn5), r.expvdwmodel_b);
    }

    // The six lists are stored in turn, bonds, angles, then dihedrals, and the chain stops at the
    // first refusal. Types are bounded by numbnd, numang and nptra, the lengths of the parameter
    // tables they select from. The two checks at the end take no array; they judge stored data and
    // so must follow the copies.
    if (!copy_terms(
            ierr, "BONDS_INC_HYDROGEN", r.bonds_inc_hydrogen,
            {mm::bonds_inc_hydrogen_1, mm::bonds_inc_hydrogen_2, mm::bonds_inc_hydrogen_type},
            numbnd) ||
        !copy_terms(ierr, "BONDS_WITHOUT_HYDROGEN", r.bonds_without_hydrogen,
                    {mm::bonds_without_hydrogen_1, mm::bonds_without_hydrogen_2,
                     mm::bonds_without_hydrogen_type},
                    numbnd) ||
        !copy_terms(ierr, "ANGLES_INC_HYDROGEN", r.angles_inc_hydrogen,
                    {mm::angles_inc_hydrogen_1, mm::angles_inc_hydrogen_2,
                     mm::angles_inc_hydrogen_3, mm::angles_inc_hydrogen_type},
                    numang) ||
        !copy_terms(ierr, "ANGLES_WITHOUT_HYDROGEN", r.angles_without_hydrogen,
                    {mm::angles_without_hydrogen_1, mm::angles_without_hydrogen_2,
                     mm::angles_without_hydrogen_3, mm::angles_without_hydrogen_type},
                    numang) ||
        !copy_terms(ierr, "DIHEDRALS_INC_HYDROGEN", r.dihedrals_inc_hydrogen,
                    {mm::dihedrals_inc_hydrogen_1, mm::dihedrals_inc_hydrogen_2,
                     mm::dihedrals_inc_hydrogen_3, mm::dihedrals_inc_hydrogen_4,
                     mm::dihedrals_inc_hydrogen_type},
                    nptra) ||
        !copy_terms(ierr, "DIHEDRALS_WITHOUT_HYDROGEN", r.dihedrals_without_hydrogen,
                    {mm::dihedrals_without_hydrogen_1, mm::dihedrals_without_hydrogen_2,
                     mm::dihedrals_without_hydrogen_3, mm::dihedrals_without_hydrogen_4,
                     mm::dihedrals_without_hydrogen_type},
                    nptra) ||
        !tc::scale_factors_usable(ierr) || !tc::bond_lengths_usable(ierr))
        return false;

    copy_words(mm::velmo_atom_type, r.velmo_atom_type);
    // Neither the tree classes nor the join array is taken from the record; they get one fixed
    // word and zero for every entry.
    for (Word4& w : whole(mm::tree_chain_classification))
        w = "BLA ";
    for (std::int32_t& j : whole(mm::join_array))
        j = 0;

    // One molecule holding every atom, unless the periodic fields say otherwise. The view follows
    // nspm only when it is rebuilt, so the block is written directly.
    const std::size_t molecule_room = static_cast<std::size_t>(m.natom) + 1;
    // Makes sure the block of natom + 1 entries fits before it is written directly. With offset
    // 101 and 9 atoms it needs 10 entries, so `ix` must hold at least 110. The offset is tested
    // first, so the subtraction cannot go below zero.
    if (m.atoms_per_molecule_off < 1 || m.atoms_per_molecule_off - 1 + molecule_room > ix.size())
        aass(" atoms_per_molecule block within ix ", __FILE__, __LINE__);
    const std::span<std::int32_t> molecules =
        ix.subspan(m.atoms_per_molecule_off - 1, molecule_room);
    // This default makes the molecule sizes add up to natom even when there is no periodic box.
    o.nspm = 1;
    molecules[0] = m.natom;
    if (box.ifbox > 0) {
        // Replaces the default with the record's count, which record_usable passed to the molecule
        // count check together with natom. The sizes then overwrite the single entry written
        // above.
        o.nspm = r.solvent_pointers[1];
        const auto sizes = molecules.first(static_cast<std::size_t>(o.nspm));
        copy(sizes, r.atoms_per_molecule);
        if (!tc::molecule_sizes_usable(ierr, sizes, m.natom))
            return false;
        tc::set_periodic_box_lengths();
    }
    // Cap data is taken over for ifcap 1 only; other values leave the cap settings unchanged.
    if (box.ifcap == 1) {
        auto& b = run_options::boxr;
        run_options::boxi.natcap = r.natcap;
        b.cutcap = r.cutcap;
        b.xcap = r.xcap;
        b.ycap = r.ycap;
        b.zcap = r.zcap;
    }

    const bool implicit = o.igb != 0 || o.ipb != 0;
    // Implicit solvent is accepted with ifcap 0 or 5 only. With igb set and ifcap 1, for instance,
    // the copy ends here with two message lines and ierr 1.
    if (implicit && box.ifcap != 0 && box.ifcap != 5) {
        units::write_list(err, {"GB/PB calculations are incompatible with spherical solvent caps"});
        units::write_list(
            err, {"-- IFCAP of the topology's POINTERS section is " + std::to_string(box.ifcap)});
        ierr = 1;
        return false;
    }
    // Repeats the test made in record_usable, so both arrays are known to be present with one
    // value per atom.
    if (radii_needed()) {
        copy(mm::radii, r.radii);
        copy(mm::screen, r.screen);
    }
    if (o.ipol > 0) {
        // Refused before the copy because record_usable does not ask for polarizabilities when igb
        // or ipb is set. A record lacking them gets this message and does not run into the length
        // assertion in copy.
        if (implicit) {
            units::write_list(
                err, {"GB/PB calculations are incompatible with polarizable force fields (the "
                      "topology's IPOL is " +
                      std::to_string(o.ipol) + ", with igb or ipb set)"});
            ierr = 1;
            return false;
        }
        copy(mm::polarizability, r.polarizability);
    }
    // The damping factors are optional even for ipol above 1; without them the table keeps its
    // contents.
    if (o.ipol > 1 && r.dipole_damp_factor.allocated())
        copy(mm::dampfactor, r.dipole_damp_factor);
    // Called for every ipol, zero included, and placed after the two copies because it is handed
    // their tables.
    ewald::load_ewald_pol_info(o.ipol, whole(mm::polarizability), whole(mm::pol2),
                               whole(mm::dampfactor), m.natom);

    // With ntp on, the molecule sizes must account for every atom: for 12 atoms, sizes 6, 3 and 3
    // pass, while 6 and 3 do not. Without a box the single default molecule satisfies this.
    if (o.ntp > 0 &&
        !tc::molecule_sum_matches(molecules.first(static_cast<std::size_t>(o.nspm)), m.natom)) {
        ierr = 1;
        return false;
    }
    // dmdlm first receives the record's masses unchanged and is then worked on by
    // interpolate_ti_masses. This happens before derive_topology_tables, while massinv still holds
    // plain masses.
    if (pimd_vars::itimass > 0) {
        if (!pimd_vars::dmdlm.allocate(m.natom))
            aass(" ier == 0 ", __FILE__, __LINE__);
        copy(whole(pimd_vars::dmdlm), r.ti_mass);
        tc::interpolate_ti_masses();
    }
    return true;
}

// Runs `body` with every fatal exit inside it turned into ierr = 1: the copy reports its
// failures to the caller, it never ends the process.
template <class F> void reporting_failures(std::int32_t& ierr, F&& body) {
    // The guard has to exist before `body` starts and lasts until the function returns. Only
    // Fatal_exit is caught; any other exception passes on to the caller.
    Mexit_guard guard;
    try {
        body();
    } catch (const Fatal_exit&) {
        ierr = 1;
    }
}

// Plain transfer without tests: the checks in cpparm1 read these globals, so they can only run
// afterwards. ifbox and ifcap go to run_options, where record_usable and radii_needed look them up
// in the second step.
void copy_counts(const Prmtop_struct& r) {
    auto& m = mm::memory;
    m.natom = r.natom;
    m.ntypes = r.ntypes;
    m.nbonh = r.nbonh;
    m.ntheth = r.ntheth;
    m.nphih = r.nphih;
    m.nparm = r.nparm;
    m.nnb = r.nnb;
    m.nres = r.nres;
    m.nbona = r.nbona;
    m.ntheta = r.ntheta;
    m.nphia = r.nphia;
    parms::numbnd = r.numbnd;
    parms::numang = r.numang;
    parms::nptra = r.nptra;
    m.nsolty = r.natyp;
    parms::nphb = r.nphb;
    m.pert_flag = r.pointers_21;
    m.nbond_pert = r.pointers_22;
    m.nangle_pert = r.pointers_23;
    m.ndihed_pert = r.pointers_24;
    run_options::boxi.ifbox = r.ifbox;
    m.nresmax = r.nmxrs;
    run_options::boxi.ifcap = r.ifcap;
    fr_ptr.numextra = r.numextra;
    m.ncopy = r.ncopy;
    // Fixes the expected lengths of the pairwise coefficient arrays: three times this count for
    // DCOEF, once for DVALUE.
    parms::c4pairwise = r.c4pairwise;
}

// The record's CHARMM tables (their presence and lengths checked with the other record arrays)
// through the loader the file road uses.
bool load_charmm_terms(const Prmtop_struct& r, std::int32_t& ierr) {
    // The switch was set by cpparm1. For other force fields this succeeds at once and leaves the
    // CHARMM tables alone.
    if (charmm_mod::charmm_active == 0)
        return true;
    const bool has_cmap = r.cmap_term_count > 0 || r.cmap_type_count > 0;
    charmm_tables::Charmm_source src;
    src.nub = r.charmm_nub;
    src.nubtypes = r.charmm_nubtypes;
    src.nimphi = r.charmm_nimphi;
    src.nimprtypes = r.charmm_nimprtypes;
    // The spans point into the record itself, so nothing is duplicated here; load_charmm makes the
    // engine's own copies.
    src.urey_bradley = whole(r.charmm_urey_bradley);
    src.ub_equil = whole(r.charmm_urey_bradley_equil_value);
    src.ub_force_constant = whole(r.charmm_urey_bradley_force_constant);
    src.impropers = whole(r.charmm_impropers);
    src.improper_force_constant = whole(r.charmm_improper_force_constant);
    src.improper_phase = whole(r.charmm_improper_phase);
    src.cn114 = whole(r.lennard_jones_14_acoef);
    src.cn214 = whole(r.lennard_jones_14_bcoef);
    // When this is false, load_charmm ignores the CMAP fields filled in below.
    src.has_cmap = has_cmap;
    src.cmap.term_count = r.cmap_term_count;
    src.cmap.type_count = r.cmap_type_count;
    src.cmap.resolution = whole(r.cmap_resolution);
    src.cmap.grids = whole(r.cmap_grid);
    src.cmap.index = whole(r.cmap_index);
    return charmm_tables::load_charmm(src, ierr);
}

} // namespace

// Must run before cpparm2, which takes lengths, limits and the CHARMM switch from what is stored
// here. If a check fails, the remaining settings are skipped and ierr is nonzero.
void cpparm1(const Prmtop_struct& record, std::int32_t& ierr) {
    ierr = 0;
    reporting_failures(ierr, [&] {
        // Set before anything is checked, so the request stands even when the record is refused.
        reml2.rescan_request = 1;
        file_io_dat::title = record.title;
        copy_counts(record);

        const auto& m = mm::memory;
        // Both checks work on the counts just copied. The return leaves only the lambda; the
        // caller learns of the refusal through ierr.
        if (!tc::nparm_supported(ierr) || !tc::pointer_counts_usable(ierr))
            return;
        // Number of unordered pairs of atom types, a type with itself included: 4 types give 4 * 5
        // / 2 = 10. It is the expected length of the Lennard-Jones arrays in cpparm2.
        parms::nttyp = m.ntypes * (m.ntypes + 1) / 2;
        // Each pair of counts must agree exactly. A record with nbona 10 and mbona 12 is refused,
        // whatever its angles and dihedrals say.
        if (record.mbona != m.nbona || record.mtheta != m.ntheta || record.mphia != m.nphia) {
            units::write_list(out, {"Kestro no longer allows constraints in prmtop"});
            units::write_list(out, {"...must have nbona=mbona, ntheta=mtheta, nphi=mphi"});
            ierr = 1;
            return;
        }

        const std::int32_t ipol = record.ipol;
        run_options::mdi.ipol = ipol;
        ewald::ewcntrl.polarizable = ipol;
        // An iamoeba above 0 forces 1 here whatever ipol is: with ipol 0 and iamoeba 1,
        // `polarizable` is 0 but `induced` is 1.
        ewald::ewcntrl.induced = amoeba_mdin::iamoeba > 0 ? 1 : ipol;
        // Any nonzero value is reduced to 1, because the test that follows compares with exactly
        // 1.
        charmm_mod::charmm_active = record.charmm_active != 0 ? 1 : 0;
        // As on the file road: CHARMM topologies keep the Ewald exclusion mask unchanged.
        if (charmm_mod::charmm_active == 1)
            ewald::ewcntrl.chngmask = 0;
    });
}

void cpparm2(std::span<double> x, std::span<std::int32_t> ix, std::span<Word4> ih,
             const Prmtop_struct& record, std::int32_t& ierr) {
    (void)x;
    (void)ih;
    ierr = 0;
    reporting_failures(ierr, [&] {
        // The order carries the safety of the copy: record_usable vouches for lengths that
        // copy_arrays and load_charmm_terms then rely on. The chain stops at the first failure,
        // and the real-valued parameters are checked last, once all of them are stored.
        if (!record_usable(record, ierr) || !tc::hbond_type_count_usable(ierr) ||
            !copy_arrays(record, ix, ierr) || !les_sections::copy_les_fields(record, ierr) ||
            !load_charmm_terms(record, ierr) || !tc::parameter_reals_usable(ierr)) {
            // Any false in the chain ends as ierr 1, whatever value the failing step left there.
            ierr = 1;
            return;
        }
        // Reached only with a complete, checked set of tables. It turns the masses in massinv into
        // inverse masses, so it must follow every step that needs the plain masses and run once
        // per copy.
        derive_topology_tables();
    });
}

} // namespace kestro
