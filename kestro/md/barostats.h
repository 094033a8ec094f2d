// The Monte-Carlo barostat (barostat 2): every mcbarint steps a random change of the box, the
// positions rescaled into it, and a Metropolis test on the enthalpy change (with the surface
// term of an interface). The move is made in the logarithm of the scaled lengths, so that the
// proposal is symmetric and an ideal gas samples <V> = (N + 1) kT / P at any move size; the move
// size adapts to the acceptance of the last window of attempts.
#pragma once

#include <array>
#include <cstdint>

#include "lib/fixed_text.h"
#include "lib/random.h"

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

inline constexpr double initial_dvmax = 0.02;

// Process-wide state: the move width, the counters of the adaptation window and of the run, and
// the barostat's own stream.
inline double dvmax = initial_dvmax;
inline std::int32_t mcbar_attempts = 0, mcbar_successes = 0;
inline std::int32_t total_mcbar_attempts = 0, total_mcbar_successes = 0;
inline random::Rand_gen_state mcbar_gen;

// Seeds the barostat's stream with ig + 10; a resume (irest 1) from a NetCDF restart that
// carries the barostat's state takes its move size and window, and its stream when ig is the
// seed it was started with. Restarts written from then on carry the state.
void mcbar_setup(std::int32_t ig);
// One volume move on the coordinates, box and cell in place; the force array and virial hold
// the last evaluation inside the trial.
void mcbar_trial(const Trial_args& a);
// The attempts and successes of the run on the run log.
void mcbar_summary();

// The loop reaches the trial through this pointer, so a test can count the trials.
using Trial_fn = void (*)(const Trial_args&);
inline Trial_fn mcbar_trial_routine = &mcbar_trial;

// Length factors of one move for ntp (1 isotropic, 2 anisotropic, 3 semi-isotropic),
// baroscalingdir and csurften; draw() gives the uniform deviates in the method's order.
template <class Draw>
std::array<double, 3> volume_move(std::int32_t ntp, std::int32_t baroscalingdir,
                                  std::int32_t csurften, double width, Draw&& draw);
// exp((u - 0.5) width / 3): a length factor uniform in its logarithm.
double length_factor(double u, double width);

struct Work_terms {
    double e0, e1;       // potential energies before and after (kcal/mol)
    double v0, v1;       // volumes (A^3)
    double pres0, temp0; // bar, K
    std::int32_t nmol;   // molecules moved
    std::array<double, 3> s;
    double tension = 0;    // ninterface gamma_ten (dyne/cm), 0 without an interface
    double a0 = 0, a1 = 0; // interface areas (A^2)
};
// The work of the move (kcal/mol).
double move_work(const Work_terms& w);
// The Metropolis test of a move of work w at temp0 against the draw u.
bool accept_move(double w, double temp0, double u);
// The window test after each attempt: the move width grows by 1.1 at an acceptance of 3/4 or
// more, shrinks below 1/4 or less, with the window restarted and the change reported.
void adapt_move_size(bool report);

} // namespace kestro::barostats

namespace kestro::barostats {

template <class Draw>
std::array<double, 3> volume_move(std::int32_t ntp, std::int32_t baroscalingdir,
                                  std::int32_t csurften, double width, Draw&& draw) {
    std::array<double, 3> s{1.0, 1.0, 1.0};
    if (ntp == 1) {
        s.fill(length_factor(draw(), width));
    } else if (ntp == 2 && baroscalingdir == 0) {
        const auto k = static_cast<int>(3.0 * draw() * 0.99999999);
        s[k] = length_factor(draw(), width);
    } else if (ntp == 2 && baroscalingdir >= 1 && baroscalingdir <= 3) {
        s[baroscalingdir - 1] = length_factor(draw(), width);
    } else if (ntp == 3) {
        const auto c = static_cast<int>(2.0 * draw() * 0.99999999);
        const double f = length_factor(draw(), width);
        if (csurften >= 1 && csurften <= 3) {
            const int normal = csurften - 1;
            for (int k = 0; k < 3; ++k)
                if ((c == 0) == (k != normal))
                    s[k] = f;
        }
    }
    return s;
}

} // namespace kestro::barostats
