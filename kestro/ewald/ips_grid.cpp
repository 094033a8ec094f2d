/*
 * Evaluates the part of the isotropic periodic sum beyond the short radius rips on a grid with
 * Fourier transforms. aipspbc drives it: aipscell chooses the grid, aips_setup tabulates and
 * transforms the kernels when they are out of date, then charges and dispersion weights are spread
 * with B-splines, transformed, multiplied by the kernels in aips_sumrc and transformed back for
 * the forces. The kernels stay in shared arrays between calls. ipssys must have run first, since
 * the radius, the polynomial coefficients, cijsum and wnb come from it.
 */
#include "kestro/ewald/ips_grid.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <string>

#include "kestro/core/fatal.h"
#include "kestro/core/run_options.h"
#include "kestro/core/unitcell_rec.h"
#include "kestro/ewald/ew_bspline.h"
#include "kestro/ewald/ew_fft.h"
#include "kestro/ewald/ew_recip.h"
#include "kestro/ewald/grid_index.h"
#include "kestro/output/decomp.h"
#include "lib/mexit.h"

namespace kestro::nbips {

namespace {

constexpr double four_pi = 12.566370614359172;

// Scratch of one evaluation, kept between calls so repeated evaluations allocate nothing.
struct Grid_scratch {
    std::vector<double> work, qe, qv, fr, theta, dtheta, d2theta, tmpy, alpha, beta, ce, cv;
};
Grid_scratch scratch;

// Never shrinks, so a buffer may be longer than the present grid or atom count; code below works
// with explicit sizes, not with size(). A resize may move the data, so pointers are taken after
// it.
template <class V> void grow(V& v, std::size_t n) {
    if (v.size() < n)
        v.resize(n);
}

// m must be at least 1: zero is divisible by 2 for ever and the loop would not end.
bool only_235(std::int32_t m) {
    for (std::int32_t p : {2, 3, 5})
        while (m % p == 0)
            m /= p;
    return m == 1;
}

// Smallest even number >= x, for x >= 0.
std::int32_t even_above(std::int32_t x) {
    return x % 2 == 0 ? x : x + 1;
}

[[noreturn]] void fatal_grid(double extent) {
    fatal_line(" aipscell: an extent of " + std::to_string(extent) +
               " A gives no usable aIPS grid with gridips = " + std::to_string(gridips));
}

// Returns whether the stored value changed, which aipscell gathers into tipsmem.
bool store_size(std::int32_t& stored, std::int32_t size) {
    if (stored == size)
        return false;
    stored = size;
    return true;
}

// The order is relied on by aips_setup: 0 and 1 are the energy kernels, 2 to 7 the electrostatic
// tensor and 8 to 13 the dispersion tensor.
std::array<std::vector<double>*, 14> kernels() {
    return {&elearray, &vdwarray, &elexx, &elexy, &elexz, &eleyy, &eleyz,
            &elezz,    &vdwxx,    &vdwxy, &vdwxz, &vdwyy, &vdwyz, &vdwzz};
}

// Takes a real grid to its half spectrum in place. The scratch buffers must have been sized by
// fft_buffers for the present grid.
void transform_back(std::vector<double>& grid) {
    auto& s = scratch;
    ewald::fft_backrc(grid.data(), fftable.data(), s.work.data(), nfft1, nfft2, nfft3, nfftdim1,
                      nfftdim2, s.tmpy.data(), s.alpha.data(), s.beta.data());
}

void transform_forward(std::vector<double>& grid) {
    auto& s = scratch;
    ewald::fft_forwardrc(grid.data(), fftable.data(), s.work.data(), nfft1, nfft2, nfft3, nfftdim1,
                         nfftdim2, s.tmpy.data(), s.alpha.data(), s.beta.data());
}

void fft_buffers() {
    auto& s = scratch;
    grow(s.work, static_cast<std::size_t>(sizffwrk));
    grow(s.tmpy, 2 * static_cast<std::size_t>(nfftdim1));
    grow(s.alpha, static_cast<std::size_t>(nfft1));
    grow(s.beta, static_cast<std::size_t>(nfft1));
}

// Energies and virial of the transformed grids, then the grids multiplied by the kernels for the
// potentials. Frequencies k1 = 0 and nfft1/2 stand for themselves, the others for their mirror too.
void aips_sumrc(double* qe, double* qv, double& eer, double& evr, double* virial) {
    const double* vk_e[6] = {elexx.data(), elexy.data(), elexz.data(),
                             eleyy.data(), eleyz.data(), elezz.data()};
    const double* vk_v[6] = {vdwxx.data(), vdwxy.data(), vdwxz.data(),
                             vdwyy.data(), vdwyz.data(), vdwzz.data()};
    double ee = 0, ev = 0, vir[6] = {};
    // A real grid has a symmetric spectrum, so k1 from 0 to nfft1/2 holds all of it. With nfft1 =
    // 8, k1 = 1 to 3 also stand for 7 to 5, while 0 and 4 have no partner. The halving needs an
    // even nfft1, which setndim provides.
    const int h1 = nfft1 / 2;
    for (int k2 = 0; k2 < nfft2; ++k2)
        for (int k1 = 0; k1 <= h1; ++k1) {
            // In the transformed layout k3 runs fastest, then k1, then k2, with two doubles per
            // complex value.
            const long line = 2L * nfft3 * (k1 + static_cast<long>(nfftdim1) * k2);
            const double p12 = prefac1[k1] * prefac2[k2];
            for (int k3 = 0; k3 < nfft3; ++k3) {
                const long c = line + 2 * k3;
                const double p = p12 * prefac3[k3];
                const double w = k1 == 0 || k1 == h1 ? p : 2 * p;
                const double se = qe[c] * qe[c] + qe[c + 1] * qe[c + 1];
                const double sv = qv[c] * qv[c] + qv[c + 1] * qv[c + 1];
                // The kernels are tabulated over offsets -m to m and are even, so their transforms
                // are real up to rounding and the real part is enough for the energy. These sums
                // must be taken before the grids are overwritten below.
                ee += w * elearray[c] * se;
                ev += w * vdwarray[c] * sv;
                for (int t = 0; t < 6; ++t)
                    vir[t] += w * (vk_e[t][c] * se + vk_v[t][c] * sv);
                // The product uses p, not the doubled w: the mirror frequencies are supplied by
                // the transform back to real space.
                const double er = elearray[c] * p, ei = elearray[c + 1] * p;
                const double qr = qe[c], qi = qe[c + 1];
                qe[c] = qr * er - qi * ei;
                qe[c + 1] = qr * ei + qi * er;
                const double vr = vdwarray[c] * p, vi = vdwarray[c + 1] * p;
                const double wr = qv[c], wi = qv[c + 1];
                qv[c] = wr * vr - wi * vi;
                qv[c + 1] = wr * vi + wi * vr;
            }
        }
    // The 1/2 counts each pair once and the inverse point count normalises the unscaled
    // transforms. The constant system terms of pbc_ips_eng are added on top.
    const double c = 0.5 / (static_cast<double>(nfft1) * nfft2 * nfft3);
    eer = c * ee + eipsael;
    evr = c * ev + eipsanb;
    // Unfolds the six entries xx, xy, xz, yy, yz, zz into the symmetric 3 x 3 matrix.
    const double full[9] = {vir[0], vir[1], vir[2], vir[1], vir[3], vir[4], vir[2], vir[4], vir[5]};
    for (int k = 0; k < 9; ++k)
        virial[k] = c * full[k];
    virial[0] += viraips;
    virial[4] += viraips;
    virial[8] += viraips;
}

// Each atom's share of the grid energy, 1/2 theta1 theta2 theta3 I summed over its points, handed
// to the decomposition as an electrostatic self pair. qe and qv hold the potentials (either may
// be all zero), ce and cv the atoms' charges and weights over the grid size.
void decompose_grid_energy(const decomp::Pair_share& share, std::int32_t natom, const double* fr1,
                           const double* fr2, const double* fr3, const double* t1, const double* t2,
                           const double* t3, const double* qe, const double* qv, const double* ce,
                           const double* cv) {
    const long row = 2L * nfftdim1, plane = row * nfftdim2;
    // Fixed room for the points of one atom along each axis, so forder must not exceed
    // ew_recip::max_order.
    int i1[ew_recip::max_order], i2[ew_recip::max_order], i3[ew_recip::max_order];
    for (std::int32_t a = 0; a < natom; ++a) {
        ew_recip::wrapped_indices(fr1[a], forder, nfft1, i1);
        ew_recip::wrapped_indices(fr2[a], forder, nfft2, i2);
        ew_recip::wrapped_indices(fr3[a], forder, nfft3, i3);
        const long col = static_cast<long>(a) * forder;
        double e = 0;
        for (int k3 = 0; k3 < forder; ++k3)
            for (int k2 = 0; k2 < forder; ++k2)
                for (int k1 = 0; k1 < forder; ++k1) {
                    // Real-space layout, x fastest; a row is 2 * nfftdim1 doubles long because it
                    // also has to hold the half spectrum.
                    const long at = i1[k1] + row * i2[k2] + plane * i3[k3];
                    e += 0.5 * t1[col + k1] * t2[col + k2] * t3[col + k3] *
                         (qe[at] * ce[a] + qv[at] * cv[a]);
                }
        share(a + 1, a + 1, e);
    }
}

} // namespace

// Finds the next even size with no prime factor but 2, 3 and 5. Steps of 2 keep it even: 14 = 2 *
// 7 fails and 16 is taken. The lower limit of 2 keeps zero away from only_235.
void setndim(std::int32_t n, std::int32_t& m) {
    m = even_above(std::max(n, 2));
    while (!only_235(m))
        m += 2;
}

// Picks the grid sizes and sets tipsmem when one of them changed. For a finite system it also
// replaces the unit cell by an artificial box, which the rest of the routine then treats like a
// real one.
void aipscell(std::int32_t natom, const double* x) {
    tipsmem = 0;
    forder = std::max(mipso, 4);
    std::array<std::int32_t, 3> size{};
    auto& uc = ewald::unitcell;
    if (tipsfin != 0) {
        std::array<double, 3> lo, hi;
        lo.fill(std::numeric_limits<double>::max());
        hi.fill(std::numeric_limits<double>::lowest());
        for (std::int32_t i = 0; i < natom; ++i)
            for (int k = 0; k < 3; ++k) {
                lo[k] = std::min(lo[k], x[3 * i + k]);
                hi[k] = std::max(hi[k], x[3 * i + k]);
            }
        for (int k = 0; k < 3; ++k) {
            // The box is made more than twice the extent, so that the periodic transform does not
            // bring images within reach. An extent of 20 A with gridips 2 and mipso 6 gives 2 *
            // (10 + 2 + 6) = 36 points, a box of 72 A.
            const double start = 2.0 * std::trunc((hi[k] - lo[k]) / gridips + 2 + mipso);
            // Written as a negated test so that NaN is refused too, before the cast to an integer.
            if (!(start < 1e6))
                fatal_grid(hi[k] - lo[k]);
            setndim(static_cast<std::int32_t>(start), size[k]);
        }
        // The edges come from the rounded-up sizes, so the spacing is gridips exactly, and an
        // unchanged size means an unchanged box and valid kernels.
        const double l[3] = {size[0] * gridips, size[1] * gridips, size[2] * gridips};
        uc.a = l[0];
        uc.b = l[1];
        uc.c = l[2];
        uc.ucell = {l[0], 0, 0, 0, l[1], 0, 0, 0, l[2]};
        uc.recip = {1 / l[0], 0, 0, 0, 1 / l[1], 0, 0, 0, 1 / l[2]};
        uc.volume = l[0] * l[1] * l[2];
    } else {
        const double edge[3] = {uc.a, uc.b, uc.c};
        const std::int32_t option[3] = {mipsx, mipsy, mipsz};
        for (int k = 0; k < 3; ++k) {
            std::int32_t start = 0;
            if (option[k] < 1) {
                // An edge of 55 A with gridips 2 gives 27.5, rounded to 28; 28 has the factor 7,
                // so the size becomes 30.
                const double n = std::round(edge[k] / gridips);
                if (!(n < 1e6))
                    fatal_grid(edge[k]);
                start = static_cast<std::int32_t>(n);
            } else {
                start = option[k];
            }
            setndim(even_above(start), size[k]);
        }
    }
    bool changed = store_size(nfft1, size[0]);
    // store_size stands first in the expression because || would skip it once changed is true, and
    // the new size would not be stored.
    changed = store_size(nfft2, size[1]) || changed;
    changed = store_size(nfft3, size[2]) || changed;
    tipsmem = changed ? 1 : 0;
}

// Rebuilds whatever depends on the grid or the cell. The order matters: dimensions first, then the
// tables of the transform, then the real-space kernels, and their transforms last.
void aips_setup(std::int32_t) {
    ewald::get_fftdims(nfft1, nfft2, nfft3, nfftdim1, nfftdim2, nfftdim3, nfftable, nffwork,
                       sizfftab, sizffwrk);
    siz_q = 2 * nfftdim1 * nfftdim2 * nfftdim3;
    prefac1.assign(nfft1, 0.0);
    prefac2.assign(nfft2, 0.0);
    prefac3.assign(nfft3, 0.0);
    fftable.assign(sizfftab, 0.0);
    ffwork.assign(sizffwrk, 0.0);
    // Without the lambda factor: it is shaped for the Gaussian of the Ewald sum, and with these
    // kernels it moved a finite system's energy by up to 3 %.
    ew_bspline::load_prefacs(prefac1.data(), prefac2.data(), prefac3.data(), nfft1, nfft2, nfft3,
                             forder, 0);
    ewald::fft_setup(ffwork.data(), fftable.data(), ffwork.data(), nfft1, nfft2, nfft3, nfftdim1,
                     nfftdim2);
    // pbc_ips_eng adds into these arrays, so they have to start from zero on each rebuild.
    for (auto* k : kernels())
        k->assign(static_cast<std::size_t>(siz_q), 0.0);
    ipssiz = siz_q;
    pbc_ips_eng(1, nfft3);
    fft_buffers();
    const auto all = kernels();
    // Kernels of a part that is switched off stay in real space. They do no harm, as aipspbc
    // clears the matching grid and their products vanish.
    if (teaips != 0) {
        transform_back(elearray);
        for (int t = 2; t < 8; ++t)
            transform_back(*all[t]);
    }
    if (tvaips != 0) {
        transform_back(vdwarray);
        for (int t = 8; t < 14; ++t)
            transform_back(*all[t]);
    }
}

double aips_radius() {
    if (raips > 0)
        return raips;
    const auto& u = ewald::unitcell.ucell;
    const double diag = std::max({std::abs(u[0]), std::abs(u[4]), std::abs(u[8])});
    // Without a given radius, a cubic cell of 50 A and rips 10 gives max(30, 50) = 50 A.
    return std::max(rips + 20, std::round(diag));
}

// Tabulates, for the 1-based z planes first_plane to last_plane, the pair function of the large
// radius u minus the short-range one of radius rips. Direct-space pairs and grid together then
// give the function of radius u. Contributions are added, so the caller clears the arrays.
void pbc_ips_eng(std::int32_t first_plane, std::int32_t last_plane) {
    const auto& uc = ewald::unitcell;
    const double u = aips_radius(), u2 = u * u, ur = 1 / u, u6r = std::pow(ur, 6);
    const bool periodic = tipsfin == 0;
    // Coefficients at the aIPS radius: the IPS ones for a periodic system, none for a finite one
    // (an infinite radius).
    std::array<double, 4> ae{}, a6{};
    std::array<double, 3> be{}, b6{};
    double c6 = 0;
    if (periodic) {
        ae = aipse;
        be = bipse;
        a6 = aipsvc;
        b6 = bipsvc;
        c6 = pipsvcc;
    }
    const double* a[3] = {&uc.ucell[0], &uc.ucell[3], &uc.ucell[6]};
    const std::int32_t n[3] = {nfft1, nfft2, nfft3};
    std::int32_t m[3];
    for (int k = 0; k < 3; ++k) {
        if (periodic) {
            const double* p = a[(k + 1) % 3];
            // Cross product of the other two cell vectors; projecting a[k] on it gives the width w
            // between opposite faces, which in a skewed cell is less than the edge.
            const double* q = a[(k + 2) % 3];
            const double nrm[3] = {p[1] * q[2] - p[2] * q[1], p[2] * q[0] - p[0] * q[2],
                                   p[0] * q[1] - p[1] * q[0]};
            const double len = std::sqrt(nrm[0] * nrm[0] + nrm[1] * nrm[1] + nrm[2] * nrm[2]);
            const double w = std::abs(nrm[0] * a[k][0] + nrm[1] * a[k][1] + nrm[2] * a[k][2]) / len;
            // Enough steps to cover the sphere. A 50 A cube with 50 points and u = 50 gives 51
            // steps each way, so one grid point collects several periodic images.
            m[k] = static_cast<std::int32_t>(n[k] * u / w) + 1;
        } else {
            // Each offset is visited once, so no image is added: 36 points give offsets -17 to 17,
            // and index 18 stays zero.
            m[k] = n[k] / 2 - 1;
        }
    }
    const long row = 2L * nfftdim1, plane = row * nfftdim2;
    double* tens_e[6] = {elexx.data(), elexy.data(), elexz.data(),
                         eleyy.data(), eleyz.data(), elezz.data()};
    double* tens_v[6] = {vdwxx.data(), vdwxy.data(), vdwxz.data(),
                         vdwyy.data(), vdwyz.data(), vdwzz.data()};
    // The remainder of a negative number is negative or zero in C++, hence the second step: -1 on
    // 36 points becomes 35.
    auto wrap = [](std::int32_t j, std::int32_t len) { return ((j % len) + len) % len; };
    for (std::int32_t j3 = -m[2]; j3 <= m[2]; ++j3) {
        const std::int32_t z = wrap(j3, nfft3);
        if (z + 1 < first_plane || z + 1 > last_plane)
            continue;
        for (std::int32_t j2 = -m[1]; j2 <= m[1]; ++j2) {
            const std::int32_t y = wrap(j2, nfft2);
            for (std::int32_t j1 = -m[0]; j1 <= m[0]; ++j1) {
                const double f1 = -static_cast<double>(j1) / nfft1,
                             f2 = -static_cast<double>(j2) / nfft2,
                             f3 = -static_cast<double>(j3) / nfft3;
                // The minus sign in the fractions has no effect on the result, since r2 and the
                // products of two components are even.
                const double d[3] = {f1 * a[0][0] + f2 * a[1][0] + f3 * a[2][0],
                                     f1 * a[0][1] + f2 * a[1][1] + f3 * a[2][1],
                                     f1 * a[0][2] + f2 * a[1][2] + f3 * a[2][2]};
                const double r2 = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
                if (r2 > u2)
                    continue;
                const double s = r2 / u2, uu = r2 * rips2r;
                double ke, dke, kv, dkv, inv;
                const double pe_u = ae[0] + s * (ae[1] + s * (ae[2] + s * ae[3]));
                const double p6_u = a6[0] + s * (a6[1] + s * (a6[2] + s * a6[3]));
                const double be_u = s * (be[0] + s * (be[1] + s * be[2]));
                const double b6_u = s * (b6[0] + s * (b6[1] + s * b6[2]));
                if (r2 < rips2) {
                    const double pe = aipse[0] + uu * (aipse[1] + uu * (aipse[2] + uu * aipse[3]));
                    const double p6 =
                        aipsvc[0] + uu * (aipsvc[1] + uu * (aipsvc[2] + uu * aipsvc[3]));
                    const double bei = uu * (bipse[0] + uu * (bipse[1] + uu * bipse[2]));
                    const double b6i = uu * (bipsvc[0] + uu * (bipsvc[1] + uu * bipsvc[2]));
                    // Inside rips the 1/r of both functions cancels and the difference of two
                    // polynomials remains, finite at r = 0. At rips the short-range function
                    // vanishes, so this branch meets the other one without a step.
                    ke = pe_u * ur - (pe - pipsec) * ripsr;
                    dke = be_u * ur - bei * ripsr;
                    // The minus sign is that of the attraction; wnb carries the positive
                    // coefficients.
                    kv = -((p6_u - c6) * u6r - (p6 - pipsvcc) * rips6r);
                    // dke and dkv are r d/dr of ke and kv and feed the virial tensor, so they must
                    // be changed together with them.
                    dkv = -(b6_u * u6r - b6i * rips6r);
                    // Stands for 1/r2 but goes to 0 at the origin, where a plain division would
                    // fail.
                    inv = r2 / (r2 * r2 + 1e-10);
                } else {
                    const double r = std::sqrt(r2);
                    const double r6r = 1 / (r2 * r2 * r2);
                    ke = 1 / r + pe_u * ur;
                    // The r d/dr of 1/r is -1/r, written as -(u/r) * ur to share the factor ur.
                    dke = (be_u - u / r) * ur;
                    kv = -(r6r + (p6_u - c6) * u6r);
                    dkv = -(b6_u - 6 * u2 * u2 * u2 * r6r) * u6r;
                    inv = 1 / r2;
                }
                const long at = wrap(j1, nfft1) + row * y + plane * z;
                // Images that wrap to the same point add up here, which carries the periodic sum
                // into the kernel.
                elearray[at] += ke;
                vdwarray[at] += kv;
                const double dd[6] = {d[0] * d[0], d[0] * d[1], d[0] * d[2],
                                      d[1] * d[1], d[1] * d[2], d[2] * d[2]};
                for (int t = 0; t < 6; ++t) {
                    tens_e[t][at] += dd[t] * dke * inv;
                    tens_v[t][at] += dd[t] * dkv * inv;
                }
            }
        }
    }
    // Sphere volume over cell volume, the ratio that ipsupdate applies to the terms of ipssys.
    const double k = four_pi / 3.0 * u2 * u / uc.volume;
    // Returns the shift c6 that the kernel subtracts for pairs inside the radius, on average over
    // the cell. A finite system has no shift, and the electrostatic polynomial needs none.
    eipsanb = tvaips != 0 && periodic ? -cijsum * k * c6 * u6r : 0.0;
    eipsael = 0;
    viraips = -(eipsanb + eipsael);
}

// Adds the grid energies to evdw and eelt and the virial to virial; the caller's values are kept,
// so they must be initialised.
void aipspbc(double& evdw, double& eelt, std::int32_t natom, const double* x, const double* charge,
             double* frcx, double* f, double* virial) {
    aipscell(natom, x);
    ewald::get_fftdims(nfft1, nfft2, nfft3, nfftdim1, nfftdim2, nfftdim3, nfftable, nffwork,
                       sizfftab, sizffwrk);
    // tipsupd is set by ipsupdate, which eexips runs, and ipssys resets ipssiz. Without this test
    // a changed box or radius would be paired with old kernels.
    if (tipsmem != 0 || tipsupd != 0 || ipssiz == 0)
        aips_setup(natom);
    // ipssys fills wnb when teaips or tvaips is set, and both spreading steps depend on it.
    if (wnb.size() < static_cast<std::size_t>(natom))
        fatal_line(" aipspbc: the dispersion weights are not set up for this system");

    auto& s = scratch;
    const std::size_t n = static_cast<std::size_t>(natom), nt = n * forder;
    grow(s.qe, siz_q);
    grow(s.qv, siz_q);
    grow(s.fr, 3 * n);
    grow(s.theta, 3 * nt);
    grow(s.dtheta, 3 * nt);
    grow(s.d2theta, 3 * static_cast<std::size_t>(forder));
    grow(s.ce, n);
    grow(s.cv, n);
    fft_buffers();
    // Each array holds three consecutive blocks, one per axis, of n or n * forder values.
    double *fr1 = s.fr.data(), *fr2 = fr1 + n, *fr3 = fr2 + n;
    double *t1 = s.theta.data(), *t2 = t1 + nt, *t3 = t2 + nt;
    double *d1 = s.dtheta.data(), *d2 = d1 + nt, *d3 = d2 + nt;
    const auto& uc = ewald::unitcell;
    int count = 0;
    ew_bspline::get_grid_weights(
        natom, x, uc.recip.data(), nfft1, nfft2, nfft3, fr1, fr2, fr3, forder, t1, t2, t3, d1, d2,
        d3, s.d2theta.data(), s.d2theta.data() + forder, s.d2theta.data() + 2 * forder, count, 1);

    // Spread charges and dispersion weights; transform the grids that carry a term.
    ew_recip::fill_charge_grid(natom, charge, t1, t2, t3, fr1, fr2, fr3, forder, nfft1, nfft2,
                               nfft3, nfftdim1, nfftdim2, nfftdim3, s.qe.data(), natom);
    ew_recip::fill_charge_grid(natom, wnb.data(), t1, t2, t3, fr1, fr2, fr3, forder, nfft1, nfft2,
                               nfft3, nfftdim1, nfftdim2, nfftdim3, s.qv.data(), natom);
    // A part that is off still gets a cleared grid, because aips_sumrc and the decomposition read
    // both.
    if (teaips != 0)
        transform_back(s.qe);
    else
        std::fill_n(s.qe.begin(), siz_q, 0.0);
    if (tvaips != 0)
        transform_back(s.qv);
    else
        std::fill_n(s.qv.begin(), siz_q, 0.0);

    double eer = 0, evr = 0, vir[9];
    aips_sumrc(s.qe.data(), s.qv.data(), eer, evr, vir);
    for (int k = 0; k < 9; ++k)
        virial[k] += vir[k];

    // Potentials back in real space, then the forces from them.
    const double inv_n = 1.0 / (static_cast<double>(nfft1) * nfft2 * nfft3);
    // The box that aipscell builds for a finite system has right angles, whatever ifbox says.
    const bool orthogonal = run_options::boxi.ifbox == 1 || tipsfin != 0;
    if (teaips != 0) {
        eelt += eer;
        // The grid now holds the potential at its points, without the factor 1/N; the charges take
        // that factor in s.ce.
        transform_forward(s.qe);
        for (std::size_t i = 0; i < n; ++i)
            s.ce[i] = charge[i] * inv_n;
        ew_recip::grad_sumrc(natom, s.ce.data(), uc.recip.data(), t1, t2, t3, d1, d2, d3, f, fr1,
                             fr2, fr3, forder, nfft1, nfft2, nfft3, nfftdim1, nfftdim2, s.qe.data(),
                             natom, orthogonal, frcx);
    }
    if (tvaips != 0) {
        evdw += evr;
        transform_forward(s.qv);
        for (std::size_t i = 0; i < n; ++i)
            s.cv[i] = wnb[i] * inv_n;
        ew_recip::grad_sumrc(natom, s.cv.data(), uc.recip.data(), t1, t2, t3, d1, d2, d3, f, fr1,
                             fr2, fr3, forder, nfft1, nfft2, nfft3, nfftdim1, nfftdim2, s.qv.data(),
                             natom, orthogonal, frcx);
    }
    // Comes after the transforms to real space, since the shares are read from the potentials. The
    // constant terms eipsael and eipsanb are not part of them.
    if (const decomp::Pair_share share = decomp::pair_share(2, true)) {
        for (std::size_t i = 0; i < n; ++i) {
            s.ce[i] = teaips != 0 ? charge[i] * inv_n : 0.0;
            s.cv[i] = tvaips != 0 ? wnb[i] * inv_n : 0.0;
        }
        decompose_grid_energy(share, natom, fr1, fr2, fr3, t1, t2, t3, s.qe.data(), s.qv.data(),
                              s.ce.data(), s.cv.data());
    }
}

} // namespace kestro::nbips
