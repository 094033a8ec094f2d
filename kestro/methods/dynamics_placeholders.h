// Entry points of the MD loop's couplings to methods not built yet: the stochastic isokinetic
// integrator (ntt 10) and the Monte-Carlo barostat (barostat 2). Each stops the run naming the
// method (not_implemented); the loop already calls them on their schedule.
#pragma once

#include <cstdint>

#include "lib/fixed_text.h"

namespace kestro::sinr_t {

// The integrator's own record (thermostat variables of every atom).
struct Sinr_rec {
    std::int32_t natom = 0;
};

void sinr_init(std::int32_t natom, std::int32_t nkija, double dt, double half_kb, double temp0,
               double gamma_int, double sinrtau, Sinr_rec& rec);
void sinr_read_vels(double* v, double& sinrtau, Sinr_rec& rec);
void init_sinr_vels(double* v, const double* amass, Sinr_rec& rec);
// The velocity, thermostat-noise and position parts of one step.
void ilvdt(double* v, const double* f, const double* amass, Sinr_rec& rec);
void ilndt(double* v, Sinr_rec& rec);
void iludt(double* x, const double* v, Sinr_rec& rec);
void sinr_temp(const double* v, const double* amass, std::int32_t istart, std::int32_t iend,
               Sinr_rec& rec);
void sinr_write_vels(const double* v, std::int32_t nstep, std::int32_t istart, std::int32_t iend,
                     double sinrtau, Sinr_rec& rec);
void sinr_cleanup(Sinr_rec& rec);

} // namespace kestro::sinr_t

namespace kestro::barostats {

// What a volume trial works on: the force call's arguments, the restraint reference positions
// and the molecules that move with the box.
struct Trial_args {
    double* xx;
    std::int32_t* ix;
    Word4* ih;
    std::int32_t* ipairs;
    double* x;
    double* xc; // reference positions (may be null)
    double* f;
    double* vir;
    const double* screen;
    const double* radii;
    double* reff;
    double* onereff;
    bool* qsetup;
    bool* do_list_update;
    std::int32_t nstep;
    const std::int32_t* nsp;
    const double* amass;
};

void mcbar_trial(const Trial_args& a);
void mcbar_summary();

// The loop reaches the trial through this pointer, so a test can count the trials.
using Trial_fn = void (*)(const Trial_args&);
inline Trial_fn mcbar_trial_routine = &mcbar_trial;

} // namespace kestro::barostats
