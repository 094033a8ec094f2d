/*
 * Forms the two-centre terms of one atom pair in a fixed order: orbital check, clearing, overlaps
 * scaled to resonance terms, repulsion integrals, electron-core attractions and core-core energy.
 * Both public pair entries run through one routine, where a null derivative pointer selects the
 * energy-only path. The attractions and the core-core energy are read out of the repulsion block,
 * so that block has to be formed before them. Parameters travel inside the atom groups, while the
 * Gaussian terms are chosen by global model switches read at each call.
 */
#include "sebomd/se_diatomic.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

#include "lib/mexit.h"
#include "lib/units.h"
#include "sebomd/se_overlap.h"
#include "sebomd/se_params.h"
#include "sebomd/se_records.h"
#include "sebomd/se_repulsion.h"

namespace kestro::sebomd {
namespace {

// Orbital pair number of packed position k (lower triangle over s, px, py, pz).
constexpr int irepul[10] = {1, 2, 5, 3, 6, 8, 4, 7, 9, 10};

void check_atom(const Diatomic_atom& x) {
    if (x.norbs >= 0 && x.norbs <= 4 && x.z >= 0 && x.z <= nelem)
        return;
    units::write_line(6, "");
    units::write(6,
                 "(' ERROR: ATOM ',i6,' (ATOMIC NUMBER =',i4,') HAS ',i4,"
                 "' VALENCE ORBITALS; THE DIATOMIC BLOCKS TAKE 0 TO 4 ORBITALS OF ELEMENTS 0 TO "
                 "83')",
                 {x.index, x.z, x.norbs});
    mexit(6, 1);
}

// The slot starts empty, and diatomic() takes an empty slot to mean se_overlp.
Overlap_block_fn& overlap_block() {
    static Overlap_block_fn fn;
    return fn;
}

Sto_atom sto(const Diatomic_atom& x) {
    Sto_atom s;
    s.z = x.z;
    s.norbs = x.norbs;
    s.nqn = x.nqn;
    std::copy_n(x.zeta, 3, s.zeta);
    std::copy_n(x.xyz, 3, s.xyz);
    return s;
}

Multipole_atom multipoles(const Diatomic_atom& x) {
    Multipole_atom m;
    m.z = x.z;
    m.norbs = std::max(x.norbs, 1); // an atom without orbitals counts as an s atom
    std::copy_n(x.addterm, 3, m.addterm);
    std::copy_n(x.dd, 2, m.dd);
    std::copy_n(x.xyz, 3, m.xyz);
    return m;
}

// Maps an orbital number counted from 1 to its shell: 1 is s, 2 to 4 are p, anything higher is d.
double beta_of(const Diatomic_atom& x, int mu) {
    return x.beta[mu == 1 ? 0 : mu <= 4 ? 1 : 2];
}

// Gaussian terms per atom of the Hamiltonian switched on (0: MNDO), in the switches' order.
int gaussian_terms() {
    const Se_logic& l = se_logic;
    // The four-term switches are tested first, so a run with both pm3 and pm3pddg set gets 4
    // terms, not 2.
    if (l.am1 != 0 || l.rm1 != 0 || l.am1dphot != 0 || l.am1dcb1 != 0 || l.pm3pddg != 0)
        return 4;
    return l.pm3 != 0 ? 2 : 0;
}

// The core-core energy (eV) and its derivative with respect to R (eV/A) from gamma = (ss|ss) and
// its R-derivative.
struct Core_core {
    double e = 0, de = 0;
};

Core_core core_core(const Diatomic_atom& a, const Diatomic_atom& b, double R, double gamma,
                    double dgamma) {
    const double cc = a.core * b.core;
    // Exponentials with an exponent past 25 (below about 1.4e-11) are dropped. With alpha = 2.5
    // that happens beyond R = 10, and the derivatives vanish at the same point because they are
    // built from these values.
    const auto expo = [R](double alpha) { return alpha * R <= 25.0 ? std::exp(-alpha * R) : 0.0; };
    const double ea = expo(a.alpha), eb = expo(b.alpha);
    const double dea = -a.alpha * ea, deb = -b.alpha * eb;
    double f = 0, df = 0;
    const int zlo = std::min(a.z, b.z), zhi = std::max(a.z, b.z);
    // N-H and O-H pairs multiply the heavy atom's exponential by R. Exactly one atom is hydrogen
    // here, so a.z != 1 is enough to find the heavy one; for a = H, b = O, f is 1 + R eb + ea.
    if (zlo == 1 && (zhi == 7 || zhi == 8)) {
        const bool a_heavy = a.z != 1;
        const double ex = a_heavy ? ea : eb, eh = a_heavy ? eb : ea;
        const double dex = a_heavy ? dea : deb, deh = a_heavy ? deb : dea;
        f = 1 + R * ex + eh;
        df = ex + R * dex + deh;
    } else {
        f = 1 + ea + eb;
        df = dea + deb;
    }
    Core_core c{f * gamma * cc, cc * (df * gamma + f * dgamma)};
    const int terms = gaussian_terms();
    if (terms == 0)
        return c;
    double g = 0, dg = 0;
    for (const Diatomic_atom* x : {&a, &b}) {
        // An atom without orbitals adds no Gaussians, though its core charge still counts in cc.
        if (x->norbs < 1)
            continue;
        for (int m = 0; m < terms; ++m) {
            const double d = R - x->gauss_m[m], arg = x->gauss_l[m] * d * d;
            if (arg >= 25.0)
                continue;
            const double e = x->gauss_k[m] * std::exp(-arg);
            g += e;
            dg += -2 * x->gauss_l[m] * d * e;
        }
    }
    // The Gaussian sum is scaled by cc / R, hence the second term of the derivative, which comes
    // from differentiating 1/R.
    c.e += cc * g / R;
    c.de += cc * (dg / R - g / (R * R));
    // The weights divide by the summed core charges and the tables are read from element 1 up, so
    // both are tested first. Each weight is a core-weighted mean: cores 4 and 1 give (4 pa + pb) /
    // 5. These four terms are not multiplied by cc.
    if (se_logic.pm3pddg != 0 && a.z >= 1 && b.z >= 1 && a.core + b.core != 0) {
        const Se_pddg& p = se_param7_pddg();
        for (int i = 1; i <= 2; ++i)
            for (int j = 1; j <= 2; ++j) {
                const double w =
                    (a.core * p.pddg_pa(i, a.z) + b.core * p.pddg_pa(j, b.z)) / (a.core + b.core);
                const double d = R - p.pddg_da(i, a.z) - p.pddg_da(j, b.z);
                const double e = w * std::exp(-10 * d * d);
                c.e += e;
                c.de += -20 * d * e;
            }
    }
    return c;
}

void diatomic(const Diatomic_atom& a, const Diatomic_atom& b, double R, int mode,
              Diatomic_block& out, Diatomic_derivatives* d) {
    check_atom(a);
    check_atom(b);
    const int na = a.norbs, nb = b.norbs;
    // Only the entries within the orbital counts are cleared: the passes over every pair reuse
    // one block and read no further.
    const auto clear_used = [na, nb](std::span<double, 81> h) {
        for (int nu = 0; nu < nb; ++nu)
            for (int mu = 0; mu < na; ++mu)
                h[static_cast<std::size_t>(9 * nu + mu)] = 0.0;
    };
    clear_used(out.hres);
    out.ecore = 0;
    if (d != nullptr)
        for (int c = 0; c < 3; ++c) {
            clear_used(d->dhres[c]);
            d->decore[c] = 0;
        }
    if (na >= 1 && nb >= 1 && (mode == 0 || mode == 2)) {
        std::array<double, 81> s{}, ds[3] = {};
        if (d != nullptr)
            se_goverlp(sto(a), sto(b), R, s, ds[0], ds[1], ds[2]);
        else if (overlap_block())
            overlap_block()(sto(a), sto(b), R, s);
        else
            se_overlp(sto(a), sto(b), R, s);
        for (int nu = 1; nu <= nb; ++nu)
            for (int mu = 1; mu <= na; ++mu) {
                const auto k = static_cast<std::size_t>(9 * (nu - 1) + mu - 1);
                // The mean of the two atoms' betas does not depend on position, so the same factor
                // scales the overlap and its derivatives. For mu = 1, nu = 3 it joins A's s value
                // to B's p value, stored at k = 18.
                const double bb = 0.5 * (beta_of(a, mu) + beta_of(b, nu));
                out.hres[k] = bb * s[k];
                if (d != nullptr)
                    for (int c = 0; c < 3; ++c)
                        d->dhres[c][k] = bb * ds[c][k];
            }
    }
    // Formed in every mode, since the core-core energy needs its first element even when the
    // attractions are skipped.
    if (d != nullptr)
        se_grepul_used(multipoles(a), multipoles(b), R, out.wrep, d->dwrep[0], d->dwrep[1],
                       d->dwrep[2]);
    else
        se_repul_used(multipoles(a), multipoles(b), R, out.wrep);
    if (mode == 4)
        return;
    if (mode == 0 || mode == 1) {
        // The other atom's core acts as an s charge, so A's terms come from the first column of
        // wrep and B's from its first row. For k = 3 (px, px) the pair number is 5: A reads
        // wrep[4] and B reads wrep[40].
        for (int k = 1; k <= na * (na + 1) / 2; ++k)
            out.venuc[static_cast<std::size_t>(2 * (k - 1))] =
                -b.core * out.wrep[static_cast<std::size_t>(irepul[k - 1] - 1)];
        for (int k = 1; k <= nb * (nb + 1) / 2; ++k)
            out.venuc[static_cast<std::size_t>(2 * (k - 1) + 1)] =
                -a.core * out.wrep[static_cast<std::size_t>(10 * (irepul[k - 1] - 1))];
    }
    // The derivative of gamma along R: its Cartesian derivatives are dgamma/dR times u_q.
    double u[3], dgamma = 0;
    // Unit vector from B to A, the direction in which moving A lengthens R; R must not be zero.
    for (int c = 0; c < 3; ++c)
        u[c] = (a.xyz[c] - b.xyz[c]) / R;
    if (d != nullptr)
        for (int c = 0; c < 3; ++c)
            dgamma += d->dwrep[c][0] * u[c];
    const Core_core cc = core_core(a, b, R, out.wrep[0], dgamma);
    out.ecore = cc.e;
    if (d != nullptr)
        for (int c = 0; c < 3; ++c)
            d->decore[c] = se_bohr * cc.de * u[c];
}

} // namespace

void se_diat_check(const Diatomic_atom& a) {
    check_atom(a);
}

void set_overlap_block(Overlap_block_fn fn) {
    overlap_block() = std::move(fn);
}

Diatomic_atom diatomic_atom(int z, const double* xyz) {
    Diatomic_atom a;
    a.z = z;
    std::copy_n(xyz, 3, a.xyz);
    // Outside the element table only z and the position are filled, leaving no orbitals and no
    // core charge. A z above the table is still refused later by check_atom().
    if (z < 1 || z > nelem)
        return a;
    const Se_param& p = se_param;
    const Se_elemnt& e = se_elemnt();
    const auto k = static_cast<std::size_t>(z);
    a.norbs = e.natorb[k];
    a.nqn = e.nqn[k];
    for (int r = 0; r < 3; ++r) {
        a.zeta[r] = p.zeta(r + 1, z);
        a.addterm[r] = p.addterm(r + 1, z);
        a.beta[r] = p.beta(r + 1, z);
    }
    a.dd[0] = p.dd(1, z);
    a.dd[1] = p.dd(2, z);
    a.alpha = p.alpha(z);
    for (int m = 0; m < 4; ++m) {
        a.gauss_k[m] = p.gauss_k(m + 1, z);
        a.gauss_l[m] = p.gauss_l(m + 1, z);
        a.gauss_m[m] = p.gauss_m(m + 1, z);
    }
    a.core = e.zcore[k];
    return a;
}

void se_diat(const Diatomic_atom& a, const Diatomic_atom& b, double R, int mode,
             Diatomic_block& out) {
    diatomic(a, b, R, mode, out, nullptr);
}

void se_gdiat(const Diatomic_atom& a, const Diatomic_atom& b, double R, int mode,
              Diatomic_block& out, Diatomic_derivatives& d) {
    diatomic(a, b, R, mode, out, &d);
}

} // namespace kestro::sebomd
