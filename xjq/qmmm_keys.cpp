/*
 * Binds the QM/MM option names to the fields of one key set and fills that set from defaults or
 * from a caller's record. key_defaults comes first; then either the group made by qmmm_group is
 * read from the option file, or keys_from_record copies the record over the defaults. A new key
 * needs a field in the key set and a binding here, and a line in the copy if library callers are
 * to set it.
 */
#include "xjq/qmmm_keys.h"

#include <algorithm>
#include <span>

namespace kestro::qmmm_read_and_alloc {

// The switch range follows the MM cut-off passed in and not a qmcut read later: with cut 8 it is 6
// to 8, and a qmcut of 10 in the option file leaves it there. With cut 1.5 it is 0 to 1.5.
void key_defaults(Qmmm_keys& k, double cut) {
    // Everything goes back to the initial values of the fields first, so nothing from an earlier
    // use of k survives.
    k = Qmmm_keys{};
    k.qmcut = cut;
    // A cut-off of 2 A or less starts the switch at 0, not at a distance below it.
    k.r_switch_lo = std::max(cut - 2.0, 0.0);
    k.r_switch_hi = cut;
}

// The group refers to the fields of k, and reading it writes straight into them, so k has to
// outlive the group. The strings are the names users write in the option file; renaming a field
// does not rename its key, and changing a string breaks existing input.
option_group::Group qmmm_group(Qmmm_keys& k) {
    option_group::Group g("qmmm");
    // iqmatoms is bound as a whole array and qxd as a logical, though its field is an integer; the
    // other keys are bound by the type of their field.
    g.add("qmcut", k.qmcut)
        .add_array("iqmatoms", std::span(k.iqmatoms))
        .add("qmmask", k.qmmask)
        .add("qmgb", k.qmgb)
        .add("qm_theory", k.qm_theory)
        .add("qmtheory", k.qmtheory)
        .add("qmcharge", k.qmcharge)
        .add("qmqmdx", k.qmqmdx)
        .add("verbosity", k.verbosity)
        .add("tight_p_conv", k.tight_p_conv)
        .add("scfconv", k.scfconv)
        .add("errconv", k.errconv)
        .add("ndiis_matrices", k.ndiis_matrices)
        .add("ndiis_attempts", k.ndiis_attempts)
        .add("parameter_file", k.parameter_file)
        .add_logical("qxd", k.qxd)
        .add("printcharges", k.printcharges)
        .add("printdipole", k.printdipole)
        .add("print_eigenvalues", k.print_eigenvalues)
        .add("peptide_corr", k.peptide_corr)
        .add("itrmax", k.itrmax)
        .add("qmshake", k.qmshake)
        .add("qmqm_erep_incore", k.qmqm_erep_incore)
        .add("qmmmrij_incore", k.qmmmrij_incore)
        .add("lnk_dis", k.lnk_dis)
        .add("lnk_atomic_no", k.lnk_atomic_no)
        .add("lnk_method", k.lnk_method)
        .add("spin", k.spin)
        .add("pseudo_diag", k.pseudo_diag)
        .add("pseudo_diag_criteria", k.pseudo_diag_criteria)
        .add("qm_ewald", k.qm_ewald)
        .add("qm_pme", k.qm_pme)
        .add("kmaxqx", k.kmaxqx)
        .add("kmaxqy", k.kmaxqy)
        .add("kmaxqz", k.kmaxqz)
        .add("ksqmaxq", k.ksqmaxq)
        .add("kappa", k.kappa)
        .add("writepdb", k.writepdb)
        .add("qmmm_int", k.qmmm_int)
        .add("adjust_q", k.adjust_q)
        .add("diag_routine", k.diag_routine)
        .add("density_predict", k.density_predict)
        .add("fock_predict", k.fock_predict)
        .add("fockp_d1", k.fockp_d1)
        .add("fockp_d2", k.fockp_d2)
        .add("fockp_d3", k.fockp_d3)
        .add("fockp_d4", k.fockp_d4)
        .add("idc", k.idc)
        .add("divpb", k.divpb)
        .add("dftb_maxiter", k.dftb_maxiter)
        .add("dftb_disper", k.dftb_disper)
        .add("dftb_3rd_order", k.dftb_3rd_order)
        .add("dftb_slko_path", k.dftb_slko_path)
        .add("dftb_chg", k.dftb_chg)
        .add("dftb_telec", k.dftb_telec)
        .add("dftb_telec_step", k.dftb_telec_step)
        .add("printbondorders", k.printbondorders)
        .add("qmmm_switch", k.qmmm_switch)
        .add("r_switch_lo", k.r_switch_lo)
        .add("r_switch_hi", k.r_switch_hi)
        .add("damp", k.damp)
        .add("vshift", k.vshift)
        .add("chg_lambda", k.chg_lambda)
        .add("vsolv", k.vsolv)
        .add("abfqmmm", k.abfqmmm)
        .add("r_core_in", k.r_core_in)
        .add("r_core_out", k.r_core_out)
        .add("r_buffer_in", k.r_buffer_in)
        .add("r_buffer_out", k.r_buffer_out)
        .add("r_qm_in", k.r_qm_in)
        .add("r_qm_out", k.r_qm_out)
        .add("coremask", k.coremask)
        .add("buffermask", k.buffermask)
        .add("cut_bond_list_file", k.cut_bond_list_file)
        .add("oxidation_number_list_file", k.oxidation_number_list_file)
        .add("mom_cons_type", k.mom_cons_type)
        .add("mom_cons_region", k.mom_cons_region)
        .add("fix_atom_list", k.fix_atom_list)
        .add("solvent_atom_number", k.solvent_atom_number)
        .add("selection_type", k.selection_type)
        .add("center_type", k.center_type)
        .add("initial_selection_type", k.initial_selection_type)
        .add("corecharge", k.corecharge)
        .add("buffercharge", k.buffercharge)
        .add("max_bonds_per_atom", k.max_bonds_per_atom)
        .add("n_max_recursive", k.n_max_recursive)
        .add("min_heavy_mass", k.min_heavy_mass)
        .add("gamma_ln_qm", k.gamma_ln_qm)
        .add("read_idrst_file", k.read_idrst_file)
        .add("ntwidrst", k.ntwidrst)
        .add("write_idrst_file", k.write_idrst_file)
        .add("ntwpdb", k.ntwpdb)
        .add("pdb_file", k.pdb_file)
        .add("ext_qmmask_subset", k.ext_qmmask_subset)
        .add("ext_coremask_subset", k.ext_coremask_subset)
        .add("ext_buffermask_subset", k.ext_buffermask_subset)
        .add("centermask", k.centermask)
        .add("hot_spot", k.hot_spot);
    return g;
}

// The copy is unconditional and does not ask whether the caller meant to set a value. The cut-off
// and the two switch distances that key_defaults derived are therefore replaced too, and the
// record has to carry usable values for them.
void keys_from_record(Qmmm_keys& k, const qmmm_module::Qmmm_input_options& o) {
    k.qmcut = o.qmcut;
    // The length is taken from the record's array, so that array may not be longer than the one in
    // the key set.
    std::copy(std::begin(o.iqmatoms), std::end(o.iqmatoms), k.iqmatoms.begin());
    k.qmmask = o.qmmask;
    k.qmgb = o.qmgb;
    // The method travels as a name. The numeric qmtheory key is not copied and keeps its initial
    // value, as do parameter_file and qxd.
    k.qm_theory = o.qm_theory;
    k.qmcharge = o.qmcharge;
    k.qmqmdx = o.qmqmdx;
    k.verbosity = o.verbosity;
    k.tight_p_conv = o.tight_p_conv;
    k.scfconv = o.scfconv;
    k.errconv = o.errconv;
    k.ndiis_matrices = o.ndiis_matrices;
    k.ndiis_attempts = o.ndiis_attempts;
    k.printcharges = o.printcharges;
    k.printdipole = o.printdipole;
    k.print_eigenvalues = o.print_eigenvalues;
    k.peptide_corr = o.peptide_corr;
    k.itrmax = o.itrmax;
    k.qmshake = o.qmshake;
    k.qmqm_erep_incore = o.qmqm_erep_incore;
    k.qmmmrij_incore = o.qmmmrij_incore;
    k.lnk_dis = o.lnk_dis;
    k.lnk_atomic_no = o.lnk_atomic_no;
    k.lnk_method = o.lnk_method;
    k.spin = o.spin;
    k.pseudo_diag = o.pseudo_diag;
    k.pseudo_diag_criteria = o.pseudo_diag_criteria;
    k.qm_ewald = o.qm_ewald;
    k.qm_pme = o.qm_pme;
    k.kmaxqx = o.kmaxqx;
    k.kmaxqy = o.kmaxqy;
    k.kmaxqz = o.kmaxqz;
    k.ksqmaxq = o.ksqmaxq;
    k.kappa = o.kappa;
    // writepdb, idc, divpb and chg_lambda have no line in this function, so a library run has them
    // at 0, 0, 0 and 1.0.
    k.qmmm_int = o.qmmm_int;
    k.adjust_q = o.adjust_q;
    k.diag_routine = o.diag_routine;
    k.density_predict = o.density_predict;
    k.fock_predict = o.fock_predict;
    k.fockp_d1 = o.fockp_d1;
    k.fockp_d2 = o.fockp_d2;
    k.fockp_d3 = o.fockp_d3;
    k.fockp_d4 = o.fockp_d4;
    k.dftb_maxiter = o.dftb_maxiter;
    k.dftb_disper = o.dftb_disper;
    k.dftb_3rd_order = o.dftb_3rd_order;
    k.dftb_slko_path = o.dftb_slko_path;
    k.dftb_chg = o.dftb_chg;
    k.dftb_telec = o.dftb_telec;
    k.dftb_telec_step = o.dftb_telec_step;
    k.printbondorders = o.printbondorders;
    k.qmmm_switch = o.qmmm_switch;
    // These have to be copied along with qmcut, as the reader later refuses an upper distance
    // below the lower one.
    k.r_switch_lo = o.r_switch_lo;
    k.r_switch_hi = o.r_switch_hi;
    k.damp = o.damp;
    k.vshift = o.vshift;
    k.vsolv = o.vsolv;
    // Of the adaptive keys, the switch, the masks for core, buffer and centre, the two charges,
    // min_heavy_mass and hot_spot come from the record. The region radii stay 0 and the files and
    // selection types keep their initial values.
    k.abfqmmm = o.abfqmmm;
    k.coremask = o.coremask;
    k.buffermask = o.buffermask;
    k.corecharge = o.corecharge;
    k.buffercharge = o.buffercharge;
    k.min_heavy_mass = o.min_heavy_mass;
    k.centermask = o.centermask;
    k.hot_spot = o.hot_spot;
}

} // namespace kestro::qmmm_read_and_alloc
