// The point-charge kernel: per class of the sublist a gather into contiguous scratch (separation,
// r^2, partner image), then blocks of the gathered pairs through plain loops: the partner's
// charge and coefficients, 1/r, the electrostatics, the van der Waals term and the forces. The
// method and the van der Waals form are chosen once per call, outside every pair loop.
//
// Every loop but the two that read per-partner data (charges, coefficients, the forces of the
// partners) is element by element over dense block arrays, so the compiler vectorises it. Sums
// over pairs are kept in `lanes` partial sums, pair p going to partial sum p mod lanes; the last
// block is padded with pairs that add exact zeros.
#include "kestro/ewald/short_ene.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <type_traits>
#include <utility>

#if defined(__AVX512F__) && defined(__AVX512VL__)
#include <immintrin.h>
#define KESTRO_PACKED_PARTNERS 1
#else
#define KESTRO_PACKED_PARTNERS 0
#endif

#include "kestro/ewald/nblist.h"
#include "kestro/ewald/short_ene_common.h"
#include "lib/mexit.h"
#include "lib/units.h"

namespace kestro::ewald {

namespace {

constexpr int block = 64; // pairs computed together; a multiple of lanes
constexpr int lanes = 4;

// Compacts the entries with r^2 < rc2 into the scratch arrays; returns their count. Each entry
// is written at the next free slot and kept by advancing the count, so the loop has no branch.
// The neighbour array gets the partner's 0-based image; its atom is looked up for kept pairs only.
int gather(const std::uint32_t* entries, std::int32_t count, const Pair_list_view& list,
           const Translations& tran, double rc2, const Direct_scratch& s) {
    int n = 0;
    double* sdx = s.dx;
    double* sdy = s.dy;
    double* sdz = s.dz;
    double* sr2 = s.radius;
    std::int32_t* sk = s.neighbour;
    const double* img = list.imagcrds;
    for (std::int32_t e = 0; e < count; ++e) {
        const std::uint32_t w = entries[e];
        const std::uint32_t k = (w & nblist::image_mask) - 1;
        const double* t = tran.v + 3 * ((w >> nblist::code_shift) - 1);
        const double* p = img + 3 * static_cast<std::size_t>(k);
        const double dx = p[0] + t[0];
        const double dy = p[1] + t[1];
        const double dz = p[2] + t[2];
        const double r2 = (dx * dx + dy * dy) + dz * dz;
        sdx[n] = dx;
        sdy[n] = dy;
        sdz[n] = dz;
        sr2[n] = r2;
        sk[n] = static_cast<std::int32_t>(k);
        n += r2 < rc2 ? 1 : 0;
    }
    return n;
}

// The pairs of one block, each array `block` long and 64-byte aligned.
struct Block {
    alignas(64) double r2[block];
    alignas(64) double rinv[block];
    alignas(64) double rinv2[block];
    alignas(64) double dx[block];
    alignas(64) double dy[block];
    alignas(64) double dz[block];
    alignas(64) double qj[block];
    alignas(64) double c1[block]; // van der Waals coefficients of the form
    alignas(64) double c2[block];
    alignas(64) double c3[block];
    alignas(64) double delta[block]; // cubic table: offset from the knot and its coefficients
    alignas(64) double t0[block];
    alignas(64) double t1[block];
    alignas(64) double t2[block];
    alignas(64) double t3[block];
    alignas(64) std::int32_t knot[block];
    alignas(64) double phi[block]; // charge-free electrostatic factor
    alignas(64) double e_el[block];
    alignas(64) double e_vdw[block];
    alignas(64) double f[block]; // force factor
    alignas(64) double gx[block];
    alignas(64) double gy[block];
    alignas(64) double gz[block];
    alignas(64) std::int32_t j[block];    // partner atom
    alignas(64) std::int32_t slot[block]; // partner's entry in the partner data
    alignas(64) std::int32_t ic[block];
};

// The call's partial sums.
struct Lane_sums {
    double e_el[lanes] = {};
    double e_vdw[lanes] = {};
    double trace[lanes] = {};
    double f[3][lanes] = {};
    double v[6][lanes] = {};
};

double lane_total(const double* a) {
    return (a[0] + a[1]) + (a[2] + a[3]);
}

// The partial sums are copied into locals for the loop: through the pointer they could alias
// the block arrays and would then go through memory on every pair.
void add_lanes(double* acc, const double* x, int np) {
    double a[lanes];
    std::copy_n(acc, lanes, a);
    for (int p = 0; p < np; p += lanes)
        for (int l = 0; l < lanes; ++l)
            a[l] += x[p + l];
    std::copy_n(a, lanes, acc);
}

// Which coefficients a van der Waals form reads; `none` for the hydrogen-bond class.
enum class Vdw_pass { none, lj, lj_switched, exponential, ips };

constexpr Vdw_form form_of(Vdw_pass v) {
    switch (v) {
    case Vdw_pass::lj_switched:
        return Vdw_form::lj_switched;
    case Vdw_pass::exponential:
        return Vdw_form::exponential;
    case Vdw_pass::ips:
        return Vdw_form::ips;
    default:
        return Vdw_form::lj;
    }
}

struct Call {
    std::int32_t i;
    double qi;
    const Direct_inputs& in;
    const Vdw_model& vdw;
    const std::int32_t* type_row; // type-pair indices of atom i's type, by partner type - 1
    const double* lj_row;         // packed cn1, cn2 of atom i's type, by partner type - 1
    const Pair_list_view& list;
    Partner_data partners; // charges, types and forces of the partners
    Lane_sums& sums;
};

// Partner atoms, charges and coefficients of pairs b0 .. b0 + nb of the scratch; pads the block
// to np pairs that contribute exact zeros (the first pair's distance, no charge, no coefficient,
// no separation).
template <Vdw_pass V>
void load_block(const Call& c, const Direct_scratch& s, int b0, int nb, int np, Block& b) {
    const std::int32_t* bck = c.list.bckptr;
    const Partner_data& pd = c.partners;
    const double* q = pd.charge;
    const std::int32_t* iac = pd.iac;
    const Vdw_tables& t = c.vdw.tables;
    for (int p = 0; p < nb; ++p) {
        const std::int32_t k = s.neighbour[b0 + p];
        const std::int32_t j = bck[k];
        const std::int32_t x = pd.by_image ? k : j - 1;
        b.j[p] = j;
        b.slot[p] = x;
        b.qj[p] = q[x];
        if constexpr (V != Vdw_pass::none) {
            const std::int32_t ic = c.type_row[iac[x] - 1];
            b.ic[p] = ic;
            if constexpr (V == Vdw_pass::exponential) {
                b.c1[p] = t.cn3[ic - 1];
                b.c2[p] = t.cn4[ic - 1];
                b.c3[p] = t.cn5[ic - 1];
            } else {
                b.c1[p] = t.cn1[ic - 1];
                b.c2[p] = t.cn2[ic - 1];
            }
        }
    }
    std::copy_n(s.radius + b0, nb, b.r2);
    std::copy_n(s.dx + b0, nb, b.dx);
    std::copy_n(s.dy + b0, nb, b.dy);
    std::copy_n(s.dz + b0, nb, b.dz);
    for (int p = nb; p < np; ++p) {
        b.r2[p] = b.r2[0];
        b.dx[p] = b.dy[p] = b.dz[p] = 0.0;
        b.qj[p] = 0.0;
        b.c1[p] = b.c2[p] = b.c3[p] = 0.0;
        b.j[p] = c.i;
        b.ic[p] = 1;
    }
}

// The cubic table's knot of each pair of the block and its four coefficients, from 1/r: the
// knot arithmetic as vectors, the look-up pair by pair.
void cubic_knots(const Elec_constants& ec, int np, Block& b) {
    const double scale = ec.scale, dens = ec.eedtbdns, del = ec.del;
    for (int p = 0; p < np; ++p) {
        const double x = b.r2[p] * b.rinv[p] * scale;
        const auto k = static_cast<std::int32_t>(dens * x);
        b.knot[p] = k;
        b.delta[p] = x - k * del;
    }
    const double* table = ec.cubic;
    for (int p = 0; p < np; ++p) {
        const double* t = table + 4 * static_cast<std::size_t>(b.knot[p]);
        b.t0[p] = t[0];
        b.t1[p] = t[1];
        b.t2[p] = t[2];
        b.t3[p] = t[3];
    }
}

// Electrostatics of method M: per pair the factor phi, the energy and the force factor.
template <std::int32_t M, class Policy> void elec_block(const Call& c, int np, Block& b) {
    const Elec_constants& ec = c.in.elec;
    const double qi = c.qi;
    const std::int32_t i = c.i;
    if constexpr (M != 5)
        for (int p = 0; p < np; ++p)
            b.rinv[p] = 1.0 / std::sqrt(b.r2[p]);
    if constexpr (M == 1) {
        // The cubic table in three loops, so that only the knot look-up is pair by pair; the
        // arithmetic is that of cubic_switch and elec_pair.
        const double scale = ec.scale;
        cubic_knots(ec, np, b);
        for (int p = 0; p < np; ++p) {
            const double d = b.delta[p];
            const double g =
                ((d * d * b.t3[p] * (1.0 / 3.0) + d * b.t2[p]) * 0.5 + b.t1[p]) * d + b.t0[p];
            const double dg = b.t1[p] + d * b.t2[p] + 0.5 * b.t3[p] * d * d;
            const double rinv = b.rinv[p];
            const double rinv2 = rinv * rinv;
            const double phi = g * rinv;
            const double dphi = (phi - scale * dg) * rinv2;
            const double qq = qi * b.qj[p] * Policy::pair_weight(i, b.j[p]);
            b.phi[p] = phi;
            b.e_el[p] = qq * phi;
            b.f[p] = qq * dphi;
            b.rinv2[p] = rinv2;
        }
    } else {
        for (int p = 0; p < np; ++p) {
            const double r2 = b.r2[p];
            const Elec_term t = elec_pair<M>(ec, r2, M == 5 ? 0.0 : b.rinv[p]);
            const double qq = qi * b.qj[p] * Policy::pair_weight(i, b.j[p]);
            b.phi[p] = t.phi;
            b.e_el[p] = qq * t.phi;
            b.f[p] = qq * t.dphi;
            b.rinv2[p] = M == 5 ? 1.0 / r2 : b.rinv[p] * b.rinv[p];
        }
    }
    add_lanes(c.sums.e_el, b.e_el, np);
    if constexpr (traced(M)) {
        double tr[lanes];
        std::copy_n(c.sums.trace, lanes, tr);
        for (int p = 0; p < np; p += lanes)
            for (int l = 0; l < lanes; ++l)
                tr[l] -= b.f[p + l] * b.r2[p + l];
        std::copy_n(tr, lanes, c.sums.trace);
    }
}

// The van der Waals term of form V, added to the force factors.
template <Vdw_pass V, class Policy> void vdw_block(const Call& c, int nb, int np, Block& b) {
    constexpr Vdw_form F = form_of(V);
    const Vdw_model& m = c.vdw;
    const std::int32_t i = c.i;
    if (m.c4_type || m.c4_pairs) {
        // The r^-4 terms look up their coefficients pair by pair.
        for (int p = 0; p < nb; ++p) {
            const Pair_term v = vdw_pair<F>(m, b.ic[p], i, b.j[p], b.rinv2[p]);
            const double w = Policy::pair_weight(i, b.j[p]);
            b.e_vdw[p] = w * v.energy;
            b.f[p] += w * v.force;
        }
        std::fill(b.e_vdw + nb, b.e_vdw + np, 0.0);
    } else {
        for (int p = 0; p < np; ++p) {
            Pair_term v;
            if constexpr (V == Vdw_pass::lj)
                v = vdw_lj(b.c1[p], b.c2[p], b.rinv2[p]);
            else if constexpr (V == Vdw_pass::lj_switched)
                v = vdw_lj_switched(b.c1[p], b.c2[p], b.rinv2[p], m.sw);
            else if constexpr (V == Vdw_pass::exponential)
                v = vdw_exponential(b.c1[p], b.c2[p], b.c3[p], b.rinv2[p]);
            else
                v = vdw_ips(b.c1[p], b.c2[p], b.rinv2[p], m.ips);
            const double w = Policy::pair_weight(i, b.j[p]);
            b.e_vdw[p] = w * v.energy;
            b.f[p] += w * v.force;
        }
    }
    add_lanes(c.sums.e_vdw, b.e_vdw, np);
}

// The per-pair hooks of the block's nb pairs.
void elec_hooks(const Call& c, int nb, const Block& b) {
    const Direct_hooks& h = c.in.hooks;
    for (int p = 0; p < nb; ++p) {
        if (h.cr_add_dcdr_factor != nullptr) {
            h.cr_add_dcdr_factor(c.i, b.qj[p] * b.phi[p]);
            h.cr_add_dcdr_factor(b.j[p], c.qi * b.phi[p]);
        }
        if (h.decpair != nullptr)
            h.decpair(h.elec_code, c.i, b.j[p], b.e_el[p] / h.decomp_divisor);
    }
}

void vdw_hooks(const Call& c, int nb, const Block& b) {
    const Direct_hooks& h = c.in.hooks;
    for (int p = 0; p < nb; ++p)
        h.decpair(h.vdw_code, c.i, b.j[p], b.e_vdw[p] / h.decomp_divisor);
}

// The pair forces: +f d on each partner; the sum of -f d for atom i and the virial in the
// partial sums.
void force_block(const Call& c, int nb, int np, Block& b) {
    for (int p = 0; p < np; ++p) {
        b.gx[p] = b.f[p] * b.dx[p];
        b.gy[p] = b.f[p] * b.dy[p];
        b.gz[p] = b.f[p] * b.dz[p];
    }
    Lane_sums& s = c.sums;
    add_lanes(s.f[0], b.gx, np);
    add_lanes(s.f[1], b.gy, np);
    add_lanes(s.f[2], b.gz, np);
    // Each loop keeps at most six partial-sum vectors, which stay in registers.
    double v[6][lanes];
    std::copy_n(&s.v[0][0], 6 * lanes, &v[0][0]);
    for (int p = 0; p < np; p += lanes)
        for (int l = 0; l < lanes; ++l) {
            const double dx = b.dx[p + l], dy = b.dy[p + l], dz = b.dz[p + l];
            const double gx = b.gx[p + l], gy = b.gy[p + l], gz = b.gz[p + l];
            v[0][l] -= dx * gx;
            v[1][l] -= dy * gx;
            v[2][l] -= dz * gx;
            v[3][l] -= dy * gy;
            v[4][l] -= dz * gy;
            v[5][l] -= dz * gz;
        }
    std::copy_n(&v[0][0], 6 * lanes, &s.v[0][0]);
    double* frc = c.partners.force;
    const std::size_t stride = static_cast<std::size_t>(c.partners.force_stride);
    for (int p = 0; p < nb; ++p) {
        double* fj = frc + stride * static_cast<std::size_t>(b.slot[p]);
        fj[0] += b.gx[p];
        fj[1] += b.gy[p];
        fj[2] += b.gz[p];
    }
}

// The common case, the cubic table with plain Lennard-Jones (or no van der Waals term) and no
// per-pair hooks or r^-4 terms: after the partner data and the table knots of a block are loaded,
// one loop computes each pair start to end (the arithmetic of elec_block<1>, vdw_lj and
// force_block) with its sums kept per vector lane.
template <Vdw_pass V, class Policy> void cubic_lj_block(const Call& c, int nb, int np, Block& b) {
    static_assert(V == Vdw_pass::none || V == Vdw_pass::lj);
    const Elec_constants& ec = c.in.elec;
    const double scale = ec.scale;
    for (int p = 0; p < np; ++p)
        b.rinv[p] = 1.0 / std::sqrt(b.r2[p]);
    cubic_knots(ec, np, b);
    const double qi = c.qi;
    const std::int32_t i = c.i;
    double e_el = 0, e_vdw = 0, tr = 0, fx = 0, fy = 0, fz = 0;
    double v0 = 0, v1 = 0, v2 = 0, v3 = 0, v4 = 0, v5 = 0;
#pragma omp simd reduction(+ : e_el, e_vdw, tr, fx, fy, fz, v0, v1, v2, v3, v4, v5)
    for (int p = 0; p < np; ++p) {
        const double d = b.delta[p];
        const double g =
            ((d * d * b.t3[p] * (1.0 / 3.0) + d * b.t2[p]) * 0.5 + b.t1[p]) * d + b.t0[p];
        const double dg = b.t1[p] + d * b.t2[p] + 0.5 * b.t3[p] * d * d;
        const double rinv = b.rinv[p];
        const double rinv2 = rinv * rinv;
        const double phi = g * rinv;
        const double dphi = (phi - scale * dg) * rinv2;
        const double qq = qi * b.qj[p] * Policy::pair_weight(i, b.j[p]);
        e_el += qq * phi;
        double f = qq * dphi;
        tr -= f * b.r2[p];
        if constexpr (V == Vdw_pass::lj) {
            const Pair_term v = vdw_lj(b.c1[p], b.c2[p], rinv2);
            const double w = Policy::pair_weight(i, b.j[p]);
            e_vdw += w * v.energy;
            f += w * v.force;
        }
        const double dx = b.dx[p], dy = b.dy[p], dz = b.dz[p];
        const double gx = f * dx, gy = f * dy, gz = f * dz;
        b.gx[p] = gx;
        b.gy[p] = gy;
        b.gz[p] = gz;
        fx += gx;
        fy += gy;
        fz += gz;
        v0 -= dx * gx;
        v1 -= dy * gx;
        v2 -= dz * gx;
        v3 -= dy * gy;
        v4 -= dz * gy;
        v5 -= dz * gz;
    }
    Lane_sums& s = c.sums;
    s.e_el[0] += e_el;
    s.e_vdw[0] += e_vdw;
    s.trace[0] += tr;
    s.f[0][0] += fx;
    s.f[1][0] += fy;
    s.f[2][0] += fz;
    s.v[0][0] += v0;
    s.v[1][0] += v1;
    s.v[2][0] += v2;
    s.v[3][0] += v3;
    s.v[4][0] += v4;
    s.v[5][0] += v5;
    double* frc = c.partners.force;
    const std::size_t stride = static_cast<std::size_t>(c.partners.force_stride);
    for (int p = 0; p < nb; ++p) {
        double* fj = frc + stride * static_cast<std::size_t>(b.slot[p]);
        fj[0] += b.gx[p];
        fj[1] += b.gy[p];
        fj[2] += b.gz[p];
    }
}

// One class of n gathered pairs, block by block.
template <std::int32_t M, Vdw_pass V, class Policy>
void class_pass(const Call& c, const Direct_scratch& s, int n) {
    Block b;
    const Direct_hooks& h = c.in.hooks;
    const bool el_hooks = h.cr_add_dcdr_factor != nullptr || h.decpair != nullptr;
    if constexpr (M == 1 && (V == Vdw_pass::none || V == Vdw_pass::lj)) {
        if (!el_hooks && !c.vdw.c4_type && !c.vdw.c4_pairs) {
            for (int b0 = 0; b0 < n; b0 += block) {
                const int nb = std::min(block, n - b0);
                const int np = (nb + lanes - 1) / lanes * lanes;
                load_block<V>(c, s, b0, nb, np, b);
                cubic_lj_block<V, Policy>(c, nb, np, b);
            }
            return;
        }
    }
    const bool vdw_hook = V != Vdw_pass::none && V != Vdw_pass::ips && h.decpair != nullptr;
    for (int b0 = 0; b0 < n; b0 += block) {
        const int nb = std::min(block, n - b0);
        const int np = (nb + lanes - 1) / lanes * lanes;
        load_block<V>(c, s, b0, nb, np, b);
        elec_block<M, Policy>(c, np, b);
        if (el_hooks)
            elec_hooks(c, nb, b);
        if constexpr (V != Vdw_pass::none) {
            vdw_block<V, Policy>(c, nb, np, b);
            if (vdw_hook)
                vdw_hooks(c, nb, b);
        }
        force_block(c, nb, np, b);
    }
}

#if KESTRO_PACKED_PARTNERS
// The compiler's vector insert functions pass an undefined operand, which this warning reports
// wherever they are inlined.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

// The packed form of the common case (cubic table, plain Lennard-Jones or none, partners by
// image with their packed positions and charges). The cut-off test takes eight entries at a
// time: one 4-real record per entry (position and charge) plus its translation, turned into
// columns, and the kept pairs compacted with vector compress. The kept pairs go eight at a time:
// the table knots are loaded as 4-real rows and turned into columns, and the pair forces go back
// the same way, one vector add per partner. Arithmetic as in cubic_lj_block.

// (a, b) as one vector of twice the width.
inline __m512d join(__m256d a, __m256d b) {
    return _mm512_insertf64x4(_mm512_castpd256_pd512(a), b, 1);
}
inline __m256d pair(__m128d a, __m128d b) {
    return _mm256_insertf128_pd(_mm256_castpd128_pd256(a), b, 1);
}

// The translations of Translations, 4 reals each (the fourth 0, so that the charge passes).
struct Translations4 {
    alignas(64) double v[72];
    Translations4(const double* tranvec, const double* xi) {
        for (int t = 0; t < 18; ++t) {
            for (int a = 0; a < 3; ++a)
                v[4 * t + a] = tranvec[3 * t + a] - xi[a];
            v[4 * t + 3] = 0.0;
        }
    }
};

// The columns of the packed scratch.
struct Packed_pairs {
    double* dx;
    double* dy;
    double* dz;
    double* q;
    double* w; // pair weights
    std::int32_t* image;
    explicit Packed_pairs(const Direct_scratch& s)
        : dx(s.packed), dy(s.packed + s.packed_stride), dz(s.packed + 2 * s.packed_stride),
          q(s.packed + 3 * s.packed_stride), w(s.packed + 4 * s.packed_stride),
          image(s.packed_image) {}
};

// Eight rows of 4 reals as 4 columns of 8: col[m] = (r[0][m], ..., r[7][m]).
inline void rows_to_columns(const __m256d r[8], __m512d col[4]) {
    const __m512i lo_lanes = _mm512_set_epi64(13, 12, 9, 8, 5, 4, 1, 0);
    const __m512i hi_lanes = _mm512_set_epi64(15, 14, 11, 10, 7, 6, 3, 2);
    const __m512d a = join(r[0], r[2]);
    const __m512d b = join(r[1], r[3]);
    const __m512d c = join(r[4], r[6]);
    const __m512d d = join(r[5], r[7]);
    // (x0 x1 z0 z1 x2 x3 z2 z3) and so on.
    const __m512d ab_02 = _mm512_unpacklo_pd(a, b), ab_13 = _mm512_unpackhi_pd(a, b);
    const __m512d cd_02 = _mm512_unpacklo_pd(c, d), cd_13 = _mm512_unpackhi_pd(c, d);
    col[0] = _mm512_permutex2var_pd(ab_02, lo_lanes, cd_02);
    col[2] = _mm512_permutex2var_pd(ab_02, hi_lanes, cd_02);
    col[1] = _mm512_permutex2var_pd(ab_13, lo_lanes, cd_13);
    col[3] = _mm512_permutex2var_pd(ab_13, hi_lanes, cd_13);
}

// Compacts the entries with r^2 < rc2 into the columns of out; returns their count.
int gather_packed(const std::uint32_t* entries, std::int32_t count, const double* xq,
                  const Translations4& tran, double rc2, const Packed_pairs& out) {
    int n = 0;
    double* const odx = out.dx;
    double* const ody = out.dy;
    double* const odz = out.dz;
    double* const oq = out.q;
    std::int32_t* const oimage = out.image;
    // Images and translation codes are 1-based.
    const double* const xq1 = xq - 4;
    const double* const tran1 = tran.v - 4;
    const __m512d cut2 = _mm512_set1_pd(rc2);
    const __m256i mask = _mm256_set1_epi32(static_cast<int>(nblist::image_mask));
    const __m256i one = _mm256_set1_epi32(1);
    // Eight entries w, of which those in `valid` count.
    auto eight = [&](const std::uint32_t* w, __mmask8 valid) {
        __m256d r[8];
        for (int l = 0; l < 8; ++l)
            r[l] = _mm256_add_pd(
                _mm256_load_pd(xq1 + 4 * static_cast<std::size_t>(w[l] & nblist::image_mask)),
                _mm256_load_pd(tran1 + 4 * static_cast<std::size_t>(w[l] >> nblist::code_shift)));
        // Records (x, y, z, q) of entries 0..7 as the columns x, y, z, q in entry order.
        __m512d col[4];
        rows_to_columns(r, col);
        const __m512d x = col[0], y = col[1], z = col[2], q = col[3];
        const __m512d r2 =
            _mm512_add_pd(_mm512_add_pd(_mm512_mul_pd(x, x), _mm512_mul_pd(y, y)),
                          _mm512_mul_pd(z, z));
        const __mmask8 keep = _mm512_cmp_pd_mask(r2, cut2, _CMP_LT_OQ) & valid;
        const __m256i k = _mm256_sub_epi32(
            _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(w)), mask),
            one);
        _mm512_mask_compressstoreu_pd(odx + n, keep, x);
        _mm512_mask_compressstoreu_pd(ody + n, keep, y);
        _mm512_mask_compressstoreu_pd(odz + n, keep, z);
        _mm512_mask_compressstoreu_pd(oq + n, keep, q);
        _mm256_mask_compressstoreu_epi32(oimage + n, keep, k);
        n += __builtin_popcount(static_cast<unsigned>(keep));
    };
    std::int32_t e = 0;
    for (; e + 8 <= count; e += 8) {
        _mm_prefetch(reinterpret_cast<const char*>(entries + e) + 512, _MM_HINT_T0);
        eight(entries + e, 0xFF);
    }
    if (e < count) {
        // The last entries, padded with copies of the first of them.
        std::uint32_t w[8];
        const int left = count - e;
        for (int l = 0; l < 8; ++l)
            w[l] = entries[e + (l < left ? l : 0)];
        eight(w, static_cast<__mmask8>((1u << left) - 1));
    }
    return n;
}

