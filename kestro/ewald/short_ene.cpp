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
#include <bit>
#include <cmath>
#include <cstdint>
#include <type_traits>
#include <utility>

#include "kestro/ewald/nblist.h"
#include "kestro/ewald/short_ene_common.h"
#include "kestro/ewald/short_ene_simd.h"
#include "lib/mexit.h"
#include "lib/units.h"

namespace kestro::ewald {

namespace {

constexpr int block = 64; // pairs computed together; a multiple of lanes
constexpr int lanes = 4;

// Compacts the entries with r^2 < rc2 into the scratch arrays; returns their count. Each entry
// is written at the next free slot and kept by advancing the count, so the loop has no branch.
// The neighbour array gets the partner's 0-based image; its atom is looked up for kept pairs only.
// With `skip_coincident` (the LES build, whose copies of one atom may share a point) a pair at
// r = 0 is left out by the same one comparison: the bits of a non-negative double order as its
// value, so bits(r^2) - 1 < bits(rc2) - 1 holds for 0 < r^2 < rc2 only. Such a pair never
// interacts (pair factor 0) and the LES adjust sum takes its r -> 0 limit.
template <bool skip_coincident>
int gather(const std::uint32_t* entries, std::int32_t count, const Pair_list_view& list,
           const Translations& tran, double rc2, const Direct_scratch& s) {
    const std::uint64_t rc2_bits = rc2 > 0.0 ? std::bit_cast<std::uint64_t>(rc2) - 1 : 0;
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
        if constexpr (skip_coincident)
            n += std::bit_cast<std::uint64_t>(r2) - 1 < rc2_bits ? 1 : 0;
        else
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
            const double qq = qi * b.qj[p] * Policy::elec_weight(i, b.j[p]);
            b.phi[p] = phi;
            b.e_el[p] = qq * phi;
            b.f[p] = qq * dphi;
            b.rinv2[p] = rinv2;
        }
    } else {
        for (int p = 0; p < np; ++p) {
            const double r2 = b.r2[p];
            const Elec_term t = elec_pair<M>(ec, r2, M == 5 ? 0.0 : b.rinv[p]);
            const double qq = qi * b.qj[p] * Policy::elec_weight(i, b.j[p]);
            b.phi[p] = t.phi;
            b.e_el[p] = qq * t.phi;
            b.f[p] = qq * t.dphi;
            b.rinv2[p] = M == 5 ? 1.0 / r2 : b.rinv[p] * b.rinv[p];
        }
    }
    add_lanes(c.sums.e_el, b.e_el, np);
    if constexpr (Policy::les)
        if (Policy::beads())
            for (int p = 0; p < np; ++p)
                Policy::bead_share(i, b.j[p], b.e_el[p], 0.0);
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
    const bool beads = Policy::beads();
    if (m.c4_type || m.c4_pairs) {
        // The r^-4 terms look up their coefficients pair by pair; the pair weight leaves them
        // alone.
        for (int p = 0; p < nb; ++p) {
            double lj = 0.0;
            const Pair_term v = vdw_pair_weighted<F>(m, b.ic[p], i, b.j[p], b.rinv2[p],
                                                     Policy::lj_weight(i, b.j[p]), lj);
            b.e_vdw[p] = v.energy;
            b.f[p] += v.force;
            if constexpr (Policy::les)
                if (beads)
                    Policy::bead_share(i, b.j[p], 0.0, lj);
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
            // Every form, the IPS one too, takes the pair weight: the topology's coefficients
            // of copies are scaled on the understanding that it does.
            const double w = Policy::lj_weight(i, b.j[p]);
            b.e_vdw[p] = w * v.energy;
            b.f[p] += w * v.force;
            if constexpr (Policy::les)
                if (beads)
                    Policy::bead_share(i, b.j[p], 0.0, b.e_vdw[p]);
        }
    }
    add_lanes(c.sums.e_vdw, b.e_vdw, np);
}

