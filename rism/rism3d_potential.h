// The solute-solvent potential of a 3D-RISM solution: references to the solver's grid, solute,
// solvent and FFT; the Lennard-Jones pair tables (arithmetic Rmin, geometric well depth) with
// their per-pair cut-offs; the k-space cut-off of the asymptotics; the periodic and treecode
// settings; the potential on the grid, Uuv(x, y, z, site) in kT; the asymptotic tails; and the
// timer tree "Potential". Energies in kT, lengths in Å, charges scaled so that q q / r is in kT.
//
// At construction two optional files of the working directory change the Lennard-Jones
// parameters: "ljsolute.mods.txt" (records "(i6,2e16.8)": atom, Rmin/2, well depth) and
// "ljmatrix.mods.txt" (records "(2i6,2e16.8)": atom, site, pair Rmin, pair well depth); after
// each the parameters as they stand are written to "ljsolute.orig.txt" / "ljmatrix.orig.txt".
#pragma once

#include <cstdint>
#include <limits>
#include <span>
#include <string_view>

#include "lib/fixed_text.h"
#include "rism/rism3d_fft.h"
#include "rism/rism3d_grid.h"
#include "rism/rism3d_solute.h"
#include "rism/rism3d_solvent.h"
#include "rism/rism3d_tree_cp.h"
#include "rism/rism_timer.h"
#include "rism/safemem.h"

namespace kestro::rism3d_potential_c {

inline constexpr double huge = std::numeric_limits<double>::max();
// sqrt(HUGE): the largest distance whose square is finite, and the value that stands for an
// infinite potential at a grid point on an atom.
inline constexpr double sqrt_huge = 1.3407807929942596e154;

// The treecode and charge-smearing settings, under the run options' names.
struct Potential_settings {
    bool treeDCF = true;
    bool treeTCF = true;
    bool treeCoulomb = false;
    double treeDCFMAC = 0.1;
    double treeTCFMAC = 0.1;
    double treeCoulombMAC = 0.1;
    std::int32_t treeDCFOrder = 2;
    std::int32_t treeTCFOrder = 2;
    std::int32_t treeCoulombOrder = 2;
    std::int32_t treeDCFN0 = 500;
    std::int32_t treeTCFN0 = 500;
    std::int32_t treeCoulombN0 = 500;
    double chargeSmear = 1.0; // Å
};

// The settings above are the record's own components (pot.treeCoulomb, pot.chargeSmear, ...).
struct Rism3d_potential : Potential_settings {
    rism3d_fft_c::Rism3d_fft* fft = nullptr;
    double cutoff = 0.0;                  // Å
    double cutoff2 = 0.0;                 // Å²
    safemem::Tracked2<double> ljCutoffs2; // (atom, site), Å²; HUGE: no cut-off
    double asympKCutoff2 = 0.0;           // Å⁻²; HUGE: none
    rism3d_grid_c::Rism3d_grid* grid = nullptr;
    rism3d_solute_c::Rism3d_solute* solute = nullptr;
    rism3d_solvent_c::Rism3d_solvent* solvent = nullptr;
    rism_timer_c::Rism_timer potentialTimer;
    rism_timer_c::Rism_timer ljTimer;
    rism_timer_c::Rism_timer coulombTimer;
    rism_timer_c::Rism_timer coulombLongTimer;  // periodic only
    rism_timer_c::Rism_timer coulombShortTimer; // periodic only
    rism_timer_c::Rism_timer asympTimer;
    rism_timer_c::Rism_timer asympTcfRTimer;
    rism_timer_c::Rism_timer asympDcfTcfKTimer;
    rism_timer_c::Rism_timer asympDcfRTimer;
    safemem::Tracked4<double> Uuv;       // (x, y, z, site), kT
    safemem::Tracked2<double> Uuv1d;     // (k-space real, site), FFT-aligned
    safemem::Tracked2<double> LjSigmaUV; // pair Rmin, Å
    safemem::Tracked2<double> EPSuv;     // pair well depth, kT
    safemem::Tracked2<double> ljAUV;     // EPSuv Rmin^12
    safemem::Tracked2<double> ljBUV;     // 2 EPSuv Rmin^6
    safemem::Tracked1<double> asympcr;
    safemem::Tracked1<double> dcfLongRangeAsympK;
    safemem::Tracked1<double> tcfLongRangeAsympR;
    safemem::Tracked1<double> tcfLongRangeAsympK;
    safemem::Tracked2<double> huvk0;     // (2, site)
    safemem::Tracked2<double> huvk0_dT;  // (2, site)
    safemem::Tracked1<double> cached_h2; // HUGE: not computed since the last potential
    safemem::Tracked1<double> cached_hc;
    safemem::Tracked1<double> cached_hn;
    std::int32_t cached_hn_order = 0; // the n of cached_hn
    bool periodic = false;
    Fixed_text<256> periodicPotential;
    bool applyLJCorrection = false;

