// The QM/MM option record a library caller hands to the engine set-up. Its layout is shared with
// the Python binding, so member order, types and sizes are fixed and checked below.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "lib/fixed_text.h"

namespace kestro::qmmm_module {

// Longest atom list the record carries; entries past the end of a list are 0.
inline constexpr int max_quantum_atoms = 10000;

// Members run from the widest alignment to the narrowest: doubles, 32-bit integers, then texts,
// which leaves no padding between them. None has an initializer, so a record declared without
// braces holds undefined numbers until default_qmmm_input_options has run.
struct Qmmm_input_options {
    double qmcut;
    double lnk_dis;
    double scfconv;
    double errconv;
    double dftb_telec;
    double dftb_telec_step;
    double fockp_d1;
    double fockp_d2;
    double fockp_d3;
    double fockp_d4;
    double damp;
    double vshift;
    double kappa;
    double pseudo_diag_criteria;
    double min_heavy_mass;
    double r_switch_hi;
    double r_switch_lo;
    std::int32_t iqmatoms[max_quantum_atoms];
    // From here to qmmm_switch come 40 integers in a row, bytes 40136 to 40295.
    std::int32_t qmgb;
    std::int32_t lnk_atomic_no;
    std::int32_t ndiis_matrices;
    std::int32_t ndiis_attempts;
    std::int32_t lnk_method;
    std::int32_t qmcharge;
    std::int32_t corecharge;
    std::int32_t buffercharge;
    std::int32_t spin;
    std::int32_t qmqmdx;
    std::int32_t verbosity;
    std::int32_t printcharges;
    std::int32_t printdipole;
    std::int32_t print_eigenvalues;
    std::int32_t peptide_corr;
    std::int32_t itrmax;
    std::int32_t printbondorders;
    std::int32_t qmshake;
    std::int32_t qmmmrij_incore;
    std::int32_t qmqm_erep_incore;
    std::int32_t pseudo_diag;
    std::int32_t qm_ewald;
    std::int32_t qm_pme;
    std::int32_t kmaxqx;
    std::int32_t kmaxqy;
    std::int32_t kmaxqz;
    std::int32_t ksqmaxq;
    std::int32_t qmmm_int;
    std::int32_t adjust_q;
    std::int32_t tight_p_conv;
    std::int32_t diag_routine;
    std::int32_t density_predict;
    std::int32_t fock_predict;
    std::int32_t vsolv;
    std::int32_t dftb_maxiter;
    std::int32_t dftb_disper;
    std::int32_t dftb_chg;
    std::int32_t abfqmmm;
    std::int32_t hot_spot;
    std::int32_t qmmm_switch;
    std::int32_t core_iqmatoms[max_quantum_atoms];
    std::int32_t buffer_iqmatoms[max_quantum_atoms];
    // The offsets below show that a Fixed_text<N> takes exactly N bytes, with no room for a
    // separate length.
    Fixed_text<8192> qmmask;
    Fixed_text<8192> coremask;
    Fixed_text<8192> buffermask;
    Fixed_text<8192> centermask;
    Fixed_text<256> dftb_3rd_order;
    Fixed_text<256> dftb_slko_path;
    Fixed_text<12> qm_theory;
};

// Standard layout is what makes the offsetof checks below well defined.
static_assert(std::is_standard_layout_v<Qmmm_input_options>);
// Trivially copyable means the record can be passed on as plain bytes, so no member may own
// memory, as a std::string would.
static_assert(std::is_trivially_copyable_v<Qmmm_input_options>);
// The last text ends at 153576 + 12 = 153588; the doubles require a multiple of 8, which adds 4
// trailing bytes.
static_assert(sizeof(Qmmm_input_options) == 153592);
static_assert(offsetof(Qmmm_input_options, r_switch_lo) == 128);
static_assert(offsetof(Qmmm_input_options, iqmatoms) == 136);
// 17 doubles take 136 bytes and the atom list 4 * 10000, giving 40136. The checks sit where the
// member type changes, so two neighbours of the same type could trade places without failing any
// of them; keep their order by hand.
static_assert(offsetof(Qmmm_input_options, qmgb) == 40136);
static_assert(offsetof(Qmmm_input_options, qmmm_switch) == 40292);
static_assert(offsetof(Qmmm_input_options, core_iqmatoms) == 40296);
static_assert(offsetof(Qmmm_input_options, buffer_iqmatoms) == 80296);
// 80296 + 40000; each of the four masks then adds 8192.
static_assert(offsetof(Qmmm_input_options, qmmask) == 120296);
static_assert(offsetof(Qmmm_input_options, coremask) == 128488);
static_assert(offsetof(Qmmm_input_options, buffermask) == 136680);
static_assert(offsetof(Qmmm_input_options, centermask) == 144872);
static_assert(offsetof(Qmmm_input_options, dftb_3rd_order) == 153064);
static_assert(offsetof(Qmmm_input_options, dftb_slko_path) == 153320);
static_assert(offsetof(Qmmm_input_options, qm_theory) == 153576);

// Gives every field its default. The trailing alignment bytes are left as they are.
void default_qmmm_input_options(Qmmm_input_options& options);

} // namespace kestro::qmmm_module
