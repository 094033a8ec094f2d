// The engine's side of 3D-RISM: the run options of the `rism` group, the set-up that builds the
// solvent, the solute and the one solver object, the solvation term of every force call with its
// impulse schedule, and the end-of-run tear-down. All of it is process-wide state, live from the
// engine's set-up to rism_finalize.
#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/fixed_text.h"
#include "rism/rism3d.h"
#include "rism/rism_fce.h"
#include "rism/rism_timer.h"
#include "rism/rismthermo.h"
#include "rism/safemem.h"

namespace kestro::velmo_rism_interface {

// The run options, in declaration order. Logicals are plain truth values.
struct Rismprm_rec {
    double solvcut = 0.0;
    double buffer = 0.0;
    std::array<double, 3> grdspc{};
    std::array<double, 3> solvbox{};
    double mdiis_del = 0.0;
    double mdiis_restart = 0.0;
    double fcecut = 0.0;
    double fceenormsw = 0.0;
    std::array<double, 4> uccoeff{};
    double biaspotential = 0.0;
    double treedcfmac = 0.0;
    double treetcfmac = 0.0;
    double treecoulombmac = 0.0;
    double asympkspacetolerance = 0.0;
    double ljtolerance = 0.0;
    double chargesmear = 0.0;
    std::int32_t closureorder = 0;
    std::array<std::int32_t, 3> ng3{};
    std::int32_t irism = 0; // the engine switch: 1 solves on every force call
    bool asympcorr = false;
    std::int32_t mdiis_nvec = 0;
    std::int32_t mdiis_method = 0;
    std::int32_t maxstep = 0;
    std::int32_t npropagate = 0;
    std::int32_t centering = 0;
    std::int32_t zerofrc = 0;
    std::int32_t apply_rism_force = 0;
    std::int32_t polardecomp = 0;
    std::int32_t entropicdecomp = 0;
    std::int32_t gfcorrection = 0;
    std::int32_t pcpluscorrection = 0;
    std::int32_t rismnrespa = 0;
    std::int32_t fcestride = 0;
    std::int32_t fcenbasis = 0;
    std::int32_t fcenbase = 0;
    std::int32_t fcecrd = 0;
    std::int32_t fceweigh = 0;
    std::int32_t fcetrans = 0;
    std::int32_t fcesort = 0;
    std::int32_t fceifreq = 0;
    std::int32_t fcentfrcor = 0;
    std::int32_t fcewrite = 0;
    std::int32_t fceread = 0;
    std::int32_t saveprogress = 0;
    std::int32_t ntwrism = 0;
    std::int32_t verbose = 0;
    std::int32_t progress = 0;
    std::int32_t write_thermo = 0; // 1: thermodynamics after each energy report
    std::int32_t treedcforder = 0;
    std::int32_t treetcforder = 0;
    std::int32_t treecoulomborder = 0;
    std::int32_t treedcfn0 = 0;
    std::int32_t treetcfn0 = 0;
    std::int32_t treecoulombn0 = 0;
    bool selftest = false;
    bool treedcf = false;
    bool treetcf = false;
    bool treecoulomb = false;
    bool molreconstruct = false;
    bool stoponfail = false;
};
inline Rismprm_rec rismprm;

// Unset markers of a record handed to update_param, and of a tolerance entry.
inline constexpr std::int32_t unset_int = -9999;
inline constexpr double unset_real = -9999.0;
inline constexpr double unset_tolerance = std::numeric_limits<double>::max();
inline constexpr std::int32_t list_entries = 10;

using Closure_name = Fixed_text<8>;

// Options outside the record.
inline safemem::Tracked_text<1> closurelist;
inline safemem::Tracked1<double> tolerancelist;
inline Fixed_text<8> periodicpotential;
inline Fixed_text<256> volfmt{"mrc"};
inline std::int32_t pa_orient = 0;
inline std::int32_t rmsd_orient = 0;
inline bool cancalculateuc = false;
inline bool cancalculatepartialmolarvolume_dt = false;

// The solver and what the force call works with.
inline rism3d_c::Rism3d rism_3d;
inline rism3d_solute_c::Rism3d_solute solute;
inline rism3d_solvent_c::Rism3d_solvent solvent;
inline fce_c::Fce fce_o; // force-coordinate extrapolation
inline rismthermo_c::Rismthermo_t rismthermo, rismthermo_pol, rismthermo_apol;
inline safemem::Tracked1<double> ff;                // 3 * natom, kcal/(mol Å)
inline safemem::Tracked1<double> atompositions_fce; // 3 * natom, only with fcestride > 0
inline std::array<double, 3> centerofmass{};
inline std::array<double, 6> unitcelldimensions{};
inline std::int32_t outunit = 6;
inline rism_timer_c::Rism_timer timer, timer_init, timer_write;

// Whether the last solve failed and how many have failed since set-up.
struct Solve_status {
    bool last_failed = false;
    std::int32_t failures = 0;
};
inline Solve_status solve_status;

} // namespace kestro::velmo_rism_interface

namespace kestro::kestro_rism_interface {

// Options.
void defaults();
// Reads the `rism` group of the option file open on `unit` over the current values. A missing or
// malformed group ends the run (status 1).
void read_namelist(int unit);
void sanity_check();
void temperaturederivativecheck();
void update_param(const velmo_rism_interface::Rismprm_rec& in);
// The option echo of the run log (irism 1); irism above 1 writes only its first line.
void write_echo(int unit);
// The option file on the unit it is open on (left open), or opened on `unit` (opened true); a
// failing open ends the run. close_option_file undoes what open_option_file did.
int open_option_file(std::string_view file, int unit, bool& opened);
void close_option_file(int unit, bool opened);
// The checks of the extrapolation options: a failure writes its message to standard output and
// ends the run with status 1.
void fce_checks();

// Set-up and tear-down.
void rism_setparam(std::string_view optionfile, std::int32_t natom, std::int32_t ntypes,
                   std::span<const double> charge, std::span<const double> mass,
                   std::span<const double> ljA, std::span<const double> ljB,
                   std::span<const std::int32_t> atomtype, std::span<const std::int32_t> pairindex);
void rism_init();
void orient(const rism3d_c::Rism3d& solver, std::span<double> positions, std::int32_t nsolution);
void unorient(const rism3d_c::Rism3d& solver, std::span<double> positions);
std::int32_t mylcm(std::int32_t a, std::int32_t b);
// Blank-fills `text` and appends the characters of `ctext` up to its first NUL or `n`.
void cstr2fstr(std::span<char> text, const char* ctext, std::int32_t n);
void rism_finalize();
void rism_max_memory();
void rism_printtimer();

// The solvation term of one force call: energy in kcal/mol, forces added in kcal/(mol Å).
void rism_force(const double* x, double* f, double& e_rism, std::int32_t step, std::int32_t imin);
// 0: no 3D-RISM work at the step, 1: a full solution, 2: an extrapolated force.
std::int32_t rism_calc_type(std::int32_t step);

// Process-wide counters of the force schedule.
struct Force_counters {
    std::int32_t jrespa = 0;
    std::int32_t fsestride = 0;
    std::int32_t ijrespe = 0;
    std::int32_t iupdate = 0;
    std::int32_t idirom = 0;
    std::int32_t llidirom = 0;
    std::int32_t mmidirom = 0;
};
inline Force_counters force_counters;

} // namespace kestro::kestro_rism_interface
