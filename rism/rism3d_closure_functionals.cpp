/*
 * Turns correlation functions into per-site thermodynamics: the excess chemical potential and the
 * solvation energy, as totals over the local grid or as a density at one point. Each total is a
 * grid sum of a closure-dependent integrand times density and voxel volume. For a charged solute
 * outside a periodic cell, with asymptotics requested, the long-range tails are subtracted inside
 * the sum and their integrals over all space added afterwards. Both steps must restrict the tails
 * by the same sign tests, or the two would not cancel. The point forms leave the tails out.
 */
#include "rism/rism3d_closure_functionals.h"

#include <algorithm>
#include <vector>

#include "rism/rism3d_thermo_kernels.h"

namespace kestro::rism3d_closure_functional {

namespace {

using rism3d_potential_c::Rism3d_potential;
namespace tk = rism3d_thermo_kernels;

double ipow(double x, std::int32_t n) {
    double r = 1.0;
    for (std::int32_t i = 0; i < n; ++i)
        r *= x;
    return r;
}

// f(h, c) with the periodic factor a (1 outside a periodic cell); t = h - u - c.
double excess_integrand(const Closure_kind& k, double h, double c, double u, double a) {
    double f = 0.5 * h * h - 0.5 * h * c - a * c;
    switch (k.kind) {
    // KH keeps h^2 / 2 only where h <= 0. With h = 0.5, c = 0.2 and a = 1, f starts at 0.125 -
    // 0.05 - 0.2 = -0.125 and ends at -0.25.
    case Kind::kh:
        if (h > 0.0)
            f -= 0.5 * h * h;
        break;
    case Kind::hnc:
        break;
    case Kind::psen:
        if (h > 0.0)
            f -= ipow(h - u - c, k.order + 1) / k.order1Factorial;
        break;
    }
    return f;
}

// At a = 1 this is minus the temperature derivative of excess_integrand, with h_T and c_T the
// derivatives of h and c. The derivative of u enters as -u, hence h_T + u - c_T in the PSE-n
// branch. KH drops h h_T where h > 0, just where its h^2 / 2 is missing above.
double energy_integrand(const Closure_kind& k, double h_T, double c_T, double h, double c,
                        double u) {
    double e = (1.0 + 0.5 * h) * c_T + 0.5 * c * h_T;
    switch (k.kind) {
    case Kind::kh:
        if (h <= 0.0)
            e -= h * h_T;
        break;
    case Kind::hnc:
        e -= h * h_T;
        break;
    case Kind::psen:
        e -= h * h_T;
        if (h > 0.0)
            e += (h_T + u - c_T) * ipow(h - u - c, k.order) * (k.order + 1) / k.order1Factorial;
        break;
    }
    return e;
}

const double* column(In_array a, std::int32_t v) {
    return a.data() + static_cast<std::int64_t>(v - 1) * a.extent1();
}

// The tails of site v: h_lr = tcfLongRangeAsympR qs_v (ionic solvents), c_lr = asympcr q_v.
struct Tails {
    const double* h = nullptr; // null: h_lr = 0
    const double* c = nullptr;
};

Tails tails_of(const Rism3d_potential& pot) {
    Tails t;
    t.c = pot.asympcr.data();
    if (pot.solvent->charged)
        t.h = pot.tcfLongRangeAsympR.data();
    return t;
}

// The tails' integrals over all space per site, with the Heaviside restriction by the sign of
// sigma_v = qs_v Q of the tail.
struct Tail_integrals {
    std::vector<double> h2, hc, hn;
};

Tail_integrals tail_integrals(Rism3d_potential& pot, const Closure_kind& k) {
    const auto n = static_cast<std::size_t>(pot.solvent->natom);
    Tail_integrals t{std::vector<double>(n), std::vector<double>(n), std::vector<double>(n, 0.0)};
    rism3d_potential_c::rism3d_potential_int_h2_hc(pot, t.h2, t.hc);
    if (k.kind == Kind::psen)
        rism3d_potential_c::rism3d_potential_int_hn(t.hn, pot, k.order + 1);
    // A positive sigma is treated as a negative h tail. KH has its h^2 term only for h <= 0 and
    // PSE-n its power term only for h > 0, so each integral is kept for one sign; sigma = 0 drops
    // h2 for KH and keeps hn for PSE-n.
    for (std::size_t v = 0; v < n; ++v) {
        const double sigma =
            pot.solvent->qspv(static_cast<std::int64_t>(v) + 1) * pot.solute->totalCharge;
        if (k.kind == Kind::kh && sigma <= 0.0)
            t.h2[v] = 0.0;
        if (k.kind == Kind::psen && sigma > 0.0)
            t.hn[v] = 0.0;
    }
    return t;
}

tk::Closure kernel_closure(const Closure_kind& k) {
    switch (k.kind) {
    case Kind::kh:
        return tk::Closure::kh;
    case Kind::hnc:
        return tk::Closure::hnc;
    case Kind::psen:
        break;
    }
    return tk::Closure::psen;
}

// ijk counts from 1 in local dimensions, x fastest: with 4 x 3 points per plane, (2, 3, 2) gives 1
// + 4 x (2 + 3) = 21. No range check is made.
std::int64_t flat_point(const Rism3d_potential& pot, const std::array<std::int32_t, 3>& ijk) {
    const auto& n = pot.grid->localDimsR;
    return (ijk[0] - 1) + std::int64_t{n[0]} * ((ijk[1] - 1) + std::int64_t{n[1]} * (ijk[2] - 1));
}

} // namespace

void excess_chemical_potential(Rism3d_potential& pot, const Closure_kind& k, std::span<double> mu,
                               In_array huv, In_array cuv, bool asymptotics) {
    std::fill(mu.begin(), mu.end(), 0.0);
    const std::int32_t nsite = pot.solvent->natom;
    const std::int64_t n = rism3d_closure_c::local_points(pot);
    const double dv = pot.grid->voxelVolume;
    // A periodic cell has no real-space tails: its corrected forms are the plain ones.
    const bool corrected = asymptotics && pot.solute->hasCharge && !pot.periodic;
    if (!corrected) {
        for (std::int32_t v = 1; v <= nsite; ++v) {
            tk::Excess_site es;
            es.h = column(huv, v);
            es.c = column(cuv, v);
            es.u = rism3d_closure_c::potential_column(pot, v).data();
            // In a periodic cell the -c term is scaled by 1 + huvk0 / 2; elsewhere the factor is
            // 1.
            es.a = pot.periodic ? 1.0 + 0.5 * pot.huvk0(1, v) : 1.0;
            const double s = tk::excess_sum(kernel_closure(k), k.order, k.order1Factorial, es, n);
            mu[static_cast<std::size_t>(v - 1)] = pot.solvent->rhov(v) * dv * s;
        }
        return;
    }
    const Tail_integrals ti = tail_integrals(pot, k);
    const Tails tl = tails_of(pot);
    for (std::int32_t v = 1; v <= nsite; ++v) {
        const auto iv = static_cast<std::size_t>(v - 1);
        const double qs = pot.solvent->qspv(v), q = pot.solvent->qv(v);
        const double sigma = qs * pot.solute->totalCharge;
        tk::Excess_site es;
        es.h = column(huv, v);
        es.c = column(cuv, v);
        es.u = rism3d_closure_c::potential_column(pot, v).data();
        es.h_tail = tl.h;
        es.c_tail = tl.c;
        es.qs = qs;
        es.q = q;
        // These flags must follow the same sigma tests as tail_integrals, or a tail term would be
        // removed from the sum and not restored, or the reverse.
        es.h2 = k.kind != Kind::kh || sigma > 0.0;
        es.hn = k.kind == Kind::psen && sigma <= 0.0;
        const double s = tk::excess_sum(kernel_closure(k), k.order, k.order1Factorial, es, n);
        // The whole-space integrals of h_lr^2 / 2 - h_lr c_lr / 2 go back in; they are already
        // integrals, so dv multiplies s alone.
        double r = 0.5 * (ti.h2[iv] - ti.hc[iv]) + dv * s;
        if (k.kind == Kind::psen)
            r -= ti.hn[iv] / k.order1Factorial;
        mu[iv] = pot.solvent->rhov(v) * r;
    }
}

// A density per volume: summed over the grid and multiplied by the voxel volume it gives the
// uncorrected mu of a non-periodic run.
double excess_chemical_potential_ijk(const Rism3d_potential& pot, const Closure_kind& k,
                                     In_array huv, In_array cuv,
                                     const std::array<std::int32_t, 3>& ijk, std::int32_t v) {
    const std::int64_t p = flat_point(pot, ijk);
    const double u = rism3d_closure_c::potential_column(pot, v)[static_cast<std::size_t>(p)];
    return pot.solvent->rhov(v) * excess_integrand(k, column(huv, v)[p], column(cuv, v)[p], u, 1.0);
}

void solvation_energy(Rism3d_potential& pot, const Closure_kind& k, std::span<double> e,
                      In_array huv_dT, In_array cuv_dT, In_array huv, In_array cuv,
                      bool asymptotics) {
    std::fill(e.begin(), e.end(), 0.0);
    const std::int32_t nsite = pot.solvent->natom;
    const std::int64_t n = rism3d_closure_c::local_points(pot);
    const double dv = pot.grid->voxelVolume;
    // A periodic cell has no real-space tails: its corrected forms are the plain ones.
    const bool corrected = asymptotics && pot.solute->hasCharge && !pot.periodic;
    // order1Factorial is the factorial of order + 1, so for order 3 this is 24 / 4 = 6.
    const double n_factorial = k.order1Factorial / (k.order + 1);
    Tail_integrals ti;
    Tails tl;
    if (corrected) {
        ti = tail_integrals(pot, k);
        tl = tails_of(pot);
    }
    for (std::int32_t v = 1; v <= nsite; ++v) {
        const auto iv = static_cast<std::size_t>(v - 1);
        const double qs = pot.solvent->qspv(v), q = pot.solvent->qv(v);
        const double sigma = qs * pot.solute->totalCharge;
        const double *ht = column(huv_dT, v), *ct = column(cuv_dT, v), *h = column(huv, v),
                     *c = column(cuv, v);
        const std::span<const double> u = rism3d_closure_c::potential_column(pot, v);
        double s = 0.0;
        for (std::int64_t p = 0; p < n; ++p) {
            double g =
                energy_integrand(k, ht[p], ct[p], h[p], c[p], u[static_cast<std::size_t>(p)]);
            // The tails act as if h_T = -h and c_T = -c: -h h_T + (h c_T + c h_T) / 2 becomes h^2
            // - h c. That is what is subtracted here and added back below, without the factor 1/2
            // of the chemical potential.
            if (corrected) {
                const double hl = tl.h != nullptr ? tl.h[p] * qs : 0.0, cl = tl.c[p] * q;
                g += cl * hl;
                if (k.kind != Kind::kh || sigma > 0.0)
                    g -= hl * hl;
                if (k.kind == Kind::psen && sigma <= 0.0)
                    g += ipow(hl, k.order + 1) / n_factorial;
            }
            s += g;
        }
        double r = dv * s;
        if (corrected) {
            r += ti.h2[iv] - ti.hc[iv];
            if (k.kind == Kind::psen)
                r -= ti.hn[iv] / n_factorial;
        }
        e[iv] = pot.solvent->rhov(v) * r;
    }
}

// The four arrays must share the local point layout of the potential, since one flat index p reads
// them all.
double solvation_energy_ijk(const Rism3d_potential& pot, const Closure_kind& k, In_array huv_dT,
                            In_array cuv_dT, In_array huv, In_array cuv,
                            const std::array<std::int32_t, 3>& ijk, std::int32_t v) {
    const std::int64_t p = flat_point(pot, ijk);
    const double u = rism3d_closure_c::potential_column(pot, v)[static_cast<std::size_t>(p)];
    return pot.solvent->rhov(v) * energy_integrand(k, column(huv_dT, v)[p], column(cuv_dT, v)[p],
                                                   column(huv, v)[p], column(cuv, v)[p], u);
}

} // namespace kestro::rism3d_closure_functional