// The reverse: row l = (c0[l], c1[l], c2[l], c3[l]).
inline void columns_to_rows(__m512d c0, __m512d c1, __m512d c2, __m512d c3, __m256d r[8]) {
    const __m512i first = _mm512_set_epi64(11, 10, 3, 2, 9, 8, 1, 0);
    const __m512i second = _mm512_set_epi64(15, 14, 7, 6, 13, 12, 5, 4);
    const __m512d ab_02 = _mm512_permutex2var_pd(c0, first, c2);
    const __m512d cd_02 = _mm512_permutex2var_pd(c0, second, c2);
    const __m512d ab_13 = _mm512_permutex2var_pd(c1, first, c3);
    const __m512d cd_13 = _mm512_permutex2var_pd(c1, second, c3);
    const __m512d a = _mm512_unpacklo_pd(ab_02, ab_13), b = _mm512_unpackhi_pd(ab_02, ab_13);
    const __m512d c = _mm512_unpacklo_pd(cd_02, cd_13), d = _mm512_unpackhi_pd(cd_02, cd_13);
    r[0] = _mm512_castpd512_pd256(a);
    r[2] = _mm512_extractf64x4_pd(a, 1);
    r[1] = _mm512_castpd512_pd256(b);
    r[3] = _mm512_extractf64x4_pd(b, 1);
    r[4] = _mm512_castpd512_pd256(c);
    r[6] = _mm512_extractf64x4_pd(c, 1);
    r[5] = _mm512_castpd512_pd256(d);
    r[7] = _mm512_extractf64x4_pd(d, 1);
}

