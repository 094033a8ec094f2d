#include "kestro/ewald/ewald_force.h"

#include <omp.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

#include "kestro/core/charmm_mod.h"
#include "kestro/core/ew_cntrl.h"
#include "kestro/core/ewlescomm.h"
#include "kestro/core/extra_logical.h"
#include "kestro/core/fatal.h"
#include "kestro/core/lesi.h"
#include "kestro/core/lesr.h"
#include "kestro/core/memory.h"
#include "kestro/core/nbips.h"
#include "kestro/core/parms.h"
#include "kestro/core/run_options.h"
#include "kestro/ewald/adjust_simd.h"
#include "kestro/ewald/erfc.h"
#include "kestro/ewald/ew_dipole_recip.h"
#include "kestro/ewald/ew_recip.h"
#include "kestro/ewald/ewald_mem.h"
#include "kestro/ewald/induced.h"
#include "kestro/ewald/ips.h"
#include "kestro/ewald/ips_grid.h"
#include "kestro/ewald/nblist.h"
#include "kestro/ewald/nblist_grid.h"
#include "kestro/ewald/pol_gauss.h"
#include "kestro/ewald/recip_reg.h"
#include "kestro/ewald/short_ene.h"
#include "kestro/ewald/short_ene_common.h"
#include "kestro/ewald/thread_team.h"
#include "kestro/ewald/unitcell.h"
#include "kestro/ewald/vdw_correction.h"
#include "kestro/methods/method_switches.h"
#include "kestro/output/debug_options.h"
#include "kestro/qmmm/qmmm_nml.h"
#include "kestro/terms/extra_pts.h"
#include "kestro/terms/nb14.h"
#include "kestro/terms/term_links.h"
#include "kestro/terms/term_threads.h"
#include "lib/ffmt.h"
#include "lib/mexit.h"
#include "lib/threads.h"
#include "lib/units.h"

#include "kestro_build_config.h"