    Rism3d_potential() = default;
    Rism3d_potential(const Rism3d_potential&) = delete;
    Rism3d_potential& operator=(const Rism3d_potential&) = delete;
};

// The grid, solvent, solute and fft must outlive the record; the solute's sig_s and eps take
// the solute modification file. `bias` is accepted and not used.
void rism3d_potential_new(Rism3d_potential& pot, rism3d_grid_c::Rism3d_grid& grid,
                          rism3d_solvent_c::Rism3d_solvent& solvent,
                          rism3d_solute_c::Rism3d_solute& solute, double cutoff,
                          rism3d_fft_c::Rism3d_fft* fft, std::string_view periodicPotential,
                          double bias, const Potential_settings& settings);
void rism3d_potential_settimerparent(Rism3d_potential& pot, rism_timer_c::Rism_timer& parent);
// One cut-off for every pair, capped at sqrt(HUGE).
void rism3d_potential_setcut_ljdistance(Rism3d_potential& pot, double cutoff);
// Per-pair cut-offs where the attraction 2 eps (Rmin/r)^6 falls to `tolerance` (kT); 0: none.
// A pair without well depth gets cut-off 0 (no term). Sets applyLJCorrection.
void rism3d_potential_setcut_ljtolerance(Rism3d_potential& pot, double tolerance);
// The k² beyond which the asymptotic direct correlation stays below `tolerance`; 0: none.
void rism3d_potential_setcut_asympktolerance(Rism3d_potential& pot, double tolerance,
                                             double boxVolume);
void rism3d_potential_destroy(Rism3d_potential& pot);

// Fills Uuv (Coulomb plus Lennard-Jones) for the current solute positions.
void rism3d_potential_calc(Rism3d_potential& pot);
// Adds the Lennard-Jones term of every pair at every point, without cut-off.
void uvlennardjonespotentialwithoutcutoff(Rism3d_potential& pot, safemem::Tracked4<double>& uuv);
// (4 pi / k) integral from r_c to infinity of r u_LJ(r) sin(k r) dr of pair (atom, site), 1-based;
// k > 0, finite r_c.
double rism3d_potential_ulj_gt_cut_k(const Rism3d_potential& pot, double k, std::int32_t atom,
                                     std::int32_t site);

// The treecode Coulomb sum (every site's term) and the periodic steps: the long-range Coulomb
// term ("pme", "ewald") and the minimum-image Lennard-Jones loops with their short-range Coulomb.
void uvcoulombicpotential_treecode(Rism3d_potential& pot, safemem::Tracked4<double>& uuv);
void uvparticlemeshewaldpotential(Rism3d_potential& pot);
void uvewaldcoulombpotential(Rism3d_potential& pot);
void uvlennardjonespotentialpme(Rism3d_potential& pot);
void uvlennardjonespotentialewald(Rism3d_potential& pot);
// The minimum-image form of a displacement d in the grid's unit cell (halves rounded away from 0).
std::array<double, 3> minimumimage(const Rism3d_potential& pot, const std::array<double, 3>& d);
// ucu(x, y, z) += sum_u q_u erfc(r / chargeSmear) / r over minimum images inside the cut-off.
void uvewaldsumshortrangepotential(Rism3d_potential& pot, std::span<double> ucu);

// Long-range tails of the correlation functions of a charged solute, per unit site charge:
// asympcr (c) and, for an ionic solvent, tcfLongRangeAsympR (h) on the local grid (not in a
// periodic cell); their k-space forms dcfLongRangeAsympK, tcfLongRangeAsympK (minus the Fourier
// transforms over V, 0 at k = 0 and above asympKCutoff2); and huvk0, huvk0_dT.
void rism3d_potential_dcf_tcf_long_range_asymptotics(Rism3d_potential& pot);
// The c and h tails at a point x (grid frame, Å), with their limits on an atom.
double dcf_long_range_asymptotics_r(const Rism3d_potential& pot, const std::array<double, 3>& x);
double tcf_long_range_asymptotics_r(const Rism3d_potential& pot, const std::array<double, 3>& x);
// The r-space tails that the treeDCF / treeTCF switches send to the treecode.
void dcf_tcf_asymptotics_treecode(Rism3d_potential& pot);
// Integrals over all space per site of h_v = qs_v Phi_h and c_v = q_v Phi_c: int h, int h^2
// with int h c, and int h^n. The last two are cached until the next potential calculation.
void rism3d_potential_int_h(std::span<double> result, const Rism3d_potential& pot);
void rism3d_potential_int_h2_hc(Rism3d_potential& pot, std::span<double> h2, std::span<double> hc);
void rism3d_potential_int_hn(std::span<double> result, Rism3d_potential& pot, std::int32_t n);
// The treecode's view of the local grid block: its points from (0, 0, z0) at the grid spacing.
treecode_procedures::Grid_block local_block(const rism3d_grid_c::Rism3d_grid& grid);
// asympcr / tcfLongRangeAsympR become a copy-free view of the caller's array.
void rism3d_potential_setasympdcf(Rism3d_potential& pot, std::span<double> array);
void rism3d_potential_setasymptcf(Rism3d_potential& pot, std::span<double> array);

} // namespace kestro::rism3d_potential_c

// Newton searches behind the cut-offs. Each keeps its state in the namespace's variables: one
// search at a time per process.
namespace kestro::lj_cut {

inline double ljepsilon = 0.0;
inline double ljrmin = 0.0;
inline std::int32_t ljpower = 0;
inline double ljtolerance = 0.0;
inline double factor = 0.0;

// r > 0 with factor eps (rmin/r)^power = tolerance (factor 2 for power 6, else 1).
double lennard_jones_cut_calc(double epsilon, double rmin, std::int32_t power, double tolerance);
double lennard_jones_cut(double& r);
double lennard_jones_cut_deriv(double& r);

} // namespace kestro::lj_cut

namespace kestro::asympk_cut {

inline double dcfcoefficient = 0.0;
inline double smearsq = 0.0;
inline double dcftolerance = 0.0;

// The k² where C/k² exp(-k² sigma²/4) = tolerance, C = max|q_u| 4 pi sqrt(2) / V max|q_v|;
// HUGE when C = 0 (no solute or no solvent charge).
double asympck_cut_calc(std::span<const double> soluteCharges,
                        std::span<const double> solventCharges, double smear, double boxVolume,
                        double tolerance);
double asympck_cut(double& x);
double asympck_cut_deriv(double& x);

} // namespace kestro::asympk_cut
