// The LES generalized Born kernels: plain loops over the pairs, per radius slot, on the
// caller's thread. The per-pair math is the standard kernels' (gb_pair_math-inl.h), here for
// the target the file is compiled for.
#include <hwy/highway.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "kestro/core/vector_math.h"
#include "kestro/terms/gb_pair_math-inl.h"
#include "kestro_les/gb_les.h"

namespace kestro::genbornles {

namespace pm = genborn::HWY_NAMESPACE;

namespace {

// A slot whose inverse radius comes out negative gets exactly this radius and its reciprocal;
// les_egb recognises the two values by equality, so both places must form them the same way.
constexpr double reff_max = 30.0;

bool obc_like(int igb) {
    return igb == 2 || igb == 5 || igb == 7 || igb == 8;
}
bool gbn(int igb) {
    return igb == 7 || igb == 8;
}

// Slots a pair of copy numbers ci, cj uses: s0..s1 (0-based, inclusive); false when the two
// are copies of different numbers.
bool pair_slots(std::int32_t ci, std::int32_t cj, std::int32_t nc, int& s0, int& s1) {
    if (ci != 0 && cj != 0 && ci != cj)
        return false;
    const std::int32_t c = ci != 0 ? ci : cj;
    // With four copies, numbers 0 and 2 give the single slot 1, as do 2 and 2, while 0 and 0 give
    // slots 0 to 3.
    s0 = c != 0 ? c - 1 : 0;
    s1 = c != 0 ? c - 1 : nc - 1;
    return true;
}

// The descreening terms of a pair (t_ij: j's sphere on i's sum; t_ji the reverse), with the GBn
// neck, as the standard radii loop forms them; with Deriv their (d t / d d) / d.
template <bool Deriv>
void descreen_pair(const Gb_options& opt, const Gb_system& sys, bool neck, int i, int j, double d,
                   double r2, double rinv, double& t_ij, double& t_ji) {
    const double rc = opt.rgbmax;
    const double si = sys.screen[i], sj = sys.screen[j];
    const auto term = [&](int a, double s) {
        const double rho = sys.radii[a] - opt.offset;
        return Deriv ? pm::descreen_deriv(rho, s, d, r2, rinv, rc)
                     : pm::descreen(rho, s, d, r2, rinv, rc);
    };
    const auto neck_of = [&](int a, int b) {
        return Deriv ? pm::neck_deriv(opt.gbneckscale, sys.neckidx[a], sys.neckidx[b], d)
                     : pm::neck_term(opt.gbneckscale, sys.neckidx[a], sys.neckidx[b], d);
    };
    // Each direction has its own reach, so a pair can count one way only: with rc 10, screen 2 on
    // i and 1 on j, a distance of 11.5 fills t_ji and leaves t_ij at 0.
    t_ij = t_ji = 0.0;
    const bool necked = neck && d < sys.radii[i] + sys.radii[j] + 6.8;
    if (d <= rc + sj) {
        t_ij = term(i, sj);
        if (necked)
            t_ij += neck_of(i, j);
    }
    if (d <= rc + si) {
        t_ji = term(j, si);
        if (necked)
            t_ji += neck_of(j, i);
    }
}

double dist2(const double* x, int i, int j) {
    const double dx = x[3 * i] - x[3 * j], dy = x[3 * i + 1] - x[3 * j + 1],
                 dz = x[3 * i + 2] - x[3 * j + 2];
    return dx * dx + dy * dy + dz * dz;
}

// Adds e to the beads by the copy numbers of the pair (or atom) ci, cj.
void to_beads(double* nrg, std::int32_t nbead, std::int32_t ci, std::int32_t cj, double e) {
    const std::int32_t c = ci != 0 ? ci : cj;
    if (c != 0) {
        if (c <= nbead)
            nrg[c - 1] += e;
        return;
    }
    // Energy that belongs to no copy is split evenly, so the beads together gain e: 6.0 over 4
    // beads adds 1.5 to each.
    for (std::int32_t b = 0; b < nbead; ++b)
        nrg[b] += e / nbead;
}

} // namespace

void Les_gb_arrays::resize(std::int32_t n, std::int32_t nc) {
    // Negative atom counts become 0 and copy counts below 1 become 1; radii from before a resize
    // are lost.
    natom = std::max(n, 0);
    ncopy = std::max(nc, 1);
    const auto slots = static_cast<std::size_t>(natom) * static_cast<std::size_t>(ncopy);
    for (auto* v : {&reff, &onereff, &psi, &rbornlong, &sumdeijda})
        v->assign(slots, 0.0);
    nradii.assign(static_cast<std::size_t>(natom), 1);
    vtemp7.assign(static_cast<std::size_t>(ncopy), 0.0);
    vthi2.assign(static_cast<std::size_t>(ncopy), 0.0);
}

// Descreening terms are first summed per slot over the pairs, then the sums are turned into radii,
// and last each atom gets its radius count. les_egb reads reff, onereff, psi and nradii from a, so
// they must stay unchanged until it has run.
void les_calc_radii(const Gb_options& opt, const Gb_system& sys, const Les_gb_input& les,
                    Les_gb_arrays& a, const Rborn_stats* stats) {
    const int natom = sys.natom;
    const int nc = les.ncopy;
    const std::int32_t* cnum = les.cnum;
    const double* x = sys.crd;
    const bool neck = gbn(opt.igb);
    const double cut2 = (opt.rgbmax + opt.max_screen_radius) * (opt.rgbmax + opt.max_screen_radius);
    // The sums are gathered in onereff itself; the conversion loops below read each sum before
    // writing the inverse radius over it.
    double* sum = a.onereff.data();
    std::fill_n(sum, static_cast<std::size_t>(natom) * nc, 0.0);
    for (int i = 0; i < natom; ++i)
        std::fill_n(a.rbornlong.data() + static_cast<std::size_t>(i) * nc, nc, sys.radii[i]);
    for (int i = 0; i < natom; ++i) {
        double* sum_i = sum + static_cast<std::size_t>(i) * nc;
        for (int j = i + 1; j < natom; ++j) {
            int s0, s1;
            if (!pair_slots(cnum[i], cnum[j], nc, s0, s1))
                continue;
            const double r2 = dist2(x, i, j);
            if (r2 > cut2)
                continue;
            const double rinv = 1.0 / std::sqrt(r2);
            const double d = r2 * rinv;
            double t_ij, t_ji;
            descreen_pair<false>(opt, sys, neck, i, j, d, r2, rinv, t_ij, t_ji);
            double* sum_j = sum + static_cast<std::size_t>(j) * nc;
            // Two non-multiplied atoms add the same terms to each slot, while a pair with a copy 2
            // atom touches slot 1 alone. The other slots of a copy atom keep a sum of 0 and come
            // out with the bare offset radius.
            for (int s = s0; s <= s1; ++s) {
                sum_i[s] += t_ij;
                sum_j[s] += t_ji;
            }
        }
    }
    const std::size_t slots = static_cast<std::size_t>(natom) * nc;
    if (obc_like(opt.igb)) {
        for (std::size_t k = 0; k < slots; ++k) {
            const double rb = a.rbornlong[k];
            const double rho = rb - opt.offset;
            // The argument is kept in psi because les_egb needs the slope of the same tanh
            // polynomial at the same point.
            const double p = -sum[k] * rho;
            a.psi[k] = p;
            const double th = std::tanh(p * (les.gbalpha - p * (les.gbbeta - p * les.gbgamma)));
            const double inv = 1.0 / rho - th / rb;
            if (inv < 0.0) {
                a.onereff[k] = 1.0 / reff_max;
                a.reff[k] = reff_max;
            } else {
                a.onereff[k] = inv;
                a.reff[k] = 1.0 / inv;
            }
        }
    } else {
        for (std::size_t k = 0; k < slots; ++k) {
            a.onereff[k] = 1.0 / (a.rbornlong[k] - opt.offset) + sum[k];
            a.reff[k] = 1.0 / a.onereff[k];
        }
    }
    for (int i = 0; i < natom; ++i) {
        const double* r = a.reff.data() + static_cast<std::size_t>(i) * nc;
        // A copy atom has one usable slot. With rdt 0 or less, a non-multiplied atom keeps nc
        // radii however close they are.
        if (cnum[i] != 0 || les.rdt <= 0.0) {
            a.nradii[i] = cnum[i] != 0 ? 1 : nc;
            continue;
        }
        double hi = -10.0, lo = 999.0;
        for (int s = 0; s < nc; ++s) {
            hi = std::max(hi, r[s]);
            lo = std::min(lo, r[s]);
        }
        // With rdt 0.01, slot radii 1.50 and 1.52 count as distinct, but 1.500 and 1.505 as one,
        // which lets les_egb evaluate slot 0 alone for a pair of such atoms.
        a.nradii[i] = hi - lo > les.rdt ? nc : 1;
    }
    if (stats) {
        for (int i = 0; i < natom; ++i) {
            const double* r = a.reff.data() + static_cast<std::size_t>(i) * nc;
            double v = 0.0;
            if (cnum[i] != 0) {
                v = r[cnum[i] - 1];
            } else {
                for (int s = 0; s < nc; ++s)
                    v += r[s];
                v /= nc;
            }
            stats->rborn_ave[i] += v;
            stats->rborn_fluct[i] += v * v;
            if (v >= stats->rborn_max[i])
                stats->rborn_max[i] = v;
            if (v <= stats->rborn_min[i])
                stats->rborn_min[i] = v;
        }
    }
}

// Three passes share the per-slot arrays: the pair pass adds direct forces and gathers dE/d(1/R)
// in sumdeijda, the self pass turns that into a factor per slot, and the last pass carries the
// factors back to forces through the descreening derivatives. Steps that are not multiples of
// nrespa end after the first pass.
void les_egb(const Gb_options& opt, const Gb_system& sys, const Les_gb_input& les, Les_gb_arrays& a,
             double* frc, Gb_energies& ene, double* nrg_all, std::int32_t nbead) {
    ene = Gb_energies{};
    if (opt.respa_step % opt.nrespai != 0)
        return;
    const int natom = sys.natom;
    const int nc = les.ncopy;
    const double inv_nc = 1.0 / nc;
    const double lfac = static_cast<double>(nc);
    const std::int32_t* cnum = les.cnum;
    const double* x = sys.crd;
    const double* q = sys.charge;
    const double kappa = opt.debye_kappa;
    const double inv_epsin = 1.0 / opt.intdiel, inv_epsout = 1.0 / opt.extdiel;
    const bool full_step = opt.respa_step % opt.nrespa == 0;
    // Both cuts are compared with squared distances. With nrespai 2 and nrespa 4, step 2 takes
    // only pairs within cut_inner, at weight 2; step 4 takes pairs up to cut, at weight 2 within
    // cut_inner and 4 beyond it.
    const double pair_cut = full_step ? opt.cut : std::fmin(opt.cut, opt.cut_inner);
    // Infinity keeps the outer weight from being chosen on an inner step.
    const double outer_from = full_step ? opt.cut_inner : std::numeric_limits<double>::infinity();
    const double scale_outer = static_cast<double>(opt.nrespa);
    const double scale_inner = static_cast<double>(opt.nrespai);
    // natbel limits only the first atom of a pair, so two atoms past it never meet, while an atom
    // before it still meets them.
    const int max_i = sys.natbel > 0 ? sys.natbel : natom;
    const bool beads = nrg_all != nullptr && nbead > 0;
    const bool record = opt.decomp.pair != nullptr;
    const auto& dc = opt.decomp;
    const auto dcdr = opt.dcdr;
    const double* reff = a.reff.data();
    double* sumde = a.sumdeijda.data();
    std::fill_n(sumde, static_cast<std::size_t>(natom) * nc, 0.0);
    std::vector<char> skip(static_cast<std::size_t>(natom) + 1, 0);
    double egb = 0.0, elec = 0.0, vdw = 0.0;
    int excl = 0;
    for (int i = 0; i < max_i; ++i) {
        std::fill(skip.begin(), skip.end(), 0);
        const int nex = sys.number_excluded_atoms[i];
        for (int k = 0; k < nex; ++k)
            skip[static_cast<std::size_t>(sys.excluded_atoms_list[excl + k])] = 1;
        // excl is the running start of the next atom's exclusions, so the atoms must be visited in
        // order with none passed over.
        excl += nex;
        const double xi = x[3 * i], yi = x[3 * i + 1], zi = x[3 * i + 2];
        const double qi = q[i];
        const int* nbrow = sys.nonbonded_parm_index + (sys.atom_type_index[i] - 1) * sys.ntypes;
        double fxi = 0.0, fyi = 0.0, fzi = 0.0;
        for (int j = i + 1; j < natom; ++j) {
            int s0, s1;
            if (!pair_slots(cnum[i], cnum[j], nc, s0, s1))
                continue;
            const double r2 = dist2(x, i, j);
            if (r2 > pair_cut)
                continue;
            const bool plain = cnum[i] == 0 && cnum[j] == 0;
            // When both atoms have one radius, slot 0 stands for the rest at full weight.
            const bool spread = plain && a.nradii[i] == 1 && a.nradii[j] == 1;
            if (spread)
                s1 = s0;
            // With four copies, two non-multiplied atoms weigh 1/4 in each of four slots, and
            // atoms of the same copy weigh 4. The latter fits copy charges that are a quarter of
            // the full one: for two full charges of 0.8, 0.2 * 0.2 * 4 = 0.16 per copy, and four
            // copies give 0.64 = 0.8 * 0.8.
            const double scalefac = plain && !spread ? inv_nc : 1.0;
            const double lesfac = cnum[i] != 0 && cnum[i] == cnum[j] ? lfac : 1.0;
            const double w = scalefac * lesfac;
            const double qiqj = qi * q[j];
            double de = 0.0, e_gb_pair = 0.0, phi_gb = 0.0;
            for (int s = s0; s <= s1; ++s) {
                const std::size_t ki = static_cast<std::size_t>(i) * nc + s;
                const std::size_t kj = static_cast<std::size_t>(j) * nc + s;
                const double ri = reff[ki], rj = reff[kj];
                const double e = exp_series(-r2 / (4.0 * ri * rj));
                const double f2 = r2 + ri * rj * e;
                const double g = 1.0 / std::sqrt(f2);
                const double f = f2 * g;
                double dfac = inv_epsin - inv_epsout, sfac = 0.0;
                if (kappa != 0.0) {
                    const double wk = exp_series(-kappa * f) * inv_epsout;
                    dfac = inv_epsin - wk;
                    // This is the part of the slope that comes from the salt factor changing with
                    // f; at kappa 0 it stays 0 and dfac is the plain difference of inverse
                    // dielectrics.
                    sfac = -kappa * f * wk;
                }
                const double t = -g * g * g * qiqj * (sfac + dfac);
                // de is minus dE/dr divided by r, so that a coordinate difference times de is a
                // force component; the Coulomb and Lennard-Jones parts below use the same form.
                de += w * (1.0 - 0.25 * e) * t;
                // ri * u is the derivative of the pair energy by 1/ri, which the radius chain
                // needs.
                const double u = w * 0.5 * e * t * (ri * rj + 0.25 * r2);
                e_gb_pair -= w * qiqj * dfac * g;
                phi_gb -= w * dfac * g;
                if (spread) {
                    // The slots not evaluated still take part in the last pass, so the derivative
                    // is shared out: with four slots each gets a quarter and the total is
                    // unchanged.
                    for (int c = 0; c < nc; ++c) {
                        sumde[static_cast<std::size_t>(i) * nc + c] += ri * u * inv_nc;
                        sumde[static_cast<std::size_t>(j) * nc + c] += rj * u * inv_nc;
                    }
                } else {
                    sumde[ki] += ri * u;
                    sumde[kj] += rj * u;
                }
            }
            double e_el = 0.0, e_vdw = 0.0;
            // Exclusion drops the Coulomb and Lennard-Jones terms only; the GB term above is
            // already counted for the pair.
            if (skip[static_cast<std::size_t>(j) + 1] == 0) {
                const double ri1 = 1.0 / std::sqrt(r2);
                const double r2inv = ri1 * ri1;
                const double c = lesfac * inv_epsin * ri1;
                e_el = c * qiqj;
                phi_gb += c;
                de += e_el * r2inv;
                const int n = nbrow[sys.atom_type_index[j] - 1];
                if (n > 0) {
                    const double r6 = r2inv * r2inv * r2inv;
                    const double aa = sys.cn1[n - 1] * r6 * r6;
                    const double bb = sys.cn2[n - 1] * r6;
                    e_vdw = lesfac * (aa - bb);
                    de += lesfac * (12.0 * aa - 6.0 * bb) * r2inv;
                }
            }
            // Only the force takes the step weight; the energies stay unweighted.
            de *= r2 > outer_from ? scale_outer : scale_inner;
            pm::pair_force(de, x, j, xi, yi, zi, frc, fxi, fyi, fzi);
            egb += e_gb_pair;
            elec += e_el;
            vdw += e_vdw;
            // d E / d q of both atoms: the GB pair terms of the pair's slots and its Coulomb term.
            if (dcdr != nullptr) {
                dcdr(i + 1, q[j] * phi_gb);
                dcdr(j + 1, qi * phi_gb);
            }
            if (beads)
                to_beads(nrg_all, nbead, cnum[i], cnum[j], e_gb_pair + e_el);
            if (record) {
                if (e_gb_pair != 0.0)
                    dc.pair(dc.code(1), i + 1, j + 1, e_gb_pair);
                if (e_el != 0.0)
                    dc.pair(dc.code(2), i + 1, j + 1, e_el);
                if (e_vdw != 0.0)
                    dc.pair(dc.code(3), i + 1, j + 1, e_vdw);
            }
        }
        frc[3 * i] += fxi;
        frc[3 * i + 1] += fyi;
        frc[3 * i + 2] += fzi;
    }
    ene.elec = elec;
    ene.vdw = vdw;
    if (!full_step) {
        ene.gb = egb;
        return;
    }

    // Self terms per slot, and per slot the factor that turns the change of its descreening sum
    // into energy (kept in sumdeijda once read).
    const bool obc = obc_like(opt.igb);
    // The radius-dependent forces are applied on full steps alone, so they carry the weight of
    // nrespa steps.
    const double f_resp = static_cast<double>(opt.nrespa);
    double* fac = sumde;
    // Derivative of 1/R by the descreening sum: the slope of the polynomial, times 1 - tanh
    // squared, times the offset radius over the full one. It must change together with the tanh
    // line in les_calc_radii.
    const auto theta = [&](int i, std::size_t k) {
        const double p = a.psi[k];
        const double al = les.gbalpha, be = les.gbbeta, ga = les.gbgamma;
        const double th = std::tanh(p * (al - be * p + ga * p * p));
        return (al - 2.0 * be * p + 3.0 * ga * p * p) * (1.0 - th * th) *
               (sys.radii[i] - opt.offset) / sys.radii[i];
    };
    for (int i = 0; i < max_i; ++i) {
        const double h = 0.5 * q[i] * q[i];
        const std::int32_t c = cnum[i];
        const int s0 = c != 0 ? c - 1 : 0, s1 = c != 0 ? c - 1 : nc - 1;
        const double wt = c != 0 ? lfac : inv_nc;
        const std::size_t base = static_cast<std::size_t>(i) * nc;
        double e_i = 0.0, self_slope = 0.0;
        for (int s = s0; s <= s1; ++s) {
            const std::size_t k = base + s;
            const double wi = std::exp(-kappa * reff[k]) * inv_epsout;
            const double di = inv_epsin - wi;
            e_i += h * di * a.onereff[k] * wt;
            self_slope += di * a.onereff[k] * wt;
            // Minus dE/d(1/R) of the self and pair terms together. It goes to vtemp7 first because
            // fac is the same storage as sumde and is cleared just below.
            a.vtemp7[s] = h * di * wt - sumde[k] - kappa * h * wi * reff[k] * wt;
        }
        egb -= e_i;
        if (dcdr != nullptr)
            dcdr(i + 1, -q[i] * self_slope);
        if (record)
            dc.pair(dc.code(1), i + 1, i + 1, -e_i);
        if (beads)
            to_beads(nrg_all, nbead, c, 0, -e_i);
        std::fill_n(fac + base, nc, 0.0);
        const bool one_theta = c != 0 || a.nradii[i] == 1;
        const double theta1 = obc && one_theta ? theta(i, base + s0) : 1.0;
        for (int s = s0; s <= s1; ++s) {
            const std::size_t k = base + s;
            double th = 1.0;
            if (obc)
                th = one_theta ? theta1 : theta(i, k);
            double v = a.vtemp7[s] * th;
            // A radius held at its bound does not move with the coordinates.
            if (obc && reff[k] == reff_max && a.onereff[k] == 1.0 / reff_max)
                v = 0.0;
            fac[k] = -f_resp * v;
        }
    }
    ene.gb = egb;

    // Radius chain: each pair once, both directions, summed over the slots the pair uses.
    const bool neck = gbn(opt.igb);
    // The reach and the slots are those of les_calc_radii, so the terms differentiated here are
    // ones that went into a sum.
    const double cut2 = (opt.rgbmax + opt.max_screen_radius) * (opt.rgbmax + opt.max_screen_radius);
    for (int i = 0; i < max_i; ++i) {
        const double xi = x[3 * i], yi = x[3 * i + 1], zi = x[3 * i + 2];
        double fxi = 0.0, fyi = 0.0, fzi = 0.0;
        const double* fac_i = fac + static_cast<std::size_t>(i) * nc;
        for (int j = i + 1; j < natom; ++j) {
            int s0, s1;
            if (!pair_slots(cnum[i], cnum[j], nc, s0, s1))
                continue;
            const double r2 = dist2(x, i, j);
            if (r2 > cut2)
                continue;
            const double rinv = 1.0 / std::sqrt(r2);
            const double d = r2 * rinv;
            double d_ij, d_ji;
            descreen_pair<true>(opt, sys, neck, i, j, d, r2, rinv, d_ij, d_ji);
            const double* fac_j = fac + static_cast<std::size_t>(j) * nc;
            // For atoms at or past max_i the self pass wrote no factor and fac still holds raw
            // pair sums, so their direction is left out.
            const bool j_moves = j < max_i;
            double dedx = 0.0;
            for (int s = s0; s <= s1; ++s)
                dedx += d_ij * fac_i[s] + (j_moves ? d_ji * fac_j[s] : 0.0);
            // dedx is dE/dr over r, opposite in sign to de, hence the minus.
            pm::pair_force(-dedx, x, j, xi, yi, zi, frc, fxi, fyi, fzi);
        }
        frc[3 * i] += fxi;
        frc[3 * i + 1] += fyi;
        frc[3 * i + 2] += fzi;
    }
}

} // namespace kestro::genbornles
