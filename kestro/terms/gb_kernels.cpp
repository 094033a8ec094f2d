// Compiled once per vector target (Highway's foreach_target), the target chosen at run time
// (kestro/core/simd.h): the radii, energy and radius-chain rows of every descreening model (GBn's
// neck term, salt, QM/MM weights and the decomposition's per pair values included) are written
// over Highway's operations.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "kestro/terms/gb_kernels.cpp"
#include <hwy/foreach_target.h> // IWYU pragma: keep
#include <hwy/highway.h>

#include <omp.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>

#include "kestro/core/vector_math-inl.h"
#include "kestro/core/vector_math.h"
#include "kestro/terms/gb_icosasurf.h"
#include "kestro/terms/gb_kernels.h"
#include "kestro/terms/gb_neck_tables.h"
#include "kestro/terms/gb_pair_math-inl.h"
#include "lib/ffmt.h"
#include "lib/mexit.h"
#include "lib/threads.h"
#include "lib/units.h"

// The state every target's kernels share, defined once.
#ifndef KESTRO_TERMS_GB_KERNELS_SHARED
#define KESTRO_TERMS_GB_KERNELS_SHARED
namespace kestro::genborn {
namespace {

// Largest effective radius of the OBC and GBn models.
constexpr double reff_max = 30.0;

// What one thread of the pair loops owns: the row scratch, and past the first thread (which adds
// into the caller's arrays) its own per-atom sums and forces. Kept between calls.
// Arrays that vector rows read and write whole vectors of run row_pad entries past the last atom.
constexpr int row_pad = 16;

struct Gb_lane {
    std::vector<double> sum;
    std::vector<double> fsoa; // forces by component, natom + row_pad each: x, then y, then z
    // Energy rows: the weight of atom j's pair with the row's atom at j + 1 (slot 0 takes the
    // exclusion lists' placeholders): 1, or 0 while the row's atom excludes j; 0 past the atoms.
    std::vector<double> keep;
    void size(int natom) {
        const auto np = static_cast<std::size_t>(natom) + row_pad;
        if (sum.size() < np)
            sum.resize(np);
        if (fsoa.size() < 3 * np)
            fsoa.resize(3 * np);
    }
};
std::vector<Gb_lane> gb_lanes;
std::vector<int> excl_first;
// QM/MM pair weights of atom j as numbers (1 or 0), so that the rows stay in one vector type:
// qm_mm_w 1 for an MM atom, qm_nolink_w 1 unless j is the MM atom of a link bond.
std::vector<double> qm_mm_w, qm_nolink_w;
// What the vector rows read, natom + row_pad entries each: coordinates by component, screening
// radii, the radius-chain factors and the offset radii. Past the last atom lie atoms far beyond
// every cut-off, with no screening radius, no factor and offset radius 1, whose pairs add
// nothing.
struct Rows_soa {
    std::vector<double> v;
    int np = 0;
    const double* x() const { return v.data(); }
    const double* y() const { return v.data() + np; }
    const double* z() const { return v.data() + 2 * np; }
    const double* screen() const { return v.data() + 3 * np; }
    double* fac() { return v.data() + 4 * np; }
    const double* rho() const { return v.data() + 5 * np; }
    void fill(int natom, const double* crd, const double* screen_radii, const double* radii,
              double offset) {
        np = natom + row_pad;
        v.resize(6 * static_cast<std::size_t>(np));
        for (int c = 0; c < 3; ++c) {
            double* to = v.data() + c * np;
            for (int i = 0; i < natom; ++i)
                to[i] = crd[3 * i + c];
            std::fill(to + natom, to + np, 1.0e30);
        }
        double* s = v.data() + 3 * np;
        std::copy_n(screen_radii, natom, s);
        std::fill(s + natom, s + np, 0.0);
        std::fill(v.data() + 4 * np, v.data() + 5 * np, 0.0);
        double* rho = v.data() + 5 * np;
        for (int i = 0; i < natom; ++i)
            rho[i] = radii[i] - offset;
        std::fill(rho + natom, rho + np, 1.0);
    }
};
Rows_soa rows_soa;

// What the GBn rows read besides, natom + row_pad entries each: the intrinsic radii, and the neck
// indices as the two parts of a table position (neck_index: a, and 21 b). The padding atoms take
// radius 0 and index 0, a position inside the tables.
struct Neck_soa {
    std::vector<double> radius;
    std::vector<std::int64_t> a, b;
    void fill(int natom, const double* radii, const int* neckidx) {
        const auto np = static_cast<std::size_t>(natom + row_pad);
        radius.assign(np, 0.0);
        a.assign(np, 0);
        b.assign(np, 0);
        for (int i = 0; i < natom; ++i) {
            const int k = neckidx[i];
            if (k < 0 || k >= neck_table_size) {
                units::write_line(6, ffmt::list_directed({"egb: atom ", i + 1, " has neck index ",
                                                          k, ", not 0 to ", neck_table_size - 1}));
                mexit(6, 1);
            }
            radius[static_cast<std::size_t>(i)] = radii[i];
            a[static_cast<std::size_t>(i)] = k;
            b[static_cast<std::size_t>(i)] = static_cast<std::int64_t>(neck_table_size) * k;
        }
    }
};
Neck_soa neck_soa;

// What the energy rows read of atom j, natom + row_pad entries each: coordinates by component,
// effective radii and their inverses, charges, and the type as a position in the coefficient
// table (2 (type - 1)). Past the last atom: far away, radius 1, no charge, the first type.
// The table holds per type pair (a, b), at 2 (a ntypes + b), the A and B coefficients, both 0
// for a pair without them, so that such a pair adds nothing. The decomposition's values per pair
// of a row, when it asks for them, in four more padded rows.
struct Energy_soa {
    std::vector<double> v, lj, rec;
    std::vector<std::int64_t> type2;
    int np = 0, ntypes = 0;
    const double* x() const { return v.data(); }
    const double* y() const { return v.data() + np; }
    const double* z() const { return v.data() + 2 * np; }
    const double* reff() const { return v.data() + 3 * np; }
    const double* onereff() const { return v.data() + 4 * np; }
    const double* q() const { return v.data() + 5 * np; }
    double* rec_row(int r) { return rec.data() + static_cast<std::size_t>(r) * np; }
    void fill(const Gb_system& sys, const double* reff_in, const double* onereff_in, bool record) {
        const int natom = sys.natom;
        np = natom + row_pad;
        v.resize(6 * static_cast<std::size_t>(np));
        const auto row = [&](int r, const double* from, int stride, int offset, double pad) {
            double* to = v.data() + static_cast<std::size_t>(r) * np;
            for (int i = 0; i < natom; ++i)
                to[i] = from != nullptr ? from[stride * i + offset] : pad;
            std::fill(to + natom, to + np, pad);
        };
        for (int c = 0; c < 3; ++c)
            row(c, sys.crd, 3, c, 1.0e30);
        row(3, reff_in, 1, 0, 1.0);
        row(4, onereff_in, 1, 0, 1.0);
        row(5, sys.charge, 1, 0, 0.0);
        type2.assign(static_cast<std::size_t>(np), 0);
        const bool lj_terms = sys.nonbonded_parm_index != nullptr && sys.ntypes > 0 &&
                              sys.cn1 != nullptr && sys.cn2 != nullptr;
        ntypes = lj_terms ? sys.ntypes : 1;
        lj.assign(2 * static_cast<std::size_t>(ntypes) * ntypes, 0.0);
        if (lj_terms) {
            for (int i = 0; i < natom; ++i) {
                const int t = sys.atom_type_index[i];
                if (t < 1 || t > ntypes) {
                    units::write_line(6, ffmt::list_directed({"egb: atom ", i + 1, " has type ", t,
                                                              ", not 1 to ", ntypes}));
                    mexit(6, 1);
                }
                type2[static_cast<std::size_t>(i)] = 2 * static_cast<std::int64_t>(t - 1);
            }
            for (std::size_t ab = 0; ab < static_cast<std::size_t>(ntypes) * ntypes; ++ab) {
                const int n = sys.nonbonded_parm_index[ab];
                if (n > 0) {
                    lj[2 * ab] = sys.cn1[n - 1];
                    lj[2 * ab + 1] = sys.cn2[n - 1];
                }
            }
        }
        if (record)
            rec.assign(4 * static_cast<std::size_t>(np), 0.0);
    }
};
Energy_soa energy_soa;

// Rows handed out in blocks, block b to thread b mod nthreads; each thread takes its rows in
// order. The split depends on the row and thread counts only, so a run repeats bit for bit.
constexpr int row_block = 8;

int gb_threads(int rows) {
    const int n = threads::for_items(rows, 4 * row_block);
    if (gb_lanes.size() < static_cast<std::size_t>(n))
        gb_lanes.resize(static_cast<std::size_t>(n));
    return n;
}

// Sizes the lanes of n threads for natom atoms; zeroes the later threads' sums.
void prepare_lanes(int nthreads, int natom, bool sums) {
    // A one-thread road (decomposition, charge derivatives) may come before any threaded one.
    if (gb_lanes.size() < static_cast<std::size_t>(nthreads))
        gb_lanes.resize(static_cast<std::size_t>(nthreads));
    for (int t = 0; t < nthreads; ++t) {
        Gb_lane& lane = gb_lanes[static_cast<std::size_t>(t)];
        lane.size(natom);
        if (t > 0 && sums)
            std::fill_n(lane.sum.data(), natom + row_pad, 0.0);
    }
}

// Zeroes the component-wise forces of n threads.
void clear_soa_forces(int nthreads, int natom) {
    for (int t = 0; t < nthreads; ++t)
        std::fill_n(gb_lanes[static_cast<std::size_t>(t)].fsoa.data(),
                    3 * static_cast<std::size_t>(natom + row_pad), 0.0);
}

// frc (x y z per atom) += the threads' component-wise forces, in thread order.
void add_soa_forces(double* frc, int natom, int nthreads) {
    const auto n = static_cast<std::size_t>(natom);
    const std::size_t np = n + row_pad;
#pragma omp parallel for num_threads(nthreads) schedule(static)
    for (std::size_t j = 0; j < n; ++j)
        for (std::size_t c = 0; c < 3; ++c) {
            double v = frc[3 * j + c];
            for (int t = 0; t < nthreads; ++t)
                v += gb_lanes[static_cast<std::size_t>(t)].fsoa[c * np + j];
            frc[3 * j + c] = v;
        }
}

// Row i goes to row(body, t, i) on thread t.
using Row_fn = void (*)(void* body, int t, int i);
[[gnu::noinline]] void run_rows(int rows, int nthreads, Row_fn row, void* body) {
#pragma omp parallel num_threads(nthreads)
    {
        const int t = omp_get_thread_num();
        for (int b0 = t * row_block; b0 < rows; b0 += nthreads * row_block)
            for (int i = b0; i < std::min(rows, b0 + row_block); ++i)
                row(body, t, i);
    }
}

// to[x] += the later threads' buffer entries x, in thread order.
template <class Buf> void add_lane_buffers(double* to, std::size_t n, int nthreads, Buf buf) {
    if (nthreads < 2)
        return;
#pragma omp parallel for num_threads(nthreads) schedule(static)
    for (std::size_t x = 0; x < n; ++x) {
        double v = to[x];
        for (int t = 1; t < nthreads; ++t)
            v += (gb_lanes[static_cast<std::size_t>(t)].*buf)[x];
        to[x] = v;
    }
}

} // namespace
} // namespace kestro::genborn
#endif

