// The constant-redox Monte Carlo attempt: one residue per move, two draws to choose it and its
// trial state, one in the test.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "kestro/sampling/constant_e.h"

namespace kestro::constante {

namespace {

// Carries out one redox move: cnstebeginstep records a residue and trial state in iselres and
// iselstat and writes the trial charges, the caller works out the energy change, and cnsteendstep
// accepts or rejects. Both charge arrays must agree before a move, since only the chosen residue's
// atoms are touched.
double draw() {
    double u = 0;
    random::vxrand_gen(ce_gen, u);
    return u;
}

// The factor keeps the result below n even for u = 1: n = 3 gives 2.9999997, hence 2.
std::int32_t pick(double u, std::int32_t n) {
    return static_cast<std::int32_t>(std::floor(0.9999999 * u * n));
}

void copy_state(std::int32_t r, std::int32_t state, double* q) {
    const Const_e_info& s = stateinf[r];
    const double* from = chrgdat_e.data() + s.first_charge + std::int64_t{state} * s.num_atoms;
    std::copy_n(from, s.num_atoms, q + (s.first_atom - 1));
}

} // namespace

void cnsteinit(const double*, std::int32_t ig) {
    random::vxrset_gen(ce_gen, ig);
    first = true;
}

double next_uniform() {
    return draw();
}

void choose_trial(std::int32_t residue, double* dcharge) {
    iselres[0] = 1;
    iselres[1] = residue;
    std::int32_t s = pick(draw(), stateinf[residue].num_states - 1);
    // Skipping the current state keeps the others equally likely: with three states and state 1
    // current, picks 0 and 1 become 0 and 2.
    if (s >= resstate[residue])
        ++s;
    iselstat[1] = s;
    copy_state(residue, s, dcharge);
}

void cnstebeginstep(double* dcharge) {
    if (trescnt <= 0) {
        iselres[0] = 0; // nothing to titrate: no move
        return;
    }
    choose_trial(pick(draw(), trescnt), dcharge);
}

void cnsteendstep(double* dcharge, double* charge, double& dvdl, double temp, double e) {
    const double kt = constantph::boltzmann * temp, f = constantph::faraday;
    double w = 0;
    const std::int32_t moved = std::min<std::int32_t>(iselres[0], 2);
    for (std::int32_t i = 1; i <= moved; ++i) {
        const Const_e_info& s = stateinf[iselres[i]];
        const std::int32_t h = s.first_state + iselstat[i],
                           l = s.first_state + resstate[iselres[i]];
        w += statene[h] - statene[l] + f * (eo_corr[h] - eo_corr[l]) -
             f * e * (eleccnt[h] - eleccnt[l]);
    }
    // Drawn before the test, so downhill moves use up a deviate too.
    const double u = draw();
    dvdl -= w;
    if (dvdl < 0.0 || std::exp(-dvdl / kt) >= u) {
        ce_success = true;
        for (std::int32_t i = 1; i <= moved; ++i) {
            copy_state(iselres[i], iselstat[i], charge);
            resstate[iselres[i]] = iselstat[i];
        }
    } else {
        for (std::int32_t i = 1; i <= moved; ++i)
            copy_state(iselres[i], resstate[iselres[i]], dcharge);
    }
}

} // namespace kestro::constante
