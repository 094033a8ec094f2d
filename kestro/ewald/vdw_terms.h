// Van der Waals pair terms of the direct-space sum: the Lennard-Jones 12-6 form with its optional
// force switch, the exponential repulsion model, the isotropic-periodic-sum form and the r^-4
// terms of the 12-6-4 model. One pair at a time, inline, so that the kernels' loops over their
// gathered pairs compile to straight code.
//
// Every term returns its energy and its force factor f = -(1/r) dE/dr, so that the force on the
// partner j is f d with d from i to j. Type and atom numbers are 1-based; arrays are 0-based.
#pragma once

#include <cmath>
#include <cstdint>

#include "kestro/output/decomp.h"

namespace kestro::ewald {

// The coefficient tables of the topology, indexed by the 1-based type-pair index ic at [ic - 1].
struct Vdw_tables {
    std::int32_t ntypes = 0;
    const std::int32_t* iac = nullptr; // per atom: its 1-based type
    const std::int32_t* ico = nullptr; // ntypes x ntypes: ic of types s, t at ntypes (s-1) + t-1
    const double* cn1 = nullptr;       // r^-12 coefficient
    const double* cn2 = nullptr;       // r^-6 coefficient
    const double* cn3 = nullptr;       // exponent B of the exponential model (1/A)
    const double* cn4 = nullptr;       // prefactor A of the exponential model
    const double* cn5 = nullptr;       // r^-6 coefficient C of the exponential model
    const double* cn6 = nullptr;       // r^-4 coefficient by type pair
    const std::int32_t* cn7 = nullptr; // pairwise r^-4 list: 3 per entry, atoms as 3 (atom - 1)
    const double* cn8 = nullptr;       // r^-4 coefficient of each entry of cn7
    std::int32_t c4pairwise = 0;       // entries of the pairwise list
};

// Coefficients of the isotropic-periodic-sum form of the van der Waals term.
struct Ips_vdw_constants {
    double rips2 = 0;   // IPS radius squared
    double rips6r = 0;  // IPS radius^-6
    double rips12r = 0; // IPS radius^-12
    double aipsva[4] = {};
    double bipsva[3] = {};
    double pipsvac = 0;
    double aipsvc[4] = {};
    double bipsvc[3] = {};
    double pipsvcc = 0;
};

// Which form a kernel call evaluates for all its pairs; chosen once per call.
enum class Vdw_form { lj, lj_switched, exponential, ips };

// Constants of the force switch from its start fs to the cut-off rc.
struct Vdw_switch {
    double inv_fs2 = 0; // 1 / fs^2
    double rc3 = 0;     // rc^3
    double rc6 = 0;     // rc^6
    double inv_rc3 = 0; // 1 / rc^3
    double inv_rc6 = 0; // 1 / rc^6
    double shift12 = 0; // (1/rc^6) / fs^6: inner shift of the r^-12 term
    double shift6 = 0;  // (1/rc^3) / fs^3: inner shift of the r^-6 term
    double k12 = 0;     // rc^6 / (rc^6 - fs^6)
    double k6 = 0;      // rc^3 / (rc^3 - fs^3)
};

inline Vdw_switch make_vdw_switch(double fswitch, double rc) {
    Vdw_switch s;
    if (fswitch < 0.0)
        return s;
    const double fs3 = fswitch * fswitch * fswitch;
    const double fs6 = fs3 * fs3;
    // fs = 0 puts every pair in the switched region: 1/fs^2 is then infinite.
    s.inv_fs2 = fswitch > 0.0 ? 1.0 / (fswitch * fswitch) : HUGE_VAL;
    s.rc3 = rc * rc * rc;
    s.rc6 = s.rc3 * s.rc3;
    s.inv_rc3 = 1.0 / s.rc3;
    s.inv_rc6 = 1.0 / s.rc6;
    s.shift12 = fswitch > 0.0 ? s.inv_rc6 / fs6 : 0.0;
    s.shift6 = fswitch > 0.0 ? s.inv_rc3 / fs3 : 0.0;
    s.k12 = s.rc6 / (s.rc6 - fs6);
    s.k6 = s.rc3 / (s.rc3 - fs3);
    return s;
}

// Everything a kernel call needs for its van der Waals pass.
struct Vdw_model {
    Vdw_tables tables;
    Vdw_form form = Vdw_form::lj;
    bool c4_type = false;  // lj1264 = 1: the r^-4 term by type pair
    bool c4_pairs = false; // plj1264 = 1: the r^-4 term of the pairwise list
    double fswitch = -1.0; // start of the force switch (A); negative: off
    Vdw_switch sw;         // set by the kernel from fswitch and its cut-off
    Ips_vdw_constants ips;
};

// The form of the run's switches: IPS when tvips is on, then the exponential model, then the
// switched or plain Lennard-Jones form.
inline Vdw_form vdw_form_of(std::int32_t tvips, std::int32_t vdwmodel, double fswitch) {
    if (tvips != 0)
        return Vdw_form::ips;
    if (vdwmodel != 0)
        return Vdw_form::exponential;
    return fswitch >= 0.0 ? Vdw_form::lj_switched : Vdw_form::lj;
}

struct Pair_term {
    double energy = 0;
    double force = 0; // -(1/r) dE/dr
};

inline Pair_term vdw_lj(double cn1, double cn2, double rinv2) {
    const double r6 = rinv2 * rinv2 * rinv2;
    const double rep = cn1 * r6 * r6;
    const double disp = cn2 * r6;
    return {rep - disp, (12.0 * rep - 6.0 * disp) * rinv2};
}

// The force-switched form: shifted inside fs, the switched potential from fs to the cut-off;
// energy and force factor are continuous at fs and vanish at the cut-off.
inline Pair_term vdw_lj_switched(double cn1, double cn2, double rinv2, const Vdw_switch& s) {
    const double r6 = rinv2 * rinv2 * rinv2;
    if (rinv2 >= s.inv_fs2) {
        const double r12 = r6 * r6;
        return {cn1 * (r12 - s.shift12) - cn2 * (r6 - s.shift6),
                12.0 * cn1 * r12 * rinv2 - 6.0 * cn2 * r6 * rinv2};
    }
    const double r3 = std::sqrt(rinv2) * rinv2;
    const double d12 = r6 - s.inv_rc6;
    const double d3 = r3 - s.inv_rc3;
    return {s.k12 * cn1 * d12 * d12 - s.k6 * cn2 * d3 * d3,
            12.0 * s.k12 * cn1 * rinv2 * r6 * d12 - 6.0 * s.k6 * cn2 * d3 * r3 * rinv2};
}

// A exp(-B r) - C r^-6; the repulsion's force factor is B E_rep / r.
inline Pair_term vdw_exponential(double b, double a, double c, double rinv2) {
    const double rinv = std::sqrt(rinv2);
    const double r = 1.0 / rinv;
    const double rep = a / std::exp(b * r);
    const double disp = c * rinv2 * rinv2 * rinv2;
    return {rep - disp, b * rep * rinv - 6.0 * disp * rinv2};
}

inline Pair_term vdw_ips(double cn1, double cn2, double rinv2, const Ips_vdw_constants& p) {
    const double w = p.rips2 * rinv2;
    const double u = 1.0 / w;
    const double u2 = u * u;
    const double w3 = w * w * w;
    const double w6 = w3 * w3;
    const double a12 = p.rips12r * cn1;
    const double a6 = p.rips6r * cn2;
    const double* a = p.aipsva;
    const double* b = p.bipsva;
    const double* c = p.aipsvc;
    const double* e = p.bipsvc;
    const double energy = a12 * (w6 + a[0] + u2 * (a[1] + u2 * (a[2] + u2 * a[3])) - p.pipsvac) -
                          a6 * (w3 + c[0] + u * (c[1] + u * (c[2] + u * c[3])) - p.pipsvcc);
    const double force = -(a12 * (u2 * (b[0] + u2 * (b[1] + u2 * b[2])) - 12.0 * w6) -
                           a6 * (u * (e[0] + u * (e[1] + u * e[2])) - 6.0 * w3)) *
                         rinv2;
    return {energy, force};
}

// The r^-4 coefficient of the pairwise list for atoms i, j: the sum over every matching entry
// (`sum`) or the last matching entry alone. Entries may name the two atoms in either order.
inline double c4_pairwise_coefficient(const Vdw_tables& t, std::int32_t i, std::int32_t j,
                                      bool sum) {
    const std::int32_t lo = i < j ? i : j;
    const std::int32_t hi = i < j ? j : i;
    double c = 0.0;
    for (std::int32_t p = 0; p < t.c4pairwise; ++p) {
        const std::int32_t a1 = (t.cn7[3 * p] + 3) / 3;
        const std::int32_t a2 = (t.cn7[3 * p + 1] + 3) / 3;
        if ((a1 < a2 ? a1 : a2) == lo && (a1 < a2 ? a2 : a1) == hi)
            c = sum ? c + t.cn8[p] : t.cn8[p];
    }
    return c;
}

// The r^-4 term of a pair: the type-pair coefficient (lj1264), plus every matching pairwise
// entry when plj1264 is on too; or the last matching pairwise entry alone.
inline Pair_term vdw_c4(const Vdw_model& m, std::int32_t ic, std::int32_t i, std::int32_t j,
                        double rinv2) {
    double c = 0.0;
    if (m.c4_type)
        c = m.tables.cn6[ic - 1];
    if (m.c4_pairs)
        c += c4_pairwise_coefficient(m.tables, i, j, m.c4_type);
    const double e4 = c * rinv2 * rinv2;
    return {-e4, -4.0 * e4 * rinv2};
}

// The whole van der Waals term of pair (i, j) with type-pair index ic, in the form F, its 12-6
// (or exponential) part weighted by w. The r^-4 term joins every non-IPS form unweighted with
// its own force factor, so energy and force always belong together (also under the force
// switch, which leaves the r^-4 term unswitched). lj gets the weighted 12-6 energy (0 in the IPS
// form, which takes no weight).
template <Vdw_form F>
inline Pair_term vdw_pair_weighted(const Vdw_model& m, std::int32_t ic, std::int32_t i,
                                   std::int32_t j, double rinv2, double w, double& lj) {
    const Vdw_tables& t = m.tables;
    const std::int32_t k = ic - 1;
    Pair_term p;
    lj = 0.0;
    if constexpr (F == Vdw_form::ips)
        return vdw_ips(t.cn1[k], t.cn2[k], rinv2, m.ips);
    else if constexpr (F == Vdw_form::lj)
        p = vdw_lj(t.cn1[k], t.cn2[k], rinv2);
    else if constexpr (F == Vdw_form::lj_switched)
        p = vdw_lj_switched(t.cn1[k], t.cn2[k], rinv2, m.sw);
    else
        p = vdw_exponential(t.cn3[k], t.cn4[k], t.cn5[k], rinv2);
    p.energy *= w;
    p.force *= w;
    lj = p.energy;
    if (m.c4_type || m.c4_pairs) {
        const Pair_term c4 = vdw_c4(m, ic, i, j, rinv2);
        p.energy += c4.energy;
        p.force += c4.force;
    }
    return p;
}

// The same unweighted.
template <Vdw_form F>
inline Pair_term vdw_pair(const Vdw_model& m, std::int32_t ic, std::int32_t i, std::int32_t j,
                          double rinv2) {
    double lj = 0.0;
    return vdw_pair_weighted<F>(m, ic, i, j, rinv2, 1.0, lj);
}

// The type-pair index of atoms i and j (1-based) as the tables store it.
inline std::int32_t type_pair_of(const Vdw_tables& t, std::int32_t i, std::int32_t j) {
    return t.ico[t.ntypes * (t.iac[i - 1] - 1) + t.iac[j - 1] - 1];
}

using decomp::decomp_divisor;

} // namespace kestro::ewald
