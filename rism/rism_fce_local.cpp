// Estimators 5 and 6: each atom's force from its own neighbour environment. Every stored
// environment of the atom is turned onto the current one by the weighted best rotation; a
// sum-to-one combination of the turned environments fits the current one, and the same
// combination of the atom's turned forces is its estimate. Estimator 6 keeps each atom's
// environment, samples, rotations and factorisation between refreshes and only turns the
// current environment onto the kept one.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "rism/rism_fce.h"
#include "rism/rism_fce_linalg.h"
#include "rism/rism_report.h"

namespace kestro::fce_c {

namespace detail {
// Both are defined in rism_fce_fit.cpp; the signatures here must stay the same as there.
void require_estimate(const Fce& o, const char* routine);
void require_period(const Fce& o, const char* routine);
} // namespace detail

using detail::Mat3;
using detail::Mat4;

namespace {

// Neighbours of one centre atom within the cut-off, in atom order, with weights 1/r².
struct Environment {
    // Atom numbers counted from 1, in ascending order; weights runs parallel to this list.
    std::vector<std::int32_t> atoms;
    std::vector<double> weights;
    // Indexed by atom number, not by list position. It also covers atoms outside the cut-off, so
    // estimator 6 can look up a kept neighbour that has since moved away.
    std::vector<double> d; // 3 * natom: every atom's displacement from the centre
};

// Refills env for centre i. The caller reuses one object for all its atoms, so the two lists are
// cleared first.
void environment_of(const Fce& o, std::span<const double> crd, std::int32_t i, Environment& env) {
    env.atoms.clear();
    env.weights.clear();
    env.d.resize(3 * static_cast<std::size_t>(o.natom));
    const double* ci = crd.data() + 3 * (i - 1);
    for (std::int32_t b = 1; b <= o.natom; ++b) {
        double* d = env.d.data() + 3 * (b - 1);
        const double* cb = crd.data() + 3 * (b - 1);
        double r2 = 0.0;
        for (int c = 0; c < 3; ++c) {
            d[c] = cb[c] - ci[c];
            r2 += d[c] * d[c];
        }
        // The centre itself has distance 0 and must be excluded before its weight is formed. A
        // neighbour at distance 2 gets weight 0.25.
        if (b != i && r2 < o.cutoff2) {
            env.atoms.push_back(b);
            env.weights.push_back(1.0 / r2);
        }
    }
}

// The quaternion matrix that turns the environment of centre i in slot s onto the current one.
Mat4 sample_matrix(const Fce& o, std::int32_t i, std::int32_t s, const Environment& env) {
    // The current environment is the reference and the sample is what moves. Neighbours and
    // weights come from env alone; which atoms were near the centre in the stored sample does not
    // matter.
    Mat4 q{};
    const double ci[3] = {o.crdbasis(1, i, s), o.crdbasis(2, i, s), o.crdbasis(3, i, s)};
    for (std::size_t m = 0; m < env.atoms.size(); ++m) {
        const std::int32_t b = env.atoms[m];
        const double sample[3] = {o.crdbasis(1, b, s) - ci[0], o.crdbasis(2, b, s) - ci[1],
                                  o.crdbasis(3, b, s) - ci[2]};
        detail::add_quaternion_pair(q, env.d.data() + 3 * (b - 1), sample, env.weights[m]);
    }
    return q;
}

// Writes the turned, weighted sample displacements of the neighbours into crdwork and the
// turned force of the centre into frcwork.
void turn_sample(Fce& o, std::int32_t i, std::int32_t s, const Mat3& u, const Environment& env) {
    // Displacements carry the square root of the weight, so a product of two of them carries the
    // full weight: at distance 2, 0.5 times 0.5 gives 0.25. The crdwork entries belong to centre i
    // only until another centre with the same neighbour overwrites them.
    for (std::size_t m = 0; m < env.atoms.size(); ++m) {
        const std::int32_t b = env.atoms[m];
        const double sw = std::sqrt(env.weights[m]);
        const double v[3] = {o.crdbasis(1, b, s) - o.crdbasis(1, i, s),
                             o.crdbasis(2, b, s) - o.crdbasis(2, i, s),
                             o.crdbasis(3, b, s) - o.crdbasis(3, i, s)};
        double t[3];
        detail::rotate(u, v, t);
        for (int c = 0; c < 3; ++c)
            o.crdwork(c + 1, b, s) = t[c] * sw;
    }
    // The force is turned but not weighted. It is stored under the centre atom, so other centres
    // do not overwrite it.
    const double f[3] = {o.frcbasis(1, i, s), o.frcbasis(2, i, s), o.frcbasis(3, i, s)};
    double t[3];
    detail::rotate(u, f, t);
    for (int c = 0; c < 3; ++c)
        o.frcwork(c + 1, i, s) = t[c];
}

// The bordered normal matrix of the chosen slots (column-major, upper triangle), order k + 1.
std::vector<double> normal_matrix(const Fce& o, const std::vector<std::int32_t>& idx,
                                  const Environment& env) {
    const std::size_t k = idx.size();
    const std::size_t d = k + 1;
    // Divides the sums below, so env must not be empty; the callers deal with isolated atoms
    // first.
    const auto p = static_cast<double>(env.atoms.size());
    std::vector<double> g(d * d, 0.0);
    for (std::size_t c = 0; c < k; ++c) {
        for (std::size_t r = 0; r <= c; ++r) {
            double sum = 0.0;
            for (const std::int32_t b : env.atoms)
                for (int x = 1; x <= 3; ++x)
                    sum += o.crdwork(x, b, idx[r]) * o.crdwork(x, b, idx[c]);
            g[c * d + r] = sum / p;
        }
        // The same diagonal term and border as in fce_forcebm: they damp large weights and make
        // them sum to one.
        g[c * d + c] += o.enormsw;
        g[k * d + c] = -1.0;
    }
    g[k * d + k] = 0.0;
    return g;
}

// Mean force and mean squared force of the estimate, their running ratio, and the removal of
// the net force when asked for.
void net_force(const Fce& o, Estimator_state::Local& st, std::span<double> frc, double& netacc) {
    // Works on the finished forces of all local atoms, so it has to run after the atom loop.
    double mean[3] = {0, 0, 0};
    double sq = 0.0;
    for (std::int32_t a = o.atom_first; a <= o.atom_last; ++a)
        for (int c = 0; c < 3; ++c) {
            const double v = frc[3 * static_cast<std::size_t>(a - 1) + static_cast<std::size_t>(c)];
            mean[c] += v;
            sq += v * v;
        }
    for (double& m : mean)
        m /= o.natom;
    st.forcors += mean[0] * mean[0] + mean[1] * mean[1] + mean[2] * mean[2];
    st.forcorgs += sq / o.natom;
    // Root of the summed squared mean force over the summed mean squared force: sums of 1 and 4
    // give 0.5. It stays 0 while all forces have been zero.
    netacc = st.forcorgs > 0.0 ? std::sqrt(st.forcors / st.forcorgs) : 0.0;
    // The mean is taken off after the statistics, so netacc describes the estimate before the
    // correction.
    if (o.ntfrcor != 0)
        for (std::int32_t a = o.atom_first; a <= o.atom_last; ++a)
            for (int c = 0; c < 3; ++c)
                frc[3 * static_cast<std::size_t>(a - 1) + static_cast<std::size_t>(c)] -= mean[c];
}

// Refresh bookkeeping at entry: whether this call chooses its samples anew.
bool enter(const Fce& o, Estimator_state::Local& st, bool kept, std::int32_t iupdate,
           std::int32_t& idirom) {
    // An iupdate of 0 starts a new period. idirom counts the calls since the last scheduled
    // refresh.
    if (iupdate == 0) {
        st.ifreqs = 0;
        idirom = 0;
    } else if (st.ifreqs % o.ifreq == 0) {
        idirom = 0;
    } else {
        ++idirom;
    }
    // Without kept data a refresh is forced, even between scheduled ones.
    return st.ifreqs % o.ifreq == 0 || !kept;
}

// Must follow enter() in the same call: raising the counter or setting iupdate earlier would
// change the refresh decision.
void leave(Estimator_state::Local& st, std::int32_t& iupdate) {
    if (iupdate == 0)
        iupdate = 1;
    ++st.ifreqs;
}

// An atom without neighbours has no environment to fit: it keeps the newest sample's force.
void isolated(const Fce& o, std::span<double> frc, std::int32_t i) {
    // Slot 1 is the newest sample. Its force is taken without a turn, since there are no
    // neighbours to define a rotation.
    for (int c = 0; c < 3; ++c)
        frc[3 * static_cast<std::size_t>(i - 1) + static_cast<std::size_t>(c)] =
            o.frcbasis(c + 1, i, 1);
}

// Distances of every slot (the residual of its best superposition) and the choice from them;
// the matrices are kept for the rotations of the chosen slots.
std::vector<std::int32_t> choose_for_atom(const Fce& o, std::int32_t i, const Environment& env,
                                          std::vector<Mat4>& mats) {
    // Builds a matrix for every filled slot, because the choice is not known yet. Entry s of mats
    // belongs to slot s + 1.
    const auto n = static_cast<std::size_t>(o.nsample);
    mats.resize(n);
    std::vector<double> dist(n, 0.0);
    const bool need = needs_distances(o);
    for (std::size_t s = 0; s < n; ++s) {
        mats[s] = sample_matrix(o, i, static_cast<std::int32_t>(s + 1), env);
        // The eigenvalue solve is skipped when the selection does not use distances; the entries
        // then stay zero.
        if (need)
            dist[s] = detail::smallest_eigenvalue(mats[s]);
    }
    std::vector<std::int32_t> idx(static_cast<std::size_t>(o.nbase));
    choose_samples(o, dist, idx);
    return idx;
}

} // namespace

// For each local atom, picks samples, turns them onto the current environment, solves for
// sum-to-one weights and combines the turned forces. Between refreshes only the choice of samples
// is reused; neighbours, rotations and matrix are computed anew on each call.
void fce_forcesa(Fce& o, std::span<double> frc, std::span<const double> crd, double& netacc,
                 std::int32_t& iupdate, std::int32_t& idirom) {
    detail::require_estimate(o, "fce_forcesa");
    detail::require_period(o, "fce_forcesa");
    Estimator_state::Local& st = o.state.sa;
    const bool refresh = enter(o, st, o.state.sa_kept, iupdate, idirom);
    const std::int32_t k = o.nbase;
    const auto d = static_cast<std::size_t>(k + 1);
    // Declared outside the atom loop so that their storage is reused.
    Environment env;
    std::vector<Mat4> mats;
    std::vector<std::int32_t> idx(static_cast<std::size_t>(k));
    std::vector<int> piv(d);
    detail::Work w;
    for (std::int32_t i = o.atom_first; i <= o.atom_last; ++i) {
        environment_of(o, crd, i, env);
        if (env.atoms.empty()) {
            isolated(o, frc, i);
            continue;
        }
        if (refresh) {
            idx = choose_for_atom(o, i, env, mats);
            // With ifreq 1 each call chooses again and selidx is left alone.
            if (o.ifreq != 1)
                for (std::int32_t a = 1; a <= k; ++a)
                    o.selidx(i, a) = idx[static_cast<std::size_t>(a - 1)];
        } else {
            for (std::int32_t a = 1; a <= k; ++a)
                idx[static_cast<std::size_t>(a - 1)] = o.selidx(i, a);
        }
        for (const std::int32_t s : idx) {
            // On a refresh the matrix already exists from the selection; otherwise it is formed
            // here for the chosen slots alone.
            const Mat4 q =
                refresh ? mats[static_cast<std::size_t>(s - 1)] : sample_matrix(o, i, s, env);
            turn_sample(o, i, s, detail::best_rotation(q), env);
        }
        std::vector<double> g = normal_matrix(o, idx, env);
        std::vector<double> h(d, 0.0);
        const auto p = static_cast<double>(env.atoms.size());
        for (std::size_t a = 0; a < idx.size(); ++a) {
            double sum = 0.0;
            for (std::size_t m = 0; m < env.atoms.size(); ++m) {
                const std::int32_t b = env.atoms[m];
                const double sw = std::sqrt(env.weights[m]);
                for (int x = 1; x <= 3; ++x)
                    sum += o.crdwork(x, b, idx[a]) *
                           env.d[3 * static_cast<std::size_t>(b - 1) +
                                 static_cast<std::size_t>(x - 1)] *
                           sw;
            }
            h[a] = sum / p;
        }
        h[d - 1] = -1.0;
        // Overwrites g with its factor and h with the solution, whose last entry is the
        // multiplier.
        detail::sysv(static_cast<int>(d), g.data(), piv.data(), h.data(), w);
        for (int c = 1; c <= 3; ++c) {
            double sum = 0.0;
            // The samples were turned into the current frame, so their combined force needs no
            // turning back.
            for (std::size_t a = 0; a < idx.size(); ++a)
                sum += h[a] * o.frcwork(c, i, idx[a]);
            frc[3 * static_cast<std::size_t>(i - 1) + static_cast<std::size_t>(c - 1)] = sum;
        }
    }
    // Set after the loop, once the selection has been stored for the atoms that have neighbours.
    if (refresh && o.ifreq != 1)
        o.state.sa_kept = true;
    net_force(o, st, frc, netacc);
    leave(st, iupdate);
}

// At a refresh, each atom's environment, chosen samples, rotations and factorised matrix are
// computed and stored. In between, the current environment is turned onto the kept one, a new
// right-hand side is solved with the kept factor, and the force is turned back.
void fce_forcesan(Fce& o, std::span<double> frc, std::span<const double> crd, double& netacc,
                  std::int32_t& iupdate, std::int32_t& idirom) {
    detail::require_estimate(o, "fce_forcesan");
    detail::require_period(o, "fce_forcesan");
    if (!o.atrot.associated())
        rism_report_c::error("fce_forcesan: the extrapolation object was built for selector " +
                             std::to_string(o.trans) + " and has no per-atom arrays");
    Estimator_state::Local& st = o.state.san;
    const bool refresh = enter(o, st, o.state.san_kept, iupdate, idirom);
    const std::int32_t k = o.nbase;
    const auto d = static_cast<std::size_t>(k + 1);
    Environment env;
    std::vector<Mat4> mats;
    std::vector<std::int32_t> idx(static_cast<std::size_t>(k));
    std::vector<int> piv(d);
    std::vector<double> g;
    detail::Work w;
    for (std::int32_t i = o.atom_first; i <= o.atom_last; ++i) {
        // The per-atom arrays are indexed by local atom, starting at 1 for atom_first. selidx and
        // the work arrays use the global number i.
        const std::int32_t l = i - o.atom_first + 1;
        environment_of(o, crd, i, env);
        // Turn from the current onto the kept environment. At a refresh the two are the same, so
        // the identity stays.
        Mat3 v{1, 0, 0, 0, 1, 0, 0, 0, 1};
        if (refresh) {
            // The count is stored before the test for an empty list, so that later calls also see
            // a 0 and treat the atom as isolated.
            if (o.ifreq != 1)
                o.atnblist(l, 1) = static_cast<std::int32_t>(env.atoms.size());
            if (env.atoms.empty()) {
                isolated(o, frc, i);
                continue;
            }
            idx = choose_for_atom(o, i, env, mats);
            for (std::int32_t a = 1; a <= k; ++a) {
                const std::int32_t s = idx[static_cast<std::size_t>(a - 1)];
                const Mat3 u = detail::best_rotation(mats[static_cast<std::size_t>(s - 1)]);
                turn_sample(o, i, s, u, env);
                // The first two indices of atrot are swapped against the row-major u; the loop
                // that rebuilds ua swaps them again. This is stored even with ifreq 1, because the
                // right-hand side below reads it.
                for (int r = 1; r <= 3; ++r)
                    for (int c = 1; c <= 3; ++c)
                        o.atrot(r, c, l, a) = u[static_cast<std::size_t>(3 * (c - 1) + (r - 1))];
            }
            g = normal_matrix(o, idx, env);
            detail::sytrf(static_cast<int>(d), g.data(), piv.data(), w);
            if (o.ifreq != 1) {
                for (std::int32_t a = 1; a <= k; ++a)
                    o.selidx(i, a) = idx[static_cast<std::size_t>(a - 1)];
                for (std::size_t a = 0; a < d; ++a)
                    o.atkktpiv(l, static_cast<std::int32_t>(a + 1)) = piv[a];
                for (std::size_t c = 0; c < d; ++c)
                    for (std::size_t r = 0; r < d; ++r)
                        o.atkktmat(l, static_cast<std::int32_t>(r + 1),
                                   static_cast<std::int32_t>(c + 1)) = g[c * d + r];
                // List entry 1 holds the count, so neighbour m, counted from 0, goes to entry m +
                // 2 in both arrays.
                for (std::size_t m = 0; m < env.atoms.size(); ++m) {
                    o.atnblist(l, static_cast<std::int32_t>(m + 2)) = env.atoms[m];
                    o.atwt(l, static_cast<std::int32_t>(m + 2)) = env.weights[m];
                }
                // Each centre keeps a full copy of the coordinates, the reference that later calls
                // are turned onto.
                for (std::int32_t b = 1; b <= o.natom; ++b)
                    for (int c = 1; c <= 3; ++c)
                        o.atcrd(l, c, b) = crd[3 * static_cast<std::size_t>(b - 1) +
                                               static_cast<std::size_t>(c - 1)];
            }
        } else {
            const std::int32_t p = o.atnblist(l, 1);
            if (p == 0) {
                isolated(o, frc, i);
                continue;
            }
            // The kept environment, with the current displacements of its atoms.
            env.atoms.resize(static_cast<std::size_t>(p));
            // The weights are those of the refresh, not of the present distances. The kept factor
            // was built with them, and a right-hand side with other weights would not match it.
            env.weights.resize(static_cast<std::size_t>(p));
            for (std::int32_t m = 0; m < p; ++m) {
                env.atoms[static_cast<std::size_t>(m)] = o.atnblist(l, m + 2);
                env.weights[static_cast<std::size_t>(m)] = o.atwt(l, m + 2);
            }
            for (std::int32_t a = 1; a <= k; ++a)
                idx[static_cast<std::size_t>(a - 1)] = o.selidx(i, a);
            for (std::size_t a = 0; a < d; ++a)
                piv[a] = o.atkktpiv(l, static_cast<std::int32_t>(a + 1));
            g.assign(d * d, 0.0);
            for (std::size_t c = 0; c < d; ++c)
                for (std::size_t r = 0; r < d; ++r)
                    g[c * d + r] = o.atkktmat(l, static_cast<std::int32_t>(r + 1),
                                              static_cast<std::int32_t>(c + 1));
            // Here the kept environment is the reference and the current one moves, so v leads
            // into the frame of the refresh.
            Mat4 q{};
            for (std::int32_t m = 0; m < p; ++m) {
                const std::int32_t b = env.atoms[static_cast<std::size_t>(m)];
                const double kept[3] = {o.atcrd(l, 1, b) - o.atcrd(l, 1, i),
                                        o.atcrd(l, 2, b) - o.atcrd(l, 2, i),
                                        o.atcrd(l, 3, b) - o.atcrd(l, 3, i)};
                detail::add_quaternion_pair(q, kept, env.d.data() + 3 * (b - 1),
                                            env.weights[static_cast<std::size_t>(m)]);
            }
            v = detail::best_rotation(q);
        }
        const auto p = static_cast<double>(env.atoms.size());
        std::vector<double> h(d, 0.0);
        for (std::int32_t a = 1; a <= k; ++a) {
            const std::int32_t s = idx[static_cast<std::size_t>(a - 1)];
            Mat3 ua{};
            for (int r = 1; r <= 3; ++r)
                for (int c = 1; c <= 3; ++c)
                    ua[static_cast<std::size_t>(3 * (c - 1) + (r - 1))] = o.atrot(r, c, l, a);
            double sum = 0.0;
            for (std::size_t m = 0; m < env.atoms.size(); ++m) {
                const std::int32_t b = env.atoms[m];
                const double sw = std::sqrt(env.weights[m]);
                double target[3];
                detail::rotate(v, env.d.data() + 3 * (b - 1), target);
                // Taken from crdbasis and turned again rather than read from crdwork, where
                // centres sharing this neighbour overwrite each other's entries.
                const double sample[3] = {o.crdbasis(1, b, s) - o.crdbasis(1, i, s),
                                          o.crdbasis(2, b, s) - o.crdbasis(2, i, s),
                                          o.crdbasis(3, b, s) - o.crdbasis(3, i, s)};
                double turned[3];
                detail::rotate(ua, sample, turned);
                // Neither vector is weighted yet, so both factors sw appear here.
                for (int c = 0; c < 3; ++c)
                    sum += target[c] * sw * turned[c] * sw;
            }
            h[static_cast<std::size_t>(a - 1)] = sum / p;
        }
        h[d - 1] = -1.0;
        // g holds the factor on both paths: fresh from sytrf or copied from atkktmat.
        detail::sytrs(static_cast<int>(d), g.data(), piv.data(), h.data());
        double f[3] = {0, 0, 0};
        // The turned forces in frcwork date from the refresh. They lie in the kept frame, which is
        // why the sum is turned back with v.
        for (std::int32_t a = 1; a <= k; ++a)
            for (int c = 0; c < 3; ++c)
                f[c] += h[static_cast<std::size_t>(a - 1)] *
                        o.frcwork(c + 1, i, idx[static_cast<std::size_t>(a - 1)]);
        detail::rotate_back(v, f, frc.data() + 3 * (i - 1));
    }
    // Set once all local atoms have stored their data; until then enter() would ask for a refresh.
    if (refresh && o.ifreq != 1)
        o.state.san_kept = true;
    net_force(o, st, frc, netacc);
    leave(st, iupdate);
}

} // namespace kestro::fce_c