HWY_BEFORE_NAMESPACE();
namespace kestro::genborn::HWY_NAMESPACE {

namespace {

// The rows of a pair loop on the threads (run_rows), each row a call of f(t, i) compiled for
// this target: the parallel region stays outside the per-target code, whose vector width
// the compiler's outlined thread bodies would not keep. Lambdas here carry HWY_ATTR, as GCC
// does not give them the target of the code around them.
template <class F> void rows_by_thread(int rows, int nthreads, F&& f) {
    using Body = std::remove_reference_t<F>;
    run_rows(
        rows, nthreads,
        [](void* body, int t, int i) HWY_ATTR { (*static_cast<Body*>(body))(t, i); },
        const_cast<void*>(static_cast<const void*>(&f)));
}

bool obc_like(int igb) {
    return igb == 2 || igb == 5 || igb == 7 || igb == 8;
}
bool gbn(int igb) {
    return igb == 7 || igb == 8;
}

namespace hn = hwy::HWY_NAMESPACE;
using kestro::HWY_NAMESPACE::exp_series_v;
using Dv = hn::ScalableTag<double>;
using Vd = hn::Vec<Dv>;
using Md = hn::Mask<Dv>;

// Atom i of a descreening row: its position, screening radius and the cut-off as vectors.
struct Row_atom {
    Vd x, y, z, s, four_s, far_to, reach, rc, four;
    Row_atom(double xi, double yi, double zi, double si, double rc_)
        : x(hn::Set(Dv(), xi)), y(hn::Set(Dv(), yi)), z(hn::Set(Dv(), zi)), s(hn::Set(Dv(), si)),
          four_s(hn::Set(Dv(), 4.0 * si)), far_to(hn::Set(Dv(), rc_ - si)),
          reach(hn::Set(Dv(), rc_ + si)), rc(hn::Set(Dv(), rc_)), four(hn::Set(Dv(), 4.0)) {}
};

// Atom i against the vector of atoms j = i + 1 + k... of the padded rows: the differences
// x_i - x_j, 1/r and r, atom j's screening radius, and per direction (atom i's term, screened
// by j; atom j's, screened by i) whether it lies in the far region or, outside it, within reach.
struct Pair_vec {
    Vd dx, dy, dz, r2, rinv, d, sj;
    Md far_j, far_i, near_j, near_i;
    HWY_INLINE Pair_vec(const Row_atom& a, const double* xj, const double* yj, const double* zj,
                        const double* sj_row) {
        const Dv dv;
        dx = a.x - hn::LoadU(dv, xj);
        dy = a.y - hn::LoadU(dv, yj);
        dz = a.z - hn::LoadU(dv, zj);
        r2 = hn::MulAdd(dx, dx, hn::MulAdd(dy, dy, dz * dz));
        rinv = hn::Set(dv, 1.0) / hn::Sqrt(r2);
        d = r2 * rinv;
        sj = hn::LoadU(dv, sj_row);
        far_j = hn::And(d > a.four * sj, d <= a.rc - sj);
        far_i = hn::And(d > a.four_s, d <= a.far_to);
        near_j = hn::AndNot(far_j, d <= a.rc + sj);
        near_i = hn::AndNot(far_i, d <= a.reach);
    }
};

using Di = hn::RebindToSigned<Dv>;
using Vi = hn::Vec<Di>;

// Atom i's side of the GBn neck terms of a row: its intrinsic radius, and its neck index at both
// parts of a table position (atom i's term, screened by j, sits at a_i + 21 b_j; j's at
// a_j + 21 b_i).
struct Neck_atom {
    Vd radius, reach;
    Vi a, b;
    double scale;
    Neck_atom(double ri, int ni, double scale_)
        : radius(hn::Set(Dv(), ri)), reach(hn::Set(Dv(), 6.8)), a(hn::Set(Di(), ni)),
          b(hn::Set(Di(), static_cast<std::int64_t>(neck_table_size) * ni)), scale(scale_) {}
};

// The pairs of a vector that take a neck term, per direction as the descreening terms: atom i's
// (within the cut-off's reach of j's sphere) and atom j's; and the table positions of both.
struct Neck_pairs {
    Md for_i, for_j;
    HWY_INLINE Neck_pairs(const Row_atom& a, const Neck_atom& n, const Pair_vec& p,
                          const double* radius_j) {
        const Md close = p.d < (n.radius + hn::LoadU(Dv(), radius_j)) + n.reach;
        for_i = hn::And(close, p.d <= a.rc + p.sj);
        for_j = hn::And(close, p.d <= a.reach);
    }
    bool none() const { return hn::AllFalse(Dv(), hn::Or(for_i, for_j)); }
    static HWY_INLINE Vi at_i(const Neck_atom& n, const std::int64_t* b_j) {
        return n.a + hn::LoadU(Di(), b_j);
    }
    static HWY_INLINE Vi at_j(const Neck_atom& n, const std::int64_t* a_j) {
        return hn::LoadU(Di(), a_j) + n.b;
    }
};

// Atom i of an energy row, what its pairs with the vector of atoms j = i + 1 + k... read, and
// the row's sums (the GB energy with its sign turned, the Coulomb and Lennard-Jones energies,
// atom i's share of its radius factor over its radius, and atom i's force).
struct Energy_row {
    Vd xi, yi, zi, ri, quarter_oneri, qi, pair_cut, outer_from, scale_outer, scale_inner;
    Vd inv_epsin, inv_epsout, dfac, neg_kappa, ca, ca_salt, wc_i, wl_i;
    Vi lj_base;
    const double *xj, *yj, *zj, *rj, *onerj, *qj, *keep, *wc_j, *wl_j, *lj;
    const std::int64_t* type2;
    double *sumde_j, *fxj, *fyj, *fzj, *rec_gb, *rec_el, *rec_vdw, *rec_w;
    Vd egb, elec, vdw, u, fx, fy, fz;
};

// The pairs of row atom i with the vector of atoms j = i + 1 + k...; lanes outside `in_row`
// (past the row's last pair) add nothing. Every pair is computed, and one past the cut-off,
// excluded, or without Lennard-Jones coefficients is given no weight, so that the loop has no
// branch.
// The pair values a GB row takes first, for a block of its pairs at a time: the exponential of
// f, 1/r and 1/f. Two passes over a block give two short chains of dependent operations in
// place of one long one, so that more pairs are under way at once.
constexpr int energy_block = 64;
struct Energy_block {
    alignas(64) double e[energy_block];
    alignas(64) double ri1[energy_block];
    alignas(64) double g[energy_block];
};

// The first pass for the vector of pairs k, at b in the block.
HWY_INLINE void energy_pair_radii(const Energy_row& r, int k, Energy_block& blk, int b) {
    const Dv dv;
    const Vd dx = r.xi - hn::LoadU(dv, r.xj + k);
    const Vd dy = r.yi - hn::LoadU(dv, r.yj + k);
    const Vd dz = r.zi - hn::LoadU(dv, r.zj + k);
    const Vd r2 = hn::MulAdd(dx, dx, hn::MulAdd(dy, dy, dz * dz));
    const Vd rj = hn::LoadU(dv, r.rj + k);
    const Vd e = exp_series_v(dv, hn::Neg(r2) * (r.quarter_oneri * hn::LoadU(dv, r.onerj + k)));
    const Vd f2 = hn::MulAdd(r.ri * rj, e, r2);
    // 1/r, and 1/f of the GB pair, from one division.
    const Vd rr = hn::Sqrt(r2), sf = hn::Sqrt(f2);
    const Vd both = hn::Set(dv, 1.0) / (rr * sf);
    hn::Store(e, dv, blk.e + b);
    hn::Store(sf * both, dv, blk.ri1 + b);
    hn::Store(rr * both, dv, blk.g + b);
}

template <bool Vacuum, bool Salt, bool Record, bool Qm>
HWY_INLINE void energy_pairs(Energy_row& r, int k, Md in_row, const Energy_block& blk, int at_b) {
    const Dv dv;
    const Vd one = hn::Set(dv, 1.0), quarter = hn::Set(dv, 0.25);
    const Vd dx = r.xi - hn::LoadU(dv, r.xj + k);
    const Vd dy = r.yi - hn::LoadU(dv, r.yj + k);
    const Vd dz = r.zi - hn::LoadU(dv, r.zj + k);
    const Vd r2 = hn::MulAdd(dx, dx, hn::MulAdd(dy, dy, dz * dz));
    const Md within = hn::And(in_row, r2 <= r.pair_cut);
    const Vd qiqj = r.qi * hn::LoadU(dv, r.qj + k);
    Vd de = hn::Zero(dv), ri1, gb_w = hn::Zero(dv);
    if constexpr (Vacuum) {
        ri1 = one / hn::Sqrt(r2);
    } else {
        const Vd rj = hn::LoadU(dv, r.rj + k);
        const Vd e = hn::Load(dv, blk.e + at_b);
        const Vd rirj = r.ri * rj;
        ri1 = hn::Load(dv, blk.ri1 + at_b);
        const Vd g = hn::Load(dv, blk.g + at_b);
        Vd dfac = r.dfac, dl = r.dfac;
        if constexpr (Salt) {
            const Vd f = hn::MulAdd(rirj, e, r2) * g;
            const Vd kf = r.neg_kappa * f;
            const Vd wk = exp_series_v(dv, kf) * r.inv_epsout;
            dfac = r.inv_epsin - wk;
            // ca_salt is ca with the alpb factor, else 0.
            dl = hn::MulAdd(kf * wk, hn::MulAdd(f, r.ca_salt, one), dfac);
        }
        gb_w = dfac * (g + r.ca);
        const Vd t = hn::Neg(g * g * g * qiqj) * dl;
        de = hn::NegMulAdd(quarter, e, one) * t;
        const Vd u = hn::Set(dv, 0.5) * e * t * hn::MulAdd(quarter, r2, rirj);
        r.egb = r.egb + hn::IfThenElseZero(within, qiqj * gb_w);
        r.u = r.u + hn::IfThenElseZero(within, u);
        hn::StoreU(hn::LoadU(dv, r.sumde_j + k) + hn::IfThenElseZero(within, rj * u), dv,
                   r.sumde_j + k);
    }
    Vd wc = hn::LoadU(dv, r.keep + k), wl = wc;
    if constexpr (Qm) {
        wc = wc * (r.wc_i * hn::LoadU(dv, r.wc_j + k));
        wl = wl * (r.wl_i * hn::LoadU(dv, r.wl_j + k));
    }
    const Vd el_w = wc * r.inv_epsin * ri1;
    const Vd e_el = el_w * qiqj;
    const Vd r2inv = ri1 * ri1;
    de = hn::MulAdd(e_el, r2inv, de);
    const Vi at = r.lj_base + hn::LoadU(Di(), r.type2 + k);
    const Vd r6 = r2inv * r2inv * r2inv;
    const Vd a = hn::GatherIndex(dv, r.lj, at) * r6 * r6;
    const Vd b = hn::GatherIndex(dv, r.lj + 1, at) * r6;
    const Vd e_vdw = wl * (a - b);
    de = hn::MulAdd(wl * hn::MulSub(hn::Set(dv, 12.0), a, hn::Set(dv, 6.0) * b), r2inv, de);
    de = de * hn::IfThenElse(r2 > r.outer_from, r.scale_outer, r.scale_inner);
    const Vd dw = hn::IfThenElseZero(within, de);
    r.fx = hn::MulAdd(dw, dx, r.fx);
    r.fy = hn::MulAdd(dw, dy, r.fy);
    r.fz = hn::MulAdd(dw, dz, r.fz);
    hn::StoreU(hn::NegMulAdd(dw, dx, hn::LoadU(dv, r.fxj + k)), dv, r.fxj + k);
    hn::StoreU(hn::NegMulAdd(dw, dy, hn::LoadU(dv, r.fyj + k)), dv, r.fyj + k);
    hn::StoreU(hn::NegMulAdd(dw, dz, hn::LoadU(dv, r.fzj + k)), dv, r.fzj + k);
    r.elec = r.elec + hn::IfThenElseZero(within, e_el);
    r.vdw = r.vdw + hn::IfThenElseZero(within, e_vdw);
    if constexpr (Record) {
        hn::StoreU(hn::IfThenElseZero(within, hn::Neg(qiqj * gb_w)), dv, r.rec_gb + k);
        hn::StoreU(hn::IfThenElseZero(within, e_el), dv, r.rec_el + k);
        hn::StoreU(hn::IfThenElseZero(within, e_vdw), dv, r.rec_vdw + k);
        hn::StoreU(hn::IfThenElseZero(within, el_w - gb_w), dv, r.rec_w + k);
    }
}

// The whole row of atom i, by blocks of whole vectors, then the last part of one. The row runs
// on a local copy, which no store through the row's arrays can reach, so that its vectors stay
// in registers.
template <bool Vacuum, bool Salt, bool Record, bool Qm>
HWY_INLINE void energy_row(Energy_row& row, int n_row) {
    const Dv dv;
    const int lanes = static_cast<int>(hn::Lanes(dv));
    const Md all = hn::FirstN(dv, static_cast<std::size_t>(lanes));
    Energy_row r = row;
    Energy_block blk;
    const int n_whole = n_row - n_row % lanes;
    for (int k0 = 0; k0 < n_whole; k0 += energy_block) {
        const int k1 = std::min(n_whole, k0 + energy_block);
        if constexpr (!Vacuum)
            for (int k = k0; k < k1; k += lanes)
                energy_pair_radii(r, k, blk, k - k0);
        for (int k = k0; k < k1; k += lanes)
            energy_pairs<Vacuum, Salt, Record, Qm>(r, k, all, blk, k - k0);
    }
    if (n_whole < n_row) {
        if constexpr (!Vacuum)
            energy_pair_radii(r, n_whole, blk, 0);
        energy_pairs<Vacuum, Salt, Record, Qm>(
            r, n_whole, hn::FirstN(dv, static_cast<std::size_t>(n_row - n_whole)), blk, 0);
    }
    row = r;
}

// pwSASA term of a pair at distance d: adds its energy to both atoms' sums and returns the
// force factor (the force of j decreases by it times x_i - x_j).
inline double pwsasa_pair(const Gb_system& sys, double surften, int i, int j, double d,
                          double* ag) {
    const double ei = sys.epsilonnp[i], ej = sys.epsilonnp[j];
    const double rnp = sys.radiusnp[i] + sys.radiusnp[j];
    if (ei == 0.0 || ej == 0.0 || d >= rnp)
        return 0.0;
    const double eps = std::sqrt(ei * ej) / 6.0;
    const double sig = sys.sigmanp[i] + sys.sigmanp[j];
    const double xx = 1.0 + (rnp - d) / sig;
    const double x2 = xx * xx, x4 = x2 * x2, x5 = x4 * xx, x10 = x5 * x5, x11 = x10 * xx;
    const double e = 0.6 * (10.0 * eps / x4 - 4.0 * eps / x10 - 6.0 * eps);
    ag[i] += e;
    ag[j] += e;
    return 2.0 * 0.6 * (40.0 * eps / x11 - 40.0 * eps / x5) * surften / (sig * d);
}

// Surface neighbour lists in the caller's work list: for atoms 1..max_i, every atom j != i
// within the descreening reach whose sphere overlaps (r < s_i + s_j), each list ended by a 0;
// LCPO takes only atoms with a surface radius above 2.5 Angstrom.
void surface_lists(const Gb_options& opt, const Gb_system& sys, int max_i, bool lcpo_rule) {
    const int natom = sys.natom;
    const double* x = sys.crd;
    const double* sr = sys.gb_vdw_radii;
    const double cut2 = (opt.rgbmax + opt.max_screen_radius) * (opt.rgbmax + opt.max_screen_radius);
    int* list = sys.egb_neighbor_list;
    const int cap = sys.egb_neighbor_capacity;
    int pos = 0;
    auto put = [&](int v) {
        if (pos >= cap) {
            units::write_line(6, ffmt::list_directed(
                                     {"egb: surface neighbour list holds only ", cap, " entries"}));
            mexit(6, 1);
        }
        list[pos++] = v;
    };
    for (int i = 0; i < max_i; ++i) {
        if (!lcpo_rule || sr[i] > 2.5) {
            for (int j = 0; j < natom; ++j) {
                if (j == i || (lcpo_rule && sr[j] <= 2.5))
                    continue;
                const double dx = x[3 * i] - x[3 * j], dy = x[3 * i + 1] - x[3 * j + 1],
                             dz = x[3 * i + 2] - x[3 * j + 2];
                const double r2 = dx * dx + dy * dy + dz * dz;
                const double reach = sr[i] + sr[j];
                if (r2 <= cut2 && r2 < reach * reach)
                    put(j + 1);
            }
        }
        put(0);
    }
}

// LCPO surface over the lists of surface_lists: returns the surface sum and adds its forces.
double lcpo(const Gb_options& opt, const Gb_system& sys, int max_i, double* frc, int* jv) {
    constexpr double pi = 3.14159265358979323846;
    surface_lists(opt, sys, max_i, true);
    const double* x = sys.crd;
    const double* sr = sys.gb_vdw_radii;
    const int* list = sys.egb_neighbor_list;
    const double scale = opt.surften * opt.nrespa;
    double total = 0.0;
    int cur = 0;
    for (int i = 0; i < max_i; ++i) {
        if (list[cur] == 0) {
            ++cur;
            continue;
        }
        int n = 0;
        while (list[cur] != 0)
            jv[n++] = list[cur++] - 1;
        ++cur;
        const double si = sr[i];
        const double p1 = sys.gb_p1[i], p2 = sys.gb_p2[i], p3 = sys.gb_p3[i], p4 = sys.gb_p4[i];
        double sa = 0.0, sb = 0.0, sab = 0.0, sg[3] = {0, 0, 0}, sbg[3] = {0, 0, 0};
        const Gb_decomp& dc = opt.decomp;
        const bool record = dc.sasa != nullptr;
        if (record)
            dc.sasa(dc.code(1), i + 1, 0, 0, opt.surften * p1 * 4.0 * pi * si * si);
        for (int jn = 0; jn < n; ++jn) {
            const int j = jv[jn];
            const double sj = sr[j];
            double dij[3];
            for (int c = 0; c < 3; ++c)
                dij[c] = x[3 * j + c] - x[3 * i + c];
            const double d = std::sqrt(dij[0] * dij[0] + dij[1] * dij[1] + dij[2] * dij[2]);
            const double aij = 2.0 * pi * si * (si - 0.5 * d - (si * si - sj * sj) / (2.0 * d));
            const double gfac = pi * si * ((si * si - sj * sj) / (d * d) - 1.0) / d;
            const double wk = -(aij * p4 + p3) * scale;
            if (record)
                dc.sasa(dc.code(2), i + 1, j + 1, 0, opt.surften * p2 * aij);
            double bj = 0.0, hj[3] = {0, 0, 0};
            for (int kn = 0; kn < n; ++kn) {
                if (kn == jn)
                    continue;
                const int k = jv[kn];
                const double sk = sr[k];
                double djk[3];
                for (int c = 0; c < 3; ++c)
                    djk[c] = x[3 * j + c] - x[3 * k + c];
                const double dd = std::sqrt(djk[0] * djk[0] + djk[1] * djk[1] + djk[2] * djk[2]);
                if (dd >= sj + sk)
                    continue;
                const double ajk = pi * sj * (2.0 * sj - dd - (sj * sj - sk * sk) / dd);
                bj += ajk;
                if (record)
                    dc.sasa(dc.code(3), i + 1, j + 1, k + 1,
                            (p4 * aij * ajk + p3 * ajk) * opt.surften);
                const double hfac = pi * sj * ((sj * sj - sk * sk) / (dd * dd) - 1.0) / dd;
                for (int c = 0; c < 3; ++c) {
                    const double h = hfac * djk[c];
                    hj[c] += h;
                    frc[3 * k + c] -= wk * h;
                }
            }
            for (int c = 0; c < 3; ++c) {
                const double g = gfac * dij[c];
                frc[3 * j + c] -= ((aij * hj[c] + bj * g) * p4 + p3 * hj[c] + p2 * g) * scale;
                sg[c] += g;
                sbg[c] += bj * g;
            }
            sa += aij;
            sb += bj;
            sab += aij * bj;
        }
        total += p1 * 4.0 * pi * si * si + p2 * sa + p3 * sb + p4 * sab;
        for (int c = 0; c < 3; ++c)
            frc[3 * i + c] += (p4 * sbg[c] + p2 * sg[c]) * scale;
    }
    return total;
}

} // namespace

void EgbCalcRadii(const Gb_options& opt, const Gb_system& sys, double* reff, double* onereff,
                  Gb_scratch& w, const Rborn_stats* stats) {
    const int natom = sys.natom;
    const double* x = sys.crd;
    const double rc = opt.rgbmax;
    const bool neck = gbn(opt.igb);
    // Descreening sums while the pass runs, each thread's in its lane.
    rows_soa.fill(natom, x, sys.screen, sys.radii, opt.offset);
    if (neck)
        neck_soa.fill(natom, sys.radii, sys.neckidx);
    const int nthreads = gb_threads(natom);
    prepare_lanes(nthreads, natom, true);
    std::fill_n(gb_lanes[0].sum.data(), natom + row_pad, 0.0);
    // Every later atom j in turn, a vector of them at a time: the descreening terms of both
    // directions (a vector with a pair near or at the cut-off's edge takes those regions' forms
    // as well), and GBn's neck terms.
    const auto rows = [&]<bool Neck>() HWY_ATTR {
        rows_by_thread(natom, nthreads, [&](int t, int i) HWY_ATTR {
            Gb_lane& lane = gb_lanes[static_cast<std::size_t>(t)];
            double* sum = lane.sum.data();
            const double rho_i = sys.radii[i] - opt.offset;
            const double si = sys.screen[i];
            const Dv dv;
            const int lanes = static_cast<int>(hn::Lanes(dv));
            const int n_row = natom - i - 1;
            const double* xj = rows_soa.x() + i + 1;
            const double* yj = rows_soa.y() + i + 1;
            const double* zj = rows_soa.z() + i + 1;
            const double* sj_row = rows_soa.screen() + i + 1;
            double* sumj = sum + i + 1;
            const double* rho_j = rows_soa.rho() + i + 1;
            const double xi = x[3 * i], yi = x[3 * i + 1], zi = x[3 * i + 2];
            const Row_atom atom_i(xi, yi, zi, si, rc);
            const Vd rho_iv = hn::Set(dv, rho_i);
            Vd sumv = hn::Zero(dv);
            [[maybe_unused]] const Neck_atom neck_i(sys.radii[i], Neck ? sys.neckidx[i] : 0,
                                                    opt.gbneckscale);
            const double* radius_j = Neck ? neck_soa.radius.data() + i + 1 : nullptr;
            const std::int64_t* a_j = Neck ? neck_soa.a.data() + i + 1 : nullptr;
            const std::int64_t* b_j = Neck ? neck_soa.b.data() + i + 1 : nullptr;
            for (int k = 0; k < n_row; k += lanes) {
                const Pair_vec p(atom_i, xj + k, yj + k, zj + k, sj_row + k);
                Vd add_i = hn::IfThenElseZero(p.far_j, descreen_far_v(p.sj, p.rinv));
                Vd add_j = hn::IfThenElseZero(p.far_i, descreen_far_v(atom_i.s, p.rinv));
                if constexpr (Neck) {
                    const Neck_pairs np(atom_i, neck_i, p, radius_j + k);
                    if (!np.none()) {
                        add_i = add_i +
                                hn::IfThenElseZero(
                                    np.for_i, neck_term_v(dv, neck_i.scale,
                                                          Neck_pairs::at_i(neck_i, b_j + k), p.d));
                        add_j = add_j +
                                hn::IfThenElseZero(
                                    np.for_j, neck_term_v(dv, neck_i.scale,
                                                          Neck_pairs::at_j(neck_i, a_j + k), p.d));
                    }
                }
                if (!hn::AllFalse(dv, hn::Or(p.near_j, p.near_i))) {
                    add_i = add_i +
                            hn::IfThenElseZero(p.near_j, descreen_near_v(dv, rho_iv, p.sj, p.d,
                                                                         p.r2, p.rinv, atom_i.rc));
                    add_j = add_j + hn::IfThenElseZero(p.near_i,
                                                       descreen_near_v(dv, hn::LoadU(dv, rho_j + k),
                                                                       atom_i.s, p.d, p.r2, p.rinv,
                                                                       atom_i.rc));
                }
                sumv = sumv + add_i;
                hn::StoreU(hn::LoadU(dv, sumj + k) + add_j, dv, sumj + k);
            }
            sum[i] += hn::GetLane(hn::SumOfLanes(dv, sumv));
        });
    };
    if (neck)
        rows.template operator()<true>();
    else
        rows.template operator()<false>();
    std::copy_n(gb_lanes[0].sum.data(), natom, onereff);
    add_lane_buffers(onereff, static_cast<std::size_t>(natom), nthreads, &Gb_lane::sum);
    const double* sum = onereff;

    if (obc_like(opt.igb)) {
        double* psi = w.psi.data();
        double* arg = w.vectmp2.data();
        for (int i = 0; i < natom; ++i) {
            const double p = -sum[i] * (sys.radii[i] - opt.offset);
            psi[i] = p;
            arg[i] = p * (sys.gbalpha[i] - p * (sys.gbbeta[i] - p * sys.gbgamma[i]));
        }
        vdtanh(natom, arg, arg);
        for (int i = 0; i < natom; ++i) {
            const double inv = 1.0 / (sys.radii[i] - opt.offset) - arg[i] / sys.radii[i];
            if (inv < 0.0) {
                onereff[i] = 1.0 / reff_max;
                reff[i] = reff_max;
            } else {
                onereff[i] = inv;
                reff[i] = 1.0 / inv;
            }
        }
    } else {
        for (int i = 0; i < natom; ++i)
            onereff[i] = 1.0 / (sys.radii[i] - opt.offset) + sum[i];
        vdinv(natom, onereff, reff);
    }
    if (stats) {
        for (int i = 0; i < natom; ++i) {
            const double r = reff[i];
            stats->rborn_ave[i] += r;
            stats->rborn_fluct[i] += r * r;
            if (r >= stats->rborn_max[i])
                stats->rborn_max[i] = r;
            if (r <= stats->rborn_min[i])
                stats->rborn_min[i] = r;
        }
    }
}

void Egb(const Gb_options& opt, const Gb_system& sys, const double* reff, const double* onereff,
         double* frc, Gb_energies& ene, Gb_scratch& w) {
    ene = Gb_energies{};
    if (opt.respa_step % opt.nrespai != 0)
        return;

    const int natom = sys.natom;
    const double* x = sys.crd;
    const double* q = sys.charge;
    const bool vacuum = opt.igb == 6;
    const double kappa = opt.debye_kappa;

    double epsin = opt.intdiel, epsout = opt.extdiel, ca = 0.0;
    if (opt.alpb == 1) {
        const double beta = 0.571412 * opt.intdiel / opt.extdiel;
        epsin = (1.0 + beta) * opt.intdiel;
        epsout = (1.0 + beta) * opt.extdiel;
        ca = beta / opt.arad;
    }
    const double inv_epsin = 1.0 / epsin, inv_epsout = 1.0 / epsout;
    const bool full_step = opt.respa_step % opt.nrespa == 0;
    const double cut = opt.cut;
    const double pair_cut = full_step ? cut : std::fmin(cut, opt.cut_inner);
    const int max_i = sys.natbel > 0 ? sys.natbel : natom;
    const double scale_outer = static_cast<double>(opt.nrespa);
    const double scale_inner = static_cast<double>(opt.nrespai);

    double* sumde = w.sumdeijda.data();
    const bool pwsasa = opt.gbsa == 3;
    double* ag = w.agsuminvrn.data();
    if (pwsasa)
        for (int i = 0; i < natom; ++i)
            ag[i] = 0.681431329392 * sys.maxsasanp[i];

    // While decomposing, the rows also keep each pair's three energies for the hand-over.
    const bool record = opt.decomp.pair != nullptr || opt.dcdr != nullptr;
    // (A vacuum call has no radii.)
    energy_soa.fill(sys, vacuum ? nullptr : reff, vacuum ? nullptr : onereff, record);
    const bool qm = sys.qmmm_class != nullptr;
    if (qm) {
        const auto np = static_cast<std::size_t>(natom + row_pad);
        qm_mm_w.assign(np, 0.0);
        qm_nolink_w.assign(np, 0.0);
        for (int j = 0; j < natom; ++j) {
            qm_mm_w[static_cast<std::size_t>(j)] = sys.qmmm_class[j] == 0 ? 1.0 : 0.0;
            qm_nolink_w[static_cast<std::size_t>(j)] = sys.qmmm_class[j] != 2 ? 1.0 : 0.0;
        }
    }

    // Where each atom's exclusions start; an entry is an atom number, or 0 for none, as it
    // indexes the rows' weights.
    excl_first.resize(static_cast<std::size_t>(max_i) + 1);
    excl_first[0] = 0;
    for (int i = 0; i < max_i; ++i) {
        const int first = excl_first[static_cast<std::size_t>(i)];
        const int nex = sys.number_excluded_atoms[i];
        for (int k = 0; k < nex; ++k) {
            const int e = sys.excluded_atoms_list[first + k];
            if (e < 0 || e > natom) {
                units::write_line(6, ffmt::list_directed({"egb: atom ", i + 1, " excludes atom ", e,
                                                          ", not 0 to ", natom}));
                mexit(6, 1);
            }
        }
        excl_first[static_cast<std::size_t>(i) + 1] = first + (nex > 0 ? nex : 0);
    }
    // The decomposition hand-over and the pwSASA sums write shared arrays pair by pair.
    const int nthreads = record || pwsasa ? 1 : gb_threads(max_i);
    prepare_lanes(nthreads, natom, true);
    std::fill_n(gb_lanes[0].sum.data(), natom + row_pad, 0.0);
    clear_soa_forces(nthreads, natom);
    for (int t = 0; t < nthreads; ++t) {
        std::vector<double>& keep = gb_lanes[static_cast<std::size_t>(t)].keep;
        keep.assign(static_cast<std::size_t>(natom + 1 + row_pad), 0.0);
        std::fill_n(keep.begin(), natom + 1, 1.0);
    }
    std::vector<std::array<double, 3>> lane_sums(static_cast<std::size_t>(nthreads),
                                                 std::array<double, 3>{});
    // Pairs past outer_from take the outer time-step scale (none on an inner step).
    const double outer_from = full_step ? opt.cut_inner : std::numeric_limits<double>::infinity();
    const Energy_soa& soa = energy_soa;
    rows_by_thread(max_i, nthreads, [&](int t, int i) HWY_ATTR {
        const Dv dv;
        Gb_lane& lane = gb_lanes[static_cast<std::size_t>(t)];
        double* sum = lane.sum.data();
        double* fx = lane.fsoa.data();
        double* fy = fx + natom + row_pad;
        double* fz = fy + natom + row_pad;
        double* keep = lane.keep.data();
        const int nex = sys.number_excluded_atoms[i];
        const int* excl = sys.excluded_atoms_list + excl_first[static_cast<std::size_t>(i)];
        for (int k = 0; k < nex; ++k)
            keep[excl[k]] = 0.0;

        const double xi = x[3 * i], yi = x[3 * i + 1], zi = x[3 * i + 2];
        const double ri = reff[i];
        const double qi = q[i];
        // Every later atom j = i + 1 + k in turn, a vector of them at a time; the nonpolar pair
        // terms (excluded pairs included, no time-step scale) afterwards pair by pair.
        const int n_row = natom - i - 1;
        const int j0 = i + 1;
        // QM/MM: Coulomb only between MM atoms; no Lennard-Jones with a link-bond MM atom nor
        // between two QM atoms. Per pair the weights are atom i's times atom j's.
        const int ci = qm ? sys.qmmm_class[i] : 0;
        Energy_row r{};
        r.xi = hn::Set(dv, xi);
        r.yi = hn::Set(dv, yi);
        r.zi = hn::Set(dv, zi);
        r.ri = hn::Set(dv, ri);
        r.quarter_oneri = hn::Set(dv, vacuum ? 0.0 : 0.25 * onereff[i]);
        r.qi = hn::Set(dv, qi);
        r.pair_cut = hn::Set(dv, pair_cut);
        r.outer_from = hn::Set(dv, outer_from);
        r.scale_outer = hn::Set(dv, scale_outer);
        r.scale_inner = hn::Set(dv, scale_inner);
        r.inv_epsin = hn::Set(dv, inv_epsin);
        r.inv_epsout = hn::Set(dv, inv_epsout);
        r.dfac = hn::Set(dv, inv_epsin - inv_epsout);
        r.neg_kappa = hn::Set(dv, -kappa);
        r.ca = hn::Set(dv, ca);
        r.ca_salt = hn::Set(dv, opt.alpb == 1 ? ca : 0.0);
        r.wc_i = hn::Set(dv, ci == 0 ? 1.0 : 0.0);
        r.wl_i = hn::Set(dv, ci == 2 ? 0.0 : 1.0);
        r.lj_base = hn::Set(Di(), 2 * static_cast<std::int64_t>(soa.ntypes) *
                                      (soa.type2[static_cast<std::size_t>(i)] / 2));
        r.xj = soa.x() + j0;
        r.yj = soa.y() + j0;
        r.zj = soa.z() + j0;
        r.rj = soa.reff() + j0;
        r.onerj = soa.onereff() + j0;
        r.qj = soa.q() + j0;
        r.keep = keep + j0 + 1;
        r.wc_j = qm ? qm_mm_w.data() + j0 : nullptr;
        r.wl_j = !qm ? nullptr : (ci == 1 ? qm_mm_w.data() : qm_nolink_w.data()) + j0;
        r.lj = soa.lj.data();
        r.type2 = soa.type2.data() + j0;
        r.sumde_j = sum + j0;
        r.fxj = fx + j0;
        r.fyj = fy + j0;
        r.fzj = fz + j0;
        if (record) {
            r.rec_gb = energy_soa.rec_row(0);
            r.rec_el = energy_soa.rec_row(1);
            r.rec_vdw = energy_soa.rec_row(2);
            r.rec_w = energy_soa.rec_row(3);
        }
        r.egb = r.elec = r.vdw = r.u = r.fx = r.fy = r.fz = hn::Zero(dv);
        // Vacuum and salt are fixed per call: one loop for each, so that no lane computes a
        // branch's exponential that its pair does not need.
        const auto pick = [&]<bool Record, bool Qm>() HWY_ATTR {
            if (vacuum)
                energy_row<true, false, Record, Qm>(r, n_row);
            else if (kappa != 0.0)
                energy_row<false, true, Record, Qm>(r, n_row);
            else
                energy_row<false, false, Record, Qm>(r, n_row);
        };
        if (record) {
            if (qm)
                pick.template operator()<true, true>();
            else
                pick.template operator()<true, false>();
            const double* rec_gb = energy_soa.rec_row(0);
            const double* rec_el = energy_soa.rec_row(1);
            const double* rec_vdw = energy_soa.rec_row(2);
            const double* rec_w = energy_soa.rec_row(3);
            const double* qj = q + j0;
            const Gb_decomp& dc = opt.decomp;
            if (opt.dcdr != nullptr)
                for (int k = 0; k < n_row; ++k) {
                    opt.dcdr(i + 1, rec_w[k] * qj[k]);
                    opt.dcdr(i + 2 + k, rec_w[k] * qi);
                }
            for (int k = 0; k < n_row && dc.pair != nullptr; ++k) {
                const int j = i + 2 + k; // 1-based
                if (rec_gb[k] != 0.0)
                    dc.pair(dc.code(1), i + 1, j, rec_gb[k]);
                if (rec_el[k] != 0.0)
                    dc.pair(dc.code(2), i + 1, j, rec_el[k]);
                if (rec_vdw[k] != 0.0)
                    dc.pair(dc.code(3), i + 1, j, rec_vdw[k]);
            }
        } else if (qm) {
            pick.template operator()<false, true>();
        } else {
            pick.template operator()<false, false>();
        }
        for (int k = 0; k < nex; ++k)
            keep[excl[k]] = 1.0;
        double fxi = hn::GetLane(hn::SumOfLanes(dv, r.fx));
        double fyi = hn::GetLane(hn::SumOfLanes(dv, r.fy));
        double fzi = hn::GetLane(hn::SumOfLanes(dv, r.fz));
        std::array<double, 3>& ls = lane_sums[static_cast<std::size_t>(t)];
        ls[0] -= hn::GetLane(hn::SumOfLanes(dv, r.egb));
        ls[1] += hn::GetLane(hn::SumOfLanes(dv, r.elec));
        ls[2] += hn::GetLane(hn::SumOfLanes(dv, r.vdw));
        sum[i] += ri * hn::GetLane(hn::SumOfLanes(dv, r.u));
        if (pwsasa) {
            // One thread: the forces go straight to the caller's array.
            double px = 0.0, py = 0.0, pz = 0.0;
            for (int j = i + 1; j < natom; ++j) {
                const double dx = xi - x[3 * j], dy = yi - x[3 * j + 1], dz = zi - x[3 * j + 2];
                const double r2 = dx * dx + dy * dy + dz * dz;
                if (r2 <= pair_cut)
                    pair_force(pwsasa_pair(sys, opt.surften, i, j, std::sqrt(r2), ag), x, j, xi, yi,
                               zi, frc, px, py, pz);
            }
            frc[3 * i] += px;
            frc[3 * i + 1] += py;
            frc[3 * i + 2] += pz;
        }
        fx[i] += fxi;
        fy[i] += fyi;
        fz[i] += fzi;
    });
    add_soa_forces(frc, natom, nthreads);
    std::copy_n(gb_lanes[0].sum.data(), natom, sumde);
    add_lane_buffers(sumde, static_cast<std::size_t>(natom), nthreads, &Gb_lane::sum);
    double egb_sum = 0.0, elec = 0.0, vdw = 0.0;
    for (const auto& l : lane_sums) {
        egb_sum += l[0];
        elec += l[1];
        vdw += l[2];
    }
    ene.elec = elec;
    ene.vdw = vdw;
    if (vacuum) {
        ene.gb = egb_sum;
        return;
    }
    double a_surf = 0.0;
    if (pwsasa) {
        a_surf = 361.108307897;
        for (int i = 0; i < max_i; ++i)
            a_surf += ag[i];
    }
    if (!full_step) {
        ene.gb = egb_sum;
        return;
    }

    // Self terms, and per atom the factor that turns the change of its descreening sum into
    // energy (kept in sumdeijda, which is no longer needed once read).
    const bool obc = obc_like(opt.igb);
    const double f_resp = static_cast<double>(opt.nrespa);
    double* fac = sumde;
    for (int i = 0; i < max_i; ++i) {
        const double ri = reff[i];
        const double qi = q[i];
        const double wi = std::exp(-kappa * ri) * inv_epsout;
        const double di = inv_epsin - wi;
        const double h = 0.5 * qi * qi;
        const double self_term = di * h * (onereff[i] + ca);
        egb_sum -= self_term;
        if (opt.decomp.pair != nullptr)
            opt.decomp.pair(opt.decomp.code(1), i + 1, i + 1, -self_term);
        if (opt.dcdr != nullptr)
            opt.dcdr(i + 1, -di * qi * (onereff[i] + ca));
        double si_tot = di * h - sumde[i] - wi * h * kappa * ri * (1.0 + ri * ca);
        if (obc) {
            const double p = w.psi[i];
            const double al = sys.gbalpha[i], be = sys.gbbeta[i], ga = sys.gbgamma[i];
            const double th = std::tanh(p * (al - be * p + ga * p * p));
            si_tot *= (al - 2.0 * be * p + 3.0 * ga * p * p) * (1.0 - th * th) *
                      (sys.radii[i] - opt.offset) / sys.radii[i];
            // A radius held at its bound does not move with the coordinates.
            if (ri == reff_max && onereff[i] == 1.0 / reff_max)
                si_tot = 0.0;
        }
        fac[i] = -f_resp * si_tot;
    }
    ene.gb = egb_sum;

    // Radius chain: each pair once, both directions (an atom past max_i has no factor).
    const double rc = opt.rgbmax;
    const bool neck = gbn(opt.igb);
    const int chain_threads = gb_threads(max_i);
    // Every later atom j in turn, a vector of them at a time: the descreening terms of both
    // directions (near and edge regions in the vectors that have such a pair) and GBn's neck
    // terms, and their forces.
    rows_soa.fill(natom, x, sys.screen, sys.radii, opt.offset);
    std::copy_n(fac, max_i, rows_soa.fac());
    if (neck)
        neck_soa.fill(natom, sys.radii, sys.neckidx);
    prepare_lanes(chain_threads, natom, false);
    clear_soa_forces(chain_threads, natom);
    const auto chain_rows = [&]<bool Neck>() HWY_ATTR {
        rows_by_thread(max_i, chain_threads, [&](int t, int i) HWY_ATTR {
            const Dv dv;
            const int lanes = static_cast<int>(hn::Lanes(dv));
            Gb_lane& lane = gb_lanes[static_cast<std::size_t>(t)];
            double* fx = lane.fsoa.data();
            double* fy = fx + natom + row_pad;
            double* fz = fy + natom + row_pad;
            const double xi = x[3 * i], yi = x[3 * i + 1], zi = x[3 * i + 2];
            const double rho_i = sys.radii[i] - opt.offset;
            const double si = sys.screen[i];
            const double fac_i = fac[i];
            const int n_row = natom - i - 1;
            const double* xj = rows_soa.x() + i + 1;
            const double* yj = rows_soa.y() + i + 1;
            const double* zj = rows_soa.z() + i + 1;
            const double* sj_row = rows_soa.screen() + i + 1;
            const double* facj = rows_soa.fac() + i + 1;
            double* fxj = fx + i + 1;
            double* fyj = fy + i + 1;
            double* fzj = fz + i + 1;
            const double* rho_j = rows_soa.rho() + i + 1;
            const Row_atom atom_i(xi, yi, zi, si, rc);
            const Vd vfac_i = hn::Set(dv, fac_i), rho_iv = hn::Set(dv, rho_i);
            Vd fxv = hn::Zero(dv), fyv = hn::Zero(dv), fzv = hn::Zero(dv);
            [[maybe_unused]] const Neck_atom neck_i(sys.radii[i], Neck ? sys.neckidx[i] : 0,
                                                    opt.gbneckscale);
            const double* radius_j = Neck ? neck_soa.radius.data() + i + 1 : nullptr;
            const std::int64_t* a_j = Neck ? neck_soa.a.data() + i + 1 : nullptr;
            const std::int64_t* b_j = Neck ? neck_soa.b.data() + i + 1 : nullptr;
            for (int k = 0; k < n_row; k += lanes) {
                const Pair_vec p(atom_i, xj + k, yj + k, zj + k, sj_row + k);
                const Vd vfac_j = hn::LoadU(dv, facj + k);
                const Vd a =
                    hn::IfThenElseZero(p.far_j, descreen_deriv_far_v(p.sj, p.rinv) * vfac_i);
                const Vd b =
                    hn::IfThenElseZero(p.far_i, descreen_deriv_far_v(atom_i.s, p.rinv) * vfac_j);
                Vd de = a + b;
                if (!hn::AllFalse(dv, hn::Or(p.near_j, p.near_i))) {
                    const Vd na = hn::IfThenElseZero(
                        p.near_j,
                        descreen_deriv_near_v(dv, rho_iv, p.sj, p.d, p.r2, p.rinv, atom_i.rc));
                    const Vd nb = hn::IfThenElseZero(
                        p.near_i, descreen_deriv_near_v(dv, hn::LoadU(dv, rho_j + k), atom_i.s, p.d,
                                                        p.r2, p.rinv, atom_i.rc));
                    de = de + hn::MulAdd(na, vfac_i, nb * vfac_j);
                }
                if constexpr (Neck) {
                    // Atom j past the moving atoms has no factor: its neck term adds nothing.
                    const Neck_pairs np(atom_i, neck_i, p, radius_j + k);
                    if (!np.none()) {
                        const Vd na = hn::IfThenElseZero(
                            np.for_i,
                            neck_deriv_v(dv, neck_i.scale, Neck_pairs::at_i(neck_i, b_j + k), p.d));
                        const Vd nb = hn::IfThenElseZero(
                            np.for_j,
                            neck_deriv_v(dv, neck_i.scale, Neck_pairs::at_j(neck_i, a_j + k), p.d));
                        de = de + hn::MulAdd(na, vfac_i, nb * vfac_j);
                    }
                }
                fxv = hn::NegMulAdd(de, p.dx, fxv);
                fyv = hn::NegMulAdd(de, p.dy, fyv);
                fzv = hn::NegMulAdd(de, p.dz, fzv);
                hn::StoreU(hn::MulAdd(de, p.dx, hn::LoadU(dv, fxj + k)), dv, fxj + k);
                hn::StoreU(hn::MulAdd(de, p.dy, hn::LoadU(dv, fyj + k)), dv, fyj + k);
                hn::StoreU(hn::MulAdd(de, p.dz, hn::LoadU(dv, fzj + k)), dv, fzj + k);
            }
            fx[i] += hn::GetLane(hn::SumOfLanes(dv, fxv));
            fy[i] += hn::GetLane(hn::SumOfLanes(dv, fyv));
            fz[i] += hn::GetLane(hn::SumOfLanes(dv, fzv));
        });
    };
    if (neck)
        chain_rows.template operator()<true>();
    else
        chain_rows.template operator()<false>();
    add_soa_forces(frc, natom, chain_threads);
    if (opt.gbsa == 1) {
        a_surf += lcpo(opt, sys, max_i, frc, w.j_vals.data());
    } else if (opt.gbsa == 2) {
        // Numerical surface, energy only.
        surface_lists(opt, sys, max_i, false);
        icosasurf::icosa_init(2, 3, 0.0);
        int cursor = 1;
        for (int i = 0; i < max_i; ++i)
            a_surf += icosasurf::icosa_sphere_approx(i + 1, x, sys.gb_vdw_radii, cursor,
                                                     sys.egb_neighbor_list, opt.decomp.idecomp);
    }
    ene.surf = a_surf * opt.surften;
}

} // namespace kestro::genborn::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace kestro::genborn {

