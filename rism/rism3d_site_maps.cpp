// The intramolecular correlation of the solvent molecules and the molecular reconstruction of
// water maps.
#include "rism/rism3d_site_maps.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "rism/rism3d_solvent.h"
#include "rism/rism_report.h"
#include "rism/rism_util.h"

namespace kestro::rism3d_c {

namespace {

namespace sm = safemem;

// Applied to the raw values of guv, before any transform.
constexpr double mask_threshold = 0.2;
constexpr std::int32_t mapped_site = 2; // hydrogen of a water model whose site 1 is oxygen

// Since this is declared noreturn, the error call must not come back; the checks below rely on it
// and carry on without a return of their own.
[[noreturn]] void refuse(const std::string& text) {
    rism_report_c::error("RISM3D: " + text);
}

// The species layout and coordinates the distance table reads, checked before they index it.
std::int32_t checked_max_mult(const rism3d_solvent_c::Rism3d_solvent& sv) {
    // Each species needs at least one site, so there can be no more species than sites.
    if (sv.natom < 1 || sv.nspecies < 1 || sv.nspecies > sv.natom)
        refuse("intramolecular correlation of a solvent with " + std::to_string(sv.natom) +
               " sites in " + std::to_string(sv.nspecies) + " species");
    // dk multiplies every tabulated k, so a NaN here would spread through the whole table.
    if (sv.nr < 1 || !std::isfinite(sv.dk))
        refuse("intramolecular correlation without a solvent k grid");
    // The loops below read these arrays up to nspecies and natom, so their sizes are tested first.
    if (sv.natomspecies.size() < sv.nspecies || sv.mult.size() < sv.natom)
        refuse("intramolecular correlation: the solvent lacks its site counts per species or "
               "its multiplicities");
    // Summed in 64 bits so that large counts cannot overflow before the comparison with natom.
    std::int64_t total = 0;
    std::int32_t max_sites = 0;
    for (std::int32_t sp = 1; sp <= sv.nspecies; ++sp) {
        const std::int32_t n = sv.natomspecies(sp);
        if (n < 1 || n > sv.natom)
            refuse("intramolecular correlation: species " + std::to_string(sp) + " has " +
                   std::to_string(n) + " sites");
        total += n;
        max_sites = std::max(max_sites, n);
    }
    // Equality makes the running site offset in rism3d_intramolecular end exactly at natom:
    // species of 2 and 1 sites start at offsets 0 and 2 and end at 3.
    if (total != sv.natom)
        refuse("intramolecular correlation: the species hold " + std::to_string(total) +
               " sites, the solvent " + std::to_string(sv.natom));
    std::int32_t max_mult = 0;
    for (std::int32_t s = 1; s <= sv.natom; ++s) {
        if (sv.mult(s) < 1)
            refuse("intramolecular correlation: site " + std::to_string(s) + " has multiplicity " +
                   std::to_string(sv.mult(s)));
        max_mult = std::max(max_mult, sv.mult(s));
    }
    const auto& c = sv.coord;
    // The dimensions are component, copy, site within the species, and species. Larger extents are
    // accepted.
    if (!c.associated() || c.extent(1) < 3 || c.extent(2) < max_mult || c.extent(3) < max_sites ||
        c.extent(4) < sv.nspecies)
        refuse("intramolecular correlation: the solvent holds no coordinates for every copy of "
               "its sites");
    // Scans the entire array, so slots for copies that a site does not have must hold finite
    // numbers too.
    for (const double x : c.flat())
        if (!std::isfinite(x))
            refuse("intramolecular correlation: a solvent site coordinate is not a finite number");
    // The largest multiplicity becomes the first dimension of the distance table.
    return max_mult;
}

// Distance between copy l1 of site s1 and copy l2 of site s2, with sites numbered within species
// sp; differences of 3, 4 and 0 give 5.
double distance(const sm::Tracked4<double>& c, std::int32_t l1, std::int32_t s1, std::int32_t l2,
                std::int32_t s2, std::int32_t sp) {
    double sum = 0.0;
    for (std::int32_t j = 1; j <= 3; ++j) {
        const double d = c(j, l1, s1, sp) - c(j, l2, s2, sp);
        sum += d * d;
    }
    return std::sqrt(sum);
}

void check_site(const Rism3d& self, std::int32_t target) {
    const std::int32_t sites = self.solvent.natom;
    // The reconstruction always reads the column of mapped_site, whichever target is asked for.
    if (sites < mapped_site)
        refuse("molecular reconstruction needs a second solvent site; the solvent has " +
               std::to_string(sites));
    if (target < 1 || target > sites)
        refuse("molecular reconstruction onto site " + std::to_string(target) + " of " +
               std::to_string(sites));
}

void check_released(std::int32_t status) {
    if (status != 0)
        rism_report_c::error("RISM3D: MAP_H_TO_O failed");
}

// Steps 3 to 7 of the reconstruction on a map whose storage suits the FFT plans.
void reconstruct(Rism3d& self, sm::Tracked2<double>& map, std::int32_t target,
                 const sm::Tracked1<double>& omega3, const sm::Tracked1<std::int32_t>& mapped) {
    const std::int64_t column = map.extent(1);
    const std::int32_t sites = self.solvent.natom;
    const std::int64_t m = self.grid.waveNumberCount;
    const double* g = self.guv.data();
    double* v = map.data();
    // Masks each site's column by its own distribution. This is a pointwise step in real space, so
    // it must precede the forward transform.
    for (std::int64_t j = 0; j < column * sites; ++j)
        v[j] *= rism_util::heaviside(g[j], mask_threshold);
    rism3d_fft_c::rism3d_fft_fwd(self.fft, map.flat());
    const std::int64_t* kidx = self.grid.indga.data();
    for (std::int64_t i = 1; i <= mapped.size(); ++i) {
        const std::int32_t c = mapped(i);
        // Selects the block for the pair (c, target); the final -1 is there because the
        // wave-number indices start at 1. With m = 100, 2 sites, c = 2 and target = 1 the offset
        // is 99, so index 1 reads element 100, the first of that block.
        const double* w = omega3.data() + m * (c - 1) + m * sites * (target - 1) - 1;
        // The table sums over all copies of site c, so this turns the sum into an average: with
        // multiplicity 2 the value at k = 0 is 2 * 0.5 = 1.
        const double scale = 1.0 / self.solvent.mult(c);
        double* col = v + column * (c - 1);
        // After the transform, neighbouring values are the real and imaginary parts of one wave
        // vector, so j = 6 and j = 7 share kidx[3].
        for (std::int64_t j = 0; j < column; ++j)
            col[j] = w[kidx[j / 2]] * col[j] * scale;
    }
    rism3d_fft_c::rism3d_fft_bwd(self.fft, map.flat());
    const double* gt = g + column * (target - 1);
    // Back in real space, the mapped columns are weighted by the target's distribution. Columns
    // not listed in mapped receive neither this factor nor the one from omega3.
    for (std::int64_t i = 1; i <= mapped.size(); ++i) {
        double* col = v + column * (mapped(i) - 1);
        for (std::int64_t j = 0; j < column; ++j)
            col[j] *= gt[j];
    }
}

} // namespace

// Tabulates, for each pair of sites in the same species, the sum of j0(k r) over the copies of the
// second site. Distances are gathered first, then summed on the solvent k grid; the result is
// indexed (k, b, a), and pairs from different species stay zero.
sm::Tracked3<double> rism3d_intramolecular(const Rism3d& self) {
    const auto& sv = self.solvent;
    // Must run before the loops, which index the solvent arrays without further tests.
    const std::int32_t max_mult = checked_max_mult(sv);
    const std::int32_t sites = sv.natom;
    sm::Tracked3<double> d;
    d = sm::safemem_realloc_3d_real(d, max_mult, sites, sites, false);
    // A real distance is never negative, so -1 marks pairs in different species and copies beyond
    // a site's multiplicity. Zero could not serve, being the distance of a site from itself.
    std::ranges::fill(d.flat(), -1.0);
    std::int32_t first = 0; // sites before this species
    for (std::int32_t sp = 1; sp <= sv.nspecies; ++sp) {
        const std::int32_t n = sv.natomspecies(sp);
        // Copy 1 of site ia is the origin and every copy of ib is measured from it, so the table
        // depends on the order of the pair.
        for (std::int32_t ia = 1; ia <= n; ++ia)
            for (std::int32_t ib = 1; ib <= n; ++ib)
                for (std::int32_t l = 1; l <= sv.mult(first + ib); ++l)
                    d(l, first + ib, first + ia) = distance(sv.coord, l, ib, 1, ia, sp);
        first += n;
    }

    // Entries past nr are never read by the interpolation onto the grid.
    const std::int32_t nr = sv.nr;
    sm::Tracked3<double> omega;
    omega = sm::safemem_realloc_3d_real(omega, nr, sites, sites, false);
    for (std::int32_t a = 1; a <= sites; ++a)
        for (std::int32_t b = 1; b <= sites; ++b)
            for (std::int32_t i = 1; i <= nr; ++i) {
                // The index starts at 1, so the first entry is k = 0.
                const double k = (i - 1) * sv.dk;
                double sum = 0.0;
                // For water with a = 1 and b = 2 of multiplicity 2 at equal distance r, this gives
                // 2 j0(k r); with the sites swapped it gives a single j0(k r).
                for (std::int32_t l = 1; l <= sv.mult(b); ++l) {
                    const double r = d(l, b, a);
                    if (r < 0.0)
                        continue;
                    const double x = k * r;
                    // Uses the limit of sin(x)/x at zero, met at k = 0 and when a site is paired
                    // with itself.
                    sum += x == 0.0 ? 1.0 : rism_util::spherical_bessel_j0(x);
                }
                omega(i, b, a) = sum;
            }
    sm::safemem_dealloc(d);
    return omega;
}

// Checks the shapes, interpolates the intramolecular table onto the grid's wave numbers, then
// reconstructs in the caller's map. The solvent must be water, which is tested in the 3D entry and
// not here.
void rism3d_map_site_to_site_flat(Rism3d& self, sm::Tracked2<double>& map, std::int32_t target) {
    check_site(self, target);
    const std::int32_t sites = self.solvent.natom;
    // Columns have the size the transform needs, not the number of real-space points.
    const std::int64_t column = self.grid.totalLocalPointsK;
    if (!self.guv.associated() || self.guv.extent(1) != column || self.guv.extent(2) != sites)
        refuse("molecular reconstruction before a solution has sized the distributions");
    if (!map.associated() || map.extent(1) != column || map.extent(2) != sites)
        refuse("molecular reconstruction of a map of " + std::to_string(map.extent(1)) + " x " +
               std::to_string(map.extent(2)) + " values; the distributions are " +
               std::to_string(column) + " x " + std::to_string(sites));
    // One index per complex pair: a column of 200 values needs 100 entries, exactly what
    // reconstruct reads.
    if (self.grid.indga.size() != column / 2)
        refuse("molecular reconstruction on a grid without its wave-vector table");

    sm::Tracked3<double> omega = rism3d_intramolecular(self);
    sm::Tracked1<double> omega3;
    // One value per wave number and ordered pair of sites; 100 wave numbers and 2 sites take 400.
    omega3 = sm::safemem_realloc_1d_real(omega3, self.grid.waveNumberCount * sites * sites, false);
    interpolatesolventsusceptibility(self, omega, omega3);
    sm::Tracked1<std::int32_t> mapped;
    mapped = sm::safemem_realloc_1d_integer(mapped, 1, false);
    mapped(1) = mapped_site;

    // Plans made for aligned storage transform only aligned arrays: a map elsewhere goes
    // through an aligned copy.
    const bool in_place = self.fft.unalignedFlag != 0 || fftw_alignment_of(map.data()) == 0;
    if (in_place) {
        reconstruct(self, map, target, omega3, mapped);
    } else {
        sm::Tracked2<double> work;
        work = sm::safemem_realloc_2d_real(work, column, sites, false, true);
        std::ranges::copy(map.flat(), work.data());
        reconstruct(self, work, target, omega3, mapped);
        // The caller's map is the output, so the result has to be copied back before the work
        // array is released.
        std::ranges::copy(work.flat(), map.data());
        check_released(sm::safemem_dealloc_pointer_2d_real(work, true));
    }
    check_released(sm::safemem_dealloc_pointer_3d_real(omega) +
                   sm::safemem_dealloc_pointer_1d_real(omega3) +
                   sm::safemem_dealloc_pointer_1d_int(mapped));
}

// Copies each site's grid into a column of transform size, runs the flat version and copies the
// points back, so the caller's array keeps its shape.
void rism3d_map_site_to_site_3d(Rism3d& self, sm::Tracked4<double>& map, std::int32_t target) {
    if (!rism3d_solvent_c::rism3d_solvent_cancalc_molreconstruct(self.solvent))
        rism_report_c::error("RISM3D: Cannot perform molecular reconstruction.Check that your XVV "
                             "file is for water and version > 1");
    check_site(self, target);
    const auto& n = self.grid.globalDimsR;
    const std::int32_t sites = self.solvent.natom;
    if (!map.associated() || map.extent(1) != n[0] || map.extent(2) != n[1] ||
        map.extent(3) != n[2] || map.extent(4) != sites)
        refuse("molecular reconstruction of a map of " + std::to_string(map.extent(1)) + " x " +
               std::to_string(map.extent(2)) + " x " + std::to_string(map.extent(3)) + " x " +
               std::to_string(map.extent(4)) + " values on a grid of " + std::to_string(n[0]) +
               " x " + std::to_string(n[1]) + " x " + std::to_string(n[2]) + " points and " +
               std::to_string(sites) + " sites");
    const std::int64_t points = self.grid.totalLocalPointsR;
    const std::int64_t column = self.grid.totalLocalPointsK;
    sm::Tracked2<double> flat;
    flat = sm::safemem_realloc_2d_real(flat, column, sites, false, true);
    // Columns may be longer than the copied points, and the tail also goes through the mask and
    // the transform, so it must hold defined values.
    std::ranges::fill(flat.flat(), 0.0);
    // Source and destination strides differ: with 512 points and columns of 640, site 2 is read
    // from 512 and written at 640.
    for (std::int32_t s = 0; s < sites; ++s)
        std::copy_n(map.data() + points * s, points, flat.data() + column * s);
    rism3d_map_site_to_site_flat(self, flat, target);
    // Takes only the leading points of each column and drops the tail.
    for (std::int32_t s = 0; s < sites; ++s)
        std::copy_n(flat.data() + column * s, points, map.data() + points * s);
    check_released(sm::safemem_dealloc_pointer_2d_real(flat, true));
}

} // namespace kestro::rism3d_c
