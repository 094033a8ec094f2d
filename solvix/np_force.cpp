/*
 * Computes the nonpolar solvation terms: a cavity energy linear in surface area or volume and, for
 * npopt 2, a dispersion energy summed over surface dots, whose forces are added to f. np_force
 * validates its input, derives per-atom parameters, has the solvent_accessibility module build the
 * surface when donpsa is set, evaluates both energies from that module's shared data, and then
 * frees it. The order matters because area, volume and dots are all read from the module. With
 * donpsa 0 the surface already held there is used.
 */
#include "solvix/np_force.h"

#include <cmath>
#include <string>
#include <vector>

#include "kestro/core/run_options.h"
#include "lib/mexit.h"
#include "lib/units.h"
#include "solvix/dispersion_cavity.h"
#include "solvix/pb_arrays.h"
#include "solvix/pb_records.h"
#include "solvix/poisson_boltzmann.h"
#include "solvix/solvent_accessibility.h"
#include "solvix/timer.h"

namespace kestro::dispersion_cavity {

namespace {

namespace sa = solvent_accessibility;
namespace pb = poisson_boltzmann;
using pb_module::pb_mdi;
using pb_module::pb_mdl;

constexpr int out = 6;
constexpr double four_pi = 12.566370614359172;
constexpr double two_pi = 6.283185307179586;

std::size_t at(std::int64_t i) {
    return static_cast<std::size_t>(i);
}

// Per-atom solute-water parameters after the density scaling.
struct Pair_parameters {
    // Indexed from 0 by atom: zero crossing, distance of the minimum and scaled well depth, then
    // the r^-6 and r^-12 coefficients.
    std::vector<double> sigma, rm, e, b, a;
};

// The solute-water potential of the form in use at distance rho, and its derivative.
struct Potential {
    int form;
    double a, b, sigma, rm, e;

