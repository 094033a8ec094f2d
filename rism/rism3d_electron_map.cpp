// The smeared solvent electron density of one site: each molecule's site keeps part of its
// electrons on its own voxel and spreads the rest over the voxels within 2 Å by the site's
// electron radial distribution, weighted by the local site density.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>

#include "rism/rism3d_grid.h"
#include "rism/rism3d_site_maps.h"
#include "rism/rism_report.h"

namespace kestro::rism3d_c {

namespace {

namespace sm = safemem;

constexpr double reach = 2.0;                           // Å
constexpr double density_floor = 1.000000013351432e-10; // g at or below carries no electrons
// Offsets the neighbourhood box may hold before the spacing is refused as too fine.
constexpr std::int64_t max_box_offsets = std::int64_t{1} << 31;

// The [[noreturn]] promise holds only while error() never comes back; the checks below rely on it
// and have no return path of their own after a refusal.
[[noreturn]] void refuse(const std::string& text) {
    rism_report_c::error("RISM3D: electron density map: " + text);
}

// C++ % keeps the sign of the dividend, so a negative remainder is lifted by n: wrap(-2, 5) gives
// 3. Steps of more than one whole period also land in 0..n-1.
std::int64_t wrap(std::int64_t i, std::int64_t n) {
    const std::int64_t r = i % n;
    return r < 0 ? r + n : r;
}

// Adds w source(x - dx) to out(x) along one row.
void add_row(double* out, const double* source, std::int64_t n1, std::int64_t dx, double w,
             bool periodic) {
    if (periodic) {
        // The wrapped row splits into two straight runs, so no index needs wrapping inside the
        // loops. With n1 = 5 and dx = 2, s0 is 3 and first is 2: x = 0, 1 read source 3, 4, then x
        // = 2..4 read source 0..2.
        const std::int64_t s0 = wrap(-dx, n1); // source of x = 0
        const std::int64_t first = n1 - s0;
        for (std::int64_t x = 0; x < first; ++x)
            out[x] += w * source[s0 + x];
        for (std::int64_t x = first; x < n1; ++x)
            out[x] += w * source[x - first];
    } else {
        // Keeps both x and x - dx inside 0..n1-1; with n1 = 5 and dx = -2, x runs 0..2 and reads
        // 2..4. A shift of n1 or more leaves the range empty.
        const std::int64_t lo = std::max<std::int64_t>(0, dx);
        const std::int64_t hi = std::min<std::int64_t>(n1, n1 + dx);
        for (std::int64_t x = lo; x < hi; ++x)
            out[x] += w * source[x - dx];
    }
}

} // namespace

// Depends on the grid and the radial distribution alone, not on the density, so one list serves
// every voxel. The zero offset is left out because the caller puts the remaining electrons there
// as the self weight.
std::vector<Electron_offset> electron_neighbourhood(const rism3d_grid_c::Rism3d_grid& grid,
                                                    std::span<const double> rdf, double dr) {
    using rism3d_grid_c::at;
    std::array<std::int64_t, 3> half{};
    std::int64_t box = 1;
    for (std::size_t i = 0; i < 3; ++i) {
        // Whole voxel steps within reach along each axis: a spacing of 0.5 Å on all three gives 4
        // steps each way and a box of 9 x 9 x 9 = 729 offsets.
        const double h = std::trunc(reach / grid.spacing[i]);
        // Offsets past the box never land inside a non-periodic one.
        const double limit = grid.periodic ? static_cast<double>(max_box_offsets)
                                           : static_cast<double>(grid.globalDimsR[i] - 1);
        half[i] = static_cast<std::int64_t>(std::clamp(h, 0.0, std::max(limit, 0.0)));
        box *= 2 * half[i] + 1;
        // Tested after each axis, not once at the end: with the clamp above, this keeps the next
        // product within 64 bits.
        if (box > max_box_offsets)
            refuse("a grid spacing of " + std::to_string(grid.spacing[i]) +
                   " Å makes the 2 Å neighbourhood too large");
    }
    const double entries = static_cast<double>(rdf.size());
    std::vector<Electron_offset> offsets;
    for (std::int64_t dz = -half[2]; dz <= half[2]; ++dz)
        for (std::int64_t dy = -half[1]; dy <= half[1]; ++dy)
            for (std::int64_t dx = -half[0]; dx <= half[0]; ++dx) {
                if (dx == 0 && dy == 0 && dz == 0)
                    continue;
                double r2 = 0.0;
                for (int j = 1; j <= 3; ++j) {
                    // Row i of voxelVectors is the step of one voxel along grid axis i and j the
                    // Cartesian component, so distances also hold in a skewed cell.
                    const double c = dx * at(grid.voxelVectors, 1, j) +
                                     dy * at(grid.voxelVectors, 2, j) +
                                     dz * at(grid.voxelVectors, 3, j);
                    r2 += c * c;
                }
                const double r = std::sqrt(r2);
                if (r > reach)
                    continue;
                // Entry n covers distances above (n - 1) dr up to n dr: with dr = 0.5, r = 1.2
                // gives n = 3 and reads rdf[2]. The comparison with the table size is made in
                // double, before the cast, so a huge ratio cannot overflow the index; distances
                // past the table get no weight.
                const double n = std::ceil(r / dr);
                if (!(n <= entries))
                    continue;
                const double w =
                    rdf[static_cast<std::size_t>(std::max(n, 1.0)) - 1] * grid.voxelVolume;
                if (w != 0.0)
                    offsets.push_back({static_cast<std::int32_t>(dx), static_cast<std::int32_t>(dy),
                                       static_cast<std::int32_t>(dz), w});
            }
    return offsets;
}

// Gathers instead of scattering: each output row collects from the source rows displaced by -dy
// and -dz. Both arrays are stored with x fastest, and out must not overlap source, since the first
// loop overwrites out while later rows still read the source.
void smear_electrons(const Electron_smear& in, std::span<double> out) {
    const std::int64_t n1 = in.counts[0], n2 = in.counts[1], n3 = in.counts[2];
    const double* source = in.source.data();
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = in.self_weight * source[i];
    for (std::int64_t z = 0; z < n3; ++z)
        for (std::int64_t y = 0; y < n2; ++y) {
            double* row = out.data() + n1 * (y + n2 * z);
            for (const Electron_offset& o : in.offsets) {
                std::int64_t sy = y - o.dy, sz = z - o.dz;
                // In a periodic cell narrower than the neighbourhood, several offsets wrap to the
                // same voxel and their weights add up, as contributions of neighbouring images.
                if (in.periodic) {
                    sy = wrap(sy, n2);
                    sz = wrap(sz, n3);
                } else if (sy < 0 || sy >= n2 || sz < 0 || sz >= n3) {
                    continue;
                }
                add_row(row, source + n1 * (sy + n2 * sz), n1, o.dx, o.weight, in.periodic);
            }
        }
}

void createelectrondensitymap(Rism3d& solver, std::int32_t site, std::span<const double> rdf,
                              double dr, std::int32_t ne, double rhov,
                              sm::Tracked3<double>& electron_map) {
    const auto& grid = solver.grid;
    const auto& n = grid.globalDimsR;
    const std::int64_t points = grid.totalLocalPointsR;
    if (site < 1 || site > solver.solvent.natom)
        refuse("no solvent site " + std::to_string(site) + " among " +
               std::to_string(solver.solvent.natom));
    if (n[0] < 1 || n[1] < 1 || n[2] < 1 || !solver.guv.associated() ||
        solver.guv.extent(1) < points || solver.guv.extent(2) < site)
        refuse("no solution on the grid to smear");
    // Written as a negated comparison so that NaN is refused along with zero and negative
    // spacings.
    if (!(dr > 0.0) || !std::isfinite(dr))
        refuse("the radial distribution spacing must be a finite number > 0, not " +
               std::to_string(dr));
    if (!std::isfinite(rhov))
        refuse("the bulk density of site " + std::to_string(site) + " is not a finite number");
    // The weights are summed into the self weight, so a single NaN picked up by an offset would
    // spread to the whole map.
    for (std::size_t i = 0; i < rdf.size(); ++i)
        if (!std::isfinite(rdf[i]))
            refuse("radial distribution entry " + std::to_string(i + 1) +
                   " is not a finite number");

    // The old contents need no clearing, because smearing assigns every element before adding to
    // it.
    if (electron_map.extent(1) != n[0] || electron_map.extent(2) != n[1] ||
        electron_map.extent(3) != n[2])
        electron_map = sm::safemem_realloc_3d_real(electron_map, n[0], n[1], n[2], false);

    std::vector<double> source(static_cast<std::size_t>(points));
    // Sites are 1-based columns of guv. The stride is its first extent, not points, because the
    // check above allows columns longer than the grid.
    const double* g = solver.guv.data() + solver.guv.extent(1) * (site - 1);
    for (std::int64_t p = 0; p < points; ++p)
        source[static_cast<std::size_t>(p)] = g[p] > density_floor ? g[p] * rhov : 0.0;
    const std::vector<Electron_offset> offsets = electron_neighbourhood(grid, rdf, dr);
    // Normalised over the offsets that receive electrons, so every molecule carries all Ne.
    double spread = 0.0;
    for (const Electron_offset& o : offsets)
        spread += o.weight;
    // With ne = 8 and a spread of 6.5, for instance, 1.5 electrons per molecule stay on its own
    // voxel.
    smear_electrons({source, n, solver.periodic, ne - spread, offsets}, electron_map.flat());
}

} // namespace kestro::rism3d_c
