#include "sebomd/se_mosub.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include <omp.h>

#include "lib/lapack.h"
#include "lib/mexit.h"
#include "lib/threads.h"
#include "lib/units.h"
#include "sebomd/se_eigen.h"
#include "sebomd/se_fock.h"
#include "sebomd/se_pairlist.h"
#include "sebomd/se_params.h"
#include "sebomd/se_records.h"
#include "zarku/src/modules/zarku_threads.h"

namespace kestro::sebomd {
namespace {

constexpr double boltzmann_ev = 8.617335408e-5; // eV/K

std::int32_t natorb(std::int32_t atom) {
    return se_elemnt()
        .natorb[static_cast<std::size_t>(se_fulsys.atnum[static_cast<std::size_t>(atom - 1)])];
}

std::int32_t npairs_listed() {
    const std::int32_t n = se_fulsys.natoms;
    return n < 2 ? 0 : se_bpairs.pair_start(n + 1) - 1;
}

std::int32_t orbital_count(std::int32_t s) {
    const Se_subsys& ss = se_subsys;
    return ss.subsys_orb_start(s + 1) - ss.subsys_orb_start(s);
}

constexpr int packed(int mu, int nu) {
    return mu >= nu ? mu * (mu - 1) / 2 + nu - 1 : nu * (nu - 1) / 2 + mu - 1;
}

template <class T> void at_least(std::vector<T>& v, std::size_t n) {
    if (v.size() < n)
        v.resize(n);
}

// The eigenvector columns [c0, c1) (0-based) the whole system's density is formed from: the
// occupied ones, or the empty ones when those are fewer.
void density_columns(std::int32_t m, int& c0, int& c1) {
    const int nocc = se_electr1.nelec / 2;
    const bool occupied_form = nocc <= m / 2;
    c0 = occupied_form ? 0 : nocc;
    c1 = occupied_form ? nocc : m;
}

// The whole system's orbital offset (0-based) of each atom, -1 for one outside the single
// subsystem: every atom is an entry of it, in increasing atom order.
const std::vector<int>& whole_system_offsets() {
    const Se_subsys& ss = se_subsys;
    const std::int32_t n = se_fulsys.natoms;
    static std::vector<int> offset;
    at_least(offset, static_cast<std::size_t>(n + 1));
    std::fill_n(offset.begin(), n + 1, -1);
    for (std::int32_t e = ss.subsys_atom_start(1); e < ss.subsys_atom_start(2); ++e)
        offset[static_cast<std::size_t>(ss.subsys_atom(e))] = ss.entry_orb_offset(e) - 1;
    return offset;
}

// The whole system's F (m orbitals, every atom an entry of the one subsystem) into fs: each
// atom's diagonal block and the blocks of its listed pairs with lower atoms, read straight from
// the pair list, into the lower triangle only (every solver reads that one; above the diagonal
// blocks fs holds zeros). Every element is copied once, so the atoms share out over the threads.
void build_whole_fock(std::int32_t m, double* fs) {
    const Se_glbmat1& g = se_glbmat1;
    const Se_glbmat2& ptr = se_glbmat2;
    const Se_bpairs& bp = se_bpairs;
    const std::size_t mm = static_cast<std::size_t>(m);
    const bool ewald = se_logic.pmeqm != 0; // the Ewald part X is added to F
    const std::int32_t n = se_fulsys.natoms;
    const std::vector<int>& offset = whole_system_offsets();
    const int threads = kestro::threads::for_items(static_cast<long long>(mm) * mm, 1LL << 19);
#pragma omp parallel num_threads(threads)
    {
#pragma omp for schedule(static)
        for (std::int32_t c = 0; c < m; ++c)
            std::fill_n(fs + static_cast<std::size_t>(c) * mm, mm, 0.0);
#pragma omp for schedule(dynamic, 8)
        for (std::int32_t i = 1; i <= n; ++i) {
            const int ni = natorb(i), oi = offset[static_cast<std::size_t>(i)];
            if (ni < 1 || oi < 0)
                continue;
            const std::size_t o = static_cast<std::size_t>(oi);
            const std::size_t di = static_cast<std::size_t>(ptr.diag_start(i) - 1);
            for (int mu = 1; mu <= ni; ++mu)
                for (int nu = 1; nu <= ni; ++nu)
                    fs[(o + static_cast<std::size_t>(nu - 1)) * mm + o +
                       static_cast<std::size_t>(mu - 1)] =
                        g.fdiag[di + static_cast<std::size_t>(packed(mu, nu))] +
                        (ewald ? g.xdiag[di + static_cast<std::size_t>(packed(mu, nu))] : 0.0);
            for (std::int32_t k = bp.pair_start(i); k < bp.pair_start(i + 1); ++k) {
                const std::int32_t j = bp.pair_partner(k);
                const int nj = natorb(j), oj = offset[static_cast<std::size_t>(j)];
                if (nj < 1 || oj < 0)
                    continue;
                const std::size_t bk = static_cast<std::size_t>(ptr.block_start(k) - 1);
                for (int mu = 0; mu < ni; ++mu)
                    for (int la = 0; la < nj; ++la) {
                        const std::size_t q = bk + static_cast<std::size_t>(mu * nj + la);
                        const std::size_t r = o + static_cast<std::size_t>(mu),
                                          c = static_cast<std::size_t>(oj + la);
                        fs[std::min(r, c) * mm + std::max(r, c)] =
                            g.fdiat[q] + (ewald ? g.xdiat[q] : 0.0);
                    }
            }
        }
    }
}

} // namespace

void se_subsystem_fock(std::int32_t s, std::int32_t m, double* fs) {
    if (se_logic.stand != 0 && s == 1 && se_subsys.subsys_count == 1) {
        build_whole_fock(m, fs);
        return;
    }
    const Se_subsys& ss = se_subsys;
    const Se_glbmat1& g = se_glbmat1;
    const Se_glbmat2& ptr = se_glbmat2;
    const std::size_t mm = static_cast<std::size_t>(m);
    std::fill_n(fs, mm * mm, 0.0);
    const bool ewald = se_logic.pmeqm != 0; // the Ewald part X is added to F
    const std::int32_t npairs = npairs_listed();
    const std::int32_t first = ss.subsys_atom_start(s), end = ss.subsys_atom_start(s + 1);
    for (std::int32_t e = first; e < end; ++e) {
        const std::int32_t a = ss.subsys_atom(e);
        const int na = natorb(a);
        if (na < 1)
            continue;
        const std::size_t o = static_cast<std::size_t>(ss.entry_orb_offset(e) - 1);
        const std::size_t da = static_cast<std::size_t>(ptr.diag_start(a) - 1);
        const double* f = &g.fdiag[da];
        const double* x = ewald ? &g.xdiag[da] : nullptr;
        for (int mu = 1; mu <= na; ++mu)
            for (int nu = 1; nu <= na; ++nu)
                fs[(o + static_cast<std::size_t>(nu - 1)) * mm + o +
                   static_cast<std::size_t>(mu - 1)] =
                    f[packed(mu, nu)] + (ewald ? x[packed(mu, nu)] : 0.0);
        for (std::int32_t e1 = first; e1 < e; ++e1) {
            const std::int32_t b = ss.subsys_atom(e1);
            const int nb = natorb(b);
            if (nb < 1)
                continue;
            const std::int32_t i = std::max(a, b), j = std::min(a, b);
            std::int32_t k = 0;
            se_ijfind(npairs, i, j, k);
            if (k == 0)
                continue;
            const int ni = natorb(i), nj = natorb(j);
            const std::size_t oi =
                i == a ? o : static_cast<std::size_t>(ss.entry_orb_offset(e1) - 1);
            const std::size_t oj =
                i == a ? static_cast<std::size_t>(ss.entry_orb_offset(e1) - 1) : o;
            const std::size_t bk = static_cast<std::size_t>(ptr.block_start(k) - 1);
            const double* blk = &g.fdiat[bk];
            const double* xblk = ewald ? &g.xdiat[bk] : nullptr;
            for (int mu = 0; mu < ni; ++mu)
                for (int la = 0; la < nj; ++la) {
                    const double v = blk[mu * nj + la] + (ewald ? xblk[mu * nj + la] : 0.0);
                    const std::size_t r = oi + static_cast<std::size_t>(mu),
                                      c = oj + static_cast<std::size_t>(la);
                    fs[c * mm + r] = v;
                    fs[r * mm + c] = v;
                }
        }
    }
}

namespace {

void error_line(const char* text) {
    units::write_line(se_parproc.iout, "");
    units::write_line(se_parproc.iout, text);
}

// What a failed diagonalisation says, written by the caller in subsystem order.
enum class Diag_error { none, qr, degenerate, dsyev, dsyevd, dsyevr };

void report(Diag_error e, std::int32_t s) {
    switch (e) {
    case Diag_error::none:
        return;
    case Diag_error::qr:
        error_line(" ERROR IN DIAG -- NO CONVERGENCE IN QR ITERATION");
        return;
    case Diag_error::degenerate:
        units::write_line(se_parproc.iout, "");
        units::write(se_parproc.iout, "(a,i5)",
                     {" ERROR IN DIAG -- DEGENERATE EIGENVECTORS STAY DEPENDENT IN SUBSYSTEM ", s});
        return;
    case Diag_error::dsyev:
        error_line(" ERROR IN DSYEV");
        return;
    case Diag_error::dsyevd:
        error_line(" ERROR IN DSYEVD");
        return;
    case Diag_error::dsyevr:
        error_line(" ERROR IN DSYEVR");
        return;
    }
}

// Eigenvalues into eig and eigenvectors into v of the matrix in w.fs (m x m) by the solver of
// diag_routine. Only the built-in solver (1) touches shared records; the LAPACK ones may run
// for several subsystems at once, each with its own workspace.
Diag_error diagonalise(Se_work& w, std::int32_t m, double* eig, double* v) {
    const std::size_t mm = static_cast<std::size_t>(m);
    int n = m, info = 0;
    switch (se_opt_i.diag_routine) {
    case 1: {
        at_least(w.scratch, mm * mm + 3 * mm);
        double* a = w.scratch.data();
        std::copy_n(w.fs.data(), mm * mm, a);
        int e = 0;
        se_diag(n, a, n, 1e-16, a + mm * mm, eig, &se_electr1.ideg(1), v, e);
        return e == 0 ? Diag_error::none : e == 1 ? Diag_error::qr : Diag_error::degenerate;
    }
    case 2: {
        // LAPACK's minimum is 3 m - 1, above m * m for m <= 2.
        int lwork = std::max(n * n, 3 * n - 1);
        at_least(w.scratch, static_cast<std::size_t>(lwork));
        std::copy_n(w.fs.data(), mm * mm, v);
        dsyev_("V", "L", &n, v, &n, eig, w.scratch.data(), &lwork, &info, 1, 1);
        return info != 0 ? Diag_error::dsyev : Diag_error::none;
    }
    case 3:
        info = se_syevd(n, w.fs.data(), eig, v, w.scratch, w.iscratch);
        return info != 0 ? Diag_error::dsyevd : Diag_error::none;
    case 4: {
        int lwork = std::max(26 * n, n * n), liwork = 10 * n, found = 0;
        at_least(w.scratch, mm * mm + static_cast<std::size_t>(lwork));
        at_least(w.iscratch, static_cast<std::size_t>(liwork) + 2 * mm);
        double* a = w.scratch.data() + lwork;
        std::copy_n(w.fs.data(), mm * mm, a);
        const double vl = 0, vu = 0, abstol = dlamch_("S", 1);
        const int il = 0, iu = 0;
        dsyevr_("V", "A", "L", &n, a, &n, &vl, &vu, &il, &iu, &abstol, &found, eig, v, &n,
                w.iscratch.data() + liwork, w.scratch.data(), &lwork, w.iscratch.data(), &liwork,
                &info, 1, 1, 1);
        return info != 0 ? Diag_error::dsyevr : Diag_error::none;
    }
    default:
        units::write_line(6, "Error in mosub.F");
        units::write_line(6, "diag_routine should be <= 4");
        units::write_line(6, "Exiting...");
        mexit(6, 1);
    }
}

// Occupations of subsystem s's orbitals from the stored Fermi energy.
void occupations_from_level(std::int32_t s, double beta) {
    Se_electr& el = se_electr;
    const std::int32_t start = se_subsys.subsys_orb_start(s);
    for (std::int32_t k = start; k < start + orbital_count(s); ++k)
        el.occ(k) = se_fermi_occupation(el.eigval(k), el.efermi, beta);
}

bool fermi_level() {
    std::int32_t e = 0;
    se_doferm(e);
    if (e == 0)
        return true;
    units::write_line(se_parproc.iout, "");
    units::write_line(se_parproc.iout,
                      " ERROR IN DOFERM -- NO CONVERGENCE IN FERMI ENERGY DETERMINATION");
    units::write_line(se_parproc.iout, se_dc_advice);
    return false;
}

// What one subsystem adds to the global density: at each listed position of the diagonal store
// (diag) and of the diatomic store (pair), f * g, f the block's weight 2 / (its contributor
// count) and g the block element's sum over the subsystem's orbitals that are not full.
struct Density_share {
    std::vector<std::size_t> diag_at, pair_at;
    std::vector<double> diag_f, diag_g, pair_f, pair_g;
    void clear() {
        diag_at.clear();
        pair_at.clear();
        diag_f.clear();
        diag_g.clear();
        pair_f.clear();
        pair_g.clear();
    }
};

// One subsystem's workspace for its share: the scaled columns y_k = t_k c_k, the products of
// the core orbitals' rows (gx, gy) and the row of each orbital among them (-1 off the core).
struct Share_scratch {
    std::vector<double> y, gx, gy;
    std::vector<int> core_row;
};

// The subsystem's share from its eigenvectors c (m x m) and the occupations occ of its m
// orbitals. With y_k = t_k c_k (t_k = n_k - 1) over the orbitals a..m that are not full, for
// every core orbital r and every orbital q: gx(r, q) = sum_k c(r, k) y(q, k) and gy(r, q) =
// sum_k y(r, k) c(q, k), each sum over increasing k, the order of a plain dot product. Every
// block that receives anything has a core atom, whose rows carry the block.
void density_share(std::int32_t s, std::int32_t m, const double* c, const double* occ,
                   Share_scratch& w, Density_share& out) {
    const Se_subsys& ss = se_subsys;
    const Se_glbmat2& ptr = se_glbmat2;
    out.clear();
    if (m < 1)
        return;
    const std::int32_t npairs = npairs_listed();
    const std::size_t mm = static_cast<std::size_t>(m);
    int a = m;
    for (int k = 1; k <= m; ++k)
        if (occ[k - 1] < 0.999999) {
            a = k;
            break;
        }
    const int len = m - a + 1;
    const double* ca = c + static_cast<std::size_t>(a - 1) * mm;
    at_least(w.y, mm * static_cast<std::size_t>(len));
    for (int k = 0; k < len; ++k) {
        const double t = occ[a - 1 + k] - 1.0;
        const double* col = ca + static_cast<std::size_t>(k) * mm;
        double* y = &w.y[static_cast<std::size_t>(k) * mm];
        for (std::size_t r = 0; r < mm; ++r)
            y[r] = col[r] * t;
    }
    const std::int32_t first = ss.subsys_atom_start(s), end = ss.subsys_atom_start(s + 1);
    at_least(w.core_row, mm);
    std::fill_n(w.core_row.begin(), mm, -1);
    int rows = 0;
    for (std::int32_t e = first; e < end; ++e) {
        if (ss.subsys_layer(e) != 0)
            continue;
        const int o = ss.entry_orb_offset(e) - 1;
        for (int mu = 0; mu < natorb(ss.subsys_atom(e)); ++mu)
            w.core_row[static_cast<std::size_t>(o + mu)] = rows++;
    }
    // A core row reads gx at the orbitals of its own atom and of the earlier entries, gy at
    // those of the later entries: row r's split is the end of its atom's orbitals.
    at_least(w.gx, static_cast<std::size_t>(rows) * mm);
    at_least(w.gy, static_cast<std::size_t>(rows) * mm);
    for (std::int32_t e = first; e < end; ++e) {
        if (ss.subsys_layer(e) != 0)
            continue;
        const std::size_t o = static_cast<std::size_t>(ss.entry_orb_offset(e) - 1);
        const std::size_t split = o + static_cast<std::size_t>(natorb(ss.subsys_atom(e)));
        for (std::size_t r = o; r < split; ++r) {
            const std::size_t row = static_cast<std::size_t>(w.core_row[r]);
            double* __restrict gx = &w.gx[row * mm];
            double* __restrict gy = &w.gy[row * mm];
            std::fill_n(gx, split, 0.0);
            std::fill_n(gy + split, mm - split, 0.0);
            for (int k = 0; k < len; ++k) {
                const double* __restrict ck = ca + static_cast<std::size_t>(k) * mm;
                const double* __restrict yk = &w.y[static_cast<std::size_t>(k) * mm];
                const double cr = ck[r], yr = yk[r];
                for (std::size_t q = 0; q < split; ++q)
                    gx[q] += cr * yk[q];
                for (std::size_t q = split; q < mm; ++q)
                    gy[q] += yr * ck[q];
            }
        }
    }
    const auto gx = [&](int r, int q) {
        return w.gx[static_cast<std::size_t>(w.core_row[static_cast<std::size_t>(r)]) * mm +
                    static_cast<std::size_t>(q)];
    };
    const auto gy = [&](int r, int q) {
        return w.gy[static_cast<std::size_t>(w.core_row[static_cast<std::size_t>(r)]) * mm +
                    static_cast<std::size_t>(q)];
    };

    for (std::int32_t e = first; e < end; ++e) {
        if (ss.subsys_layer(e) != 0)
            continue;
        const std::int32_t atom = ss.subsys_atom(e);
        const int na = natorb(atom);
        if (na < 1)
            continue;
        const double f = 2.0 / (ss.core_count_start(atom + 1) - ss.core_count_start(atom));
        const int o = ss.entry_orb_offset(e) - 1;
        const std::size_t p = static_cast<std::size_t>(ptr.diag_start(atom) - 1);
        for (int mu = 1; mu <= na; ++mu)
            for (int nu = 1; nu <= mu; ++nu) {
                out.diag_at.push_back(p + static_cast<std::size_t>(packed(mu, nu)));
                out.diag_f.push_back(f);
                out.diag_g.push_back(gx(o + mu - 1, o + nu - 1));
            }
    }
    for (std::int32_t e2 = first + 1; e2 < end; ++e2) {
        if (ss.subsys_layer(e2) == 2)
            continue;
        const std::int32_t i = ss.subsys_atom(e2);
        const int ni = natorb(i);
        if (ni < 1)
            continue;
        const bool i_core = ss.subsys_layer(e2) == 0;
        const int oi = ss.entry_orb_offset(e2) - 1;
        for (std::int32_t e1 = first; e1 < e2; ++e1) {
            if (ss.subsys_layer(e1) + ss.subsys_layer(e2) > 1)
                continue;
            const std::int32_t j = ss.subsys_atom(e1);
            const int nj = natorb(j);
            std::int32_t k = 0;
            se_ijfind(npairs, i, j, k);
            if (k == 0 || nj < 1)
                continue;
            const double f = 2.0 / ss.pair_sub_count_v.v[static_cast<std::size_t>(2 * (k - 1))];
            const int oj = ss.entry_orb_offset(e1) - 1;
            const std::size_t p = static_cast<std::size_t>(ptr.block_start(k) - 1);
            for (int mu = 0; mu < ni; ++mu)
                for (int nu = 0; nu < nj; ++nu) {
                    out.pair_at.push_back(p + static_cast<std::size_t>(mu * nj + nu));
                    out.pair_f.push_back(f);
                    out.pair_g.push_back(i_core ? gx(oi + mu, oj + nu) : gy(oj + nu, oi + mu));
                }
        }
    }
}

// P with only its identity part: the first subsystem's share comes next.
void reset_density() {
    Se_glbmat1& g = se_glbmat1;
    const Se_glbmat2& ptr = se_glbmat2;
    const std::int32_t n = se_fulsys.natoms;
    for (std::int32_t a = 1; a <= n; ++a) {
        double* p = &g.pdiag[static_cast<std::size_t>(ptr.diag_start(a) - 1)];
        const int na = natorb(a);
        for (int mu = 1; mu <= na; ++mu)
            for (int nu = 1; nu <= mu; ++nu)
                p[packed(mu, nu)] = mu == nu ? 2.0 : 0.0;
    }
    const std::int32_t npairs = npairs_listed();
    if (npairs > 0)
        std::fill_n(g.pdiat.begin(), static_cast<std::size_t>(ptr.block_start(npairs + 1) - 1),
                    0.0);
}

void add_share(const Density_share& d) {
    Se_glbmat1& g = se_glbmat1;
    for (std::size_t k = 0; k < d.diag_at.size(); ++k)
        g.pdiag[d.diag_at[k]] += d.diag_f[k] * d.diag_g[k];
    for (std::size_t k = 0; k < d.pair_at.size(); ++k)
        g.pdiat[d.pair_at[k]] += d.pair_f[k] * d.pair_g[k];
}

// Core weights of subsystem isub's n orbitals (eigenvectors v) into w.
void core_weights(std::int32_t isub, std::int32_t n, const double* v, double* w) {
    const Se_subsys& ss = se_subsys;
    const std::size_t nn = static_cast<std::size_t>(n);
    for (std::int32_t k = 0; k < n; ++k) {
        const double* col = v + static_cast<std::size_t>(k) * nn;
        double sum = 0;
        for (std::int32_t e = ss.subsys_atom_start(isub); e < ss.subsys_atom_start(isub + 1); ++e) {
            if (ss.subsys_layer(e) != 0)
                continue;
            const std::int32_t a = ss.subsys_atom(e);
            const int na = natorb(a);
            if (na < 1)
                continue;
            const std::int32_t cores = ss.core_count_start(a + 1) - ss.core_count_start(a);
            double q = 0;
            const std::int32_t o = ss.entry_orb_offset(e) - 1;
            for (int mu = 0; mu < na; ++mu)
                q += col[o + mu] * col[o + mu];
            sum += 2.0 / cores * q;
        }
        w[k] = sum;
    }
}

// The subsystems' results ahead of their assembly: each one's solver outcome and density
// share, and the weights and recomputed occupations by orbital slot.
struct Dc_results {
    std::vector<Diag_error> error;
    std::vector<Density_share> share;
    std::vector<double> weight, occ;
    std::vector<std::int32_t> order;
    std::vector<Se_work> work;
    std::vector<Share_scratch> scratch;
};
Dc_results& dc_results() {
    static Dc_results r;
    return r;
}

// What a pass over the subsystems produces.
struct Pass_parts {
    bool density = false, weights = false, reuse_level = false;
};

// Builds and diagonalises every subsystem on the threads (LAPACK solvers only; the caller
// holds the BLAS to one thread) and forms what the pass adds, each subsystem on its own, the
// largest first. Nothing shared is written but each subsystem's own eigenvalues.
void diagonalise_all(Dc_results& b, Pass_parts parts, double beta, int threads) {
    const Se_subsys& ss = se_subsys;
    Se_electr& el = se_electr;
    const std::int32_t nsub = ss.subsys_count;
    const std::size_t total = static_cast<std::size_t>(ss.subsys_orb_start(nsub + 1) - 1);
    b.error.assign(static_cast<std::size_t>(nsub), Diag_error::none);
    if (b.share.size() < static_cast<std::size_t>(nsub))
        b.share.resize(static_cast<std::size_t>(nsub));
    at_least(b.weight, total);
    at_least(b.occ, total);
    if (b.work.size() < static_cast<std::size_t>(threads)) {
        b.work.resize(static_cast<std::size_t>(threads));
        b.scratch.resize(static_cast<std::size_t>(threads));
    }
    b.order.resize(static_cast<std::size_t>(nsub));
    for (std::int32_t s = 1; s <= nsub; ++s)
        b.order[static_cast<std::size_t>(s - 1)] = s;
    std::stable_sort(b.order.begin(), b.order.end(), [](std::int32_t x, std::int32_t y) {
        return orbital_count(x) > orbital_count(y);
    });
#pragma omp parallel for num_threads(threads) schedule(dynamic, 1)
    for (std::int32_t k = 0; k < nsub; ++k) {
        const int t = omp_get_thread_num();
        Se_work& w = b.work[static_cast<std::size_t>(t)];
        const std::int32_t s = b.order[static_cast<std::size_t>(k)];
        const std::int32_t m = orbital_count(s);
        const std::int32_t start = ss.subsys_orb_start(s);
        const std::size_t mm = static_cast<std::size_t>(m);
        at_least(w.fs, mm * mm);
        at_least(w.v, mm * mm);
        se_subsystem_fock(s, m, w.fs.data());
        const Diag_error e = diagonalise(w, m, &el.eigval(start), w.v.data());
        b.error[static_cast<std::size_t>(s - 1)] = e;
        b.share[static_cast<std::size_t>(s - 1)].clear();
        if (e != Diag_error::none || m < 1)
            continue;
        const double* occ = &el.occ(start);
        if (parts.reuse_level) {
            double* mine = &b.occ[static_cast<std::size_t>(start - 1)];
            for (std::int32_t q = 0; q < m; ++q)
                mine[q] = se_fermi_occupation(el.eigval(start + q), el.efermi, beta);
            occ = mine;
        }
        if (parts.density)
            density_share(s, m, w.v.data(), occ, b.scratch[static_cast<std::size_t>(t)],
                          b.share[static_cast<std::size_t>(s - 1)]);
        if (parts.weights)
            core_weights(s, m, w.v.data(), &b.weight[static_cast<std::size_t>(start - 1)]);
    }
}
} // namespace

double se_fermi_beta() {
    return 1.0 / (boltzmann_ev * se_electr1.tempk);
}

double se_fermi_occupation(double e, double ef, double beta) {
    const double x = beta * (e - ef);
    if (x > 50)
        return 0.0;
    if (x < -50)
        return 1.0;
    return 1.0 / (1.0 + std::exp(x));
}

void se_esqr(std::int32_t isub, std::int32_t n, const double* v) {
    core_weights(isub, n, v, &se_electr.weight(se_subsys.subsys_orb_start(isub)));
}

void se_doferm(std::int32_t& ierr) {
    ierr = 0;
    Se_electr& el = se_electr;
    const Se_subsys& ss = se_subsys;
    const std::int32_t nsub = ss.subsys_count;
    const std::int32_t total = ss.subsys_orb_start(nsub + 1) - 1;
    if (total < 1) {
        ierr = 1;
        return;
    }
    double lo = 0, hi = 0;
    bool any = false;
    for (std::int32_t s = 1; s <= nsub; ++s) {
        const std::int32_t m = orbital_count(s);
        if (m < 1)
            continue;
        const double first = el.eigval(ss.subsys_orb_start(s)),
                     last = el.eigval(ss.subsys_orb_start(s) + m - 1);
        lo = any ? std::min(lo, first) : first;
        hi = any ? std::max(hi, last) : last;
        any = true;
    }
    const double beta = se_fermi_beta();
    const double nel = se_electr1.nelec;
    // The level is bisected down to the last bit, not left at the first midpoint whose count is
    // within 1e-8: a level near a state of small core weight would otherwise jump by a bisection
    // step from one SCF iteration to the next, and the density with it.
    double ef = 0, count = 0;
    for (int step = 0; step < 200; ++step) {
        ef = 0.5 * (lo + hi);
        count = 0;
        for (std::int32_t k = 1; k <= total; ++k) {
            el.occ(k) = se_fermi_occupation(el.eigval(k), ef, beta);
            count += el.weight(k) * el.occ(k);
        }
        if (count == nel || ef <= lo || ef >= hi)
            break;
        if (count < nel)
            lo = ef;
        else
            hi = ef;
    }
    el.efermi = ef;
    if (!(std::abs(count - nel) < 1e-8))
        ierr = 1;
}

bool se_fermi_check() {
    const Se_subsys& ss = se_subsys;
    const Se_electr& el = se_electr;
    // The core electrons that sit in partly filled orbitals (within 4 kT of the level), and the
    // orbital of largest core weight among those. On the dipeptide and a deca-alanine helix, by
    // atom and by residue subsystems at 3 to 6 Å, the heat was 0.5 kcal/mol or more from the
    // whole system's from 0.013 electrons on, and within 0.16 up to 0.002.
    std::int32_t worst_sub = 0, worst = 0;
    double worst_weight = 0, open = 0;
    for (std::int32_t s = 1; s <= ss.subsys_count; ++s)
        for (std::int32_t k = ss.subsys_orb_start(s); k < ss.subsys_orb_start(s + 1); ++k) {
            const double n = el.occ(k);
            if (n <= 0.02 || n >= 0.98)
                continue;
            open += 2 * el.weight(k) * std::min(n, 1 - n);
            if (el.weight(k) > worst_weight) {
                worst_weight = el.weight(k);
                worst_sub = s;
                worst = k;
            }
        }
    if (open < 0.005)
        return true;
    const std::int32_t out = se_parproc.iout;
    units::write_line(out, "");
    units::write(out, "(a,f0.3,a,f0.3,a)",
                 {" warning: the common Fermi level ", el.efermi, " eV is not in a gap: ", open,
                  " electrons of the cores sit in partly filled orbitals"});
    units::write(out, "(a,i0,a,i0,a,f0.3,a,f0.3,a,f0.3,a)",
                 {" -- the largest in subsystem ", worst_sub, ": orbital ",
                  worst - ss.subsys_orb_start(worst_sub) + 1, ", ", el.eigval(worst),
                  " eV, occupation ", el.occ(worst), ", core weight ", worst_weight,
                  " (an open bond or a cut contact of its buffer)"});
    return false;
}

void se_densub(std::int32_t s, std::int32_t m, const double* c) {
    if (s == 1)
        reset_density();
    if (m < 1)
        return;
    static Share_scratch w;
    static Density_share d;
    density_share(s, m, c, &se_electr.occ(se_subsys.subsys_orb_start(s)), w, d);
    add_share(d);
}

void se_denful(std::int32_t m, const double* c) {
    Se_glbmat1& g = se_glbmat1;
    const Se_glbmat2& ptr = se_glbmat2;
    const Se_bpairs& bp = se_bpairs;
    const std::int32_t n = se_fulsys.natoms;
    const std::int32_t npairs = npairs_listed();
    const bool occupied_form = se_electr1.nelec / 2 <= m / 2;
    const double factor = occupied_form ? 2.0 : -2.0;
    int a = 0, b = 0;
    density_columns(m, a, b);
    ++a;
    const std::size_t ndiag = static_cast<std::size_t>(ptr.diag_start(n + 1) - 1);
    std::fill_n(g.pdiag.begin(), ndiag, 0.0);
    if (npairs > 0)
        std::fill_n(g.pdiat.begin(), static_cast<std::size_t>(ptr.block_start(npairs + 1) - 1),
                    0.0);
    if (!occupied_form)
        for (std::int32_t atom = 1; atom <= n; ++atom) {
            double* p = &g.pdiag[static_cast<std::size_t>(ptr.diag_start(atom) - 1)];
            for (int mu = 1; mu <= natorb(atom); ++mu)
                p[packed(mu, mu)] = 2.0;
        }
    if (b < a || m < 1)
        return;
    // P = factor C_ab C_ab^T as one dense product (lower triangle), then read at the blocks
    // of the pair list: the columns a..b of c are contiguous.
    static std::vector<double> dense;
    const std::size_t mm = static_cast<std::size_t>(m);
    at_least(dense, mm * mm);
    const int k = b - a + 1;
    const double zero = 0.0;
    dsyrk_("L", "N", &m, &k, &factor, c + static_cast<std::size_t>(a - 1) * mm, &m, &zero,
           dense.data(), &m, 1, 1);
    const auto at = [&](int row, int col) {
        return dense[static_cast<std::size_t>(col) * mm + static_cast<std::size_t>(row)];
    };
    // Every atom of the system is an entry of the one subsystem: its orbital offset by atom,
    // increasing with the atom number, so atom i's rows lie below atom j's columns for i > j.
    const std::vector<int>& offset = whole_system_offsets();
    for (std::int32_t atom = 1; atom <= n; ++atom) {
        const int na = natorb(atom), o = offset[static_cast<std::size_t>(atom)];
        if (na < 1 || o < 0)
            continue;
        double* p = &g.pdiag[static_cast<std::size_t>(ptr.diag_start(atom) - 1)];
        for (int mu = 1; mu <= na; ++mu)
            for (int nu = 1; nu <= mu; ++nu)
                p[packed(mu, nu)] += at(o + mu - 1, o + nu - 1);
    }
    // Each listed pair's block is read once into its own place, so the atoms share out over
    // the threads.
    const int threads = kestro::threads::for_items(static_cast<long long>(mm) * mm, 1LL << 19);
#pragma omp parallel for num_threads(threads) schedule(dynamic, 8)
    for (std::int32_t i = 2; i <= n; ++i) {
        const int ni = natorb(i), oi = offset[static_cast<std::size_t>(i)];
        if (ni < 1 || oi < 0)
            continue;
        for (std::int32_t kp = bp.pair_start(i); kp < bp.pair_start(i + 1); ++kp) {
            const std::int32_t j = bp.pair_partner(kp);
            const int nj = natorb(j), oj = offset[static_cast<std::size_t>(j)];
            if (nj < 1 || oj < 0)
                continue;
            double* p = &g.pdiat[static_cast<std::size_t>(ptr.block_start(kp) - 1)];
            for (int mu = 0; mu < ni; ++mu)
                for (int nu = 0; nu < nj; ++nu)
                    p[mu * nj + nu] += at(oi + mu, oj + nu);
        }
    }
}

namespace {

// The assembly of a threaded pass in subsystem order: solver failures reported as the serial
// pass would meet them, the shares added to P and the weights and occupations stored.
bool assemble(const Dc_results& b, Pass_parts parts) {
    const Se_subsys& ss = se_subsys;
    Se_electr& el = se_electr;
    for (std::int32_t s = 1; s <= ss.subsys_count; ++s) {
        ++se_frozen.nfull;
        const Diag_error e = b.error[static_cast<std::size_t>(s - 1)];
        if (e != Diag_error::none) {
            report(e, s);
            return false;
        }
        const std::int32_t start = ss.subsys_orb_start(s), m = orbital_count(s);
        if (parts.density) {
            if (s == 1)
                reset_density();
            if (parts.reuse_level)
                for (std::int32_t k = 0; k < m; ++k)
                    el.occ(start + k) = b.occ[static_cast<std::size_t>(start - 1 + k)];
            add_share(b.share[static_cast<std::size_t>(s - 1)]);
        }
        if (parts.weights)
            for (std::int32_t k = 0; k < m; ++k)
                el.weight(start + k) = b.weight[static_cast<std::size_t>(start - 1 + k)];
    }
    return true;
}

// The Fermi level of every subsystem's weights, from occupations set to 0.
bool level_from_weights() {
    const std::int32_t total = se_subsys.subsys_orb_start(se_subsys.subsys_count + 1) - 1;
    for (std::int32_t k = 1; k <= total; ++k)
        se_electr.occ(k) = 0.0;
    return fermi_level();
}

} // namespace

void se_mosub(std::int32_t ireuse, std::int32_t iter, std::int32_t ipseudo, std::int32_t& ierr) {
    ierr = 0;
    const Se_subsys& ss = se_subsys;
    Se_work& w = se_work;
    const double beta = se_fermi_beta();
    se_frozen.nfull = 0;
    se_frozen.nfrozen = 0;
    const bool stand = se_logic.stand != 0;
    if (!stand)
        w.pending.n = 0; // held back columns belong to a whole-system solve only
    const std::int32_t nsub = ss.subsys_count;
    const int passes = ireuse == 0 && !stand && nsub > 1 ? 2 : 1;
    const bool reuse_level =
        se_logic.sub != 0 && nsub > 1 && iter == 1 && se_scfstate.mosub_started != 0;
    // With several subsystems and a LAPACK solver every subsystem is diagonalised and its share
    // of the density formed on the threads, then the shares are added in subsystem order, so the
    // sums are those of one thread. The built-in solver, the pseudo-diagonalisation and the stop
    // for an unknown solver take one subsystem at a time.
    const std::int32_t solver = se_opt_i.diag_routine;
    const bool threaded = nsub > 1 && !stand && ipseudo == 0 && solver >= 2 && solver <= 4;
    if (threaded) {
        const int threads = kestro::threads::for_items(nsub, 2);
        zarku::zarku_threads_module::Serial_blas serial_blas;
        Dc_results& b = dc_results();
        for (int pass = 1; pass <= passes; ++pass) {
            se_pass1.first = pass == 1 ? 1 : 0;
            Pass_parts parts;
            parts.density = passes == 1 || pass == 2;
            parts.weights = passes == 1 || pass == 1;
            parts.reuse_level = parts.density && reuse_level;
            diagonalise_all(b, parts, beta, threads);
            if (!assemble(b, parts)) {
                ierr = 1;
                return;
            }
            if (pass == 1 && !level_from_weights()) {
                ierr = 1;
                return;
            }
        }
        se_scfstate.mosub_started = 1;
        return;
    }
    for (int pass = 1; pass <= passes; ++pass) {
        se_pass1.first = pass == 1 ? 1 : 0;
        for (std::int32_t s = 1; s <= nsub; ++s) {
            const std::int32_t m = orbital_count(s);
            const std::size_t mm = static_cast<std::size_t>(m);
            ++se_frozen.nfull;
            at_least(w.fs, mm * mm);
            at_least(w.v, mm * mm);
            se_subsystem_fock(s, m, w.fs.data());
            double* eig = &se_electr.eigval(ss.subsys_orb_start(s));
            if (ipseudo != 0) {
                if (se_finish_vectors(w.pending, w.v.data(), w.scratch) != 0) {
                    report(Diag_error::dsyevd, s);
                    ierr = 1;
                    return;
                }
                at_least(w.scratch, 2 * mm * mm);
                se_diagp(m, se_electr1.nelec / 2, w.fs.data(), eig, w.scratch.data(),
                         w.scratch.data() + mm * mm, w.v.data());
            } else if (stand && solver == 3) {
                // The whole system: only the columns the density is formed from now, the others
                // when a pseudo-diagonalisation asks for them.
                int c0 = 0, c1 = 0;
                density_columns(m, c0, c1);
                if (se_syevd_columns(m, w.fs.data(), eig, w.v.data(), c0, c1, w.pending,
                                     w.scratch, w.iscratch) != 0) {
                    report(Diag_error::dsyevd, s);
                    ierr = 1;
                    return;
                }
            } else {
                w.pending.n = 0;
                const Diag_error e = diagonalise(w, m, eig, w.v.data());
                if (e != Diag_error::none) {
                    report(e, s);
                    ierr = 1;
                    return;
                }
            }
            const double* v = w.v.data();
            if (stand) {
                se_denful(m, v);
            } else if (nsub == 1) {
                se_esqr(s, m, v);
                if (!fermi_level()) {
                    ierr = 1;
                    return;
                }
                se_densub(s, m, v);
            } else if (passes == 2) {
                if (pass == 1) {
                    se_esqr(s, m, v);
                } else {
                    if (reuse_level)
                        occupations_from_level(s, beta);
                    se_densub(s, m, v);
                }
            } else {
                if (reuse_level)
                    occupations_from_level(s, beta);
                se_densub(s, m, v);
                se_esqr(s, m, v);
            }
        }
        if (!stand && pass == 1 && !level_from_weights()) {
            ierr = 1;
            return;
        }
    }
    se_scfstate.mosub_started = 1;
}

} // namespace kestro::sebomd
