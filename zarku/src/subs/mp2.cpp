#include "zarku/src/subs/mp2.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <new>
#include <string>

#ifdef _OPENMP
#include <omp.h>
#endif

#include "lib/memory_bounds.h"
#include "lib/units.h"
#include "zarku/src/modules/basis.h"
#include "zarku/src/modules/calculated.h"
#include "zarku/src/modules/files_names.h"
#include "zarku/src/modules/memory_need.h"
#include "zarku/src/modules/method.h"
#include "zarku/src/modules/molecule.h"
#include "zarku/src/modules/qm_timers.h"
#include "zarku/src/modules/scratch_sizes.h"
#include "zarku/src/modules/zarku_exception.h"
#include "zarku/src/modules/zarku_threads.h"
#include "zarku/src/subs/eri_screen.h"
#include "zarku/src/subs/output.h"

namespace zarku {
namespace {

namespace bas = zarku_basis_module;

constexpr int shell_max = 10; // functions of the largest shell
// Fixed screens of the transformation: shell pairs and quartets whose Schwarz product (times
// the batch's largest coefficient) stays below this are skipped.
constexpr double pair_screen = 1e-8;

void allocate_array(std::vector<double>& v, std::initializer_list<std::int64_t> extents) {
    const std::size_t n = array_count(extents, sizeof(double));
    try {
        v.assign(n, 0.0);
    } catch (const std::bad_alloc&) {
        zarku_exception_module::stop_with_error(
            "An MP2 array of " +
            kestro::memory_bounds::size_text(static_cast<double>(n * sizeof(double))) +
            " cannot be allocated; " + zarku_memory_module::memory_there_is() + ".");
    }
}

double ycut(int s, int t) {
    return bas::ycutoff[static_cast<std::size_t>((s - 1) + bas::nshell * (t - 1))];
}

} // namespace

void Mp2_work::allocate(int nstep_, int nbasis_, int nocc_) {
    nstep = nstep_;
    nbasis = nbasis_;
    nocc = nocc_;
    nvirt = nbasis - nocc;
    const auto size = [](std::initializer_list<std::int64_t> e) {
        return static_cast<double>(array_count(e, sizeof(double)));
    };
    zarku_memory_module::refuse_beyond_memory(
        "The MP2 transformation of " + std::to_string(nocc) + " occupied orbitals in " +
            std::to_string(nbasis) + " functions",
        kestro::memory_bounds::bytes_of(
            size({nvirt, nvirt}) + size({nstep, nbasis, shell_max, shell_max, 2}) +
            size({nstep, nvirt, shell_max, shell_max, 2}) + size({nstep, nocc, nvirt, nbasis})));
    allocate_array(orbmp2, {nvirt, nvirt});
    allocate_array(orbmp2i331, {nstep, nbasis, shell_max, shell_max, 2});
    allocate_array(orbmp2j331, {nstep, nvirt, shell_max, shell_max, 2});
    allocate_array(orbmp2k331, {nstep, nocc, nvirt, nbasis});
}

void initialorbmp2ij(double* array, int nstep, int length, int n, int m1, int m2) {
    for (int s = 0; s < 2; ++s)
        for (int k2 = 0; k2 < m2; ++k2)
            for (int k1 = 0; k1 < m1; ++k1)
                for (int k = 0; k < n; ++k)
                    std::fill_n(
                        array + static_cast<std::size_t>(nstep) *
                                    (k + static_cast<std::size_t>(n) *
                                             (k1 + static_cast<std::size_t>(m1) *
                                                       (k2 + static_cast<std::size_t>(m2) * s))),
                        length, 0.0);
}

void initialorbmp2k331(double* array, int nstep, int nbasis, int nvirt, int nocc, int length) {
    for (int nu = 0; nu < nbasis; ++nu)
        for (int b = 0; b < nvirt; ++b)
            for (int j = 0; j < nocc; ++j)
                std::fill_n(array + static_cast<std::size_t>(nstep) *
                                        (j + static_cast<std::size_t>(nocc) *
                                                 (b + static_cast<std::size_t>(nvirt) * nu)),
                            length, 0.0);
}

int mp2_batch_size(int nocc, int nvirt, int nbasis, double budget_gib) {
    if (nocc <= 0)
        return 0;
    // One occupied orbital's slab of the third-quarter array, in GiB.
    const auto slab = static_cast<float>(static_cast<double>(nocc) * nvirt * nbasis * 8.0 /
                                         (1024.0 * 1024.0 * 1024.0));
    if (!(slab > 0.0f))
        return nocc;
    const double fit = std::trunc(budget_gib / slab);
    return fit >= nocc ? nocc : std::max(1, static_cast<int>(fit));
}

std::vector<Mp2_batch> mp2_batches(int nocc, int nstep) {
    std::vector<Mp2_batch> out;
    if (nstep <= 0)
        return out;
    for (int i0 = 1; i0 <= nocc; i0 += nstep)
        out.push_back({i0, std::min(nstep, nocc - i0 + 1)});
    return out;
}

void mp2_first_quarter(const Eri_shell_pair& bra, const Eri_shell_pair& ket, const double* block,
                       double int_cutoff, const double* ct, const Mp2_batch& batch, int o0, int o1,
                       Mp2_work& w, bool mirror) {
    const Shell_block B[4] = {shell_block(bra.s), shell_block(bra.t), shell_block(ket.s),
                              shell_block(ket.t)};
    const int n = w.nbasis;
    const double* c0 = ct + (batch.first - 1);
    std::size_t at = 0;
    for (int l = 0; l < B[3].count; ++l)
        for (int k = 0; k < B[2].count; ++k)
            for (int j = 0; j < B[1].count; ++j)
                for (int i = 0; i < B[0].count; ++i, ++at) {
                    const int mu = B[0].first + i, nu = B[1].first + j;
                    const int ka = B[2].first + k, la = B[3].first + l;
                    // Within one shell (s = t) only nu >= mu and la >= ka are unique; across two
                    // shells the function numbers always satisfy both.
                    if (nu < mu || la < ka)
                        continue;
                    const double y = block[at];
                    if (!(std::abs(y) > int_cutoff))
                        continue;
                    const double* ck = c0 + static_cast<std::size_t>(n) * (ka - 1);
                    const double* cl = c0 + static_cast<std::size_t>(n) * (la - 1);
                    const int mp = i + 1, np = j + 1;
                    double* lam1 = &w.i331(1, la, mp, np, 1);
                    for (int b = o0; b < o1; ++b)
                        lam1[b] += ck[b] * y;
                    if (mu != nu) {
                        if (mirror) {
                            double* lam2 = &w.i331(1, la, np, mp, 2);
                            for (int b = o0; b < o1; ++b)
                                lam2[b] += ck[b] * y;
                        }
                        if (ka != la) {
                            double* kap1 = &w.i331(1, ka, mp, np, 1);
                            for (int b = o0; b < o1; ++b)
                                kap1[b] += cl[b] * y;
                            if (mirror) {
                                double* kap2 = &w.i331(1, ka, np, mp, 2);
                                for (int b = o0; b < o1; ++b)
                                    kap2[b] += cl[b] * y;
                            }
                        }
                    } else if (ka != la) {
                        double* kap1 = &w.i331(1, ka, mp, np, 1);
                        for (int b = o0; b < o1; ++b)
                            kap1[b] += cl[b] * y;
                    }
                }
}

void shellmp2(const Eri_pair_list& list, const Eri_shell_pair& bra, const Eri_shell_pair& ket,
              double cmax, double prim_cutoff, double int_cutoff, const double* ct,
              const Mp2_batch& batch, Eri_quartet_work& qw, std::vector<double>& block,
              Mp2_work& w) {
    if (contract_quartet(list, bra, ket, cmax, prim_cutoff, true, false, qw) == 0)
        return;
    block.resize(static_cast<std::size_t>(shell_block(bra.s).count * shell_block(bra.t).count *
                                          shell_block(ket.s).count * shell_block(ket.t).count));
    quartet_integrals(list, bra, ket, qw, block.data());
    mp2_first_quarter(bra, ket, block.data(), int_cutoff, ct, batch, 0, batch.count, w, true);
}

namespace {

// One thread's work arrays: the first and second quarters of the shell pair it holds, slot 1
// only (slot 2 would hold the same numbers transposed), its integral scratch and its sum of
// pair energies per batch orbital.
struct Pair_work {
    Mp2_work w;
    Eri_quartet_work qw;
    std::vector<double> block, x;
};

void allocate_pair_work(Pair_work& p, int nstep, int nbasis, int nocc) {
    p.w.nstep = nstep;
    p.w.nbasis = nbasis;
    p.w.nocc = nocc;
    p.w.nvirt = nbasis - nocc;
    allocate_array(p.w.orbmp2i331, {nstep, nbasis, shell_max, shell_max});
    allocate_array(p.w.orbmp2j331, {nstep, p.w.nvirt, shell_max, shell_max});
}

// Clears the slot-1 first- and second-quarter entries of a shell pair of at most m functions
// per shell for the batch's count orbitals.
void clear_pair(Mp2_work& w, int m, int count) {
    for (int nu = 1; nu <= m; ++nu)
        for (int mu = 1; mu <= m; ++mu) {
            for (int lam = 1; lam <= w.nbasis; ++lam)
                std::fill_n(&w.i331(1, lam, mu, nu, 1), count, 0.0);
            for (int b = 1; b <= w.nvirt; ++b)
                std::fill_n(&w.j331(1, b, mu, nu, 1), count, 0.0);
        }
}

// The second quarter of the shell pair (II, JJ) after its first: lambda turned into virtual b.
void second_quarter(int II, int JJ, const kestro::View2<const double>& C, int count, Mp2_work& w) {
    const Shell_block bi = shell_block(II), bj = shell_block(JJ);
    const int n = w.nbasis, nocc = w.nocc, nvirt = w.nvirt;
    for (int mu = bi.first; mu < bi.first + bi.count; ++mu)
        for (int nu = bj.first; nu < bj.first + bj.count; ++nu) {
            if (II == JJ && nu < mu)
                continue;
            const int mp = mu - bi.first + 1, np = nu - bj.first + 1;
            for (int b = 1; b <= nvirt; ++b) {
                double* t = &w.j331(1, b, mp, np, 1);
                for (int lam = 1; lam <= n; ++lam) {
                    const double c = C(lam, nocc + b);
                    const double* s = &w.i331(1, lam, mp, np, 1);
                    for (int i = 0; i < count; ++i)
                        t[i] += s[i] * c;
                }
            }
        }
}

// The third quarter of the shell pair (II, JJ): mu (or nu) turned into occupied j and summed
// into the third-quarter columns of the functions of shell `into` (nu of JJ with mu turned,
// mu of II with nu turned; both when II = JJ), each entry over its functions in increasing
// order.
void third_quarter(int II, int JJ, int into, const kestro::View2<const double>& C, int count,
                   Mp2_work& pw, Mp2_work& w) {
    const Shell_block bi = shell_block(II), bj = shell_block(JJ);
    const int nocc = w.nocc, nvirt = w.nvirt;
    const bool to_nu = into == JJ, to_mu = into == II;
    for (int mu = bi.first; mu < bi.first + bi.count; ++mu)
        for (int nu = bj.first; nu < bj.first + bj.count; ++nu) {
            if (II == JJ && nu < mu)
                continue;
            const int mp = mu - bi.first + 1, np = nu - bj.first + 1;
            for (int b = 1; b <= nvirt; ++b) {
                const double* t = &pw.j331(1, b, mp, np, 1);
                for (int j = 1; j <= nocc; ++j) {
                    if (to_nu) {
                        const double cm = C(mu, j);
                        double* k1 = &w.k331(1, j, b, nu);
                        for (int i = 0; i < count; ++i)
                            k1[i] += t[i] * cm;
                    }
                    if (to_mu && mu != nu) {
                        const double cn = C(nu, j);
                        double* k2 = &w.k331(1, j, b, mu);
                        for (int i = 0; i < count; ++i)
                            k2[i] += t[i] * cn;
                    }
                }
            }
        }
}

// The fourth quarter and the pair energy of batch orbital number ib (from 1): for occupied
// j >= i, X(a, b) = (ja|ib) and f sum X(a, b) (2 X(a, b) - X(b, a)) / (e_i + e_j - e_a - e_b).
double fourth_quarter_energy(const kestro::View2<const double>& C, const double* eps, int i, int ib,
                             Mp2_work& w, std::vector<double>& x) {
    const int n = w.nbasis, nocc = w.nocc, nvirt = w.nvirt;
    x.resize(static_cast<std::size_t>(nvirt) * static_cast<std::size_t>(nvirt));
    const kestro::View2<double> X(x.data(), nvirt, nvirt);
    double e2 = 0.0;
    for (int j = i; j <= nocc; ++j) {
        std::fill(x.begin(), x.end(), 0.0);
        for (int nu = 1; nu <= n; ++nu)
            for (int b = 1; b <= nvirt; ++b) {
                const double kv = w.k331(ib, j, b, nu);
                for (int a = 1; a <= nvirt; ++a)
                    X(a, b) += C(nu, nocc + a) * kv;
            }
        double pair = 0.0;
        for (int b = 1; b <= nvirt; ++b)
            for (int a = 1; a <= nvirt; ++a)
                pair += X(a, b) * (2.0 * X(a, b) - X(b, a)) /
                        (eps[i - 1] + eps[j - 1] - eps[nocc + a - 1] - eps[nocc + b - 1]);
        e2 += (j > i ? 2.0 : 1.0) * pair;
    }
    return e2;
}

// Turns of the shell pairs at the third-quarter columns: each column takes the pairs holding
// its shell in increasing order of the other shell (the order of one thread), a pair waiting
// for the pairs before it. The pairs run in increasing order of II + JJ, in which every pair
// before one in a column comes earlier, and no two pairs of one such diagonal share a shell.
class Column_turns {
public:
    explicit Column_turns(int shells) : done_(static_cast<std::size_t>(shells) + 1) {}
    void reset() {
        for (auto& d : done_)
            d.store(0, std::memory_order_relaxed);
        passes_.store(0);
        failed_.store(false);
    }
    // Whether the column has taken `rank` pairs (its turn has come) or a failure stopped all.
    bool ready(int column, int rank) const {
        return done_[static_cast<std::size_t>(column)].load(std::memory_order_acquire) == rank ||
               failed_.load(std::memory_order_relaxed);
    }
    // Waits until one of the two columns (c2 = 0: the first only) is ready.
    void wait_either(int c1, int r1, int c2, int r2) const {
        for (;;) {
            const int seen = passes_.load(std::memory_order_acquire);
            if (ready(c1, r1) || (c2 > 0 && ready(c2, r2)))
                return;
            passes_.wait(seen);
        }
    }
    void pass(int column) {
        done_[static_cast<std::size_t>(column)].fetch_add(1, std::memory_order_release);
        passes_.fetch_add(1, std::memory_order_release);
        passes_.notify_all();
    }
    void fail() {
        failed_.store(true);
        passes_.fetch_add(1);
        passes_.notify_all();
    }
    bool failed() const { return failed_.load(); }

private:
    std::vector<std::atomic<int>> done_;
    std::atomic<int> passes_{0}; // turns passed in all columns, for the waiting threads
    std::atomic<bool> failed_{false};
};

} // namespace

double mp2_correlation(double budget_gib, std::vector<Mp2_batch>* batches) {
    namespace timer = zarku_timer_module;
    auto& q = zarku_calculated_module::zarku_qm_struct;
    const auto& job = zarku_method_module::zarku_method;
    const int n = bas::nbasis;
    const int nocc = std::min(zarku_molspec_module::zarku_molspec.nelec / 2, n);
    const int nvirt = n - nocc;
    q.mp2_energy = 0.0;
    if (batches)
        batches->clear();
    if (nocc <= 0 || nvirt <= 0)
        return 0.0;
    if (q.co.extent1() < n || q.co.extent2() < n || q.E.size() < n)
        zarku_exception_module::stop_with_error("MP2 needs the orbitals of a converged SCF for " +
                                                std::to_string(n) + " basis functions");
    const int nstep = mp2_batch_size(nocc, nvirt, n, budget_gib);
    Mp2_work w;
    w.nstep = nstep;
    w.nbasis = n;
    w.nocc = nocc;
    w.nvirt = nvirt;
    allocate_array(w.orbmp2k331, {nstep, nocc, nvirt, n});

    zarku_cutoff_module::cshell_density_cutoff();
    const kestro::View2<const double> C(q.co.data(), n, n);
    std::vector<double> ct;
    allocate_array(ct, {n, n});
    for (int k = 1; k <= n; ++k)
        for (int mu = 1; mu <= n; ++mu)
            ct[static_cast<std::size_t>((k - 1) + n * (mu - 1))] = C(mu, k);

    const int ns = bas::jshell;
    double ymax = 0.0;
    for (int s = 1; s <= ns; ++s)
        for (int t = 1; t <= ns; ++t)
            ymax = std::max(ymax, ycut(s, t));
    Eri_pair_list list;
    build_eri_pair_list(list, -1.0);

    // The shell pairs of the transformation by diagonal (II + JJ, then II), and the turn of each
    // at the columns of its two shells: the count of pairs before it holding that shell.
    struct Pair {
        int II, JJ, rank_i, rank_j;
    };
    std::vector<Pair> pairs;
    {
        std::vector<int> held(static_cast<std::size_t>(ns) + 1, 0);
        for (int II = 1; II <= ns; ++II)
            for (int JJ = II; JJ <= ns; ++JJ)
                if (ycut(II, JJ) > pair_screen / ymax) {
                    const int ri = held[static_cast<std::size_t>(II)]++;
                    const int rj = II == JJ ? ri : held[static_cast<std::size_t>(JJ)]++;
                    pairs.push_back({II, JJ, ri, rj});
                }
        std::stable_sort(pairs.begin(), pairs.end(), [](const Pair& a, const Pair& b) {
            return a.II + a.JJ != b.II + b.JJ ? a.II + a.JJ < b.II + b.JJ : a.II < b.II;
        });
    }
    const int npairs = static_cast<int>(pairs.size());
    const int threads = zarku_threads_module::job_threads();
    const int team = std::max(1, std::min(threads, npairs));
    std::vector<Pair_work> work(static_cast<std::size_t>(team));
    for (Pair_work& p : work)
        allocate_pair_work(p, nstep, n, nocc);
    Column_turns turns(ns);
    std::vector<double> shell_cmax(static_cast<std::size_t>(ns) + 1);

    double e2 = 0.0;
    for (const Mp2_batch& batch : mp2_batches(nocc, nstep)) {
        timer::begin_phase(&timer::Timer_phases::t_mp2);
        if (batches)
            batches->push_back(batch);
        // The largest batch coefficient of each shell's functions.
        for (int s = 1; s <= ns; ++s) {
            const Shell_block b = shell_block(s);
            double cmax = 0.0;
            for (int mu = b.first; mu < b.first + b.count; ++mu)
                for (int i = 0; i < batch.count; ++i)
                    cmax = std::max(
                        cmax,
                        std::abs(
                            ct[static_cast<std::size_t>((batch.first - 1 + i) + n * (mu - 1))]));
            shell_cmax[static_cast<std::size_t>(s)] = cmax;
        }
        turns.reset();
        std::vector<double> per_orbital(static_cast<std::size_t>(batch.count), 0.0);
        std::exception_ptr failure;
        auto guarded = [&](auto&& body) {
            try {
                body();
            } catch (...) {
#pragma omp critical(zarku_mp2_failure)
                if (!failure)
                    failure = std::current_exception();
                turns.fail();
            }
        };
        std::atomic<int> next{0};
        // One threaded region per batch: the third-quarter array cleared, each thread then taking
        // whole shell pairs in turn (integrals and the first three quarters with its own arrays,
        // the third summed into the shared columns in every column's fixed order of pairs), and
        // after all pairs the fourth quarter, one batch orbital per thread at a time.
#pragma omp parallel num_threads(team)
        {
            int t = 0;
#ifdef _OPENMP
            t = omp_get_thread_num();
#endif
            Pair_work& pw = work[static_cast<std::size_t>(t)];
#pragma omp for schedule(static)
            for (int nu = 1; nu <= n; ++nu)
                for (int b = 1; b <= nvirt; ++b)
                    for (int j = 1; j <= nocc; ++j)
                        std::fill_n(&w.k331(1, j, b, nu), batch.count, 0.0);
            for (int p = next.fetch_add(1); p < npairs && !turns.failed(); p = next.fetch_add(1)) {
                const Pair& pr = pairs[static_cast<std::size_t>(p)];
                bool formed = false;
                guarded([&] {
                    const int II = pr.II, JJ = pr.JJ;
                    const double yij = ycut(II, JJ);
                    const Eri_shell_pair* bra = list.find(II, JJ);
                    const int nij = shell_block(II).count * shell_block(JJ).count;
                    clear_pair(pw.w, std::max(shell_block(II).count, shell_block(JJ).count),
                               batch.count);
                    for (int KK = 1; KK <= ns; ++KK)
                        for (int LL = KK; LL <= ns; ++LL) {
                            const double schwarz = yij * ycut(KK, LL);
                            if (!(schwarz > pair_screen))
                                continue;
                            const double cmax = std::max(shell_cmax[static_cast<std::size_t>(KK)],
                                                         shell_cmax[static_cast<std::size_t>(LL)]);
                            if (!(schwarz * cmax > pair_screen))
                                continue;
                            const Eri_shell_pair* ket = list.find(KK, LL);
                            if (contract_quartet(list, *bra, *ket, cmax, job.primitivecutoff, true,
                                                 false, pw.qw) == 0)
                                continue;
                            pw.block.resize(static_cast<std::size_t>(nij * shell_block(KK).count *
                                                                     shell_block(LL).count));
                            quartet_integrals(list, *bra, *ket, pw.qw, pw.block.data());
                            mp2_first_quarter(*bra, *ket, pw.block.data(), job.integralcutoff,
                                              ct.data(), batch, 0, batch.count, pw.w, false);
                            formed = true;
                        }
                    if (formed)
                        second_quarter(II, JJ, C, batch.count, pw.w);
                });
                // The third quarter at the pair's columns, whichever turn comes first.
                bool at_i = false, at_j = pr.II == pr.JJ;
                while (!(at_i && at_j) && !turns.failed()) {
                    turns.wait_either(pr.II, pr.rank_i, at_j ? 0 : pr.JJ, pr.rank_j);
                    for (const bool own_i : {true, false}) {
                        bool& done = own_i ? at_i : at_j;
                        const int column = own_i ? pr.II : pr.JJ;
                        if (done || !turns.ready(column, own_i ? pr.rank_i : pr.rank_j) ||
                            turns.failed())
                            continue;
                        if (formed)
                            guarded([&] {
                                third_quarter(pr.II, pr.JJ, column, C, batch.count, pw.w, w);
                            });
                        done = true;
                        turns.pass(column);
                    }
                }
            }
#pragma omp barrier
            if (!turns.failed()) {
#pragma omp for schedule(dynamic, 1)
                for (int k = 0; k < batch.count; ++k)
                    guarded([&] {
                        per_orbital[static_cast<std::size_t>(k)] =
                            fourth_quarter_energy(C, q.E.data(), batch.first + k, k + 1, w, pw.x);
                    });
            }
        }
        if (failure)
            std::rethrow_exception(failure);
        // The batch orbitals' sums added in orbital order, then to the batches before.
        double batch_e2 = 0.0;
        for (const double e : per_orbital)
            batch_e2 += e;
        e2 += batch_e2;
        q.mp2_energy = e2;
        timer::end_phase(&timer::Timer_phases::t_mp2);
    }
    return e2;
}

void calmp2() {
    namespace u = kestro::units;
    auto& job = zarku_method_module::zarku_method;
    auto& q = zarku_calculated_module::zarku_qm_struct;
    const int unit = zarku_files_module::ioutfile;
    if (job.unrst)
        zarku_exception_module::stop_with_error(
            "MP2 is available for closed-shell jobs only; run it without UHF.");
    prtact(unit, "Begin MP2 Calculation");
    job.primitivecutoff = 1e-8;
    mp2_correlation(1.5);
    u::write(unit, "(' SECOND ORDER ENERGY =',f16.9)", {q.mp2_energy});
    u::write(unit, "(' EMP2                =',f16.9)", {q.total_energy + q.mp2_energy});
    prtact(unit, "End MP2 Calculation");
}

} // namespace zarku
