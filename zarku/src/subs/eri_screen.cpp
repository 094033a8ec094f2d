/*
 * Builds the tables with which shell quartets can be judged negligible before their integrals are
 * computed. One step fills exponent sums, product centres and prefactors for pairs of primitives.
 * Another evaluates diagonal integrals (ij|ij) and stores square roots of their largest values,
 * per primitive pair and per shell pair, and the density routines store the largest density
 * element of each shell pair. The two functions at the end only read these tables, so a new
 * geometry or density calls for refilling them first.
 */
#include "zarku/src/subs/eri_screen.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "zarku/src/modules/basis.h"
#include "zarku/src/modules/calculated.h"
#include "zarku/src/modules/molecule.h"
#include "zarku/src/modules/zarku_exception.h"
#include "zarku/src/modules/zarku_mpi.h"
#include "zarku/src/subs/cartesian_index.h"
#include "zarku/src/subs/eri_quartet.h"

namespace zarku {
namespace {

namespace bas = zarku_basis_module;
namespace prm = zarku_params_module;

constexpr double two_pi_52 = 34.986836655249725;

std::size_t sidx(int s) {
    return static_cast<std::size_t>(s - 1);
}
// Numbers start at 1 and the first index runs fastest: with jbasis = 10, P = 3 and Q = 2 give 2 +
// 10 * 1 = 12. The product is formed in 64 bits so that a large basis does not overflow int.
std::size_t pair_index(int P, int Q) {
    return static_cast<std::size_t>((P - 1) + static_cast<std::int64_t>(bas::jbasis) * (Q - 1));
}
std::size_t shell_index(int s, int t) {
    return static_cast<std::size_t>((s - 1) + static_cast<std::int64_t>(bas::nshell) * (t - 1));
}

int momentum_of(int f) {
    auto klmn = bas::zarku_basis.klmn_view();
    return klmn(1, f) + klmn(2, f) + klmn(3, f);
}

// (ij|ij) of a diagonal quartet: the s and p classes by the closed-form transfer without
// component factors, every other class by the pair expansions times the four factors.
double diagonal_integral(int i, int j, const Eri_shell_pair& pair, const Hrr_store& S) {
    Hrr_quartet q = hrr_quartet(i, j, i, j, pair, pair);
    const int li = momentum_of(i), lj = momentum_of(j);
    if (li > 1 || lj > 1)
        q.ijkltype = 999;
    double y = 0.0;
    hrrwhole(q, S, y);
    return y;
}

// Functions of part l of shell s.
Shell_block part_block(int s, int l) {
    const auto& rec = bas::zarku_basis;
    const int base = rec.ksumtype[sidx(s)];
    // The offsets are inclusive, hence the + 1: base 5 with offsets 1 to 3 gives functions 6, 7
    // and 8.
    return {base + rec.qsbasis(s, l), rec.qfbasis(s, l) - rec.qsbasis(s, l) + 1};
}

// Largest |(ij|ij)| over the functions of parts l of II and lp of JJ.
double largest_diagonal(int II, int JJ, int l, int lp, const Eri_shell_pair& pair,
                        const Hrr_store& S) {
    const Shell_block bi = part_block(II, l), bj = part_block(JJ, lp);
    // Starting from 0 and taking magnitudes keeps the result non-negative, as the square roots
    // taken later need.
    double m = 0.0;
    for (int i = bi.first; i < bi.first + bi.count; ++i)
        for (int j = bj.first; j < bj.first + bj.count; ++j)
            m = std::max(m, std::abs(diagonal_integral(i, j, pair, S)));
    return m;
}

void require_density(const zarku_calculated_module::Qm_array<double>& d, const char* name) {
    if (!d.allocated() || d.extent1() < bas::nbasis || d.extent2() < bas::nbasis)
        zarku_exception_module::stop_with_error(std::string("density bounds: ") + name +
                                                " is not made for the basis");
}

} // namespace

namespace zarku_cshell_eri_module {

void get_eri_precomputables() {
    if (!zarku_mpi_module::master)
        return;
    auto& rec = bas::zarku_basis;
    const std::size_t jb = static_cast<std::size_t>(std::max(bas::jbasis, 0));
    if (bas::apri.size() < jb * jb || bas::ppri.size() < 3 * jb * jb ||
        rec.jbasis_extent != bas::jbasis)
        bas::allocate_basis(rec);
    auto expo = rec.prim_expo_view();
    auto pcoef = rec.norm_coeff_view();
    const auto& xyz = zarku_molspec_module::xyz;
    // Both orders of a shell pair are visited, so the primitive tables are filled as full squares
    // and can be read as (P, Q) or (Q, P).
    for (int II = 1; II <= bas::jshell; ++II) {
        const double* A = &xyz[static_cast<std::size_t>(3 * (rec.katom[sidx(II)] - 1))];
        const int fi = rec.ksumtype[sidx(II)];
        for (int p = 1; p <= rec.kprim[sidx(II)]; ++p) {
            const int P = rec.kstart[sidx(II)] + p - 1;
            const double ap = expo(p, fi);
            for (int JJ = 1; JJ <= bas::jshell; ++JJ) {
                const double* B = &xyz[static_cast<std::size_t>(3 * (rec.katom[sidx(JJ)] - 1))];
                const int fj = rec.ksumtype[sidx(JJ)];
                const double d =
                    std::sqrt((A[0] - B[0]) * (A[0] - B[0]) + (A[1] - B[1]) * (A[1] - B[1]) +
                              (A[2] - B[2]) * (A[2] - B[2]));
                for (int q = 1; q <= rec.kprim[sidx(JJ)]; ++q) {
                    const int Q = rec.kstart[sidx(JJ)] + q - 1;
                    const double aq = expo(q, fj);
                    const double zeta = ap + aq;
                    const std::size_t pq = pair_index(P, Q);
                    bas::apri[pq] = zeta;
                    for (int k = 0; k < 3; ++k)
                        bas::ppri[static_cast<std::size_t>(k) + 3 * pq] =
                            (ap * A[k] + aq * B[k]) / zeta;
                    // The Gaussian product factor divided by zeta: exponents 1 and 1 give 0.5 at
                    // distance 0 and exp(-0.5) / 2, about 0.303, at distance 1.
                    const double K = std::exp(-(ap * aq / zeta) * (d * d)) / zeta;
                    bas::kpri[pq] = K;
                    // The parts of a shell share the exponents read from column fi but have
                    // coefficients of their own in column fi + l.
                    for (int l = rec.qstart[sidx(II)]; l <= rec.qfinal[sidx(II)]; ++l)
                        for (int lp = rec.qstart[sidx(JJ)]; lp <= rec.qfinal[sidx(JJ)]; ++lp)
                            rec.pair_factor(P, Q, l, lp) = K * pcoef(p, fi + l) * pcoef(q, fj + lp);
                }
            }
        }
    }
}

} // namespace zarku_cshell_eri_module

namespace zarku_cutoff_module {

// Leaves the largest contracted |(ij|ij)| in bound, without the square root, and as a side effect
// writes cutprim for the primitives of II and JJ in that order. The list holds a single shell
// pair, which serves as both bra and ket.
void shellcutoff(int II, int JJ, double& bound) {
    bound = 0.0;
    Eri_pair_list list;
    append_eri_shell_pair(list, II, JJ);
    const Eri_shell_pair& pair = list.pairs.front();
    const int L = pair.qfinal_s + pair.qfinal_t;
    // Bra and ket have the same summed momentum, so the code is 10 L + L: two shells reaching p
    // give L = 2 and code 22.
    const int code = 11 * L;
    Eri_quartet_work w;

    // Primitive-pair bounds from the diagonal primitive quartets, each weight entering squared.
    std::vector<double> vrr(vrr_work_size(code));
    const Vrr_work vw = vrr_extents(code, vrr.data());
    std::vector<double> store(static_cast<std::size_t>(vw.ne) * static_cast<std::size_t>(vw.nf));
    const Hrr_store S{store.data(), vw.ne};
    auto& rec = bas::zarku_basis;
    for (int q = 1; q <= rec.kprim[sidx(JJ)]; ++q)
        for (int p = 1; p <= rec.kprim[sidx(II)]; ++p) {
            // The primitive of II runs fastest within the pair's entries: with 3 primitives in II,
            // p = 2 and q = 2 lie at pair.first + 1 + 3.
            const std::size_t n =
                static_cast<std::size_t>(pair.first + (p - 1) + rec.kprim[sidx(II)] * (q - 1));
            primitive_classes(list, n, n, pair.A.data(), pair.A.data(), code, vw);
            double m = 0.0;
            for (int l = pair.qstart_s; l <= pair.qfinal_s; ++l)
                for (int lp = pair.qstart_t; lp <= pair.qfinal_t; ++lp) {
                    // Each entry has four coefficients, the part of II fastest: for n = 3, the
                    // second part of II and the first of JJ use index 12 + 1 = 13.
                    const double x =
                        two_pi_52 *
                        list.coef[4 * n + static_cast<std::size_t>((l - pair.qstart_s) +
                                                                   2 * (lp - pair.qstart_t))];
                    const double wgt = x * x;
                    // The transfer to (l lp| starts from the classes of momentum l to l + lp; for
                    // two p parts these are p and d. Just this window of the store is refreshed,
                    // and the rest keeps values of earlier parts or primitives.
                    const int e0 = prm::sumindex(l - 1) + 1, e1 = prm::sumindex(l + lp);
                    for (int f = e0; f <= e1; ++f)
                        for (int e = e0; e <= e1; ++e)
                            store[static_cast<std::size_t>((e - 1) + vw.ne * (f - 1))] =
                                wgt * vw(e, f, 0);
                    m = std::max(m, largest_diagonal(II, JJ, l, lp, pair, S));
                }
            const int P = rec.kstart[sidx(II)] + p - 1;
            const int Q = rec.kstart[sidx(JJ)] + q - 1;
            bas::cutprim[pair_index(P, Q)] = std::sqrt(m);
        }

    // Contracted bound.
    contract_quartet(list, pair, pair, 1.0, 0.0, false, false, w);
    for (int l = pair.qstart_s; l <= pair.qfinal_s; ++l)
        for (int lp = pair.qstart_t; lp <= pair.qfinal_t; ++lp)
            bound =
                std::max(bound, largest_diagonal(II, JJ, l, lp, pair, w.part_store(l, lp, l, lp)));
}

void schwarzoff() {
    if (!zarku_mpi_module::master)
        return;
    const int ns = bas::nshell;
    const std::size_t jb = static_cast<std::size_t>(std::max(bas::jbasis, 0));
    if (bas::ycutoff.size() < static_cast<std::size_t>(ns) * static_cast<std::size_t>(ns) ||
        bas::cutprim.size() < jb * jb)
        zarku_exception_module::stop_with_error("schwarzoff: the screening tables are not made "
                                                "for the basis");
    for (int II = 1; II <= ns; ++II)
        for (int JJ = II; JJ <= ns; ++JJ) {
            double m = 0.0;
            shellcutoff(II, JJ, m);
            // By the Schwarz inequality |(ij|kl)| is at most sqrt((ij|ij)) sqrt((kl|kl)), so the
            // root is stored. Exchanging the shells leaves the largest value unchanged, hence one
            // evaluation for both positions.
            bas::ycutoff[shell_index(II, JJ)] = bas::ycutoff[shell_index(JJ, II)] = std::sqrt(m);
        }
}

// running is raised but never reset, so the caller supplies the starting value; density_cutoff
// passes 0.
void cshell_dnscreen(int II, int JJ, double& running) {
    auto D = zarku_calculated_module::zarku_qm_struct.dense.view();
    const Shell_block bi = shell_block(II), bj = shell_block(JJ);
    for (int i = bi.first; i < bi.first + bi.count; ++i)
        for (int j = bj.first; j < bj.first + bj.count; ++j) {
            const double v = std::abs(D(j, i));
            if (v > running)
                running = v;
        }
}

void oshell_dnscreen(int II, int JJ, double& running) {
    auto& qm = zarku_calculated_module::zarku_qm_struct;
    auto Da = qm.dense.view();
    auto Db = qm.denseb.view();
    const Shell_block bi = shell_block(II), bj = shell_block(JJ);
    for (int i = bi.first; i < bi.first + bi.count; ++i)
        for (int j = bj.first; j < bj.first + bj.count; ++j) {
            // The spin densities are tested besides their sum because they may cancel in it: 0.3
            // and -0.3 give a total of 0, yet 0.3 is kept.
            const double v =
                std::max({std::abs(Da(j, i) + Db(j, i)), std::abs(Da(j, i)), std::abs(Db(j, i))});
            if (v > running)
                running = v;
        }
}

namespace {
template <class Screen> void density_cutoff(Screen screen) {
    for (int II = 1; II <= bas::jshell; ++II)
        for (int JJ = II; JJ <= bas::jshell; ++JJ) {
            double m = 0.0;
            screen(II, JJ, m);
            // Mirroring the value relies on a symmetric density, since just the elements D(j, i)
            // with II <= JJ are examined.
            bas::cutmatrix[shell_index(II, JJ)] = bas::cutmatrix[shell_index(JJ, II)] = m;
        }
}
} // namespace

void cshell_density_cutoff() {
    require_density(zarku_calculated_module::zarku_qm_struct.dense, "dense");
    density_cutoff(cshell_dnscreen);
}

void oshell_density_cutoff() {
    require_density(zarku_calculated_module::zarku_qm_struct.dense, "dense");
    require_density(zarku_calculated_module::zarku_qm_struct.denseb, "denseb");
    density_cutoff(oshell_dnscreen);
}

// Density elements within the bra or ket pair enter the Coulomb terms and carry the factor 4; the
// four mixed pairs belong to exchange. With 0.1 for (II, JJ), 0.3 for (II, KK) and 0 elsewhere the
// result is 0.4.
double quartet_dnmax(int II, int JJ, int KK, int LL) {
    const auto c = [](int s, int t) { return bas::cutmatrix[shell_index(s, t)]; };
    return std::max({4.0 * c(II, JJ), 4.0 * c(KK, LL), c(II, KK), c(II, LL), c(JJ, KK), c(JJ, LL)});
}

// ycutoff already holds square roots, so entries of 0.01 and 0.001 bound the quartet's integrals
// by 0.00001.
double schwarz_product(int II, int JJ, int KK, int LL) {
    return bas::ycutoff[shell_index(II, JJ)] * bas::ycutoff[shell_index(KK, LL)];
}

} // namespace zarku_cutoff_module
} // namespace zarku
