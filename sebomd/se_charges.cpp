/*
 * Turns the density matrix held in the shared se_ records into three sets of atomic charges, and
 * the first of these into atomic and molecular dipoles. se_atmchg starts from the diagonal blocks,
 * then reads the pair blocks through bond_index and shifts charge between partners with the
 * coefficient tables. se_dipole reads the charges back from se_xyzcrd, so se_atmchg has to run
 * first for the same density. Atoms are numbered from 1 throughout, while the record arrays start
 * at 0.
 */
#include "sebomd/se_charges.h"

#include <array>
#include <cmath>
#include <vector>

#include "kestro/core/fatal.h"
#include "lib/units.h"
#include "sebomd/se_pairlist.h"
#include "sebomd/se_params.h"
#include "sebomd/se_records.h"

namespace kestro::sebomd {
namespace {

// The model parameters are single-precision constants, widened.
constexpr double sp(float v) {
    return static_cast<double>(v);
}

std::int32_t atnum(std::int32_t atom) {
    return se_fulsys.atnum[static_cast<std::size_t>(atom - 1)];
}

// The sets lie one after another, maxatm entries apart: set 0 is Mulliken, 1 CM1 and 2 CM2. Atom 3
// of set 1 is entry maxatm + 2.
double& charge_set(int set, std::int32_t atom) {
    return se_xyzcrd.chgs[static_cast<std::size_t>(set * maxatm + atom - 1)];
}

// B_kk' of atoms k != k': the sum of the squared elements of the pair's density block, 0 for a
// pair outside the pair list.
double bond_index(std::int32_t k, std::int32_t kp) {
    // The lookup takes the larger atom number first, so both argument orders reach the same block
    // and the index is symmetric.
    const std::int32_t i = std::max(k, kp), j = std::min(k, kp);
    const std::int32_t n = se_fulsys.natoms;
    // pair_start(n + 1) is one past the last pair of atom n, which makes this the length of the
    // whole list.
    const std::int32_t npairs = se_bpairs.pair_start(n + 1) - 1;
    if (npairs < 1)
        return 0.0;
    std::int32_t pos = 0;
    se_ijfind(npairs, i, j, pos);
    if (pos == 0)
        return 0.0;
    const Se_elemnt& el = se_elemnt();
    const int ni = el.natorb[static_cast<std::size_t>(atnum(i))];
    const int nj = el.natorb[static_cast<std::size_t>(atnum(j))];
    const double* p = &se_glbmat1.pdiat[static_cast<std::size_t>(se_glbmat2.block_start(pos) - 1)];
    double b = 0;
    // The block holds ni * nj consecutive elements, 16 for two four-orbital atoms, so the sum
    // needs no row or column order.
    for (int m = 0; m < ni * nj; ++m)
        b += p[m] * p[m];
    return b;
}

} // namespace

// Elements without a row get zeros and so have no element term of their own. Nitrogen, for
// example, has only c under AM1 (0.3846) and only d under PM3 (-0.0909).
Cm1_element cm1_element(bool am1, std::int32_t z) {
    struct Row {
        std::int32_t z;
        float ca, da, cp, dp;
    };
    static constexpr Row rows[] = {
        {7, 0.3846F, 0.0F, 0.0F, -0.0909F},          {8, 0.0F, -0.0283F, 0.0F, -0.0449F},
        {9, 0.1468F, 0.0399F, 0.3381F, 0.0148F},     {16, -0.1311F, -0.0956F, -0.0834F, -0.0848F},
        {17, 0.0405F, -0.0276F, -0.1080F, -0.1168F}, {35, 0.1761F, -0.0802F, -0.0116F, -0.0338F},
        {53, 0.2380F, -0.1819F, -0.3213F, -0.0636F},
    };
    for (const Row& r : rows)
        if (r.z == z)
            return am1 ? Cm1_element{sp(r.ca), sp(r.da)} : Cm1_element{sp(r.cp), sp(r.dp)};
    return {};
}

double cm1_hydrogen(bool am1, std::int32_t z) {
    switch (z) {
    case 7:
        return am1 ? sp(0.0850F) : sp(0.1854F);
    case 8:
        return am1 ? sp(0.1447F) : sp(0.1434F);
    case 14:
        return am1 ? sp(0.0640F) : sp(-0.1004F);
    default:
        return 0.0;
    }
}

// Rows are keyed with the lower atomic number first; a reversed pair finds no row and gets zeros,
// which is why se_atmchg passes min and max.
Cm2_pair cm2_pair(bool am1, std::int32_t zlo, std::int32_t zhi) {
    struct Row {
        std::int32_t zlo, zhi;
        float da, ca, dp, cp;
    };
    static constexpr Row rows[] = {
        {1, 6, 0.0F, -0.020F, 0.0F, 0.003F},     {1, 7, 0.0F, 0.207F, 0.0F, 0.274F},
        {1, 8, 0.0F, 0.177F, 0.0F, 0.185F},      {1, 14, 0.0F, -0.083F, 0.0F, -0.021F},
        {1, 15, 0.103F, 0.0F, 0.253F, 0.0F},     {1, 16, 0.0F, 0.038F, 0.0F, 0.089F},
        {6, 7, 0.086F, 0.008F, 0.156F, -0.022F}, {6, 8, 0.016F, 0.026F, 0.016F, 0.025F},
        {6, 9, 0.019F, 0.0F, 0.025F, 0.0F},      {6, 14, 0.0F, 0.062F, 0.0F, -0.107F},
        {6, 15, -0.019F, 0.0F, 0.082F, 0.0F},    {6, 16, 0.171F, -0.059F, 0.112F, -0.033F},
        {6, 17, 0.027F, 0.0F, 0.117F, 0.0F},     {6, 35, 0.081F, 0.0F, 0.040F, 0.0F},
        {6, 53, 0.147F, 0.0F, -0.032F, 0.0F},    {7, 8, 0.134F, -0.197F, -0.043F, -0.030F},
        {8, 15, 0.088F, 0.0F, 0.181F, 0.0F},     {8, 16, 0.0F, 0.0F, 0.056F, 0.0F},
        {9, 15, 0.252F, 0.0F, 0.244F, 0.0F},     {15, 16, -0.080F, 0.0F, -0.087F, 0.0F},
    };
    for (const Row& r : rows)
        if (r.zlo == zlo && r.zhi == zhi)
            return am1 ? Cm2_pair{sp(r.da), sp(r.ca)} : Cm2_pair{sp(r.dp), sp(r.cp)};
    return {};
}

void se_atmchg() {
    const std::int32_t n = se_fulsys.natoms;
    const Se_elemnt& el = se_elemnt();
    const std::vector<double>& pdiag = se_glbmat1.pdiag;
    for (std::int32_t k = 1; k <= n; ++k) {
        const std::int32_t z = atnum(k);
        if (z == 0)
            continue;
        const int m = el.natorb[static_cast<std::size_t>(z)];
        const std::size_t d = static_cast<std::size_t>(se_glbmat2.diag_start(k) - 1);
        double q = el.zcore[static_cast<std::size_t>(z)];
        // The diagonal block is a packed lower triangle, so orbital mu has its diagonal element at
        // offset mu(mu+1)/2 - 1: 0, 2, 5 and 9 for four orbitals.
        for (int mu = 1; mu <= m; ++mu)
            q -= pdiag[d + static_cast<std::size_t>(mu * (mu + 1) / 2 - 1)];
        // Every set starts from the Mulliken charge. The corrections below are added on top, and
        // without AM1 or PM3 the three sets stay equal.
        for (int set = 0; set < 3; ++set)
            charge_set(set, k) = q;
    }
    const bool am1 = se_logic.am1 != 0;
    if (!am1 && se_logic.pm3 == 0)
        return;
    std::vector<double> bonds(static_cast<std::size_t>(n) + 1);
    for (std::int32_t k = 1; k <= n; ++k) {
        const std::int32_t z = atnum(k);
        if (z == 0)
            continue;
        double hterm = 0, tsum = 0, no_term = 0, os_term = 0, bk = 0;
        for (std::int32_t kp = 1; kp <= n; ++kp) {
            // The array is reused for each k. Clearing the entry before the skip keeps a value of
            // the previous k out of the subtraction loop below.
            bonds[static_cast<std::size_t>(kp)] = 0;
            const std::int32_t zp = atnum(kp);
            if (kp == k || zp == 0)
                continue;
            const double b = bond_index(k, kp);
            bonds[static_cast<std::size_t>(kp)] = b;
            bk += b;
            if (z == 1)
                hterm += cm1_hydrogen(am1, zp) * b;
            // A smooth switch that counts carbons bound to nitrogen by a near-triple bond: about 0
            // at b = 1, 0.5 at b = 2.3 and about 1 at b = 3.
            if (am1 && z == 7 && zp == 6)
                tsum += 0.5 * std::tanh(10.0 * (b - 2.3)) + 0.5;
            if (am1 && z == 7 && zp == 8)
                no_term += -0.063 * b;
            if (am1 && z == 8 && zp == 16)
                os_term += -0.060 * b;
            if (z != zp) {
                const Cm2_pair t = cm2_pair(am1, std::min(z, zp), std::max(z, zp));
                // Each pair is met twice, once from either side, and only atom k is changed, so
                // the opposite signs conserve the total charge. AM1 carbon and oxygen at b = 2
                // give 0.016 * 2 + 0.026 * 4 = 0.136, added to carbon and taken from oxygen.
                const double term = t.d * b + t.c * b * b;
                charge_set(2, k) += z < zp ? term : -term;
            }
        }
        const Cm1_element cd = cm1_element(am1, z);
        double c = cd.c, shift = cd.d + hterm;
        if (am1 && z == 7) {
            // With one near-triple bond to carbon tsum is about 1, which all but cancels the
            // nitrogen coefficient 0.3846 and leaves a shift of about -0.088.
            c -= 0.3846 * tsum;
            shift += -0.088 * tsum + no_term;
        }
        if (am1 && z == 8)
            shift += os_term;
        // Reads the Mulliken set, which this loop never changes, so the result does not depend on
        // the order of the atoms.
        const double dq = c * charge_set(0, k) + shift;
        // Atom k gains dq per unit of bond index and each partner loses its own share, which
        // conserves the total. With indices 1 and 2 and dq = 0.01, k gains 0.03 and the partners
        // lose 0.01 and 0.02.
        charge_set(1, k) += bk * dq;
        for (std::int32_t kp = 1; kp <= n; ++kp)
            charge_set(1, kp) -= bonds[static_cast<std::size_t>(kp)] * dq;
    }
}

void se_dipole() {
    const Se_logic& l = se_logic;
    if (l.mndo == 0 && l.am1 == 0 && l.pm3 == 0 && l.rm1 == 0 && l.am1dphot == 0 &&
        l.pm3pddg == 0 && l.am1dcb1 == 0) {
        fatal_line("Error in dipole: no semiempirical method!");
    }
    const std::int32_t n = se_fulsys.natoms;
    const Se_elemnt& el = se_elemnt();
    const Se_param& prm = se_param;
    const auto& x = se_xyzcrd.xyz;
    auto& mu = se_xyzcrd.dipole;
    double total[3] = {0, 0, 0};
    for (std::int32_t k = 1; k <= n; ++k)
        for (std::size_t c = 0; c < 3; ++c) {
            const std::size_t at = static_cast<std::size_t>(3 * (k - 1)) + c;
            mu[at] = 4.803 * charge_set(0, k) * x[at];
            total[c] += mu[at];
        }
    for (std::int32_t k = 1; k <= n; ++k) {
        const std::int32_t z = atnum(k);
        // Hydrogen and other s-only atoms have no s-p term.
        if (z == 0 || el.natorb[static_cast<std::size_t>(z)] < 4)
            continue;
        const double nq = el.nqn[static_cast<std::size_t>(z)];
        const double zs = prm.zeta(1, z), zp = prm.zeta(2, z);
        // Depends on the element alone and is symmetric in the two exponents. For nq = 2 the
        // powers are 2^5, (zs * zp)^2.5 and (zs + zp)^6.
        const double hyb = (2 * nq + 1) * 5.0832 * std::pow(2.0, 2 * nq + 1) / std::sqrt(3.0) *
                           std::pow(zs * zp, nq + 0.5) / std::pow(zs + zp, 2 * nq + 2);
        const double* p = &se_glbmat1.pdiag[static_cast<std::size_t>(se_glbmat2.diag_start(k) - 1)];
        // In the packed triangle the first column of rows 2, 3 and 4 sits at offsets 1, 3 and 6:
        // the s orbital with each of the three p orbitals, in x, y, z order.
        const double psp[3] = {p[1], p[3], p[6]};
        for (std::size_t c = 0; c < 3; ++c) {
            mu[static_cast<std::size_t>(3 * (k - 1)) + c] -= hyb * psp[c];
            total[c] -= hyb * psp[c];
        }
    }
    // The atomic contributions are already stored here; the total serves the printed line alone.
    if (l.prtsub == 0)
        return;
    const double size = std::sqrt(total[0] * total[0] + total[1] * total[1] + total[2] * total[2]);
    units::write(6, "(/,a,f12.6,a,f12.6,a,f12.6,a,f12.6,/)",
                 {" DIPOLE Total=", size, " X=", total[0], " Y=", total[1], " Z=", total[2]});
}

} // namespace kestro::sebomd
