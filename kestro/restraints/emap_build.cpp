/*
 * Builds density maps on a regular grid in three ways: by spreading atoms, by drawing a walled box
 * around them, or by resampling another map after a rotation and translation. Each builder first
 * fixes the header (first grid index, point counts, spacing), then allocates the values from it
 * and fills them with x running fastest. Spline_block serves both directions, spreading an atom
 * over nearby points in cor2map and gathering a value from them in mapcast. Statistics come last,
 * because they need the finished grid and the optional report prints them. Bad input stops the run
 * with a message naming the routine and the map.
 */
#include "kestro/restraints/emap_build.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "kestro/core/bspline_columns.h"
#include "kestro/core/fatal.h"
#include "lib/fixed_text.h"
#include "lib/units.h"

namespace kestro::emap {

namespace {

// Map numbers start at 1. The reference points into emaps, so it holds only while that container
// is not resized.
Emapobject& map_of(const char* routine, std::int32_t mapid) {
    if (mapid < 1 || mapid > static_cast<std::int32_t>(emaps.size()))
        fatal_line(" " + std::string(routine) + ": map number " + std::to_string(mapid) +
                   " is not among the " + std::to_string(emaps.size()) + " maps");
    return emaps[static_cast<std::size_t>(mapid - 1)];
}

// Positions rounded to single precision, checked; their extents and single-precision sums.
struct Atom_box {
    std::vector<float> xyz;
    std::array<float, 3> lo{}, hi{}, sum{};
};

// The number of atoms comes from mass, whose values are not used here. crd may be longer than
// three entries per atom; the excess is ignored.
Atom_box atom_box(const char* routine, std::int32_t mapid, std::span<const double> mass,
                  std::span<const double> crd) {
    const std::size_t n = mass.size();
    if (n == 0)
        fatal_line(" " + std::string(routine) + ": map " + std::to_string(mapid) +
                   ": no atoms to build the map from");
    if (crd.size() < 3 * n)
        fatal_line(" " + std::string(routine) + ": map " + std::to_string(mapid) + ": " +
                   std::to_string(crd.size()) + " coordinates for " + std::to_string(n) + " atoms");
    Atom_box b;
    b.xyz.resize(3 * n);
    // The extents start beyond ordinary coordinates on the wrong side, so the first atom replaces
    // both.
    b.lo.fill(3.4e38f);
    b.hi.fill(-3.4e38f);
    for (std::size_t i = 0; i < 3 * n; ++i) {
        // Checked after rounding, since a finite double can overflow a float.
        const float v = static_cast<float>(crd[i]);
        if (!std::isfinite(v))
            fatal_line(" " + std::string(routine) + ": map " + std::to_string(mapid) + ": atom " +
                       std::to_string(i / 3 + 1) + " has a non-finite position");
        b.xyz[i] = v;
        const std::size_t a = i % 3;
        b.lo[a] = std::min(b.lo[a], v);
        b.hi[a] = std::max(b.hi[a], v);
        b.sum[a] += v;
    }
    return b;
}

// `map` names the map in the message: its number, or its name for a map outside emaps.
std::int32_t grid_int(const char* routine, const std::string& map, const char* field, double v) {
    // The range test has to come before the conversion, which has no defined result for a value
    // that does not fit. lround takes halves away from zero: 2.5 gives 3 and -2.5 gives -3.
    if (!std::isfinite(v) || std::fabs(v) >= 2147483647.0)
        fatal_line(" " + std::string(routine) + ": map " + map + ": " + field +
                   " is outside the integer range");
    return static_cast<std::int32_t>(std::lround(v));
}

// lx, ly and lz must be set before this call. The old values are dropped first, so that a rebuilt
// map need not hold two grids at once. The sizes are widened before multiplying, because the
// product of three 32-bit counts can exceed 32 bits.
void allocate(Emapobject& m) {
    m.rdata.clear();
    m.rdata.shrink_to_fit();
    try {
        m.rdata.assign(static_cast<std::size_t>(m.lx) * static_cast<std::size_t>(m.ly) *
                           static_cast<std::size_t>(m.lz),
                       0.0f);
    } catch (const std::bad_alloc&) {
        fatal_line(" unable to allocate RDATA");
    } catch (const std::length_error&) {
        fatal_line(" unable to allocate RDATA");
    }
}

// d is passed apart from the header and stands for the spacing on all three axes, so this suits
// only maps with cubic cells.
void creation_report(int unit, std::int32_t mapid, const Emapobject& m, double d) {
    units::write(unit, "(' ------------------EMAP ID ',I4,' CREATED ---------------' )", {mapid});
    units::write(unit, "(' LX, LY, LZ              = ',3I8)", {m.lx, m.ly, m.lz});
    units::write(unit, "(' MODE                    = ',I4)", {2});
    units::write(unit, "(' MX, MY, MZ              = ',3I8)", {m.mx, m.my, m.mz});
    units::write(unit, "(' XL, YL, ZL              = ',3F8.2)", {m.lx * d, m.ly * d, m.lz * d});
    units::write(unit, "(' MIN,MAX,MEAN,STD        = ',4E12.4)", {m.dmin, m.dmax, m.dmean, m.dstd});
    units::write(unit, "(' DATA POINT NUMBER       = ',I8)",
                 {static_cast<long long>(m.lx) * m.ly * m.lz});
    units::write(unit,
                 "(' ----------------------- END OF EMAP IMAGE ',I4,"
                 "'  -------------------------- ')",
                 {mapid});
}

void orthogonal(Emapobject& m, double d) {
    m.mode = 2;
    m.alpha = m.beta = m.gamma = 90;
    m.dx = m.dy = m.dz = d;
}

// The b x b x b block of grid points a B-spline of order b spreads over (or gathers from): per
// axis the weights for the fraction f past index i0 and the map indices (from 0) they belong to,
// i0 + k - b/2 - first for k = 1 ... b, clamped into the map.
class Spline_block {
public:
    explicit Spline_block(int order) : order_(order) {
        for (int a = 0; a < 3; ++a) {
            theta_[a].resize(static_cast<std::size_t>(order));
            index_[a].resize(static_cast<std::size_t>(order));
        }
    }
    // f is the distance past i0 in grid steps. With order 4, i0 = 10 and first = 5 the indices are
    // 4, 5, 6, 7. With first = 10 they would be -1, 0, 1, 2, and clamping makes them 0, 0, 1, 2: a
    // weight that falls outside goes to the edge point instead of being lost. count must be at
    // least 1.
    void axis(int a, std::int64_t i0, double f, std::int64_t first, std::int64_t count) {
        ew_bspline::fill_bspline_0(f, order_, theta_[a].data());
        for (int k = 1; k <= order_; ++k)
            index_[a][static_cast<std::size_t>(k - 1)] =
                std::clamp<std::int64_t>(i0 + k - order_ / 2 - first, 0, count - 1);
    }
    // The three-dimensional weight is the product of the axis weights, so axis must have been
    // called for all three axes first.
    double weight(int kx, int ky, int kz) const {
        return theta_[0][static_cast<std::size_t>(kx)] * theta_[1][static_cast<std::size_t>(ky)] *
               theta_[2][static_cast<std::size_t>(kz)];
    }
    // x runs fastest, then y, then z, the layout the builders fill. lx and ly are those of the map
    // being addressed, which in mapcast is the input map. The arithmetic is in 64 bits.
    std::size_t point(int kx, int ky, int kz, std::int64_t lx, std::int64_t ly) const {
        return static_cast<std::size_t>(index_[0][static_cast<std::size_t>(kx)] +
                                        lx * (index_[1][static_cast<std::size_t>(ky)] +
                                              ly * index_[2][static_cast<std::size_t>(kz)]));
    }

private:
    int order_;
    std::array<std::vector<double>, 3> theta_;
    std::array<std::vector<std::int64_t>, 3> index_;
};

} // namespace

void cor2map(std::int32_t mapid, double resolution, std::span<const double> mass,
             std::span<const double> crd, int unit) {
    Emapobject& m = map_of("cor2map", mapid);
    if (!(std::isfinite(resolution) && resolution > 0))
        fatal_line(" cor2map: map " + std::to_string(mapid) +
                   ": the resolution must be a positive number");
    const Atom_box b = atom_box("cor2map", mapid, mass, crd);
    const int order = border;
    // The spacing makes the resolution equal to half the spline order in grid steps, so the margin
    // of one resolution on each side below has room for the spline of an outermost atom.
    const float d = static_cast<float>(2 * resolution / order);
    const std::size_t n = mass.size();
    std::array<std::int32_t, 3> first{}, count{};
    const char* names[] = {"MX", "MY", "MZ", "LX", "LY", "LZ"};
    for (int a = 0; a < 3; ++a) {
        // Half a step is taken off the start and added to the length, so rounding goes outwards.
        // With border 6 and resolution 9 the spacing is 3; atoms from 0 to 12 give first =
        // round(-3.5) = -4 and count = round(10.5) + 1 = 12, that is, indices -4 to 7.
        first[a] =
            grid_int("cor2map", std::to_string(mapid), names[a], (b.lo[a] - resolution) / d - 0.5);
        count[a] = grid_int("cor2map", std::to_string(mapid), names[3 + a],
                            (b.hi[a] - b.lo[a] + 2 * resolution) / d + 0.5) +
                   1;
    }
    m.mx = first[0], m.my = first[1], m.mz = first[2];
    m.lx = count[0], m.ly = count[1], m.lz = count[2];
    m.nx = m.lx, m.ny = m.ly, m.nz = m.lz;
    orthogonal(m, d);
    const float nf = static_cast<float>(n);
    // The plain mean of the positions; masses do not weight it.
    m.center = {b.sum[0] / nf, b.sum[1] / nf, b.sum[2] / nf};
    allocate(m);
    Spline_block blk(order);
    for (std::size_t atom = 0; atom < n; ++atom) {
        const float w = static_cast<float>(mass[atom]);
        for (int a = 0; a < 3; ++a) {
            const float u = b.xyz[3 * atom + static_cast<std::size_t>(a)] / d;
            // Subtracting a half before rounding finds the grid point below u: 3.25 gives 3 with
            // fraction 0.25, and -0.25 gives -1 with fraction 0.75. A whole number at or below
            // zero goes one lower with fraction 1, which describes the same position.
            const auto i0 = static_cast<std::int64_t>(std::lround(u - 0.5f));
            blk.axis(a, i0, u - static_cast<float>(i0), first[a], count[a]);
        }
        // Adds rather than assigns, because the blocks of neighbouring atoms overlap; allocate has
        // set the grid to zero.
        for (int kz = 0; kz < order; ++kz)
            for (int ky = 0; ky < order; ++ky)
                for (int kx = 0; kx < order; ++kx)
                    m.rdata[blk.point(kx, ky, kz, m.lx, m.ly)] +=
                        static_cast<float>(w * blk.weight(kx, ky, kz));
    }
    mapstat(m);
    if (unit > 0)
        creation_report(unit, mapid, m, d);
}

void boundarymap(std::int32_t mapid, double gridsize, const std::array<std::int32_t, 6>& grids,
                 std::span<const double> mass, std::span<const double> crd, int unit) {
    Emapobject& m = map_of("boundarymap", mapid);
    if (!(std::isfinite(gridsize) && gridsize > 0))
        fatal_line(" boundarymap: map " + std::to_string(mapid) +
                   ": the grid size must be a positive number");
    for (int a = 0; a < 3; ++a)
        if (grids[static_cast<std::size_t>(a)] < 0 || grids[static_cast<std::size_t>(a)] > 100000)
            fatal_line(" boundarymap: map " + std::to_string(mapid) + ": grids(" +
                       std::to_string(a + 1) +
                       ") = " + std::to_string(grids[static_cast<std::size_t>(a)]) +
                       " is not a box size of 0 to 100000 points");
    const Atom_box b = atom_box("boundarymap", mapid, mass, crd);
    const double g = gridsize;
    const char axis[] = {'x', 'y', 'z'};
    for (int a = 0; a < 3; ++a) {
        // A box smaller than the atoms only draws a warning, and the map is still made at the
        // requested size.
        const double extent = b.hi[a] - b.lo[a], box = grids[static_cast<std::size_t>(a)] * g;
        if (extent > box)
            units::write(
                6, "(A,2F10.2)",
                {"WARNING: Boundary map is too small in " + std::string(1, axis[a]) + " direction!",
                 extent, box});
    }
    // Half widths in grid steps, from which each axis runs from -(h + 1) to h + 1, or 2h + 3
    // points. A size of 10 gives hx = 6 and 15 points; a size of 0 gives hx = 1 and 5 points.
    const std::int64_t hx = grids[0] / 2 + 1, hy = grids[1] / 2 + 1, hz = grids[2] / 2 + 1;
    m.lx = static_cast<std::int32_t>(2 * hx + 3);
    m.ly = static_cast<std::int32_t>(2 * hy + 3);
    m.lz = static_cast<std::int32_t>(2 * hz + 3);
    m.nx = m.lx, m.ny = m.ly, m.nz = m.lz;
    orthogonal(m, g);
    const float nf = static_cast<float>(mass.size());
    m.center = {b.sum[0] / nf, b.sum[1] / nf, b.sum[2] / nf};
    // Places the middle of the box at the mean atom position, to within one grid step because the
    // index must be whole.
    m.mx = grid_int("boundarymap", std::to_string(mapid), "MX", (m.center[0] - m.lx * g / 2) / g);
    m.my = grid_int("boundarymap", std::to_string(mapid), "MY", (m.center[1] - m.ly * g / 2) / g);
    m.mz = grid_int("boundarymap", std::to_string(mapid), "MZ", (m.center[2] - m.lz * g / 2) / g);
    allocate(m);
    const std::int64_t x2 = hx * hx, y2 = hy * hy, z2 = hz * hz;
    for (std::int64_t s = -(hz + 1); s <= hz + 1; ++s)
        for (std::int64_t q = -(hy + 1); q <= hy + 1; ++q)
            for (std::int64_t p = -(hx + 1); p <= hx + 1; ++p) {
                float v = 0;
                // The outermost layer is tested first, so a point that is also on the second layer
                // of another axis still gets 100.
                if (std::abs(p) == hx + 1 || std::abs(q) == hy + 1 || std::abs(s) == hz + 1) {
                    v = 100;
                } else if (std::abs(p) == hx || std::abs(q) == hy || std::abs(s) == hz) {
                    v = 20;
                } else {
                    // The ellipsoid test (p/hx)^2 + (q/hy)^2 + (s/hz)^2 > 1, multiplied through by
                    // the squared half widths to stay in integers. A non-zero grids[3], grids[4]
                    // or grids[5] leaves its axis out: with only grids[5] set, the inner region is
                    // an elliptic cylinder along z.
                    const std::int64_t tx = grids[3] == 0 ? p * p * y2 * z2 : 0;
                    const std::int64_t ty = grids[4] == 0 ? q * q * x2 * z2 : 0;
                    const std::int64_t tz = grids[5] == 0 ? s * s * x2 * y2 : 0;
                    if (tx + ty + tz > x2 * y2 * z2)
                        v = 20;
                }
                // The loop variables are counted from the box centre; the added half widths shift
                // them to indices from 0.
                m.rdata[static_cast<std::size_t>((p + hx + 1) +
                                                 m.lx * ((q + hy + 1) + m.ly * (s + hz + 1)))] = v;
            }
    mapstat(m);
    if (unit > 0)
        creation_report(unit, mapid, m, g);
}

void mapcast(Emapobject& out, const Emapobject& in, const std::array<double, 3>& tran,
             const std::array<double, 9>& rot, double resolution) {
    // A copy of the name, so messages do not depend on the input map's storage.
    const std::string name(in.mapname.trimmed());
    const auto refuse = [&](const std::string& what) {
        fatal_line(" mapcast: map " + name + ": " + what);
    };
    if (in.lx < 1 || in.ly < 1 || in.lz < 1 ||
        in.rdata.size() != static_cast<std::size_t>(in.lx) * static_cast<std::size_t>(in.ly) *
                               static_cast<std::size_t>(in.lz))
        refuse("the map to move holds no grid of values");
    for (const double v : tran)
        if (!std::isfinite(v))
            refuse("the translation is not finite");
    for (const double v : rot)
        if (!std::isfinite(v))
            refuse("the rotation is not finite");
    // Order 2 is plain linear interpolation between neighbouring points. The higher order also
    // smooths, since a B-spline above order 2 does not reproduce the grid values.
    const int order = resolution > 0 ? border : 2;
    const auto R = [&](int a, int b) { return rot[static_cast<std::size_t>(a + 3 * b)]; };
    const std::array<double, 3> len{in.lx * in.dx, in.ly * in.dy, in.lz * in.dz},
        d{in.dx, in.dy, in.dz}, c = in.center;
    const std::array<double, 3> cnew{c[0] + tran[0], c[1] + tran[1], c[2] + tran[2]};
    const std::array<std::int64_t, 3> first_in{in.mx, in.my, in.mz}, count_in{in.lx, in.ly, in.lz};
    std::array<std::int32_t, 3> first{}, count{};
    const char* names[] = {"MX", "MY", "MZ", "LX", "LY", "LZ"};
    for (int a = 0; a < 3; ++a) {
        // Finds the extent along axis a of the rotated input box. Four sign choices cover all
        // eight corners, because fabs takes care of the opposite ones. A quarter turn about z of a
        // 10 x 20 x 30 box gives 20 x 10 x 30.
        double extent = 0;
        for (const double s2 : {1.0, -1.0})
            for (const double s3 : {1.0, -1.0})
                extent = std::max(extent, std::fabs(R(a, 0) * len[0] + s2 * R(a, 1) * len[1] +
                                                    s3 * R(a, 2) * len[2]));
        first[a] = grid_int("mapcast", name, names[a], (cnew[a] - extent / 2) / d[a]);
        count[a] = grid_int("mapcast", name, names[3 + a], extent / d[a]);
        if (count[a] < 1)
            refuse(std::string("the moved map has no points along ") + "xyz"[a]);
    }
    // The result is built apart and moved into out as the last step, so out may be the same object
    // as in.
    Emapobject m; // the input's header, not its values
    m.mapfile = in.mapfile;
    m.mapname = in.mapname;
    m.nx = in.nx, m.ny = in.ny, m.nz = in.nz;
    m.alpha = in.alpha, m.beta = in.beta, m.gamma = in.gamma;
    m.center = in.center;
    m.dx = in.dx, m.dy = in.dy, m.dz = in.dz;
    m.mx = first[0], m.my = first[1], m.mz = first[2];
    m.lx = count[0], m.ly = count[1], m.lz = count[2];
    m.mode = 2;
    allocate(m);
    Spline_block blk(order);
    float sum = 0, sum2 = 0;
    // Interpolation with B-spline weights stays within the range of the input values, so the
    // search can start from the input's opposite extremes. This relies on the dmin and dmax of in
    // being up to date.
    float vmin = static_cast<float>(in.dmax), vmax = static_cast<float>(in.dmin);
    std::size_t p = 0;
    for (std::int64_t k = 0; k < m.lz; ++k)
        for (std::int64_t j = 0; j < m.ly; ++j)
            for (std::int64_t i = 0; i < m.lx; ++i, ++p) {
                // Works backwards from each new grid point to its place in the input map, so the
                // moved grid has no gaps.
                const std::array<double, 3> rel{(m.mx + i) * d[0] - cnew[0],
                                                (m.my + j) * d[1] - cnew[1],
                                                (m.mz + k) * d[2] - cnew[2]};
                for (int a = 0; a < 3; ++a) {
                    // The indices of R are swapped to apply the transpose, the inverse of the
                    // rotation, and c brings the point back to the input's centre. Rotation mixes
                    // the axes, so the spline weights have to be found anew for every point.
                    const double q = R(0, a) * rel[0] + R(1, a) * rel[1] + R(2, a) * rel[2] + c[a];
                    const double u = q / d[a];
                    const auto i0 = static_cast<std::int64_t>(std::lround(u - 0.5));
                    blk.axis(a, i0, u - static_cast<double>(i0), first_in[a], count_in[a]);
                }
                // Summed in double and rounded once. A point that falls outside the input map
                // takes edge values, through the clamping in axis.
                double v = 0;
                for (int kz = 0; kz < order; ++kz)
                    for (int ky = 0; ky < order; ++ky)
                        for (int kx = 0; kx < order; ++kx)
                            v += blk.weight(kx, ky, kz) *
                                 in.rdata[blk.point(kx, ky, kz, in.lx, in.ly)];
                const auto f = static_cast<float>(v);
                m.rdata[p] = f;
                sum += f;
                sum2 += f * f;
                vmin = std::min(vmin, f);
                vmax = std::max(vmax, f);
            }
    const auto npts = static_cast<float>(m.rdata.size());
    const float mean = sum / npts, var = sum2 / npts - mean * mean;
    m.dmean = mean;
    // Rounding can bring the variance of a flat map to zero or just below, so the root is taken
    // only of a positive value. Two points with values 1 and 3 give mean 2 and variance 10 / 2 - 4
    // = 1.
    m.dstd = var > 0 ? std::sqrt(var) : var;
    m.dmin = vmin;
    m.dmax = vmax;
    out = std::move(m);
}

// The first matching start wins, so "CAL" and "CL" must stand before "C". "CL1" gives 35.5, while
// "CA" reaches the last rule and gives 12.01. Matching is case-sensitive, and names that fit no
// rule, such as "HB1", "1HB" or an empty one, get 1.008.
double element_mass(std::string_view atom_name) {
    const std::string_view name = trim(atom_name);
    const std::pair<std::string_view, double> rules[] = {
        {"CAL", 40.0}, {"CL", 35.5}, {"MG", 24.3}, {"S", 32.06}, {"O", 16.0},
        {"N", 14.01},  {"P", 31.0},  {"F", 19.0},  {"C", 12.01},
    };
    for (const auto& [start, mass] : rules)
        if (name.starts_with(start))
            return mass;
    return 1.008;
}

} // namespace kestro::emap
