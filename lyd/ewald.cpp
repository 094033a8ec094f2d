// Construction and destruction of the Ewald object, intake of cell and coordinates, and the
// reciprocal-space kernel.
#include "lyd/ewald.h"

#include "lyd/fail.h"
#include "lyd/vesk.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <string>

namespace lyd {
namespace {

// The two factors scale the reciprocal vectors and the Coulomb kernel in UpdateKernel().
constexpr double two_pi = 6.283185307179586;
constexpr double four_pi = 12.566370614359172;
// Serves twice: UpdateKernel() refuses a smaller cell, and SetCrd() takes a stored volume below it
// to mean that no kernel has been built yet.
constexpr double min_volume = 0.001;    // bohr^3
constexpr double cell_tolerance = 1e-6; // bohr

// The first NaN or infinity ends the run with its 0-based index. what names the array in the
// failure line.
void check_finite(const double* v, int n, const char* what) {
    for (int i = 0; i < n; ++i)
        if (!std::isfinite(v[i]))
            fail(std::string("lyd_init_: ") + what + " " + std::to_string(i) + " is " + num(v[i]) +
                 ", not a finite number");
}

// Everything that sizes or indexes the object is checked before anything is allocated.
void check_setup(int natom, int nquant, int nquant_nlink, const int* qm_idxs,
                 const double* atom_charges, const double* qm_charges, const double* qm_nuc_charges,
                 const int nfft[3], int order, double beta, double cutoff) {
    const std::string where = "lyd_init_: ";
    if (natom < 1)
        fail(where + "natom " + std::to_string(natom) + " is below 1");
    if (nquant_nlink < 1)
        fail(where + "nquant_nlink " + std::to_string(nquant_nlink) +
             " is below 1: the QM region has no entry");
    // The first nquant entries of qm_idxs are QM atoms and the rest are link entries, so nquant
    // may equal nquant_nlink (no links) or be 0.
    if (nquant < 0 || nquant > nquant_nlink)
        fail(where + "nquant " + std::to_string(nquant) + " is outside 0.." +
             std::to_string(nquant_nlink) + " (nquant_nlink)");
    for (int i = 0; i < nquant_nlink; ++i)
        if (qm_idxs[i] < 0 || qm_idxs[i] >= natom)
            fail(where + (i < nquant ? "QM" : "link") + " entry " + std::to_string(i) +
                 " has atom index " + std::to_string(qm_idxs[i]) + ", outside 0.." +
                 std::to_string(natom - 1));
    static const char* names[3] = {"nfft1", "nfft2", "nfft3"};
    // The running product is kept in 64 bits and tested after each factor, so it cannot overflow:
    // both operands are at most INT_MAX. A grid of 2048 x 1024 x 1024 is 2147483648 points, one
    // too many. The int products nfft_total and nfft_complex in the constructor rely on this
    // limit.
    long long total = 1;
    for (int k = 0; k < 3; ++k) {
        if (nfft[k] < 1)
            fail(where + names[k] + " " + std::to_string(nfft[k]) + " is below 1");
        total *= nfft[k];
        if (total > INT_MAX)
            fail(where + "grid " + std::to_string(nfft[0]) + " x " + std::to_string(nfft[1]) +
                 " x " + std::to_string(nfft[2]) + " has more than " + std::to_string(INT_MAX) +
                 " points");
    }
    if (order < 3)
        fail(where + "order " + std::to_string(order) + " is below 3");
    // The negated comparison also rejects NaN, for which beta > 0 is false. UpdateKernel() divides
    // by beta squared.
    if (!(beta > 0) || !std::isfinite(beta))
        fail(where + "beta " + num(beta) + " is not a positive finite number");
    if (!(cutoff >= 0) || !std::isfinite(cutoff))
        fail(where + "cutoff " + num(cutoff) + " is not a non-negative finite number");
    check_finite(atom_charges, natom, "charge of atom");
    check_finite(qm_charges, nquant_nlink, "QM charge of entry");
    check_finite(qm_nuc_charges, nquant_nlink, "nuclear charge of entry");
}

} // namespace

// Checks the arguments first, then copies the arrays, sizes the work space and makes the FFT
// plans. No cell is known yet, so recip, the moduli and the kernel hold only zeros until the first
// SetCrd().
Ewald::Ewald(const int& natom_, const int& nquant_, const int& nquant_nlink_, const int* qm_idxs_,
             const double* atom_charges_, const double* qm_charges_, const double* qm_nuc_charges_,
             const int& nfft1_, const int& nfft2_, const int& nfft3_, const int& order_,
             const double& beta_, const double& cutoff_)
    : real_grid(nullptr), complex_grid(nullptr), r2c_plan(nullptr), c2r_plan(nullptr) {
    const int nfft[3] = {nfft1_, nfft2_, nfft3_};
    check_setup(natom_, nquant_, nquant_nlink_, qm_idxs_, atom_charges_, qm_charges_,
                qm_nuc_charges_, nfft, order_, beta_, cutoff_);

    natom = natom_;
    nquant_nlink = nquant_nlink_;
    nquant = nquant_;
    const std::size_t n3 = 3 * static_cast<std::size_t>(natom);
    qm_idxs.assign(qm_idxs_, qm_idxs_ + nquant_nlink);
    atom_charges.assign(atom_charges_, atom_charges_ + natom);
    qm_charges.assign(qm_charges_, qm_charges_ + nquant_nlink);
    work_charges = qm_charges;
    qm_nuc_charges.assign(qm_nuc_charges_, qm_nuc_charges_ + nquant_nlink);

    // One block holds the moved flag, the cell and three arrays of 3N reals. With natom 2, n3 is 6
    // and the block has 28 reals: crd starts at 10, grd at 16 and img_crd at 22. The spans point
    // into crd_store, so it must not be resized or reassigned afterwards.
    crd_store.assign(1 + 9 + 3 * n3, 0.0);
    std::span<double> store(crd_store);
    cell_moved = store.subspan(0, 1);
    ucell = store.subspan(1, 9);
    crd = store.subspan(10, n3);
    grd = store.subspan(10 + n3, n3);
    img_crd = store.subspan(10 + 2 * n3, n3);

    qm_crd.assign(3 * static_cast<std::size_t>(nquant_nlink), 0.0);
    correct_moduli = true;
    recip.assign(9, 0.0);

    nfft1 = nfft1_;
    nfft2 = nfft2_;
    nfft3 = nfft3_;
    order = order_;
    nfft_total = nfft1 * nfft2 * nfft3;
    // A real transform needs only the non-negative frequencies of the last dimension: nfft3 of 8
    // keeps 5 and nfft3 of 7 keeps 4.
    nfft3_half = nfft3 / 2 + 1;
    nfft_complex = nfft1 * nfft2 * nfft3_half;
    beta = beta_;
    beta2 = beta * beta;
    cutoff = cutoff_;
    // Zero is below min_volume, which forces the first SetCrd() to build the kernel whatever the
    // cell.
    volume = 0.0;

    spline1.assign(order, 0.0);
    spline2.assign(order, 0.0);
    spline3.assign(order, 0.0);
    dspline1.assign(order, 0.0);
    dspline2.assign(order, 0.0);
    dspline3.assign(order, 0.0);
    idx1.assign(order, 0);
    idx2.assign(order, 0);
    idx3.assign(order, 0);
    bsp_mod1.assign(nfft1, 0.0);
    bsp_mod2.assign(nfft2, 0.0);
    bsp_mod3.assign(nfft3_half, 0.0);
    kernel.assign(nfft_complex, 0.0);
    corr_grd.assign(n3, 0.0);
    pot_shift = 0.0;
    corr_energy = 0.0;
    tmp_density.assign(nfft_total, 0.0);

    real_grid = fftw_alloc_real(nfft_total);
    complex_grid = fftw_alloc_complex(nfft_complex);
    if (!real_grid || !complex_grid) {
        fftw_free(complex_grid);
        fftw_free(real_grid);
        fail("lyd_init_: no memory for the " + std::to_string(nfft1) + " x " +
             std::to_string(nfft2) + " x " + std::to_string(nfft3) + " FFT grids");
    }
    // The plans are bound to these two buffers, and fftw_execute() later works on them directly,
    // so the buffers must keep their addresses for the life of the object. FFTW_ESTIMATE plans
    // without running trial transforms.
    r2c_plan = fftw_plan_dft_r2c_3d(nfft1, nfft2, nfft3, real_grid, complex_grid, FFTW_ESTIMATE);
    c2r_plan = fftw_plan_dft_c2r_3d(nfft1, nfft2, nfft3, complex_grid, real_grid, FFTW_ESTIMATE);
    if (!r2c_plan || !c2r_plan)
        fail("lyd_init_: FFTW made no plan for the " + std::to_string(nfft1) + " x " +
             std::to_string(nfft2) + " x " + std::to_string(nfft3) + " grid");
}

// Gives back the plans and grids obtained from FFTW. The class forbids copying, so no second
// object can release the same pointers.
Ewald::~Ewald() {
    fftw_destroy_plan(r2c_plan);
    fftw_destroy_plan(c2r_plan);
    fftw_free(complex_grid);
    fftw_free(real_grid);
}

// All input is checked before any member changes. The order after that matters: UpdateKernel()
// reads the new ucell, and the imaging needs the recip that it derives.
void Ewald::SetCrd(const double* coords, const double* cell) {
    for (int n = 0; n < 9; ++n)
        if (!std::isfinite(cell[n]))
            fail("lyd: cell component " + std::to_string(n) + " is " + num(cell[n]) +
                 ", not a finite number");
    for (int a = 0; a < natom; ++a)
        for (int k = 0; k < 3; ++k)
            if (!std::isfinite(coords[3 * a + k]))
                fail("lyd: coordinate " + std::to_string(k) + " of atom " + std::to_string(a) +
                     " (0-based) is " + num(coords[3 * a + k]) + ", not a finite number");

    cell_moved[0] = 0.0;
    for (int n = 0; n < 9; ++n) {
        const double v = cell[n] * bohr_per_angstrom;
        // The comparison has to come before the old component is overwritten. One component beyond
        // the tolerance sets the flag for the whole cell.
        if (std::abs(ucell[n] - v) > cell_tolerance)
            cell_moved[0] = 1.0;
        ucell[n] = v;
    }
    for (std::size_t n = 0; n < crd.size(); ++n)
        crd[n] = coords[n] * bohr_per_angstrom;
    if (cell_moved[0] > 0.5 || volume < min_volume)
        UpdateKernel();
    ImageCrdAroundQM();
}

// Derives volume, reciprocal vectors, spline moduli and kernel from ucell, beta, the order and the
// grid sizes. Coordinates play no part, so a step with an unmoved cell can reuse the result.
void Ewald::UpdateKernel() {
    const double* a = &ucell[0];
    const double* b = &ucell[3];
    const double* c = &ucell[6];
    double bxc[3], cxa[3], axb[3];
    vesk::cross3(b, c, bxc);
    vesk::cross3(c, a, cxa);
    vesk::cross3(a, b, axb);
    // The triple product is signed, so a left-handed a, b, c gives a negative volume. The negated
    // test that follows stops on that and on NaN alike.
    const double v = vesk::dot3(a, bxc);
    // Below this the reciprocal vectors are undefined and every step would rebuild.
    if (!(v >= min_volume))
        fail("lyd: cell volume " + num(v) + " bohr^3 is below " + num(min_volume) +
             ": the cell is degenerate or left-handed");
    volume = v;
    // Each row dotted with a position gives one fractional coordinate, with no factor 2*pi. A
    // cubic cell of 20 bohr has b x c = (400, 0, 0) and v = 8000, hence a* = (0.05, 0, 0).
    for (int k = 0; k < 3; ++k) {
        recip[k] = bxc[k] / v;
        recip[3 + k] = cxa[k] / v;
        recip[6 + k] = axb[k] / v;
    }

    // spline1 is only borrowed here to hold the weights for the moduli; stencil() uses the same
    // array for its points.
    vesk::bspline_eval(order % 2 ? 0.5 : 0.0, order, spline1.data());
    vesk::bspline_dct(nfft1, order, spline1.data(), bsp_mod1.data(), correct_moduli);
    // The moduli depend on the grid length and the order alone, so equal lengths share one
    // calculation. The third dimension takes just the first nfft3_half values, matching the
    // half-complex layout.
    if (nfft2 == nfft1)
        bsp_mod2 = bsp_mod1;
    else
        vesk::bspline_dct(nfft2, order, spline1.data(), bsp_mod2.data(), correct_moduli);
    if (nfft3 == nfft1)
        std::copy_n(bsp_mod1.begin(), nfft3_half, bsp_mod3.begin());
    else if (nfft3 == nfft2)
        std::copy_n(bsp_mod2.begin(), nfft3_half, bsp_mod3.begin());
    else
        vesk::bspline_hdct(nfft3, order, spline1.data(), bsp_mod3.data(), correct_moduli);

    const double* as = &recip[0];
    const double* bs = &recip[3];
    const double* cs = &recip[6];
    const double expfac = -0.25 / beta2;
    std::size_t n = 0;
    // Each entry is 4*pi*exp(-k2/(4*beta2))/(k2*v), divided by the squared product of the moduli
    // to undo the smoothing of both the deposit and the interpolation. FFTW leaves its transforms
    // unscaled and the plane-wave sum needs no 1/N, so none appears.
    for (int i = 0; i < nfft1; ++i) {
        // Indices past the middle stand for negative frequencies. With nfft1 of 8, i from 0 to 4
        // gives m1 from 0 to 4, while 5, 6 and 7 give -3, -2 and -1.
        const int m1 = i <= nfft1 / 2 ? i : i - nfft1;
        for (int j = 0; j < nfft2; ++j) {
            const int m2 = j <= nfft2 / 2 ? j : j - nfft2;
            const double b12 = bsp_mod1[i] * bsp_mod2[j];
            for (int k = 0; k < nfft3_half; ++k, ++n) {
                const int m3 = k;
                double g[3];
                for (int d = 0; d < 3; ++d)
                    g[d] = two_pi * (m1 * as[d] + m2 * bs[d] + m3 * cs[d]);
                const double k2 = g[0] * g[0] + g[1] * g[1] + g[2] * g[2];
                // Here k2 is 0 and the division below would fail. The loop header still advances n
                // on continue, which keeps it in step with i, j and k.
                if (n == 0)
                    continue; // the m = 0 term is left out
                const double b123 = b12 * bsp_mod3[k];
                kernel[n] = four_pi * std::exp(k2 * expfac) / (k2 * v * (b123 * b123));
            }
        }
    }
    // With a zero here, the mean of the charge grid adds nothing to the transformed potential.
    kernel[0] = 0.0;
}

} // namespace lyd