// The n kept pairs of the packed columns, eight at a time; the columns are padded to a multiple
// of eight with pairs at the first pair's separation with no charge and no coefficients, which
// add exact zeros.
template <Vdw_pass V, class Policy>
void packed_pairs(const Call& c, const Packed_pairs& pp, int n) {
    static_assert(V == Vdw_pass::none || V == Vdw_pass::lj);
    constexpr bool weighted = !std::is_same_v<Policy, Standard_direct_policy>;
    const int np = (n + 7) / 8 * 8;
    for (int p = n; p < np; ++p) {
        pp.dx[p] = pp.dx[0];
        pp.dy[p] = pp.dy[0];
        pp.dz[p] = pp.dz[0];
        pp.q[p] = 0.0;
        pp.image[p] = pp.image[0];
    }
    if constexpr (weighted)
        for (int p = 0; p < np; ++p)
            pp.w[p] = Policy::pair_weight(c.i, c.list.bckptr[pp.image[p]]);
    const Elec_constants& ec = c.in.elec;
    const __m512d scale = _mm512_set1_pd(ec.scale), dens = _mm512_set1_pd(ec.eedtbdns);
    const __m512d del = _mm512_set1_pd(ec.del), qi = _mm512_set1_pd(c.qi);
    const __m512d third = _mm512_set1_pd(1.0 / 3.0), half = _mm512_set1_pd(0.5);
    const __m512d one = _mm512_set1_pd(1.0), six = _mm512_set1_pd(6.0);
    const __m512d twelve = _mm512_set1_pd(12.0);
    const double* table = ec.cubic;
    double* frc = c.partners.force;
    __m512d e_el = _mm512_setzero_pd(), e_vdw = e_el, tr = e_el, fx = e_el, fy = e_el, fz = e_el;
    __m512d v0 = e_el, v1 = e_el, v2 = e_el, v3 = e_el, v4 = e_el, v5 = e_el;
    alignas(32) std::int32_t knot[8];
    const __m512i even = _mm512_set_epi64(14, 12, 10, 8, 6, 4, 2, 0);
    const __m512i odd = _mm512_set_epi64(15, 13, 11, 9, 7, 5, 3, 1);
    const std::int32_t* iac = c.partners.iac;
    const double* lj_row = c.lj_row - 2; // by 1-based type
    for (int p = 0; p < np; p += 8) {
        const __m512d dx = _mm512_loadu_pd(pp.dx + p), dy = _mm512_loadu_pd(pp.dy + p);
        const __m512d dz = _mm512_loadu_pd(pp.dz + p);
        const __m512d r2 = _mm512_add_pd(_mm512_add_pd(_mm512_mul_pd(dx, dx), _mm512_mul_pd(dy, dy)),
                                         _mm512_mul_pd(dz, dz));
        const __m512d rinv = _mm512_div_pd(one, _mm512_sqrt_pd(r2));
        const __m512d x = _mm512_mul_pd(_mm512_mul_pd(r2, rinv), scale);
        const __m256i k = _mm512_cvttpd_epi32(_mm512_mul_pd(dens, x));
        const __m512d d = _mm512_fnmadd_pd(_mm512_cvtepi32_pd(k), del, x);
        _mm256_store_si256(reinterpret_cast<__m256i*>(knot), k);
        __m256d rows[8];
        for (int l = 0; l < 8; ++l)
            rows[l] = _mm256_loadu_pd(table + 4 * static_cast<std::size_t>(knot[l]));
        __m512d t[4];
        rows_to_columns(rows, t);
        // g = ((d^2 t3 / 3 + d t2) / 2 + t1) d + t0, g' = t1 + d t2 + t3 d^2 / 2.
        const __m512d d2 = _mm512_mul_pd(d, d);
        const __m512d g = _mm512_fmadd_pd(
            _mm512_fmadd_pd(
                _mm512_fmadd_pd(d, t[2], _mm512_mul_pd(_mm512_mul_pd(d2, t[3]), third)), half,
                t[1]),
            d, t[0]);
        const __m512d dg =
            _mm512_fmadd_pd(_mm512_mul_pd(half, t[3]), d2, _mm512_fmadd_pd(d, t[2], t[1]));
        const __m512d rinv2 = _mm512_mul_pd(rinv, rinv);
        const __m512d phi = _mm512_mul_pd(g, rinv);
        const __m512d dphi = _mm512_mul_pd(_mm512_fnmadd_pd(scale, dg, phi), rinv2);
        __m512d qq = _mm512_mul_pd(qi, _mm512_loadu_pd(pp.q + p));
        __m512d wt = one;
        if constexpr (weighted) {
            wt = _mm512_loadu_pd(pp.w + p);
            qq = _mm512_mul_pd(qq, wt);
        }
        e_el = _mm512_fmadd_pd(qq, phi, e_el);
        __m512d f = _mm512_mul_pd(qq, dphi);
        tr = _mm512_fnmadd_pd(f, r2, tr);
        if constexpr (V == Vdw_pass::lj) {
            const __m512d r6 = _mm512_mul_pd(_mm512_mul_pd(rinv2, rinv2), rinv2);
            // cn1, cn2 of the eight pairs' type pairs as two columns; padding pairs have none.
            __m128d cc[8];
            for (int l = 0; l < 8; ++l)
                cc[l] = _mm_loadu_pd(lj_row + 2 * static_cast<std::size_t>(iac[pp.image[p + l]]));
            const __m512d lo = join(pair(cc[0], cc[1]), pair(cc[2], cc[3]));
            const __m512d hi = join(pair(cc[4], cc[5]), pair(cc[6], cc[7]));
            const __mmask8 real = n - p >= 8 ? 0xFF : static_cast<__mmask8>((1u << (n - p)) - 1);
            const __m512d cn1 = _mm512_maskz_permutex2var_pd(real, lo, even, hi);
            const __m512d cn2 = _mm512_maskz_permutex2var_pd(real, lo, odd, hi);
            const __m512d rep = _mm512_mul_pd(_mm512_mul_pd(cn1, r6), r6);
            const __m512d disp = _mm512_mul_pd(cn2, r6);
            __m512d ev = _mm512_sub_pd(rep, disp);
            __m512d fv = _mm512_mul_pd(_mm512_fmsub_pd(twelve, rep, _mm512_mul_pd(six, disp)),
                                       rinv2);
            if constexpr (weighted) {
                ev = _mm512_mul_pd(wt, ev);
                fv = _mm512_mul_pd(wt, fv);
            }
            e_vdw = _mm512_add_pd(e_vdw, ev);
            f = _mm512_add_pd(f, fv);
        }
        const __m512d gx = _mm512_mul_pd(f, dx), gy = _mm512_mul_pd(f, dy);
        const __m512d gz = _mm512_mul_pd(f, dz);
        fx = _mm512_add_pd(fx, gx);
        fy = _mm512_add_pd(fy, gy);
        fz = _mm512_add_pd(fz, gz);
        v0 = _mm512_fnmadd_pd(dx, gx, v0);
        v1 = _mm512_fnmadd_pd(dy, gx, v1);
        v2 = _mm512_fnmadd_pd(dz, gx, v2);
        v3 = _mm512_fnmadd_pd(dy, gy, v3);
        v4 = _mm512_fnmadd_pd(dz, gy, v4);
        v5 = _mm512_fnmadd_pd(dz, gz, v5);
        // +F on each partner, one vector add per pair; repeated images add in turn.
        __m256d out[8];
        columns_to_rows(gx, gy, gz, _mm512_setzero_pd(), out);
        for (int l = 0; l < 8; ++l) {
            double* fj = frc + 4 * static_cast<std::size_t>(pp.image[p + l]);
            _mm256_store_pd(fj, _mm256_add_pd(_mm256_load_pd(fj), out[l]));
        }
    }
    Lane_sums& s = c.sums;
    s.e_el[0] += _mm512_reduce_add_pd(e_el);
    s.e_vdw[0] += _mm512_reduce_add_pd(e_vdw);
    s.trace[0] += _mm512_reduce_add_pd(tr);
    s.f[0][0] += _mm512_reduce_add_pd(fx);
    s.f[1][0] += _mm512_reduce_add_pd(fy);
    s.f[2][0] += _mm512_reduce_add_pd(fz);
    s.v[0][0] += _mm512_reduce_add_pd(v0);
    s.v[1][0] += _mm512_reduce_add_pd(v1);
    s.v[2][0] += _mm512_reduce_add_pd(v2);
    s.v[3][0] += _mm512_reduce_add_pd(v3);
    s.v[4][0] += _mm512_reduce_add_pd(v4);
    s.v[5][0] += _mm512_reduce_add_pd(v5);
}

