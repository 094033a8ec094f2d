// The optimiser's process-wide state: the run record `glob` with every option, the report
// streams and print levels, and the run counters `stat`. Every optimiser routine reads and
// writes them directly.
//
// Options start at an unset marker (-1, -1.0, or a magnitude above 1e19 for the two options
// that may be negative) set by vnt_default_init; vnt_default_set replaces what the engine left
// unset. Other names of the same fields, as the coordinate and Hessian code calls them:
//   gradtol tolerance            energytol tolerance_e       prevenergy last_energy
//   hasprevenergy last_energy_set isallocated allocated      atominput atom_input
//   maxsteps max_cycles          maxenergies max_energies     distortion distort
//   massweighted mass_weight     dumplimit max_dump           hastestenergy conv_energy_set
//   testenergy conv_energy       microopt microiter_mode      maxsteplen max_step
//   stepscale step_scale         stepaccepted step_accepted   lbfgsmemory lbfgs_memory
//   qtsoption qts_flags          frictionstart friction_start frictiondecay friction_factor
//   frictionup friction_penalty  lowerstate state_lower       upperstate state_upper
//   penaltyc1/c2 penalty_c1/c2   projc3/c4 projection_c3/c4   lnthresh1/2 ln_threshold1/2
//   hessupdate hessian_update    maxhessupdates max_updates   fddelta delta
//   softlimit soft_limit         hesscartesian cart_hessian   tsrelativeflag coords2_relative
//   minupdatestep min_step       hascoords2 frames_given      springk neb_spring
//   climbfactor climb_factor     freezefactor freeze_factor   maxrotations max_rotations
//   rottol rotation_tolerance    hashessian hessian_valid     dumpevery dump
//   restartrun restart           failcount fail_count         popsize po_population
//   sampleradius po_radius       radiuscontraction po_contraction
//   gradmaxtol po_gradient_tolerance  radiustol po_radius_tolerance
//   searchstrategy po_strategy   maxpopcycles po_max_cycles   initpopsize po_initial_population
//   resetcycles po_reset_cycles  mutationrate po_mutation_rate deathrate po_death_rate
//   gradscale po_gradient_scale  nminsave po_minima_stored    nproc nprocs
//   nproc_task reserved_nproc_task  myrank rank  taskrank rank_in_task  taskindex task_index
//   initialstep all_tasks_compute computeimage do_task        znum znuc
//   cons icons  conn iconn       stateenergy msenergy         stategradient msgradient
//   statecoupling mscoupling     sampleradii po_sample_radius radiustols po_min_radius
//   radiusscale po_radius_scaling maxmicrocycles max_micro_cycles microfit esp_fit
//   fitcoords esp_ref_coords     fitgradient esp_grad_diff    fitenergy esp_energy_diff
// The dump period and its limit count energy evaluations; needcoupling is a truth value
// (a 4-byte integer in checkpoints); cart_hessian is kept and changes nothing.
#pragma once

#include <cstdint>
#include <span>

#include "zarku/src/modules/files_names.h"
#include "zarku/src/vantor/vnt_allocate.h"

