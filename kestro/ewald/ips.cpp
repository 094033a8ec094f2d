/*
 * Sets up and evaluates the isotropic periodic sum terms that need no neighbour search. ipssys
 * fixes the radius, coefficients and system-wide sums once per system, and must run before the
 * other routines that read them. At each evaluation eexips first lets ipsupdate rescale the system
 * terms to the present volume or pair count, then adds self and excluded-pair terms. The state
 * lives in the namespace variables of the header, where the grid part finds its weights and
 * coefficients too. fipsmdq and the two constants functions serve pair loops elsewhere.
 */
#include "kestro/ewald/ips.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <string>
#include <type_traits>

#include "kestro/core/amoeba_mdin.h"
#include "kestro/core/extra_logical.h"
#include "kestro/core/fatal.h"
#include "kestro/core/lesi.h"
#include "kestro/core/unitcell_rec.h"
#include "kestro/ewald/short_ene.h"
#include "lib/mexit.h"
#include "lib/units.h"

#include "kestro_build_config.h"

namespace kestro::nbips {

namespace {

constexpr double four_pi = 12.566370614359172;

// The pair weights of the direct-space kernels, so that the excluded pairs and the self terms of
// LES copies are weighed as their pairs within the cut-off are. The system sums need none: the
// copies' scaled charges and coefficients add up to the original's over every pair.
using Pair_policy =
    std::conditional_t<build::les, ewald::Les_direct_policy, ewald::Standard_direct_policy>;

// The weights of atoms without LES types (a system set up without them) are 1.
bool weighed(std::int32_t i, std::int32_t j) {
    const auto n = static_cast<std::int64_t>(les::lesi.les_type.size());
    // The indices are 1-based, so i equal to the table size is still inside.
    return build::les && i <= n && j <= n;
}
double lj_weight(std::int32_t i, std::int32_t j) {
    return weighed(i, j) ? Pair_policy::lj_weight(i, j) : 1.0;
}
double elec_weight(std::int32_t i, std::int32_t j) {
    return weighed(i, j) ? Pair_policy::elec_weight(i, j) : 1.0;
}

// The 1-based pair index of type pair (t, t'), or 0 when the pair has no Lennard-Jones entry.
std::int32_t pair_index(const Ips_types& ty, std::int32_t t, std::int32_t u) {
    // With 3 types the pair (2, 3) is read at 3 * 1 + 3 - 1 = 5. Callers test the result for > 0
    // and subtract 1 before they index cn1 or cn2.
    const std::int32_t ic = ty.ico[ty.ntypes * (t - 1) + u - 1];
    return ic > 0 ? ic : 0;
}

[[noreturn]] void allocation_failed(const char* what) {
    alloc_err = 5020;
    fatal_line(std::string(" unable to allocate ") + what);
}

// Reads tipsfin and the radius, so ipssys calls it after both are settled.
void report() {
    const std::string rule = " " + std::string(34, '-');
    const int log = units::run_log;
    units::write_line(log, rule);
    if (teaips != 0 || tvaips != 0) {
        units::write_line(log, " Using 3D-IPS/DFFT algorithm");
        if (tipsfin != 0)
            units::write_line(log, "   An infinite IPS Radius is used");
        else if (raips > 0)
            units::write(log, "(a,f6.2,a)", {"   IPS Radius: ", raips, " A"});
        else
            units::write_line(log, "   IPS Radius is set to the box size");
        if (mipsx < 1)
            units::write(log, "(a,f6.2,a)",
                         {"   FFT dimensions are set based on grid size:", gridips, " A"});
        else
            units::write(log, "(a,3i6)", {"   FFT dimensions:", mipsx, mipsy, mipsz});
        units::write(log, "(a,i4)", {"   FFT b-spline order is:", mipso});
    } else {
        units::write_line(log, " Using 3D-IPS algorithm");
        units::write(log, "(a,f6.2,a)", {"   IPS Radius: ", rips, " A"});
    }
    if (teips != 0)
        units::write_line(log, "   Using IPS for electrostatic energy");
    if (tvips != 0)
        units::write_line(log, "   Using IPS for L-J energy");
    if (amoeba_mdin::iamoeba != 0) {
        units::write_line(log, "   AMOEBA EIPS Parameters: ");
        auto table = [&](const char* name, const auto& t, const char* fmt) {
            std::vector<ffmt::Arg> args{name};
            for (double v : t)
                args.emplace_back(v);
            units::write(log, fmt, args);
        };
        table("AMIPS0: ", amips0, "(a,9f10.4)");
        table("AMIPS1: ", amips1, "(a,8f10.4)");
        table("AMIPS2: ", amips2, "(a,8f10.4)");
        table("AMIPS3: ", amips3, "(a,8f10.4)");
        table("AMIPS4: ", amips4, "(a,8f10.4)");
        table("AMIPS5: ", amips5, "(a,8f10.4)");
    }
    units::write_line(log, rule);
}

} // namespace

// In each family the b entries are the a entries times their power of r, so that b gives r d/dr of
// the polynomial. A change to an a table must be carried into its b table, or forces and energies
// part.
void set_ips_coefficients() {
    // The entries sum to -1, which cancels 1/r at the radius; that is why the shift pipsec can be
    // 0.
    aipse = {-35.0 / 16, 35.0 / 16, -21.0 / 16, 5.0 / 16};
    // Powers 2, 4 and 6 give 2 * 35/16 = 35/8, 4 * -21/16 = -21/4 and 6 * 5/16 = 15/8. They sum to
    // 1 and cancel the slope of 1/r, so the force vanishes at the radius too.
    bipse = {35.0 / 8, -21.0 / 4, 15.0 / 8};
    pipsec = 0;
    pipse0 = aipse[0] - pipsec;
    // Polynomial in (r/rips)^2 for the r^-6 term. The b entries sum to 9/7 - 3/7 + 36/7 = 6,
    // against the -6 from r^-6.
    aipsvc = {7.0 / 16, 9.0 / 14, -3.0 / 28, 6.0 / 7};
    bipsvc = {9.0 / 7, -3.0 / 7, 6.0 * aipsvc[3]};
    // The value of the unshifted function at the radius in units of rips^-6, about 2.8304.
    // Subtracting it makes the pair energy end at zero.
    pipsvcc = 1 + aipsvc[0] + aipsvc[1] + aipsvc[2] + aipsvc[3];
    pipsvc0 = aipsvc[0] - pipsvcc;
    // This polynomial runs in (r/rips)^4, so the b factors are 4, 8 and 12; they sum to 156/13 =
    // 12, against the -12 from r^-12.
    aipsva = {5.0 / 787, 9.0 / 26, -3.0 / 13, 27.0 / 26};
    bipsva = {18.0 / 13, -24.0 / 13, 12.0 * aipsva[3]};
    pipsvac = 1 + aipsva[0] + aipsva[1] + aipsva[2] + aipsva[3];
    pipsva0 = aipsva[0] - pipsvac;
}

// Each table follows from the one before by the factor 2k on entry k, with the constant dropped: 2
// * 105/32 = 105/16 and 4 * -189/64 = -189/16. The amips0 entries sum to -1, so the energy with f
// = 1 vanishes at the radius.
void set_amoeba_coefficients() {
    amips0 = {-315.0 / 128, 105.0 / 32, -189.0 / 64, 45.0 / 32, -35.0 / 128, 0};
    amips1 = {105.0 / 16, -189.0 / 16, 135.0 / 16, -35.0 / 16, 0};
    amips2 = {-189.0 / 8, 135.0 / 4, -105.0 / 8, 0};
    amips3 = {135.0 / 2, -105.0 / 2, 0};
    amips4 = {-105, 0};
    amips5 = {0};
}

// Later steps use earlier ones: the radius feeds the powers, the coefficients feed the system
// energies, and the type sums feed both the energies and the grid weights. x is read just for a
// finite system.
void ipssys(std::int32_t natom, std::int32_t ntb, const double* charge, double cut2,
            const Ips_types& ty, const double* x) {
    // 1-2. Radius and coefficients. AMOEBA's multipoles take its direct-sum cut-off.
    do_ele_ips = 0;
    if (amoeba_mdin::iamoeba != 0) {
        const double cut = amoeba_mdin::ee_dsum_cut;
        if (!(cut > 0) || !std::isfinite(cut))
            fatal_line(" ipssys: ee_dsum_cut must be positive for isotropic periodic sums");
        rips = cut;
        rips2 = cut * cut;
        if (teaips != 0 || teips != 0)
            do_ele_ips = 1;
        set_amoeba_coefficients();
    } else {
        if (!(cut2 > 0) || !std::isfinite(cut2))
            fatal_line(" ipssys: the cut-off must be positive for isotropic periodic sums");
        rips2 = cut2;
        rips = std::sqrt(rips2);
    }
    // A size of 0 makes aipspbc rebuild its kernels, which depend on the radius set here.
    ipssiz = 0;
    set_ips_coefficients();
    rips2r = 1.0 / rips2;
    rips6r = rips2r * rips2r * rips2r;
    rips12r = rips6r * rips6r;
    ripsr = 1.0 / rips;
    eipssnb = eipssel = 0;
    alloc_err = 0;

    // 3-5. Per-type counts and dispersion sums.
    std::vector<double> nsumit, cisum;
    try {
        nsumit.assign(static_cast<std::size_t>(std::max(ty.ntypes, 0)), 0.0);
    } catch (const std::bad_alloc&) {
        allocation_failed("NSUMIT");
    }
    try {
        cisum.assign(nsumit.size(), 0.0);
    } catch (const std::bad_alloc&) {
        allocation_failed("CISUM");
    }
    cgsum = aijsum = cijsum = 0;
    nnbipst = 0;
    for (std::int32_t i = 0; i < natom; ++i) {
        cgsum += charge[i];
        const std::int32_t t = ty.iac[i];
        // The type is used as an index into nsumit below and into cisum later, so it must lie in 1
        // to ntypes.
        if (t > ty.ntypes || t < 1) {
            units::write_line(units::run_log, " problem in IAC!");
            units::write(
                units::run_log, "(a,i0,a,i0,a,i0)",
                {" atom ", i + 1, " has the type index ", t, "; the types are 1 to ", ty.ntypes});
            mexit(6, 1);
        }
        nsumit[t - 1] += 1;
    }
    for (std::int32_t t = 1; t <= ty.ntypes; ++t) {
        const double nt = nsumit[t - 1];
        for (std::int32_t u = t; u <= ty.ntypes; ++u) {
            const double nu = nsumit[u - 1];
            const std::int32_t ic = pair_index(ty, t, u);
            const double a = ic > 0 ? ty.cn1[ic - 1] : 0.0;
            const double b = ic > 0 ? ty.cn2[ic - 1] : 0.0;
            const double w = u == t ? 0.5 : 1.0;
            // Sums over types instead of atoms, self pairs at half weight. Three atoms of one type
            // give 0.5 * 3 * 3 = 4.5 times A, that is three distinct pairs and three halves.
            aijsum += w * nt * nu * a;
            cijsum += w * nt * nu * b;
            // cisum of a type ends as the sum of the dispersion coefficient between one such atom
            // and every atom of the system, itself included.
            cisum[t - 1] += nu * b;
            if (u != t)
                cisum[u - 1] += nt * b;
            // Ordered pairs, widened to 64 bits before the product: 50000 atoms of one type
            // already give 2.5e9. Types with 2 and 3 atoms add 4 + 12 + 9 = 25, the square of 5.
            nnbipst +=
                static_cast<std::int64_t>(nt) * static_cast<std::int64_t>(nu) * (u == t ? 1 : 2);
        }
    }

    // 6-8. System energies.
    double g = 0.5 * cgsum * cgsum;
    // Removes the round-off of a neutral system; a charge sum of 1e-8 gives 5e-17 here.
    if (g < 1e-15)
        g = 0;
    eipssnb = 0;
    if (tvips != 0) {
        // Gives back the shifts that the pair functions subtract, summed over all pairs; ipsupdate
        // later scales this to the share of pairs inside the sphere. When the grid handles
        // dispersion, that part is left to pbc_ips_eng so it is not counted twice.
        eipssnb = aijsum * pipsvac * rips12r;
        if (tvaips == 0)
            eipssnb -= cijsum * pipsvcc * rips6r;
    }
    eipssel = teips != 0 && teaips == 0 ? g * pipsec * ripsr : 0.0;

    // 9. Dispersion weights of the grid part; without dispersion there is nothing to weigh.
    if (teaips != 0 || tvaips != 0) {
        try {
            wnb.assign(static_cast<std::size_t>(natom), 0.0);
        } catch (const std::bad_alloc&) {
            allocation_failed("wnb");
        }
        // The weights make 1/2 (sum of wnb)^2 equal cijsum, so the product of two weights stands
        // in for the pair coefficient with the right total. With one type of coefficient C each
        // weight is sqrt(C). A zero sum leaves the weights at 0 and avoids dividing by it.
        if (cijsum > 0) {
            const double scale = 1.0 / std::sqrt(2.0 * cijsum);
            for (std::int32_t i = 0; i < natom; ++i)
                wnb[i] = cisum[ty.iac[i] - 1] * scale;
        }
    }

    // 10-11. Reference volume or pair count.
    tipsfin = 0;
    // The terms go as 1/V, so V dE/dV is -E.
    virips = -(eipssnb + eipssel);
    // The reference starts as the volume of the IPS sphere, not of the box, so the first ipsupdate
    // multiplies the terms by sphere over box volume.
    vboxips = four_pi / 3.0 * rips2 * rips;
    if (ntb == 0) {
        tipsfin = 1;
        std::int64_t inside = 0;
        for (std::int32_t i = 0; i < natom; ++i)
            for (std::int32_t j = i + 1; j < natom; ++j) {
                const double dx = x[3 * j] - x[3 * i], dy = x[3 * j + 1] - x[3 * i + 1],
                             dz = x[3 * j + 2] - x[3 * i + 2];
                if (dx * dx + dy * dy + dz * dz < rips2)
                    ++inside;
            }
        // Counts as eexips does, 1 for an atom and 2 for a pair, so the first ratio in ipsupdate
        // compares like with like.
        nnbips = natom + 2 * inside;
    }

    // 12. Report.
    if (extra_logical.master != 0) {
        report();
    } else {
        // Ranks other than the master hold zero, which rescaling keeps at zero, so a sum over
        // ranks contains the system terms once.
        eipssnb = eipssel = virips = 0;
        nnbips = 0;
    }
}

// The scaling is relative to the last accepted reference. From a reference of 1000 to a volume of
// 1100 the terms shrink by 0.909 and 1100 becomes the reference.
void ipsupdate(std::int32_t ntb) {
    double ratio = 1.0;
    if (ntb > 0)
        ratio = vboxips / ewald::unitcell.volume;
    else if (nnbipst > 0)
        ratio = static_cast<double>(nnbips) / static_cast<double>(nnbipst);
    // The early return leaves the reference alone, so slow drift adds up until it passes dvbips
    // instead of being lost.
    if (std::abs(ratio - 1.0) <= dvbips) {
        tipsupd = 0;
        return;
    }
    // aipspbc takes this flag as the order to rebuild its kernels for the changed box.
    tipsupd = ntb > 0 ? 1 : 0;
    virips *= ratio;
    eipssnb *= ratio;
    eipssel *= ratio;
    if (ntb > 0)
        vboxips = ewald::unitcell.volume;
    nnbipst = nnbips;
}

void eexips(double& e_vdw, double& e_elec, std::int32_t first, std::int32_t last, std::int32_t ntb,
            std::int32_t ntypes, const std::int32_t* iac, const std::int32_t* ico,
            const std::int32_t* iblo, const std::int32_t* inb, const double* charge,
            const double* cn1, const double* cn2, double* f, const double* x) {
    // Must come before nnbips is cleared below, because a finite system is rescaled by the count
    // of the previous evaluation.
    ipsupdate(ntb);
    virexips = {};
    virexips[0] = virexips[4] = virexips[8] = virips;
    e_vdw = eipssnb;
    e_elec = eipssel;
    nnbips = 0;
    const Ips_types ty{ntypes, iac, ico, cn1, cn2};
    std::int64_t g = 0;
    // inb is one packed list, so the entries of the atoms before first have to be stepped over.
    for (std::int32_t i = 1; i < first; ++i)
        g += iblo[i - 1];
    const bool elec = teips != 0, vdw = tvips != 0;
    for (std::int32_t i = first; i <= last; ++i) {
        ++nnbips;
        const double qi = charge[i - 1];
        // The polynomial part at r = 0, halved because an atom is paired with itself: for a unit
        // charge -35/32 / rips.
        if (elec)
            e_elec += 0.5 * qi * qi * pipse0 * ripsr * elec_weight(i, i);
        const std::int32_t ti = iac[i - 1];
        if (vdw) {
            const std::int32_t ic = pair_index(ty, ti, ti);
            if (ic > 0)
                e_vdw += 0.5 * lj_weight(i, i) *
                         (pipsva0 * cn1[ic - 1] * rips12r - pipsvc0 * cn2[ic - 1] * rips6r);
        }
        const std::int32_t count = iblo[i - 1];
        for (std::int32_t k = 0; k < count; ++k) {
            // Placeholders still take up a place in inb, which is why g advances by the full count
            // after the loop.
            const std::int32_t j = inb[g + k];
            if (j <= 0)
                continue;
            // No periodic image is applied, so excluded partners must be stored in the same image.
            const double d[3] = {x[3 * (j - 1)] - x[3 * (i - 1)],
                                 x[3 * (j - 1) + 1] - x[3 * (i - 1) + 1],
                                 x[3 * (j - 1) + 2] - x[3 * (i - 1) + 2]};
            const double r2 = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
            const double s = r2 * rips2r;
            double de = 0;
            if (elec) {
                const double p = qi * charge[j - 1] * ripsr * elec_weight(i, j);
                // An excluded pair has no 1/r or Lennard-Jones part of its own, but it still meets
                // the surroundings, so just the polynomial and its shift are added.
                e_elec += (aipse[0] + s * (aipse[1] + s * (aipse[2] + s * aipse[3])) - pipsec) * p;
                // de is -(dE/dr) / r, so de * d is the force on j, d pointing from i to j.
                de = -s * (bipse[0] + s * (bipse[1] + s * bipse[2])) * p / r2;
            }
            if (vdw) {
                const std::int32_t ic = pair_index(ty, ti, iac[j - 1]);
                if (ic > 0) {
                    const double w = lj_weight(i, j);
                    const double q = w * cn1[ic - 1] * rips12r, sb = w * cn2[ic - 1] * rips6r;
                    // The repulsive polynomial runs in s squared, the dispersion one in s.
                    const double t = s * s;
                    e_vdw +=
                        (aipsva[0] + t * (aipsva[1] + t * (aipsva[2] + t * aipsva[3])) - pipsvac) *
                            q -
                        (aipsvc[0] + s * (aipsvc[1] + s * (aipsvc[2] + s * aipsvc[3])) - pipsvcc) *
                            sb;
                    de -= (t * (bipsva[0] + t * (bipsva[1] + t * bipsva[2])) * q -
                           s * (bipsvc[0] + s * (bipsvc[1] + s * bipsvc[2])) * sb) /
                          r2;
                }
            }
            for (int a = 0; a < 3; ++a) {
                f[3 * (j - 1) + a] += de * d[a];
                f[3 * (i - 1) + a] -= de * d[a];
                for (int b = 0; b < 3; ++b)
                    virexips[3 * b + a] -= de * d[a] * d[b];
            }
            nnbips += 2;
        }
        g += count;
    }
}

// The limits at r = 0 of the polynomial part alone, without the f/r term; each derivative brings a
// further 1/rips^2. fipsmdq divides by r and cannot serve here.
void fipsmdq0(double& e0, double& e1, double& e2) {
    e0 = amips0[0] * ripsr;
    e1 = amips1[0] * ripsr * ripsr * ripsr;
    e2 = amips2[0] * ripsr * ripsr * ripsr * ripsr * ripsr;
}

// r must not be zero. The factors -1, 3, -15, 105 and -945 come from differentiating 1/r again and
// again by 1/r d/dr, with f held constant.
void fipsmdq(double r, double f, double& e0, double& e1, double& e2, double& e3, double& e4,
             double& e5) {
    const double u = r * ripsr, s = u * u;
    auto poly = [s](const auto& c) {
        double p = 0;
        for (std::size_t k = c.size(); k-- > 0;)
            p = p * s + c[k];
        return p;
    };
    const double u2 = s, u3 = u * u2, u5 = u3 * u2, u7 = u5 * u2, u9 = u7 * u2, u11 = u9 * u2;
    const double r2 = r * r, r3 = r2 * r, r5 = r3 * r2, r7 = r5 * r2, r9 = r7 * r2, r11 = r9 * r2;
    e0 = (f + u * poly(amips0)) / r;
    e1 = (u3 * poly(amips1) - f) / r3;
    e2 = (u5 * poly(amips2) + 3 * f) / r5;
    e3 = (u7 * poly(amips3) - 15 * f) / r7;
    e4 = (u9 * poly(amips4) + 105 * f) / r9;
    e5 = (u11 * amips5[0] - 945 * f) / r11;
}

// Copies the present values, so it has to be called after ipssys has set them; a copy does not
// follow a later set-up.
ewald::Ips_elec_constants elec_constants() {
    ewald::Ips_elec_constants c;
    c.ripsr = ripsr;
    c.rips2r = rips2r;
    std::copy(aipse.begin(), aipse.end(), c.aipse);
    std::copy(bipse.begin(), bipse.end(), c.bipse);
    c.pipsec = pipsec;
    return c;
}

// A copy like elec_constants. It carries rips2 itself where the other carries its inverse.
ewald::Ips_vdw_constants vdw_constants() {
    ewald::Ips_vdw_constants c;
    c.rips2 = rips2;
    c.rips6r = rips6r;
    c.rips12r = rips12r;
    std::copy(aipsva.begin(), aipsva.end(), c.aipsva);
    std::copy(bipsva.begin(), bipsva.end(), c.bipsva);
    c.pipsvac = pipsvac;
    std::copy(aipsvc.begin(), aipsvc.end(), c.aipsvc);
    std::copy(bipsvc.begin(), bipsvc.end(), c.bipsvc);
    c.pipsvcc = pipsvcc;
    return c;
}

} // namespace kestro::nbips
