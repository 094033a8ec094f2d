/*
 * Works out per-atom charges from the density matrices in se_glbmat1 and leaves them in the charge
 * sets of se_xyzcrd. The plain route subtracts diagonal density from the core charge. The CM1
 * route starts from the same numbers, squares the pair blocks into bond orders, shifts charge
 * between bonded atoms in proportion to them, and then differentiates the result with respect to
 * the density. Its later passes reuse the bond orders, their sums and the per-atom factors of the
 * earlier ones, so the pass order matters. The pair list and block pointers must already match the
 * density.
 */
#include "sebomd/se_pme_charges.h"

#include <algorithm>
#include <vector>

#include "sebomd/se_pairlist.h"
#include "sebomd/se_params.h"
#include "sebomd/se_records.h"

namespace kestro::sebomd {
namespace {

std::int32_t atnum(std::int32_t atom) {
    return se_fulsys.atnum[static_cast<std::size_t>(atom - 1)];
}
int natorb_z(std::int32_t z) {
    return se_elemnt().natorb[static_cast<std::size_t>(z)];
}
// Sets count from 0 and atoms from 1. With maxatm = 100, set 1 of atom 3 is element 102; the
// stride is the capacity maxatm, not natoms.
double& charge_set(int set, std::int32_t atom) {
    return se_xyzcrd.chgs[static_cast<std::size_t>(set * maxatm + atom - 1)];
}

// Hydrogen bonded to an atom of element z.
double hydrogen_parameter(std::int32_t z) {
    switch (z) {
    case 7:
        return 0.1854;
    case 8:
        return 0.1434;
    case 14:
        return -0.1004;
    default:
        return 0.0;
    }
}

struct Cm1_cd {
    double c = 0, d = 0;
};
Cm1_cd cm1_parameters(std::int32_t z) {
    switch (z) {
    case 7:
        return {0.0, -0.0909};
    case 8:
        return {0.0, -0.0449};
    case 9:
        return {0.3381, 0.0148};
    case 16:
        return {-0.0834, -0.0848};
    case 17:
        return {-0.108, -0.1168};
    case 35:
        return {-0.0116, -0.0338};
    case 53:
        return {-0.3213, -0.0636};
    default:
        return {};
    }
}

// Core charge minus the diagonal of the atom's density block.
double mulliken(std::int32_t i) {
    const std::int32_t z = atnum(i);
    const int m = natorb_z(z);
    // The block is a packed lower triangle, so diagonal element mu sits at mu(mu+1)/2 - 1: offsets
    // 0, 2, 5 and 9 for four orbitals.
    const double* p = &se_glbmat1.pdiag[static_cast<std::size_t>(se_glbmat2.diag_start(i) - 1)];
    double q = se_elemnt().zcore[static_cast<std::size_t>(z)];
    for (int mu = 1; mu <= m; ++mu)
        q -= p[mu * (mu + 1) / 2 - 1];
    return q;
}

// The entry after the last atom closes the list, so one less than it is the last pair position.
// Below two atoms there are no pairs and the list is not read.
std::int32_t listed_pairs() {
    const std::int32_t n = se_fulsys.natoms;
    return n < 2 ? 0 : se_bpairs.pair_start(n + 1) - 1;
}

// Sum of the squares of a listed pair's density block.
double block_bond_order(std::int32_t pair, int len) {
    const double* p = &se_glbmat1.pdiat[static_cast<std::size_t>(se_glbmat2.block_start(pair) - 1)];
    double b = 0;
    for (int e = 0; e < len; ++e)
        b += p[e] * p[e];
    return b;
}

} // namespace

// The order of the elements matters: (1, 8) gives 0.1434, while (8, 1) gives 0.
void se_pme_getdhk(std::int32_t za, std::int32_t zb, double& d) {
    d = za == 1 ? hydrogen_parameter(zb) : 0.0;
}

void se_pme_getcm1p(std::int32_t za, std::int32_t j, std::int32_t zb, double& acc,
                    const double* bvec) {
    if (za == 1)
        acc += hydrogen_parameter(zb) * bvec[j - 1];
}

void se_pme_mulliken(double* q) {
    for (std::int32_t i = 1; i <= se_fulsys.natoms; ++i)
        if (atnum(i) != 0)
            q[i - 1] = mulliken(i);
}

void se_pme_calcchg() {
    for (std::int32_t i = 1; i <= se_fulsys.natoms; ++i) {
        if (atnum(i) == 0)
            continue;
        const double q = mulliken(i);
        for (int set = 0; set < 3; ++set)
            charge_set(set, i) = q;
    }
}

// Moves charge without changing the total, provided bsum is the sum of bvec and bvec[i - 1] is 0.
// With bsum = 1.5 and dprime = 0.1, atom i gains 0.15 and its partners together lose 0.15.
void se_pme_calccm1p(std::int32_t i, std::int32_t z, double dsum, double bsum, const double* bvec,
                     double& c, double& dprime) {
    const Cm1_cd p = cm1_parameters(z);
    c = p.c;
    // Reads the first set, which stays at the uncorrected charges, so the result does not depend
    // on the order in which atoms are processed.
    dprime = p.c * charge_set(0, i) + p.d + dsum;
    charge_set(1, i) += bsum * dprime;
    for (std::int32_t j = 1; j <= se_fulsys.natoms; ++j)
        charge_set(1, j) -= dprime * bvec[j - 1];
}

void se_pme_calccm1() {
    const std::int32_t n = se_fulsys.natoms;
    Se_glbmat1& g = se_glbmat1;
    const Se_glbmat2& ptr = se_glbmat2;
    const Se_bpairs& bp = se_bpairs;
    if (n < 1)
        return;
    const std::int32_t npairs = listed_pairs();
    const std::size_t ndiag = static_cast<std::size_t>(ptr.diag_start(n + 1) - 1);
    const std::size_t ndiat =
        npairs < 1 ? 0 : static_cast<std::size_t>(ptr.block_start(npairs + 1) - 1);
    // The arrays only grow and keep at least one element, so they may be longer than the current
    // layout; just the part in use is zeroed below.
    for (auto* v : {&g.xdiag, &g.a1, &g.a2}) {
        const std::size_t need = std::max<std::size_t>(v == &g.xdiag ? ndiag : ndiat, 1);
        if (v->size() < need)
            v->resize(need);
    }
    std::fill_n(g.xdiag.begin(), ndiag, 0.0);
    std::fill_n(g.a1.begin(), ndiat, 0.0);
    std::fill_n(g.a2.begin(), ndiat, 0.0);
    if (g.bond_order.size() < static_cast<std::size_t>(npairs) + 1)
        g.bond_order.resize(static_cast<std::size_t>(npairs) + 1);
    // Pairs skipped below because an atom has number 0 keep this zero, and so do entries left over
    // from a longer list. Index 0 is never a pair.
    std::fill(g.bond_order.begin(), g.bond_order.end(), 0.0);

    for (std::int32_t i = 1; i <= n; ++i)
        if (atnum(i) != 0)
            charge_set(0, i) = charge_set(1, i) = mulliken(i);

    // Bond orders of the listed pairs, by pair position.
    for (std::int32_t i = 2; i <= n; ++i) {
        const std::int32_t zi = atnum(i);
        for (std::int32_t k = bp.pair_start(i); k < bp.pair_start(i + 1); ++k) {
            const std::int32_t j = bp.pair_partner(k);
            if (zi == 0 || atnum(j) == 0)
                continue;
            g.bond_order[static_cast<std::size_t>(k)] =
                block_bond_order(k, natorb_z(zi) * natorb_z(atnum(j)));
        }
    }

    std::vector<double> bvec(static_cast<std::size_t>(n)), bsum(static_cast<std::size_t>(n)),
        cval(static_cast<std::size_t>(n)), dprime(static_cast<std::size_t>(n));
    // Needs the bond orders of all pairs. Each pass adds to the second set of atom i and of its
    // partners, so that set is final only after the last atom.
    for (std::int32_t i = 1; i <= n; ++i) {
        const std::int32_t zi = atnum(i);
        if (zi == 0)
            continue;
        std::fill(bvec.begin(), bvec.end(), 0.0);
        double b = 0, dsum = 0;
        for (std::int32_t j = 1; j <= n; ++j) {
            if (j == i || atnum(j) == 0)
                continue;
            std::int32_t k = 0;
            // Pairs are stored under the larger index, hence max before min. A k still 0 means no
            // listed pair, which counts as bond order 0.
            se_ijfind(npairs, std::max(i, j), std::min(i, j), k);
            const double bij = k != 0 ? g.bond_order[static_cast<std::size_t>(k)] : 0.0;
            bvec[static_cast<std::size_t>(j - 1)] = bij;
            b += bij;
            if (zi == 1)
                dsum += hydrogen_parameter(atnum(j)) * bij;
        }
        const std::size_t a = static_cast<std::size_t>(i - 1);
        se_pme_calccm1p(i, zi, dsum, b, bvec.data(), cval[a], dprime[a]);
        bsum[a] = b;
    }

    // Derivatives of q_i with respect to its own diagonal density elements.
    for (std::int32_t i = 1; i <= n; ++i) {
        if (atnum(i) == 0)
            continue;
        const std::size_t a = static_cast<std::size_t>(i - 1);
        double* x = &g.xdiag[static_cast<std::size_t>(ptr.diag_start(i) - 1)];
        // The charge depends on a diagonal element directly (-1) and through c times the Mulliken
        // charge, scaled by the bond order sum. Fluorine with c = 0.3381 and a sum of 1 gives
        // -1.3381. Off-diagonal elements do not enter the charge and stay zero.
        for (int mu = 1; mu <= natorb_z(atnum(i)); ++mu)
            x[mu * (mu + 1) / 2 - 1] = -1.0 - bsum[a] * cval[a];
    }

    // Half the derivatives of q_i and q_j with respect to each element of a pair's block.
    for (std::int32_t i = 2; i <= n; ++i) {
        const std::int32_t zi = atnum(i);
        if (zi == 0)
            continue;
        for (std::int32_t k = bp.pair_start(i); k < bp.pair_start(i + 1); ++k) {
            const std::int32_t j = bp.pair_partner(k), zj = atnum(j);
            if (zj == 0)
                continue;
            // At most one of the two is nonzero. If both atoms are hydrogen the first branch is
            // taken, and the parameter is 0 anyway.
            double fi = 0, fj = 0;
            if (zi == 1)
                fi = hydrogen_parameter(zj);
            else if (zj == 1)
                fj = hydrogen_parameter(zi);
            const double bo = g.bond_order[static_cast<std::size_t>(k)];
            const std::size_t ai = static_cast<std::size_t>(i - 1),
                              aj = static_cast<std::size_t>(j - 1);
            // Derivative of q_i with respect to this pair's bond order. The factor dprime of a
            // hydrogen itself contains the bond order, which adds the fi and fj terms. For H (i)
            // bonded only to O with bond order 0.9, the extra term is 0.1434 * 0.9 = 0.129 here
            // and -0.129 in cj; with further bonds the two no longer cancel, as other partners
            // take the rest.
            const double ci = dprime[ai] - dprime[aj] + fi * bsum[ai] - fj * bo;
            const double cj = dprime[aj] - dprime[ai] + fj * bsum[aj] - fi * bo;
            const std::size_t b = static_cast<std::size_t>(ptr.block_start(k) - 1);
            const int len = natorb_z(zi) * natorb_z(zj);
            for (int e = 0; e < len; ++e) {
                // The bond order is a sum of squares, so its derivative is 2p; leaving out the 2
                // gives the stored half.
                const double p = g.pdiat[b + static_cast<std::size_t>(e)];
                g.a1[b + static_cast<std::size_t>(e)] = p * ci;
                g.a2[b + static_cast<std::size_t>(e)] = p * cj;
            }
        }
    }
}

} // namespace kestro::sebomd
