/*
 * Computes attraction and repulsion integrals one at a time by lowering Cartesian powers until
 * none is left, where the answer is an entry of an auxiliary array. The outer functions form the
 * product centres, fill that array with Boys function values times an s-type prefactor, and start
 * the recursion at order 0. Attraction recurses plainly, while repulsion remembers subresults in a
 * table that belongs to the thread. The table's keys hold neither exponents nor geometry, so a new
 * generation has to begin before a recursion with different ones.
 */
#include "zarku/src/subs/eri_reference.h"

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "zarku/src/modules/overlap.h"
#include "zarku/src/modules/zarku_exception.h"
#include "zarku/src/subs/boys.h"

namespace zarku {
namespace {

constexpr double pi = 3.14159265358979323846;

// The auxiliary arrays are fixed stack arrays: refuse powers that are negative or sum past them.
template <std::size_t N>
int checked_order(const char* who, const std::array<int, N>& p, int max_order) {
    int n = 0;
    for (int q : p) {
        if (q < 0)
            zarku_exception_module::stop_with_error(std::string(who) + ": negative power " +
                                                    std::to_string(q));
        n += q;
    }
    // A recursion step lowers the power sum by at least one and raises the order by at most one,
    // so a start at order 0 reads no entry past n. A sum equal to max_order is therefore accepted.
    if (n > max_order)
        zarku_exception_module::stop_with_error(std::string(who) + ": order " + std::to_string(n) +
                                                " outside 0 .. " + std::to_string(max_order));
    return n;
}

// Position of the smallest nonzero power, the first on ties; -1 when all are 0.
template <std::size_t N> int smallest_nonzero(const std::array<int, N>& p) {
    int best = -1;
    for (int k = 0; k < static_cast<int>(N); ++k)
        if (p[static_cast<std::size_t>(k)] > 0 &&
            (best < 0 || p[static_cast<std::size_t>(k)] < p[static_cast<std::size_t>(best)]))
            best = k;
    return best;
}

// Obara-Saika step for the attraction integral. A and B are taken by value because the step may
// exchange them; C, P and zeta do not depend on which primitive comes first. With p = {1, 0, 0, 1,
// 0, 0} the first power is reduced, leaving a = 0 and b = 1, and the last term adds (aux[m] -
// aux[m + 1]) / (2 zeta) to the two distance terms.
double attr(std::array<int, 6> p, int m, const double* aux, Point3 A, Point3 B, const Point3& C,
            const Point3& P, double zeta) {
    const int s = smallest_nonzero(p);
    if (s < 0)
        return aux[m];
    // The step below reduces a power on the first centre, so powers and centres are exchanged
    // together, which leaves the integral the same.
    if (s >= 3) {
        for (int k = 0; k < 3; ++k)
            std::swap(p[static_cast<std::size_t>(k)], p[static_cast<std::size_t>(k + 3)]);
        std::swap(A, B);
    }
    const int t = s % 3;
    const auto ut = static_cast<std::size_t>(t);
    std::array<int, 6> low = p;
    --low[ut];
    const int a = low[ut];
    const int b = p[ut + 3];
    double v = 0.0;
    const double pa = P[ut] - A[ut];
    const double pc = P[ut] - C[ut];
    if (pa != 0.0)
        v += pa * attr(low, m, aux, A, B, C, P, zeta);
    if (pc != 0.0)
        v -= pc * attr(low, m + 1, aux, A, B, C, P, zeta);
    if (a > 0) {
        std::array<int, 6> l2 = low;
        --l2[ut];
        v += a / (2 * zeta) *
             (attr(l2, m, aux, A, B, C, P, zeta) - attr(l2, m + 1, aux, A, B, C, P, zeta));
    }
    if (b > 0) {
        std::array<int, 6> lb = low;
        --lb[ut + 3];
        v += b / (2 * zeta) *
             (attr(lb, m, aux, A, B, C, P, zeta) - attr(lb, m + 1, aux, A, B, C, P, zeta));
    }
    return v;
}

} // namespace

double attrecurse(int i, int j, int k, int ii, int jj, int kk, int m, const double* aux, double Ax,
                  double Ay, double Az, double Bx, double By, double Bz, double Cx, double Cy,
                  double Cz, double Px, double Py, double Pz, double zeta) {
    return attr({i, j, k, ii, jj, kk}, m, aux, {Ax, Ay, Az}, {Bx, By, Bz}, {Cx, Cy, Cz},
                {Px, Py, Pz}, zeta);
}

double attraction(double alpha, double beta, int i, int j, int k, int ii, int jj, int kk, double Ax,
                  double Ay, double Az, double Bx, double By, double Bz, double Cx, double Cy,
                  double Cz, double Z) {
    const double zeta = alpha + beta;
    double P[3];
    double powers[1];
    zarku_overlap_module::gpt(alpha, beta, Ax, Ay, Az, Bx, By, Bz, P[0], P[1], P[2], 0, powers);
    const double U =
        zeta * ((P[0] - Cx) * (P[0] - Cx) + (P[1] - Cy) * (P[1] - Cy) + (P[2] - Cz) * (P[2] - Cz));
    const int n =
        checked_order("attraction", std::array<int, 6>{i, j, k, ii, jj, kk}, attraction_max_order);
    double aux[attraction_max_order + 1];
    fmt(n, U, aux);
    const double S = zarku_overlap_module::overlap(alpha, beta, 0, 0, 0, 0, 0, 0, Ax, Ay, Az, Bx,
                                                   By, Bz, P[0], P[1], P[2], powers);
    // At U = 0 the Boys function of order 0 is 1, so two s primitives with the charge at P give -Z
    // 2 S sqrt(zeta / pi). The recursion is linear in aux, so scaling the array once is enough.
    const double scale = 2 * S * std::sqrt(zeta / pi);
    for (int m = 0; m <= n; ++m)
        aux[m] *= scale;
    return -Z * attrecurse(i, j, k, ii, jj, kk, 0, aux, Ax, Ay, Az, Bx, By, Bz, Cx, Cy, Cz, P[0],
                           P[1], P[2], zeta);
}

namespace {

using Frame = Repulsion_frame;

// The subresults of one top-level recursion (or of one Repulsion_quadruple). A subresult is a
// pure function of its powers, its auxiliary order and its frame, so taking a remembered one
// changes no bit of the result; it turns the exponential tree into the number of distinct
// subresults. One table per thread, emptied by a new generation at every top-level call.
class Memo {
public:
    static Memo& table() {
        thread_local Memo m;
        return m;
    }
    // Raising the counter empties the table without touching its 32768 entries. When it wraps to 0
    // the old stamps are cleared, since a reused number could otherwise bring back values of
    // another integral. The first find must come after a call here: at generation 0 the fresh
    // entries would all look occupied.
    std::uint32_t next_generation() {
        if (++generation_ == 0) {
            for (Entry& e : entries_)
                e.generation = 0;
            generation_ = 1;
        }
        return generation_;
    }
    // The slot of the key, or nullptr when its probe run is full.
    struct Entry {
        std::uint64_t powers = 0;
        std::uint32_t order_frame = 0;
        std::uint32_t generation = 0;
        double value = 0.0;
    };
    Entry* find(std::uint64_t powers, std::uint32_t order_frame, bool& found) {
        // The multiplication spreads the key into the high bits, of which the top 15 select one of
        // the 2^15 slots. Overlap between the shifted order_frame and the powers can only cause
        // collisions, because the full key is compared below.
        std::uint64_t h = (powers ^ (std::uint64_t{order_frame} << 40)) * 0x9E3779B97F4A7C15ull;
        std::size_t i = static_cast<std::size_t>(h >> 49); // 15 bits
        for (int probe = 0; probe < 16; ++probe, i = (i + 1) & (size - 1)) {
            Entry& e = entries_[i];
            // Entries are not removed within a generation, so the first stale one ends the search:
            // the key cannot stand further along the run, and this is the place to store it.
            if (e.generation != generation_) {
                found = false;
                return &e;
            }
            if (e.powers == powers && e.order_frame == order_frame) {
                found = true;
                return &e;
            }
        }
        return nullptr;
    }
    std::uint32_t generation() const { return generation_; }

private:
    static constexpr std::size_t size = std::size_t{1} << 15;
    std::vector<Entry> entries_ = std::vector<Entry>(size);
    std::uint32_t generation_ = 0;
};

// Obara-Saika step for the repulsion integral. The powers, centres, P, Q, zeta and eta follow the
// current order of centres, while W and rho are symmetric in the two pairs and pass through
// unchanged.
double recurse(const Powers12& p, int m, const double* aux, const Frame& f, const Point3& W,
               double rho) {
    const int s = smallest_nonzero(p);
    if (s < 0)
        return aux[m];
    int total = 0;
    std::uint64_t key = 0;
    for (std::size_t k = 0; k < 12; ++k) {
        total += p[k];
        // Five bits per power hold values up to 31, above the largest sum of 22 that the checked
        // entry points admit, and twelve of them fill 60 bits.
        key |= std::uint64_t(p[k]) << (5 * k);
    }
    Memo::Entry* slot = nullptr;
    if (total >= 2) {
        bool found = false;
        // The same powers in another order of centres mean another integral, hence the frame code
        // in the key, placed above the 8 bits left for the order.
        slot = Memo::table().find(key, static_cast<std::uint32_t>(m) | (f.code << 8), found);
        if (found)
            return slot->value;
    }
    // Bring the reduced power onto the first centre.
    const int centre = s / 3;
    Powers12 q = p;
    Frame g = f;
    if (centre > 0) {
        // Each row lists which old slot moves into new slots 0 to 3. The partner of the reduced
        // centre lands in slot 1 and the other pair in slots 2 and 3, so the b, c and d terms
        // below keep their meaning. From A, B, C, D, a power on centre 3 gives D, C, A, B.
        static constexpr int from[4][4] = {{0, 1, 2, 3}, {1, 0, 2, 3}, {2, 3, 0, 1}, {3, 2, 0, 1}};
        const int* fr = from[centre];
        g.code = 0;
        for (int c = 0; c < 4; ++c) {
            g.ctr[c] = f.ctr[fr[c]];
            // Two bits per slot carry the original position along. From the starting code 228
            // (slots 0, 1, 2, 3), centre = 2 gives slots 2, 3, 0, 1 and the code 2 + 12 + 0 + 64 =
            // 78.
            g.code |= ((f.code >> (2 * fr[c])) & 3u) << (2 * c);
            for (int k = 0; k < 3; ++k)
                q[static_cast<std::size_t>(3 * c + k)] = p[static_cast<std::size_t>(3 * fr[c] + k)];
        }
        if (centre >= 2) {
            std::swap(g.P, g.Q);
            std::swap(g.zeta, g.eta);
        }
    }
    const int t = s % 3;
    const auto ut = static_cast<std::size_t>(t);
    Powers12 low = q;
    --low[ut];
    const int a = low[ut];
    const int b = q[3 + ut], c = q[6 + ut], d = q[9 + ut];
    auto I = [&](const Powers12& r, int order) { return recurse(r, order, aux, g, W, rho); };
    double v = 0.0;
    const double pa = g.P[ut] - g.ctr[0][ut];
    const double wp = W[ut] - g.P[ut];
    if (pa != 0.0)
        v += pa * I(low, m);
    if (wp != 0.0)
        v += wp * I(low, m + 1);
    if (a > 0) {
        Powers12 r = low;
        --r[ut];
        v += a / (2 * g.zeta) * (I(r, m) - rho / g.zeta * I(r, m + 1));
    }
    if (b > 0) {
        Powers12 r = low;
        --r[3 + ut];
        v += b / (2 * g.zeta) * (I(r, m) - rho / g.zeta * I(r, m + 1));
    }
    if (c > 0) {
        Powers12 r = low;
        --r[6 + ut];
        v += c / (2 * (g.zeta + g.eta)) * I(r, m + 1);
    }
    if (d > 0) {
        Powers12 r = low;
        --r[9 + ut];
        v += d / (2 * (g.zeta + g.eta)) * I(r, m + 1);
    }
    if (slot) {
        // The probe run may have moved on while the subtree filled the table: look again.
        bool found = false;
        Memo::Entry* e =
            Memo::table().find(key, static_cast<std::uint32_t>(m) | (f.code << 8), found);
        // With a full probe run the value is returned without being remembered, and a later
        // request computes it again.
        if (e) {
            e->powers = key;
            e->order_frame = static_cast<std::uint32_t>(m) | (f.code << 8);
            e->generation = Memo::table().generation();
            e->value = v;
        }
    }
    return v;
}

} // namespace

double reprecurse(const Powers12& p, int m, const double* aux, const Point3& A, const Point3& B,
                  const Point3& C, const Point3& D, const Point3& P, const Point3& Q,
                  const Point3& W, double zeta, double eta, double rho) {
    // aux and the geometry are not part of the key, so values left by the previous call must
    // expire first.
    Memo::table().next_generation();
    const Frame f{{A, B, C, D}, P, Q, zeta, eta, 0u | (1u << 2) | (2u << 4) | (3u << 6)};
    return recurse(p, m, aux, f, W, rho);
}

namespace {

// The pair quantities of a primitive quadruple and its auxiliary integrals of orders 0 .. n.
void quadruple_setup(double alpha, double beta, double gamma, double delta, const Point3& A,
                     const Point3& B, const Point3& C, const Point3& D, int n, Frame& f, Point3& W,
                     double& rho, double* aux) {
    const double zeta = alpha + beta, eta = gamma + delta;
    Point3 P, Q;
    for (int k = 0; k < 3; ++k) {
        const auto u = static_cast<std::size_t>(k);
        P[u] = (alpha * A[u] + beta * B[u]) / zeta;
        Q[u] = (gamma * C[u] + delta * D[u]) / eta;
    }
    for (int k = 0; k < 3; ++k) {
        const auto u = static_cast<std::size_t>(k);
        W[u] = (zeta * P[u] + eta * Q[u]) / (zeta + eta);
    }
    // With all four exponents 1, zeta and eta are 2, rho is 1 and W lies midway between P and Q.
    rho = zeta * eta / (zeta + eta);
    double pq2 = 0.0;
    for (int k = 0; k < 3; ++k) {
        const auto u = static_cast<std::size_t>(k);
        pq2 += (P[u] - Q[u]) * (P[u] - Q[u]);
    }
    fmt(n, rho * pq2, aux);
    const double sab =
        zarku_overlap_module::ssoverlap(alpha, beta, A[0], A[1], A[2], B[0], B[1], B[2]);
    const double scd =
        zarku_overlap_module::ssoverlap(gamma, delta, C[0], C[1], C[2], D[0], D[1], D[2]);
    const double scale = 2 * sab * scd * std::sqrt(rho / pi);
    for (int m = 0; m <= n; ++m)
        aux[m] *= scale;
    f = Frame{{A, B, C, D}, P, Q, zeta, eta, 0u | (1u << 2) | (2u << 4) | (3u << 6)};
}

} // namespace

double repulsion_prim(double alpha, double beta, double gamma, double delta, const Powers12& p,
                      const Point3& A, const Point3& B, const Point3& C, const Point3& D) {
    const int n = checked_order("repulsion_prim", p, repulsion_max_order);
    double aux[repulsion_max_order + 1];
    Frame f;
    Point3 W;
    double rho;
    quadruple_setup(alpha, beta, gamma, delta, A, B, C, D, n, f, W, rho, aux);
    Memo::table().next_generation();
    return recurse(p, 0, aux, f, W, rho);
}

Repulsion_quadruple::Repulsion_quadruple(double alpha, double beta, double gamma, double delta,
                                         const Point3& A, const Point3& B, const Point3& C,
                                         const Point3& D, int max_order) {
    if (max_order < 0 || max_order > repulsion_max_order)
        zarku_exception_module::stop_with_error("Repulsion_quadruple: order " +
                                                std::to_string(max_order) + " outside 0 .. " +
                                                std::to_string(repulsion_max_order));
    quadruple_setup(alpha, beta, gamma, delta, A, B, C, D, max_order, frame_, W_, rho_, aux_);
    max_order_ = max_order;
}

double Repulsion_quadruple::operator()(const Powers12& p) {
    // The limit is the order aux_ was filled to, which can lie below repulsion_max_order.
    checked_order("Repulsion_quadruple", p, max_order_);
    // Another recursion in between has a generation of its own: start afresh.
    Memo& memo = Memo::table();
    // An unchanged generation means the table still holds this object's subresults. Two objects
    // evaluated alternately on one thread discard each other's work at each switch.
    if (generation_ == 0 || memo.generation() != generation_)
        generation_ = memo.next_generation();
    return recurse(p, 0, aux_, frame_, W_, rho_);
}

double repulsion(const zarku_gaussian_class_module::Gaussian& g1,
                 const zarku_gaussian_class_module::Gaussian& g2,
                 const zarku_gaussian_class_module::Gaussian& g3,
                 const zarku_gaussian_class_module::Gaussian& g4, const Point3& A, const Point3& B,
                 const Point3& C, const Point3& D) {
    const Powers12 p = {g1.powers[0], g1.powers[1], g1.powers[2], g2.powers[0],
                        g2.powers[1], g2.powers[2], g3.powers[0], g3.powers[1],
                        g3.powers[2], g4.powers[0], g4.powers[1], g4.powers[2]};
    double sum = 0.0;
    // Four functions of 3 primitives make 81 calls, each with its own table generation. The
    // primitives are unnormalised, so any normalisation has to be in coefs already.
    for (int a = 0; a < g1.nprim; ++a)
        for (int b = 0; b < g2.nprim; ++b)
            for (int c = 0; c < g3.nprim; ++c)
                for (int d = 0; d < g4.nprim; ++d)
                    sum += g1.coefs[a] * g2.coefs[b] * g3.coefs[c] * g4.coefs[d] *
                           repulsion_prim(g1.exps[a], g2.exps[b], g3.exps[c], g4.exps[d], p, A, B,
                                          C, D);
    return sum;
}

} // namespace zarku
