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

// The repulsion blocks of every atom pair, kept from an SCF's first Fock build for its later
// ones (the geometry is fixed within an SCF); not kept for systems whose blocks exceed the
// budget, which then form them again each iteration.
struct Repulsion_cache {
    static constexpr std::size_t budget = std::size_t{1} << 24; // reals, 128 MB
    std::vector<double> w;
    std::size_t used = 0;
    std::int32_t valid = 0;
    bool overflow = false;
    void fill_start(std::int32_t) {
        used = 0;
        valid = 0;
        overflow = false;
    }
    void store(const double* block, int len) {
        if (overflow)
            return;
        const std::size_t need = used + static_cast<std::size_t>(len);
        if (need > budget) {
            overflow = true;
            return;
        }
        if (w.size() < need)
            w.resize(std::max(need, std::min(budget, 2 * w.size())));
        std::copy_n(block, len, w.begin() + static_cast<std::ptrdiff_t>(used));
        used = need;
    }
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

// Row blocks of the threaded two-centre sum: a fixed count, so that the diagonal blocks' sums
// are the same on any number of threads.
constexpr int fock_row_blocks = 24;

// Atom pairs whose repulsion blocks the cache holds (iterations after the first), rows of
// atoms i on the threads: each row writes its pairs' blocks alone, and the diagonal terms go
// to one buffer per row block, added to F in block order.
void cached_two_centre(const Repulsion_cache& cache) {
    Se_glbmat1& g = se_glbmat1;
    const Se_glbmat2& ptr = se_glbmat2;
    const Se_bpairs& bp = se_bpairs;
    const std::int32_t n = se_fulsys.natoms;
    const std::size_t ndiag = static_cast<std::size_t>(ptr.diag_start(n + 1) - 1);
    // Where each row's blocks start in the cache: rows of atoms without orbitals hold none,
    // and a row's blocks are npi times the orbital pairs of its partners before it.
    static std::vector<std::size_t> row_start;
    static std::vector<double> buffers;
    row_start.assign(static_cast<std::size_t>(n + 2), 0);
    std::size_t partners = 0, total = 0;
    for (std::int32_t i = 1; i <= n; ++i) {
        row_start[static_cast<std::size_t>(i)] = total;
        if (atnum(i) == 0)
            continue;
        const int ni = natorb(i), npi = ni * (ni + 1) / 2;
        total += static_cast<std::size_t>(npi) * partners;
        partners += static_cast<std::size_t>(natorb(i) * (natorb(i) + 1) / 2);
    }
    row_start[static_cast<std::size_t>(n + 1)] = total;
    // Contiguous row ranges of about equal cost (the blocks in the cache).
    std::array<std::int32_t, fock_row_blocks + 1> first{};
    first[0] = 2;
    for (int b = 1; b < fock_row_blocks; ++b) {
        const std::size_t target = total / fock_row_blocks * static_cast<std::size_t>(b);
        std::int32_t i = first[static_cast<std::size_t>(b - 1)];
        while (i <= n && row_start[static_cast<std::size_t>(i)] < target)
            ++i;
        first[static_cast<std::size_t>(b)] = i;
    }
    first[fock_row_blocks] = n + 1;
    buffers.assign(ndiag * fock_row_blocks, 0.0);
    const int threads = kestro::threads::for_items(n, 64);
#pragma omp parallel for num_threads(threads) schedule(dynamic, 1)
    for (int blk = 0; blk < fock_row_blocks; ++blk) {
        double* fd = buffers.data() + static_cast<std::size_t>(blk) * ndiag;
        for (std::int32_t i = first[static_cast<std::size_t>(blk)];
             i < first[static_cast<std::size_t>(blk + 1)]; ++i) {
            if (atnum(i) == 0)
                continue;
            const Row_atom r = row_atom(i);
            const auto& [ni, npi, di, qi] = r;
            std::size_t wpos = row_start[static_cast<std::size_t>(i)];
            std::int32_t next = bp.pair_start(i);
            for (std::int32_t j = 1; j < i; ++j) {
                if (atnum(j) == 0)
                    continue;
                const Pair_slot q = pair_slot(i, ni, j, next);
                const Pair_terms t{
                    ni, q.nj, npi, q.npj, qi, &g.pdiag[q.dj], q.bearing ? &g.pdiat[q.b] : nullptr};
                two_centre(t, &cache.w[wpos], q.bearing ? &g.fdiat[q.b] : nullptr, fd + di,
                           fd + q.dj);
                wpos += static_cast<std::size_t>(npi * q.npj);
            }
        }
    }
    for (int blk = 0; blk < fock_row_blocks; ++blk) {
        const double* fd = buffers.data() + static_cast<std::size_t>(blk) * ndiag;
        for (std::size_t k = 0; k < ndiag; ++k)
            g.fdiag[k] += fd[k];
    }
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

    std::array<double, 81> hres{};
    std::array<double, 100> wrep{};
    std::array<double, 20> venuc{};
    Diatomic_block blk{0.0, hres, wrep, venuc};
    Repulsion_cache& cache = repulsion_cache();
    if (iter == 1)
        cache.fill_start(n);
    const bool cached = iter > 1 && cache.valid;
    if (cached) {
        cached_two_centre(cache);
        return;
    }
    const auto& xyz = se_xyzcrd.xyz;
    std::int32_t next = 1; // running position in the pair list
    for (std::int32_t i = 2; i <= n; ++i) {
        if (atnum(i) == 0)
            continue;
        const Row_atom r = row_atom(i);
        const auto& [ni, npi, di, qi] = r;
        const double* xi = &xyz[static_cast<std::size_t>(3 * (i - 1))];
        const Diatomic_atom ai = diatomic_atom(atnum(i), xi);
        if (next < bp.pair_start(i))
            next = bp.pair_start(i);
        for (std::int32_t j = 1; j < i; ++j) {
            if (atnum(j) == 0)
                continue;
            const Pair_slot q = pair_slot(i, ni, j, next);
            const int nj = q.nj, npj = q.npj;
            const std::int32_t pair = q.pair;
            const bool bearing = q.bearing;
            const std::size_t dj = q.dj, b = q.b;
            // W(p, q) at w[p * npj + q]: orbital pair p of i, q of j.
            double w[100];
            {
                double xj[3];
                if (se_logic.pbc != 0)
                    se_pbcxyz(i, j, xj[0], xj[1], xj[2]);
                else
                    std::copy_n(&xyz[static_cast<std::size_t>(3 * (j - 1))], 3, xj);
                const double R = std::sqrt((xi[0] - xj[0]) * (xi[0] - xj[0]) +
                                           (xi[1] - xj[1]) * (xi[1] - xj[1]) +
                                           (xi[2] - xj[2]) * (xi[2] - xj[2]));
                const Diatomic_atom aj = diatomic_atom(atnum(j), xj);
                if (iter == 1) {
                    se_diat(ai, aj, R, pair != 0 ? 0 : 1, blk);
                    double* hi = &g.hdiag[di];
                    double* hj = &g.hdiag[dj];
                    for (int k = 0; k < npi; ++k)
                        hi[k] += venuc[static_cast<std::size_t>(2 * k)];
                    for (int k = 0; k < npj; ++k)
                        hj[k] += venuc[static_cast<std::size_t>(2 * k + 1)];
                    if (pair != 0)
                        for (int mu = 1; mu <= ni; ++mu)
                            for (int la = 1; la <= nj; ++la)
                                g.hdiat[b + static_cast<std::size_t>((mu - 1) * nj + la - 1)] =
                                    hres[static_cast<std::size_t>(9 * (la - 1) + mu - 1)];
                    eecore += blk.ecore;
                } else {
                    se_diat(ai, aj, R, 4, blk);
                }
                for (int p = 0; p < npi; ++p)
                    for (int q = 0; q < npj; ++q)
                        w[p * npj + q] = wrep[static_cast<std::size_t>(10 * q + p)];
                if (iter == 1)
                    cache.store(w, npi * npj);
            }
            const Pair_terms t{ni, nj, npi, npj, qi, &g.pdiag[dj], bearing ? &g.pdiat[b] : nullptr};
            two_centre(t, w, bearing ? &g.fdiat[b] : nullptr, &g.fdiag[di], &g.fdiag[dj]);
        }
    }
    if (iter == 1)
        cache.valid = cache.overflow ? 0 : 1;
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
