// Compiled once per vector target (Highway's foreach_target); the target is chosen at run time.
// Lanes take consecutive terms; their forces go to a small buffer and from there to the atoms
// term after term, so that the force sums do not depend on the vector width. Each term's
// operations are the scalar road's, in its order and without fused multiply-adds (the file is
// compiled so), so that the forces are the same bit for bit and dynamics follow the same path.
#undef HWY_TARGET_INCLUDE
// Names this very file, since foreach_target.h includes it again for each further target. The path
// must follow the file when it moves or is renamed.
#define HWY_TARGET_INCLUDE "kestro/terms/valence_simd.cpp"
#include <hwy/foreach_target.h> // IWYU pragma: keep
#include <hwy/highway.h>

#include <algorithm>
#include <cmath>

#include "kestro/terms/valence_simd.h"

// Sums the harmonic energy and forces of a range of bonds or angles. Calls enter through bond_run
// and angle_run, which pass the range to the BondRun or AngleRun built for the running CPU. Both
// work in chunks of 64 terms and two passes: a vector pass fills stack buffers with each term's
// energy, squared deviation and force, then a scalar pass adds these to the totals and to f. Both
// f and *deviation are added to, not cleared, so their start values are the caller's. An empty
// range returns 0 and touches neither.
HWY_BEFORE_NAMESPACE();
namespace kestro::bonded::simd::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// A bond's energy is rk (r - req)^2, with no factor one half, hence the 2 in the force.
double BondRun(const Bond_rows& b, std::int32_t n0, std::int32_t n1, double* f, double* deviation) {
    const hn::ScalableTag<double> d;
    const hn::RebindToSigned<decltype(d)> di;
    // As many 32-bit lanes as d has doubles, so that PromoteTo yields one 64-bit index for each
    // double lane, as GatherIndex needs.
    const hn::Rebind<std::int32_t, decltype(d)> d32;
    using V = hn::Vec<decltype(d)>;
    using VI = hn::Vec<decltype(di)>;
    constexpr std::int32_t lanes_max = HWY_MAX_BYTES / sizeof(double);
    constexpr std::int32_t chunk = 64;
    // Every vector store writes all its lanes, even for a partial tail. With a chunk a whole
    // number of vectors, the last store still ends inside the buffers and each store stays
    // aligned.
    static_assert(chunk % lanes_max == 0);
    const auto lanes = static_cast<std::int32_t>(hn::Lanes(d));
    HWY_ALIGN double fb[3][chunk], square[chunk], term_energy[chunk];
    HWY_ALIGN std::int32_t tail[3][lanes_max];
    const V zero = hn::Zero(d), two = hn::Set(d, 2.0);
    const VI one_i = hn::Set(di, 1);
    double energy = 0;
    for (std::int32_t c0 = n0; c0 < n1; c0 += chunk) {
        const std::int32_t c1 = std::min(n1, c0 + chunk);
        for (std::int32_t n = c0; n < c1; n += lanes) {
            const std::int32_t m = std::min(lanes, c1 - n);
            const std::int32_t *li = b.i + n, *lj = b.j + n, *lt = b.type + n;
            // Copying the tail keeps the loads from reading past the ends of the index arrays and
            // gives the spare lanes valid indices to gather from. With 70 bonds and 4 lanes, the
            // second chunk ends at n = 68 with m = 2, and the lanes hold bonds 68, 69, 69, 69.
            if (m < lanes) {
                // Lanes past the last term repeat it; their results are dropped.
                for (std::int32_t l = 0; l < lanes; ++l) {
                    const std::int32_t from = std::min(l, m - 1);
                    tail[0][l] = li[from];
                    tail[1][l] = lj[from];
                    tail[2][l] = lt[from];
                }
                li = tail[0], lj = tail[1], lt = tail[2];
            }
            const VI oi = hn::PromoteTo(di, hn::LoadU(d32, li));
            const VI oj = hn::PromoteTo(di, hn::LoadU(d32, lj));
            const VI type = hn::Sub(hn::PromoteTo(di, hn::LoadU(d32, lt)), one_i);
            // The indices are already coordinate offsets, so adding c to the base selects the
            // component: atom 5 has offset 12, and its y is x[13].
            V xij[3];
            for (int c = 0; c < 3; ++c)
                xij[c] = hn::Sub(hn::GatherIndex(d, b.x + c, oi), hn::GatherIndex(d, b.x + c, oj));
            const V r = hn::Sqrt(hn::Add(hn::Add(hn::Mul(xij[0], xij[0]), hn::Mul(xij[1], xij[1])),
                                         hn::Mul(xij[2], xij[2])));
            const V dr = hn::Sub(r, hn::GatherIndex(d, b.req, type));
            const V rk = hn::GatherIndex(d, b.rk, type);
            hn::Store(hn::Mul(dr, dr), d, square + (n - c0));
            hn::Store(hn::Mul(hn::Mul(rk, dr), dr), d, term_energy + (n - c0));
            // A bond of zero length has no direction: energy, but no force.
            const V df =
                hn::IfThenElseZero(hn::Gt(r, zero), hn::Div(hn::Mul(hn::Mul(two, rk), dr), r));
            // The factor df is dE/dr divided by r, so df times xij is the energy gradient on atom
            // i. With rk 300, req 1.0 and r 1.1, the energy is 3 and df is 60 / 1.1, about 54.5;
            // subtracting it from atom i pulls a stretched bond together.
            for (int c = 0; c < 3; ++c)
                hn::Store(hn::Mul(df, xij[c]), d, fb[c] + (n - c0));
        }
        // Bonds in one vector may share an atom, and a vector scatter would then lose all but one
        // of their forces. Stopping at c1 also drops the repeated tail lanes.
        for (std::int32_t n = c0; n < c1; ++n) {
            const std::int32_t k = n - c0;
            if (deviation != nullptr)
                *deviation += square[k];
            energy += term_energy[k];
            double* pi = f + b.i[n];
            double* pj = f + b.j[n];
            for (int c = 0; c < 3; ++c) {
                pi[c] -= fb[c][k];
                pj[c] += fb[c][k];
            }
        }
    }
    return energy;
}

