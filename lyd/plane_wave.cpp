// Particle-mesh plane-wave potential: B-spline deposit of charges on the grid, the potential
// at the control points by forward FFT, kernel and backward FFT, and the potential and its
// gradient at any point interpolated back with the same B-splines.
#include "lyd/ewald.h"

#include "lyd/fail.h"
#include "lyd/vesk.h"

#include <algorithm>
#include <cmath>

namespace lyd {
namespace {
constexpr double pi = 3.141592653589793;
}

// Leaves the weights and indices of one point in the object's scratch arrays, where gather() and
// spread() read them. Both must follow the stencil of their own point, and calls on one object
// must not overlap. Without derivatives the dspline arrays keep older values, so gather() needs a
// call with true.
void Ewald::stencil(const double* pt, bool derivatives) {
    const int n[3] = {nfft1, nfft2, nfft3};
    double* w[3] = {spline1.data(), spline2.data(), spline3.data()};
    double* dw[3] = {dspline1.data(), dspline2.data(), dspline3.data()};
    int* idx[3] = {idx1.data(), idx2.data(), idx3.data()};
    for (int k = 0; k < 3; ++k) {
        // s is the fractional coordinate: x = 5 bohr in a cubic cell of 20 bohr gives 0.25, or 20
        // grid spacings when n is 80. The scaled value is tested because even a finite coordinate
        // can overflow.
        const double s = vesk::dot3(&recip[3 * k], pt);
        if (!std::isfinite(s * n[k]))
            fail("lyd: point (" + num(pt[0]) + ", " + num(pt[1]) + ", " + num(pt[2]) +
                 ") bohr is not finite or too far from the cell for the grid");
        if (derivatives)
            vesk::bspline_periodic(s, n[k], order, w[k], dw[k], idx[k]);
        else
            vesk::bspline_periodic(s, n[k], order, w[k], idx[k]);
    }
}

// Sums the innermost dimension first and carries partial sums outwards, so each of the order cubed
// grid values is read once for the potential and all three derivatives.
double Ewald::gather(const double* grid, double* g123) const {
    const double* w1 = spline1.data();
    const double* w2 = spline2.data();
    const double* w3 = spline3.data();
    const double* d1 = dspline1.data();
    const double* d2 = dspline2.data();
    const double* d3 = dspline3.data();
    double pot = 0.0, g1 = 0.0, g2 = 0.0, g3 = 0.0;
    for (int j1 = 0; j1 < order; ++j1) {
        const std::size_t row1 = static_cast<std::size_t>(idx1[j1]) * nfft2;
        double p1 = 0.0, q1 = 0.0, r1 = 0.0; // sums over j2 of w2*t, d2*t, w2*td
        for (int j2 = 0; j2 < order; ++j2) {
            const double* line = grid + (row1 + idx2[j2]) * nfft3;
            double t = 0.0, td = 0.0;
            for (int j3 = 0; j3 < order; ++j3) {
                const double v = line[idx3[j3]];
                t += w3[j3] * v;
                td += d3[j3] * v;
            }
            p1 += w2[j2] * t;
            q1 += d2[j2] * t;
            r1 += w2[j2] * td;
        }
        // Each gradient component takes derivative weights in its own dimension and plain weights
        // in the other two.
        pot += w1[j1] * p1;
        g1 += d1[j1] * p1;
        g2 += w1[j1] * q1;
        g3 += w1[j1] * r1;
    }
    g123[0] = g1;
    g123[1] = g2;
    g123[2] = g3;
    return pot;
}

// Chain rule from fractional to Cartesian derivatives, with the rows of recip as the factors. For
// a cubic cell of 20 bohr this divides each component by 20.
void Ewald::cartesian(const double* g123, double scale, double* out) const {
    for (int d = 0; d < 3; ++d)
        out[d] = scale * (g123[0] * recip[d] + g123[1] * recip[3 + d] + g123[2] * recip[6 + d]);
}

// Adds to what the grid already holds, so the caller decides when to clear it.
void Ewald::spread(double* grid, double q) {
    for (int j1 = 0; j1 < order; ++j1) {
        const std::size_t row1 = static_cast<std::size_t>(idx1[j1]) * nfft2;
        for (int j2 = 0; j2 < order; ++j2) {
            double* line = grid + (row1 + idx2[j2]) * nfft3;
            const double c = q * spline1[j1] * spline2[j2];
            for (int j3 = 0; j3 < order; ++j3)
                line[idx3[j3]] += c * spline3[j3];
        }
    }
}

// real_grid must hold charges at this point. After CptPlaneWavePotControlPts() it holds the
// potential, and a deposit would corrupt it.
void Ewald::AccDensityControlPts(const double* pt, double q) {
    stencil(pt, false);
    spread(real_grid, q);
}

void Ewald::AccDensityControlPts(int n, const double* crd, const double* q) {
    for (int i = 0; i < n; ++i)
        AccDensityControlPts(crd + 3 * static_cast<std::size_t>(i), q[i]);
}

void Ewald::CptPlaneWavePotControlPts(int n, const double* crd, const double* q) {
    std::fill_n(real_grid, nfft_total, 0.0);
    AccDensityControlPts(n, crd, q);
    CptPlaneWavePotControlPts();
}

// Turns real_grid from charges into the potential in place. The charge sum is taken first, since
// the backward transform overwrites the grid; that transform also destroys complex_grid, which is
// therefore no spectrum to reuse.
void Ewald::CptPlaneWavePotControlPts() {
    double sum = 0.0;
    for (int i = 0; i < nfft_total; ++i)
        sum += real_grid[i];
    pot_shift = (-pi / beta2) * (sum / nfft_total);
    fftw_execute(r2c_plan);
    // The kernel is real and shares the half-complex layout, so one index scales both the real and
    // the imaginary part.
    for (int i = 0; i < nfft_complex; ++i) {
        complex_grid[i][0] *= kernel[i];
        complex_grid[i][1] *= kernel[i];
    }
    fftw_execute(c2r_plan);
}

// The sum of gather() without its derivative parts, for queries that need the potential alone.
// real_grid must already hold the potential.
double Ewald::CptPlaneWavePot(const double* pt) {
    stencil(pt, false);
    const double* w1 = spline1.data();
    const double* w2 = spline2.data();
    const double* w3 = spline3.data();
    double pot = 0.0;
    for (int j1 = 0; j1 < order; ++j1) {
        const std::size_t row1 = static_cast<std::size_t>(idx1[j1]) * nfft2;
        double p1 = 0.0;
        for (int j2 = 0; j2 < order; ++j2) {
            const double* line = real_grid + (row1 + idx2[j2]) * nfft3;
            double t = 0.0;
            for (int j3 = 0; j3 < order; ++j3)
                t += w3[j3] * line[idx3[j3]];
            p1 += w2[j2] * t;
        }
        pot += w1[j1] * p1;
    }
    return pot_shift + pot;
}

// pot_shift is the same at every point, so it has no part in the gradient.
void Ewald::CptPlaneWaveGrd(const double* pt, double* grd_out) {
    stencil(pt, true);
    double g123[3];
    gather(real_grid, g123);
    cartesian(g123, 1.0, grd_out);
}

double Ewald::CptPlaneWavePotAndGrd(const double* pt, double* grd_out) {
    stencil(pt, true);
    double g123[3];
    const double pot = gather(real_grid, g123);
    cartesian(g123, 1.0, grd_out);
    return pot_shift + pot;
}

// One stencil serves both the gradient and the deposit. The charge goes to tmp_density instead of
// real_grid, so the potential stays unchanged for later points until density_gradients() picks up
// the collected density.
void Ewald::AccTmpDensityControlPts(const double* pt, double q, double* grd_out) {
    stencil(pt, true);
    double g123[3];
    gather(real_grid, g123);
    spread(tmp_density.data(), q);
    cartesian(g123, q, grd_out);
}

} // namespace lyd