    // v is not the bare pair energy: rho^3 * v is the density-weighted integral of energy times
    // r^2 from rho outwards. This lets a sum over surface dots stand for the integral over the
    // solvent volume outside.
    void operator()(double rho, double& v, double& dv) const {
        const double r3 = rho * rho * rho, r6 = r3 * r3;
        // Form 1 keeps only the attraction at every distance. Forms 2 and 3 use the full 12-6 tail
        // beyond sigma or rm, and the branches below inside it.
        const bool lj = form == 1 || (form == 2 && rho > sigma) || (form == 3 && rho > rm);
        if (form == 1) {
            v = -b / r6;
            dv = 6 * b / (r6 * rho);
        } else if (lj) {
            v = a / (r6 * r6) - b / r6;
            dv = -12 * a / (r6 * r6 * rho) + 6 * b / (r6 * rho);
        } else if (form == 2) {
            const double s3 = sigma * sigma * sigma;
            // Inside sigma the pair energy counts as zero, so rho^3 * v stays at its value at
            // sigma and v falls off as rho^-3. Both branches give a / sigma^12 - b / sigma^6 at
            // rho = sigma.
            v = a / std::pow(s3 * rho, 3) - b / std::pow(sigma * rho, 3);
            dv = -3 * v / rho;
        } else {
            const double m3 = rm * rm * rm;
            // Inside rm the pair energy is held at the well depth, which gives the constant e in
            // v. k is chosen so that v meets the outer branch at rho = rm.
            const double k = a / std::pow(m3, 3) - b / m3 - e * m3; // coefficient of rho^-3
            v = k / r3 + e;
            dv = -3 * k / (r3 * rho);
        }
    }
};

Pair_parameters pair_parameters(std::int32_t natom, std::int32_t ntypes, const std::int32_t* iac,
                                const std::int32_t* ico, const double* cn1, const double* cn2) {
    Pair_parameters p;
    for (auto* v : {&p.sigma, &p.rm, &p.e, &p.b, &p.a})
        v->assign(at(natom), 0.0);
    // The factor 1/3 comes from integrating r^-6 * r^2 outwards. The r^-12 term integrates to 1/9,
    // which is why a takes a further third below.
    const double w = (0.03333 * rhow_effect) * (1.0 / 3.0);
    for (std::int32_t i = 0; i < natom; ++i) {
        const std::int32_t t = iac[i];
        if (t < 1 || t > ntypes) {
            units::write_line(out, " np_force: atom " + std::to_string(i + 1) + " has type " +
                                       std::to_string(t) + ", outside 1.." +
                                       std::to_string(ntypes));
            mexit(out, 1);
        }
        // Picks the diagonal entry (t, t) of the type table, the atom's coefficients with its own
        // kind: ntypes = 3 and t = 2 give offset 4. The entry is a 1-based index into cn1 and cn2,
        // and one below 1 counts as zero coefficients.
        const std::int32_t k = ico[at(std::int64_t{ntypes} * (t - 1) + t - 1)];
        const double A = k > 0 ? cn1[k - 1] : 0.0, B = k > 0 ? cn2[k - 1] : 0.0;
        // Without attraction A / B cannot be formed. The atom gets the sigma and rm that h = 0
        // would give, while e, a and b stay 0, so it adds no dispersion energy.
        if (B == 0.0) {
            p.sigma[at(i)] = 1.575376203287562;
            p.rm[at(i)] = 1.7683;
            continue;
        }
        // (A / B)^(1/6) is the zero crossing of the atom's own 12-6 curve, and h is half of it. A
        // = 64 and B = 1 give h = 1, s = 2.575 and rm = 2.891.
        const double h = 0.5 * std::pow(A / B, 1.0 / 6.0);
        const double s = h + 1.575376203287562;
        const double s6 = std::pow(s, 6);
        p.sigma[at(i)] = s;
        p.rm[at(i)] = s * 1.122462048309373;
        // B / (256 h^6) equals B^2 / (4 A), the atom's own well depth; the root takes its
        // geometric mean with 0.152.
        p.e[at(i)] = std::sqrt(B / (256.0 * std::pow(h * h * h, 2)) * 0.152) * w;
        const double bi = 4 * (p.e[at(i)] / w) * s6;
        p.b[at(i)] = bi * w;
        p.a[at(i)] = s6 * bi * (w * (1.0 / 3.0));
    }
    return p;
}

// The dispersion energy over the exposed dots, and its negative gradient added to f.
double dispersion(std::int32_t natom, std::int32_t nres, const std::int32_t* residue_pointer,
                  const Pair_parameters& p, const double* x, double* f) {
    const double cutnb = pb::cutnb;
    double m, m4, screen;
    // cutnb is a squared distance: 81 gives m = 9 and screen = 225. Zero selects a cut-off of
    // 999.9, with its fourth power and screen written out.
    if (cutnb != 0.0) {
        m = std::sqrt(cutnb);
        m4 = (m * m) * (m * m);
        screen = (m + 6.0) * (m + 6.0);
    } else {
        m = 999.9;
        m4 = 999600059996.0001;
        screen = 1011834.8099999999;
    }
    if (natom == 0)
        return 0.0;
    std::vector<double> area(at(natom));
    // Area carried by one dot, with maxsph dots to a full sphere. Buried dots are simply absent
    // from the sums.
    for (std::int32_t i = 1; i <= natom; ++i)
        area[at(i - 1)] = sa::radip(i) * sa::radip(i) * four_pi / sa::maxsph;

    struct Neighbour {
        std::int32_t atom;
        double d2, d[3];
    };
    std::vector<Neighbour> list;
    list.reserve(at(natom));
    double edisp = 0.0;
    for (std::int32_t i = 1; i <= natom; ++i) {
        if (sa::radip(i) == 0.0)
            continue;
        const double* xi = x + 3 * (i - 1);
        list.clear();
        for (std::int32_t r = 1; r <= nres; ++r) {
            // Atoms a..b are 1-based and the end comes from the next residue's pointer, so the
            // array needs nres + 1 entries.
            const std::int32_t a = residue_pointer[r - 1], b = residue_pointer[r] - 1;
            if (a > b)
                continue;
            const double* xa = x + 3 * (a - 1);
            const double* xb = x + 3 * (b - 1);
            double mid2 = 0;
            for (int k = 0; k < 3; ++k) {
                const double dm = xi[k] - 0.5 * (xa[k] + xb[k]);
                mid2 += dm * dm;
            }
            // Drops a whole residue by the midpoint of its first and last atoms, before any
            // distance to its single atoms is computed.
            if (mid2 > screen)
                continue;
            for (std::int32_t k = a; k <= b; ++k) {
                const double R = sa::radip(k);
                if (R == 0.0)
                    continue;
                Neighbour nb{k, 0, {}};
                for (int c = 0; c < 3; ++c) {
                    nb.d[c] = x[3 * (k - 1) + c] - xi[c];
                    nb.d2 += nb.d[c] * nb.d[c];
                }
                // Keeps each sphere that reaches inside the cut-off about atom i. Atom i itself is
                // kept too, since its own dots contribute energy.
                if (nb.d2 < (R + m) * (R + m))
                    list.push_back(nb);
            }
        }
        // The parameters are those of atom i alone; the listed atoms supply only their surface.
        const Potential pot{decompopt,          p.a[at(i - 1)],  p.b[at(i - 1)],
                            p.sigma[at(i - 1)], p.rm[at(i - 1)], p.e[at(i - 1)]};
        double* fi = f + 3 * (i - 1);
        for (const Neighbour& nb : list) {
            const std::int32_t u = nb.atom;
            const double R = sa::radip(u), cu = area[at(u - 1)];
            double* fu = f + 3 * (u - 1);
            const std::int32_t first = sa::fstsdot(u), last = sa::lstsdot(u);
            if (last < first) {
                // The cut-off cap of a sphere without exposed dots.
                const double D = std::sqrt(nb.d2);
                // A sphere with D <= m - R lies wholly within the cut-off and adds nothing.
                // Otherwise the law of cosines gives the half-angle of the cap: D = 8, m = 9 and R
                // = 3 give cos_t = 136 / 144.
                if (D > m - R) {
                    const double cos_t = (nb.d2 + cutnb - R * R) / (2 * D * m);
                    const double vm = decompopt == 1
                                          ? -pot.b / (m4 * m)
                                          : pot.a * m / (m4 * m4 * m4) - pot.b / (m4 * m);
                    edisp += two_pi * m * (1 - cos_t) * vm;
                    if (u != i) {
                        // Derivative of the cap energy with respect to D. Opposite signs on the
                        // two atoms keep the total force zero.
                        const double dP = -0.5 * two_pi * vm * (nb.d2 - cutnb + R * R) / nb.d2;
                        for (int c = 0; c < 3; ++c) {
                            fi[c] += dP * nb.d[c] / D;
                            fu[c] -= dP * nb.d[c] / D;
                        }
                    }
                }
                continue;
            }
            double e_u = 0, g[3] = {0, 0, 0};
            for (std::int32_t s = first; s <= last; ++s) {
                const double* dot = sa::srfcrd.data() + 3 * (s - 1);
                // r runs from atom i to the dot. Dots are stored relative to the centre of their
                // sphere, so dividing by R gives the outward unit normal.
                const double r[3] = {nb.d[0] + dot[0], nb.d[1] + dot[1], nb.d[2] + dot[2]};
                const double rho = std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2]);
                const double n[3] = {dot[0] / R, dot[1] / R, dot[2] / R};
                const double rn = r[0] * n[0] + r[1] * n[1] + r[2] * n[2];
                double v = 0, dv = 0;
                pot(rho, v, dv);
                // The flux of v * r through the surface; by the divergence theorem it replaces the
                // volume integral. g is its gradient when the dots move rigidly with atom u and
                // the set of exposed dots stays fixed.
                e_u += v * rn;
                for (int c = 0; c < 3; ++c)
                    g[c] += v * n[c] + dv * rn * r[c] / rho;
            }
            edisp += cu * e_u;
            // Atom i and its own dots move together, so that pair exerts no force.
            if (u != i)
                for (int c = 0; c < 3; ++c) {
                    fi[c] += cu * g[c];
                    fu[c] -= cu * g[c];
                }
        }
    }
    return edisp;
}

} // namespace

