#include "sebomd/se_fock.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "kestro/core/fatal.h"
#include "lib/threads.h"
#include "sebomd/se_diatomic.h"
#include "sebomd/se_params.h"
#include "sebomd/se_pbc.h"
#include "sebomd/se_pme_charges.h"
#include "sebomd/se_records.h"
#include "zarku/src/modules/zarku_threads.h"

namespace kestro::sebomd {
namespace {

std::int32_t atnum(std::int32_t atom) {
    return se_fulsys.atnum[static_cast<std::size_t>(atom - 1)];
}
std::int32_t natorb(std::int32_t atom) {
    return se_elemnt().natorb[static_cast<std::size_t>(atnum(atom))];
}

// Packed diagonal-block element (mu, nu) of an atom, 0-based from the block's start.
constexpr int packed(int mu, int nu) {
    return mu >= nu ? mu * (mu - 1) / 2 + nu - 1 : nu * (nu - 1) / 2 + mu - 1;
}

// Packed diagonal-block position (0-based) of orbital pair p (0-based, order ss, s-px, s-py,
// s-pz, px-px, px-py, px-pz, py-py, py-pz, pz-pz), and whether the pair is off the diagonal.
constexpr int pair_to_packed[10] = {0, 1, 3, 6, 2, 4, 7, 5, 8, 9};
constexpr bool pair_off_diagonal[10] = {false, true, true,  true, false,
                                        true,  true, false, true, false};

// The density of an atom's block over its np orbital pairs, off-diagonal elements doubled.
void pair_density(const double* p, int np, double* q) {
    for (int k = 0; k < np; ++k)
        q[k] = p[pair_to_packed[k]] * (pair_off_diagonal[k] ? 2.0 : 1.0);
}

// The repulsion blocks of every atom pair in pair order (Se_row_blocks::row_start), kept from an
// SCF's first Fock build for its later ones (the geometry is fixed within an SCF); not kept for
// systems whose blocks exceed the budget, which then form them again each iteration.
struct Repulsion_cache {
    static constexpr std::size_t budget = std::size_t{1} << 26; // reals, 512 MB
    std::vector<double> w;
    bool valid = false;
};
Repulsion_cache& repulsion_cache() {
    static Repulsion_cache c;
    return c;
}

// One-centre two-electron terms of one atom from its own density block.
void one_centre(std::int32_t z, int n, const double* p, double* f) {
    const Se_param& prm = se_param;
    const double gss = prm.gss(z);
    f[0] += 0.5 * p[0] * gss;
    if (n < 4)
        return;
    const double gpp = prm.gpp(z), gsp = prm.gsp(z), gp2 = prm.gp2(z), hsp = prm.hsp(z);
    constexpr int pp[3] = {2, 5, 9}; // px-px, py-py, pz-pz
    constexpr int sp[3] = {1, 3, 6}; // s-px, s-py, s-pz
    const double ptot = p[pp[0]] + p[pp[1]] + p[pp[2]];
    f[0] += ptot * (gsp - 0.5 * hsp);
    for (int k = 0; k < 3; ++k) {
        f[sp[k]] += p[sp[k]] * (1.5 * hsp - 0.5 * gsp);
        f[pp[k]] += p[0] * (gsp - 0.5 * hsp) + 0.5 * p[pp[k]] * gpp +
                    (ptot - p[pp[k]]) * (1.25 * gp2 - 0.25 * gpp);
    }
    for (const int k : {4, 7, 8}) // px-py, px-pz, py-pz
        f[k] += p[k] * (0.75 * gpp - 1.25 * gp2);
}

// Atom i of a row of pairs: its orbital and orbital-pair counts, the start of its diagonal
// block and its pair density.
struct Row_atom {
    int ni, npi;
    std::size_t di;
    double qi[10];
};
Row_atom row_atom(std::int32_t i) {
    Row_atom r{};
    r.ni = natorb(i);
    r.npi = r.ni * (r.ni + 1) / 2;
    r.di = static_cast<std::size_t>(se_glbmat2.diag_start(i) - 1);
    pair_density(&se_glbmat1.pdiag[r.di], r.npi, r.qi);
    return r;
}

// Where the pair (i, j), j < i, keeps its blocks: `next` walks atom i's partners in the pair
// list (j in increasing order) and passes j when it is one.
struct Pair_slot {
    int nj, npj;
    std::int32_t pair; // position in the pair list, 0 when the pair has no block
    bool bearing;      // a subsystem holds both atoms: the pair's block takes exchange
    std::size_t dj, b; // 0-based starts of j's diagonal block and of the pair's block
};
Pair_slot pair_slot(std::int32_t i, int ni, std::int32_t j, std::int32_t& next) {
    const Se_bpairs& bp = se_bpairs;
    const Se_glbmat2& ptr = se_glbmat2;
    Pair_slot q{};
    q.nj = natorb(j);
    q.npj = q.nj * (q.nj + 1) / 2;
    if (next < bp.pair_start(i + 1) && bp.pair_partner(next) == j) {
        if (ni > 0 && q.nj > 0)
            q.pair = next;
        ++next;
    }
    q.bearing =
        q.pair != 0 && se_subsys.pair_sub_count_v.v[static_cast<std::size_t>(2 * (q.pair - 1))] > 0;
    q.dj = static_cast<std::size_t>(ptr.diag_start(j) - 1);
    q.b = q.pair != 0 ? static_cast<std::size_t>(ptr.block_start(q.pair) - 1) : 0;
    return q;
}

// The two-centre two-electron terms of the pair (i, j) from its repulsion block w: exchange on
// the pair's block fij (when the pair has one with a subsystem bearing it), Coulomb on the two
// atoms' diagonal blocks fi and fj.
struct Pair_terms {
    int ni, nj, npi, npj;
    const double* qi;  // atom i's pair density
    const double* pj;  // atom j's diagonal density block
    const double* pij; // the pair's density block, or nullptr when it adds no exchange
};
void two_centre(const Pair_terms& t, const double* w, double* fij, double* fi, double* fj) {
    const int ni = t.ni, nj = t.nj, npi = t.npi, npj = t.npj;
    if (t.pij != nullptr) {
        const double* p = t.pij;
        for (int mu = 1; mu <= ni; ++mu)
            for (int la = 1; la <= nj; ++la) {
                double sum = 0;
                for (int nu = 1; nu <= ni; ++nu) {
                    const double* wrow = w + (orbital_pair(mu, nu) - 1) * npj;
                    for (int si = 1; si <= nj; ++si)
                        sum += p[(nu - 1) * nj + si - 1] * wrow[orbital_pair(la, si) - 1];
                }
                fij[(mu - 1) * nj + la - 1] -= 0.5 * sum;
            }
    }
    // Coulomb: the potential of each atom's density on the other's block, as contractions
    // over orbital pairs (off-diagonal density elements count twice).
    double qj[10];
    pair_density(t.pj, npj, qj);
    for (int p = 0; p < npi; ++p) {
        double sum = 0;
        for (int q = 0; q < npj; ++q)
            sum += w[p * npj + q] * qj[q];
        fi[pair_to_packed[p]] += sum;
    }
    for (int q = 0; q < npj; ++q) {
        double sum = 0;
        for (int p = 0; p < npi; ++p)
            sum += w[p * npj + q] * t.qi[p];
        fj[pair_to_packed[q]] += sum;
    }
}

// The two-centre terms of every atom pair, rows of atoms i on the threads. On the first
// iteration each pair's diatomic block gives its resonance block (owned by the pair), the
// electron-core attractions and the core-core energy; later iterations take the repulsion blocks
// from the cache or form them alone. Terms on the diagonal blocks (and H's attractions, and the
// core-core energy) go to one buffer per row block, added in block order.
void two_centre_rows(std::int32_t iter, double& eecore) {
    Se_glbmat1& g = se_glbmat1;
    const Se_glbmat2& ptr = se_glbmat2;
    const Se_bpairs& bp = se_bpairs;
    const std::int32_t n = se_fulsys.natoms;
    const std::size_t ndiag = static_cast<std::size_t>(ptr.diag_start(n + 1) - 1);
    constexpr int nblk = Se_row_blocks::count;
    static Se_row_blocks rb;
    se_row_blocks(rb);
    Repulsion_cache& cache = repulsion_cache();
    const bool first_build = iter == 1;
    const bool cached = !first_build && cache.valid;
    const bool store = first_build && rb.total <= Repulsion_cache::budget;
    if (first_build) {
        cache.valid = false;
        if (store && cache.w.size() < rb.total)
            cache.w.resize(rb.total);
    }
    // Each atom's parameter group, checked before any thread forms a block.
    static std::vector<Diatomic_atom> atoms;
    const auto& xyz = se_xyzcrd.xyz;
    if (!cached) {
        atoms.resize(static_cast<std::size_t>(n));
        for (std::int32_t i = 1; i <= n; ++i) {
            Diatomic_atom& a = atoms[static_cast<std::size_t>(i - 1)];
            a = diatomic_atom(atnum(i), &xyz[static_cast<std::size_t>(3 * (i - 1))]);
            if (atnum(i) != 0 && n > 1)
                se_diat_check(a);
        }
    }
    static std::vector<double> fbuf, hbuf;
    fbuf.assign(ndiag * nblk, 0.0);
    if (first_build)
        hbuf.assign(ndiag * nblk, 0.0);
    std::array<double, nblk> ecore{};
    const int threads = kestro::threads::for_items(n, 64);
    zarku::zarku_threads_module::run_blocks(nblk, threads, [&](int blk) {
        double* fd = fbuf.data() + static_cast<std::size_t>(blk) * ndiag;
        double* hd = first_build ? hbuf.data() + static_cast<std::size_t>(blk) * ndiag : nullptr;
        std::array<double, 81> hres{};
        std::array<double, 100> wrep{};
        std::array<double, 20> venuc{};
        Diatomic_block out{0.0, hres, wrep, venuc};
        double ec = 0;
        for (std::int32_t i = rb.first[static_cast<std::size_t>(blk)];
             i < rb.first[static_cast<std::size_t>(blk + 1)]; ++i) {
            if (atnum(i) == 0)
                continue;
            const Row_atom r = row_atom(i);
            const auto& [ni, npi, di, qi] = r;
            const double* xi = &xyz[static_cast<std::size_t>(3 * (i - 1))];
            std::size_t wpos = rb.row_start[static_cast<std::size_t>(i)];
            std::int32_t next = bp.pair_start(i);
            for (std::int32_t j = 1; j < i; ++j) {
                if (atnum(j) == 0)
                    continue;
                const Pair_slot q = pair_slot(i, ni, j, next);
                const int nj = q.nj, npj = q.npj;
                // W(p, q) at w[p * npj + q]: orbital pair p of i, q of j.
                double wl[100];
                const double* w = wl;
                if (cached) {
                    w = &cache.w[wpos];
                } else {
                    Diatomic_atom aj = atoms[static_cast<std::size_t>(j - 1)];
                    if (se_logic.pbc != 0)
                        se_pbcxyz(i, j, aj.xyz[0], aj.xyz[1], aj.xyz[2]);
                    const double* xj = aj.xyz;
                    const double R = std::sqrt((xi[0] - xj[0]) * (xi[0] - xj[0]) +
                                               (xi[1] - xj[1]) * (xi[1] - xj[1]) +
                                               (xi[2] - xj[2]) * (xi[2] - xj[2]));
                    const Diatomic_atom& ai = atoms[static_cast<std::size_t>(i - 1)];
                    if (first_build) {
                        se_diat(ai, aj, R, q.pair != 0 ? 0 : 1, out);
                        for (int k = 0; k < npi; ++k)
                            hd[di + static_cast<std::size_t>(k)] +=
                                venuc[static_cast<std::size_t>(2 * k)];
                        for (int k = 0; k < npj; ++k)
                            hd[q.dj + static_cast<std::size_t>(k)] +=
                                venuc[static_cast<std::size_t>(2 * k + 1)];
                        if (q.pair != 0)
                            for (int mu = 1; mu <= ni; ++mu)
                                for (int la = 1; la <= nj; ++la)
                                    g.hdiat[q.b +
                                            static_cast<std::size_t>((mu - 1) * nj + la - 1)] =
                                        hres[static_cast<std::size_t>(9 * (la - 1) + mu - 1)];
                        ec += out.ecore;
                    } else {
                        se_diat(ai, aj, R, 4, out);
                    }
                    for (int p = 0; p < npi; ++p)
                        for (int c = 0; c < npj; ++c)
                            wl[p * npj + c] = wrep[static_cast<std::size_t>(10 * c + p)];
                    if (store)
                        std::copy_n(wl, npi * npj,
                                    cache.w.begin() + static_cast<std::ptrdiff_t>(wpos));
                }
                const Pair_terms t{
                    ni, nj, npi, npj, qi, &g.pdiag[q.dj], q.bearing ? &g.pdiat[q.b] : nullptr};
                two_centre(t, w, q.bearing ? &g.fdiat[q.b] : nullptr, fd + di, fd + q.dj);
                wpos += static_cast<std::size_t>(npi * npj);
            }
        }
        ecore[static_cast<std::size_t>(blk)] = ec;
    });
    std::vector<const double*> fparts(nblk), hparts(nblk);
    for (int blk = 0; blk < nblk; ++blk) {
        const std::size_t at = static_cast<std::size_t>(blk) * ndiag;
        fparts[static_cast<std::size_t>(blk)] = fbuf.data() + at;
        if (first_build) {
            hparts[static_cast<std::size_t>(blk)] = hbuf.data() + at;
            eecore += ecore[static_cast<std::size_t>(blk)];
        }
    }
    zarku::zarku_threads_module::sum_in_order(g.fdiag.data(), fparts, ndiag, threads);
    if (first_build)
        zarku::zarku_threads_module::sum_in_order(g.hdiag.data(), hparts, ndiag, threads);
    if (first_build)
        cache.valid = store;
}

// Steps of the Fock build before H is added: F cleared, H and eecore on the first iteration,
// one-centre and two-centre terms.
void fock_terms(std::int32_t iter, double& eecore) {
    Se_glbmat1& g = se_glbmat1;
    const Se_glbmat2& ptr = se_glbmat2;
    const Se_bpairs& bp = se_bpairs;
    const Se_param& prm = se_param;
    const std::int32_t n = se_fulsys.natoms;
    if (n < 1)
        return;
    const std::size_t ndiag = static_cast<std::size_t>(ptr.diag_start(n + 1) - 1);
    const std::size_t ndiat =
        n < 2 ? 0 : static_cast<std::size_t>(ptr.block_start(bp.pair_start(n + 1)) - 1);
    std::fill_n(g.fdiag.begin(), ndiag, 0.0);
    std::fill_n(g.fdiat.begin(), ndiat, 0.0);
    if (iter == 1) {
        eecore = 0;
        std::fill_n(g.hdiag.begin(), ndiag, 0.0);
        std::fill_n(g.hdiat.begin(), ndiat, 0.0);
        for (std::int32_t i = 1; i <= n; ++i) {
            const int ni = natorb(i);
            double* h = &g.hdiag[static_cast<std::size_t>(ptr.diag_start(i) - 1)];
            for (int mu = 1; mu <= ni; ++mu)
                h[packed(mu, mu)] = prm.ucore(mu == 1 ? 1 : mu <= 4 ? 2 : 3, atnum(i));
        }
    }
    for (std::int32_t i = 1; i <= n; ++i) {
        const int ni = natorb(i);
        if (ni < 1)
            continue;
        const std::size_t d = static_cast<std::size_t>(ptr.diag_start(i) - 1);
        one_centre(atnum(i), ni, &g.pdiag[d], &g.fdiag[d]);
    }

    two_centre_rows(iter, eecore);
}

std::size_t ndiag_used() {
    const std::int32_t n = se_fulsys.natoms;
    return n < 1 ? 0 : static_cast<std::size_t>(se_glbmat2.diag_start(n + 1) - 1);
}
std::size_t ndiat_used() {
    const std::int32_t n = se_fulsys.natoms;
    return n < 2
               ? 0
               : static_cast<std::size_t>(se_glbmat2.block_start(se_bpairs.pair_start(n + 1)) - 1);
}

void add_core_hamiltonian() {
    Se_glbmat1& g = se_glbmat1;
    const std::size_t ndiag = ndiag_used(), ndiat = ndiat_used();
    for (std::size_t k = 0; k < ndiag; ++k)
        g.fdiag[k] += g.hdiag[k];
    for (std::size_t k = 0; k < ndiat; ++k)
        g.fdiat[k] += g.hdiat[k];
}

// phi(i) = sum_j Phi(j, i) q(j) for the charges of set `set` of se_xyzcrd, or of the caller's
// charges when set < 0.
void ewald_potentials(int set, std::vector<double>& phi) {
    const std::int32_t n = se_fulsys.natoms;
    const double* q = set < 0 ? se_esave.chgs.data()
                              : se_xyzcrd.chgs.data() + static_cast<std::size_t>(set) * maxatm;
    phi.assign(static_cast<std::size_t>(n), 0.0);
    const double* m = se_pmeqm.matrix(1);
    for (std::int32_t i = 0; i < n; ++i) {
        const double* col = m + static_cast<std::size_t>(i) * static_cast<std::size_t>(n);
        double s = 0;
        for (std::int32_t j = 0; j < n; ++j)
            s += col[j] * q[j];
        phi[static_cast<std::size_t>(i)] = s;
    }
}

// The Ewald part X of the Fock matrix for the charge set of the switches.
void ewald_fock_part() {
    Se_glbmat1& g = se_glbmat1;
    const Se_glbmat2& ptr = se_glbmat2;
    const Se_bpairs& bp = se_bpairs;
    const Se_logic& l = se_logic;
    const std::int32_t n = se_fulsys.natoms;
    std::vector<double> phi;
    Se_pmeqm& pm = se_pmeqm;
    const auto keep = [&](std::vector<double>& v, const double* q) { v.assign(q, q + n); };
    if (l.pmeqm_fix != 0 || l.pmeqm_mul != 0) {
        if (l.pmeqm_fix != 0) {
            ewald_potentials(-1, phi);
            keep(pm.q, se_esave.chgs.data());
            // The Mulliken charges of this density, which the energy couples to the fixed
            // charges (an atom without orbitals keeps its fixed charge).
            keep(pm.mulliken, se_esave.chgs.data());
            se_pme_mulliken(pm.mulliken.data());
        } else {
            se_pme_calcchg();
            ewald_potentials(0, phi);
            keep(pm.q, se_xyzcrd.chgs.data());
        }
        for (std::int32_t i = 1; i <= n; ++i) {
            double* x = &g.xdiag[static_cast<std::size_t>(ptr.diag_start(i) - 1)];
            for (int mu = 1; mu <= natorb(i); ++mu)
                x[packed(mu, mu)] = -phi[static_cast<std::size_t>(i - 1)];
        }
        return;
    }
    if (l.pmeqm_cm1 == 0)
        fatal_line("definition of the set of charges (fockpme)");
    se_pme_calccm1();
    ewald_potentials(1, phi);
    keep(pm.q, se_xyzcrd.chgs.data() + maxatm);
    for (std::int32_t i = 1; i <= n; ++i) {
        double* x = &g.xdiag[static_cast<std::size_t>(ptr.diag_start(i) - 1)];
        for (int mu = 1; mu <= natorb(i); ++mu)
            x[packed(mu, mu)] *= phi[static_cast<std::size_t>(i - 1)];
    }
    // w(i) = sum over atoms k != i of T(k, i) phi(k); the sum over k other than i and j of a
    // pair is then w(i) - T(j, i) phi(j).
    const std::vector<double>& t = g.bond_order;
    std::vector<double> w(static_cast<std::size_t>(n), 0.0);
    for (std::int32_t i = 2; i <= n; ++i)
        for (std::int32_t k = bp.pair_start(i); k < bp.pair_start(i + 1); ++k) {
            const std::size_t a = static_cast<std::size_t>(i - 1),
                              b = static_cast<std::size_t>(bp.pair_partner(k) - 1);
            const double bo = t[static_cast<std::size_t>(k)];
            w[a] += bo * phi[b];
            w[b] += bo * phi[a];
        }
    for (std::int32_t i = 2; i <= n; ++i) {
        const std::int32_t zi = atnum(i);
        if (zi == 0)
            continue;
        for (std::int32_t k = bp.pair_start(i); k < bp.pair_start(i + 1); ++k) {
            const std::int32_t j = bp.pair_partner(k), zj = atnum(j);
            if (zj == 0)
                continue;
            const std::size_t a = static_cast<std::size_t>(i - 1),
                              c = static_cast<std::size_t>(j - 1);
            double dij = 0, dji = 0;
            se_pme_getdhk(zi, zj, dij);
            se_pme_getdhk(zj, zi, dji);
            const double bo = t[static_cast<std::size_t>(k)];
            const double s = -(dij * (w[a] - bo * phi[c]) + dji * (w[c] - bo * phi[a]));
            const std::size_t b = static_cast<std::size_t>(ptr.block_start(k) - 1);
            const int len = natorb(i) * natorb(j);
            for (int e = 0; e < len; ++e) {
                const std::size_t p = b + static_cast<std::size_t>(e);
                g.xdiat[p] = g.a1[p] * phi[a] + g.a2[p] * phi[c] + g.pdiat[p] * s;
            }
        }
    }
}

} // namespace

void se_row_blocks(Se_row_blocks& rb) {
    const std::int32_t n = se_fulsys.natoms;
    rb.row_start.assign(static_cast<std::size_t>(std::max(n, 0) + 2), 0);
    std::size_t partners = 0, total = 0;
    for (std::int32_t i = 1; i <= n; ++i) {
        rb.row_start[static_cast<std::size_t>(i)] = total;
        if (atnum(i) == 0)
            continue;
        const auto npi = static_cast<std::size_t>(natorb(i) * (natorb(i) + 1) / 2);
        total += npi * partners;
        partners += npi;
    }
    rb.row_start[static_cast<std::size_t>(std::max(n, 0) + 1)] = total;
    rb.total = total;
    constexpr int nblk = Se_row_blocks::count;
    rb.first[0] = std::min<std::int32_t>(2, std::max(n, 0) + 1);
    for (int b = 1; b < nblk; ++b) {
        const std::size_t target = total / nblk * static_cast<std::size_t>(b);
        std::int32_t i = rb.first[static_cast<std::size_t>(b - 1)];
        while (i <= n && rb.row_start[static_cast<std::size_t>(i)] < target)
            ++i;
        rb.first[static_cast<std::size_t>(b)] = i;
    }
    rb.first[nblk] = std::max(n, 0) + 1;
}

void se_fock(std::int32_t iter, double& eecore) {
    if (se_fulsys.natoms < 1)
        return;
    fock_terms(iter, eecore);
    add_core_hamiltonian();
}

void se_fockpme(std::int32_t iter, double& eecore) {
    if (se_fulsys.natoms < 1)
        return;
    fock_terms(iter, eecore);
    Se_glbmat1& g = se_glbmat1;
    std::fill_n(g.xdiag.begin(), ndiag_used(), 0.0);
    std::fill_n(g.xdiat.begin(), ndiat_used(), 0.0);
    ewald_fock_part();
    add_core_hamiltonian();
}

void se_fshift(std::int32_t ifirst, double& shift) {
    double& previous = se_scfstate.previous_shift;
    if (ifirst == 1) {
        previous = shift;
        return;
    }
    if (se_logic.stand != 0) {
        shift = 0.5 * (shift + previous);
        previous = shift;
    }
    Se_glbmat1& g = se_glbmat1;
    const Se_glbmat2& ptr = se_glbmat2;
    const std::int32_t n = se_fulsys.natoms;
    if (n < 1)
        return;
    const std::size_t ndiag = static_cast<std::size_t>(ptr.diag_start(n + 1) - 1);
    const std::size_t ndiat =
        n < 2 ? 0 : static_cast<std::size_t>(ptr.block_start(se_bpairs.pair_start(n + 1)) - 1);
    for (std::size_t k = 0; k < ndiag; ++k)
        g.fdiag[k] += shift * g.pdiag[k];
    for (std::size_t k = 0; k < ndiat; ++k)
        g.fdiat[k] += shift * g.pdiat[k];
    for (std::int32_t i = 1; i <= n; ++i) {
        double* f = &g.fdiag[static_cast<std::size_t>(ptr.diag_start(i) - 1)];
        for (int mu = 1; mu <= natorb(i); ++mu)
            f[packed(mu, mu)] -= 2 * shift;
    }
}

} // namespace kestro::sebomd
