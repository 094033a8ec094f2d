/*
 * Turns the QM/MM keys and the topology into the list of QM atoms and, for the adaptive scheme,
 * into the core, buffer and center regions kept in the shared qmmm_struct record. select_qm_atoms
 * takes the atoms from a mask, an atom list or a caller's flag array; masks pass through evaluate
 * to flags and through selected to ascending atom numbers counted from 1. For adaptive runs
 * define_regions evaluates the further masks, and store_regions stores the lists and stops the run
 * if the QM, core and buffer atoms overlap. fill_qm_region runs later, once the arrays it writes
 * have been allocated.
 */
#include "xjq/qm_selection.h"

#include <algorithm>
#include <string>
#include <vector>

#include "kestro/core/findmask.h"
#include "kestro/core/input_checks.h"
#include "kestro/qmmm/qmmm_module.h"
#include "lib/ffmt.h"
#include "lib/mexit.h"
#include "lib/units.h"

namespace kestro::qmmm_read_and_alloc {
namespace {

using qmmm_module::qmmm_nml;
using qmmm_module::qmmm_struct;

constexpr int out = units::run_log;

using Flags = std::vector<std::int32_t>;
using List = std::vector<std::int32_t>;

// Set-up reports: written on the option-file road until the first adaptive pass is over.
class Reporter {
public:
    // The switch is read once, here. define_regions raises qm_report_switch while its reporter is
    // still in use, and that reporter keeps writing; the flag silences those built by later calls.
    explicit Reporter(const Selection_call& call)
        : on_(call.from_option_file != 0 && qmmm_struct.qm_report_switch != 1) {}
    void operator()(const std::string& line) const { (*this)(std::string_view(line)); }
    void operator()(const char* line) const { (*this)(std::string_view(line)); }
    void operator()(std::string_view line) const {
        if (on_)
            units::write(out, "(a)", {line});
    }
    void mask_line(const Mask& mask, std::int32_t count) const {
        if (on_)
            units::write(out, "(a,a,a,i5,a)",
                         {"     Mask ", mask.trimmed(), " matches ", count, " atoms"});
    }
    void frame(std::string_view title) const {
        (*this)("");
        (*this)(std::string(80, '-'));
        (*this)(title);
        (*this)(std::string(80, '-'));
        (*this)("");
    }

private:
    bool on_;
};

void evaluate(const Topology& t, Mask& mask, Flags& flags, const char* key) {
    const findmask::Named_option named(std::string(key) + " of &qmmm");
    // Clearing on entry lets one buffer serve mask after mask without keeping atoms of the
    // previous one. It has at least one entry even when natom is 0, while atommask is given
    // exactly natom of them.
    flags.assign(static_cast<std::size_t>(std::max(t.natom, 1)), 0);
    findmask::atommask(t.natom, t.nres, 0, t.names, t.types, t.ipres, t.labels, t.crd,
                       std::span<char>(mask.data(), mask.size()),
                       std::span<std::int32_t>(flags.data(), static_cast<std::size_t>(t.natom)));
}

List selected(const Flags& flags, std::int32_t natom) {
    List list;
    for (std::int32_t i = 0; i < natom; ++i)
        if (flags[i] != 0)
            list.push_back(i + 1);
    return list;
}

// The selected atoms into the 10000-entry QM list; a larger selection is refused before it
// would run past the list.
void fill_iqmatoms(Qmmm_keys& k, const List& atoms) {
    const auto n = static_cast<std::int32_t>(atoms.size());
    if (n > qmmm_module::max_quantum_atoms)
        int_legal_range("QMMM: (number of quantum atoms) ", n, 1, qmmm_module::max_quantum_atoms);
    // The entries past n keep their old values, so a reader of the list must stop at nquant.
    std::copy(atoms.begin(), atoms.end(), k.iqmatoms.begin());
}

// An inner radius of 0 takes the outer value, and the outer one is raised to at least the inner.
// So 0 and 5 are stored as 5 and 5, 3 and 5 stay as they are, and 4 and 0 become 4 and 4. For
// non-negative input the stored inner radius never exceeds the outer one.
void adaptive_radii(double in, double out_r, double& stored_in, double& stored_out) {
    stored_in = in != 0.0 ? in : out_r;
    stored_out = std::max(in, out_r);
}

// Has to run before define_regions, which tests the adjusted r_buffer_out in qmmm_struct and not
// the raw key.
void store_adaptive_settings(const Qmmm_keys& k) {
    auto& s = qmmm_struct;
    adaptive_radii(k.r_core_in, k.r_core_out, s.r_core_in, s.r_core_out);
    adaptive_radii(k.r_qm_in, k.r_qm_out, s.r_qm_in, s.r_qm_out);
    adaptive_radii(k.r_buffer_in, k.r_buffer_out, s.r_buffer_in, s.r_buffer_out);
    s.cut_bond_list_file = k.cut_bond_list_file;
    s.oxidation_number_list_file = k.oxidation_number_list_file;
    s.mom_cons_type = k.mom_cons_type;
    s.mom_cons_region = k.mom_cons_region;
    s.fix_atom_list = k.fix_atom_list;
    s.solvent_atom_number = k.solvent_atom_number;
    s.selection_type = k.selection_type;
    s.center_type = k.center_type;
    s.initial_selection_type = k.initial_selection_type;
    s.max_bonds_per_atom = k.max_bonds_per_atom;
    s.n_max_recursive = k.n_max_recursive;
    s.min_heavy_mass = k.min_heavy_mass;
    s.gamma_ln_qm = k.gamma_ln_qm;
    s.read_idrst_file = k.read_idrst_file;
    s.write_idrst_file = k.write_idrst_file;
    s.ntwidrst = k.ntwidrst;
    s.pdb_file = k.pdb_file;
    s.ntwpdb = k.ntwpdb;
}

// The lists the first adaptive pass defines besides the QM atoms.
struct Regions {
    // An empty list stands both for a mask that was not given and for one that matched nothing;
    // store_regions treats the two alike.
    List qm_subset, core, core_subset, buffer, buffer_subset, center;
};

struct Subset_texts {
    const char* given;
    const char* loading;
    const char* empty;
    const char* absent;
};

List subset(const Topology& t, Mask& mask, const char* key, const Subset_texts& texts,
            const Reporter& report, Flags& flags) {
    // A blank mask returns before evaluate, so flags still holds the previous mask's atoms.
    // Callers must use the returned list, not flags.
    if (mask.blank()) {
        report(texts.absent);
        return {};
    }
    report(texts.given);
    report(texts.loading);
    evaluate(t, mask, flags, key);
    List list = selected(flags, t.natom);
    report.mask_line(mask, static_cast<std::int32_t>(list.size()));
    if (list.empty())
        report(texts.empty);
    return list;
}

void heading(const Reporter& report, std::string_view title, std::string_view rule) {
    report("");
    report(title);
    report(rule);
    report("");
}

// The masks share one flags buffer, so each selection is copied into its list before the next
// evaluate overwrites it. The charges go to qmmm_nml at once, but the lists are only returned;
// checking and storing them is left to store_regions.
Regions define_regions(Qmmm_keys& k, const Topology& t, const Reporter& report, Flags& flags) {
    Regions r;
    r.qm_subset = subset(t, k.ext_qmmask_subset, "ext_qmmask_subset",
                         {"INFO: qm subset was specified for the extended qm region",
                          "INFO: loading qm subset atoms",
                          "INFO: qm subset is an empty set => all atoms can be in extended qm "
                          "region",
                          "INFO: qm subset was not specified for the extended qm region"},
                         report, flags);

    heading(report, "CORE atoms:", "-----------");
    if (!k.coremask.blank()) {
        report("INFO: loading the core atoms for adaptive QM/MM");
        evaluate(t, k.coremask, flags, "coremask");
        r.core = selected(flags, t.natom);
        report.mask_line(k.coremask, static_cast<std::int32_t>(r.core.size()));
    } else {
        report("INFO: core atoms for adaptive QM/MM are not defined");
        report("INFO: reduced calculation will be full MM calculation");
        report("INFO: using FF parameters from topology file");
    }
    units::write(out, "(a,i2)", {"     core-charge: ", k.corecharge});
    qmmm_nml.corecharge = k.corecharge;

    r.core_subset = subset(t, k.ext_coremask_subset, "ext_coremask_subset",
                           {"INFO: core subset was specified for the extended core region",
                            "INFO: loading core subset atoms",
                            "INFO: core subset is an empty set => all atoms can be in extended "
                            "core region",
                            "INFO: core subset was not specified for the extended core region"},
                           report, flags);

    heading(report, "BUFFER atoms:", "-------------");
    if (!k.buffermask.blank()) {
        report("INFO: loading the buffer atoms for adaptive QM/MM");
        evaluate(t, k.buffermask, flags, "buffermask");
        r.buffer = selected(flags, t.natom);
        report.mask_line(k.buffermask, static_cast<std::int32_t>(r.buffer.size()));
    } else {
        report("INFO: buffer atoms for adaptive QM/MM are not defined");
        // This is the radius after adaptive_radii: keys r_buffer_in 2 and r_buffer_out 0 are
        // stored as 2 and 2, and the warning does not appear.
        if (qmmm_struct.r_buffer_out == 0.0) {
            report("WARNING: buffer radius was set to zero and no buffer atoms were given");
            report("         this may lead to unconverged QM forces");
        }
    }
    report("     buffer-charge: " + ffmt::format("(i2)", {k.buffercharge}));
    qmmm_nml.buffercharge = k.buffercharge;

    r.buffer_subset =
        subset(t, k.ext_buffermask_subset, "ext_buffermask_subset",
               {"INFO: buffer subset was specified for the extended buffer region",
                "INFO: loading buffer subset atoms",
                "INFO: buffer subset is an empty set => all atoms can be in extended buffer "
                "region",
                "INFO: buffer subset was not specified for the extended buffer region"},
               report, flags);

    heading(report, "CENTER atoms:", "-------------");
    // The fallback is named for the report only. r.center stays empty when no center atoms are
    // found, and store_regions then records ncenter as 0.
    const char* fallback = !r.core.empty() ? "user defined core list" : "user defined qm list";
    if (!k.centermask.blank()) {
        report("INFO: center atom list was specified");
        report("INFO: loading the center atoms for adaptive QM/MM");
        evaluate(t, k.centermask, flags, "centermask");
        r.center = selected(flags, t.natom);
        report.mask_line(k.centermask, static_cast<std::int32_t>(r.center.size()));
        if (r.center.empty())
            report(std::string("INFO: center atom list is an empty set => center atom list = ") +
                   fallback);
    } else {
        report(std::string("INFO: center atom list is not defined => center atom list = ") +
               fallback);
    }
    // Later calls of select_qm_atoms that find this flag set take the short branch, which fills
    // the QM list but evaluates no region mask.
    qmmm_struct.qm_report_switch = 1;
    if (k.hot_spot == 1)
        qmmm_struct.hot_spot = 1;
    return r;
}

// Checks, sorts where asked and stores one region list.
void store_list(List list, const char* name, std::int32_t high, bool sort,
                Allocatable<std::int32_t>& stored, std::int32_t natom) {
    const auto n = static_cast<std::int32_t>(list.size());
    // Released before the size test, so that an empty list also drops what an earlier call stored.
    stored.release();
    if (n <= 0)
        return;
    qmmm_module::validate_qm_atoms(list, n, natom);
    int_legal_range(name, n, 1, high);
    // The list is a private copy, so the caller's order survives. Core and buffer are stored
    // without sorting, but they come from selected and are ascending already; QM atoms given by
    // list may arrive in any order.
    if (sort)
        qmmm_module::qmsort(list, n);
    if (!stored.allocate(n))
        aass("ier == 0", "qmmm_read_and_alloc", __LINE__);
    std::copy(list.begin(), list.end(), stored.begin());
}

[[noreturn]] void overlap(std::string_view pair, std::int32_t atom) {
    units::write_list(out, {});
    units::write_list(out, {pair});
    units::write_list(out, {"ERROR: atom number", atom, " is common!"});
    mexit(out, 1);
}

// Compares pair by pair, so neither list has to be sorted and an empty one passes. The cost grows
// with the product of the two lengths.
void check_disjoint(std::span<const std::int32_t> a, std::span<const std::int32_t> b,
                    std::string_view pair) {
    for (const std::int32_t x : a)
        for (const std::int32_t y : b)
            if (x == y)
                overlap(pair, x);
}

// s.nquant and the first nquant entries of k.iqmatoms must be set beforehand. Each region's count
// is set beside its list, so the two agree even for an empty region, where the count is 0 and the
// array is released.
void store_regions(const Qmmm_keys& k, Regions& r, std::int32_t natom) {
    auto& s = qmmm_struct;
    constexpr std::int32_t list_limit = qmmm_module::max_quantum_atoms;
    List qm(k.iqmatoms.begin(), k.iqmatoms.begin() + s.nquant);
    store_list(qm, "QMMM: (number of qm atoms) ", list_limit, true, s.qm_atom_number_list, natom);
    s.nqm_subset = static_cast<std::int32_t>(r.qm_subset.size());
    store_list(r.qm_subset, "QMMM: (number of qm subset atoms) ", natom, true, s.qm_subset_iqmatoms,
               natom);
    s.ncore = static_cast<std::int32_t>(r.core.size());
    store_list(r.core, "QMMM: (number of core atoms) ", list_limit, false, s.core_iqmatoms, natom);
    s.ncore_subset = static_cast<std::int32_t>(r.core_subset.size());
    store_list(r.core_subset, "QMMM: (number of core subset atoms) ", natom, true,
               s.core_subset_iqmatoms, natom);
    // Core atoms alone are enough, and so are QM atoms alone. The test needs ncore, so it cannot
    // move above the line that sets it.
    if (s.nquant == 0 && s.ncore == 0) {
        units::write_list(out, {});
        units::write_list(out, {"ERROR: qmmask and coremask are empty sets!"});
        mexit(out, 1);
    }
    s.nbuffer = static_cast<std::int32_t>(r.buffer.size());
    store_list(r.buffer, "QMMM: (number of buffer atoms) ", list_limit, false, s.buffer_iqmatoms,
               natom);
    s.nbuffer_subset = static_cast<std::int32_t>(r.buffer_subset.size());
    store_list(r.buffer_subset, "QMMM: (number of buffer subset atoms) ", natom, true,
               s.buffer_subset_iqmatoms, natom);
    s.ncenter = static_cast<std::int32_t>(r.center.size());
    store_list(r.center, "QMMM: (number of center subset atoms) ", natom, true, s.center_iqmatoms,
               natom);

    // The views are taken after the store_list calls, because those release and reallocate the
    // arrays viewed. Center atoms and the subsets are not compared, so they may share atoms with
    // the other regions.
    const std::span<const std::int32_t> qm_list(
        s.qm_atom_number_list.data(), static_cast<std::size_t>(s.qm_atom_number_list.size()));
    const std::span<const std::int32_t> core(s.core_iqmatoms.data(),
                                             static_cast<std::size_t>(s.core_iqmatoms.size()));
    const std::span<const std::int32_t> buffer(s.buffer_iqmatoms.data(),
                                               static_cast<std::size_t>(s.buffer_iqmatoms.size()));
    // Each QM atom is tried against the core and then the buffer before the next one. With QM
    // atoms 4 and 7, core 7 and buffer 4, the run stops at atom 4 with the buffermask message, and
    // the clash at 7 is not reported.
    for (const std::int32_t q : qm_list) {
        check_disjoint(std::span(&q, 1), core, "ERROR: qmmask and coremask must be disjoint sets!");
        check_disjoint(std::span(&q, 1), buffer,
                       "ERROR: qmmask and buffermask must be disjoint sets!");
    }
    check_disjoint(core, buffer, "ERROR: coremask and buffermask must be disjoint sets!");
}

} // namespace

std::int32_t atomic_number_of(const Topology& t, std::int32_t i) {
    // i is not range-checked here, and the tables are indexed with i - 1, so it must lie in 1 to
    // natom.
    if (!t.atomic_numbers.empty())
        return t.atomic_numbers[i - 1];
    std::int32_t z = 0;
    qmmm_module::get_atomic_number(t.names[i - 1].view(), t.mass[i - 1], z);
    return z;
}

bool select_qm_atoms(Qmmm_keys& k, const Topology& t, const Selection_call& call) {
    auto& s = qmmm_struct;
    const bool adaptive = k.abfqmmm == 1;
    const Reporter report(call);
    Flags flags;
    // An external selection leaves both flags as an earlier call set them.
    if (call.external_selection == 0) {
        s.abfqmmm = adaptive ? 1 : 0;
        s.hot_spot = 0;
    }
    if (qmmm_nml.qmtheory.SEBOMD != 0) {
        s.nquant = 0;
    } else if (k.qmmask.blank() && k.coremask.blank()) {
        // The list ends at its first 0: entries 5, 6, 9, 0, 0 give nquant 3, and 8, 0, 12 give 1,
        // the 12 being ignored. A list without a 0 counts in full.
        const auto first_zero = std::find(k.iqmatoms.begin(), k.iqmatoms.end(), 0);
        s.nquant = static_cast<std::int32_t>(first_zero - k.iqmatoms.begin());
    } else {
        if (adaptive) {
            report("");
            report.frame("   ADAPTIVE BUFFERED FORCE QM/MM");
            if (k.hot_spot == 1) {
                report("");
                report.frame("   HOT SPOT IS ACTIVE           ");
            }
            report("");
            report("------------------------");
            report("Specification of regions");
            report("------------------------");
            report("");
            report("QM atoms:");
            report("---------");
            report("");
            if (!k.qmmask.blank()) {
                report("INFO: loading the quantum atoms as groups");
            } else {
                report("INFO: quantum atoms for adaptive QM/MM are not defined");
                report("INFO: core atoms will be used in reduced calculation");
            }
        } else {
            report("LOADING THE QUANTUM ATOMS AS GROUPS");
        }
        evaluate(t, k.qmmask, flags, "qmmask");
        if (adaptive && call.external_selection == 0)
            store_adaptive_settings(k);
        // The caller's flags replace those just evaluated from qmmask. The size check comes first
        // because copy_n reads natom entries without looking at the span's length; a longer mask
        // is accepted and its tail ignored.
        if (call.external_selection != 0) {
            if (call.external_qm_mask.size() < static_cast<std::size_t>(t.natom))
                aass("size(external_qm_mask) >= natom", __FILE__, __LINE__);
            std::copy_n(call.external_qm_mask.begin(), t.natom, flags.begin());
        }
        const List atoms = selected(flags, t.natom);
        s.nquant = static_cast<std::int32_t>(atoms.size());
        if (s.qm_report_switch == 1) {
            fill_iqmatoms(k, atoms);
        } else {
            if (!k.qmmask.blank())
                report.mask_line(k.qmmask, s.nquant);
            if (adaptive) {
                report("     qm-charge: " + ffmt::format("(i2)", {k.qmcharge}));
                qmmm_nml.qmcharge = k.qmcharge;
            }
            fill_iqmatoms(k, atoms);
            if (adaptive) {
                Regions r = define_regions(k, t, report, flags);
                // With an external selection the regions are defined and reported but not stored;
                // r is dropped and control goes on to the releases below.
                if (call.external_selection == 0) {
                    store_regions(k, r, t.natom);
                    return true;
                }
            }
        }
    }
    if (!adaptive)
        return false;
    // Returning false lets the reader go on. The three lists are released here, so
    // qm_atom_number_list must be allocated again before fill_qm_region writes into it.
    if (call.external_selection != 0) {
        s.qm_atom_number_list.release();
        s.core_iqmatoms.release();
        s.buffer_iqmatoms.release();
        return false;
    }
    // Quantum atoms by list: the adaptive settings are stored all the same.
    store_adaptive_settings(k);
    // Passing empty regions sets their counts to 0 and releases their arrays. With no core atoms,
    // an nquant of 0 then ends the run.
    Regions none;
    store_regions(k, none, t.natom);
    return true;
}

void fill_qm_region(const Topology& t) {
    auto& s = qmmm_struct;
    auto& list = *qmmm_nml.iqmatoms;
    for (std::int32_t k = 1; k <= s.nquant; ++k)
        s.qm_atomic_number_list(k) = atomic_number_of(t, list[k - 1]);
    // The whole list is copied, not just nquant entries, so its length must fit the target.
    std::copy(list.begin(), list.end(), s.qm_atom_number_list.begin());
    // Cleared first, since the region can change: going from atoms 3 and 4 to 4 and 5 must leave
    // atom 3 unflagged. The list entries index the mask from 1, so a 0 among them would fall
    // outside.
    std::fill(s.qm_atom_mask.begin(), s.qm_atom_mask.end(), 0);
    for (const std::int32_t a : list)
        s.qm_atom_mask(a) = 1;
}

} // namespace kestro::qmmm_read_and_alloc
