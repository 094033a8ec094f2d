// The point-charge kernel: per class of the sublist a gather into contiguous scratch (separation,
// r^2, partner), then plain loops over the gathered pairs for the electrostatics, the van der
// Waals term and the forces. The method and the van der Waals form are chosen once per class,
// outside every pair loop.
#include "kestro/ewald/short_ene.h"

#include <cmath>

#include "kestro/core/vector_math.h"
#include "kestro/ewald/nblist.h"
#include "kestro/ewald/short_ene_common.h"
#include "lib/mexit.h"
#include "lib/units.h"

namespace kestro::ewald {

namespace {

// Compacts the entries with r^2 < rc2 into the scratch arrays; returns their count. Each entry
// is written at the next free slot and kept by advancing the count, so the loop has no branch.
int gather(const std::uint32_t* entries, std::int32_t count, const Pair_list_view& list,
           const Translations& tran, double rc2, const Direct_scratch& s) {
    int n = 0;
    for (std::int32_t e = 0; e < count; ++e) {
        const std::uint32_t w = entries[e];
        const std::uint32_t k = (w & nblist::image_mask) - 1;
        const double* t = tran.v + 3 * ((w >> nblist::code_shift) - 1);
        const double* p = list.imagcrds + 3 * k;
        const double dx = p[0] + t[0];
        const double dy = p[1] + t[1];
        const double dz = p[2] + t[2];
        const double r2 = (dx * dx + dy * dy) + dz * dz;
        s.dx[n] = dx;
        s.dy[n] = dy;
        s.dz[n] = dz;
        s.radius[n] = r2;
        s.neighbour[n] = list.bckptr[k];
        n += r2 < rc2 ? 1 : 0;
    }
    return n;
}

// Electrostatics of the n gathered pairs: stores each pair's force factor and leaves 1/r^2 in
// the radius array for the van der Waals pass.
template <std::int32_t M, class Policy, bool Hooks>
void elec_pass(const Direct_inputs& in, std::int32_t i, int n, const Direct_scratch& s,
               double& e_direct, double& trace) {
    const Elec_constants& c = in.elec;
    const double* q = in.charge;
    const double qi = q[i - 1];
    if constexpr (batched_rinv(M))
        vdinvsqrt(n, s.radius, s.force);
    double e = 0.0, tr = 0.0;
    for (int m = 0; m < n; ++m) {
        const double r2 = s.radius[m];
        double rinv = 0.0;
        if constexpr (batched_rinv(M))
            rinv = s.force[m];
        else if constexpr (M != 5)
            rinv = 1.0 / std::sqrt(r2);
        const Elec_term t = elec_pair<M>(c, r2, rinv);
        const std::int32_t j = s.neighbour[m];
        const double qj = q[j - 1];
        const double qq = qi * qj * Policy::pair_weight(i, j);
        e += qq * t.phi;
        const double f = qq * t.dphi;
        s.force[m] = f;
        if constexpr (traced(M))
            tr -= f * r2;
        s.radius[m] = M == 5 ? 1.0 / r2 : rinv * rinv;
        if constexpr (Hooks) {
            const Direct_hooks& h = in.hooks;
            if (h.cr_add_dcdr_factor != nullptr) {
                h.cr_add_dcdr_factor(i, qj * t.phi);
                h.cr_add_dcdr_factor(j, qi * t.phi);
            }
            if (h.decpair != nullptr)
                h.decpair(2, i, j, qq * t.phi / h.decomp_divisor);
        }
    }
    e_direct += e;
    trace += tr;
}

template <std::int32_t M, class Policy>
void elec_pass_hooks(const Direct_inputs& in, std::int32_t i, int n, const Direct_scratch& s,
                     double& e_direct, double& trace) {
    const Direct_hooks& h = in.hooks;
    if (h.cr_add_dcdr_factor != nullptr || h.decpair != nullptr)
        elec_pass<M, Policy, true>(in, i, n, s, e_direct, trace);
    else
        elec_pass<M, Policy, false>(in, i, n, s, e_direct, trace);
}

template <class Policy>
void elec_dispatch(const Direct_inputs& in, std::int32_t i, int n, const Direct_scratch& s,
                   double& e_direct, double& trace) {
    switch (in.eedmeth) {
    case 1:
        return elec_pass_hooks<1, Policy>(in, i, n, s, e_direct, trace);
    case 2:
        return elec_pass_hooks<2, Policy>(in, i, n, s, e_direct, trace);
    case 3:
        return elec_pass_hooks<3, Policy>(in, i, n, s, e_direct, trace);
    case 4:
        return elec_pass_hooks<4, Policy>(in, i, n, s, e_direct, trace);
    case 5:
        return elec_pass_hooks<5, Policy>(in, i, n, s, e_direct, trace);
    case 6:
        if ((in.teips != 0 || in.tvips != 0) && in.nnbips != nullptr)
            *in.nnbips += 2 * n;
        return elec_pass_hooks<6, Policy>(in, i, n, s, e_direct, trace);
    default:
        return elec_pass_hooks<7, Policy>(in, i, n, s, e_direct, trace);
    }
}

// Van der Waals term of the n gathered pairs, added to their force factors; radius holds 1/r^2.
template <Vdw_form F, class Policy, bool Decomp>
void vdw_pass(const Direct_inputs& in, const Vdw_model& m, std::int32_t i, int n,
              const Direct_scratch& s, double& e_vdw) {
    const Vdw_tables& t = m.tables;
    const std::int32_t* row = t.ico + t.ntypes * (t.iac[i - 1] - 1);
    double e = 0.0;
    for (int p = 0; p < n; ++p) {
        const std::int32_t j = s.neighbour[p];
        const std::int32_t ic = row[t.iac[j - 1] - 1];
        const Pair_term v = vdw_pair<F>(m, ic, i, j, s.radius[p]);
        const double w = Policy::pair_weight(i, j);
        e += w * v.energy;
        s.force[p] += w * v.force;
        if constexpr (Decomp)
            in.hooks.decpair(3, i, j, w * v.energy / in.hooks.decomp_divisor);
    }
    e_vdw += e;
}

template <Vdw_form F, class Policy>
void vdw_pass_hooks(const Direct_inputs& in, const Vdw_model& m, std::int32_t i, int n,
                    const Direct_scratch& s, double& e_vdw) {
    if (F != Vdw_form::ips && in.hooks.decpair != nullptr)
        vdw_pass<F, Policy, true>(in, m, i, n, s, e_vdw);
    else
        vdw_pass<F, Policy, false>(in, m, i, n, s, e_vdw);
}

template <class Policy>
void vdw_dispatch(const Direct_inputs& in, const Vdw_model& m, std::int32_t i, int n,
                  const Direct_scratch& s, double& e_vdw) {
    switch (m.form) {
    case Vdw_form::ips:
        return vdw_pass_hooks<Vdw_form::ips, Policy>(in, m, i, n, s, e_vdw);
    case Vdw_form::exponential:
        return vdw_pass_hooks<Vdw_form::exponential, Policy>(in, m, i, n, s, e_vdw);
    case Vdw_form::lj_switched:
        return vdw_pass_hooks<Vdw_form::lj_switched, Policy>(in, m, i, n, s, e_vdw);
    case Vdw_form::lj:
        return vdw_pass_hooks<Vdw_form::lj, Policy>(in, m, i, n, s, e_vdw);
    }
}

// The pair forces: +f d on each partner, the sum of -f d for atom i and the virial in locals.
void apply_forces(int n, const Direct_scratch& s, double* frc, Home_sums& h) {
    double fx = h.f[0], fy = h.f[1], fz = h.f[2];
    double vxx = h.v[0], vxy = h.v[1], vxz = h.v[2], vyy = h.v[3], vyz = h.v[4], vzz = h.v[5];
    for (int m = 0; m < n; ++m) {
        const double f = s.force[m];
        const double dx = s.dx[m], dy = s.dy[m], dz = s.dz[m];
        const double gx = f * dx, gy = f * dy, gz = f * dz;
        double* fj = frc + 3 * (s.neighbour[m] - 1);
        fj[0] += gx;
        fj[1] += gy;
        fj[2] += gz;
        fx += gx;
        fy += gy;
        fz += gz;
        vxx -= dx * gx;
        vxy -= dy * gx;
        vxz -= dz * gx;
        vyy -= dy * gy;
        vyz -= dz * gy;
        vzz -= dz * gz;
    }
    h.f = {fx, fy, fz};
    h.v = {vxx, vxy, vxz, vyy, vyz, vzz};
}

} // namespace

template <class Policy>
void short_ene(std::int32_t i, const double* xi, const std::uint32_t* sublist, std::int32_t numvdw,
               std::int32_t numhbnd, const Pair_list_view& list, const Direct_inputs& in,
               double* frc, Direct_sums& sums, const Direct_scratch& scratch) {
    if (in.eedmeth < first_eedmeth || in.eedmeth > last_eedmeth)
        bad_eedmeth("bad eedmeth in short_ene: ", in.eedmeth);
    const Translations tran(list.tranvec, xi);
    const double rc2 = in.filter_cut * in.filter_cut;
    Vdw_model vdw = in.vdw;
    vdw.sw = make_vdw_switch(vdw.fswitch, in.filter_cut);
    Home_sums h;
    double trace = 0.0;

    int n = gather(sublist, numvdw, list, tran, rc2, scratch);
    if (n > 0) {
        elec_dispatch<Policy>(in, i, n, scratch, sums.e_direct, trace);
        vdw_dispatch<Policy>(in, vdw, i, n, scratch, sums.e_vdw);
        apply_forces(n, scratch, frc, h);
    }
    n = gather(sublist + numvdw, numhbnd, list, tran, rc2, scratch);
    if (n > 0) {
        elec_dispatch<Policy>(in, i, n, scratch, sums.e_direct, trace);
        apply_forces(n, scratch, frc, h);
    }
    h.add_to(frc, i, sums.vir_direct);
    sums.ee_dir_vir_trace += trace;
}

template void short_ene<Standard_direct_policy>(std::int32_t, const double*, const std::uint32_t*,
                                                std::int32_t, std::int32_t, const Pair_list_view&,
                                                const Direct_inputs&, double*, Direct_sums&,
                                                const Direct_scratch&);

} // namespace kestro::ewald