// The per-pair hooks of the block's nb pairs.
template <class Policy> void elec_hooks(const Call& c, int nb, const Block& b) {
    const Direct_hooks& h = c.in.hooks;
    for (int p = 0; p < nb; ++p) {
        if (h.cr_add_dcdr_factor != nullptr) {
            const double phi = Policy::elec_weight(c.i, b.j[p]) * b.phi[p];
            h.cr_add_dcdr_factor(c.i, b.qj[p] * phi);
            h.cr_add_dcdr_factor(b.j[p], c.qi * phi);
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
        const double qq = qi * b.qj[p] * Policy::elec_weight(i, b.j[p]);
        e_el += qq * phi;
        double f = qq * dphi;
        tr -= f * b.r2[p];
        if constexpr (V == Vdw_pass::lj) {
            const Pair_term v = vdw_lj(b.c1[p], b.c2[p], rinv2);
            const double w = Policy::lj_weight(i, b.j[p]);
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
        // Bead shares need each pair's energies, which this loop does not keep.
        if (!el_hooks && !c.vdw.c4_type && !c.vdw.c4_pairs && !Policy::beads()) {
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
            elec_hooks<Policy>(c, nb, b);
        if constexpr (V != Vdw_pass::none) {
            vdw_block<V, Policy>(c, nb, np, b);
            if (vdw_hook)
                vdw_hooks(c, nb, b);
        }
        force_block(c, nb, np, b);
    }
}

// The packed form of the common case (cubic table, plain Lennard-Jones or none, partners by
// image with their packed positions and charges): the cut-off filter and the pairs over vectors
// of the run-time target (short_ene_simd.h).

using simd::Translations4;

// One class of entries: its pairs within the cut-off packed into the columns, then their terms.
void packed_class(const Call& c, bool lj, const std::uint32_t* entries, std::int32_t count,
                  const Translations4& tran, double rc2, const Direct_scratch& s) {
    if (count == 0)
        return;
    const Elec_constants& ec = c.in.elec;
    const simd::Pair_inputs in{ec.cubic,
                               ec.scale,
                               ec.eedtbdns,
                               ec.del,
                               c.qi,
                               lj ? c.partners.lj_offset : nullptr,
                               lj ? c.lj_row : nullptr,
                               c.partners.force};
    simd::Pair_sums ps;
    const simd::Columns cols{s.packed, s.packed_image};
    const int n = simd::cut_filter(entries, count, c.partners.xq, tran.v, rc2, cols);
    if (n == 0)
        return;
    simd::pairs(in, cols, n, ps);
    Lane_sums& sums = c.sums;
    sums.e_el[0] += ps.e_el;
    sums.e_vdw[0] += ps.e_vdw;
    sums.trace[0] += ps.trace;
    for (int a = 0; a < 3; ++a)
        sums.f[a][0] += ps.f[a];
    for (int a = 0; a < 6; ++a)
        sums.v[a][0] += ps.v[a];
}

// Whether the call takes the packed form.
bool packed_call(const Call& c, const Direct_scratch& s) {
    const Direct_hooks& h = c.in.hooks;
    return c.partners.by_image && c.partners.xq != nullptr && c.partners.force_stride == 4 &&
           s.packed != nullptr && s.packed_image != nullptr && h.cr_add_dcdr_factor == nullptr &&
           h.decpair == nullptr && !c.vdw.c4_type && !c.vdw.c4_pairs;
}

template <std::int32_t M, Vdw_pass V, class Policy>
void method_call(const Call& c, const std::uint32_t* sublist, std::int32_t numvdw,
                 std::int32_t numhbnd, const double* xi, double rc2,
                 const Direct_scratch& scratch) {
    if constexpr (M == 1 && (V == Vdw_pass::none || V == Vdw_pass::lj) &&
                  std::is_same_v<Policy, Standard_direct_policy>) {
        if (packed_call(c, scratch) &&
            (V == Vdw_pass::none || (c.lj_row != nullptr && c.partners.lj_offset != nullptr))) {
            const Translations4 tran4(c.list.tranvec, xi);
            packed_class(c, V == Vdw_pass::lj, sublist, numvdw, tran4, rc2, scratch);
            packed_class(c, false, sublist + numvdw, numhbnd, tran4, rc2, scratch);
            return;
        }
    }
    const Direct_inputs& in = c.in;
    const bool count_ips = M == 6 && (in.teips != 0 || in.tvips != 0) && in.nnbips != nullptr;
    const Translations tran(c.list.tranvec, xi);
    int n = gather<Policy::les>(sublist, numvdw, c.list, tran, rc2, scratch);
    if (n > 0) {
        if (count_ips)
            *in.nnbips += 2 * n;
        class_pass<M, V, Policy>(c, scratch, n);
    }
    n = gather<Policy::les>(sublist + numvdw, numhbnd, c.list, tran, rc2, scratch);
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
        return method_call<M, Vdw_pass::ips, Policy>(c, sublist, numvdw, numhbnd, xi, rc2, scratch);
    case Vdw_form::exponential:
        return method_call<M, Vdw_pass::exponential, Policy>(c, sublist, numvdw, numhbnd, xi, rc2,
                                                             scratch);
    case Vdw_form::lj_switched:
        return method_call<M, Vdw_pass::lj_switched, Policy>(c, sublist, numvdw, numhbnd, xi, rc2,
                                                             scratch);
    case Vdw_form::lj:
        return method_call<M, Vdw_pass::lj, Policy>(c, sublist, numvdw, numhbnd, xi, rc2, scratch);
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
        return; // no pair of an unknown method is evaluated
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

    method_table<Policy>[in.eedmeth - first_eedmeth](c, sublist, numvdw, numhbnd, xi, rc2, scratch);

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

template void short_ene<Les_direct_policy>(std::int32_t, const double*, const std::uint32_t*,
                                           std::int32_t, std::int32_t, const Pair_list_view&,
                                           const Direct_inputs&, double*, Direct_sums&,
                                           const Direct_scratch&);
template void short_ene_partners<Les_direct_policy>(std::int32_t, const double*,
                                                    const std::uint32_t*, std::int32_t,
                                                    std::int32_t, const Pair_list_view&,
                                                    const Direct_inputs&, const Partner_data&,
                                                    std::int32_t, double*, Direct_sums&,
                                                    const Direct_scratch&);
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