void Gb_scratch::resize(std::int32_t natom) {
    const auto n = static_cast<std::size_t>(natom > 0 ? natom : 0);
    for (auto* v : {&r2x, &rjx, &vectmp1, &vectmp2, &vectmp3, &vectmp4, &vectmp5, &sumdeijda, &psi})
        v->assign(n, 0.0);
    agsuminvrn.assign(n, 0.0);
    temp_jj.assign(n, 0);
    j_vals.assign(n, 0);
    skipv.assign(n + 1, 0);
    rec_w.assign(n, 0.0);
}

HWY_EXPORT(EgbCalcRadii);
HWY_EXPORT(Egb);

void egb_calc_radii(const Gb_options& opt, const Gb_system& sys, double* reff, double* onereff,
                    Gb_scratch& w, const Rborn_stats* stats) {
    HWY_DYNAMIC_DISPATCH(EgbCalcRadii)(opt, sys, reff, onereff, w, stats);
}

void egb(const Gb_options& opt, const Gb_system& sys, const double* reff, const double* onereff,
         double* frc, Gb_energies& ene, Gb_scratch& w) {
    HWY_DYNAMIC_DISPATCH(Egb)(opt, sys, reff, onereff, frc, ene, w);
}

} // namespace kestro::genborn
#endif
