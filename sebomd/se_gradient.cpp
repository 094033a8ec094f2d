/*
 * Forms the forces on the atoms from a finished density. se_gcart first expands every atom's
 * density block and parameters into shared tables, which the threads then only read. gradient_row
 * walks the pairs j < i of one row and adds equal and opposite terms to both atoms, writing only
 * to the buffers of its row block. After these buffers are summed, ewald_gradient adds its part on
 * one thread if the Ewald switch is on. Gradients stay in eV/Å until the last loop of se_gcart,
 * while virial terms are converted to kcal/mol as they are added.
 */
#include "sebomd/se_gradient.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "kestro/core/fatal.h"
#include "lib/threads.h"
#include "sebomd/se_diatomic.h"
#include "sebomd/se_driver.h"
#include "sebomd/se_fock.h"
#include "sebomd/se_params.h"
#include "sebomd/se_pbc.h"
#include "sebomd/se_records.h"
#include "zarku/src/modules/zarku_threads.h"

namespace kestro::sebomd {
namespace {

constexpr double ev_to_kcal = 23.061;
constexpr double coulomb_ev_a = 14.398864632496425;

// Atom numbers are 1-based here and in the loops below, so each array access subtracts 1.
std::int32_t atnum(std::int32_t atom) {
    return se_fulsys.atnum[static_cast<std::size_t>(atom - 1)];
}

// An atom's packed diagonal density block as a full symmetric 4 x 4 matrix.
void unpack(const double* p, int n, double (&full)[4][4]) {
    // The packed block holds the lower triangle row by row: mu = 3, nu = 2 reads p[3 + 2 - 1] =
    // p[4] and fills both mirrored places. Elements beyond n keep what the caller put there, so
    // the caller zeroes the matrix first.
    for (int mu = 1; mu <= n; ++mu)
        for (int nu = 1; nu <= mu; ++nu)
            full[mu - 1][nu - 1] = full[nu - 1][mu - 1] = p[mu * (mu - 1) / 2 + nu - 1];
}

// The Ewald pair terms of the charge set of the switches (eV/Å into grad) and their virial.
void ewald_gradient(double* grad) {
    const Se_logic& l = se_logic;
    Se_esave& e = se_esave;
    Se_pmeqm& m = se_pmeqm;
    const std::int32_t n = se_fulsys.natoms;
    // The charges of the SCF's last Ewald Fock term, which its energy used; with fixed charges
    // the energy couples the density's Mulliken charges a to them: the pair weight is
    // (a_i q_j + a_j q_i - q_i q_j) / 2 instead of q_i q_j / 2.
    const bool kept = m.q.size() >= static_cast<std::size_t>(n);
    // Kept charges win over the switches. The last branch is taken without testing its own switch,
    // which is why se_gcart stops beforehand when no charge set is chosen.
    const double* q = kept               ? m.q.data()
                      : l.pmeqm_fix != 0 ? e.chgs.data()
                      : l.pmeqm_mul != 0 ? se_xyzcrd.chgs.data()
                                         : se_xyzcrd.chgs.data() + maxatm;
    // Falling back to q reduces the weight below to plain q_i q_j / 2.
    const double* a = l.pmeqm_fix != 0 && m.mulliken.size() >= static_cast<std::size_t>(n)
                          ? m.mulliken.data()
                          : q;
    // The loops run over ordered pairs, so each pair of different atoms comes twice, which is what
    // the halves in the weight account for. For i = j the gradient terms cancel and s = 0 leaves
    // the virial unchanged.
    for (std::int32_t i = 1; i <= n; ++i) {
        for (std::int32_t j = 1; j <= n; ++j) {
            // With q = 0.4, -0.5 and a = 0.3, -0.4 this is 0.5 (-0.15 - 0.16) + 0.1 = -0.055; with
            // a = q it is -0.1, half the charge product.
            const double qq =
                0.5 * (a[i - 1] * q[j - 1] + a[j - 1] * q[i - 1]) - 0.5 * q[i - 1] * q[j - 1];
            double s[3] = {0, 0, 0};
            if (i != j)
                se_pair_vector(i, j, s);
            for (int c = 0; c < 3; ++c) {
                const double g = qq * m.at(2 + c, j, i);
                grad[3 * (i - 1) + c] += g;
                grad[3 * (j - 1) + c] -= g;
                // Converted here because the closing loop of se_gcart scales grad alone.
                e.virial[static_cast<std::size_t>(c)] += ev_to_kcal * s[c] * qq * m.at(6 + c, j, i);
            }
        }
    }
}

// The pair terms of row i (its pairs j < i) into grad (eV/A) and the virial (kcal/mol).
void gradient_row(std::int32_t i, const std::vector<std::array<double, 16>>& pdiag,
                  const std::vector<Diatomic_atom>& atoms, Diatomic_block& blk,
                  Diatomic_derivatives& der, double* grad, double* virial) {
    const Se_logic& l = se_logic;
    const Se_esave& e = se_esave;
    const Se_glbmat1& g = se_glbmat1;
    const Se_glbmat2& ptr = se_glbmat2;
    const Se_bpairs& bp = se_bpairs;
    const Se_subsys& ss = se_subsys;
    const auto& xyz = se_xyzcrd.xyz;
    const Se_elemnt& el = se_elemnt();
    const std::int32_t zi = atnum(i);
    if (zi == 0)
        return;
    // An atom with no orbitals still takes part: its orbital loops are empty, but its core acts on
    // the other atom's density and in the core-core term.
    const int ni = el.natorb[static_cast<std::size_t>(zi)];
    const double* xi = &xyz[static_cast<std::size_t>(3 * (i - 1))];
    const Diatomic_atom& ai = atoms[static_cast<std::size_t>(i - 1)];
    const auto pii = [&](int mu, int nu) {
        return pdiag[static_cast<std::size_t>(i - 1)][static_cast<std::size_t>(4 * mu + nu)];
    };
    const std::int32_t row_end = bp.pair_start(i + 1);
    // The pair list is merged with the loop over j: k advances only when its partner equals j, so
    // the partners of a row have to be listed in increasing order.
    std::int32_t k = bp.pair_start(i); // running position in row i's pair list
    for (std::int32_t j = 1; j < i; ++j) {
        const std::int32_t zj = atnum(j);
        if (zj == 0)
            continue;
        const int nj = el.natorb[static_cast<std::size_t>(zj)];
        int bearing = 0;
        std::int32_t pair = 0;
        if (k < row_end && bp.pair_partner(k) == j) {
            pair = k;
            // The count has two entries per pair and the first is read. A pair that is unlisted or
            // has count 0 gets no exchange or resonance terms, only the Coulomb and core ones.
            bearing = ss.pair_sub_count_v.v[static_cast<std::size_t>(2 * (k - 1))] != 0 ? 1 : 0;
            ++k;
        }
        const bool have_pij = bearing != 0 && ni >= 1 && nj >= 1;
        double pij[4][4] = {};
        if (have_pij) {
            const double* p = &g.pdiat[static_cast<std::size_t>(ptr.block_start(pair) - 1)];
            for (int mu = 0; mu < ni; ++mu)
                for (int la = 0; la < nj; ++la)
                    pij[mu][la] = p[mu * nj + la];
        }
        // A copy, because the periodic image chosen for j depends on i and the table in atoms is
        // shared by all rows.
        Diatomic_atom aj = atoms[static_cast<std::size_t>(j - 1)];
        if (l.pbc != 0)
            se_pbcxyz(i, j, aj.xyz[0], aj.xyz[1], aj.xyz[2]);
        const double* xj = aj.xyz;
        const auto pjj = [&](int la, int si) {
            return pdiag[static_cast<std::size_t>(j - 1)][static_cast<std::size_t>(4 * la + si)];
        };
        const double d[3] = {xi[0] - xj[0], xi[1] - xj[1], xi[2] - xj[2]};
        const double R = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        se_gdiat(ai, aj, R, 3 - bearing, blk, der);

        const double ci = ai.core, cj = aj.core;
        for (int q = 0; q < 3; ++q) {
            // W(p, r) for orbital pair p of i and r of j (1-based).
            const auto W = [&](int p, int r) {
                // The pair of i runs fastest: p = 5, r = 2 reads element 14.
                return der.dwrep[q][static_cast<std::size_t>(10 * (r - 1) + p - 1)];
            };
            double de = 0;
            for (int mu = 1; mu <= ni; ++mu)
                for (int nu = 1; nu <= ni; ++nu) {
                    const int p = orbital_pair(mu, nu);
                    // Pair 1 is ss, so the core of j acts on i's electrons as a charge -cj in j's
                    // ss distribution.
                    double v = -cj * W(p, 1), jc = 0;
                    for (int la = 1; la <= nj; ++la)
                        for (int si = 1; si <= nj; ++si)
                            jc += pjj(la - 1, si - 1) * W(p, orbital_pair(la, si));
                    // The factor 0.5 cancels the 2 on the core attraction, which therefore counts
                    // in full. The Coulomb sum counts half here and half in the mirrored loop over
                    // j's orbitals, together once.
                    de += 0.5 * pii(mu - 1, nu - 1) * (2 * v + jc);
                }
            for (int la = 1; la <= nj; ++la)
                for (int si = 1; si <= nj; ++si) {
                    const int r = orbital_pair(la, si);
                    double v = -ci * W(1, r), jc = 0;
                    for (int mu = 1; mu <= ni; ++mu)
                        for (int nu = 1; nu <= ni; ++nu)
                            jc += pii(mu - 1, nu - 1) * W(orbital_pair(mu, nu), r);
                    de += 0.5 * pjj(la - 1, si - 1) * (2 * v + jc);
                }
            if (have_pij)
                for (int mu = 1; mu <= ni; ++mu)
                    for (int la = 1; la <= nj; ++la) {
                        double kx = 0;
                        for (int nu = 1; nu <= ni; ++nu)
                            for (int si = 1; si <= nj; ++si)
                                kx += pij[nu - 1][si - 1] *
                                      W(orbital_pair(mu, nu), orbital_pair(la, si));
                        // The stride is 9 although at most four orbitals are used: la = 2, mu = 3
                        // reads element 11.
                        const double h =
                            der.dhres[q][static_cast<std::size_t>(9 * (la - 1) + mu - 1)];
                        // pij holds each orbital pair once while the full density matrix has it
                        // twice, hence 2 h; the same doubling turns the exchange factor -1/4 into
                        // -1/2.
                        de += pij[mu - 1][la - 1] * (2 * h - 0.5 * kx);
                    }
            // The division brings the core-core derivative to the eV/Å of the other terms.
            de += der.decore[q] / se_bohr;
            grad[3 * (i - 1) + q] += de;
            grad[3 * (j - 1) + q] -= de;
            // The virial takes the nearest image only in a periodic box: without one the
            // image routine would divide by a zero box length.
            const double s = d[q];
            double f = de;
            if (l.pme != 0) {
                const double qi = e.chgs[static_cast<std::size_t>(i - 1)];
                const double qj = e.chgs[static_cast<std::size_t>(j - 1)];
                // The derivative of the point-charge energy is -C qi qj s / R^3, so adding this
                // takes it out of the virial; the gradient keeps its full value. For charges 0.5
                // and -0.4 with R = s = 2 Å the term is about -0.72 eV/Å.
                f += coulomb_ev_a * qi * qj * s / (R * R * R);
            }
            virial[q] += ev_to_kcal * s * f;
        }
    }
}

} // namespace

void se_gcart(double* grad) {
    se_debugmsg0("in gcart");
    Se_esave& e = se_esave;
    const std::int32_t n = se_fulsys.natoms;
    // Cleared before the early returns, so a system of one atom or none reports zero instead of
    // the previous call's sums.
    std::fill(e.virial.begin(), e.virial.end(), 0.0);
    if (n < 1) {
        se_debugmsg0("out gcart");
        return;
    }
    std::fill_n(grad, 3 * n, 0.0);
    if (n == 1)
        return;
    const Se_logic& l = se_logic;
    if (l.pmeqm != 0 && l.pmeqm_fix == 0 && l.pmeqm_mul == 0 && l.pmeqm_cm1 == 0)
        fatal_line("definition of the set of charges (gcartana)");

    const Se_glbmat1& g = se_glbmat1;
    const Se_glbmat2& ptr = se_glbmat2;
    const auto& xyz = se_xyzcrd.xyz;
    const Se_elemnt& el = se_elemnt();

    // Each atom's parameter group and full diagonal density block, made before the threads.
    static std::vector<Diatomic_atom> atoms;
    // Static tables keep their memory between calls, so two calls must not overlap. Atoms without
    // orbitals keep the zero blocks assigned here.
    static std::vector<std::array<double, 16>> pdiag;
    atoms.resize(static_cast<std::size_t>(n));
    pdiag.assign(static_cast<std::size_t>(n), std::array<double, 16>{});
    for (std::int32_t i = 1; i <= n; ++i) {
        const std::int32_t z = atnum(i);
        Diatomic_atom& a = atoms[static_cast<std::size_t>(i - 1)];
        a = diatomic_atom(z, &xyz[static_cast<std::size_t>(3 * (i - 1))]);
        if (z == 0)
            continue;
        se_diat_check(a);
        const int ni = el.natorb[static_cast<std::size_t>(z)];
        if (ni >= 1) {
            double full[4][4] = {};
            unpack(&g.pdiag[static_cast<std::size_t>(ptr.diag_start(i) - 1)], ni, full);
            std::copy_n(&full[0][0], 16, pdiag[static_cast<std::size_t>(i - 1)].data());
        }
    }

    // Rows of atoms on the threads, each row block into its own gradient and virial, added in
    // block order.
    constexpr int nblk = Se_row_blocks::count;
    static Se_row_blocks rb;
    se_row_blocks(rb);
    const std::size_t len = static_cast<std::size_t>(3 * n);
    static std::vector<double> gbuf;
    // One full-length gradient per row block, since a row also writes to its lower atoms j, which
    // other blocks touch too. For 100 atoms that is 24 times 300 values, zeroed on every call
    // because the rows only add.
    gbuf.assign(len * nblk, 0.0);
    std::array<std::array<double, 3>, nblk> vir{};
    const int threads = kestro::threads::for_items(n, 64);
    zarku::zarku_threads_module::run_blocks(nblk, threads, [&](int blkno) {
        double* gb = gbuf.data() + static_cast<std::size_t>(blkno) * len;
        std::array<double, 3>& vb = vir[static_cast<std::size_t>(blkno)];
        std::array<double, 81> hres{};
        std::array<double, 100> wrep{};
        std::array<double, 20> venuc{};
        Diatomic_block blk{0.0, hres, wrep, venuc};
        std::array<double, 100> dw[3];
        std::array<double, 81> dh[3];
        // der refers to dw and dh, so these arrays have to outlive it; one set serves all rows of
        // the block, each pair overwriting the last.
        Diatomic_derivatives der{{dw[0], dw[1], dw[2]}, {dh[0], dh[1], dh[2]}, {}};
        for (std::int32_t i = rb.first[static_cast<std::size_t>(blkno)];
             i < rb.first[static_cast<std::size_t>(blkno + 1)]; ++i)
            gradient_row(i, pdiag, atoms, blk, der, gb, vb.data());
    });
    std::vector<const double*> parts(nblk);
    for (int b = 0; b < nblk; ++b) {
        parts[static_cast<std::size_t>(b)] = gbuf.data() + static_cast<std::size_t>(b) * len;
        for (int q = 0; q < 3; ++q)
            e.virial[static_cast<std::size_t>(q)] +=
                vir[static_cast<std::size_t>(b)][static_cast<std::size_t>(q)];
    }
    zarku::zarku_threads_module::sum_in_order(grad, parts, len, threads);
    // Has to come before the conversion below, because its gradient terms are in eV/Å as well.
    if (l.pmeqm != 0)
        ewald_gradient(grad);
    for (std::int32_t c = 0; c < 3 * n; ++c)
        grad[c] *= ev_to_kcal;
    se_debugmsg0("out gcart");
}

} // namespace kestro::sebomd
