/*
 * Fills abfqmmm_param, the shared state of an adaptive QM/MM run, from the topology arrays and
 * from the options and atom lists in qmmm_struct and qmmm_nml. Region ids 1 to 6 stand for core,
 * quantum and buffer atoms and their extensions, 7 for the MM rest. abfqmmm_setup checks its
 * input, copies options, builds per-atom arrays, labels atoms and writes the report, stopping the
 * run on unusable values. Its steps read what earlier ones stored, so their order matters. Ids
 * from an id file replace the first labels and are not completed.
 */
#include "kestro/md/abfqmmm_setup.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "kestro/md/abfqmmm_files.h"
#include "kestro/qmmm/abfqmmm_internal.h"
#include "kestro/qmmm/abfqmmm_module.h"
#include "kestro/qmmm/qmmm_module.h"
#include "lib/ffmt.h"
#include "lib/mexit.h"
#include "lib/units.h"

namespace kestro::abfqmmm_module {
namespace {

constexpr int out = units::run_log;

void line(std::string_view text = {}) {
    units::write_line(out, text);
}

// Releases first, so a repeated set-up replaces the old array whatever its length. The new
// elements are not given values here; the caller has to fill them.
template <class T> void fresh(Allocatable<T>& a, std::int64_t n) {
    a.release();
    if (!a.allocate(n))
        aass("ier==0", __FILE__, __LINE__);
}

// The old array is released before the copy, so `from` must not be a view of `a` itself.
template <class T> void fresh(Allocatable<T>& a, std::span<const T> from) {
    fresh(a, static_cast<std::int64_t>(from.size()));
    std::copy(from.begin(), from.end(), a.begin());
}

// The counts a caller passes size everything below: checked against the arrays first.
void check_topology(const Setup_topology& t) {
    const auto refuse = [](const std::string& what) {
        detail::stop("ERROR: abfqmmm_setup: " + what);
    };
    // Tested before the casts below, which would turn a negative count into a huge one. As natom
    // is at least 1 here, the atom loops later always have something to work on.
    if (t.natom < 1 || t.nres < 1 || t.nres > t.natom)
        refuse("natom = " + std::to_string(t.natom) + " and nres = " + std::to_string(t.nres) +
               " do not describe a system");
    const auto na = static_cast<std::size_t>(t.natom);
    const auto nr = static_cast<std::size_t>(t.nres);
    // One more pointer than residues is needed, because the closing entry gives the last residue
    // its end. Longer arrays are accepted and only their leading part is used.
    if (t.residue_pointer.size() < nr + 1 || t.atom_names.size() < na ||
        t.residue_labels.size() < nr || t.masses.size() < na)
        refuse("the topology arrays are shorter than natom and nres");
    // For 10 atoms in 3 residues, pointers such as 1, 4, 8, 11 pass: the first is 1 and the
    // closing one is natom + 1.
    if (t.residue_pointer[0] != 1 || t.residue_pointer[nr] != t.natom + 1)
        refuse("the residue pointers must start at 1 and end at natom + 1");
    // Equal neighbours pass, so a residue may hold no atoms. The message counts from 1: with
    // pointers 1, 8, 4, 11 the loop stops at r = 1 and names pointer 3.
    for (std::size_t r = 0; r < nr; ++r)
        if (t.residue_pointer[r + 1] < t.residue_pointer[r])
            refuse("residue pointer " + std::to_string(r + 2) + " is below its predecessor");
    // Checks the count against both columns of a bond list; it does not look at the atoms in them.
    const auto bonds = [&](std::int32_t n, std::span<const std::int32_t> a,
                           std::span<const std::int32_t> b, const char* what) {
        if (n < 0 || a.size() < static_cast<std::size_t>(n) ||
            b.size() < static_cast<std::size_t>(n))
            refuse(std::string("the ") + what + " do not hold their count");
    };
    bonds(t.nbonh, t.bonh_1, t.bonh_2, "bonds with hydrogen");
    bonds(t.nbona, t.bona_1, t.bona_2, "bonds without hydrogen");
}

// An atom list of the QM/MM state: its first n entries, each checked to be an atom.
std::vector<std::int32_t> atoms_of(const Allocatable<std::int32_t>& list, std::int32_t n,
                                   std::int32_t natom, const char* what) {
    // The count is held between 0 and the length of the list: n = 5 with 3 entries gives 3, a
    // negative n gives none. The iterators below therefore cannot run past the array.
    const std::int64_t count =
        std::clamp<std::int64_t>(n, 0, std::max<std::int64_t>(list.size(), 0));
    std::vector<std::int32_t> v(list.begin(), list.begin() + count);
    for (const std::int32_t a : v)
        if (a < 1 || a > natom)
            detail::stop(std::string("ERROR: abfqmmm_setup: ") + what + " holds atom " +
                         std::to_string(a) + " outside 1-" + std::to_string(natom));
    return v;
}

// Atom mode keeps the atoms (all atoms when none); residue mode takes their residues, a repeat
// of the previous entry dropped (all residues when none).
void subset(Ints& to, std::int32_t& n, const std::vector<std::int32_t>& atoms) {
    // Reads fix_atom_list, natom, nres and residue_number from the shared state, so the options
    // and the residue numbers must be stored before the first call.
    const auto& p = abfqmmm_param;
    std::vector<std::int32_t> v;
    if (p.fix_atom_list == 0) {
        v = atoms;
        if (v.empty())
            for (std::int32_t a = 1; a <= p.natom; ++a)
                v.push_back(a);
    } else if (atoms.empty()) {
        for (std::int32_t r = 1; r <= p.nres; ++r)
            v.push_back(r);
    } else {
        // Atoms 1, 2, 3, 7, 8 in residues 1, 1, 1, 3, 3 give the list 1, 3. Only the previous
        // entry is compared, so a list that returns to an earlier residue holds that residue
        // twice.
        for (const std::int32_t a : atoms)
            if (v.empty() || v.back() != p.residue_number(a))
                v.push_back(p.residue_number(a));
    }
    n = static_cast<std::int32_t>(v.size());
    fresh(to, std::span<const std::int32_t>(v));
}

// Texts of 10 characters for the a10 column of atom_table. Id 7 has no text of its own and would
// print as question marks, which is why the callers' filters leave it out.
const char* type_text(std::int32_t id) {
    static constexpr const char* texts[] = {"   core   ", " ext-core ", "    qm    ",
                                            "  ext-qm  ", "  buffer  ", "ext-buffer"};
    return id >= 1 && id <= 6 ? texts[id - 1] : "  ??????  ";
}

// The filter is a plain function pointer, so a lambda passed here cannot capture anything. When no
// atom passes it, the heading and the closing rule are still written.
void atom_table(bool (*listed)(std::int32_t)) {
    const auto& p = abfqmmm_param;
    line(" MM_NO.   " + std::string("   TYPE   "));
    line("--------  ----------");
    for (std::int32_t a = 1; a <= p.natom; ++a)
        if (listed(p.id(a)))
            units::write(out, "(i8,2x,a10)", {a, type_text(p.id(a))});
    line(std::string(29, '-'));
}

void heading(std::string_view title) {
    line(std::string(30, '-'));
    line(title);
    line(std::string(30, '-'));
}

// Section A with the checks made on the way.
void section_a(bool from_file) {
    // Runs before completion, so without an id file the table shows just the atoms the user
    // listed; ids from a file may already include the extended regions 2, 4 and 6.
    const auto& p = abfqmmm_param;
    line();
    heading(from_file ? "A. Atom ids from idrst file   " : "A. User defined atoms         ");
    line();
    atom_table([](std::int32_t id) { return id != 7; });
    line();
    const auto radius = [](const char* label, double r) {
        units::write(out, "(a22,f5.2,a)", {label, r, " [A]"});
    };
    radius("Core inner radius:    ", p.r_core_in);
    radius("Core outer radius:    ", p.r_core_out);
    radius("Quantum inner radius: ", p.r_qm_in);
    radius("Quantum outer radius: ", p.r_qm_out);
    radius("Buffer inner radius:  ", p.r_buffer_in);
    radius("Buffer outer radius:  ", p.r_buffer_out);
    line();
    if (p.hot_spot == 1) {
        // An exact comparison without tolerance: the two radii have to be the same number, not
        // merely print alike with two decimals.
        if (p.r_buffer_in != p.r_buffer_out)
            detail::stop("ERROR: Hot spot is active: r_buffer_in must be equal to r_buffer_out!");
        // The hot-spot weights are measured from a centre, which atom-atom selection lacks.
        if (p.selection_type == 1)
            detail::stop("ERROR: Hot spot is active: selection_type must be 2 or 3!");
        units::write(out, "(a43,f5.2,a)",
                     {"Hot spot width (r_buffer_out = r_buffer_in)", p.r_buffer_out, " [A]"});
        line();
    }
    switch (p.selection_type) {
    case 1:
        line("Selection type is atom-atom distance selection");
        break;
    case 2:
        line("Selection type is flexible-sphere center selection");
        break;
    case 3:
        line("Selection type is fixed-sphere center selection");
        break;
    // An unlisted selection type only leaves its line out of the report; it does not stop the run
    // here. The centre type and the initial selection type are handled the same way.
    default:
        break;
    }
    line();
    switch (p.center_type) {
    case 1:
        line("Center type is center of mass");
        break;
    case 2:
        line("Center type is geometric center");
        break;
    default:
        break;
    }
    line();
    // Left out of the report when the ids came from a file, which then supplies the starting
    // regions.
    if (!from_file) {
        switch (p.initial_selection_type) {
        case -1:
            line("Initial selection type is inner sphere selection");
            break;
        case 0:
            line("Initial selection type is middle sphere selection");
            break;
        case 1:
            line("Initial selection type is outer sphere selection");
            break;
        default:
            break;
        }
    }
    line();
    // A negative or undefined friction is a failed set-up: it ends with status 1.
    if (!(p.gamma_ln_qm >= 0))
        detail::stop("Fricition coefficient for QM region must be positive!");
    // Zero gets past the test above and counts as not specified, so the report names gamma_ln for
    // it. NaN does not get this far, because the negated comparison above catches it.
    if (p.gamma_ln_qm > 0)
        units::write(out, "(a40,f6.2,a)",
                     {"Fricition coefficient for QM region is: ", p.gamma_ln_qm, " ps^(-1)"});
    else
        line("Fricition coefficient for QM region was not specified: gamma_ln_qm = gamma_ln");
    line();
    switch (p.mom_cons_type) {
    case 0:
        line("WARNING: no force correction is applied! Momentum conservation is not held!");
        break;
    case 1:
        line("Equal acceleration is applied for momentum conservation");
        break;
    case 2:
        line("Equal force is applied for momentum conservation");
        break;
    case -1:
        line("Proportional acceleration is applied for momentum conservation");
        break;
    case -2:
        line("Proportional force is applied for momentum conservation");
        break;
    default:
        detail::stop("ERROR: mom_cons_type must be 0, 1, 2, -1 or -2!");
    }
    // The region is checked only when a correction is applied: with mom_cons_type 0 a value
    // outside 0-3 is accepted without a message.
    if (p.mom_cons_type != 0) {
        switch (p.mom_cons_region) {
        case 0:
            line("Force correction is distributed on CORE atoms");
            break;
        case 1:
            line("Force correction is distributed on CORE+QM atoms");
            break;
        case 2:
            line("Force correction is distributed on CORE+QM+BUFFER atoms");
            break;
        case 3:
            line("Force correction is distributed only on all atoms");
            break;
        default:
            detail::stop("ERROR: mom_cons_region must be  0, 1, 2 or 3!");
        }
    }
    line();
}

// Reads ncore, nqm and nbuffer, so it is called after abfqmmm_region_lists.
void section_b() {
    const auto& p = abfqmmm_param;
    heading("B. Automatic completion       ");
    units::write(out, "(a37,i8)", {"Number of user defined core atoms:   ", p.ncore});
    // nqm includes the core atoms: with ncore = 4 and nqm = 10 the line reports 6.
    units::write(out, "(a37,i8)", {"Number of user defined qm atoms:     ", p.nqm - p.ncore});
    units::write(out, "(a37,i8)", {"Number of user defined buffer atoms: ", p.nbuffer});
    line();
    atom_table([](std::int32_t id) { return id == 1 || id == 3 || id == 5; });
}

// Holds a reference, not a copy: the vector must outlive the Group. In abfqmmm_setup the lists are
// locals that last until its end.
struct Group {
    const std::vector<std::int32_t>& atoms;
    std::int32_t label;
};

// Starts again from all MM and then takes the groups in the order given, setting each group's own
// atoms and spreading its label before the next. The caller passes buffer, quantum, core, so an
// atom in two lists ends with the label of the later group.
void complete(const Group (&groups)[3]) {
    auto& p = abfqmmm_param;
    std::fill(p.id.begin(), p.id.end(), 7);
    for (const Group& g : groups) {
        for (const std::int32_t a : g.atoms)
            p.id(a) = g.label;
        if (p.fix_atom_list == 0) {
            // Set back once for each group, not for each atom, so the whole group shares one
            // count.
            p.n_recursive = 0;
            for (const std::int32_t a : g.atoms)
                abfqmmm_recursive_labelling(a, g.label);
        } else {
            // Every residue is visited for each label, not only those of the group's atoms, after
            // the group's own labels are in place.
            for (std::int32_t r = 1; r <= p.nres; ++r)
                abfqmmm_residue_labelling(r, g.label);
        }
    }
}

} // namespace

// The topology is checked before anything is stored, so refused arrays leave abfqmmm_param
// unchanged. The later checks, on masses and atom lists, come when part of the state is already
// filled.
void abfqmmm_setup(const Setup_topology& t) {
    check_topology(t);
    auto& p = abfqmmm_param;
    const auto& s = qmmm_module::qmmm_struct;
    const auto& nml = qmmm_module::qmmm_nml;

    // 1. Options.
    p.abfqmmm = 1;
    // Any value other than 1 switches the hot spot off.
    p.hot_spot = s.hot_spot == 1 ? 1 : 0;
    p.natom = t.natom;
    p.nres = t.nres;
    p.r_core_in = s.r_core_in;
    p.r_core_out = s.r_core_out;
    p.r_qm_in = s.r_qm_in;
    p.r_qm_out = s.r_qm_out;
    p.r_buffer_in = s.r_buffer_in;
    p.r_buffer_out = s.r_buffer_out;
    p.corecharge = nml.corecharge;
    p.qmcharge = nml.qmcharge;
    p.buffercharge = nml.buffercharge;
    p.cut_bond_list_file = s.cut_bond_list_file;
    p.oxidation_number_list_file = s.oxidation_number_list_file;
    p.selection_type = s.selection_type;
    p.center_type = s.center_type;
    p.initial_selection_type = s.initial_selection_type;
    p.max_bonds_per_atom = s.max_bonds_per_atom;
    p.n_max_recursive = s.n_max_recursive;
    p.mom_cons_type = s.mom_cons_type;
    p.mom_cons_region = s.mom_cons_region;
    p.fix_atom_list = s.fix_atom_list;
    p.solvent_atom_number = s.solvent_atom_number;
    p.min_heavy_mass = s.min_heavy_mass;
    p.gamma_ln_qm = s.gamma_ln_qm;
    p.read_idrst_file = s.read_idrst_file;
    p.write_idrst_file = s.write_idrst_file;
    p.ntwidrst = s.ntwidrst;
    p.pdb_file = s.pdb_file;
    p.ntwpdb = s.ntwpdb;

    // 2-3. Per-atom arrays and residue views.
    const std::int64_t natom = t.natom;
    // natom is widened to 64 bits above, so the product cannot overflow a 32-bit integer. The
    // coordinates are only given room here, not values.
    fresh(p.coord, 3 * natom);
    fresh(p.id, natom);
    fresh(p.user_id, natom);
    fresh(p.qm_mask, natom);
    std::fill(p.qm_mask.begin(), p.qm_mask.end(), 0);
    fresh(p.atom_name, t.atom_names.first(t.natom));
    fresh(p.residue_pointer, t.residue_pointer.first(std::size_t(t.nres) + 1));
    fresh(p.residue_natom, t.nres);
    // Pointers 1, 4, 8, 11 give 3, 4 and 3 atoms; the closing pointer serves the last residue.
    for (std::int32_t r = 1; r <= t.nres; ++r)
        p.residue_natom(r) = p.residue_pointer(r + 1) - p.residue_pointer(r);
    fresh(p.residue_number, natom);
    fresh(p.residue_label, natom);
    // Atom and residue advance together in one pass. With pointers 1, 4, 4, 11, atom 4 moves r
    // from 1 past the empty residue 2 to 3. The test r < nres keeps r on the last residue.
    for (std::int32_t a = 1, r = 1; a <= t.natom; ++a) {
        while (r < t.nres && p.residue_pointer(r + 1) <= a)
            ++r;
        p.residue_number(a) = r;
        // The caller's labels are a span counted from 0, while the module's arrays are indexed
        // from 1.
        p.residue_label(a) = t.residue_labels[static_cast<std::size_t>(r - 1)];
    }
    fresh(p.mass, t.masses.first(t.natom));
    // The finite test is needed besides the sign test, since NaN < 0 is false. A mass of 0 is
    // accepted.
    for (std::int32_t a = 1; a <= t.natom; ++a)
        if (!std::isfinite(p.mass(a)) || p.mass(a) < 0)
            detail::stop("ERROR: abfqmmm_setup: the mass of atom " + std::to_string(a) +
                         " is not a finite non-negative number");

    // 4. Candidate subsets.
    subset(p.core_subset, p.ncore_subset,
           atoms_of(s.core_subset_iqmatoms, s.ncore_subset, t.natom, "the core subset"));
    subset(p.qm_subset, p.nqm_subset,
           atoms_of(s.qm_subset_iqmatoms, s.nqm_subset, t.natom, "the qm subset"));
    subset(p.buffer_subset, p.nbuffer_subset,
           atoms_of(s.buffer_subset_iqmatoms, s.nbuffer_subset, t.natom, "the buffer subset"));

    // 5. Bond connections (atom mode only).
    if (p.fix_atom_list == 0)
        abfqmmm_connection_list(t.natom, t.nbonh, t.nbona, t.bonh_1, t.bonh_2, t.bona_1, t.bona_2);

    // 6. First labels: core beats quantum beats buffer.
    const auto core = atoms_of(s.core_iqmatoms, s.ncore, t.natom, "the core list");
    const auto quantum = atoms_of(s.qm_atom_number_list, s.nquant, t.natom, "the qm list");
    const auto buffer = atoms_of(s.buffer_iqmatoms, s.nbuffer, t.natom, "the buffer list");
    // Atoms in none of the three lists keep 7, the MM region.
    std::fill(p.id.begin(), p.id.end(), 7);
    // Later labels overwrite earlier ones: an atom in both the buffer and the core list gets 5 and
    // then 1, and stays 1.
    for (const auto& [atoms, label] :
         {std::pair{&buffer, 5}, std::pair{&quantum, 3}, std::pair{&core, 1}})
        for (const std::int32_t a : *atoms)
            p.id(a) = label;
    // Taken before the id file is looked for: a file replaces both arrays, and without one these
    // labels hold until completion has run.
    std::copy(p.id.begin(), p.id.end(), p.user_id.begin());

    // 7-8. The id file, then section A.
    const bool from_file = abfqmmm_read_idrst();
    section_a(from_file);

    // 9. Selection scheme and oxidation numbers.
    if (p.fix_atom_list == 0) {
        line("Breakable bond based atom selection is applied:");
        // Belongs to atom mode, for which the connection list was built in step 5.
        abfqmmm_cut_bond_list();
    } else {
        line("Fix atom list based selection is applied:");
        line("1. fixed atom list for solutes defined in coremask, qmmask and buffermask");
        line("2. residue based selection for solvent molecules");
        line();
        units::write(out, "(a40,i2)",
                     {"Number of atoms in solvent molecule is: ", p.solvent_atom_number});
    }
    abfqmmm_oxidation_number_list();

    // 10. Completion along bonds or residues.
    if (!from_file)
        complete({{buffer, 5}, {quantum, 3}, {core, 1}});

    // 11-12. Region lists.
    abfqmmm_region_lists();
    // True when no quantum atoms exist beyond the core, the buffer is empty and both outer radii
    // are exactly 0. It only adds lines to the report; no setting changes.
    if (p.ncore == p.nqm && p.nbuffer == 0 && p.r_qm_out == 0 && p.r_buffer_out == 0) {
        line("Adaptive (unbuffered) QM/MM is active: reduced calculation is a full MM");
        line("but it is not taken into account in this type of simulation");
        line();
    }

    // 13. Section B; the completed labels become the user's.
    if (!from_file) {
        section_b();
        // Skipped for an id file, whose user ids were stored by abfqmmm_read_idrst and may differ
        // from the current ids.
        std::copy(p.id.begin(), p.id.end(), p.user_id.begin());
    }

    // 14. Centre list.
    const auto centre = atoms_of(s.center_iqmatoms, s.ncenter, t.natom, "the center list");
    // Without a centre list the core atoms serve, and without core atoms the quantum atoms. Only
    // the first ncore or nqm entries are taken, so with ncore = 4 the centre is the first 4
    // entries of core_list. This needs the region lists of step 11.
    const std::vector<std::int32_t> chosen =
        !centre.empty()
            ? centre
            : std::vector<std::int32_t>(p.ncore > 0 ? p.core_list.begin() : p.qm_list.begin(),
                                        p.ncore > 0 ? p.core_list.begin() + p.ncore
                                                    : p.qm_list.begin() + p.nqm);
    p.ncenter = static_cast<std::int32_t>(chosen.size());
    // Released even when no centre is chosen, so that a list from an earlier set-up cannot remain
    // beside ncenter = 0.
    p.center_list.release();
    if (p.ncenter > 0)
        fresh(p.center_list, std::span<const std::int32_t>(chosen));
}

} // namespace kestro::abfqmmm_module