namespace zarku::vnt_global {

using vnt_allocate::Int1;
using vnt_allocate::Int2;
using vnt_allocate::Real1;
using vnt_allocate::Real2;
using vnt_allocate::Real3;

struct Glob_type {
    std::int32_t nvar = 0;
    std::int32_t nat = 0;
    double tolerance = 0.0;
    double tolerance_e = 0.0;
    double energy = 0.0;
    double last_energy = 0.0;
    bool last_energy_set = false;
    bool allocated = false;
    bool atom_input = false;
    std::int32_t max_cycles = 0;
    std::int32_t max_energies = 0;
    double distort = 0.0;
    bool mass_weight = false;
    std::int32_t max_dump = 0;
    bool conv_energy_set = false;
    double conv_energy = 0.0;
    std::int32_t task = 0;
    std::int32_t iopt = 0;
    std::int32_t iline = 0;
    std::int32_t imultistate = 0;
    bool needcoupling = false;
    std::int32_t microiter_mode = 0;
    double max_step = 0.0;
    double step_scale = 0.0;
    bool step_accepted = false;
    std::int32_t lbfgs_memory = 0;
    double temperature = 0.0;
    std::int32_t nzero = 0;
    std::int32_t qts_flags = 0;
    double timestep = 0.0;
    double friction_start = 0.0;
    double friction_factor = 0.0;
    double friction_penalty = 0.0;
    std::int32_t state_lower = 0;
    std::int32_t state_upper = 0;
    double penalty_c1 = 0.0;
    double penalty_c2 = 0.0;
    double projection_c3 = 0.0;
    double projection_c4 = 0.0;
    double ln_threshold1 = 0.0;
    double ln_threshold2 = 0.0;
    std::int32_t hessian_update = 0;
    std::int32_t max_updates = 0;
    double delta = 0.0;
    double soft_limit = 0.0;
    std::int32_t inithessian = 0;
    std::int32_t cart_hessian = 0;
    bool coords2_relative = false;
    double min_step = 0.0;
    std::int32_t icoord = 0;
    std::int32_t nivar = 0;
    bool frames_given = false;
    std::int32_t nimage = 0;
    double neb_spring = 0.0;
    double climb_factor = 0.0;
    double freeze_factor = 0.0;
    std::int32_t max_rotations = 0;
    double rotation_tolerance = 0.0;
    std::int32_t ncons = 0;
    std::int32_t nconn = 0;
    bool hessian_valid = false;
    std::int32_t dump = 0;
    std::int32_t restart = 0;
    std::int32_t fail_count = 0;
    std::int32_t po_population = 0;
    double po_radius = 0.0;
    double po_contraction = 0.0;
    double po_gradient_tolerance = 0.0;
    double po_radius_tolerance = 0.0;
    std::int32_t po_strategy = 0;
    std::int32_t po_max_cycles = 0;
    std::int32_t po_initial_population = 0;
    std::int32_t po_reset_cycles = 0;
    double po_mutation_rate = 0.0;
    double po_death_rate = 0.0;
    double po_gradient_scale = 0.0;
    std::int32_t po_minima_stored = 0;
    std::int32_t nprocs = 1;
    std::int32_t ntasks = 1;
    std::int32_t reserved_nproc_task = 1; // processes per task farm; read by nothing
    std::int32_t rank = 0;
    std::int32_t rank_in_task = 0;
    std::int32_t task_index = 0;
    bool all_tasks_compute = false;
    bool do_task = true;
    Real2 xcoords;    // (3,nat), or (1,nvar) without atoms
    Real3 xcoords2;   // (3,nat,nframe), only when frames_given
    Real2 xgradient;  // shape of xcoords
    Int1 znuc;        // (nat)
    Real1 weight;     // (nat)
    Real1 iweight;    // (nivar), coordinate layer
    Real1 mass;       // (nat)
    Real1 icoords;    // (nivar), coordinate layer
    Real1 igradient;  // (nivar), coordinate layer
    Real2 ihessian;   // (nivar,nivar), step former
    Real1 step;       // (nivar), coordinate layer
    Int1 spec;        // (nat)
    Int2 icons;       // (5,ncons), (5,1) of zeros when none
    Int2 iconn;       // (2,nconn), (2,1) of zeros when none
    Real1 msenergy;   // (2)
    Real3 msgradient; // (3,nat,2)
    Real2 mscoupling; // (3,nat), (1,1) unless imultistate > 1
    Real1 po_sample_radius;
    Real1 po_min_radius;
    Real1 po_radius_scaling; // (max(1,n_po_scaling))
    Int1 micspec;            // (nat): 1 inner, 0 outer
    std::int32_t nicore = 0;
    std::int32_t max_micro_cycles = 0;
    bool esp_fit = false;
    Real3 esp_ref_coords;  // (3,nat,nimage)
    Real3 esp_grad_diff;   // (3,nat,nimage)
    Real1 esp_energy_diff; // (nimage)
};

extern Glob_type glob;

// Report stream (the engine's output file) and error stream (standard error).
inline constexpr int stdout_unit = zarku_files_module::main_outfile;
inline constexpr int stderr_unit = 0;
extern std::int32_t printl; // print level of the report stream
extern std::int32_t printf; // print level of file output
extern double pi;
extern bool keep_alloutput;

// Marks every option unset and clears spec(1..nspec).
void vnt_default_init(std::int32_t nspec, std::span<std::int32_t> spec);
// Replaces the options still unset; nvarin is the number of input coordinates.
void vnt_default_set(std::int32_t nvarin);

// The caller's flat arrays. coords2 holds nframe frames, then nweight weights, nmass masses
// and n_po_scaling radius scalings; spec holds spec, nz element numbers, 5 per constraint,
// 2 per connection and, with microiterations, one region code per atom.
struct Glob_input {
    std::int32_t nvarin = 0;
    std::int32_t nvarin2 = 0;
    std::int32_t nspec = 0;
    std::span<const double> coords;
    std::span<const double> coords2;
    std::span<const std::int32_t> spec;
    std::int32_t nz = 0;
    std::int32_t nframe = 0;
    std::int32_t nmass = 0;
    std::int32_t nweight = 0;
    std::int32_t n_po_scaling = 0;
};
// Creates and fills the record's arrays; does nothing while glob.allocated.
void vnt_allocate_glob(const Glob_input& in);
// Frees them; does nothing unless glob.allocated.
void vnt_deallocate_glob();

// Everything back to load values (record, print levels, counters, allocation statistics,
// clocks), so that another optimisation in the same process starts clean.
void vnt_global_reset();

} // namespace zarku::vnt_global

namespace zarku::vnt_stat {

struct Stat_type {
    std::int32_t energy_cycles = 0;
    std::int32_t energy_calls = 0;
    std::int32_t steps = 0;
    std::int32_t accepted_steps = 0;
    std::int32_t micro_cycle = 0;
    std::int32_t micro_steps = 0;
    std::int32_t accepted_micro_steps = 0;
};

extern Stat_type stat;

// Clears the step counters; the two energy counters keep their values.
void vnt_stat_reset();

} // namespace zarku::vnt_stat
