// The state of the SCC-DFTB method: size scalars, per-type arrays and one instance of each record
// (Slater-Koster tables, repulsive splines, the charges and types of the QM region, the working
// matrices of the SCC step, third-order, dispersion, CM3 and Broyden records). Arrays are 1-based
// and column-major (first index fastest) through the 1-based views; every array is created by
// qm2_dftb_allocate (the density matrix by qm2_dftb_allocate_slko_depn) and released by
// qm2_dftb_deallocate, and is sized once for the run's QM region.
#pragma once

#include <cstdint>

#include "kestro/core/allocatable.h"
#include "lib/fixed_text.h"

namespace kestro::qm2_dftb_module {

inline constexpr int max_table_rows = 1500;
inline constexpr int max_spline_intervals = 250;
inline constexpr int max_atomic_number_3rd = 100;

using Path = Fixed_text<1024>;

struct Sktab_structure {
    Allocatable<Path> skfile;           // (ntypes, ntypes)
    Allocatable<double> skdr;           // (ntypes, ntypes), bohr
    Allocatable<std::int32_t> skngrid;  // (ntypes, ntypes)
    Allocatable<double> skself;         // (3, ntypes): d, p, s
    Allocatable<double> skhtab, skstab; // (10, 1500, ntypes, ntypes)
};

struct Spltab_structure {
    Allocatable<std::int32_t> nspl; // (ntypes, ntypes)
    Allocatable<double> splcut;     // (ntypes, ntypes)
    Allocatable<double> splexp;     // (3, ntypes, ntypes)
    Allocatable<double> splint;     // (2, 250, ntypes, ntypes)
    Allocatable<double> splcoef;    // (6, 250, ntypes, ntypes)
};

struct Mol_structure {
    Allocatable<double> qzero;             // nndim
    Allocatable<Fixed_text<2>> sym;        // ntypes
    Allocatable<std::int32_t> is_hydrogen; // ntypes logicals
};

struct Mcharge_structure {
    Allocatable<double> qzero; // ntypes
    Allocatable<double> uhub;  // ntypes
};

struct Izp_structure {
    double nelectrons = 0;
    Allocatable<std::int32_t> izp; // nndim
};

struct Fermi_structure {
    double telec = 0;
    double telec_step = 0;
};

struct Disper_structure {
    double edisp = 0;
};

struct Ks_dftb_structure {
    Allocatable<std::int32_t> orb_ind;                      // nndim + 1
    Allocatable<double> hblock, sblock, hblock_d, sblock_d; // (9, 9)
    Allocatable<double> evec, eigmat;                       // (mdim, mdim)
    Allocatable<double> gammat, gammat3;                    // (nndim, nndim); gammat3 DFTB3
    Allocatable<double> dgammat, dgammat3;                  // (3, nndim, nndim); dgammat3 DFTB3
    Allocatable<double> ev, occ, qorb;                      // mdim
    Allocatable<double> qatom_work;                         // nndim
    Allocatable<double> hzero, szero;                       // (mdim, mdim)
    Allocatable<double> dmat;                               // (ndim, ndim), allocated late
    Allocatable<double> shift, shift_ext;                   // nndim
    Allocatable<double> shift3_a, shift3_b;                 // nndim, DFTB3
    Allocatable<double> work_a, work_b;                     // (mdim, mdim)
};

struct Dftb_3rd_order_structure {
    double gaussian_d0 = 0, gaussian_g0 = 0, gaussian_q0 = 0;
    Allocatable<double> hubbard_deriv; // 100, by atomic number
    std::int32_t do_3rd_order = 0;
    std::int32_t debug_print = 0;
};

struct Dispfile_structure {
    Allocatable<double> disp_ni0;         // ntypes
    Allocatable<double> disp_h1, disp_h2; // (ntypes, 4)
    double disp_scale = 0;
    std::int32_t disp_inp_found = 0;
    Allocatable<std::int32_t> disp_nei;              // nndim
    Allocatable<double> disp_ni, disp_hh1, disp_hh2; // nndim
};

struct Dispertmp_structure {
    Allocatable<double> disp_c6, disp_r0; // (nndim, nndim)
    double disp_const[5] = {0, 0, 0, 0, 0};
};

struct Cm3_structure {
    std::int32_t n_table = 15;
    Allocatable<double> qcm3;                         // nndim
    Allocatable<double> cm3_c, cm3_d;                 // (ntypes, ntypes)
    Allocatable<double> cm3_transfer, cm3_bond_order; // (nndim, nndim)
};

struct Broyden_strucure {
    Allocatable<double> brd_a, brd_b, brd_c, brd_d, brd_e, brd_f; // maxsiz
    Allocatable<double> brd_g, brd_h;                             // imatsz
    Allocatable<double> brd_m1, brd_m2, brd_m3;                   // (imatsz, imatsz)
    Allocatable<double> brd_last;                                 // (maxsiz, 2)
    Allocatable<double> brd_hist;                                 // (maxsiz, 2, max_brd_iter)
    Allocatable<double> brd_i, brd_j, brd_k;                      // imatsz
};

inline std::int32_t nndim = 0;
inline std::int32_t mdim = 0;
inline std::int32_t maxsiz = 0;
inline std::int32_t imatsz = 0;
inline std::int32_t max_brd_iter = 0;
inline std::int32_t ndim = 0;
// The type count the records were sized for (the QM region's type count at allocation).
inline std::int32_t ntypes = 0;
inline double log_racc = 0;
inline double dacc = 0;
inline Allocatable<std::int32_t> lmax; // ntypes
inline Allocatable<double> espin;      // ntypes
inline Allocatable<double> uhder;      // ntypes
inline double zeta = 0;
inline Allocatable<double> scr_space; // 3 mdim
inline Allocatable<double> dummy;     // (9, 9)

inline Sktab_structure sktab;
inline Spltab_structure spltab;
inline Mol_structure mol;
inline Mcharge_structure mcharge;
inline Izp_structure izp_str;
inline Fermi_structure fermi_str;
inline Disper_structure disper;
inline Ks_dftb_structure ks_struct;
inline Dftb_3rd_order_structure dftb_3rd_order_str;
inline Dispfile_structure dispfile;
inline Dispertmp_structure dispertmp;
inline Cm3_structure cm3;
inline Broyden_strucure brd_struct;

// Creates every array but the density matrix from nndim, mdim, maxsiz, imatsz, max_brd_iter
// (set by the caller) and the QM region's type count; the DFTB3 arrays only when dftb3 is
// nonzero. A failed allocation (no memory, a byte count beyond 64 bits, an array already made)
// is reported through aass and ends the run.
void qm2_dftb_allocate(std::int32_t dftb3);
// Creates the density matrix dmat, ndim x ndim.
void qm2_dftb_allocate_slko_depn();
// Releases every array; a missing one (other than the DFTB3 arrays and dmat before the orbital
// count was known) is reported through aass.
void qm2_dftb_deallocate();
// Whether any array of the records is allocated now.
bool qm2_dftb_allocated();
// The QM/MM clean-up: qm2_dftb_deallocate when the records are whole; what a load that stopped
// part-way made is released without a report.
void qm2_dftb_cleanup();

} // namespace kestro::qm2_dftb_module
