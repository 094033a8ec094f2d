// The 3D-RISM solver object: private copies of the solute and the solvent, the solute-solvent
// potential, the grid, the closure in use and the list of closures to solve with, the MDIIS
// accelerator, three FFT objects, its timer tree, and the work arrays of a solution. The charged
// and the uncharged solute each keep their own history of previous solutions.
//
// Work arrays stay empty until the first solve sizes the solvation box; cuv and cuvres (and
// cuvdt, cuvresdt) view the slice of their MDIIS storage at the accelerator's work vector.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "lib/fixed_text.h"
#include "rism/mdiis.h"
#include "rism/rism3d_closure.h"
#include "rism/rism3d_fft.h"
#include "rism/rism3d_grid.h"
#include "rism/rism3d_potential.h"
#include "rism/rism3d_solute.h"
#include "rism/rism3d_solvent.h"
#include "rism/rism_timer.h"
#include "rism/safemem.h"

namespace kestro::rism3d_c {

using Closure_name = Fixed_text<8>;

// The run options the solver is built from. Exactly one box: buffer and grdspc (variable) or
// boxlen and ng3 (fixed).
struct Rism3d_options {
    std::int32_t centering = 1;
    std::int32_t npropagate = 5;
    std::vector<std::string> closurelist{"KH"};
    double solvcut = 0.0; // Å
    std::int32_t mdiis_nvec = 5;
    double mdiis_del = 0.7;
    std::int32_t mdiis_method = 2;
    double mdiis_restart = 10.0;
    rism3d_potential_c::Potential_settings tree; // treeDCF ... treeCoulombN0, chargeSmear
    double asympKSpaceTolerance = -1.0;
    double ljTolerance = 0.0;
    std::optional<double> buffer;
    std::optional<std::array<double, 3>> grdspc;
    std::optional<std::array<double, 3>> boxlen;
    std::optional<std::array<std::int32_t, 3>> ng3;
    std::optional<std::string> periodicPotential;
    std::optional<std::array<double, 6>> unitCellDimensions; // Å and degrees
    double biasPotential = 0.0;
};

struct Rism3d {
    rism3d_solute_c::Rism3d_solute solute;
    rism3d_solvent_c::Rism3d_solvent solvent;
    rism3d_potential_c::Rism3d_potential potential;
    rism3d_grid_c::Rism3d_grid grid;
    rism3d_closure_c::Rism3d_closure closure;
    std::vector<Closure_name> closurelist;
    rism_timer_c::Rism_timer timer;
    rism_timer_c::Rism_timer resizeTimer;
    rism_timer_c::Rism_timer reorientTimer;
    rism_timer_c::Rism_timer cuvpropTimer;
    rism_timer_c::Rism_timer fftTimer;
    rism_timer_c::Rism_timer solveTimer;
    rism_timer_c::Rism_timer rxrismTimer;
    rism_timer_c::Rism_timer r1rismTimer;
    rism_timer_c::Rism_timer thermoTimer;
    rism_timer_c::Rism_timer forceTimer;
    rism_timer_c::Rism_timer exchemTimer;
    rism_timer_c::Rism_timer rxrismdtTimer;
    rism_timer_c::Rism_timer r1rismdtTimer;
    rism_timer_c::Rism_timer fftdtTimer;
    std::int32_t fftw_planner = 64; // FFTW_ESTIMATE until construction
    bool fft_aligned = true;
    std::int32_t fft_option = 1;
    std::int32_t verbose = 0;
    bool solutionFailed = false;
    std::int32_t* nsolution = nullptr; // nsolutionChg or nsolutionNoChg
    std::unique_ptr<std::int32_t> nsolutionChg;
    std::unique_ptr<std::int32_t> nsolutionNoChg;
    std::int32_t centering = 1;
    std::int32_t npropagate = 0;
    double buffer = 12.0;
    std::array<double, 3> boxlen{};
    std::array<std::int32_t, 3> ng3{};
    bool varbox = true;
    double asympKSpaceTolerance = 0.0;
    double ljTolerance = 0.0;
    std::int32_t mdiis_nvec = 0;
    std::int32_t mdiis_method = 0;
    mdiis_c::Mdiis mdiis;
    double mdiis_del = 0.7;
    double mdiis_restart = 0.0;
    std::int32_t mpirank = 0;
    std::int32_t mpicomm = 0;
    std::int32_t mpisize = 1;
    safemem::Tracked1<double> xvva;
    safemem::Tracked5<double>* oldcuv = nullptr; // oldcuvchg or oldcuvnochg
    safemem::Tracked5<double> oldcuvchg;         // (x, y, z, site, npropagate); 1 newest
    safemem::Tracked5<double> oldcuvnochg;
    std::span<double> cuv;               // (x, y, z, site) slice of cuvwrk
    safemem::Tracked5<double> cuvwrk;    // (x, y, z, site, mdiis_nvec)
    std::span<double> cuvres;            // (point, site) slice of cuvreswrk
    safemem::Tracked3<double> cuvreswrk; // (point, site, mdiis_nvec)
    safemem::Tracked2<double> guv;
    safemem::Tracked2<double> huv;
    safemem::Tracked3<double> electronMap;
    safemem::Tracked1<double> xvvdta;
    std::span<double> cuvdt;
    std::span<double> cuvresdt;
    safemem::Tracked5<double> cuvdtwrk;
    safemem::Tracked3<double> cuvresdtwrk;
    safemem::Tracked2<double> cuvk;
    safemem::Tracked2<double> guvdt;
    safemem::Tracked2<double> huvdt;
    rism3d_fft_c::Rism3d_fft fft;
    rism3d_fft_c::Rism3d_fft fftdt;
    rism3d_fft_c::Rism3d_fft fftdt2;
    bool periodic = false;
    std::array<double, 6> unitCellDimensions{};
    Fixed_text<255> periodicPotential;
    bool periodicAsympcorrWarned = false; // a request for tail corrections in a cell was told