template <Vdw_pass V, class Policy>
void packed_class(const Call& c, const std::uint32_t* entries, std::int32_t count,
                  const Translations4& tran, double rc2, const Direct_scratch& s) {
    const Packed_pairs pp(s);
    const int n = gather_packed(entries, count, c.partners.xq, tran, rc2, pp);
    if (n > 0)
        packed_pairs<V, Policy>(c, pp, n);
}

// Whether the call takes the packed form.
bool packed_call(const Call& c, const Direct_scratch& s) {
    const Direct_hooks& h = c.in.hooks;
    return c.partners.by_image && c.partners.xq != nullptr && c.partners.force_stride == 4 &&
           s.packed != nullptr && s.packed_image != nullptr && h.cr_add_dcdr_factor == nullptr &&
           h.decpair == nullptr && !c.vdw.c4_type && !c.vdw.c4_pairs;
}
#pragma GCC diagnostic pop
#endif

template <std::int32_t M, Vdw_pass V, class Policy>
void method_call(const Call& c, const std::uint32_t* sublist, std::int32_t numvdw,
                 std::int32_t numhbnd, const double* xi, double rc2,
                 const Direct_scratch& scratch) {
#if KESTRO_PACKED_PARTNERS
    if constexpr (M == 1 && (V == Vdw_pass::none || V == Vdw_pass::lj)) {
        if (packed_call(c, scratch) && (V == Vdw_pass::none || c.lj_row != nullptr)) {
            const Translations4 tran4(c.list.tranvec, xi);
            packed_class<V, Policy>(c, sublist, numvdw, tran4, rc2, scratch);
            packed_class<Vdw_pass::none, Policy>(c, sublist + numvdw, numhbnd, tran4, rc2,
                                                 scratch);
            return;
        }
    }
#endif
    const Direct_inputs& in = c.in;
    const bool count_ips = M == 6 && (in.teips != 0 || in.tvips != 0) && in.nnbips != nullptr;
    const Translations tran(c.list.tranvec, xi);
    int n = gather(sublist, numvdw, c.list, tran, rc2, scratch);
    if (n > 0) {
        if (count_ips)
            *in.nnbips += 2 * n;
        class_pass<M, V, Policy>(c, scratch, n);
    }
    n = gather(sublist + numvdw, numhbnd, c.list, tran, rc2, scratch);
    if (n > 0) {
        if (count_ips)
            *in.nnbips += 2 * n;
        class_pass<M, Vdw_pass::none, Policy>(c, scratch, n);
    }
}

