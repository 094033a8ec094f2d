// The constant-pH Monte Carlo attempt: titrating-proton and neighbour lists, the choice of a move
// and its Metropolis test. The order of the draws is part of the method: 3 per one-residue move
// (also a planned pair move without neighbours), 5 per pair move, then 1 in the test.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>

#include "kestro/sampling/constant_ph.h"
#include "lib/mexit.h"
#include "lib/units.h"

namespace kestro::constantph {

namespace {

constexpr int out = 6;

double draw() {
    double u = 0;
    random::vxrand_gen(cph_gen, u);
    return u;
}

std::int32_t pick(double u, std::int32_t n) {
    return static_cast<std::int32_t>(std::floor(0.9999999 * u * n));
}

// Another state of residue r, each equally likely.
std::int32_t trial_state(std::int32_t r) {
    std::int32_t s = pick(draw(), stateinf[r].num_states - 1);
    if (s >= resstate[r])
        ++s;
    return s;
}

void copy_state(std::int32_t r, std::int32_t state, double* q) {
    const Const_ph_info& s = stateinf[r];
    const double* from = chrgdat.data() + s.first_charge + std::int64_t{state} * s.num_atoms;
    std::copy_n(from, s.num_atoms, q + (s.first_atom - 1));
}

double squared_distance(const double* x, std::int32_t a, std::int32_t b) {
    const double* p = x + 3 * static_cast<std::int64_t>(a - 1);
    const double* q = x + 3 * static_cast<std::int64_t>(b - 1);
    const double dx = p[0] - q[0], dy = p[1] - q[1], dz = p[2] - q[2];
    return dx * dx + dy * dy + dz * dz;
}

bool close_pair(const double* x, std::int32_t d, std::int32_t i) {
    for (std::int32_t a = hindex[d]; a < hindex[d + 1]; ++a)
        for (std::int32_t b = hindex[i]; b < hindex[i + 1]; ++b)
            if (squared_distance(x, hindex[a], hindex[b]) < 4.0)
                return true;
    return false;
}

// Correction of residue r's move from state l to state h (indices into the per-state tables).
double correction(std::int32_t l, std::int32_t h, std::int32_t first_state, std::int32_t n,
                  double kt, double ph, double e) {
    const double ref = statene[h] - statene[l];
    const auto protonation = [&](std::int32_t from, std::int32_t to) {
        return kt * ln10 * (pka_corr[to] - pka_corr[from]) -
               kt * ln10 * ph * (protcnt[to] - protcnt[from]);
    };
    const auto redox = [&](std::int32_t from, std::int32_t to) {
        return faraday * (eo_corr[to] - eo_corr[from]) -
               faraday * e * (eleccnt[to] - eleccnt[from]);
    };
    if (eleccnt[h] == eleccnt[l])
        return ref + protonation(l, h);
    if (protcnt[h] == protcnt[l])
        return ref + redox(l, h);
    // Both counts change: a redox step to the state with the current proton count and the
    // trial electron count, then a protonation step. The reader refuses inputs without it.
    std::int32_t j = first_state;
    while (j < first_state + n && !(protcnt[j] == protcnt[l] && eleccnt[j] == eleccnt[h]))
        ++j;
    if (j == first_state + n)
        aass("intermediate state exists", "constantph", __LINE__);
    return ref + redox(l, j) + protonation(j, h);
}

} // namespace

void cnstphinit(const double* x, std::int32_t ig) {
    random::vxrset_gen(cph_gen, ig);
    std::int32_t p = trescnt + 1;
    for (std::int32_t r = 0; r < trescnt; ++r) {
        hindex[r] = p;
        const std::vector<std::int32_t> atoms = titrating_protons(r);
        // The reader has checked that every list fits.
        if (atoms.size() > static_cast<std::size_t>(max_h_count) ||
            p + static_cast<std::int64_t>(atoms.size()) > static_cast<std::int64_t>(hindex.size()))
            aass("titrating protons fit hindex", "constantph", __LINE__);
        for (const std::int32_t a : atoms)
            hindex[p++] = a;
    }
    hindex[trescnt] = p;
    first = true;
    cnstphupdatepairs(x);
}

void cnstphupdatepairs(const double* x) {
    std::int32_t p = trescnt + 1;
    const std::int32_t limit = 4 * titr_res_c;
    for (std::int32_t d = 0; d < trescnt; ++d) {
        tpair[d] = p;
        if (hindex[d + 1] == hindex[d])
            continue;
        for (std::int32_t i = 0; i < trescnt; ++i) {
            if (i == d || !close_pair(x, d, i))
                continue;
            if (p >= limit) {
                units::write_line(out, " Constant pH pair list overflow. Increase TITR_RES_C in "
                                       "dynph; recompile");
                mexit(out, 1);
            }
            tpair[p++] = i;
        }
    }
    tpair[trescnt] = p;
}

double next_uniform() {
    return draw();
}

void choose_trial(std::int32_t residue, bool pair, double* dcharge) {
    iselres[0] = pair ? 2 : 1;
    iselres[1] = residue;
    iselstat[1] = trial_state(residue);
    copy_state(residue, iselstat[1], dcharge);
    if (!pair)
        return;
    const std::int32_t n = tpair[residue + 1] - tpair[residue];
    if (n <= 0) {
        iselres[0] = 1;
        return;
    }
    iselres[2] = tpair[tpair[residue] + pick(draw(), n)];
    iselstat[2] = trial_state(iselres[2]);
    copy_state(iselres[2], iselstat[2], dcharge);
}

void cnstphbeginstep(double* dcharge) {
    if (trescnt <= 0) {
        iselres[0] = 0; // nothing to titrate: no move
        return;
    }
    const bool pair = draw() < 0.25;
    choose_trial(pick(draw(), trescnt), pair, dcharge);
}

void cnstphendstep(double* dcharge, double* charge, double& dvdl, double temp, double ph,
                   double e) {
    const double kt = boltzmann * temp;
    double w = 0;
    for (std::int32_t i = 1; i <= iselres[0]; ++i) {
        const Const_ph_info& s = stateinf[iselres[i]];
        w += correction(s.first_state + resstate[iselres[i]], s.first_state + iselstat[i],
                        s.first_state, s.num_states, kt, ph, e);
    }
    const double u = draw();
    dvdl -= w;
    if (dvdl < 0.0 || std::exp(-dvdl / kt) >= u) {
        cph_success = true;
        for (std::int32_t i = 1; i <= iselres[0]; ++i) {
            copy_state(iselres[i], iselstat[i], charge);
            resstate[iselres[i]] = iselstat[i];
        }
    } else {
        for (std::int32_t i = 1; i <= iselres[0]; ++i)
            copy_state(iselres[i], resstate[iselres[i]], dcharge);
    }
}

} // namespace kestro::constantph