    Rism3d() = default;
    Rism3d(const Rism3d&) = delete;
    Rism3d& operator=(const Rism3d&) = delete;
};

// The solute and solvent are copied. Ends the run on a box given twice or incompletely, on an
// MDIIS method other than 0, 1 or 2, or on too few MDIIS vectors for the method.
void rism3d_new(Rism3d& self, const rism3d_solute_c::Rism3d_solute& solute,
                const rism3d_solvent_c::Rism3d_solvent& solvent, const Rism3d_options& options);
// Safe on a record never built and when repeated.
void rism3d_destroy(Rism3d& self);

void rism3d_setcoord(Rism3d& self, std::span<const double> ratu);
void rism3d_setmdiis(Rism3d& self, std::int32_t nvec, double del, std::int32_t method,
                     double restart);
void rism3d_setcut(Rism3d& self, double cutoff);
void rism3d_setverbosity(Rism3d& self, std::int32_t level);
void rism3d_setclosure(Rism3d& self, std::string_view name);
void rism3d_setclosurelist(Rism3d& self, std::span<const std::string> names);
void rism3d_setbox_fixed(Rism3d& self, const std::array<double, 3>& boxlen,
                         const std::array<std::int32_t, 3>& ng3);
void rism3d_setbox_variable(Rism3d& self, double buffer, const std::array<double, 3>& spacing);
void rism3d_settimerparent(Rism3d& self, rism_timer_c::Rism_timer& parent);

bool rism3d_cancalc_molreconstruct(const Rism3d& self);
bool rism3d_cancalc_dt(const Rism3d& self);

void rism3d_unsetcharges(Rism3d& self);
void rism3d_resetcharges(Rism3d& self);

// Points cuv and cuvres at the slice of cuvwrk and cuvreswrk that the main accelerator's work
// vector selects; empty views while nothing is sized.
void point_work_views(Rism3d& self);

// Box, grid and centring.
// Chooses the box and grid for the periodic, variable or fixed mode and re-sizes the work arrays
// when a count changed. Counts and spacings are checked before anything is allocated.
void size_box(Rism3d& self);
// Writes the box lines of the run log.
void report_box(Rism3d& self);
void reallocatebox(Rism3d& self, const std::array<std::int32_t, 3>& counts,
                   const std::array<double, 3>& spacing);
void reallocatebox_dt(Rism3d& self);
// target(i, s2, s1) at position i + m (s2 - 1) + m sites (s1 - 1): the solvent's susceptibility
// (nr, sites, sites) at the grid's i-th distinct |k|, by five-point polynomials.
void interpolatesolventsusceptibility(Rism3d& self, const safemem::Tracked3<double>& xvv,
                                      safemem::Tracked1<double>& target);
void centersolute(Rism3d& self, const std::array<double, 3>* target = nullptr,
                  std::array<double, 3>* translation = nullptr);
std::array<double, 3> effective_buffer(const Rism3d& self);
// The solute coordinate nearest a box face: its distance, 1-based atom and axis, and +1 for the
// lower face (the distance is the coordinate) or -1 for the upper one; atom 0 without atoms.
struct Nearest_face {
    double distance = 0.0;
    std::int32_t atom = 0, axis = 0;
    double sign = 0.0;
};
Nearest_face nearest_face(const Rism3d& self);
// The Lennard-Jones cut-off follows the distance of the solute to the box faces.
bool ljcutoff_fits_box(const Rism3d& self);
// Even, then grown by 2 until its prime factors are among 2, 3, 5, 7; at least 2.
std::int32_t admissible_count(std::int64_t n);

// Relaxation. The process-wide state of the two loops: the restart file is read only until the
// first main relaxation converges.
struct Relaxation_state {
    bool first = true;
    bool first_dt = true;
    double residual = 0.0;
    bool converged = false;
    double residual_dt = 0.0;
    bool converged_dt = false;
};
inline Relaxation_state relaxation_state;
inline constexpr std::string_view cuvsav = "rism.csv";

void solve3drism(Rism3d& self, std::int32_t ksave, std::int32_t kshow, std::int32_t maxstep,
                 bool stoponfail, double tolerance);
void solve3drism_dt(Rism3d& self, std::int32_t kshow, std::int32_t maxstep, bool stoponfail,
                    double tolerance);

// Solution driver: true when every relaxation of the call converged.
bool rism3d_calculatesolution(Rism3d& self, std::int32_t ksave, std::int32_t kshow,
                              std::int32_t maxstep, bool stoponfail,
                              std::span<const double> tolerance);
bool rism3d_calculatesolution_dt(Rism3d& self, std::int32_t kshow, std::int32_t maxstep,
                                 bool stoponfail, double tolerance);
void guessdcf(Rism3d& self);
void rism3d_max_memory(Rism3d& self);

// Results of the last solution. After a failed one every force component, per-site value and
// total is HUGE. The "a" (asymptotics-corrected) closure routines are used for a charged solute
// unless asympcorr is false. Maps are the caller's, released through safemem.
void rism3d_force(Rism3d& self, std::span<double> ff);
std::vector<double> rism3d_excesschemicalpotential(Rism3d& self, bool asympcorr = true);
double rism3d_excesschemicalpotential_tot(Rism3d& self, bool asympcorr = true);
std::vector<double> rism3d_excesschemicalpotentialgf(Rism3d& self, bool asympcorr = true);
double rism3d_excesschemicalpotentialgf_tot(Rism3d& self, bool asympcorr = true);
double rism3d_excesschemicalpotentialpcplus(Rism3d& self, bool asympcorr = true);
// uccoeff: two to four coefficients, prepared for the solvent temperature.
double rism3d_excesschemicalpotentialuc(Rism3d& self, std::span<const double> uccoeff,
                                        bool asympcorr = true);
std::vector<double> rism3d_solvationenergy(Rism3d& self, bool asympcorr = true);
double rism3d_solvationenergy_tot(Rism3d& self, bool asympcorr = true);
std::vector<double> rism3d_solvationenergygf(Rism3d& self, bool asympcorr = true);
double rism3d_solvationenergygf_tot(Rism3d& self, bool asympcorr = true);
double rism3d_solvationenergypcplus(Rism3d& self, bool asympcorr = true);
double rism3d_solvationenergyuc(Rism3d& self, std::span<const double> uccoeff,
                                bool asympcorr = true);
std::vector<double> rism3d_solventpotene(Rism3d& self);
double rism3d_solventpotene_tot(Rism3d& self);
std::vector<double> rism3d_kirkwoodbuff(Rism3d& self, bool asympcorr = true);
std::vector<double> rism3d_kirkwoodbuff_dt(Rism3d& self, bool asympcorr = true);
std::vector<double> rism3d_excessparticles(Rism3d& self, bool asympcorr = true);
std::vector<double> rism3d_excessparticles_dt(Rism3d& self, bool asympcorr = true);
std::vector<double> rism3d_dcfintegral(Rism3d& self);
std::vector<double> rism3d_dcfintegral_dt(Rism3d& self);
double rism3d_partialmolarvolume(Rism3d& self);
double rism3d_partialmolarvolume_dt(Rism3d& self);
safemem::Tracked4<double> rism3d_excesschemicalpotential_site_map(Rism3d& self);
safemem::Tracked3<double> rism3d_excesschemicalpotential_tot_map(Rism3d& self);
// The part of the excess chemical potential (kT, summed over sites) that its maps leave out.
double rism3d_excesschemicalpotential_ljcorrection_tot(Rism3d& self);
safemem::Tracked4<double> rism3d_excesschemicalpotentialgf_site_map(Rism3d& self);
safemem::Tracked3<double> rism3d_excesschemicalpotentialgf_tot_map(Rism3d& self);
safemem::Tracked3<double> rism3d_excesschemicalpotentialpcplus_tot_map(Rism3d& self);
safemem::Tracked3<double> rism3d_excesschemicalpotentialuc_tot_map(Rism3d& self,
                                                                   std::span<const double> uccoeff);
safemem::Tracked4<double> rism3d_solvationenergy_site_map(Rism3d& self);
safemem::Tracked3<double> rism3d_solvationenergy_tot_map(Rism3d& self);
safemem::Tracked4<double> rism3d_solvationenergygf_site_map(Rism3d& self);
safemem::Tracked3<double> rism3d_solvationenergygf_tot_map(Rism3d& self);
safemem::Tracked3<double> rism3d_solvationenergypcplus_tot_map(Rism3d& self);
safemem::Tracked3<double> rism3d_solvationenergyuc_tot_map(Rism3d& self,
                                                           std::span<const double> uccoeff);
safemem::Tracked4<double> rism3d_solventpotene_site_map(Rism3d& self);
safemem::Tracked3<double> rism3d_solventpotene_tot_map(Rism3d& self);
safemem::Tracked3<double> rism3d_partialmolarvolume_tot_map(Rism3d& self);
safemem::Tracked3<double> rism3d_partialmolarvolume_dt_tot_map(Rism3d& self);
// (p1, p2, p3, p4) from c at temperature t: (c1 - c3 t, c2 - c4 t, c3, c4), the missing
// entries 0. Ends the run on fewer than two coefficients.
std::array<double, 4> uc_temperature_coeff(const Rism3d& self, std::span<const double> uccoeff);

// Integrates every thermodynamic map of the solution and compares it with its directly computed
// total, one report line per comparison and a summary (rism3d_selftest.cpp).
void rism3d_selftest(Rism3d& self);
// Passes when |sum(map) dV - reference| < tolerance; reports the comparison either way.
bool rism3d_integratecompare(const Rism3d& self, std::span<const double> map, double reference,
                             double tolerance, std::string_view name);

} // namespace kestro::rism3d_c
