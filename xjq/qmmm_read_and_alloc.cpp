/*
 * Turns the QM/MM options of a run into the shared records that the QM code works from. The option
 * file or a caller's record fills one local key set, which is range-checked, used to select the QM
 * atoms and adjusted where one choice forces another. The settled values are copied to qmmm_nml in
 * stages, and the lists of the region are made anew and filled. Rules that tie several settings
 * together are tested last, on the stored values, because some keys are switched off along the
 * way. Input that breaks a rule ends the run with a message.
 */
#include "xjq/qmmm_read_and_alloc.h"

#include <cmath>
#include <memory>
#include <string>

#include "kestro/core/fatal.h"
#include "kestro/core/input_checks.h"
#include "kestro/core/memory.h"
#include "kestro/core/nmlsrc.h"
#include "kestro/core/option_ranges.h"
#include "kestro/qmmm/qmmm_module.h"
#include "kestro/qmmm/qmmm_vsolv_region.h"
#include "lib/mexit.h"
#include "lib/units.h"
#include "xjq/parameter_reader.h"
#include "xjq/qm2_dftb_3rd_order.h"
#include "xjq/qm_selection.h"

namespace kestro::qmmm_read_and_alloc {
namespace {

using qmmm_module::qmmm_nml;
using qmmm_module::qmmm_struct;

constexpr int out = units::run_log;
// The unit number from which the option file is read; each search or read of it has to start with
// a rewind.
constexpr int mdin = 5;

// Once set it stays set for the life of the process, so a later read no longer stops at the
// missing-group message below but goes on to the group reader, which reports its own status.
bool group_found = false;

// Offsets count from 1 as in the memory tables. With off = 11 and n = 3 the window covers elements
// 10 to 12 and needs a work array of at least 13. A negative n gives an empty window, but off must
// still be at least 1.
template <class T>
std::span<const T> window(std::span<const T> work, std::int64_t off, std::int64_t n,
                          const char* what) {
    n = std::max<std::int64_t>(n, 0);
    if (off < 1 || off - 1 + n > static_cast<std::int64_t>(work.size()))
        aass(std::string(what) + " inside its work array", __FILE__, __LINE__);
    return work.subspan(static_cast<std::size_t>(off - 1), static_cast<std::size_t>(n));
}

// The windows are views into the caller's arrays and copy nothing, so the result is valid only as
// long as those arrays are. The offsets come from the shared memory record, which must describe
// the same system as the arrays passed in.
Topology topology(std::span<const Word4> ih, std::span<const std::int32_t> ix,
                  std::span<const double> x) {
    const auto& m = memory_module::memory;
    Topology t;
    t.natom = m.natom;
    t.nres = m.nres;
    t.names = window(ih, m.atom_name_off, m.natom, "atom names");
    t.types = window(ih, m.velmo_atom_type_off, m.natom, "atom types");
    t.labels = window(ih, m.residue_label_off, m.nres, "residue labels");
    // One entry more than there are residues, so that the last residue also has an end.
    t.ipres = window(ix, m.residue_pointer_off, std::int64_t{m.nres} + 1, "residue pointers");
    // The 3 * natom is formed in 64 bits, since a large system could overflow 32.
    t.crd = window(x, m.coordinate_off, 3 * std::int64_t{m.natom}, "coordinates");
    t.mass = window(x, m.mass_off, m.natom, "masses");
    // The slot before the atomic numbers says whether the topology has them.
    if (window(ix, m.atomicnumber_off, 1, "atomic-number flag")[0] == 1)
        t.atomic_numbers =
            window(ix, std::int64_t{m.atomicnumber_off} + 1, m.natom, "atomic numbers");
    // Without the flag, atomic_numbers stays an empty span, which tells users of t that the
    // numbers are not there.
    return t;
}

// Looks for the group first and reads it second, so that a file without the group gets its own
// message. k must already hold its defaults.
void read_group(Qmmm_keys& k) {
    units::rewind(mdin);
    int found = 0;
    nmlsrc("qmmm ", mdin, found, nmlsrc_whole_file);
    if (found == 1)
        group_found = true;
    // The search moves the position in the file, so the read has to start from the top again.
    units::rewind(mdin);
    if (!group_found) {
        units::write(out, "(1x,a,/)", {"Could not find qmmm namelist"});
        mexit(out, 1);
    }
    // The group is built on k, so a good read has filled k by the time it returns and nothing is
    // left to copy.
    const option_group::Result r = option_group::read(mdin, qmmm_group(k));
    if (r.ok())
        return;
    units::write_list(out, {"error in reading namelist qmmm"});
    // A missing group has no message of its own in the result, so the text for it is supplied
    // here.
    units::write_line(out, r.status == option_group::Status::not_found
                               ? std::string("the option file holds no qmmm group")
                               : r.message);
    mexit(out, 1);
}

// Every number of the group against the range table's row of its key (a real also when it is
// not finite): the library road's record meets here what the option file's group met when it
// was read, before any value sizes a list or reaches the SCF.
void check_ranges(const Qmmm_keys& k) {
    // The strings select the row of the range table and so must be spelled as the option keys are,
    // whatever the field is called.
    const std::pair<const char*, double> reals[] = {
        {"qmcut", k.qmcut},
        {"scfconv", k.scfconv},
        {"errconv", k.errconv},
        {"lnk_dis", k.lnk_dis},
        {"pseudo_diag_criteria", k.pseudo_diag_criteria},
        {"kappa", k.kappa},
        {"fockp_d1", k.fockp_d1},
        {"fockp_d2", k.fockp_d2},
        {"fockp_d3", k.fockp_d3},
        {"fockp_d4", k.fockp_d4},
        {"dftb_telec", k.dftb_telec},
        {"dftb_telec_step", k.dftb_telec_step},
        {"r_switch_lo", k.r_switch_lo},
        {"r_switch_hi", k.r_switch_hi},
        {"damp", k.damp},
        {"vshift", k.vshift},
        {"chg_lambda", k.chg_lambda},
        {"r_core_in", k.r_core_in},
        {"r_core_out", k.r_core_out},
        {"r_buffer_in", k.r_buffer_in},
        {"r_buffer_out", k.r_buffer_out},
        {"r_qm_in", k.r_qm_in},
        {"r_qm_out", k.r_qm_out},
        {"min_heavy_mass", k.min_heavy_mass},
        {"gamma_ln_qm", k.gamma_ln_qm},
    };
    // Kept apart from the reals because integers go to the table with an extra argument.
    const std::pair<const char*, std::int32_t> ints[] = {
        {"qmgb", k.qmgb},
        {"qmcharge", k.qmcharge},
        {"qmqmdx", k.qmqmdx},
        {"verbosity", k.verbosity},
        {"tight_p_conv", k.tight_p_conv},
        {"ndiis_matrices", k.ndiis_matrices},
        {"ndiis_attempts", k.ndiis_attempts},
        {"printcharges", k.printcharges},
        {"printdipole", k.printdipole},
        {"peptide_corr", k.peptide_corr},
        {"itrmax", k.itrmax},
        {"qmshake", k.qmshake},
        {"qmqm_erep_incore", k.qmqm_erep_incore},
        {"qmmmrij_incore", k.qmmmrij_incore},
        {"lnk_atomic_no", k.lnk_atomic_no},
        {"lnk_method", k.lnk_method},
        {"spin", k.spin},
        {"pseudo_diag", k.pseudo_diag},
        {"qm_ewald", k.qm_ewald},
        {"qm_pme", k.qm_pme},
        {"kmaxqx", k.kmaxqx},
        {"kmaxqy", k.kmaxqy},
        {"kmaxqz", k.kmaxqz},
        {"ksqmaxq", k.ksqmaxq},
        {"writepdb", k.writepdb},
        {"qmmm_int", k.qmmm_int},
        {"adjust_q", k.adjust_q},
        {"diag_routine", k.diag_routine},
        {"density_predict", k.density_predict},
        {"fock_predict", k.fock_predict},
        {"divpb", k.divpb},
        {"dftb_maxiter", k.dftb_maxiter},
        {"dftb_disper", k.dftb_disper},
        {"dftb_chg", k.dftb_chg},
        {"printbondorders", k.printbondorders},
        {"qmmm_switch", k.qmmm_switch},
        {"vsolv", k.vsolv},
        {"abfqmmm", k.abfqmmm},
        {"mom_cons_type", k.mom_cons_type},
        {"mom_cons_region", k.mom_cons_region},
        {"fix_atom_list", k.fix_atom_list},
        {"solvent_atom_number", k.solvent_atom_number},
        {"selection_type", k.selection_type},
        {"center_type", k.center_type},
        {"initial_selection_type", k.initial_selection_type},
        {"corecharge", k.corecharge},
        {"buffercharge", k.buffercharge},
        {"max_bonds_per_atom", k.max_bonds_per_atom},
        {"n_max_recursive", k.n_max_recursive},
        {"hot_spot", k.hot_spot},
    };
    // An empty text means the value is accepted. The first refused value ends the check, so a user
    // with two bad keys sees them one run at a time, reals before integers.
    const auto refuse = [](const std::string& why) {
        if (!why.empty())
            kestro_bomb("read_qmmm_namelist", "QMMM: " + why, "Give it a value in that range.");
    };
    for (const auto& [name, v] : reals)
        refuse(option_ranges::refusal("qmmm", name, v));
    for (const auto& [name, v] : ints)
        refuse(option_ranges::refusal("qmmm", name, v, false));
}

// Works on the flags that setqmtheorytype has set, so it must come after that call. Stopping here
// saves selecting atoms and making lists for a method that cannot run.
void engines_not_built(const qmmm_qmtheorymodule::Qmtheorytype& t) {
    const char* routine = "read_qmmm_namelist";
    if (t.TCPB != 0)
        kestro_bomb(routine,
                    "Code was compiled without TCPB (client to communicate with TeraChem) "
                    "support. Please change qm_theory",
                    "(qm_theory = 'TCPB')");
    if (t.XTB != 0)
        kestro_bomb(routine, "Code was compiled without XTB support. Please change qm_theory",
                    "(qm_theory = 'XTB')");
    if (t.DFTBPLUS != 0)
        kestro_bomb(routine, "Code was compiled without DFTBPLUS support. Please change qm_theory",
                    "(qm_theory = 'DFTBPLUS')");
}

// What the range table cannot hold: bounds set by another key. The table's rows of every key
// were met when the group was read (check_ranges).
void range_checks(const Qmmm_keys& k, const qmmm_qmtheorymodule::Qmtheorytype& t) {
    // The flags in t must match k.qm_theory, because the tests use the flags and the messages
    // quote the name.
    const char* routine = "read_qmmm_namelist";
    // This counts all five outside engines, although engines_not_built has already ended a run
    // that asks for one of the last three.
    const bool outside_engine =
        t.EXTERN != 0 || t.ZARKU != 0 || t.TCPB != 0 || t.XTB != 0 || t.DFTBPLUS != 0;
    // The built-in methods, DFTB and SEBOMD are closed-shell.
    if (k.spin != 1 && !outside_engine) {
        // A blank name means the default method. The message then names PM3, so that a user who
        // gave nothing but spin can see what it clashes with.
        const std::string_view given = trim(k.qm_theory.view());
        const std::string theory = given.empty() ? "the default qm_theory (PM3)"
                                                 : "qm_theory = '" + std::string(given) + "'";
        kestro_bomb(routine,
                    "QMMM: spin = " + std::to_string(k.spin) +
                        " needs a qm_theory of EXTERN or ZARKU; " + theory +
                        " takes spin = 1 only.",
                    "Set spin = 1, or choose an outside QM method.");
    }
    // The product of three limits of 1e8 overflows even 64 bits; it is formed in double (exact
    // below 2^53) and capped.
    const double kmax = static_cast<double>(k.kmaxqx) * k.kmaxqy * k.kmaxqz;
    // With the default limits of 8 the product is 512 and the default ksqmaxq of 100 passes.
    // Lowering all three limits to 4 gives 64, and the same 100 is refused until it is lowered
    // too.
    if (k.ksqmaxq > kmax)
        kestro_bomb(routine,
                    "QMMM: ksqmaxq = " + std::to_string(k.ksqmaxq) +
                        " is more than kmaxqx x kmaxqy x kmaxqz = " + std::to_string(k.kmaxqx) +
                        " x " + std::to_string(k.kmaxqy) + " x " + std::to_string(k.kmaxqz) + ".",
                    "Lower ksqmaxq or raise kmaxqx, kmaxqy and kmaxqz.");
    // The CM3 charges are the DFTB method's; the other methods fill no such table.
    if (k.dftb_chg == 1 && t.DFTB == 0) {
        const std::string_view given = trim(k.qm_theory.view());
        const std::string theory = given.empty() ? "the default qm_theory (PM3)"
                                                 : "qm_theory = '" + std::string(given) + "'";
        kestro_bomb(routine,
                    "QMMM: dftb_chg = 1 asks for the CM3 charges of a DFTB run; " + theory +
                        " has none.",
                    "Set dftb_chg = 0 (Mulliken charges), or qm_theory = 'DFTB'.");
    }
    // Stored here because computed_settings does not copy it; without this line the key would have
    // no effect.
    qmmm_nml.chg_lambda = k.chg_lambda;
}

// Prints and goes on; the run is not stopped. The caller asks for it on the option-file road
// alone, so library callers get no such text.
void qmgb_debug_warning() {
    const char* first =
        "QMMM: ------------------------------ WARNING --------------------------------";
    for (const char* line :
         {first, "QMMM: qmgb = 3 is designed for debugging purposes only. It gives GB",
          "QMMM:          energies based on gas phase QM Mulliken charges. These charges",
          "QMMM:          are NOT consistent with the GB field felt by the QM region and",
          "QMMM:          so any gradients calculated using this approach will",
          "QMMM:          NOT BE ACCURATE.", "QMMM:          This option is really designed for:",
          "QMMM:                SINGLE POINT ENERGY EVALUATIONS ONLY", first})
        units::write_list(out, {line});
}

// Derives the switches from the method flags, so it needs setqmtheorytype to have run.
void method_switches(const Qmmm_keys& k, const qmmm_qmtheorymodule::Qmtheorytype& t) {
    auto& s = qmmm_struct;
    // The flags are joined as integers, and one non-zero flag is enough. PDDG_PM3 turns on both
    // this switch and the next, PM3 this one alone and PDDG_MNDO the next alone.
    s.core_core_switch_1 = (t.PM3 | t.AM1 | t.AM1_D | t.PDDG_PM3 | t.PM3_CARB1 | t.RM1 |
                            t.PDDG_PM3_08 | t.PM3_ZNB) != 0
                               ? 1
                               : 0;
    s.core_core_switch_2 = (t.PDDG_PM3 | t.PDDG_MNDO | t.PDDG_PM3_08) != 0 ? 1 : 0;
    // Cleared first because the record outlives a call, and a value from an earlier setup would
    // otherwise remain when qmmm_int is neither 3 nor 4.
    s.pair_types_in_use = 0;
    if (k.qmmm_int == 3 || k.qmmm_int == 4) {
        if (t.PM3 == 0)
            kestro_bomb("read_qmmm_namelist",
                        "qmmm_int == 3/4 (Modified QM-MM interface) but qm_theory /= PM3.",
                        "qmmm_int == 3/4 is only supported along with PM3 Hamiltonian.");
        s.pair_types_in_use = 1;
    }
}

// Copies keys to the stored settings and reduces several of them to 0 or 1. It has to run after
// the caller has applied the switches forced by DFTB, idc and igb to k, since it takes k as final.
// file_road decides about some of the messages and never about a value.
void computed_settings(Qmmm_keys& k, const qmmm_qmtheorymodule::Qmtheorytype& t,
                       std::int32_t use_pme, std::int32_t ntb, std::int32_t external_qmcharge,
                       bool file_road) {
    auto& n = qmmm_nml;
    // Under the adaptive scheme the charge belongs to the region chosen by the caller, so the key
    // is ignored.
    n.qmcharge = k.abfqmmm == 1 ? external_qmcharge : k.qmcharge;
    n.spin = k.spin;
    n.verbosity = k.verbosity;
    n.itrmax = k.itrmax;
    n.qmshake = k.qmshake;
    n.pseudo_diag_criteria = k.pseudo_diag_criteria;
    // Asking for analytical derivatives is not enough: with MNDO_D or AM1_D the setting falls to 0
    // without a message.
    n.qmqm_analyt = k.qmqmdx == 1 && t.MNDO_D == 0 && t.AM1_D == 0 ? 1 : 0;
    n.tight_p_conv = k.tight_p_conv == 1 ? 1 : 0;
    // A very tight criterion draws a warning but is kept as given.
    if (k.scfconv < 1.0e-12) {
        units::write(out, "(' QMMM: WARNING - SCF Conv = ',g8.2)", {k.scfconv});
        units::write_list(out,
                          {"QMMM:           There is a risk of convergence problems when the"});
        units::write_list(out,
                          {"QMMM:           requested convergence is less than 1.0D-12 kcal/mol."});
    }
    n.scfconv = k.scfconv;
    // For scfconv 1.0e-8 this is 0.05 * 1.0e-4 = 5.0e-6, or 1.0e-8 itself with tight_p_conv. It
    // reads the stored values, so both have to be set above.
    n.density_conv = n.tight_p_conv != 0 ? n.scfconv : 0.05 * std::sqrt(n.scfconv);
    n.printcharges = k.printcharges == 1 ? 1 : 0;
    n.errconv = k.errconv;
    n.ndiis_matrices = k.ndiis_matrices;
    n.ndiis_attempts = k.ndiis_attempts;
    n.printbondorders = k.printbondorders == 1 ? 1 : 0;
    n.printdipole = k.printdipole;
    n.print_eigenvalues = k.print_eigenvalues;
    n.peptide_corr = k.peptide_corr != 0 ? 1 : 0;
    // Storage is turned off for qmmm_int 0 and 5 even when the key asks for it.
    n.qmmmrij_incore = k.qmmmrij_incore != 0 && k.qmmm_int != 0 && k.qmmm_int != 5 ? 1 : 0;
    // A qmqmdx of 2 also overrides the request to keep the repulsion integrals in memory.
    n.qmqm_erep_incore = k.qmqm_erep_incore != 0 && k.qmqmdx != 2 ? 1 : 0;
    n.allow_pseudo_diag = k.pseudo_diag == 1 ? 1 : 0;
    n.kmaxqx = k.kmaxqx;
    n.kmaxqy = k.kmaxqy;
    n.kmaxqz = k.kmaxqz;
    n.ksqmaxq = k.ksqmaxq;
    n.kappa = k.kappa;
    // The Ewald keys count only for a periodic run with PME. Elsewhere both become 0 without a
    // message, which is why a default of 1 does no harm in vacuum.
    if (ntb != 0 && use_pme != 0) {
        n.qm_ewald = k.qm_ewald;
        // PME is a way to do the Ewald sum, so it cannot stay on when the sum itself is off.
        n.qm_pme = k.qm_ewald > 0 && k.qm_pme > 0 ? 1 : 0;
    } else {
        n.qm_ewald = 0;
        n.qm_pme = 0;
    }
    n.qmmm_int = k.qmmm_int;
    n.writepdb = k.writepdb != 0 ? 1 : 0;
    n.adjust_q = k.adjust_q;
    // Mechanical embedding overrides settings made above and the cut-off stored earlier by the
    // caller, so this block must stay after them. With the Ewald sum switched off here, the later
    // checks that refuse qm_ewald also pass.
    if (n.qmmm_int == 5) {
        if (file_road)
            units::write(out, "(a)", {"QMMM: Mechanical embedding in use"});
        if (n.qm_pme != 0) {
            if (file_road) {
                units::write_list(out, {"QMMM: WARNING"});
                units::write_list(out, {"QMMM: Switching off QM PME"});
            }
            n.qm_pme = 0;
        }
        if (n.qm_ewald > 0) {
            if (file_road) {
                units::write(out, "(a)", {"QMMM: WARNING"});
                units::write(out, "(a)", {"QMMM: Switching off QM Ewald"});
            }
            n.qm_ewald = 0;
        }
        n.adjust_q = 0;
        // The squared cut-off is stored separately and must change together with the cut-off.
        n.qmcut = 0.1;
        n.qmcut2 = 0.1 * 0.1;
    }
    n.idc = k.idc;
    n.divpb = k.divpb;
    n.r_switch_lo = k.r_switch_lo;
    n.r_switch_hi = k.r_switch_hi;
    n.qmmm_switch = k.qmmm_switch == 1 ? 1 : 0;
}

// Tests the stored settings and not the keys, as a key may ask for something that has been
// switched off since. For instance qmgb keeps its default of 2 with igb = 0, but the stored value
// is 0 and raises no complaint.
void consistency_checks(const Qmmm_keys& k, std::int32_t igb, std::int32_t ntb) {
    const auto& n = qmmm_nml;
    const auto& t = n.qmtheory;
    const char* r = "read_qmmm_nm_and_alloc";
    // igb = 6 is vacuum computed by the generalized Born code, which leaves out other pairs than
    // the plain pair list of igb = 0 does under mechanical embedding.
    if (igb == 6 && n.qmmm_int == 5)
        kestro_bomb(r,
                    "Mechanical embedding (qmmm_int = 5) in vacuum runs with igb = 0 and ntb = 0; "
                    "igb = 6 computes vacuum through the generalized Born code, which mechanical "
                    "embedding does not support.",
                    "Give igb = 0 (with ntb = 0 and a long cut) for mechanical embedding in "
                    "vacuum, or qmmm_int = 1 with igb = 6.");
    if (igb > 0 && igb != 6 && n.qmmm_int == 5)
        kestro_bomb(r,
                    "Mechanical embedding (qmmm_int = 5) is not built with generalized Born "
                    "(igb = " +
                        std::to_string(igb) + ").",
                    "Use qmmm_int = 1 with GB, or igb = 0 in vacuum for mechanical embedding.");
    // Without QM-MM electrostatics the QM charges have no MM images for the Ewald sum to add.
    if (n.qmmm_int == 0 && n.qm_ewald > 0)
        kestro_bomb(r,
                    "qm_ewald = " + std::to_string(n.qm_ewald) +
                        " asks for the Ewald sum of the QM-MM electrostatics, which qmmm_int = 0 "
                        "leaves out.",
                    "Set qm_ewald = 0 with qmmm_int = 0, or qmmm_int = 1 to 4.");
    if (n.fock_predict > 0 && n.density_predict > 0)
        kestro_bomb(r, "Fock matrix and Density matrix prediction are mutually exclusive.",
                    "Cannot have fock_predict > 0 and density_predict > 0");
    // The tolerance of 1.0e-6 leaves room for coefficients such as 2.4, -1.2, -0.8 and 0.6, which
    // have no exact binary form. The sum matters only when fock_predict is 1.
    const double sum = n.fockp_d1 + n.fockp_d2 + n.fockp_d3 + n.fockp_d4;
    if (n.fock_predict == 1 && std::abs(1.0 - sum) > 1.0e-6) {
        units::write_list(
            out, {"QMMM: Failure, fockp_d1 to d4 must sum to 1.0d0 - current sum is", sum});
        kestro_bomb(r, "Fock matrix prediction coefficients do not sum to 1.0.",
                    "adjust fockp_d1 to fockp_d4 so that they sum to 1.0.");
    }
    // In a run with igb 0 or 6 the stored qmgb is already 0, so this concerns nearest solvent
    // together with a real GB model.
    if (n.qmgb > 0 && n.vsolv > 0)
        kestro_bomb(r, "Nearest QM solvent and qmgb are mutually exclusive.",
                    "Cannot have nearest_qm_solvent > 0 and qmgb > 0");
    // Each refusal below names one setting that does not go with idc. The warnings after them are
    // printed only when none applied.
    if (n.idc > 0) {
        if (ntb != 0)
            kestro_bomb(r, "idc /= 0 (Divcon on) but periodic boundaries are in use.",
                        "Periodic boundaries are currently only supported when idc == 0");
        if (n.qmgb != 0)
            kestro_bomb(r, "idc /= 0 (Divcon on) but qmgb/=0. QMMM GB is currently",
                        "only supported when idc == 0");
        if (n.peptide_corr != 0)
            kestro_bomb(r, "idc /= 0 (Divcon on) but peptide_corr /= 0.",
                        "Peptide correction for divcon is handled by the divcon.in file. Set "
                        "peptide_corr = 0 to proceed.");
        if (n.printcharges != 0)
            kestro_bomb(r, "idc /= 0 (Divcon on) but printcharges /= 0.",
                        "Printcharges is not available with idc > 0.");
        if (n.vsolv > 0)
            kestro_bomb(r, "Nearest QM solvent is not available with idc>0.",
                        "Cannot have nearest_qm_solvent > 0 and idc > 0");
        units::write(out, "(a)", {"|QMMM: WARNING DIVCON IN USE"});
        units::write(out, "(a)",
                     {"|QMMM: qm_theory IS IGNORED WHEN USING DIVCON - QM HAMILTONIAN MUST BE "
                      "SELECTED"});
        units::write(out, "(a)", {"|QMMM: IN DIVCON.IN FILE."});
    }
    // For DFTB and PM6 a peptide correction is refused and not quietly dropped, so the user knows
    // it was not applied.
    if (t.DFTB != 0) {
        if (n.peptide_corr != 0)
            kestro_bomb(r, "qm_theory=DFTB but peptide_corr /= 0.",
                        "Peptide correction is not available, or required for  DFTB. Set "
                        "peptide_corr = 0 to proceed.");
    } else if (t.PM6 != 0 && n.peptide_corr != 0) {
        kestro_bomb(r, "qm_theory=PM6 but peptide_corr /= 0.",
                    "Peptide correction is not available for PM6. Set peptide_corr = 0 to "
                    "proceed.");
    }
    if (t.EXTERN != 0) {
        // qm_ewald is 1 by default, so a periodic PME run with an outside program needs qm_ewald =
        // 0 in its input, unless mechanical embedding has already cleared it.
        if (n.qm_ewald != 0)
            kestro_bomb(r, "qm_theory=EXTERN but qm_ewald /= 0.",
                        "The external interface does not currently support EWALD or PME.");
        if (n.qmgb != 0)
            kestro_bomb(r, "qm_theory=EXTERN but qmgb /= 0.",
                        "The external interface does not currently support Generalized Born.");
    } else if (t.ZARKU != 0) {
        // Its QM charges never reach the QM Ewald tables; qm_ewald 1 is the default in a box.
        if (n.qm_ewald != 0)
            kestro_bomb(r, "qm_theory=ZARKU but qm_ewald /= 0.",
                        "The Zarku interface does not currently support EWALD or PME: set "
                        "qm_ewald = 0 in &qmmm (in a periodic box 1 is its default).");
        if (n.qmgb != 0)
            kestro_bomb(r, "qm_theory=ZARKU but qmgb /= 0.",
                        "The Zarku interface does not currently support Generalized Born.");
    }
    (void)k;
}

} // namespace

// Set by read_group alone, so it stays false in a process that has passed its options through the
// library road.
bool qmmm_group_found() {
    return group_found;
}

// Carries out the numbered steps in an order that matters: method before atoms, atoms before
// sizes, forced switches before stored settings, and the cross-checks at the end. It may be called
// again in the same process, so counts and lists left by an earlier call are reset on the way. ih,
// ix and x must stay alive during the call because the topology is a view of them.
void read_qmmm_nm_and_alloc(std::int32_t igb, std::span<const Word4> ih,
                            std::span<const std::int32_t> ix, std::span<const double> x, double cut,
                            std::int32_t use_pme, std::int32_t ntb, std::int32_t external_selection,
                            std::span<const std::int32_t> external_qm_mask,
                            std::int32_t external_qmcharge, std::int32_t from_option_file,
                            const qmmm_module::Qmmm_input_options& options) {
    auto& n = qmmm_nml;
    auto& s = qmmm_struct;
    const bool file_road = from_option_file != 0;
    const Topology t = topology(ih, ix, x);

    // 1-3: defaults, then the caller's values.
    const auto keys = std::make_unique<Qmmm_keys>();
    // The key set lives on the heap because its masks of 8192 characters and its atom list make it
    // large for a stack frame.
    Qmmm_keys& k = *keys;
    key_defaults(k, cut);
    if (file_road)
        read_group(k);
    else
        keys_from_record(k, options);
    // Both roads pass through here before the first use of a value, so the later steps can rely on
    // the ranges.
    check_ranges(k);

    // 4-7: method, parameter file, OPNQ switch, engines not in this build.
    qmmm_qmtheorymodule::checkretiredqmtheoryinputoption(k.qmtheory);
    // Fills the method flags that almost each later step branches on, starting with
    // engines_not_built.
    qmmm_qmtheorymodule::setqmtheorytype(n.qmtheory, k.qm_theory.view());
    parameterreader::readparameterfile(k.parameter_file.view());
    qmmm_module::qmmm_opnq.useopnq = k.qxd;
    engines_not_built(n.qmtheory);

    // 8: the QM atoms; the first adaptive pass ends once its regions are stored.
    if (select_qm_atoms(k, t, {external_selection, external_qm_mask, from_option_file}))
        return;

    // 9-10: the QM list checked and sorted; variable QM solvent.
    s.nlink = 0;
    // A first value without link atoms, so that a count from an earlier call cannot linger.
    s.nquant_plus_nlink = s.nquant;
    // SEBOMD may go on without a selected atom; for the other methods an empty region ends the
    // run.
    if (n.qmtheory.SEBOMD == 0 && s.nquant == 0) {
        // An empty selection is the mask's fault, or the group's when it names no atom at all.
        // The mask as given: its evaluation ends it with ';'.
        std::string mask = k.qmmask.str();
        if (mask.ends_with(';'))
            mask.pop_back();
        units::write_line(out, "");
        units::write_line(out, k.qmmask.blank()
                                   ? " Error: the qmmm group selects no QM atom: give qmmask or "
                                     "iqmatoms"
                                   : " Error: qmmask '" + mask + "' selects no atom of " +
                                         std::to_string(t.natom));
        mexit(out, 1);
    }
    if (n.qmtheory.SEBOMD == 0) {
        // The list is checked before it is sorted, and the count is tested against the fixed size
        // of the list before the sort relies on it.
        qmmm_module::validate_qm_atoms(k.iqmatoms, s.nquant, t.natom);
        int_legal_range("QMMM: (number of quantum atoms) ", s.nquant, 1,
                        qmmm_module::max_quantum_atoms);
        qmmm_module::qmsort(k.iqmatoms, s.nquant);
    }
    // Stored for the check against qmgb at the end.
    n.vsolv = k.vsolv;
    if (k.vsolv > 0) {
        qmmm_vsolv_module::read_vsolv_nml(qmmm_module::qmmm_vsolv, t.nres);
        qmmm_vsolv_module::check_vsolv_centres(qmmm_module::qmmm_vsolv, t.natom);
        // Comes after the sort and receives both the atom list and the count. The count is then
        // held against the limit a second time and nquant_plus_nlink is taken from it anew, since
        // solvent molecules may enlarge the region.
        qmmm_vsolv_module::qmmm_vsolv_setup(qmmm_module::qmmm_vsolv, s.nquant,
                                            qmmm_module::max_quantum_atoms, k.iqmatoms, t.nres,
                                            t.labels, t.ipres);
        int_legal_range("QMMM: (number of quantum atoms) ", s.nquant, 1,
                        qmmm_module::max_quantum_atoms);
        s.nquant_plus_nlink = s.nquant;
    }

    // 11-16: ranges, DFTB settings, cut-offs and links, forced switches, GB, method flags.
    range_checks(k, n.qmtheory);
    // Trailing blanks are ignored; apart from them the text must be exactly NONE to skip the
    // check.
    if (trim_right(k.dftb_3rd_order.view()) != "NONE")
        qm2_dftb_3rd_order::check_dftb_3rd_order();
    n.dftb_3rd_order = k.dftb_3rd_order;
    n.dftb_slko_path = k.dftb_slko_path;
    n.dftb_maxiter = k.dftb_maxiter;
    n.dftb_disper = k.dftb_disper;
    n.dftb_chg = k.dftb_chg;
    n.dftb_telec = k.dftb_telec;
    n.dftb_telec_step = k.dftb_telec_step;
    // Asking for DFTB charges implies printing them. This has to happen before computed_settings
    // copies printcharges.
    if (k.dftb_chg > 0)
        k.printcharges = 1;
    // Stored before computed_settings, which replaces both values under mechanical embedding.
    // Moved after it, these two lines would undo that.
    n.qmcut = k.qmcut;
    n.qmcut2 = k.qmcut * k.qmcut;
    n.lnk_dis = k.lnk_dis;
    n.lnk_atomic_no = k.lnk_atomic_no;
    n.lnk_method = k.lnk_method;
    // DFTB overrides what the user gave for these keys, without a message. The key set is changed
    // and not the stored record, so computed_settings derives its values from the forced ones.
    if (n.qmtheory.DFTB != 0) {
        k.qmmmrij_incore = k.qmqm_erep_incore = k.pseudo_diag = 0;
        k.qmqmdx = 1;
    }
    if (k.idc != 0)
        k.qmmmrij_incore = k.qmqm_erep_incore = k.pseudo_diag = 0;
    // With igb 0 or 6 there is no GB continuum, so the key is cleared. The debugging warning is
    // reached only when a GB model is in use.
    if (igb == 0 || igb == 6)
        k.qmgb = 0;
    else if (k.qmgb == 3 && file_road)
        qmgb_debug_warning();
    n.qmgb = k.qmgb;
    method_switches(k, n.qmtheory);

    // 17-19: stored settings.
    computed_settings(k, n.qmtheory, use_pme, ntb, external_qmcharge, file_road);
    // Equal distances are accepted. Giving r_switch_lo = 9 alone in a run with cut 8 ends here,
    // because the upper distance is still 8.
    if (k.r_switch_hi - k.r_switch_lo < 0)
        kestro_bomb("read_qmmm_namelist", "r_switch_hi is smaller than r_switch_lo!",
                    "please try a different set.");
    // Uses the stored values, so it must follow computed_settings, which may have cleared
    // qm_ewald. The tests are narrow: without DFTB, a qm_ewald of 2 with a qmgb of 1 leaves the
    // flag at 0.
    qmmm_module::qm2_struct.mulliken_in_scf =
        n.qm_ewald == 1 || n.qmgb > 1 || n.qmtheory.DFTB != 0 ? 1 : 0;

    // 20-22: records sized for this QM region and filled. Lists sized by an earlier pass's
    // count are made afresh so a larger region never writes past them.
    n.nquant = s.nquant;
    s.natom = t.natom;
    // The old lists go before the new ones are made. The counts in n and s are set just above, as
    // allocate_qmmm takes its sizes from these records.
    qmmm_nml_module::delete_qmmm_nml_type(n);
    for (Allocatable<std::int32_t>* list :
         {&s.qm_atom_number_list, &s.qm_atomic_number_list, &s.qm_mm_pair_list})
        list->release();
    s.qm_topology_charges.release();
    qmmm_module::qmmm_scratch.real_per_atom.release();
    qmmm_module::qmmm_scratch.int_per_atom.release();
    qmmm_module::allocate_qmmm(n, s, t.natom);
    // Copies the chosen atoms only and not the whole fixed-size key array; it needs the allocation
    // just made.
    std::copy_n(k.iqmatoms.begin(), s.nquant, n.iqmatoms->begin());
    if (n.divpb == 1) {
        auto& list = qmmm_module::qmmm_div.all_atom_numbers;
        list.release();
        // There are 100 slots more than atoms, and the loop below fills the first natom of them,
        // counting from 1.
        if (!list.allocate(std::int64_t{t.natom} + 100))
            aass("ier == 0", "qmmm_read_and_alloc", __LINE__);
        for (std::int32_t i = 1; i <= t.natom; ++i)
            list(i) = atomic_number_of(t, i);
    }
    // Runs once the lists exist and the link-atom settings are stored.
    fill_qm_region(t);

    // 23-24.
    n.diag_routine = k.diag_routine;
    // The prediction settings must be in the record before consistency_checks, which reads them
    // there and not from the keys.
    n.density_predict = k.density_predict;
    n.fock_predict = k.fock_predict;
    n.fockp_d1 = k.fockp_d1;
    n.fockp_d2 = k.fockp_d2;
    n.fockp_d3 = k.fockp_d3;
    n.fockp_d4 = k.fockp_d4;
    n.damp = k.damp;
    n.vshift = k.vshift;
    consistency_checks(k, igb, ntb);
}

} // namespace kestro::qmmm_read_and_alloc