void np_force(std::int32_t natom, std::int32_t nres, std::int32_t ntypes,
              const std::int32_t* residue_pointer, const std::int32_t* iac, const std::int32_t* ico,
              const double* cn1, const double* cn2, const double* x, double* f, double& ecav,
              double& edisp, bool term_on) {
    // When the term is off, ecav and edisp keep the caller's values; they are zeroed only after
    // this test.
    if (!term_on)
        return;
    ecav = 0.0;
    edisp = 0.0;
    if (natom < 0 || nres < 0 || sa::radip.size() < natom || sa::radi.size() < natom) {
        units::write_line(out, " np_force: the surface radii do not cover the " +
                                   std::to_string(natom) + " atoms");
        mexit(out, 1);
    }
    // Also covers the closing pointer, which may be natom + 1. With nres = 0 no pointer is read.
    for (std::int32_t r = 0; r <= nres && nres > 0; ++r)
        if (residue_pointer[r] < 1 || residue_pointer[r] > natom + 1) {
            units::write_line(out, " np_force: residue pointer " + std::to_string(r + 1) + " is " +
                                       std::to_string(residue_pointer[r]));
            mexit(out, 1);
        }
    const Pair_parameters params = pair_parameters(natom, ntypes, iac, ico, cn1, cn2);
    const std::size_t n = at(natom);

    pbtimer_module::pbtimer_start(12);
    if (donpsa != 0) {
        // PQR input takes radi; otherwise use_rmin 0 takes mdsig and 1 takes rmin. Any other
        // use_rmin skips sa_init and works with the radii the module already holds.
        const bool own = pb_mdi.pqr_input != 0 || use_rmin == 0 || use_rmin == 1;
        if (own) {
            const Allocatable<double>& radius =
                pb_mdi.pqr_input != 0 ? sa::radi : (use_rmin == 0 ? sa::mdsig : sa::rmin);
            sa::sa_init(pb_mdl.verbose_on, pb_mdl.print_due, natom, natom, run_options::boxi.ifcap,
                        sa::sprob, std::span<const double>(radius.data(), n),
                        std::span<double>(sa::radip.data(), n),
                        std::span<double>(sa::radip2.data(), n),
                        std::span<const std::int32_t>(pb::outflag.data(), n));
        }
        sa::Sa_driver_input in;
        in.verbose = pb_mdl.verbose_on;
        in.print = pb_mdl.print_due;
        in.pqr = pb_mdi.pqr_input;
        in.sasopt = pb::sasopt;
        in.inp = run_options::mdi.inp;
        in.natom = in.natom_processed = natom;
        in.ndosas = pb_mdi.ndosas;
        in.ligand = pb::ligand;
        in.no_arcs = 1;
        in.acrd = std::span<const double>(pb::acrd.data(), 3 * n);
        in.iar1pb = std::span<const std::int32_t>(pb::iar1pb.data(), at(pb::iar1pb.size()));
        in.iprshrt = std::span<const std::int32_t>(pb::iprshrt.data(), at(pb::iprshrt.size()));
        sa::sa_driver(in, pb_mdi.sas_counter);
    }
    pbtimer_module::pbtimer_stop(12);

    pbtimer_module::pbtimer_start(13);
    // Other values of use_sav leave ecav at 0. A cavity_surften of 0.04, an area of 500 and an
    // offset of -1 give 19. This term adds no force to f.
    if (use_sav == 0)
        ecav = cavity_surften * sa::prtsas + cavity_offset;
    else if (use_sav == 1)
        ecav = cavity_surften * sa::prtsav + cavity_offset;
    if (pb_mdl.print_due) {
        if (pb_mdl.verbose_on)
            units::write(out, "(1x,a,2f12.4)", {"Nonpolar SAS/SAV", sa::prtsas, sa::prtsav});
        units::write(out, "(1x,a,f12.4)", {"Cavity solvation energy", ecav});
    }
    pbtimer_module::pbtimer_stop(13);

    pbtimer_module::pbtimer_start(14);
    // Must run before the surface is freed, because it reads the dots. For other npopt values
    // edisp stays 0.
    if (npopt == 2) {
        edisp = dispersion(natom, nres, residue_pointer, params, x, f);
        if (pb_mdl.print_due)
            units::write(out, "(1x,a,f12.4)", {"Dispersion solvation energy", edisp});
    }
    pbtimer_module::pbtimer_stop(14);

    pbtimer_module::pbtimer_start(12);
    // Frees only a surface built in this call; with donpsa 0 the module's arrays are left alone.
    if (donpsa != 0)
        sa::sa_free();
    pbtimer_module::pbtimer_stop(12);
}

} // namespace kestro::dispersion_cavity