namespace kestro::ewald {

namespace {

namespace mm = memory_module;

// The LES build weighs the direct-space and excluded pairs by the LES pair factors.
using Direct_policy = std::conditional_t<build::les, Les_direct_policy, Standard_direct_policy>;

// Whether the LES pair weights change nothing in the direct sum: every factor 1 and no beads.
// Such a system takes the standard kernels, packed route included.
bool les_weights_are_one() {
    if (pimd_vars::ipimd != 0)
        return false;
    const std::size_t n = static_cast<std::size_t>(les::lesi.les_ntyp) * les::lesi.les_ntyp;
    const auto& fac = les::lesr.les_fac;
    return std::all_of(fac.begin(), fac.begin() + static_cast<std::ptrdiff_t>(n),
                       [](double v) { return v == 1.0; });
}

// The kept charge sums of the self term.
struct Self_sums {
    bool first = true;
    double sum = 0, sum2 = 0;
};
Self_sums self_sums;

const double* real_block(const double* xx, std::int32_t off) {
    return xx + (off - 1);
}

// The charge-derivative report of charge relocation, null when it is off.
terms::Dcdr_fn charge_report() {
    const auto& ln = terms::links;
    return ln.ifcr != 0 ? ln.cr_add_dcdr_factor : nullptr;
}

Direct_inputs direct_inputs(const double* xx, const double* charge, const std::int32_t* iac,
                            const std::int32_t* ico, const double* cn1, const double* cn2) {
    Direct_inputs in;
    in.eedmeth = eedctab.eedmeth;
    in.elec.scale = tabpars.erfc_arg_scale;
    in.elec.eedtbdns = tabpars.eedtbdns;
    in.elec.del = 1.0 / tabpars.eedtbdns;
    in.elec.cubic = real_block(xx, eedctab.cubic_table_off);
    in.elec.linear = real_block(xx, eedctab.linear_table_off);
    in.elec.ee_type = eedctab.ee_type;
    in.elec.cutoffnb = unitcell.cutoffnb;
    in.ew_coeff = pme_pars_real.ew_coeff;
    in.filter_cut = unitcell.filter_cut;
    in.prune_margin = prune_margin_for(unitcell.skinnb);
    in.virial = virial_read || ewcntrl.verbose > 0;
    in.charge = charge;
    const auto& mdi = run_options::mdi;
    Vdw_tables& t = in.vdw.tables;
    t.ntypes = mm::memory.ntypes;
    t.iac = iac;
    t.ico = ico;
    t.cn1 = cn1;
    t.cn2 = cn2;
    t.cn3 = parms::cn3.data();
    t.cn4 = parms::cn4.data();
    t.cn5 = parms::cn5.data();
    t.cn6 = parms::cn6.data();
    t.cn7 = parms::cn7.data();
    t.cn8 = parms::cn8.data();
    t.c4pairwise = parms::c4pairwise;
    in.vdw.fswitch = run_options::mdr.fswitch;
    // The LES kernels have neither the exponential model nor the force switch.
    if constexpr (build::les)
        in.vdw.form = nbips::tvips != 0 ? Vdw_form::ips : Vdw_form::lj;
    else
        in.vdw.form = vdw_form_of(nbips::tvips, mdi.vdwmodel, in.vdw.fswitch);
    in.vdw.c4_type = mdi.lj1264 == 1;
    in.vdw.c4_pairs = mdi.plj1264 == 1;
    in.teips = nbips::teips;
    in.tvips = nbips::tvips;
    in.hooks.cr_add_dcdr_factor = charge_report();
    in.hooks.cr_flags = terms::links.cr_dcdr_tbl;
    if (decomp::recording(true)) {
        in.hooks.decpair = &decomp::decpair;
        in.hooks.decomp_divisor = decomp::report_divisor();
        in.hooks.elec_code = decomp::term_code(2);
        in.hooks.vdw_code = decomp::term_code(3);
    }
    if (nbips::ips >= 1) {
        in.elec.ips = nbips::elec_constants();
        in.vdw.ips = nbips::vdw_constants();
        in.nnbips = &nbips::nnbips;
    }
    return in;
}

// The direct sum reads its erfc table up to the pair filter's cut-off, which a cut-off set
// after the table was sized may carry beyond it.
void check_direct_table(const Direct_inputs& in) {
    if (in.eedmeth != 1 && in.eedmeth != 2)
        return;
    if (!beyond_table(in.elec.eedtbdns, eedctab.n_knots, in.elec.scale * in.filter_cut))
        return;
    const double reach =
        in.elec.scale > 0.0 ? (eedctab.n_knots - 1.0) / (in.elec.eedtbdns * in.elec.scale) : 0.0;
    fatal_line(" ewald_force: the direct sum's pair cut-off of " +
               ffmt::format("(f0.4)", {in.filter_cut}) + " A lies beyond the erfc table (" +
               std::to_string(eedctab.n_knots) + " knots, reaching " +
               ffmt::format("(f0.4)", {reach}) + " A)");
}

// Excluded pairs summed per block of this many, then the blocks in list order.
constexpr int adjust_block = 256;

// Atoms a thread should get at least in the per-atom loops.
constexpr int atoms_per_thread = 2048;

// The switch constants of the excluded pairs' tables.
Elec_constants adjust_constants(const Adjust_tables& t) {
    Elec_constants c;
    c.eedtbdns = t.eedtbdns;
    c.del = t.eedtbdns > 0 ? 1.0 / t.eedtbdns : 0.0;
    c.cubic = t.cubic;
    c.linear = t.linear;
    c.ee_type = t.ee_type;
    return c;
}

// Value and slope at x of the switch of method M; an excluded pair may lie anywhere, and one
// beyond the table takes the exact function.
template <std::int32_t M>
void adjust_switch(const Adjust_tables& t, const Elec_constants& c, double x, double& g,
                   double& dg) {
    if constexpr (M != 3)
        if (beyond_table(c.eedtbdns, t.knots, x)) {
            adjust_simd::exact_switch(x, t.ee_type, g, dg);
            return;
        }
    elec_switch<M>(c, x, g, dg);
}

// The same for the tables' method (1 to 3).
void switch_value(const Adjust_tables& t, const Elec_constants& c, double x, double& g,
                  double& dg) {
    switch (t.eedmeth) {
    case 1:
        adjust_switch<1>(t, c, x, g, dg);
        break;
    case 2:
        adjust_switch<2>(t, c, x, g, dg);
        break;
    default:
        adjust_switch<3>(t, c, x, g, dg);
    }
}

void add_virial(std::array<double, 9>& to, const std::array<double, 9>& v) {
    for (int k = 0; k < 9; ++k)
        to[k] += v[k];
}

double trace(const std::array<double, 9>& v) {
    return v[0] + v[4] + v[8];
}

// The excluded pairs of the LES build: beyond the direct-space cut-off the whole bare Coulomb
// term leaves (the erfc is 0 there), below beta r = 0.01 (erfc - 1)/r = -erf(beta r)/r is taken
// in a form without cancellation (its r -> 0 limit -2 beta/sqrt(pi), no force), and in
// path-integral runs the pairs inside the cut-off carry the pair factor and go to the beads. No
// decomposition.
struct Les_adjust_constants {
    double x0 = 0.01, x_cut = 0;
    bool beads = false;
    Les_adjust_constants(double ew_coeff, bool beads_on) : beads(beads_on) {
        x_cut = ew_coeff * unitcell.cutoffnb;
    }
};

// Energy of the pair (i, j) with charge product qq at r (rinv = 1/r), its force factor df and
// its energy per unit charge product y.
template <class Policy>
double les_adjust_pair(const Les_adjust_constants& k, const Adjust_tables& t,
                       const Elec_constants& c, double ew_coeff, std::int32_t i, std::int32_t j,
                       double qq, double r, double rinv, double& df, double& y) {
    const double xr = ew_coeff * r;
    if (xr > k.x_cut) {
        df = -qq * rinv * rinv * rinv;
        y = -rinv;
        return qq * y;
    }
    const double w = k.beads ? Policy::pair_weight(i, j) : 1.0;
    double b0 = 0;
    if (xr <= k.x0) {
        double g = 0, dg_over_x = 0;
        erf_over_x(xr, g, dg_over_x);
        b0 = -ew_coeff * g;
        df = w * qq * ew_coeff * ew_coeff * ew_coeff * dg_over_x;
    } else {
        double g = 0, dg = 0;
        switch_value(t, c, xr, g, dg);
        b0 = (g - 1.0) * rinv;
        df = w * qq * (b0 - ew_coeff * dg) * rinv * rinv;
    }
    y = w * b0;
    const double e = w * qq * b0;
    if (k.beads)
        Policy::bead_share(i, j, e, 0.0);
    return e;
}

// An atom's own pair factor (its LES type with itself).
double les_self_factor(std::int32_t i) {
    const std::int32_t t = les::lesi.les_type[static_cast<std::size_t>(i)];
    return les::lesr.les_fac[static_cast<std::size_t>((t - 1) * les::lesi.les_ntyp + t - 1)];
}

// The engine's reciprocal sum as the direct sum's side job.
struct Recip_beside_direct final : Side_job {
    ew_recip::Slab_sum sum;
    double cost() const override { return sum.cost(); }
    int most_ranks() const override { return sum.most_ranks(); }
    void prepare(int ranks) override { sum.prepare(ranks); }
    void run(const Team& team) override { sum.run(team); }
};

} // namespace

void ewald_self_reset() {
    self_sums = {};
}

void self(const double* charge, std::int32_t natom, double& e_self, double ew_coeff, double volume,
          double* virial, const decomp::Pair_share& share) {
    if (flocntrl.term_self == 0)
        return;
    // Relocated charges change at every call: their sums are never kept.
    const terms::Dcdr_fn report = charge_report();
    // Path integrals over LES copies weigh each squared charge by the atom's own pair factor.
    const bool les_beads = build::les && pimd_vars::ipimd > 0;
    if (self_sums.first || report != nullptr) {
        double s = 0, s2 = 0;
        for (std::int32_t i = 0; i < natom; ++i) {
            s += charge[i];
            s2 += charge[i] * charge[i] * (les_beads ? les_self_factor(i) : 1.0);
        }
        self_sums = {report != nullptr, s, s2};
    }
    const double pi = 3.14159265358979323846;
    const double s = self_sums.sum;
    const double net = pi * s * s / (2.0 * ew_coeff * ew_coeff * volume);
    e_self = -ew_coeff * inv_sqrt_pi * self_sums.sum2 - net;
    if (report != nullptr) {
        const double dnet = -pi * s / (ew_coeff * ew_coeff * volume);
        for (std::int32_t i = 1; i <= natom; ++i)
            report(i, -2.0 * ew_coeff * inv_sqrt_pi * charge[i - 1] *
                              (les_beads ? les_self_factor(i - 1) : 1.0) +
                          dnet);
    }
    if (share)
        for (std::int32_t i = 1; i <= natom; ++i) {
            if (!build::les)
                share(i, i, -ew_coeff * inv_sqrt_pi * charge[i - 1] * charge[i - 1]);
            if (net != 0.0)
                share(i, i, -net / natom);
        }
    std::fill(virial, virial + 9, 0.0);
    virial[0] = virial[4] = virial[8] = net;
    // The squared-charge part to the beads: an atom's copy, or equal shares; the neutralising
    // term to none.
    if (les_beads && natom >= 1) {
        const std::int32_t nbead = pimd_vars::nbead;
        double* nrg = pimd_vars::nrg_all.data();
        for (std::int32_t i = 0; i < natom; ++i) {
            const double u = les_self_factor(i) * charge[i] * charge[i] * -ew_coeff * inv_sqrt_pi;
            const std::int32_t c = les::lesi.les_cnum[static_cast<std::size_t>(i)];
            if (c != 0)
                nrg[c - 1] += u;
            else
                for (std::int32_t b = 0; b < nbead; ++b)
                    nrg[b] += u * pimd_vars::nbead_inv;
        }
    }
}

namespace {

// The whole 3x3 virial from the six distinct entries in slots 0, 1, 2, 4, 5, 8 of v.
void full_virial(const double* v, double* virial) {
    const double full[9] = {v[0], v[1], v[2], v[1], v[4], v[5], v[2], v[5], v[8]};
    std::copy(full, full + 9, virial);
}

adjust_simd::Cubic_pairs cubic_adjust_pairs(const double* charge, const double* x,
                                            const std::int32_t* list_i, const std::int32_t* list_j,
                                            double ew_coeff, const Adjust_tables& t) {
    const Elec_constants c = adjust_constants(t);
    return {x, charge, list_i, list_j, t.cubic, c.eedtbdns, c.del, ew_coeff, t.knots, t.ee_type};
}

// The excluded pairs' energy in the vector case (cubic table; no weights, shares or reports) on
// nthreads threads, block by block; forces onto frc, the whole virial into `virial`.
double cubic_adjust_sum(const adjust_simd::Cubic_pairs& p, std::int32_t count, int nthreads,
                        double* frc, double* virial) {
    const auto span = [&](std::int32_t k0, std::int32_t k1, std::int64_t& lo, std::int64_t& hi) {
        for (const std::int32_t* a : {p.first, p.second})
            terms::widen_to_atoms(a, 1, k0, k1, lo, hi);
    };
    const auto run = [&](std::int32_t k0, std::int32_t k1, double* f, const terms::Term_sinks& s) {
        return adjust_simd::cubic_pairs(p, k0, k1, f, s.virial);
    };
    // The virial's six distinct entries in slots 0, 1, 2, 4, 5, 8 of a 3x3 sink.
    double v[9] = {};
    const double energy = terms::sum_runs_on_threads<double>(count, adjust_block, nthreads, frc,
                                                             {nullptr, v, nullptr}, span, run);
    full_virial(v, virial);
    return energy;
}

// The excluded pairs of the vector case (cubic table; no weights, shares or reports) as the
// direct sum's pool job: the pairs in blocks of adjust_block, as on one thread, their forces
// into `force` (3 natom reals, zeroed here), energy and virial into the job. `done` tells
// whether the direct sum ran it.
struct Adjust_in_pool final : Pool_job {
    adjust_simd::Cubic_pairs pairs{};
    std::int32_t count = 0;
    std::span<double> force;
    double energy = 0;
    std::array<double, 9> virial{};
    bool done = false;
    void run() override {
        std::fill(force.begin(), force.end(), 0.0);
        energy = cubic_adjust_sum(pairs, count, 1, force.data(), virial.data());
        done = true;
    }
    std::span<const double> forces() const override { return force; }
};
// The pool job's forces, kept between calls.
std::vector<double> adjust_pool_force;

// The excluded pairs with the switch of method M (see nb_adjust).
template <class Policy, std::int32_t M>
void adjust_pairs(const double* charge, double& energy, const double* x, const std::int32_t* list_i,
                  const std::int32_t* list_j, std::int32_t count, double ew_coeff,
                  const Adjust_tables& t, double* frc, double* virial,
                  const decomp::Pair_share& share) {
    const Elec_constants c = adjust_constants(t);
    const terms::Dcdr_fn report = charge_report();
    const Les_adjust_constants les_k(ew_coeff, Policy::les && Policy::beads());
    const auto span = [&](std::int32_t k0, std::int32_t k1, std::int64_t& lo, std::int64_t& hi) {
        for (const std::int32_t* a : {list_i, list_j})
            terms::widen_to_atoms(a, 1, k0, k1, lo, hi);
    };
    // The virial's six distinct entries in slots 0, 1, 2, 4, 5, 8 of a 3x3 sink.
    double v[9] = {};
    if constexpr (!Policy::les && M == 1) {
        // The common case on vectors: no weights, shares or reports.
        if (!share && report == nullptr) {
            energy =
                cubic_adjust_sum(cubic_adjust_pairs(charge, x, list_i, list_j, ew_coeff, t), count,
                                 terms::term_threads(count, adjust_block, 2), frc, virial);
            return;
        }
    }
    const auto pair = [&](std::int32_t k, double* f, const terms::Term_sinks& s) {
        const std::int32_t i = list_i[k], j = list_j[k];
        const double* xi = x + 3 * (i - 1);
        const double* xj = x + 3 * (j - 1);
        const double d0 = xj[0] - xi[0], d1 = xj[1] - xi[1], d2 = xj[2] - xi[2];
        const double r2 = d0 * d0 + d1 * d1 + d2 * d2;
        const double rinv = 1.0 / std::sqrt(r2);
        // Two copies of one atom may sit on each other.
        const double r = r2 > 0.0 ? r2 * rinv : 0.0;
        double e = 0, df = 0;
        if constexpr (Policy::les) {
            const double qi = charge[i - 1], qj = charge[j - 1];
            double y = 0;
            e = les_adjust_pair<Policy>(les_k, t, c, ew_coeff, i, j, qi * qj, r, rinv, df, y);
            if (report != nullptr) {
                report(i, qj * y);
                report(j, qi * y);
            }
        } else {
            double g = 0, dg = 0;
            adjust_switch<M>(t, c, ew_coeff * r, g, dg);
            const double w = Policy::pair_weight(i, j);
            const double qq = charge[i - 1] * charge[j - 1] * w;
            const double b0 = (g - 1.0) * rinv;
            e = qq * b0;
            if (share)
                share(i, j, e);
            if (report != nullptr) {
                report(i, charge[j - 1] * w * b0);
                report(j, charge[i - 1] * w * b0);
            }
            df = qq * (b0 - ew_coeff * dg) * rinv * rinv;
        }
        const double f0 = df * d0, f1 = df * d1, f2 = df * d2;
        double* fi = f + 3 * (i - 1);
        double* fj = f + 3 * (j - 1);
        fj[0] += f0, fj[1] += f1, fj[2] += f2;
        fi[0] -= f0, fi[1] -= f1, fi[2] -= f2;
        double* v = s.virial;
        v[0] -= d0 * f0, v[1] -= d0 * f1, v[2] -= d0 * f2;
        v[4] -= d1 * f1, v[5] -= d1 * f2, v[8] -= d2 * f2;
        return e;
    };
    // The decomposition share, the charge report and the bead shares take the pairs one by
    // one, in order.
    const int nthreads =
        share || report != nullptr || les_k.beads ? 1 : terms::term_threads(count, adjust_block, 2);
    energy = terms::sum_blocks_on_threads<double>(count, adjust_block, nthreads, frc,
                                                  {nullptr, v, nullptr}, span, pair);
    full_virial(v, virial);
}

} // namespace

template <class Policy>
void nb_adjust(const double* charge, double& energy, const double* x, const std::int32_t* list_i,
               const std::int32_t* list_j, std::int32_t count, double ew_coeff,
               const Adjust_tables& t, double* frc, double* virial,
               const decomp::Pair_share& share) {
    if (flocntrl.term_adjust == 0)
        return;
    if (t.eedmeth < 1 || t.eedmeth > 3)
        bad_eedmeth(" nb_adjust: no erfc for eedmeth", t.eedmeth);
    // The method is chosen once, outside the pair loop.
    if (t.eedmeth == 1)
        adjust_pairs<Policy, 1>(charge, energy, x, list_i, list_j, count, ew_coeff, t, frc, virial,
                                share);
    else if (t.eedmeth == 2)
        adjust_pairs<Policy, 2>(charge, energy, x, list_i, list_j, count, ew_coeff, t, frc, virial,
                                share);
    else
        adjust_pairs<Policy, 3>(charge, energy, x, list_i, list_j, count, ew_coeff, t, frc, virial,
                                share);
}

template void nb_adjust<Les_direct_policy>(const double*, double&, const double*,
                                           const std::int32_t*, const std::int32_t*, std::int32_t,
                                           double, const Adjust_tables&, double*, double*,
                                           const decomp::Pair_share&);
template void nb_adjust<Standard_direct_policy>(const double*, double&, const double*,
                                                const std::int32_t*, const std::int32_t*,
                                                std::int32_t, double, const Adjust_tables&, double*,
                                                double*, const decomp::Pair_share&);

void nb_adjust_dipole(const double* charge, double& energy, const double* x,
                      const std::int32_t* list_i, const std::int32_t* list_j, std::int32_t count,
                      double ew_coeff, const Adjust_tables& t, double* frc, double* virial,
                      const double* dipole, double* field, double& dipole_energy) {
    if (flocntrl.term_adjust == 0)
        return;
    if (t.eedmeth < 1 || t.eedmeth > 3)
        bad_eedmeth(" nb_adjust_dipole: no erfc for eedmeth", t.eedmeth);
    const Elec_constants c = adjust_constants(t);
    const double b2 = ew_coeff * ew_coeff;
    double e = 0, ep = 0;
    double v[9] = {};
    for (std::int32_t k = 0; k < count; ++k) {
        const std::int32_t i = list_i[k], j = list_j[k];
        const double* xi = x + 3 * (i - 1);
        const double* xj = x + 3 * (j - 1);
        const double d[3] = {xj[0] - xi[0], xj[1] - xi[1], xj[2] - xi[2]};
        const double r2 = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
        const double rinv = 1.0 / std::sqrt(r2);
        const double r2inv = rinv * rinv;
        double g = 0, dg = 0;
        switch_value(t, c, ew_coeff * r2 * rinv, g, dg);
        const double b0 = (g - 1.0) * rinv;
        const double b1 = (b0 - ew_coeff * dg) * r2inv;
        const double b2t = (3.0 * b1 - 2.0 * b2 * ew_coeff * dg) * r2inv;
        const double b3 = (5.0 * b2t - 4.0 * b2 * b2 * ew_coeff * dg) * r2inv;
        const double qi = charge[i - 1], qj = charge[j - 1];
        const double* mi = dipole + 3 * (i - 1);
        const double* mj = dipole + 3 * (j - 1);
        const double gi = mi[0] * d[0] + mi[1] * d[1] + mi[2] * d[2];
        const double gj = mj[0] * d[0] + mj[1] * d[1] + mj[2] * d[2];
        const double cc = qj * gi - qi * gj + mi[0] * mj[0] + mi[1] * mj[1] + mi[2] * mj[2];
        e += qi * qj * b0;
        ep += cc * b1 - b2t * gj * gi;
        const double pj = qi * b1 + gi * b2t, pi = qj * b1 - gj * b2t;
        const double pd = qi * qj * b1 + b2t * cc - b3 * gj * gi;
        double* fi = frc + 3 * (i - 1);
        double* fj = frc + 3 * (j - 1);
        double* ei = field + 3 * (i - 1);
        double* ej = field + 3 * (j - 1);
        for (int a = 0; a < 3; ++a) {
            const double w = mj[a] * pj + d[a] * pd - mi[a] * pi;
            fj[a] += w;
            fi[a] -= w;
            for (int b = 0; b < 3; ++b)
                v[a + 3 * b] -= w * d[b];
            ei[a] -= pi * d[a] + b1 * mj[a];
            ej[a] -= b1 * mi[a] - pj * d[a];
        }
    }
    energy = e;
    dipole_energy = ep;
    std::copy(v, v + 9, virial);
}

void self_dipole(std::int32_t natom, double& energy, double ew_coeff, double* field,
                 const double* dipole, std::int32_t task_index, std::int32_t task_count) {
    if (flocntrl.term_self == 0)
        return;
    const double fac = 4.0 * ew_coeff * ew_coeff * ew_coeff / 5.317361552716548;
    double e = 0;
    for (std::int32_t i = 1; i <= natom; ++i) {
        if (i % task_count != task_index)
            continue;
        const double* mu = dipole + 3 * (i - 1);
        double* fi = field + 3 * (i - 1);
        for (int a = 0; a < 3; ++a) {
            fi[a] += fac * mu[a];
            e -= fac * mu[a] * mu[a];
        }
    }
    energy = 0.5 * e;
}

void dip_field_corr(const double* first, const double* second, double* virial, std::int32_t natom) {
    for (std::int32_t i = 0; i < natom; ++i)
        for (int b = 0; b < 3; ++b)
            for (int a = 0; a < 3; ++a)
                virial[a + 3 * b] += first[3 * i + a] * second[3 * i + b];
}

void respa_scale(std::int32_t natom, double* frc, std::int32_t nrespa) {
    for (std::int64_t k = 0; k < 3 * std::int64_t{natom}; ++k)
        frc[k] *= nrespa;
}

namespace {

// Path integrals over LES copies: one reciprocal pass per copy, the plain atoms with their
// charges, the copy's atoms with ncopy times theirs, the other copies' atoms without. Energy,
// virial, forces and net forces are the means over the passes; each pass's energy also goes to
// its bead.
[[maybe_unused]] void les_copy_recip(std::int32_t induced, std::int32_t natom, const double* x,
                                     const double* charge, double* frc, const double* prefac1,
                                     const double* prefac2, const double* prefac3,
                                     double* fftable) {
    namespace pp = part_pimd_vars;
    auto& ew = ew_comm3;
    auto& frcx = ew_recip::frcx;
    const std::int32_t ncopy = mm::memory.ncopy;
    const auto n = static_cast<std::size_t>(natom);
    const auto& cnum = les::lesi.les_cnum;
    if (ncopy < 1 || pp::ftmp.size() < 3 * n || pp::pimd_mmchg.size() < n ||
        pp::frcx_copy.size() < 3 * static_cast<std::size_t>(ncopy) ||
        pimd_vars::nrg_all.size() < static_cast<std::size_t>(ncopy) || cnum.size() < n)
        fatal_line(" do_pme_recip: the per-copy reciprocal arrays are not laid out for " +
                   std::to_string(ncopy) + " copies of " + std::to_string(natom) + " atoms");
    // Only the charge sum is defined per copy; induced dipoles are refused with LES.
    if (induced != 0)
        aass("induced == 0", "kestro/ewald_force", __LINE__);
    std::fill_n(pp::ftmp.begin(), 3 * n, 0.0);
    std::fill_n(pp::pimd_mmchg.begin(), n, 0.0);
    const std::int32_t nrespa = std::max(1, run_options::mdi.nrespa);
    double sum = 0;
    std::array<double, 9> vir{};
    for (std::int32_t k = 1; k <= ncopy; ++k) {
        double* net = pp::frcx_copy.data() + 3 * (k - 1);
        std::copy_n(net, 3, frcx.begin());
        for (std::size_t i = 0; i < n; ++i)
            pp::pimd_mmchg[i] = cnum[i] == 0 ? charge[i] : cnum[i] == k ? ncopy * charge[i] : 0.0;
        ew_recip::do_pmesh_kspace(natom, x, pp::pimd_mmchg.data(), pp::ftmp.data(), prefac1,
                                  prefac2, prefac3, fftable, false, ew.e_recip,
                                  ew.vir_recip.data());
        for (double& c : frcx)
            c *= nrespa;
        std::copy_n(frcx.begin(), 3, net);
        pimd_vars::nrg_all[static_cast<std::size_t>(k - 1)] += ew.e_recip / ncopy;
        sum += ew.e_recip;
        add_virial(vir, ew.vir_recip);
    }
    ew.e_recip = sum / ncopy;
    for (int k = 0; k < 9; ++k)
        ew.vir_recip[k] = vir[k] / ncopy;
    for (std::size_t k = 0; k < 3 * n; ++k)
        frc[k] += pp::ftmp[k] / ncopy;
    for (std::int32_t k = 0; k < 3 * ncopy; ++k)
        pp::frcx_copy[static_cast<std::size_t>(k)] /= ncopy;
}

} // namespace

void do_pme_recip(std::int32_t induced, std::int32_t natom, const double* x, const double* charge,
                  double* frc, const double* dipole, double* field, const double* prefac1,
                  const double* prefac2, const double* prefac3, double* fftable, bool qm_pot_only) {
    if constexpr (build::les)
        if (pimd_vars::ipimd >= 1) {
            les_copy_recip(induced, natom, x, charge, frc, prefac1, prefac2, prefac3, fftable);
            return;
        }
    if (induced < 0)
        return;
    auto& ew = ew_comm3;
    auto& frcx = ew_recip::frcx;
    if (induced == 0) {
        ew_recip::do_pmesh_kspace(natom, x, charge, frc, prefac1, prefac2, prefac3, fftable,
                                  qm_pot_only, ew.e_recip, ew.vir_recip.data());
    } else {
        const auto& uc = unitcell;
        ew_dipole_recip::do_pmesh_dipole_kspace(
            natom, x, charge, uc.recip.data(), uc.volume, pme_pars_real.ew_coeff, ew.e_recip, frc,
            ew.vir_recip.data(), dipole, field, prefac1, prefac2, prefac3, fftable, frcx[0],
            frcx[1], frcx[2]);
    }
    const std::int32_t nrespa = std::max(1, run_options::mdi.nrespa);
    for (double& c : frcx)
        c *= nrespa;
}

void get_nonbond_virial(Ew_comm3_rec& ew, const double* frc, const double* relative,
                        std::int32_t natom, const double* les_adjust) {
    ew.vir_atomic = ew.vir_recip;
    for (const auto* v :
         {&ew.vir_direct, &ew.vir_adjust, &ew.vir_disp, &ew.vir_self, &ew.vir_14, &ew.vir_frame})
        add_virial(ew.vir_atomic, *v);
    if (les_adjust != nullptr)
        for (int k = 0; k < 9; ++k)
            ew.vir_atomic[k] += les_adjust[k];
    ew.vir_molecular = ew.vir_atomic;
    if (relative == nullptr)
        return;
    // Each thread sums a fixed share of the atoms; the shares are added in thread order.
    const int nthreads = threads::for_items(natom, atoms_per_thread);
    std::vector<std::array<double, 9>> part(static_cast<std::size_t>(nthreads));
    int team = 1;
#pragma omp parallel num_threads(nthreads)
    {
        const int t = omp_get_thread_num(), nt = omp_get_num_threads();
        if (t == 0)
            team = nt;
        const auto i0 = static_cast<std::int32_t>(static_cast<long long>(natom) * t / nt);
        const auto i1 = static_cast<std::int32_t>(static_cast<long long>(natom) * (t + 1) / nt);
        std::array<double, 9> v{};
        for (std::int32_t i = i0; i < i1; ++i)
            for (int a = 0; a < 3; ++a)
                for (int b = 0; b < 3; ++b)
                    v[a + 3 * b] += frc[3 * i + a] * relative[3 * i + b];
        part[static_cast<std::size_t>(t)] = v;
    }
    for (int t = 0; t < team; ++t)
        add_virial(ew.vir_molecular, part[static_cast<std::size_t>(t)]);
}

namespace {

// Three lines (5x,'<name> VIRIAL: ',3(1x,e14.8)) of a 3x3 virial (column by column), then the
// dotted separator.
void virial_block(const char* name, const double* v) {
    const std::string fmt = std::string("(5x,'") + name + " VIRIAL: ',3(1x,e14.8))";
    for (int k = 0; k < 3; ++k)
        units::write(6, fmt, {v[k], v[k + 3], v[k + 6]});
    units::write_list(6, {".................."});
}

} // namespace

void force_info(const Ew_comm3_rec& ew, double e_elec, double ewald_error, double les_adj_ene,
                const double* les_adj_vir, std::int32_t verbose) {
    if (extra_logical.master == 0 || verbose < 1)
        return;
    units::write(6, "(3(/,5x,a,f24.12))",
                 {"Evdw                   = ", ew.e_vdw, "Ehbond                 = ", ew.e_hbond,
                  "Ecoulomb               = ", e_elec});
    const auto& mol = ew.vir_molecular;
    units::write(6, "(5x,a,f24.12)",
                 {"Iso virial             = ", (mol[0] + mol[4] + mol[8]) / 3.0});
    units::write(6, "(5x,a,f24.12)", {"Eevir vs. Ecoulomb     = ", ewald_error});
    if (verbose >= 2) {
        if (build::les)
            units::write(
                6, "(5(/,5x,a,f24.12),/)",
                {"E electrostatic (self) = ", ew.e_self, "                (rec)  = ", ew.e_recip,
                 "                (dir)  = ", ew.e_direct, "                (adj)  = ", ew.e_adjust,
                 "             (LESadj)  = ", les_adj_ene});
        else
            units::write(6, "(4(/,5x,a,f24.12),/)",
                         {"E electrostatic (self) = ", ew.e_self, "                (rec)  = ",
                          ew.e_recip, "                (dir)  = ", ew.e_direct,
                          "                (adj)  = ", ew.e_adjust});
        for (int k = 0; k < 3; ++k)
            units::write(6, "(5x,'MOLECULAR VIRIAL: ',3(1x,e14.8))",
                         {mol[k], mol[k + 3], mol[k + 6]});
    }
    if (verbose == 3) {
        virial_block("Reciprocal", ew.vir_recip.data());
        virial_block("Direct", ew.vir_direct.data());
        virial_block("Adjust", ew.vir_adjust.data());
        virial_block("Recip Disp.", ew.vir_disp.data());
        virial_block("Self", ew.vir_self.data());
        if (build::les && les_adj_vir != nullptr)
            virial_block("LES", les_adj_vir);
        virial_block("E14", ew.vir_14.data());
        virial_block("Atomic", ew.vir_atomic.data());
        std::array<double, 9> sub{};
        for (int k = 0; k < 9; ++k)
            sub[k] = mol[k] - ew.vir_atomic[k];
        virial_block("Sub", sub.data());
    }
}

void ewald_force(double* x, std::int32_t natom, const std::int32_t* iac, const std::int32_t* ico,
                 const double* charge, const double* cn1, const double* cn2, double& e_elec,
                 double& e_polar, double* f, double* xx, std::int32_t* ix,
                 const double* polarizability, double& ewald_error, std::int32_t qm_pot_only,
                 const double* relative) {
    auto& ew = ew_comm3;
    const auto& ctl = ewcntrl;
    const auto& mdi = run_options::mdi;
    const bool master = extra_logical.master != 0;
    const std::int32_t eedmeth = eedctab.eedmeth;
    const bool erfc_method = eedmeth != 4 && eedmeth != 7;
    const std::int32_t numextra = fr_ptr.numextra;
    const std::int32_t nrespa = std::max(1, mdi.nrespa);
    const std::int32_t induced = ctl.induced;
    const std::int64_t n3 = 3 * std::int64_t{natom};
    const bool qmmm = qmmm_module::qmmm_nml.ifqnt != 0;

    // 1-4. Fresh sums.
    e_elec = e_polar = ewald_error = 0;
    const double keep_pot = ew.e_dip_pot, keep_kin = ew.e_dip_kin;
    const double keep_rms = ew.dip_rms_residual, keep_npol = ew.n_polarizable;
    const auto keep_atomic = ew.vir_atomic, keep_molecular = ew.vir_molecular;
    ew = {};
    ew.e_dip_pot = keep_pot, ew.e_dip_kin = keep_kin;
    ew.dip_rms_residual = keep_rms, ew.n_polarizable = keep_npol;
    ew.vir_atomic = keep_atomic, ew.vir_molecular = keep_molecular;
    auto& les_adj = les::ewlescomm;
    les_adj = {};
    // Path integrals over LES copies: the net force of each copy's reciprocal pass.
    const bool les_beads = build::les && pimd_vars::ipimd >= 1;
    auto& frcx_copy = part_pimd_vars::frcx_copy;
    if (les_beads) {
        const auto n = 3 * static_cast<std::size_t>(std::max(pimd_vars::nbead, 0));
        if (frcx_copy.size() < n)
            fatal_line(" ewald_force: the per-copy net forces are not laid out for the bead count");
        std::fill_n(frcx_copy.begin(), n, 0.0);
    }
    // 2. The self and excluded-pair virial of the isotropic periodic sum.
    if (nbips::ips >= 1)
        ew.vir_adjust = nbips::virexips;
    // 3. Every dipole evaluation starts from nothing: the fields are rebuilt for the dipoles.
    double* dipole = nullptr;
    double* field = nullptr;
    const double* damping = nullptr;
    // Forms 2 to 4 damp the dipole terms; 1 and the bond-dipole variant 5 do not.
    const std::int32_t damp_form = induced >= 2 && induced <= 4 ? induced : 1;
    if (induced > 0) {
        dipole = xx + (multpole.dipole_off - 1);
        field = xx + (multpole.field_off - 1);
        if (polarizability == nullptr)
            fatal_line(" ewald_force: induced dipoles need the polarizabilities");
        if (induced >= 2 && induced <= 4) {
            if (mm::pol2.data() == nullptr || mm::pol2.size() < natom)
                fatal_line(" ewald_force: the dipole damping factors are not set up");
            damping = mm::pol2.data();
        }
        std::fill_n(f, n3, 0.0);
        std::fill_n(field, n3, 0.0);
    }
    ew_recip::frcx = {};

    // Gaussian dipoles read per-atom tables of their set-up in both corrections.
    const bool gauss_dipoles = pol_gauss::ipolg == 1 && induced > 0;
    if (gauss_dipoles && (pol_gauss::q_tot.size() != std::size_t(natom) ||
                          pol_gauss::r_polar.size() != std::size_t(natom)))
        fatal_line(" ewald_force: Gaussian dipoles (ipolg 1) are not set up for these " +
                   std::to_string(natom) + " atoms");

    // 5. Extra points where their frames put them.
    if (numextra > 0)
        local_to_global(x, xx, ix);

    // 6. Self energy, reciprocal sum, dispersion correction. On threads the plain reciprocal sum
    // runs inside the direct sum, beside its kernel (step 9); nothing in between reads it.
    const auto& uc = unitcell;
    const bool recip_step = ctl.use_pme != 0 && mdi.respa_step % nrespa == 0;
    Recip_beside_direct recip_job;
    const auto& g = pme_size;
    const bool recip_beside =
        !build::les && recip_step && erfc_method && !qmmm && ctl.ew_type == 0 && induced == 0 &&
        nrespa == 1 && qm_pot_only == 0 && nbips::teaips == 0 && nbips::tvaips == 0 &&
        flocntrl.term_direct != 0 && threads::count() > 1 &&
        ew_recip::engine_slab_sum(natom, x, charge, f, real_block(xx, g.prefac1_off),
                                  real_block(xx, g.prefac2_off), real_block(xx, g.prefac3_off),
                                  xx + (g.fft_table_off - 1), ew.e_recip, ew.vir_recip.data(),
                                  recip_job.sum);
    if (recip_step) {
        if (erfc_method) {
            if (master)
                self(charge, natom, ew.e_self, pme_pars_real.ew_coeff, uc.volume,
                     ew.vir_self.data(), decomp::pair_share(2, false));
            if (qmmm) {
                if (qmmm_recip_sum(x, natom, charge, f, xx, qm_pot_only != 0))
                    return;
            } else if (ctl.ew_type == 0 && !recip_beside) {
                do_pme_recip(induced, natom, x, charge, f, dipole, field,
                             real_block(xx, g.prefac1_off), real_block(xx, g.prefac2_off),
                             real_block(xx, g.prefac3_off), xx + (g.fft_table_off - 1),
                             qm_pot_only != 0);
            } else if (ctl.ew_type == 1) {
                nblist::map_coords({x, 3 * std::size_t(natom)}, natom, uc.recip);
                if (induced == 0)
                    recip_reg(natom, charge, ew.e_recip, ew.vir_recip.data(),
                              pme_size.mlimit.data(), uc.volume, uc.recip.data(), f,
                              nblist::fraccrd.data(), pme_pars_real.ew_coeff, pme_pars_real.maxexp,
                              0, 1);
                else if (induced > 0)
                    recip_reg_dipole(natom, charge, ew.e_recip, ew.vir_recip.data(),
                                     pme_size.mlimit.data(), uc.volume, uc.recip.data(), f,
                                     nblist::fraccrd.data(), pme_pars_real.ew_coeff,
                                     pme_pars_real.maxexp, dipole, field, 0, 1);
            } else if (!recip_beside) {
                aass(".false.", "kestro/ewald_force", __LINE__);
            }
            if (induced > 0) {
                // With the dipoles fixed in space, a strain turns their wave-vector projections:
                // the reciprocal field against the dipoles.
                dip_field_corr(field, dipole, ew.vir_recip.data(), natom);
                self_dipole(natom, ew.epol_self, pme_pars_real.ew_coeff, field, dipole, 0, 1);
            }
            if (nrespa > 1)
                respa_scale(natom, f, nrespa);
        }
        if (ctl.vdwmeth == 1 && master) {
            vdw_correction(ico, mm::memory.ntypes, nblist::nvdwcls.data(), uc.volume, ew.e_vdw_corr,
                           ew.vir_disp.data(), cn2, uc.cutoffnb);
            if (decomp::recording(true))
                vdwdec_correction(natom, mm::memory.ntypes, iac, ico, nblist::nvdwcls.data(), cn2,
                                  uc.volume, uc.cutoffnb, mdi.idecomp, decomp::report_divisor(),
                                  &decomp::decpair);
        }
    }

    // 7. The grid part of isotropic periodic sums.
    if (nbips::teaips != 0 || nbips::tvaips != 0)
        nbips::aipspbc(ew.e_vdw_corr, ew.e_recip, natom, x, charge, ew_recip::frcx.data(), f,
                       ew.vir_recip.data());

    // 8. With isotropic periodic sums the reciprocal block may be off: the dispersion correction
    // comes here instead.
    if (nbips::ips >= 1 && ctl.vdwmeth == 1 && master)
        vdw_correction(ico, mm::memory.ntypes, nblist::nvdwcls.data(), uc.volume, ew.e_vdw_corr,
                       ew.vir_disp.data(), cn2, uc.cutoffnb);

    // 9. Direct sum over the pair list at the current positions; on its threads also the
    // excluded pairs of step 10 where it can take them.
    const bool adjust_step = ctl.use_pme != 0 && erfc_method;
    const auto& mem = mm::memory;
    const Adjust_tables adjust_t{eedmeth,
                                 eedctab.ee_type,
                                 tabpars.eedtbdns,
                                 real_block(xx, eedctab.cubic_table_off),
                                 real_block(xx, eedctab.linear_table_off),
                                 eedctab.n_knots};
    const decomp::Pair_share adjust_share = decomp::pair_share(2, true);
    const std::int32_t* adjust_i = ix + (mem.ew_adj_list1_off - 1);
    const std::int32_t* adjust_j = ix + (mem.ew_adj_list2_off - 1);
    Adjust_in_pool adjust_job;
    const bool adjust_in_pool = adjust_step && !build::les && induced == 0 && eedmeth == 1 &&
                                flocntrl.term_adjust != 0 && !adjust_share &&
                                charge_report() == nullptr;
    if (adjust_in_pool) {
        adjust_job.pairs =
            cubic_adjust_pairs(charge, x, adjust_i, adjust_j, pme_pars_real.ew_coeff, adjust_t);
        adjust_job.count = mem.ew_adj_count;
        if (adjust_pool_force.size() < static_cast<std::size_t>(n3))
            adjust_pool_force.resize(static_cast<std::size_t>(n3));
        adjust_job.force = {adjust_pool_force.data(), static_cast<std::size_t>(n3)};
    }
    // Where no force is written between the direct sum and the net force of step 13 (the pool
    // takes the excluded pairs, no 1-4 pairs, no extra points), the direct sum may take the net
    // force off in its last pass over the atoms.
    const bool net_after_direct = ctl.netfrc > 0 && natom > 0 && !build::les && induced == 0 &&
                                  numextra == 0 &&
                                  (flocntrl.term_14 == 0 || fr_ptr.number_nb14 == 0);
    const double real_atoms = natom - numextra;
    Net_force net_force{ew_recip::frcx.data(), real_atoms, natom};
    const std::span<const double> crd(x, 3 * std::size_t(natom));
    // The list's image shifts follow the cell, which may have changed since the list was built.
    if (ctl.periodic == 1)
        nblist::fill_tranvec();
    // The pass over the atoms also looks whether the mesh beside the direct sum can place them.
    bool on_grid = false;
    nblist::map_and_adjust_imagcrds(crd, natom, uc.recip, recip_beside ? &on_grid : nullptr);
    recip_job.sum.on_grid = on_grid && recip_job.sum.crd == crd.data() &&
                            recip_job.sum.recip == uc.recip.data() && recip_job.sum.natom == natom;
    {
        Direct_inputs in = direct_inputs(xx, charge, iac, ico, cn1, cn2);
        check_direct_table(in);
        if (recip_beside)
            in.side = &recip_job;
        if (adjust_in_pool)
            in.pool_job = &adjust_job;
        if (net_after_direct)
            in.net_force = &net_force;
        Dipole_inputs dip;
        if (induced != 0) {
            dip.dipole = dipole;
            dip.field = field;
            dip.polarizability = polarizability;
            dip.damping = damping;
            dip.induced = damp_form;
            if (gauss_dipoles)
                dip.pgm = &pol_gauss::calc_dip_gauss_correc;
        }
        Direct_sums sums;
        if (!build::les || les_weights_are_one())
            get_nb_energy<Standard_direct_policy>(module_pair_list(), in,
                                                  induced > 0 ? &dip : nullptr,
                                                  flocntrl.term_direct != 0, f, sums);
        else
            get_nb_energy<Les_direct_policy>(module_pair_list(), in, induced > 0 ? &dip : nullptr,
                                             flocntrl.term_direct != 0, f, sums);
        ew.e_direct = sums.e_direct;
        ew.e_vdw = sums.e_vdw;
        ew.e_hbond = sums.e_hbond;
        ew.ee_dir_vir_trace = sums.ee_dir_vir_trace;
        ew.vir_direct = sums.vir_direct;
        ew.epol_direct = sums.epol_direct;
    }

    // 10. Excluded pairs, where the direct sum did not take them.
    if (adjust_step) {
        if (adjust_job.done) {
            ew.e_adjust = adjust_job.energy;
            ew.vir_adjust = adjust_job.virial;
        } else if (induced > 0) {
            nb_adjust_dipole(charge, ew.e_adjust, x, adjust_i, adjust_j, mem.ew_adj_count,
                             pme_pars_real.ew_coeff, adjust_t, f, ew.vir_adjust.data(), dipole,
                             field, ew.epol_adjust);
        } else {
            nb_adjust<Direct_policy>(charge, ew.e_adjust, x, adjust_i, adjust_j, mem.ew_adj_count,
                                     pme_pars_real.ew_coeff, adjust_t, f, ew.vir_adjust.data(),
                                     adjust_share);
        }
        // The slot held the IPS virial of step 2 (a PME run with Lennard-Jones IPS).
        if (nbips::ips >= 1 && flocntrl.term_adjust != 0)
            for (int k = 0; k < 9; ++k)
                ew.vir_adjust[k] += nbips::virexips[k];
    }

    // The LES adjust list: the pair factors of the electrostatics, which the PME terms above
    // leave out, as bare Coulomb terms (not under path integrals, whose kernels carry them).
    if constexpr (build::les)
        if (les::lesi.les_nadj >= 1 && pimd_vars::ipimd == 0 && flocntrl.term_adjust != 0 &&
            ctl.use_pme != 0)
            nb_adjust_les_body(charge, les_adj.les_adj_ene, x, f, les_adj.les_adj_vir.data());

    // 11. 1-4 pairs (the LES build takes them from the dihedral routine alone).
    if (build::les) {
    } else if (induced == 0) {
        const auto& ln = terms::links;
        const bool charmm = charmm_mod::charmm_active != 0;
        if (charmm && (ln.charmm_cn114 == nullptr || ln.charmm_cn214 == nullptr))
            fatal_line(" ewald_force: the CHARMM 1-4 tables are not set up");
        const Nb14_params p{charge,
                            iac,
                            charmm ? ln.charmm_cn114 : cn1,
                            charmm ? ln.charmm_cn214 : cn2,
                            parms::one_scee.data(),
                            parms::one_scnb.data()};
        Nb14_energy e;
        get_14_cg(p, x, f, e, ew.vir_14.data(), ix, 0, 1, eedmeth);
        ew.e14_elec = e.elec;
        ew.e14_vdw = e.vdw;
    } else if (induced > 0) {
        const Nb14_params p{charge, iac, cn1, cn2, parms::one_scee.data(), parms::one_scnb.data()};
        const Nb14_dipoles d{dipole, field, polarizability, damping, damp_form, ctl.scaldip};
        Nb14_energy e;
        get_14_dipole(p, d, x, f, e, ew.vir_14.data(), ix, 0, 1);
        ew.e14_elec = e.elec;
        ew.e14_vdw = e.vdw;
        ew.epol_14 = e.dipole;
        if constexpr (!build::les)
            if (gauss_dipoles)
                pol_gauss::get_intra_gauss_dip(x, f, ew.vir_14.data(), ew.e14_elec, ew.epol_14,
                                               dipole, field);
    }

    // 12. Forces of the extra points onto their frames (the LES build has no extra points).
    if (!build::les && numextra > 0)
        orient_frc(x, f, ew.vir_frame.data(), ix);

    // 13. Net force; under path integrals over LES copies each copy's own.
    auto& frcx = ew_recip::frcx;
    const std::int32_t ncopy = mm::memory.ncopy;
    if (les_beads)
        for (std::int32_t k = 0; k < 3 * ncopy; ++k)
            frcx_copy[static_cast<std::size_t>(k)] /= natom;
    for (double& c : frcx)
        c /= real_atoms;
    if (ctl.verbose > 0 && master)
        units::write(6, "(1x,'NET FORCE PER ATOM: ',3(1x,e12.4))", {frcx[0], frcx[1], frcx[2]});
    if (ctl.netfrc > 0 && natom > 0) {
        if (les_beads) {
            const auto& cnum = les::lesi.les_cnum;
            for (std::int32_t i = 0; i < natom; ++i) {
                const std::int32_t c = cnum[static_cast<std::size_t>(i)];
                for (std::int32_t k = c != 0 ? c : 1; k <= (c != 0 ? c : ncopy); ++k)
                    for (int a = 0; a < 3; ++a)
                        f[3 * i + a] -= frcx_copy[static_cast<std::size_t>(3 * (k - 1) + a)];
            }
        } else if (!net_force.done) {
            const double n0 = frcx[0], n1 = frcx[1], n2 = frcx[2];
#pragma omp parallel for num_threads(threads::for_items(natom, atoms_per_thread)) schedule(static)
            for (std::int32_t i = 0; i < natom; ++i) {
                f[3 * i] -= n0;
                f[3 * i + 1] -= n1;
                f[3 * i + 2] -= n2;
            }
        }
        if (!build::les && numextra > 0)
            zero_extra_pnts_vec(f, ix);
    }

    // 14. Virials.
    if (run_options::boxi.ntb > 0)
        get_nonbond_virial(ew, f, relative, natom, les_adj.les_adj_vir.data());

    // 15. Dipole statistics.
    if (ctl.polarizable > 0 && induced > 0) {
        const std::int32_t indmeth = inddipi.indmeth;
        const double* dipole_vel = xx + (multpole.dipvel_off - 1);
        get_dipinfo(natom, polarizability, field, dipole, dipole_vel, ew.e_dip_pot, ew.e_dip_kin,
                    ew.dip_rms_residual, ew.n_polarizable, indmeth);
        if (indmeth == 3) {
            ew.e_dip_kin *= inddipr.dipmass * 0.5 * 0.0030115745293356777;
            // No polarizable atom, no dipole temperature.
            inddipr.dipole_temp = ew.n_polarizable != 0.0
                                      ? ew.e_dip_kin / (ew.n_polarizable * 0.0029807875239005735)
                                      : 0.0;
        }
        if (ew.n_polarizable != 0.0)
            ew.dip_rms_residual = std::sqrt(ew.dip_rms_residual / ew.n_polarizable);
        ew.dip_rms_residual *= 4.8 * 0.05487781454591352;
    }

    // 16-17. Results.
    e_elec = ew.e_self + ew.e_recip + ew.e_direct + ew.e_adjust + les_adj.les_adj_ene;
    e_polar =
        ew.epol_direct + ew.epol_adjust + ew.epol_self + ew.e_dip_pot + ew.e_dip_kin + ew.epol_14;
    ew.e_vdw += ew.e_vdw_corr;
    if (les_beads && master && ncopy > 0)
        for (std::int32_t b = 0; b < pimd_vars::nbead; ++b)
            pimd_vars::nrg_all[static_cast<std::size_t>(b)] += ew.e_vdw_corr / ncopy;
    if (e_elec != 0.0)
        ewald_error = std::abs(e_elec + trace(ew.vir_recip) + ew.ee_dir_vir_trace +
                               trace(ew.vir_adjust) + trace(les_adj.les_adj_vir)) /
                      std::abs(e_elec);
    force_info(ew, e_elec, ewald_error, les_adj.les_adj_ene, les_adj.les_adj_vir.data(),
               ctl.verbose);
}

} // namespace kestro::ewald
