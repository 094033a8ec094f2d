// Control records of the periodic electrostatics: switches, reciprocal-grid sizes and offsets,
// coefficients, erfc-table controls, induced-dipole controls and the pair-list update controls.
// Filled by the ewald option group and the topology readers, read by the option report and the
// checks. Member order is fixed.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace kestro::ewald {

struct Ewcntrl_rec {
    std::int32_t verbose = 0;
    std::int32_t netfrc = 0;
    std::int32_t ew_type = 0; // 0 particle-mesh, 1 regular Ewald
    std::int32_t vdwmeth = 0;
    std::int32_t periodic = 0; // 1 for a periodic box
    std::int32_t use_pme = 0;
    std::int32_t opt_infl = 0;
    std::int32_t ischrgd = 0;
    std::int32_t induced = 0;     // induced-dipole switch, from the topology's polarisation model
    std::int32_t polarizable = 0; // polarisation model of the reciprocal sum (polmodel)
    std::int32_t frameon = 0;
    std::int32_t chngmask = 0;
    std::int32_t scaldip = 0;
    std::int32_t fix_quad = 0;
};
static_assert(sizeof(Ewcntrl_rec) == 14 * 4);
static_assert(offsetof(Ewcntrl_rec, periodic) == 4 * 4);

struct Pme_size_rec {
    std::int32_t fft_table_size = 0;
    std::int32_t fft_work_size = 0;
    std::int32_t theta_size = 0; // natom * order
    std::int32_t q_size = 0;     // 2 * nfftdim1 * nfftdim2 * nfftdim3
    std::int32_t heap_size = 0;  // nfft1 + nfft2 + nfft3 + fft_table_size
    std::int32_t stack_size = 0;
    std::int32_t unit_word = 0; // set to 1
    std::int32_t fft_table_off = 0;
    std::int32_t prefac1_off = 0; // B-spline moduli, in x
    std::int32_t prefac2_off = 0;
    std::int32_t prefac3_off = 0;
    std::int32_t order = 0;
    std::int32_t nfft1 = 0;
    std::int32_t nfft2 = 0;
    std::int32_t nfft3 = 0;
    std::array<std::int32_t, 3> mlimit{};
};
static_assert(sizeof(Pme_size_rec) == 18 * 4);
static_assert(offsetof(Pme_size_rec, order) == 11 * 4);

struct Pme_pars_real_rec {
    double dsum_tol = 0;
    double rsum_tol = 0;
    double maxexp = 0;
    double ew_coeff = 0;
};

struct Eedctab_rec {
    std::int32_t cubic_table_off = 0;  // cubic erfc table, in x
    std::int32_t linear_table_off = 0; // linear erfc table, in x
    std::int32_t n_knots = 0;
    std::int32_t eedmeth = 0;
    std::int32_t ee_type = 0;
};
static_assert(sizeof(Eedctab_rec) == 5 * 4);

struct Tabpars_rec {
    double eedtbdns = 0;
    double erfc_arg_scale = 0; // turns a distance into the erfc argument
};

struct Inddipi_rec {
    std::int32_t maxiter = 0;
    std::int32_t indmeth = 0;
    std::int32_t irstdip = 0;
    std::int32_t nquench = 0;
    std::int32_t short_diptau = 0; // 1 when diptau < 10
};

struct Inddipr_rec {
    double diptol = 0;
    double dipmass = 0;
    double diptau = 0;
    double dipole_temp = 0;
    double damping_default = 0; // default Thole coefficient; not positive until set
};

struct Ew_upd_rec {
    std::int32_t nbflag = 0;
    std::int32_t nbtell = 0;
    std::int32_t skin_checks = 0; // skin tests since the last list build
};

struct Nogrd_flags_rec {
    std::int32_t nogrdptrs = 0;  // 1 when gridpointers != 1
    std::int32_t build_once = 0; // 1 when the cut-off exceeds a non-periodic system's extent
};
static_assert(offsetof(Nogrd_flags_rec, nogrdptrs) == 0);

inline Ewcntrl_rec ewcntrl;
inline Pme_size_rec pme_size;
inline Pme_pars_real_rec pme_pars_real;
inline Eedctab_rec eedctab;
inline Tabpars_rec tabpars;
inline Inddipi_rec inddipi;
inline Inddipr_rec inddipr;
inline Ew_upd_rec ew_upd;
inline Nogrd_flags_rec nogrd_flags;

// Largest reciprocal grid dimension: the option ranges, the grid sizing and the B-spline moduli
// all use it.
inline constexpr std::int32_t max_nfft = 500;

} // namespace kestro::ewald
