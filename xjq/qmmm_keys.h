// The keys of the QM/MM option group as one call of the option reader holds them, with their
// defaults, the group's bindings (option-file road) and the copy from the caller's option record
// (library road).
#pragma once

#include <array>
#include <cstdint>

#include "kestro/core/option_group.h"
#include "kestro/qmmm/qmmm_input_options.h"
#include "lib/fixed_text.h"

namespace kestro::qmmm_read_and_alloc {

using Mask = Fixed_text<8192>;
using Name256 = Fixed_text<256>;

// The initial values are the defaults for keys that do not depend on the run. The reader changes
// some fields after input, where one choice forces another, so a field late in the reading is not
// always what the user gave.
struct Qmmm_keys {
    // Zero is a placeholder until key_defaults puts in the MM cut-off.
    double qmcut = 0;
    std::array<std::int32_t, qmmm_module::max_quantum_atoms> iqmatoms{};
    Mask qmmask;
    // Set to 0 by the reader when igb is 0 or 6, so the default of 2 takes effect with a
    // generalized Born model only.
    std::int32_t qmgb = 2;
    Fixed_text<12> qm_theory;
    std::int32_t qmtheory = -10301;
    std::int32_t qmcharge = 0;
    std::int32_t qmqmdx = 1;
    std::int32_t verbosity = 0;
    std::int32_t tight_p_conv = 0;
    // Unless tight_p_conv is 1, the density criterion is 0.05 times the square root of this,
    // 5.0e-6 for the default.
    double scfconv = 1.0e-8;
    double errconv = 0.1;
    std::int32_t ndiis_matrices = 6;
    std::int32_t ndiis_attempts = 0;
    Fixed_text<80> parameter_file;
    std::int32_t qxd = 0;
    std::int32_t printcharges = 0;
    std::int32_t printdipole = 0;
    std::int32_t print_eigenvalues = 1;
    std::int32_t peptide_corr = 0;
    std::int32_t itrmax = 1000;
    std::int32_t qmshake = 1;
    std::int32_t qmqm_erep_incore = 1;
    std::int32_t qmmmrij_incore = 1;
    double lnk_dis = 1.09;
    std::int32_t lnk_atomic_no = 1;
    std::int32_t lnk_method = 1;
    std::int32_t spin = 1;
    std::int32_t pseudo_diag = 1;
    double pseudo_diag_criteria = 0.05;
    // A wish and not a promise: it is dropped without periodic boundaries or PME, and under
    // mechanical embedding.
    std::int32_t qm_ewald = 1;
    std::int32_t qm_pme = 1;
    std::int32_t kmaxqx = 8;
    std::int32_t kmaxqy = 8;
    std::int32_t kmaxqz = 8;
    // May not exceed kmaxqx * kmaxqy * kmaxqz, which is 512 for the defaults.
    std::int32_t ksqmaxq = 100;
    double kappa = -1.0;
    std::int32_t writepdb = 0;
    std::int32_t qmmm_int = 1;
    std::int32_t adjust_q = 2;
    std::int32_t diag_routine = 0;
    std::int32_t density_predict = 0;
    std::int32_t fock_predict = 0;
    // The four coefficients must sum to 1 within 1.0e-6 when fock_predict is 1: 2.4 - 1.2 - 0.8 +
    // 0.6 = 1.0.
    double fockp_d1 = 2.4;
    double fockp_d2 = -1.2;
    double fockp_d3 = -0.8;
    double fockp_d4 = 0.6;
    std::int32_t idc = 0;
    std::int32_t divpb = 0;
    std::int32_t dftb_maxiter = 70;
    std::int32_t dftb_disper = 0;
    // Any text other than NONE, trailing blanks aside, makes the reader run its third-order check.
    Name256 dftb_3rd_order{"NONE"};
    Name256 dftb_slko_path;
    // A value above 0 also turns printcharges on, and 1 is refused unless the method is DFTB.
    std::int32_t dftb_chg = 0;
    double dftb_telec = 0.0;
    double dftb_telec_step = 0.0;
    std::int32_t printbondorders = 0;
    std::int32_t qmmm_switch = 0;
    // Both distances are placeholders that key_defaults derives from the MM cut-off.
    double r_switch_lo = 0;
    double r_switch_hi = 0;
    double damp = 1.0;
    double vshift = 0.0;
    double chg_lambda = 1.0;
    std::int32_t vsolv = 0;
    // Adaptive QM/MM.
    std::int32_t abfqmmm = 0;
    double r_core_in = 0, r_core_out = 0;
    double r_buffer_in = 0, r_buffer_out = 0;
    double r_qm_in = 0, r_qm_out = 0;
    Mask coremask;
    Mask buffermask;
    Name256 cut_bond_list_file;
    Name256 oxidation_number_list_file;
    std::int32_t mom_cons_type = 1;
    std::int32_t mom_cons_region = 1;
    std::int32_t fix_atom_list = 0;
    std::int32_t solvent_atom_number = 3;
    std::int32_t selection_type = 1;
    std::int32_t center_type = 1;
    std::int32_t initial_selection_type = 0;
    std::int32_t corecharge = 0;
    std::int32_t buffercharge = 0;
    std::int32_t max_bonds_per_atom = 4;
    std::int32_t n_max_recursive = 10000;
    double min_heavy_mass = 4.0;
    double gamma_ln_qm = 0.0;
    Name256 read_idrst_file;
    std::int32_t ntwidrst = 0;
    Name256 write_idrst_file{"abfqmmm.idrst"};
    std::int32_t ntwpdb = 0;
    Name256 pdb_file{"abfqmmm.pdb"};
    Mask ext_qmmask_subset;
    Mask ext_coremask_subset;
    Mask ext_buffermask_subset;
    Mask centermask;
    std::int32_t hot_spot = 0;
};

// Defaults that depend on the MM cut-off.
void key_defaults(Qmmm_keys& k, double cut);

// The 98 keys of the "qmmm" group, in the reader's order.
option_group::Group qmmm_group(Qmmm_keys& k);

// Copies the keys the caller's record holds; the others keep their defaults.
void keys_from_record(Qmmm_keys& k, const qmmm_module::Qmmm_input_options& o);

} // namespace kestro::qmmm_read_and_alloc
