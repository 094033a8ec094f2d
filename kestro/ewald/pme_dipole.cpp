/*
 * Computes the reciprocal-space part of particle mesh Ewald for atoms that carry both a charge and
 * a point dipole. pme_dipole_recip_sum spreads the sources onto a grid with B-spline weights,
 * transforms it, applies the reciprocal sum, transforms back and gathers forces and fields. All
 * steps work in place on the one grid of the workspace, so their order is fixed, and spreading and
 * gathering must use the same splines and grid layout.
 */
#include <algorithm>

#include "kestro/core/ew_cntrl.h"
#include "kestro/core/run_options.h"
#include "kestro/ewald/ew_bspline.h"
#include "kestro/ewald/ew_dipole_recip.h"
#include "kestro/ewald/ew_fft.h"
#include "kestro/ewald/grid_index.h"
#include "kestro/output/debug_options.h"
#include "kestro/output/timers.h"
#include "lib/mexit.h"

namespace kestro::ew_dipole_recip {

namespace {

using ew_recip::max_order;
using ew_recip::wrapped_indices;

// Pointers per axis into the workspace, not owned: fr has one value per atom, the others have
// order values per atom.
struct Splines {
    const double *fr[3], *th[3], *dth[3], *d2th[3];
};

// Scaled dipole components d_e = nfft_e (mu . b_e), b_e column e of recip.
inline void scaled_dipole(const double* mu, const double* recip, const int* nfft, double* d) {
    // The chain rule from Cartesian to grid units: mu . grad equals the sum of d_e times the
    // derivative along grid axis e. In a cubic cell of length 50 with 100 points per axis, mu =
    // (0.5, 0, 0) gives d_0 = 100 * 0.5 * 0.02 = 1.
    for (int e = 0; e < 3; ++e)
        d[e] =
            nfft[e] * (mu[0] * recip[3 * e] + mu[1] * recip[3 * e + 1] + mu[2] * recip[3 * e + 2]);
}

// Adds to each grid point q times the product of the three spline weights, plus the dipole acting
// on that product as a derivative. The grid must be zeroed beforehand.
void spread(int n, const double* charge, const double* dipole, const double* recip,
            const Splines& sp, int order, const int* nfft, int dim1, int dim2, double* Q) {
    // The first axis holds dim1 complex numbers, hence 2 * dim1 reals per row. With dim1 = 33 and
    // dim2 = 64 a row is 66 reals and a plane 4224.
    const long row = 2L * dim1, plane = row * dim2;
    int i1[max_order], i2[max_order], i3[max_order];
    for (int a = 0; a < n; ++a) {
        const double q = charge[a];
        double d[3];
        scaled_dipole(dipole + 3L * a, recip, nfft, d);
        wrapped_indices(sp.fr[0][a], order, nfft[0], i1);
        wrapped_indices(sp.fr[1][a], order, nfft[1], i2);
        wrapped_indices(sp.fr[2][a], order, nfft[2], i3);
        const long col = static_cast<long>(a) * order;
        const double *t1 = sp.th[0] + col, *t2 = sp.th[1] + col, *t3 = sp.th[2] + col;
        const double *u1 = sp.dth[0] + col, *u2 = sp.dth[1] + col, *u3 = sp.dth[2] + col;
        for (int j3 = 0; j3 < order; ++j3) {
            double* p = Q + plane * i3[j3];
            for (int j2 = 0; j2 < order; ++j2) {
                double* r = p + row * i2[j2];
                // Per x point: A t1 + B dt1.
                const double A =
                    q * t2[j2] * t3[j3] + d[1] * u2[j2] * t3[j3] + d[2] * t2[j2] * u3[j3];
                // A gathers the terms in which the x weight is not differentiated, B the one in
                // which it is; both are constant along x, so the inner loop stays short.
                const double B = d[0] * t2[j2] * t3[j3];
                for (int j1 = 0; j1 < order; ++j1)
                    r[i1[j1]] += A * t1[j1] + B * u1[j1];
            }
        }
    }
}

// Reads the potential from the transformed grid with the weights used for spreading, and adds to
// frc, field and frcx without clearing them.
void gather(int n, const double* charge, const double* dipole, const double* recip,
            const Splines& sp, int order, const int* nfft, int dim1, int dim2, const double* Q,
            double* frc, double* field, double* frcx) {
    const long row = 2L * dim1, plane = row * dim2;
    double s[9]; // s(c, e) = recip(c, e) * nfft_e
    for (int e = 0; e < 3; ++e)
        for (int c = 0; c < 3; ++c)
            s[c + 3 * e] = recip[c + 3 * e] * nfft[e];
    int i1[max_order], i2[max_order], i3[max_order];
    double fx = 0, fy = 0, fz = 0;
    for (int a = 0; a < n; ++a) {
        wrapped_indices(sp.fr[0][a], order, nfft[0], i1);
        wrapped_indices(sp.fr[1][a], order, nfft[1], i2);
        wrapped_indices(sp.fr[2][a], order, nfft[2], i3);
        const long col = static_cast<long>(a) * order;
        const double *t1 = sp.th[0] + col, *t2 = sp.th[1] + col, *t3 = sp.th[2] + col;
        const double *u1 = sp.dth[0] + col, *u2 = sp.dth[1] + col, *u3 = sp.dth[2] + col;
        const double *w1 = sp.d2th[0] + col, *w2 = sp.d2th[1] + col, *w3 = sp.d2th[2] + col;
        // First and second derivatives of the potential along the grid axes. The second
        // derivatives are symmetric, so f12, f13 and f23 each serve for both orders.
        double f1 = 0, f2 = 0, f3 = 0, f11 = 0, f22 = 0, f33 = 0, f12 = 0, f13 = 0, f23 = 0;
        for (int j3 = 0; j3 < order; ++j3) {
            const double* p = Q + plane * i3[j3];
            for (int j2 = 0; j2 < order; ++j2) {
                const double* r = p + row * i2[j2];
                // The x sums are done once per row and then combined with the y and z weights, so
                // that the nine derivatives do not each need a full triple loop.
                double v = 0, dv = 0, d2v = 0;
                for (int j1 = 0; j1 < order; ++j1) {
                    const double g = r[i1[j1]];
                    v += t1[j1] * g;
                    dv += u1[j1] * g;
                    d2v += w1[j1] * g;
                }
                const double tt = t2[j2] * t3[j3], ut = u2[j2] * t3[j3], tu = t2[j2] * u3[j3];
                f1 += dv * tt;
                f2 += v * ut;
                f3 += v * tu;
                f11 += d2v * tt;
                f22 += v * w2[j2] * t3[j3];
                f33 += v * t2[j2] * w3[j3];
                f12 += dv * ut;
                f13 += dv * tu;
                f23 += v * u2[j2] * u3[j3];
            }
        }
        double d[3];
        scaled_dipole(dipole + 3L * a, recip, nfft, d);
        const double q = charge[a];
        // The gradient of the atom's energy q phi + mu . grad phi in grid units; the dipole part
        // is why second derivatives are needed.
        const double g1 = q * f1 + d[0] * f11 + d[1] * f12 + d[2] * f13;
        const double g2 = q * f2 + d[0] * f12 + d[1] * f22 + d[2] * f23;
        const double g3 = q * f3 + d[0] * f13 + d[1] * f23 + d[2] * f33;
        double* E = field + 3L * a;
        double* f = frc + 3L * a;
        // The field is minus the gradient of the potential, turned to Cartesian axes by s, and
        // does not involve the atom's own charge as a factor.
        for (int c = 0; c < 3; ++c)
            E[c] -= s[c] * f1 + s[c + 3] * f2 + s[c + 6] * f3;
        const double ax = s[0] * g1 + s[3] * g2 + s[6] * g3;
        const double ay = s[1] * g1 + s[4] * g2 + s[7] * g3;
        const double az = s[2] * g1 + s[5] * g2 + s[8] * g3;
        f[0] -= ax;
        f[1] -= ay;
        f[2] -= az;
        // The same contributions are summed over the atoms, giving the net reciprocal force for
        // frcx.
        fx -= ax;
        fy -= ay;
        fz -= az;
    }
    frcx[0] += fx;
    frcx[1] += fy;
    frcx[2] += fz;
}

} // namespace

void pme_dipole_recip_sum(int natom, const double* crd, const double* charge, const double* dipole,
                          const double* recip, double volume, double ew_coeff,
                          const ew_recip::Grid& grid, ew_recip::Workspace& ws, double& energy,
                          double* virial, double* frc, double* field, double* frcx) {
    const int order = grid.order;
    const int nfft[3] = {grid.nfft1, grid.nfft2, grid.nfft3};
    // The index arrays in spread and gather have max_order slots, so a higher order would overrun
    // them.
    if (order > max_order)
        aass("order <= 20", __FILE__, __LINE__);
    int dim1, dim2, dim3, nfftable, nffwork, sizfftab, sizffwk;
    ewald::get_fftdims(nfft[0], nfft[1], nfft[2], dim1, dim2, dim3, nfftable, nffwork, sizfftab,
                       sizffwk);
    const int natoms = std::max(natom, 0);
    // Sizes are settled before any pointer is taken below, since a resize may move the storage.
    ws.reserve(natoms, order, sizffwk, 2 * dim1 * dim2 * dim3, nfft[0], dim1);
    const long block = static_cast<long>(natoms) * order;
    if (static_cast<long>(ws.d2theta.size()) < 3 * block)
        ws.d2theta.resize(3 * block);

    timer_start(17);
    // Each array holds three runs, one per axis. With 1000 atoms and order 4, block is 4000, so
    // the y weights start at 4000 and those of atom index 10 at 4040.
    double* fr[3] = {ws.fr.data(), ws.fr.data() + natoms, ws.fr.data() + 2L * natoms};
    double* th[3] = {ws.theta.data(), ws.theta.data() + block, ws.theta.data() + 2 * block};
    double* dth[3] = {ws.dtheta.data(), ws.dtheta.data() + block, ws.dtheta.data() + 2 * block};
    double* d2th[3] = {ws.d2theta.data(), ws.d2theta.data() + block, ws.d2theta.data() + 2 * block};
    int n = 0;
    ew_bspline::get_grid_weights(natoms, crd, recip, nfft[0], nfft[1], nfft[2], fr[0], fr[1], fr[2],
                                 order, th[0], th[1], th[2], dth[0], dth[1], dth[2], d2th[0],
                                 d2th[1], d2th[2], n, 2);
    const Splines sp{{fr[0], fr[1], fr[2]},
                     {th[0], th[1], th[2]},
                     {dth[0], dth[1], dth[2]},
                     {d2th[0], d2th[1], d2th[2]}};

    timer_stop_start(17, 18);
    double* Q = ws.q.data();
    // spread only adds, so values left from an earlier call must go, over the whole padded size.
    std::fill_n(Q, 2L * dim1 * dim2 * dim3, 0.0);
    spread(n, charge, dipole, recip, sp, order, nfft, dim1, dim2, Q);

    timer_stop_start(18, 21);
    ewald::fft_backrc(Q, grid.fftable, ws.ffwork.data(), nfft[0], nfft[1], nfft[2], dim1, dim2,
                      ws.tmpy.data(), ws.alpha.data(), ws.beta.data());

    timer_stop_start(21, 19);
    // Must run between the two transforms, while Q holds reciprocal-space coefficients; energy and
    // virial are handed over here, not in gather.
    ew_recip::scalar_sumrc(Q, ew_coeff, volume, recip, grid.prefac1, grid.prefac2, grid.prefac3,
                           nfft[0], nfft[1], nfft[2], dim1, energy, virial);

    timer_stop_start(19, 21);
    // After this Q holds the potential on the real-space grid, which is what gather interpolates.
    ewald::fft_forwardrc(Q, grid.fftable, ws.ffwork.data(), nfft[0], nfft[1], nfft[2], dim1, dim2,
                         ws.tmpy.data(), ws.alpha.data(), ws.beta.data());

    timer_stop_start(21, 20);
    gather(n, charge, dipole, recip, sp, order, nfft, dim1, dim2, Q, frc, field, frcx);
    timer_stop(20);
}

namespace {
// Kept between calls so its buffers can be reused. do_pmesh_dipole_kspace works in this one
// workspace, so its calls must not overlap; pme_dipole_recip_sum takes the caller's own.
ew_recip::Workspace engine_workspace;
} // namespace

void do_pmesh_dipole_kspace(int natom, const double* crd, const double* charge, const double* recip,
                            double volume, double ew_coeff, double& energy, double* frc,
                            double* virial, const double* dipole, double* field,
                            const double* prefac1, const double* prefac2, const double* prefac3,
                            double* fftable, double& frcx_x, double& frcx_y, double& frcx_z) {
    // With the reciprocal term switched off nothing is written: energy, virial, forces and field
    // keep the values the caller gave them.
    if (flocntrl.term_recip == 0)
        return;
    const auto& ps = ewald::pme_size;
    const ew_recip::Grid grid{ps.nfft1, ps.nfft2, ps.nfft3, ps.order,
                              prefac1,  prefac2,  prefac3,  fftable};
    double frcx[3] = {0, 0, 0};
    pme_dipole_recip_sum(natom, crd, charge, dipole, recip, volume, ew_coeff, grid,
                         engine_workspace, energy, virial, frc, field, frcx);
    frcx_x += frcx[0];
    frcx_y += frcx[1];
    frcx_z += frcx[2];
}

} // namespace kestro::ew_dipole_recip
