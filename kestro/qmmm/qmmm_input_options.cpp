/*
 * Puts starting values into a caller's option record, one assignment per member, so a member added
 * to the record needs a line here too or it keeps whatever its memory held.
 */
#include "kestro/qmmm/qmmm_input_options.h"

#include <algorithm>

namespace kestro::qmmm_module {

void default_qmmm_input_options(Qmmm_input_options& o) {
    o.qmcut = 9999.0;
    o.lnk_dis = 1.09;
    o.scfconv = 1.0e-8;
    o.errconv = 0.1;
    o.dftb_telec = 0.0;
    o.dftb_telec_step = 0.0;
    // The four values add up to 1: 2.4 - 1.2 - 0.8 + 0.6.
    o.fockp_d1 = 2.4;
    o.fockp_d2 = -1.2;
    o.fockp_d3 = -0.8;
    o.fockp_d4 = 0.6;
    o.damp = 1.0;
    o.vshift = 0.0;
    o.kappa = -1.0;
    o.pseudo_diag_criteria = 0.05;
    o.min_heavy_mass = 4.0;
    // The upper bound equals the default qmcut and the lower one lies 2 below it. They are plain
    // constants, so changing qmcut later does not move them.
    o.r_switch_hi = 9999.0;
    o.r_switch_lo = 9997.0;
    // The whole list is cleared because the record carries no atom count; 0 marks the unused tail.
    std::fill(std::begin(o.iqmatoms), std::end(o.iqmatoms), 0);
    o.qmgb = 0;
    o.lnk_atomic_no = 1;
    o.ndiis_matrices = 6;
    o.ndiis_attempts = 0;
    o.lnk_method = 1;
    o.qmcharge = 0;
    o.corecharge = 0;
    o.buffercharge = 0;
    o.spin = 1;
    o.qmqmdx = 1;
    o.verbosity = 0;
    o.printcharges = 0;
    o.printdipole = 0;
    o.print_eigenvalues = 1;
    o.peptide_corr = 0;
    o.itrmax = 1000;
    o.printbondorders = 0;
    o.qmshake = 1;
    o.qmmmrij_incore = 1;
    o.qmqm_erep_incore = 1;
    o.pseudo_diag = 1;
    o.qm_ewald = 1;
    o.qm_pme = 1;
    o.kmaxqx = 8;
    o.kmaxqy = 8;
    o.kmaxqz = 8;
    o.ksqmaxq = 100;
    o.qmmm_int = 1;
    o.adjust_q = 2;
    o.tight_p_conv = 0;
    o.diag_routine = 0;
    o.density_predict = 0;
    o.fock_predict = 0;
    o.vsolv = 0;
    o.dftb_maxiter = 70;
    o.dftb_disper = 0;
    o.dftb_chg = 0;
    o.abfqmmm = 0;
    o.hot_spot = 0;
    o.qmmm_switch = 0;
    std::fill(std::begin(o.core_iqmatoms), std::end(o.core_iqmatoms), 0);
    std::fill(std::begin(o.buffer_iqmatoms), std::end(o.buffer_iqmatoms), 0);
    o.qmmask = "";
    o.coremask = "";
    o.buffermask = "";
    o.centermask = "";
    o.dftb_3rd_order = "NONE";
    o.dftb_slko_path = "";
    o.qm_theory = "";
}

} // namespace kestro::qmmm_module
