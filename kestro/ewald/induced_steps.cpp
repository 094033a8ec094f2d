/*
 * Computes induced point dipoles for an Ewald sum, either by iterating them against the field or
 * by moving them as variables with velocities. For iteration, dip_init predicts dipoles from
 * stored fields, dip_iter recomputes them from a field, get_dipinfo measures how far they are from
 * polarizability times field, and dip_fin stores a field for later predictions. For dynamics,
 * cp_dips hands slices of one large array to do_cp_dip. Vectors are packed as x, y, z per atom,
 * and atoms whose polarizability does not exceed min_polarizability are skipped where the code
 * divides by it.
 */
#include <cmath>

#include "kestro/core/ew_cntrl.h"
#include "kestro/ewald/bndpol.h"
#include "kestro/ewald/ewald_mem.h"
#include "kestro/ewald/induced.h"
#include "kestro/output/debug_options.h"
#include "kestro/output/timers.h"

namespace kestro::ewald {

namespace {

constexpr int dipole_timer = 29;

void add_bond_dipoles(int natom, const double* crd, const double* field, double* dipole,
                      double* bond_dip) {
    bndpol::bond_pol(1, natom, crd, field, bond_dip);
    for (long k = 0; k < 3L * natom; ++k)
        dipole[k] += bond_dip[k];
}

} // namespace

// Extrapolates the stored fields, e1 being the newest. With fields 1.0, 0.9 and 0.7 from newest to
// oldest, indmeth 0 uses 1.0, indmeth 1 uses 2 * 1.0 - 0.9 = 1.1 and indmeth 2 uses 3.0 - 2.7 +
// 0.7 = 1.0. Another indmeth leaves the atomic dipoles as they came in.
void dip_init(int natom, const double* crd, double* dipole, const double* pol, double* bond_dip,
              const double* e1, const double* e2, const double* e3, int indmeth, int induced) {
    timer_start(dipole_timer);
    for (int i = 0; i < natom; ++i)
        for (int c = 0; c < 3; ++c) {
            const long k = 3L * i + c;
            switch (indmeth) {
            case 0:
                dipole[k] = pol[i] * e1[k];
                break;
            case 1:
                dipole[k] = pol[i] * (2 * e1[k] - e2[k]);
                break;
            case 2:
                dipole[k] = pol[i] * (3 * e1[k] - 3 * e2[k] + e3[k]);
                break;
            default:
                break;
            }
        }
    // The bond part takes the newest stored field as it stands, not the extrapolated one.
    if (induced == 5)
        add_bond_dipoles(natom, crd, e1, dipole, bond_dip);
    timer_stop(dipole_timer);
}

void dip_iter(int natom, const double* crd, double* dipole, const double* pol, double* bond_dip,
              const double* field, int induced) {
    timer_start(dipole_timer);
    // Plain assignment drops the bond dipoles of the previous pass before new ones are added
    // below.
    for (int i = 0; i < natom; ++i)
        for (int c = 0; c < 3; ++c)
            dipole[3L * i + c] = pol[i] * field[3L * i + c];
    if (induced == 5)
        add_bond_dipoles(natom, crd, field, dipole, bond_dip);
    timer_stop(dipole_timer);
}

void dip_fin(int natom, const double* field, double* e1, double* e2, double* e3, int indmeth) {
    timer_start(dipole_timer);
    const long n = 3L * natom;
    if (indmeth >= 0 && indmeth <= 2)
        for (long k = 0; k < n; ++k) {
            // The history shifts oldest first: e2 must reach e3 before e1 overwrites it, and e1
            // must reach e2 before the new field does. It is kept no deeper than the extrapolation
            // order of dip_init needs.
            if (indmeth == 2)
                e3[k] = e2[k];
            if (indmeth >= 1)
                e2[k] = e1[k];
            e1[k] = field[k];
        }
    timer_stop(dipole_timer);
}

// Returns plain sums over the polarizable atoms, with npol as their count for averaging. epol is
// the cost mu^2 / (2 alpha) of forming the dipoles, resid2 is zero when the dipoles are
// self-consistent, and dip_ke is the bare sum of squared velocities, without mass or the factor
// 1/2.
void get_dipinfo(int natom, const double* pol, const double* field, const double* dipole,
                 const double* dipole_vel, double& epol, double& dip_ke, double& resid2,
                 double& npol, int indmeth) {
    timer_start(dipole_timer);
    epol = dip_ke = resid2 = 0;
    long count = 0;
    for (int i = 0; i < natom; ++i) {
        if (!(pol[i] > min_polarizability))
            continue;
        const double* e = field + 3L * i;
        const double* mu = dipole + 3L * i;
        for (int c = 0; c < 3; ++c) {
            const double r = pol[i] * e[c] - mu[c];
            resid2 += r * r;
            epol += mu[c] * mu[c] * 0.5 / pol[i];
            if (indmeth == 3)
                dip_ke += dipole_vel[3L * i + c] * dipole_vel[3L * i + c];
        }
        ++count;
    }
    npol = static_cast<double>(count);
    timer_stop(dipole_timer);
}

// Averages dipole magnitudes per molecule. Molecule k owns the 1-based atoms partition[k-1] to
// partition[k] - 1. The total is formed as a vector before its length is taken: a charge dipole
// (1, 0, 0) and an induced one (-1, 0, 0) count 1 and 1, but their total counts 0.
void dipole_stat(const double* crd, const double* charge, const double* dipole, int first, int last,
                 const std::int32_t* partition, double& q_dip, double& ind_dip, double& tot_dip,
                 double& box_dip2) {
    timer_start(dipole_timer);
    double sq = 0, smu = 0, stot = 0, box[3] = {0, 0, 0};
    for (int k = first; k <= last; ++k) {
        double dq[3] = {0, 0, 0}, dm[3] = {0, 0, 0};
        for (int a = partition[k - 1]; a < partition[k]; ++a) {
            const long o = 3L * (a - 1);
            for (int c = 0; c < 3; ++c) {
                // Positions are used as given, so a molecule must be whole, and a charged one
                // gives a value that depends on the origin.
                dq[c] += charge[a - 1] * crd[o + c];
                dm[c] += dipole[o + c];
            }
        }
        const double dt[3] = {dq[0] + dm[0], dq[1] + dm[1], dq[2] + dm[2]};
        sq += std::hypot(dq[0], dq[1], dq[2]);
        smu += std::hypot(dm[0], dm[1], dm[2]);
        stot += std::hypot(dt[0], dt[1], dt[2]);
        for (int c = 0; c < 3; ++c)
            box[c] += dt[c];
    }
    const double n = last;
    q_dip = debye_per_unit * sq / n;
    ind_dip = debye_per_unit * smu / n;
    tot_dip = debye_per_unit * stot / n;
    for (double& b : box)
        b *= debye_per_unit;
    box_dip2 = (box[0] * box[0] + box[1] * box[1] + box[2] * box[2]) / n;
    timer_stop(dipole_timer);
}

void do_cp_dip(int first, int last, const double* pol, const double* field, double* dipole,
               double* dipole_vel, double dipmass, double diptau, int coupling, double dt) {
    timer_start(dipole_timer);
    const double c = 20.455 * dt;
    // The factor damps the velocity together with its new kick. dt must not exceed diptau, or the
    // root has a negative argument; dt / diptau = 0.02 gives about 0.99.
    const double g = coupling == 1 ? std::sqrt(1.0 - dt / diptau) : 1.0;
    const double kick = c * (332.05221729 / dipmass);
    for (int i = first - 1; i < last; ++i) {
        if (!(pol[i] > min_polarizability))
            continue;
        // The driving term vanishes at dipole = pol * field, so the dipoles swing about the
        // self-consistent solution.
        for (int k = 3 * i; k < 3 * i + 3; ++k)
            dipole_vel[k] = g * (dipole_vel[k] + kick * (field[k] - dipole[k] / pol[i]));
    }
    // The dipoles move with the velocities just updated, which is the leapfrog order; merging or
    // swapping the loops must keep that.
    for (int i = first - 1; i < last; ++i) {
        if (!(pol[i] > min_polarizability))
            continue;
        for (int k = 3 * i; k < 3 * i + 3; ++k)
            dipole[k] += c * dipole_vel[k];
    }
    timer_stop(dipole_timer);
}

void cp_dips(int natom, const double* pol, double* x, double dt) {
    if (kestro::debug.check_on != 0)
        return;
    const auto& m = multpole;
    // The offsets in multpole are 1-based positions in x, hence the - 1.
    do_cp_dip(1, natom, pol, x + (m.field_off - 1), x + (m.dipole_off - 1), x + (m.dipvel_off - 1),
              inddipr.dipmass, inddipr.diptau, inddipi.short_diptau, dt);
}

// Writes the cross product u x v of each atom. torque must not overlap u or v, since its first
// components are stored before the inputs are read for the later ones.
void get_torque(double* torque, const double* u, const double* v, int first, int last) {
    for (int i = first - 1; i < last; ++i) {
        const double* a = u + 3L * i;
        const double* b = v + 3L * i;
        double* t = torque + 3L * i;
        t[0] = a[1] * b[2] - a[2] * b[1];
        t[1] = a[2] * b[0] - a[0] * b[2];
        t[2] = a[0] * b[1] - a[1] * b[0];
    }
}

void add_induced(int natom, const double* dipole, double* target) {
    for (long k = 0; k < 3L * natom; ++k)
        target[k] += dipole[k];
}

} // namespace kestro::ewald
