// Wall-clock accounting of a QM job: a start and an end stamp per timed phase, the time each
// phase accumulates over the job, and the timing report of the job output.
//
// A timed routine stamps timer_begin.<phase>, works, stamps timer_end.<phase> and adds the
// difference to timer_cumer.<phase> (begin_phase / end_phase do exactly that). Nested phases
// each keep their own pair, so nested times are also counted in the enclosing phase.
#pragma once

namespace zarku::zarku_timer_module {

// Seconds per phase, in record order.
struct Timer_phases {
    double t_total = 0.0; // the whole job
    double t_diag = 0.0;
    double t_mp2 = 0.0;
    double t_diis = 0.0;
    double t_scf = 0.0;
    double t_op = 0.0;
    double t_1e = 0.0;
    double t_overlap = 0.0;
    double t_overlap_diag = 0.0;
    double t_1e_kinetic = 0.0;
    double t_1e_kinetic_grad = 0.0;
    double t_1e_attraction = 0.0;
    double t_1e_attraction_grad = 0.0;
    double t_2e = 0.0;
    double t_energy = 0.0;
    double t_exc = 0.0;
    double t_grad = 0.0;
    double t_nuclear_grad = 0.0;
    double t_1e_grad = 0.0;
    double t_2e_grad = 0.0;
    double t_exc_grad = 0.0;
    double t_ini_guess = 0.0;
    double t_grid_points = 0.0;
    double t_grid_weights = 0.0;
    double t_grid_octree = 0.0;    // octree build of the grid packer
    double t_grid_screening = 0.0; // basis and primitive screening of the grid packer
    double t_grid_pack = 0.0;
    double t_dipole = 0.0;
    double t_lyd_1e = 0.0;
    double t_disp = 0.0;
};

// Start and end stamps: seconds since the engine's reference time. t_2e_eval is reported for
// jobs that keep their two-electron integrals on disk.
struct Zarku_timer : Timer_phases {
    double t_2e_eval = 0.0;
};

// Accumulated seconds per phase.
struct Zarku_timer_cumer : Timer_phases {};

extern Zarku_timer timer_begin;
extern Zarku_timer timer_end;
extern Zarku_timer_cumer timer_cumer;

using Phase = double Timer_phases::*;

// Stamps the start of `phase`.
void begin_phase(Phase phase);
// Stamps the end of `phase` and adds its time to timer_cumer.
void end_phase(Phase phase);

// Writes the timing report on `unit` (master process only) and sets timer_cumer.t_total to the
// job's wall time so far. The lines shown follow the job card (zarku_method).
void timer_output(int unit);

} // namespace zarku::zarku_timer_module
