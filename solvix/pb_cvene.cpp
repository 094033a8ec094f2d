/*
 * Evaluates the electrostatic energy of a solved potential grid as charges acting on charges.
 * pb_cvene builds two arrays over the interior grid, the source charges that make the potential
 * and the charges that feel it, and passes both to lattice_convolution. That function convolves
 * the source with the lattice Green's function by Fourier transform and returns the sum weighted
 * by the second array. pb_cvene then scales the sum, joins it with the osmotic term and reports
 * the result.
 */
#include "solvix/pb_cvene.h"

#include <fftw3.h>

#include <cmath>
#include <complex>
#include <memory>
#include <string>
#include <vector>

#include "kestro/core/fatal.h"
#include "lib/units.h"
#include "solvix/pb_fddrv.h"
#include "solvix/poisson_boltzmann.h"

namespace kestro::poisson_boltzmann {
namespace {

constexpr double fourpi = 12.566370614359172;

// Memory from fftw_malloc must go back through fftw_free, so the arrays carry this deleter instead
// of the default delete[].
struct Fftw_free {
    void operator()(void* p) const { fftw_free(p); }
};

template <class T> std::unique_ptr<T[], Fftw_free> fft_array(std::size_t n) {
    auto* p = static_cast<T*>(fftw_malloc(sizeof(T) * n));
    if (!p)
        fatal_line("PB Bomb in pb_cvene(): Error allocating the convolution grids");
    return std::unique_ptr<T[], Fftw_free>(p);
}

} // namespace

double lattice_convolution(const Grid_dims& g, double h, std::span<const double> source,
                           std::span<const double> q) {
    const std::size_t N = static_cast<std::size_t>(g.interior_count());
    if (g.xm < 1 || g.ym < 1 || g.zm < 1 || source.size() < N || q.size() < N || !(h > 0))
        fatal_line("PB Bomb in pb_cvene(): grid, spacing or array lengths are invalid");
    // Doubling each axis keeps the periodic images of the transform apart: two interior points
    // differ by at most m - 1 steps, so no displacement wraps onto another. hx is the length of
    // the half spectrum that a real transform stores along its fastest axis.
    const std::int64_t nx = 2 * g.xm, ny = 2 * g.ym, nz = 2 * g.zm, hx = nx / 2 + 1;
    const auto real = static_cast<std::size_t>(nx * ny * nz),
               cplx = static_cast<std::size_t>(hx * ny * nz);
    auto a = fft_array<double>(real), k = fft_array<double>(real);
    auto fa = fft_array<fftw_complex>(cplx), fk = fft_array<fftw_complex>(cplx);
    // Turns a padded index into a signed displacement. With m = 3 and n = 6 the indices 0 to 5
    // give 0, 1, 2, 0, -2, -1. Index m stands for a displacement that no pair of points has, so
    // its value does not matter.
    auto wrap = [](std::int64_t x, std::int64_t n, std::int64_t m) -> std::int64_t {
        return x < m ? x : (x > n - m ? x - n : 0);
    };
    for (std::int64_t z = 0; z < nz; ++z)
        for (std::int64_t y = 0; y < ny; ++y)
            for (std::int64_t x = 0; x < nx; ++x) {
                const auto p = static_cast<std::size_t>(x + nx * (y + ny * z));
                const bool in = x < g.xm && y < g.ym && z < g.zm;
                a[p] = in ? source[static_cast<std::size_t>(g.interior(x + 1, y + 1, z + 1))] : 0;
                k[p] = green_eff(wrap(x, nx, g.xm), wrap(y, ny, g.ym), wrap(z, nz, g.zm)) / h;
            }
    // FFTW takes the slowest axis first, and x runs fastest here. FFTW_ESTIMATE matters because
    // the arrays are already filled: the measuring planners would overwrite them.
    const int dims[3] = {static_cast<int>(nz), static_cast<int>(ny), static_cast<int>(nx)};
    fftw_plan pa = fftw_plan_dft_r2c(3, dims, a.get(), fa.get(), FFTW_ESTIMATE);
    fftw_plan pk = fftw_plan_dft_r2c(3, dims, k.get(), fk.get(), FFTW_ESTIMATE);
    fftw_plan back = fftw_plan_dft_c2r(3, dims, fa.get(), a.get(), FFTW_ESTIMATE);
    fftw_execute(pa);
    fftw_execute(pk);
    for (std::size_t p = 0; p < cplx; ++p) {
        // Both parts are computed before either is stored, because im still needs the old real
        // part.
        const double re = fa[p][0] * fk[p][0] - fa[p][1] * fk[p][1];
        const double im = fa[p][0] * fk[p][1] + fa[p][1] * fk[p][0];
        fa[p][0] = re;
        fa[p][1] = im;
    }
    fftw_execute(back);
    fftw_destroy_plan(pa);
    fftw_destroy_plan(pk);
    fftw_destroy_plan(back);
    double e = 0;
    for (std::int64_t z = 0; z < g.zm; ++z)
        for (std::int64_t y = 0; y < g.ym; ++y)
            for (std::int64_t x = 0; x < g.xm; ++x) {
                const double w = q[static_cast<std::size_t>(g.interior(x + 1, y + 1, z + 1))];
                if (w != 0)
                    e += w * a[static_cast<std::size_t>(x + nx * (y + ny * z))];
            }
    // FFTW leaves a forward and backward pair unscaled, hence the division by the padded point
    // count.
    return e / static_cast<double>(real);
}

double pb_cvene(const Charge_view_grid& in, double e_osm) {
    const Grid_dims& g = in.g;
    const auto N = static_cast<std::size_t>(g.interior_count());
    const auto nb = static_cast<std::size_t>(std::max(in.nbnd, 0));
    if (in.phi.size() < N || in.chgrd.size() < N || in.ioncrg.size() < N ||
        static_cast<std::int64_t>(in.insas.size()) < g.extended_count() ||
        in.iepsav.size() < 4 * nb || !(in.epsin > 0) || !(in.epsout > 0))
        fatal_line("PB Bomb in pb_cvene(): map lengths or permittivities are invalid");
    auto at = [&](std::int64_t i, std::int64_t j, std::int64_t k) {
        return static_cast<std::size_t>(g.interior(i, j, k));
    };
    // Negative insas selects the outer permittivity; zero counts as inside.
    auto eps_at = [&](std::int64_t i, std::int64_t j, std::int64_t k) {
        return in.insas[static_cast<std::size_t>(g.extended(i, j, k))] < 0 ? in.epsout : in.epsin;
    };
    std::vector<double> source(N, 0.0), q(N, 0.0);
    // Screened grid charges, and the charges the potential is taken with.
    for (std::int64_t k = 1; k <= g.zm; ++k)
        for (std::int64_t j = 1; j <= g.ym; ++j)
            for (std::int64_t i = 1; i <= g.xm; ++i) {
                const std::size_t p = at(i, j, k);
                source[p] = eps0 / in.epsout * in.ioncrg[p] + eps0 / eps_at(i, j, k) * in.chgrd[p];
                q[p] = in.chgrd[p] - in.ioncrg[p];
            }
    // Induced boundary charges.
    for (std::size_t b = 0; b < nb; ++b) {
        const std::int64_t i = in.iepsav[4 * b], j = in.iepsav[4 * b + 1], k = in.iepsav[4 * b + 2];
        // The mean below reads all six neighbours, so a point on the outer layer cannot be
        // handled.
        if (i < 2 || i >= g.xm || j < 2 || j >= g.ym || k < 2 || k >= g.zm)
            fatal_line("PB Bomb in pb_cvene(): boundary point " + std::to_string(b + 1) +
                       " lies on or outside the grid's outer layer");
        const std::size_t p = at(i, j, k);
        const double mean =
            (in.phi[at(i - 1, j, k)] + in.phi[at(i + 1, j, k)] + in.phi[at(i, j - 1, k)] +
             in.phi[at(i, j + 1, k)] + in.phi[at(i, j, k - 1)] + in.phi[at(i, j, k + 1)]) /
            6;
        // The potential's excess over the neighbour mean gives the point's whole charge. The two
        // subtracted terms cancel the screened charges stored above, which would otherwise count
        // twice. Each point must be listed once, or they are taken off twice.
        source[p] += eps0 * 6 * in.h * (in.phi[p] - mean) - in.chgrd[p] / (eps_at(i, j, k) / eps0) -
                     in.ioncrg[p] / (in.epsout / eps0);
    }
    // The six faces of the box, an edge point once for every face it lies on.
    for (std::int64_t k = 1; k <= g.zm; ++k)
        for (std::int64_t j = 1; j <= g.ym; ++j)
            for (std::int64_t i = 1; i <= g.xm; ++i) {
                const int faces =
                    (i == 1) + (i == g.xm) + (j == 1) + (j == g.ym) + (k == 1) + (k == g.zm);
                if (faces > 0)
                    source[at(i, j, k)] += -eps0 * in.h * in.phi[at(i, j, k)] * faces;
            }
    const double E = lattice_convolution(g, in.h, source, q);
    // e_osm is in grid units, so it is added before frcfac converts the sum.
    const double energy = (0.5 * E / (fourpi * eps0) + e_osm) * frcfac;
    units::write(6, "(a,e20.9)", {" full nonlinear PB charge-view energy in kcal/mol", energy});
    return energy;
}

} // namespace kestro::poisson_boltzmann