// Works through the cosine: dfw is dE/dcos(theta), and the chain rule through cik, cii and ckk
// turns it into gradients on the two outer atoms.
double AngleRun(const Angle_rows& a, std::int32_t n0, std::int32_t n1, double* f,
                double* deviation) {
    const hn::ScalableTag<double> d;
    const hn::RebindToSigned<decltype(d)> di;
    const hn::Rebind<std::int32_t, decltype(d)> d32;
    using V = hn::Vec<decltype(d)>;
    using VI = hn::Vec<decltype(di)>;
    constexpr std::int32_t lanes_max = HWY_MAX_BYTES / sizeof(double);
    // Terms per force buffer: a whole number of vectors on every target.
    constexpr std::int32_t chunk = 64;
    static_assert(chunk % lanes_max == 0);
    const auto lanes = static_cast<std::int32_t>(hn::Lanes(d));
    HWY_ALIGN double fi[3][chunk], fk[3][chunk], square[chunk], term_energy[chunk];
    HWY_ALIGN std::int32_t tail[4][lanes_max];
    const V zero = hn::Zero(d), one = hn::Set(d, 1.0), minus_two = hn::Set(d, -2.0);
    // Bounds on the cosine that keep the sine, a divisor below, at about 0.0447 or more. A
    // straight angle is therefore evaluated as about 177.4 degrees, in its energy as well as its
    // force.
    const V lowest = hn::Set(d, -0.999), highest = hn::Set(d, 0.999);
    const VI one_i = hn::Set(di, 1);
    double energy = 0;
    for (std::int32_t c0 = n0; c0 < n1; c0 += chunk) {
        const std::int32_t c1 = std::min(n1, c0 + chunk);
        for (std::int32_t n = c0; n < c1; n += lanes) {
            const std::int32_t m = std::min(lanes, c1 - n);
            const std::int32_t *li = a.i + n, *lj = a.j + n, *lk = a.k + n, *lt = a.type + n;
            if (m < lanes) {
                // Lanes past the last term repeat it; their results are dropped.
                for (std::int32_t l = 0; l < lanes; ++l) {
                    const std::int32_t from = std::min(l, m - 1);
                    tail[0][l] = li[from];
                    tail[1][l] = lj[from];
                    tail[2][l] = lk[from];
                    tail[3][l] = lt[from];
                }
                li = tail[0], lj = tail[1], lk = tail[2], lt = tail[3];
            }
            const VI oi = hn::PromoteTo(di, hn::LoadU(d32, li));
            const VI oj = hn::PromoteTo(di, hn::LoadU(d32, lj));
            const VI ok = hn::PromoteTo(di, hn::LoadU(d32, lk));
            const VI type = hn::Sub(hn::PromoteTo(di, hn::LoadU(d32, lt)), one_i);
            V xij[3], xkj[3];
            for (int c = 0; c < 3; ++c) {
                const V xj = hn::GatherIndex(d, a.x + c, oj);
                xij[c] = hn::Sub(hn::GatherIndex(d, a.x + c, oi), xj);
                xkj[c] = hn::Sub(hn::GatherIndex(d, a.x + c, ok), xj);
            }
            // A lambda does not reliably inherit the target attributes of the enclosing region, so
            // HWY_ATTR repeats them; without it the vector operations may fail to inline or
            // compile.
            const auto dot3 = [&](const V* u, const V* v) HWY_ATTR {
                return hn::Add(hn::Add(hn::Mul(u[0], v[0]), hn::Mul(u[1], v[1])),
                               hn::Mul(u[2], v[2]));
            };
            const V rij2 = dot3(xij, xij), rkj2 = dot3(xkj, xkj);
            // One square root of the product gives both arm lengths multiplied together; it is
            // zero when either arm is.
            const V rik = hn::Sqrt(hn::Mul(rij2, rkj2));
            const V dot = dot3(xij, xkj);
            // An arm of zero length has no direction: the angle counts as 90 degrees, no force.
            const auto arms = hn::Gt(rik, zero);
            V cosine = hn::IfThenElseZero(arms, hn::Div(dot, rik));
            cosine = hn::Min(hn::Max(cosine, lowest), highest);
            // The library's arc cosine, lane by lane: the forces are the scalar road's bit for bit.
            HWY_ALIGN double theta[lanes_max];
            hn::Store(cosine, d, theta);
            for (std::int32_t l = 0; l < lanes; ++l)
                theta[l] = std::acos(theta[l]);
            const V tk = hn::GatherIndex(d, a.tk, type);
            const V dtheta = hn::Sub(hn::Load(d, theta), hn::GatherIndex(d, a.teq, type));
            hn::Store(hn::Mul(dtheta, dtheta), d, square + (n - c0));
            hn::Store(hn::Mul(hn::Mul(tk, dtheta), dtheta), d, term_energy + (n - c0));
            const V dfw =
                hn::IfThenElseZero(arms, hn::Div(hn::Mul(hn::Mul(minus_two, tk), dtheta),
                                                 hn::Sqrt(hn::Sub(one, hn::Mul(cosine, cosine)))));
            // The mask is needed again here: dfw is already zero for a missing arm, but zero over
            // zero would give NaN.
            const V cik = hn::IfThenElseZero(arms, hn::Div(dfw, rik));
            const V cii = hn::IfThenElseZero(arms, hn::Div(hn::Mul(dfw, cosine), rij2));
            const V ckk = hn::IfThenElseZero(arms, hn::Div(hn::Mul(dfw, cosine), rkj2));
            for (int c = 0; c < 3; ++c) {
                hn::Store(hn::Sub(hn::Mul(cik, xkj[c]), hn::Mul(cii, xij[c])), d, fi[c] + (n - c0));
                hn::Store(hn::Sub(hn::Mul(cik, xij[c]), hn::Mul(ckk, xkj[c])), d, fk[c] + (n - c0));
            }
        }
        for (std::int32_t n = c0; n < c1; ++n) {
            const std::int32_t b = n - c0;
            if (deviation != nullptr)
                *deviation += square[b];
            energy += term_energy[b];
            double* pi = f + a.i[n];
            double* pj = f + a.j[n];
            double* pk = f + a.k[n];
            // The buffers hold gradients, hence the minus signs; the apex takes the opposite of
            // both, so that an angle adds no net force beyond rounding.
            for (int c = 0; c < 3; ++c) {
                pi[c] -= fi[c][b];
                pk[c] -= fk[c][b];
                pj[c] += fi[c][b] + fk[c][b];
            }
        }
    }
    return energy;
}

} // namespace kestro::bonded::simd::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace kestro::bonded::simd {

// Builds the table of the per-target versions. It belongs in the HWY_ONCE part, which is compiled
// a single time, after the versions it lists.
HWY_EXPORT(BondRun);
HWY_EXPORT(AngleRun);

double bond_run(const Bond_rows& b, std::int32_t n0, std::int32_t n1, double* f,
                double* deviation) {
    return HWY_DYNAMIC_DISPATCH(BondRun)(b, n0, n1, f, deviation);
}

double angle_run(const Angle_rows& a, std::int32_t n0, std::int32_t n1, double* f,
                 double* deviation) {
    return HWY_DYNAMIC_DISPATCH(AngleRun)(a, n0, n1, f, deviation);
}

} // namespace kestro::bonded::simd
#endif
