#include "zarku/src/subs/mp2.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <string>

#ifdef _OPENMP
#include <omp.h>
#endif

#include "lib/units.h"
#include "zarku/src/modules/basis.h"
#include "zarku/src/modules/calculated.h"
#include "zarku/src/modules/files_names.h"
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
constexpr int orbital_run = 8; // batch orbitals per cache line of a quarter-array row

void allocate_array(std::vector<double>& v, std::initializer_list<std::int64_t> extents) {
    const std::size_t n = array_count(extents, sizeof(double));
    try {
        v.assign(n, 0.0);
    } catch (const std::bad_alloc&) {
        zarku_exception_module::stop_with_error("Error allocating " +
                                                std::to_string(n * sizeof(double)) + " bytes");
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
                       Mp2_work& w) {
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
                        double* lam2 = &w.i331(1, la, np, mp, 2);
                        for (int b = o0; b < o1; ++b)
                            lam2[b] += ck[b] * y;
                        if (ka != la) {
                            double* kap1 = &w.i331(1, ka, mp, np, 1);
                            double* kap2 = &w.i331(1, ka, np, mp, 2);
                            for (int b = o0; b < o1; ++b) {
                                kap1[b] += cl[b] * y;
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
    mp2_first_quarter(bra, ket, block.data(), int_cutoff, ct, batch, 0, batch.count, w);
}

namespace {

// Clears the batch orbitals o0 .. o1 - 1 of the first- and second-quarter entries one shell pair
// of at most m functions per shell uses, each slice of orbitals by the thread that fills it.
void clear_pair_slice(Mp2_work& w, int m, int o0, int o1) {
    if (o1 <= o0)
        return;
    for (int slot = 1; slot <= 2; ++slot)
        for (int nu = 1; nu <= m; ++nu)
            for (int mu = 1; mu <= m; ++mu) {
                for (int lam = 1; lam <= w.nbasis; ++lam)
                    std::fill_n(&w.i331(1, lam, mu, nu, slot) + o0, o1 - o0, 0.0);
                for (int b = 1; b <= w.nvirt; ++b)
                    std::fill_n(&w.j331(1, b, mu, nu, slot) + o0, o1 - o0, 0.0);
            }
}

// The second and third quarters of the shell pair (II, JJ) after its first quarter: lambda
// turned into virtual b, then mu (or nu) into occupied j, summed into the third-quarter array.
void second_and_third_quarters(int II, int JJ, const kestro::View2<const double>& C, int o0, int o1,
                               Mp2_work& w) {
    const Shell_block bi = shell_block(II), bj = shell_block(JJ);
    const int n = w.nbasis, nocc = w.nocc, nvirt = w.nvirt;
    for (int mu = bi.first; mu < bi.first + bi.count; ++mu)
        for (int nu = bj.first; nu < bj.first + bj.count; ++nu) {
            if (II == JJ && nu < mu)
                continue;
            const int mp = mu - bi.first + 1, np = nu - bj.first + 1;
            for (int b = 1; b <= nvirt; ++b) {
                double* t1 = &w.j331(1, b, mp, np, 1);
                double* t2 = &w.j331(1, b, np, mp, 2);
                for (int lam = 1; lam <= n; ++lam) {
                    const double c = C(lam, nocc + b);
                    const double* s1 = &w.i331(1, lam, mp, np, 1);
                    for (int i = o0; i < o1; ++i)
                        t1[i] += s1[i] * c;
                    if (mu != nu) {
                        const double* s2 = &w.i331(1, lam, np, mp, 2);
                        for (int i = o0; i < o1; ++i)
                            t2[i] += s2[i] * c;
                    }
                }
                for (int j = 1; j <= nocc; ++j) {
                    const double cm = C(mu, j);
                    double* k1 = &w.k331(1, j, b, nu);
                    for (int i = o0; i < o1; ++i)
                        k1[i] += t1[i] * cm;
                    if (mu != nu) {
                        const double cn = C(nu, j);
                        double* k2 = &w.k331(1, j, b, mu);
                        for (int i = o0; i < o1; ++i)
                            k2[i] += t2[i] * cn;
                    }
                }
            }
        }
}

// The fourth quarter and the pair energies of the batch: for each batch orbital i and occupied
// j >= i, X(a, b) = (ja|ib) and f sum X(a, b) (2 X(a, b) - X(b, a)) / (e_i + e_j - e_a - e_b).
double fourth_quarter_energy(const kestro::View2<const double>& C, const double* eps,
                             const Mp2_batch& batch, Mp2_work& w, int threads) {
    const int n = w.nbasis, nocc = w.nocc, nvirt = w.nvirt;
    // One sum per batch orbital, each formed on one thread, then added in orbital order.
    std::vector<double> per_orbital(static_cast<std::size_t>(batch.count), 0.0);
    std::vector<std::vector<double>> scratch(static_cast<std::size_t>(std::max(threads, 1)));
    zarku_threads_module::run_blocks(batch.count, threads, [&](int k) {
        int t = 0;
#ifdef _OPENMP
        t = omp_get_thread_num();
#endif
        std::vector<double>& x = scratch[static_cast<std::size_t>(t)];
        x.resize(static_cast<std::size_t>(nvirt) * static_cast<std::size_t>(nvirt));
        const kestro::View2<double> X(x.data(), nvirt, nvirt);
        const int ib = k + 1;
        const int i = batch.first + ib - 1;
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
        per_orbital[static_cast<std::size_t>(k)] = e2;
    });
    double e2 = 0.0;
    for (const double e : per_orbital)
        e2 += e;
    return e2;
}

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
    w.allocate(nstep, n, nocc);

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
    const int threads = zarku_threads_module::job_threads();
    std::vector<Eri_quartet_work> qws(static_cast<std::size_t>(std::max(threads, 1)));
    // The ket quartets of one bra pair with their integrals, formed side by side; the quarter
    // transformations then run over slices of the batch orbitals, every orbital taking the
    // quartets in the same order on any count of threads.
    struct Ket {
        const Eri_shell_pair* pair;
        double cmax;
    };
    std::vector<Ket> kets;
    std::vector<std::vector<double>> blocks;
    std::vector<unsigned char> formed;

    double e2 = 0.0;
    for (const Mp2_batch& batch : mp2_batches(nocc, nstep)) {
        timer::begin_phase(&timer::Timer_phases::t_mp2);
        if (batches)
            batches->push_back(batch);
        initialorbmp2k331(w.orbmp2k331.data(), nstep, n, nvirt, nocc, batch.count);
        // Slices of whole runs of eight batch orbitals (a cache line of each row of the quarter
        // arrays), so that no two threads write into one line.
        const int runs = (batch.count + orbital_run - 1) / orbital_run;
        const int slices = std::min(std::max(threads, 1), runs);
        auto slice_start = [&](int s) {
            return std::min(batch.count, orbital_run * (runs * s / slices));
        };
        for (int II = 1; II <= ns; ++II)
            for (int JJ = II; JJ <= ns; ++JJ) {
                const double yij = ycut(II, JJ);
                if (!(yij > pair_screen / ymax))
                    continue;
                const Eri_shell_pair* bra = list.find(II, JJ);
                const int pair_functions = std::max(shell_block(II).count, shell_block(JJ).count);
                kets.clear();
                for (int KK = 1; KK <= ns; ++KK)
                    for (int LL = KK; LL <= ns; ++LL) {
                        const double schwarz = yij * ycut(KK, LL);
                        if (!(schwarz > pair_screen))
                            continue;
                        double cmax = 0.0;
                        for (int s : {KK, LL}) {
                            const Shell_block b = shell_block(s);
                            for (int mu = b.first; mu < b.first + b.count; ++mu)
                                for (int i = 0; i < batch.count; ++i)
                                    cmax =
                                        std::max(cmax, std::abs(ct[static_cast<std::size_t>(
                                                           (batch.first - 1 + i) + n * (mu - 1))]));
                        }
                        if (!(schwarz * cmax > pair_screen))
                            continue;
                        kets.push_back({list.find(KK, LL), cmax});
                    }
                const int nk = static_cast<int>(kets.size());
                if (blocks.size() < kets.size())
                    blocks.resize(kets.size());
                formed.assign(kets.size(), 0);
                // The integrals, then the quarters over slices of the batch orbitals, in one
                // threaded region per shell pair.
                zarku_threads_module::run_two_phases(
                    nk, slices, threads,
                    [&](int k) {
                        int t = 0;
#ifdef _OPENMP
                        t = omp_get_thread_num();
#endif
                        Eri_quartet_work& qw = qws[static_cast<std::size_t>(t)];
                        const Ket& ket = kets[static_cast<std::size_t>(k)];
                        if (contract_quartet(list, *bra, *ket.pair, ket.cmax, job.primitivecutoff,
                                             true, false, qw) == 0)
                            return;
                        std::vector<double>& block = blocks[static_cast<std::size_t>(k)];
                        block.resize(static_cast<std::size_t>(
                            shell_block(bra->s).count * shell_block(bra->t).count *
                            shell_block(ket.pair->s).count * shell_block(ket.pair->t).count));
                        quartet_integrals(list, *bra, *ket.pair, qw, block.data());
                        formed[static_cast<std::size_t>(k)] = 1;
                    },
                    [&](int slice) {
                        const int o0 = slice_start(slice);
                        const int o1 = slice_start(slice + 1);
                        clear_pair_slice(w, pair_functions, o0, o1);
                        for (int k = 0; k < nk; ++k)
                            if (formed[static_cast<std::size_t>(k)])
                                mp2_first_quarter(*bra, *kets[static_cast<std::size_t>(k)].pair,
                                                  blocks[static_cast<std::size_t>(k)].data(),
                                                  job.integralcutoff, ct.data(), batch, o0, o1, w);
                        second_and_third_quarters(II, JJ, C, o0, o1, w);
                    });
            }
        e2 += fourth_quarter_energy(C, q.E.data(), batch, w, threads);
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