template <std::int32_t M, class Policy>
void vdw_dispatch(const Call& c, const std::uint32_t* sublist, std::int32_t numvdw,
                  std::int32_t numhbnd, const double* xi, double rc2,
                  const Direct_scratch& scratch) {
    switch (c.vdw.form) {
    case Vdw_form::ips:
        return method_call<M, Vdw_pass::ips, Policy>(c, sublist, numvdw, numhbnd, xi, rc2,
                                                     scratch);
    case Vdw_form::exponential:
        return method_call<M, Vdw_pass::exponential, Policy>(c, sublist, numvdw, numhbnd, xi, rc2,
                                                             scratch);
    case Vdw_form::lj_switched:
        return method_call<M, Vdw_pass::lj_switched, Policy>(c, sublist, numvdw, numhbnd, xi, rc2,
                                                             scratch);
    case Vdw_form::lj:
        return method_call<M, Vdw_pass::lj, Policy>(c, sublist, numvdw, numhbnd, xi, rc2,
                                                    scratch);
    }
}

using Method_fn = void (*)(const Call&, const std::uint32_t*, std::int32_t, std::int32_t,
                           const double*, double, const Direct_scratch&);

// The kernel of each method, by method - 1.
template <class Policy, std::int32_t... M>
constexpr std::array<Method_fn, sizeof...(M)>
methods_of(std::integer_sequence<std::int32_t, M...>) {
    return {vdw_dispatch<M + first_eedmeth, Policy>...};
}
template <class Policy>
constexpr auto
    method_table = methods_of<Policy>(std::make_integer_sequence<std::int32_t, last_eedmeth>{});

} // namespace

