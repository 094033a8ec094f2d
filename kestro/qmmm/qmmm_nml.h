// The QM/MM options in force for the run: filled once at set-up by the QM/MM option reader and
// read by every QM/MM step afterwards.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "kestro/qmmm/qmtheory.h"
#include "lib/fixed_text.h"

namespace kestro::qmmm_nml_module {

// Logicals are 32-bit flags (0 false, 1 true).
struct Qmmm_nml_type {
    double qmcut;
    double qmcut2;
    double lnk_dis;
    double scfconv;
    double density_conv;
    double errconv;
    std::int32_t ndiis_matrices;
    std::int32_t ndiis_attempts;
    double pseudo_diag_criteria;
    std::int32_t lnk_atomic_no;
    std::int32_t lnk_method;
    std::int32_t qmgb;
    qmmm_qmtheorymodule::Qmtheorytype qmtheory;
    std::int32_t qmcharge;
    std::int32_t corecharge;
    std::int32_t buffercharge;
    std::int32_t spin;
    std::int32_t verbosity;
    std::int32_t itrmax;
    std::int32_t qmshake;
    std::int32_t kmaxqx;
    std::int32_t kmaxqy;
    std::int32_t kmaxqz;
    std::int32_t ksqmaxq;
    double kappa;
    std::int32_t qm_ewald;
    std::int32_t qmmm_int;
    std::int32_t qmmm_switch;
    double r_switch_lo;
    double r_switch_hi;
    std::int32_t adjust_q;
    std::int32_t diag_routine;
    std::int32_t density_predict;
    std::int32_t vsolv;
    std::int32_t fock_predict;
    double fockp_d1;
    double fockp_d2;
    double fockp_d3;
    double fockp_d4;
    std::int32_t idc;
    std::int32_t divpb;
    std::int32_t nquant;
    // Topology indices (from 1) of the QM atoms; empty optional while not allocated.
    std::optional<std::vector<std::int32_t>> iqmatoms;
    double chg_lambda;
    Fixed_text<256> dftb_slko_path;
    std::int32_t dftb_maxiter;
    std::int32_t dftb_disper;
    std::int32_t dftb_chg;
    std::int32_t printdipole;
    std::int32_t print_eigenvalues;
    double dftb_telec;
    double dftb_telec_step;
    Fixed_text<256> dftb_3rd_order;
    std::int32_t ifqnt;
    std::int32_t qmqm_analyt;
    std::int32_t tight_p_conv;
    std::int32_t printcharges;
    std::int32_t printbondorders;
    std::int32_t peptide_corr;
    std::int32_t qmqm_erep_incore;
    std::int32_t allow_pseudo_diag;
    std::int32_t qmmmrij_incore;
    std::int32_t writepdb;
    std::int32_t qm_pme;
    double damp;
    double vshift;
};

// Allocates iqmatoms with nquant entries (none when nquant <= 0); keeps a list already allocated.
void new_qmmm_nml_type(Qmmm_nml_type& record);
// Frees iqmatoms when allocated.
void delete_qmmm_nml_type(Qmmm_nml_type& record);
// Writes the option block to unit 6.
void print_qmmm_nml_type(const Qmmm_nml_type& record);

} // namespace kestro::qmmm_nml_module

namespace kestro::qmmm_module {

extern qmmm_nml_module::Qmmm_nml_type qmmm_nml;

} // namespace kestro::qmmm_module
