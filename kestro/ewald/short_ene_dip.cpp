// The kernel for point charges with induced point dipoles: pair by pair, the screened
// charge-charge, charge-dipole and dipole-dipole terms through the B functions of the switch,
// with optional short-range damping of the dipole terms, the van der Waals term, the pair force,
// the full virial and the direct-space field.
#include <cmath>

#include "kestro/ewald/nblist.h"
#include "kestro/ewald/short_ene.h"
#include "kestro/ewald/short_ene_common.h"

namespace kestro::ewald {

namespace {

// Adds up the energies, forces, virial and fields between one home atom i and the partners in its
// sublist. short_ene_dip sends the van der Waals entries and then the hydrogen-bond entries
// through dipole_class, while one Dip_home gathers what belongs to atom i. For a pair inside the
// cut-off, dipole_switch gives the screening and damping gives l3, l5 and l7, which stay 1 where
// no damping applies. Partners are updated pair by pair in the shared arrays, atom i once at the
// end, so calls for different atoms must not run side by side.
struct Damping {
    double l3 = 1.0, l5 = 1.0, l7 = 1.0;
};

// Damping of the dipole terms at distance r for the damping factors ai, aj.
Damping damping(std::int32_t induced, double r, double ai, double aj) {
    Damping d;
    if (induced == 2) {
        // Here u grows with r cubed, in the two later forms with r, so ai and aj must be prepared
        // for the chosen form.
        const double u = r * r * r / (ai * aj);
        const double e = std::exp(-u);
        d.l3 = 1.0 - e;
        d.l5 = 1.0 - (1.0 + u) * e;
        d.l7 = 1.0 - (1.0 + u + 0.6 * u * u) * e;
    } else if (induced == 3) {
        const double u = r / (ai * aj);
        const double e = std::exp(-u);
        const double u2 = u * u;
        d.l3 = 1.0 - (1.0 + u + 0.5 * u2) * e;
        d.l5 = d.l3 - (u2 * u / 6.0) * e;
        d.l7 = d.l5 - (u2 * u2 / 30.0) * e;
    } else if (induced == 4) {
        const double u = r / (ai * aj);
        // From u = 1 on the factors stay 1. At u = 0.5, u3 is 0.125, so l3 = 0.5 - 0.1875 = 0.3125
        // and l5 = 0.0625.
        if (u < 1.0) {
            const double u3 = u * u * u;
            d.l3 = 4.0 * u3 - 3.0 * u3 * u;
            d.l5 = u3 * u;
            d.l7 = 0.2 * u3 * u;
        }
    }
    return d;
}

// The switch g and its slope at x by method; methods outside 1 to 4 end the run.
void dipole_switch(const Direct_inputs& in, double x, double& g, double& dg) {
    switch (in.eedmeth) {
    case 1:
        return cubic_switch(in.elec, x, g, dg);
    case 2:
        return linear_switch(in.elec, x, g, dg);
    case 3:
        g = dg = 0.0;
        return get_ee_func(x, g, dg, in.elec.ee_type);
    case 4:
        g = 1.0;
        dg = 0.0;
        return;
    default:
        bad_eedmeth("bad eedmeth in ew_short_dip: ", in.eedmeth);
    }
}

// Force and field are gathered with the sign that suits the partner's side; short_ene_dip
// subtracts them from atom i.
struct Dip_home {
    double f[3] = {};
    double field[3] = {};
    double trace = 0.0;
};

// One class of the sublist; the van der Waals class also gets the van der Waals term and the
// pGM correction.
template <class Policy, bool VdwClass>
void dipole_class(std::int32_t i, const std::uint32_t* entries, std::int32_t count,
                  const Pair_list_view& list, const Translations& tran, const Direct_inputs& in,
                  const Dipole_inputs& dip, double* frc, Direct_sums& sums, Dip_home& h) {
    const double rc2 = in.filter_cut * in.filter_cut;
    const double s = in.elec.scale;
    const double b2 = 2.0 * in.ew_coeff * in.ew_coeff;
    const double* q = in.charge;
    const double qi = q[i - 1];
    const double* mui = dip.dipole + 3 * (i - 1);
    const bool damp_i = dip.induced != 1 && dip.polarizability[i - 1] != 0.0;
    const Vdw_tables& vt = in.vdw.tables;
    for (std::int32_t e = 0; e < count; ++e) {
        const std::uint32_t w = entries[e];
        // An entry packs a 1-based image number in its low bits and a 1-based translation code
        // above them; both become zero-based offsets here.
        const std::uint32_t k = (w & nblist::image_mask) - 1;
        const double* t = tran.v + 3 * ((w >> nblist::code_shift) - 1);
        const double* p = list.imagcrds + 3 * k;
        const double d[3] = {p[0] + t[0], p[1] + t[1], p[2] + t[2]};
        const double r2 = (d[0] * d[0] + d[1] * d[1]) + d[2] * d[2];
        // Written as a negated test so that a NaN distance is skipped as well.
        if (!(r2 < rc2))
            continue;
        const std::int32_t j = list.bckptr[k];
        const double r = std::sqrt(r2);
        const double rinv2 = 1.0 / r2;
        double g, dg;
        dipole_switch(in, s * r, g, dg);
        // The switch's slope is taken in x = s * r, so the factor s turns it into a slope in r.
        const double sdg = s * dg;
        // Each B function follows from the one before, so the order is fixed. Without screening (g
        // = 1, dg = 0) they are 1/r, 1/r^3, 3/r^5 and 15/r^7: at r = 2, 0.5, 0.125, 0.09375 and
        // 0.1171875.
        const double bf0 = g * r * rinv2;
        const double bf1 = (bf0 - sdg) * rinv2;
        const double bf2 = (3.0 * bf1 - b2 * sdg) * rinv2;
        const double bf3 = (5.0 * bf2 - b2 * b2 * sdg) * rinv2;
        Damping l;
        // Both atoms must be polarizable; otherwise l keeps its ones and the pair is undamped.
        if (damp_i && dip.polarizability[j - 1] != 0.0)
            l = damping(dip.induced, r, dip.damping[i - 1], dip.damping[j - 1]);
        const double* muj = dip.dipole + 3 * (j - 1);
        const double qj = q[j - 1];
        const double gi = mui[0] * d[0] + mui[1] * d[1] + mui[2] * d[2];
        const double gj = muj[0] * d[0] + muj[1] * d[1] + muj[2] * d[2];
        const double mm = mui[0] * muj[0] + mui[1] * muj[1] + mui[2] * muj[2];
        // Gathers the charge-dipole products and the dipole-dipole product that share the same B
        // function; the gi * gj product needs the next one up.
        const double c = qj * gi - qi * gj + mm;
        sums.e_direct += qi * qj * bf0;
        double epol = l.l3 * bf1 * c - l.l5 * bf2 * gi * gj;
        const double dd = qi * qj * bf1 + l.l5 * bf2 * c - l.l7 * bf3 * gi * gj;
        const double pp = qi * l.l3 * bf1 + l.l5 * bf2 * gi;
        const double qq = qj * l.l3 * bf1 - l.l5 * bf2 * gj;
        double f[3];
        for (int a = 0; a < 3; ++a)
            f[a] = dd * d[a] + pp * muj[a] - qq * mui[a];
        // Taken before the van der Waals force joins f, so the trace stays purely electrostatic.
        // Two unit charges at d = (2, 0, 0) without dipoles or screening give f = (0.25, 0, 0) and
        // lower it by 0.5, which is their energy 1/r.
        h.trace -= f[0] * d[0] + f[1] * d[1] + f[2] * d[2];
        double ci[3] = {0.0, 0.0, 0.0}, cj[3] = {0.0, 0.0, 0.0};
        if constexpr (VdwClass) {
            const std::int32_t ic = type_pair_of(vt, i, j);
            // Only the 12-6 part takes the pair weight; the LES build has no exponential form.
            const double wt = Policy::lj_weight(i, j);
            double lj = 0.0;
            const Pair_term v =
                !Policy::les && in.vdw.form == Vdw_form::exponential
                    ? vdw_pair_weighted<Vdw_form::exponential>(in.vdw, ic, i, j, rinv2, wt, lj)
                    : vdw_pair_weighted<Vdw_form::lj>(in.vdw, ic, i, j, rinv2, wt, lj);
            sums.e_vdw += v.energy;
            for (int a = 0; a < 3; ++a)
                f[a] += v.force * d[a];
            // Has to come before f, ci and cj are read below, so that whatever it writes there
            // reaches the virial, the forces and the fields.
            if (dip.pgm != nullptr)
                dip.pgm(i, j, d, r, epol, f, gj, gi, mm, muj, mui, ci, cj);
        } else {
            sums.e_hbond = 0.0;
        }
        sums.epol_direct += epol;
        // Uses the complete pair force, unlike the trace above.
        for (int b = 0; b < 3; ++b)
            for (int a = 0; a < 3; ++a)
                sums.vir_direct[a + 3 * b] -= d[b] * f[a];
        double* fj = frc + 3 * (j - 1);
        double* ej = dip.field + 3 * (j - 1);
        const double fi_d = qj * bf1 - l.l5 * bf2 * gj;
        const double fj_d = qi * bf1 + l.l5 * bf2 * gi;
        for (int a = 0; a < 3; ++a) {
            fj[a] += f[a];
            h.f[a] += f[a];
            h.field[a] += fi_d * d[a] + l.l3 * bf1 * muj[a] + ci[a];
            ej[a] -= l.l3 * bf1 * mui[a] - fj_d * d[a] + cj[a];
        }
    }
}

} // namespace

// The sublist holds numvdw entries followed directly by numhbnd entries, and i is 1-based. Results
// are added to frc, the field and sums, so the caller clears them beforehand.
template <class Policy>
void short_ene_dip(std::int32_t i, const double* xi, const std::uint32_t* sublist,
                   std::int32_t numvdw, std::int32_t numhbnd, const Pair_list_view& list,
                   const Direct_inputs& in, const Dipole_inputs& dip, double* frc,
                   Direct_sums& sums) {
    const Translations tran(list.tranvec, xi);
    Dip_home h;
    dipole_class<Policy, true>(i, sublist, numvdw, list, tran, in, dip, frc, sums, h);
    dipole_class<Policy, false>(i, sublist + numvdw, numhbnd, list, tran, in, dip, frc, sums, h);
    double* fi = frc + 3 * (i - 1);
    double* ei = dip.field + 3 * (i - 1);
    for (int a = 0; a < 3; ++a) {
        // The gathered force is the one on the partners, so atom i takes its opposite and each
        // pair's forces cancel.
        fi[a] -= h.f[a];
        ei[a] -= h.field[a];
    }
    sums.ee_dir_vir_trace += h.trace;
}

// The template's body is in this source file, so a further policy needs its own instantiation here
// to link.
template void short_ene_dip<Les_direct_policy>(std::int32_t, const double*, const std::uint32_t*,
                                               std::int32_t, std::int32_t, const Pair_list_view&,
                                               const Direct_inputs&, const Dipole_inputs&, double*,
                                               Direct_sums&);
template void short_ene_dip<Standard_direct_policy>(std::int32_t, const double*,
                                                    const std::uint32_t*, std::int32_t,
                                                    std::int32_t, const Pair_list_view&,
                                                    const Direct_inputs&, const Dipole_inputs&,
                                                    double*, Direct_sums&);

} // namespace kestro::ewald
