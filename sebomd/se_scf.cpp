/*
 * Iterates the electronic density to self-consistency and turns the resulting energy into a heat
 * of formation. se_energy refreshes the pair data when needed, may extrapolate the starting
 * density from stored steps, fills the PME matrices and then calls se_doscf. That loop builds the
 * Fock matrix, takes the energy, tests convergence, picks a level shift and has se_mosub make the
 * next density. Data pass through global stores: se_glbmat1 holds the matrices, se_glbmat2 the
 * pointers into them, and se_scfstate what outlives a call. Atoms, pairs and pointers count from 1
 * while the vectors count from 0, hence the many "- 1" terms.
 */
#include "sebomd/se_scf.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "kestro/core/fatal.h"
#include "lib/ffmt.h"
#include "lib/units.h"
#include "sebomd/se_driver.h"
#include "sebomd/se_fock.h"
#include "sebomd/se_mosub.h"
#include "sebomd/se_pairlist.h"
#include "sebomd/se_params.h"
#include "sebomd/se_pbc.h"
#include "sebomd/se_pme.h"
#include "sebomd/se_records.h"

namespace kestro::sebomd {
namespace {

// The SCF works in eV; kcal/mol enter only in the heat of formation and the debug line of
// se_doscf.
constexpr double ev_to_kcal = 23.061;
constexpr double coulomb = 14.398864632496425; // eV Å

std::int32_t atnum(std::int32_t atom) {
    return se_fulsys.atnum[static_cast<std::size_t>(atom - 1)];
}
std::int32_t natorb(std::int32_t atom) {
    return se_elemnt().natorb[static_cast<std::size_t>(atnum(atom))];
}
// The pointer of atom n + 1 is one past the last pair, so subtracting 1 gives the count. With
// fewer than two atoms there are no pairs and the pointer is not read.
std::int32_t npairs_listed() {
    const std::int32_t n = se_fulsys.natoms;
    return n < 2 ? 0 : se_bpairs.pair_start(n + 1) - 1;
}
// Length of the on-atom blocks, each a packed triangle: a four-orbital atom followed by a
// one-orbital atom has starts 1, 11 and 12, so 11 elements.
std::size_t ndiag_in_use() {
    const std::int32_t n = se_fulsys.natoms;
    return n < 1 ? 0 : static_cast<std::size_t>(se_glbmat2.diag_start(n + 1) - 1);
}
std::size_t ndiat_in_use() {
    const std::int32_t np = npairs_listed();
    return np < 1 ? 0 : static_cast<std::size_t>(se_glbmat2.block_start(np + 1) - 1);
}

// Grows only, so a vector can be longer than the layout in use. Loops must therefore run to
// ndiag_in_use or ndiat_in_use, not to size().
template <class T> void at_least(std::vector<T>& v, std::size_t n) {
    if (v.size() < n)
        v.resize(n);
}

// Every global store large enough for the current layout; existing entries are kept.
void size_matrices() {
    const std::size_t nd = std::max<std::size_t>(ndiag_in_use(), 1),
                      nt = std::max<std::size_t>(ndiat_in_use(), 1);
    Se_glbmat1& g = se_glbmat1;
    for (auto* v : {&g.hdiag, &g.pdiag, &g.fdiag, &se_convrg.pdiag})
        at_least(*v, nd);
    for (auto* v : {&g.hdiat, &g.pdiat, &g.fdiat})
        at_least(*v, nt);
    if (se_logic.pmeqm != 0) {
        at_least(g.xdiag, nd);
        for (auto* v : {&g.xdiat, &g.a1, &g.a2})
            at_least(*v, nt);
    }
}

// Offset from 0 of the mu-th diagonal element in a lower triangle packed by rows: mu = 1, 2, 3, 4
// give 0, 2, 5, 9.
constexpr int packed_diagonal(int mu) {
    return mu * (mu + 1) / 2 - 1;
}

// The largest measured gap of the whole system: lowest unoccupied minus highest occupied
// eigenvalue; 0 when every orbital is occupied.
double measured_gap() {
    // Two electrons fill each orbital, so 8 electrons make orbital 4 the highest occupied and the
    // gap eigval(5) - eigval(4). Fewer than two electrons also give 0.
    const std::int32_t homo = se_electr1.nelec / 2;
    const std::int32_t total = se_subsys.subsys_orb_start(se_subsys.subsys_count + 1) - 1;
    if (homo < 1 || homo + 1 > total)
        return 0.0;
    return se_electr.eigval(homo + 1) - se_electr.eigval(homo);
}

// Callers check doshft first, because this rule cannot answer "none". While pseudo is on, the last
// gap used is repeated instead of being measured again.
Se_shift_gap rule_t(const Se_shift_inputs& in, bool pseudo) {
    if (!in.stand)
        return Se_shift_gap::zero;
    return pseudo ? Se_shift_gap::kept : Se_shift_gap::measured;
}

// Breaks up a run of pseudo steps with full ones. With stand, doshft and pseudo set, count 12
// answers kept, while 15 and 20 clear pseudo and answer measured. Without doshft only the
// multiples of 10 clear it, since the test of doshft comes before that of 5.
Se_shift_gap rule_v(const Se_shift_inputs& in, bool& pseudo) {
    if (in.count % 10 == 0) {
        pseudo = false;
        if (!in.doshft)
            return Se_shift_gap::none;
        return in.stand ? Se_shift_gap::measured : Se_shift_gap::zero;
    }
    if (!in.doshft)
        return Se_shift_gap::none;
    if (in.count % 5 == 0)
        pseudo = false;
    return rule_t(in, pseudo);
}

} // namespace

// Decides two things at once: which gap the level shift uses, and through pseudo which kind of
// step se_mosub takes next. Without doshft the answer is none on every path, but pseudo may still
// change. Only the branch for stand without fullscf can turn pseudo on; the lower part can merely
// keep or clear it.
Se_shift_gap se_shift_rule(const Se_shift_inputs& in, bool& pseudo) {
    if (in.stand && !in.fullscf) {
        if (in.count == 1)
            return in.doshft ? Se_shift_gap::zero : Se_shift_gap::none;
        // Pseudo steps need both a small relative energy change and a small last density change.
        // With dee = -10 and etot = -1000 the ratio is 0.01, so an absdelta of 0.04 turns pseudo
        // on and 0.2 leaves it off.
        if (std::abs(in.dee / in.etot) < 0.05) {
            pseudo = in.absdelta < 0.1;
            if (pseudo) {
                // stand holds here, so up to count 10 rule_t answers kept and the pseudo steps run
                // without a break; from 11 on rule_v interleaves full ones.
                if (in.count <= 10)
                    return in.doshft ? rule_t(in, pseudo) : Se_shift_gap::none;
                return rule_v(in, pseudo);
            }
            return in.doshft ? Se_shift_gap::measured : Se_shift_gap::none;
        }
        pseudo = false;
        return in.doshft ? Se_shift_gap::measured : Se_shift_gap::none;
    }
    if (pseudo && in.count > 10)
        return rule_v(in, pseudo);
    if (!in.doshft)
        return Se_shift_gap::none;
    if (in.count == 1)
        return Se_shift_gap::zero;
    return rule_t(in, pseudo);
}

std::string se_iteration_line(std::int32_t iter, std::int32_t count, double etot, double dee,
                              double dp, double efermi) {
    // Five columns each: the iteration limit is 1000, and the two numbers stay apart.
    return ffmt::format("(a,2i5,a,f20.10,a,f20.10,a,f20.10,a,f20.10)",
                        {"SEBOMD: iter=", iter, count, " E(SCF)=", etot, " dee=", dee,
                         " dpmax=", dp, " efermi=", efermi});
}

// The energy is half the sum of P (H + F) over the full symmetric matrix. Only one triangle is
// stored, so an off-diagonal element stands for two and its half cancels, while diagonal elements
// must be halved. With H + F of 2 and 4 on the diagonal and 1 off it, and P of 1, 1 and 0.5, the
// first sum is 6.5, the correction takes off 3, and 3.5 remains.
void se_escf(double& eelec) {
    const Se_glbmat1& g = se_glbmat1;
    const std::size_t nd = ndiag_in_use(), nt = ndiat_in_use();
    double e = 0;
    for (std::size_t k = 0; k < nd; ++k)
        e += (g.hdiag[k] + g.fdiag[k]) * g.pdiag[k];
    for (std::int32_t i = 1; i <= se_fulsys.natoms; ++i) {
        const std::size_t d = static_cast<std::size_t>(se_glbmat2.diag_start(i) - 1);
        for (int mu = 1; mu <= natorb(i); ++mu) {
            const std::size_t k = d + static_cast<std::size_t>(packed_diagonal(mu));
            e -= 0.5 * (g.hdiag[k] + g.fdiag[k]) * g.pdiag[k];
        }
    }
    // A block between two atoms is stored once per listed pair and stands for its transpose too,
    // so nothing is halved here.
    for (std::size_t k = 0; k < nt; ++k)
        e += (g.hdiat[k] + g.fdiat[k]) * g.pdiat[k];
    const Se_logic& l = se_logic;
    const std::int32_t n = se_fulsys.natoms;
    if (l.pmeqm != 0 && n > 0) {
        // One of the three flags must select a charge set, and fixed charges win over the others.
        // The CM1 set lies maxatm entries further on in the same array as the Mulliken set.
        const double* q = nullptr;
        if (l.pmeqm_fix != 0)
            q = se_esave.chgs.data();
        else if (l.pmeqm_mul != 0)
            q = se_xyzcrd.chgs.data();
        else if (l.pmeqm_cm1 != 0)
            q = se_xyzcrd.chgs.data() + maxatm;
        else
            fatal_line(" definition of the set of charges (escf1)");
        // E = sum_i (a_i - q_i / 2) (Phi q)_i: a = q, that is q Phi q / 2, for charges of the
        // density; with fixed charges a holds the density's Mulliken charges, so that the energy's
        // derivative with respect to the density is the Fock term -phi of the fixed charges.
        const Se_pmeqm& pm = se_pmeqm;
        // The Mulliken charges are used only when there is one for each atom; otherwise a falls
        // back to q. For a = 0.5 and q = 0.4 the weight below is 0.3, against 0.2 with a = q.
        const double* a = l.pmeqm_fix != 0 && pm.mulliken.size() >= static_cast<std::size_t>(n)
                              ? pm.mulliken.data()
                              : q;
        // Both matrices come from se_pme_pair_matrices, which must have run for the present
        // geometry and atom count.
        const double* phi = se_pmeqm.matrix(1);
        const double* c = se_pmeqm.matrix(5);
        double ep = 0, ec = 0;
        for (std::int32_t i = 0; i < n; ++i) {
            const std::size_t col = static_cast<std::size_t>(i) * static_cast<std::size_t>(n);
            double sp = 0, sc = 0;
            for (std::int32_t j = 0; j < n; ++j) {
                sp += phi[col + static_cast<std::size_t>(j)] * q[j];
                sc += c[col + static_cast<std::size_t>(j)] * q[j];
            }
            ep += (a[i] - 0.5 * q[i]) * sp;
            ec += (a[i] - 0.5 * q[i]) * sc;
        }
        e += ep;
        // Matrix 5 holds the bare Coulomb term with a minus sign, so subtracting ec adds that term
        // to ep. The electronic energy itself takes ep alone.
        se_esave.epme = ep - ec;
    } else if (l.pmeqm != 0) {
        se_esave.epme = 0;
    }
    eelec = e;
}

// Fills eight n by n matrices: 1 is the PME pair term, 2 to 4 its gradient, 5 the negative bare
// Coulomb term and 6 to 8 the gradient of that. Each pair is computed once and mirrored. They
// depend on positions only, so one fill serves all iterations of an SCF.
void se_pme_pair_matrices() {
    Se_pmeqm& m = se_pmeqm;
    const std::int32_t n = se_fulsys.natoms;
    m.n = n;
    m.m.assign(8 * static_cast<std::size_t>(n) * static_cast<std::size_t>(n), 0.0);
    se_pme_setup();
    for (std::int32_t i = 1; i <= n; ++i) {
        double pd = 0, pr = 0, gd[3], gr[3];
        se_pme_qm_direct(pd, gd, i, i);
        se_pme_qm_recip(pr, gr, i, i);
        // The self term of an atom has only PME parts; the other seven matrices keep the zero from
        // assign on their diagonals.
        m.at(1, i, i) = pd + pr;
        for (std::int32_t j = 1; j < i; ++j) {
            se_pme_qm_direct(pd, gd, i, j);
            se_pme_qm_recip(pr, gr, i, j);
            double ec = 0, gc[3];
            se_elecsr(ec, gc, i, j);
            m.at(1, j, i) = m.at(1, i, j) = pd + pr;
            m.at(5, j, i) = m.at(5, i, j) = ec;
            for (int q = 0; q < 3; ++q) {
                const double g = gd[q] + gr[q];
                // Energies are symmetric in the two atoms, but the gradient follows the separation
                // vector and changes sign when they swap.
                m.at(2 + q, j, i) = g;
                m.at(2 + q, i, j) = -g;
                m.at(6 + q, j, i) = gc[q];
                m.at(6 + q, i, j) = -gc[q];
            }
        }
    }
}

// Bare Coulomb term of unit charges with reversed sign, and its gradient with respect to atom i.
// Atoms 2 Å apart along x, with i on the positive side, give e = -7.199 and g[0] = 3.600 eV/Å. An
// atom with itself gives zero, which avoids dividing by a zero distance.
void se_elecsr(double& e, double* g, std::int32_t i, std::int32_t j) {
    e = 0;
    g[0] = g[1] = g[2] = 0;
    if (i == j)
        return;
    const auto& x = se_xyzcrd.xyz;
    double xj[3];
    if (se_logic.pbc != 0)
        se_pbcxyz(i, j, xj[0], xj[1], xj[2]);
    else
        for (int k = 0; k < 3; ++k)
            xj[k] = x[static_cast<std::size_t>(3 * (j - 1) + k)];
    double r[3], r2 = 0;
    for (int k = 0; k < 3; ++k) {
        r[k] = x[static_cast<std::size_t>(3 * (i - 1) + k)] - xj[k];
        r2 += r[k] * r[k];
    }
    const double d = std::sqrt(r2);
    e = -coulomb / d;
    for (int k = 0; k < 3; ++k)
        g[k] = coulomb * r[k] / (d * r2);
}

// Mode 0 writes a fresh atomic guess. Any other mode carries the density over to a new pair list:
// on-atom blocks stay where they are and pair blocks are moved. For that, the new list and
// pointers must be in place and the previous ones kept in se_pairij.
void se_initp(std::int32_t mode, std::int32_t& ierror) {
    ierror = 0;
    // Growing a vector can move its storage, so this comes before any pointer or iterator is
    // taken.
    size_matrices();
    Se_glbmat1& g = se_glbmat1;
    const Se_glbmat2& ptr = se_glbmat2;
    const std::int32_t n = se_fulsys.natoms;
    const std::size_t nt = ndiat_in_use();
    if (mode == 0) {
        for (std::int32_t i = 1; i <= n; ++i) {
            const int ni = natorb(i);
            if (ni < 1)
                continue;
            // The valence electrons are spread evenly over the orbitals: 6 electrons in 4 orbitals
            // put 1.5 on each diagonal element and 0 elsewhere.
            const double v = se_elemnt().nvalel[static_cast<std::size_t>(atnum(i))];
            double* p = &g.pdiag[static_cast<std::size_t>(ptr.diag_start(i) - 1)];
            for (int mu = 1; mu <= ni; ++mu)
                for (int nu = 1; nu <= mu; ++nu)
                    p[mu * (mu - 1) / 2 + nu - 1] = mu == nu ? v / ni : 0.0;
        }
        std::fill_n(g.pdiat.begin(), nt, 0.0);
        se_scfstate.density_built = 1;
        // Read by se_doscf on entry, where with divide and conquer it turns on the half steps.
        se_scfstate.from_guess = 1;
        return;
    }
    // The old pair list and its block pointers, as the pair-list builder kept them.
    const Se_pairij& old = se_pairij;
    const Se_bpairs& bp = se_bpairs;
    const std::int32_t old_pairs = n < 2 ? 0 : old.old_pair_start(n + 1) - 1;
    const std::size_t old_len =
        old_pairs < 1 ? 0 : static_cast<std::size_t>(old.old_block_start(old_pairs + 1) - 1);
    // Old and new blocks share one array at different offsets, so the old ones are first copied
    // aside; moving them in place could overwrite blocks still to be read.
    at_least(se_convrg.pdiat, std::max<std::size_t>(old_len, 1));
    std::copy_n(g.pdiat.begin(), std::min(old_len, g.pdiat.size()), se_convrg.pdiat.begin());
    std::fill_n(g.pdiat.begin(), nt, 0.0);
    for (std::int32_t i = 2; i <= n; ++i) {
        const std::int32_t ofirst = old.old_pair_start(i), oend = old.old_pair_start(i + 1);
        if (oend <= ofirst)
            continue;
        // Relies on partners in ascending order within an atom, in both lists. With old partners
        // 1, 3, 5 and new ones 1, 2, 3, 6, atom 1 matches and the search moves on, 2 is not found
        // and keeps a zero block, 3 matches, and 6 lies beyond 5 and ends the loop.
        const std::int32_t last_old = old.old_pair_partner(oend - 1);
        std::int32_t search = ofirst;
        for (std::int32_t k = bp.pair_start(i); k < bp.pair_start(i + 1); ++k) {
            const std::int32_t j = bp.pair_partner(k);
            if (j > last_old)
                break;
            for (std::int32_t q = search; q < oend; ++q)
                if (old.old_pair_partner(q) == j) {
                    // The new layout gives the length; it fits the old block as long as the
                    // orbital counts of both atoms are unchanged.
                    const std::size_t len =
                        static_cast<std::size_t>(ptr.block_start(k + 1) - ptr.block_start(k));
                    std::copy_n(se_convrg.pdiat.begin() + old.old_block_start(q) - 1, len,
                                g.pdiat.begin() + ptr.block_start(k) - 1);
                    search = q + 1;
                    break;
                }
        }
    }
}

// Predicts the next density from three stored ones by the parabola through equally spaced steps:
// values 1, 4, 9 give 1 - 12 + 27 = 16. Level 0 is the oldest. Where the history is too short, the
// function returns before it changes anything.
void se_dodmxinter() {
    Se_glbmat4& h = se_glbmat4;
    // Fewer than three stored steps (an energy call failed) leave the re-mapped density.
    if (h.filled < 3)
        return;
    Se_glbmat1& g = se_glbmat1;
    const std::size_t nd = ndiag_in_use();
    const Se_history_level* lv = h.level;
    for (int l = 0; l < 3; ++l)
        if (lv[l].pdiag.size() < nd)
            return;
    for (std::size_t k = 0; k < nd; ++k)
        g.pdiag[k] = lv[0].pdiag[k] - 3 * lv[1].pdiag[k] + 3 * lv[2].pdiag[k];
    constexpr double weight[3] = {1.0, -3.0, 3.0};
    const Se_bpairs& bp = se_bpairs;
    const Se_glbmat2& ptr = se_glbmat2;
    const std::int32_t n = se_fulsys.natoms;
    for (std::int32_t i = 2; i <= n; ++i)
        for (std::int32_t k = bp.pair_start(i); k < bp.pair_start(i + 1); ++k) {
            // Each level has its own pair list, so a block is found by its partner atom and not by
            // its pair number.
            const std::int32_t j = bp.pair_partner(k);
            const std::size_t b = static_cast<std::size_t>(ptr.block_start(k) - 1);
            const std::size_t len =
                static_cast<std::size_t>(ptr.block_start(k + 1) - ptr.block_start(k));
            std::fill_n(g.pdiat.begin() + static_cast<std::ptrdiff_t>(b), len, 0.0);
            for (int l = 0; l < 3; ++l) {
                const Se_history_level& L = lv[l];
                // The level was stored for fewer atoms and has no pointers for this one.
                if (static_cast<std::size_t>(i + 1) >= L.pair_start.size())
                    continue;
                for (std::int32_t q = L.pair_start[static_cast<std::size_t>(i)];
                     q < L.pair_start[static_cast<std::size_t>(i + 1)]; ++q)
                    if (L.pair_partner[static_cast<std::size_t>(q)] == j) {
                        const std::size_t ob = static_cast<std::size_t>(
                            L.block_start[static_cast<std::size_t>(q)] - 1);
                        for (std::size_t t = 0; t < len; ++t)
                            g.pdiat[b + t] += weight[l] * L.pdiat[ob + t];
                        break;
                    }
            }
        }
}

// Stores the present density as the newest history level, together with its pair list and block
// pointers, since the list may differ by the time se_dodmxinter reads it.
void se_updatedmxinter() {
    Se_glbmat4& h = se_glbmat4;
    // The two swaps turn levels a, b, c into b, c, a: the oldest moves to the end, where its
    // storage is reused and overwritten.
    std::swap(h.level[0], h.level[1]);
    std::swap(h.level[1], h.level[2]);
    Se_history_level& L = h.level[2];
    const std::int32_t n = se_fulsys.natoms;
    const std::int32_t np = npairs_listed();
    // Slot 0 is unused and n + 1 holds the end pointer. The entry of atom 1 stays 0; the reader
    // starts at atom 2.
    L.pair_start.assign(static_cast<std::size_t>(n + 2), 0);
    for (std::int32_t i = 2; i <= n + 1; ++i)
        L.pair_start[static_cast<std::size_t>(i)] = se_bpairs.pair_start(i);
    L.pair_partner.assign(static_cast<std::size_t>(np + 1), 0);
    L.block_start.assign(static_cast<std::size_t>(np + 2), 0);
    for (std::int32_t k = 1; k <= np; ++k) {
        L.pair_partner[static_cast<std::size_t>(k)] = se_bpairs.pair_partner(k);
        L.block_start[static_cast<std::size_t>(k)] = se_glbmat2.block_start(k);
    }
    L.block_start[static_cast<std::size_t>(np + 1)] = se_glbmat2.block_start(np + 1);
    const std::size_t nd = ndiag_in_use(), nt = ndiat_in_use();
    L.pdiag.assign(se_glbmat1.pdiag.begin(),
                   se_glbmat1.pdiag.begin() + static_cast<std::ptrdiff_t>(nd));
    L.pdiat.assign(se_glbmat1.pdiat.begin(),
                   se_glbmat1.pdiat.begin() + static_cast<std::ptrdiff_t>(nt));
    h.filled = std::min(h.filled + 1, 3);
}

// Lagrange interpolation: each weight is 1 at its own point and 0 at the others. Points (0, 1) and
// (1, 3) at x = 2 have weights -1 and 2, so y = 5. The xa must be distinct, or a divisor becomes
// zero.
void se_polint(const double* xa, const double* ya, int n, double x, double& y) {
    y = 0;
    for (int i = 0; i < n; ++i) {
        double l = 1;
        for (int j = 0; j < n; ++j)
            if (j != i)
                l *= (x - xa[j]) / (xa[i] - xa[j]);
        y += l * ya[i];
    }
}

// Each pass computes the energy of the present density and only then makes the next one, so on
// convergence the returned energies belong to the accepted density. Sets ierror to 1 when se_mosub
// fails or maxit is reached.
void se_doscf(double& eelec, double& ecore, double& etot, std::int32_t& ierror) {
    ierror = 0;
    Se_scfstate& st = se_scfstate;
    Se_glbmat1& g = se_glbmat1;
    const std::int32_t out = se_parproc.iout;
    // Only the first SCF clears the shift; later calls go on with the settings a reset may have
    // left.
    if (st.scf_started == 0) {
        st.doshft = 0;
        st.ashift = 0;
        eelec = 99999;
        etot = 999999;
        st.etold = 999999;
    }
    // iter runs on through a reset, so maxit bounds the total work, while count starts again at 1
    // and steers the shift rules and the damping.
    std::int32_t iter = 1, count = 0, ndiag = 0;
    bool pseudo = false, converged = false;
    // The starting values of 1.0 keep the convergence test from passing before a density step has
    // been measured, for any dpmax below 1.
    double kept_gap = 0, dp = 1.0, absdelta = 1.0;
    const std::size_t nd = ndiag_in_use(), nt = ndiat_in_use();
    at_least(se_convrg.pdiat, std::max<std::size_t>(nt, 1));
    // From the atomic guess the first full steps of divide and conquer can run away where the
    // whole-system SCF converges (villin, or a solvated piece of it: the common level at tens of
    // eV within ten iterations); half steps over the first ten keep it on course. A start from
    // an SCF's density takes full steps.
    constexpr std::int32_t damped_from_guess = 10;
    bool damp_start = se_logic.sub != 0 && st.from_guess != 0;
    while (iter <= se_scfstuff.maxit) {
        std::int32_t ifirst = iter == 1 && st.scf_started == 0 ? 1 : 0;
        // Here etot and st.etold are the energies of the last two passes. A rise from -500 to
        // -498.5 eV with a density change of 0.3 restarts from the atomic guess.
        if (count > 10 && etot > st.etold + 1.0 && absdelta > 0.1) {
            if (se_logic.prtsub != 0)
                units::write_line(out, " resetting density matrix, invoking shift");
            se_initp(0, ierror);
            if (ierror != 0)
                return;
            ifirst = 1;
            count = 1;
            // The flag is set here because from_guess was read only once, before the loop.
            damp_start = se_logic.sub != 0;
            st.doshft = 1;
            // Each reset doubles the shift, with a floor of 10: starting from 0 it becomes 10,
            // then 20, then 40.
            st.ashift = std::max(2 * st.ashift, 10.0);
            eelec = 99999;
            etot = 999999;
        } else {
            ++count;
        }
        if (se_logic.pmeqm != 0)
            se_fockpme(iter, ecore);
        else
            se_fock(iter, ecore);
        st.eeold = eelec;
        st.etold = etot;
        se_escf(eelec);
        etot = ecore + eelec;
        se_debugmsg1f("doscf eelect1 = ", ev_to_kcal * eelec);
        const double dee = eelec - st.eeold;
        if (se_logic.prtsub != 0)
            units::write_line(out, se_iteration_line(iter, count, etot, dee, dp, se_electr.efermi));
        // absdelta is the change made by the previous pass, so the energy just computed already
        // includes that step.
        if (absdelta <= se_opt_d.dpmax) {
            converged = true;
            break;
        }
        const Se_shift_inputs in{
            se_logic.stand != 0, se_logic.fullscf != 0, st.doshft != 0, count, dee, etot, absdelta};
        const Se_shift_gap gap = se_shift_rule(in, pseudo);
        if (gap != Se_shift_gap::none) {
            const double gv = gap == Se_shift_gap::zero       ? 0.0
                              : gap == Se_shift_gap::measured ? measured_gap()
                                                              : kept_gap;
            // Remembered even if no shift follows, because later pseudo steps ask for it as the
            // kept gap.
            kept_gap = gv;
            // Shifts only when ashift is at least the gap: ashift 10 with a gap of 4 gives -3, and
            // with a zero gap -5. se_escf has already run, so the shift cannot enter this pass's
            // energy.
            if (st.ashift >= gv) {
                double shift = 0.5 * (gv - st.ashift);
                se_fshift(ifirst, shift);
            }
        }
        // se_mosub replaces the density, and the old one is needed below for both the change and
        // the mixing.
        std::copy_n(g.pdiag.begin(), nd, se_convrg.pdiag.begin());
        std::copy_n(g.pdiat.begin(), nt, se_convrg.pdiat.begin());
        std::int32_t err = 0;
        se_mosub(ifirst != 0 ? 0 : 1, count, pseudo ? 1 : 0, err);
        ++ndiag;
        se_timings.ndiag = ndiag;
        if (err != 0) {
            ierror = 1;
            return;
        }
        // Keeps the sign of the largest change for the printed line; absdelta serves the tests.
        double delta = 0;
        for (std::size_t k = 0; k < nd; ++k) {
            const double d = g.pdiag[k] - se_convrg.pdiag[k];
            if (std::abs(d) > std::abs(delta))
                delta = d;
        }
        for (std::size_t k = 0; k < nt; ++k) {
            const double d = g.pdiat[k] - se_convrg.pdiat[k];
            if (std::abs(d) > std::abs(delta))
                delta = d;
        }
        dp = delta;
        absdelta = std::abs(delta);
        // Mixes after the change is measured, so a half step does not look closer to convergence
        // than it is: going from 0.4 to 0.6 counts as 0.2 although 0.5 is stored.
        if ((st.doshft != 0 && count == 1) || (damp_start && count <= damped_from_guess)) {
            for (std::size_t k = 0; k < nd; ++k)
                g.pdiag[k] = 0.5 * g.pdiag[k] + 0.5 * se_convrg.pdiag[k];
            for (std::size_t k = 0; k < nt; ++k)
                g.pdiat[k] = 0.5 * g.pdiat[k] + 0.5 * se_convrg.pdiat[k];
        }
        ++iter;
    }
    se_timings.ndiag = ndiag;
    // Advice only: the result stands and ierror stays 0.
    if (converged && se_logic.sub != 0 && !se_fermi_check())
        units::write_line(out, se_dc_advice);
    if (!converged) {
        units::write_line(out, "");
        units::write_line(out, " no convergence in scf calculation");
        units::write(out, "(a,i0,a,es10.3,a,es10.3)",
                     {" -- after ", se_scfstuff.maxit, " iterations the largest density change is ",
                      absdelta, ", dpmax ", se_opt_d.dpmax});
        // Where the common level stood names the subsystem that kept it from settling.
        if (se_logic.sub != 0) {
            se_fermi_check();
            units::write_line(out, se_dc_advice);
        }
        // The last energies are not the SCF's: the call fails, and the force routine starts
        // once more from the fresh guess before it stops the run.
        ierror = 1;
    }
    st.scf_started = 1;
    // The next call starts from an SCF density and takes full steps, unless se_initp sets the flag
    // again with mode 0.
    st.from_guess = 0;
}

// One energy evaluation for the present geometry. On failure hof and nscf are left unchanged.
void se_energy(std::int32_t newsub, double& hof, std::int32_t& ierror) {
    ierror = 0;
    Se_scfstate& st = se_scfstate;
    ++st.nstepd;
    // With divide and conquer each call with newsub set rebuilds the pair data; otherwise only
    // missing pointers cause a build.
    if (newsub != 0 && (se_logic.sub != 0 || se_glbmat2_state.pointers_built == 0)) {
        se_pair_data(ierror);
        if (ierror != 0)
            return;
    }
    // Three earlier calls are needed to fill the history. This must follow se_pair_data, because
    // it writes into the new block layout.
    if (st.nstepd >= 4 && se_logic.ipolyn != 0)
        se_dodmxinter();
    // Summed once and kept, so the atoms must stay the same between calls. Entries with atomic
    // number 0 add nothing.
    if (st.energy_started == 0) {
        double h = 0;
        for (std::int32_t i = 1; i <= se_fulsys.natoms; ++i) {
            const std::int32_t z = atnum(i);
            if (z != 0)
                h += se_param.eheat(z) - ev_to_kcal * se_param.eisol(z);
        }
        st.hfatms = h;
        st.energy_started = 1;
    }
    if (se_logic.pmeqm != 0)
        se_pme_pair_matrices();
    Se_esave& e = se_esave;
    se_doscf(st.eelec, e.ecore, st.etot, ierror);
    e.eelect = st.eelec;
    e.etot = st.etot;
    if (ierror != 0)
        return;
    // The energy relative to the isolated atoms plus their heats of formation: etot -100 eV, eisol
    // summing to -90 eV and eheat to 200 kcal/mol give -30.61 kcal/mol.
    hof = ev_to_kcal * st.etot + st.hfatms;
    ++e.nscf;
}

} // namespace kestro::sebomd