template <class Policy>
void short_ene_partners(std::int32_t i, const double* xi, const std::uint32_t* sublist,
                        std::int32_t numvdw, std::int32_t numhbnd, const Pair_list_view& list,
                        const Direct_inputs& in, const Partner_data& partners, std::int32_t home,
                        double* home_force, Direct_sums& sums, const Direct_scratch& scratch) {
    if (in.eedmeth < first_eedmeth || in.eedmeth > last_eedmeth)
        bad_eedmeth("bad eedmeth in short_ene: ", in.eedmeth);
    const double rc2 = in.filter_cut * in.filter_cut;
    Vdw_model vdw = in.vdw;
    vdw.sw = make_vdw_switch(vdw.fswitch, in.filter_cut);
    const Vdw_tables& t = vdw.tables;
    Lane_sums lanes_sums;
    // The home atom's type and charge from the partner data, which the caller reads in order.
    const std::int32_t type_i = t.iac != nullptr ? partners.iac[home] : 0;
    const std::int32_t* row = t.iac != nullptr ? t.ico + t.ntypes * (type_i - 1) : nullptr;
    const double* lj_row = partners.lj != nullptr && t.iac != nullptr
                               ? partners.lj + 2 * static_cast<std::size_t>(t.ntypes) *
                                                   static_cast<std::size_t>(type_i - 1)
                               : nullptr;
    const Call c{i, partners.charge[home], in, vdw, row, lj_row, list, partners, lanes_sums};

    method_table<Policy>[in.eedmeth - first_eedmeth](c, sublist, numvdw, numhbnd, xi, rc2,
                                                     scratch);

    Home_sums h;
    for (int a = 0; a < 3; ++a)
        h.f[a] = lane_total(lanes_sums.f[a]);
    for (int a = 0; a < 6; ++a)
        h.v[a] = lane_total(lanes_sums.v[a]);
    h.add_to(home_force, sums.vir_direct);
    sums.e_direct += lane_total(lanes_sums.e_el);
    sums.e_vdw += lane_total(lanes_sums.e_vdw);
    sums.ee_dir_vir_trace += lane_total(lanes_sums.trace);
}

template <class Policy>
void short_ene(std::int32_t i, const double* xi, const std::uint32_t* sublist, std::int32_t numvdw,
               std::int32_t numhbnd, const Pair_list_view& list, const Direct_inputs& in,
               double* frc, Direct_sums& sums, const Direct_scratch& scratch) {
    const Partner_data by_atom{in.charge, in.vdw.tables.iac, frc, false};
    short_ene_partners<Policy>(i, xi, sublist, numvdw, numhbnd, list, in, by_atom, i - 1,
                               frc + 3 * static_cast<std::size_t>(i - 1), sums, scratch);
}

template void short_ene<Standard_direct_policy>(std::int32_t, const double*, const std::uint32_t*,
                                                std::int32_t, std::int32_t, const Pair_list_view&,
                                                const Direct_inputs&, double*, Direct_sums&,
                                                const Direct_scratch&);
template void short_ene_partners<Standard_direct_policy>(std::int32_t, const double*,
                                                         const std::uint32_t*, std::int32_t,
                                                         std::int32_t, const Pair_list_view&,
                                                         const Direct_inputs&, const Partner_data&,
                                                         std::int32_t, double*, Direct_sums&,
                                                         const Direct_scratch&);

} // namespace kestro::ewald
