// Solvation box, grid sizing and solute centring of the solver object.
#include <algorithm>
#include <climits>
#include <cmath>
#include <string>

#include "kestro/core/value_checks.h"
#include "lib/memory_bounds.h"
#include "lib/units.h"
#include "rism/rism3d.h"
#include "rism/rism_report.h"
#include "rism/rism_util.h"

namespace kestro::rism3d_c {

namespace {

namespace sm = safemem;
using Vec3 = std::array<double, 3>;
using Counts = std::array<std::int32_t, 3>;

// Taken from the potential so both sides share one value: size_variable recognises an unlimited
// cutoff by an exact == against it.
constexpr double huge = rism3d_potential_c::huge;
// Width of the interpolation window. The bound nr - 4 and the middle element k[j + 1] in
// interpolatesolventsusceptibility are written for five points and have to change with it.
constexpr std::int32_t points_to_interpolate = 5;
constexpr const char* axis_name[3] = {"x", "y", "z"};

std::int64_t sites_of(const Rism3d& self) {
    return self.solvent.natom;
}

// The range test comes first, so the narrowing cast only sees values that fit. Evenness is not
// tested here; admissible_count provides it.
bool admissible(std::int64_t n) {
    static constexpr std::int32_t primes[] = {2, 3, 5, 7};
    return n >= 2 && n <= INT32_MAX &&
           rism_util::isfactorable(static_cast<std::int32_t>(n), primes);
}

void check_spacing(const Vec3& spacing) {
    // Written as !(x > 0) so that a NaN is refused along with zero and negative spacings; infinity
    // passes that test and needs the second one.
    for (std::size_t i = 0; i < 3; ++i)
        if (!(spacing[i] > 0.0) || !std::isfinite(spacing[i]))
            rism_report_c::error_r("(a,1pe12.4)",
                                   std::string("RISM3D: the grid spacing must be a finite number "
                                               "> 0; along ") +
                                       axis_name[i] + " it is ",
                                   spacing[i]);
}

// Points along one axis for a length and spacing, refused when it would not fit a 32-bit count;
// `from` names what the length came from.
std::int64_t points_for(double length, double spacing, std::size_t axis, const std::string& from) {
    const double n = std::ceil(length / spacing);
    // The negated comparison also refuses a NaN quotient, which would otherwise reach the integer
    // cast below.
    if (!(n <= static_cast<double>(INT32_MAX - 16)))
        rism_report_c::error_rs(
            "(a,1pe12.4,a)", std::string("RISM3D: a box ") + axis_name[axis] + " length of ",
            length, " A (from " + from + ") needs more grid points than a 32-bit count holds");
    // A negative length gives 0 points here, which admissible_count then raises to 2.
    return static_cast<std::int64_t>(std::max(n, 0.0));
}

std::string box_text(const Counts& n) {
    return std::to_string(n[0]) + " x " + std::to_string(n[1]) + " x " + std::to_string(n[2]);
}

// The transform holds (nx + 2) ny nz reals per column in 32-bit counts; and the box's arrays
// (reallocatebox: the solution and residual of each iterate kept, the propagated solutions, the
// real- and k-space site functions, the electron map) must fit in the machine's memory.
// The options a box was sized from, for its refusals: "grdspc = 0.5, 0.5, 0.5".
std::string spacing_text(const std::array<double, 3>& s) {
    return "grdspc = " + value_checks::number_text(s[0]) + ", " + value_checks::number_text(s[1]) +
           ", " + value_checks::number_text(s[2]);
}

// `from` names the options that sized the box.
void check_total(const Rism3d& self, const Counts& n, const std::string& from) {
    // The first factor is widened before multiplying, so the product is formed in 64 bits and can
    // be compared with the 32-bit limit.
    const std::int64_t column = (static_cast<std::int64_t>(n[0]) + 2) * n[1] * n[2];
    const std::string box =
        "RISM3D: a solvation box of " + box_text(n) + " grid points (from " + from + ")";
    if (column > INT32_MAX)
        rism_report_c::error(box + " is too large for 32-bit point counts");
    const double points = static_cast<double>(n[0]) * n[1] * n[2];
    // Counts the reals kept per point and site: mdiis_nvec solutions, as many residuals,
    // npropagate old solutions, and one each for guv and huv. With mdiis_nvec = 5 and npropagate =
    // 5 that is 10 + 5 + 2 = 17, so 64 x 64 x 64 points and 3 sites need 13,369,344 reals. The
    // column added below covers the electron map, which has no site dimension.
    const double per_site =
        2.0 * std::max(self.mdiis_nvec, 1) + std::max<std::int32_t>(self.npropagate, 0) + 2.0;
    const double values =
        points * static_cast<double>(sites_of(self)) * per_site + static_cast<double>(column);
    // What multiplies the points, so that a large mdiis_nvec or npropagate is seen as the cause.
    const std::string held = box + " for " + std::to_string(sites_of(self)) +
                             " solvent sites with mdiis_nvec = " + std::to_string(self.mdiis_nvec) +
                             " and npropagate = " + std::to_string(self.npropagate);
    if (const auto why = memory_bounds::refusal(held, memory_bounds::bytes_of(values)))
        rism_report_c::error(*why);
}

// The largest wave number of an open-space grid of n points at `spacing`, against the largest
// the solvent's susceptibility holds: a grid too fine for it is refused before it is laid out
// (sorting its wave vectors alone takes minutes on a fine grid).
void check_wave_numbers(const Rism3d& self, const Counts& n, const Vec3& spacing,
                        const std::string& from) {
    const auto& sv = self.solvent;
    // Without a tabulated solvent wave-number grid there is no limit to compare with, so the test
    // is left to interpolatesolventsusceptibility, which refuses a short table itself.
    if (sv.nr < 1 || sv.kgrid.size() < sv.nr)
        return;
    double k2 = 0.0;
    for (std::size_t i = 0; i < 3; ++i) {
        // For an even n this is pi / spacing, whatever the box length. A spacing of 0.5 on all
        // axes gives 6.283 per axis and a corner wave number of 6.283 * sqrt(3) = 10.88, which the
        // solvent table has to reach.
        const double k = 2.0 * 3.141592653589793 / (n[i] * spacing[i]) * (n[i] / 2);
        k2 += k * k;
    }
    const double kmax = sv.kgrid(sv.nr);
    if (std::sqrt(k2) > kmax)
        rism_report_c::error(ffmt::format("(a,1pe16.8,a,1pe16.8)",
                                          {"DISTVV: bulk solvent Kmax=", kmax,
                                           "insufficient for 3D-grid Kmax=", std::sqrt(k2)}) +
                             " (from " + from + ")");
}

// Decides whether the work arrays can be kept. It answers true when an array is still unset, as
// before the first solution, and otherwise compares the three grid extents of the current and the
// old solutions with n. Site and iterate counts are not compared.
bool counts_changed(const Rism3d& self, const Counts& n) {
    const auto& w = self.cuvwrk;
    const auto* old = self.oldcuv;
    if (self.cuv.empty() || !w.associated() || old == nullptr || !old->associated())
        return true;
    for (int d = 1; d <= 3; ++d)
        if (w.extent(d) != n[static_cast<std::size_t>(d - 1)] ||
            old->extent(d) != n[static_cast<std::size_t>(d - 1)])
            return true;
    return false;
}

// Finds the smallest and largest solute coordinate along one axis (0-based, while ratu is
// 1-based). With no atoms lo stays at huge and hi at -huge, so callers have to treat an empty
// solute separately.
void solute_extent(const Rism3d& self, std::size_t axis, double& lo, double& hi) {
    lo = huge;
    hi = -huge;
    for (std::int32_t a = 1; a <= self.solute.natom; ++a) {
        const double x = self.solute.ratu(static_cast<std::int32_t>(axis + 1), a);
        lo = std::min(lo, x);
        hi = std::max(hi, x);
    }
}

// The cell length is fixed here, so rounding the count up makes the spacing finer than requested.
// A cell of 30.5 at a spacing of 0.5 asks for 61 points, gets 64, and ends with a spacing of
// 0.4766.
void size_periodic(Rism3d& self) {
    auto& g = self.grid;
    check_spacing(g.spacing);
    Counts n{};
    Vec3 spacing{};
    for (std::size_t i = 0; i < 3; ++i) {
        const double cell = g.unitCellDimensions[i];
        const std::int64_t raw = points_for(cell, g.spacing[i], i, "the unit cell");
        n[i] = admissible_count(raw);
        spacing[i] = cell / n[i];
    }
    check_total(self, n, spacing_text(g.spacing) + " over the unit cell");
    if (counts_changed(self, n))
        reallocatebox(self, n, spacing);
    if (self.potential.cutoff >= g.inscribedSphereRadius)
        rism_report_c::error_rs("(a,f8.2,a)", "solvcut must be < ", g.inscribedSphereRadius,
                                ", the largest inscribed sphere radius of the unit cell.");
}

// The spacing is fixed here and the box grows to fit the rounded count, the reverse of the
// periodic case. A length of 38 at 0.5 asks for 76 points, gets 80, and so covers 40.
void size_variable(Rism3d& self) {
    auto& g = self.grid;
    check_spacing(g.spacing);
    const Vec3 origin{0.0, 0.0, 0.0};
    Vec3 t{};
    // The solute is centred on the origin to measure it, because the box is symmetric about its
    // centre. The displacement is kept in t to be undone below.
    centersolute(self, &origin, &t);
    Vec3 box{};
    if (self.buffer > 0.0) {
        if (self.verbose > 0)
            rism_report_c::message("|Setting solvent box from buffer.");
        for (std::size_t i = 0; i < 3; ++i) {
            double lo = 0.0, hi = 0.0;
            solute_extent(self, i, lo, hi);
            // The farther side sets the length, so both sides get at least the buffer. A solute
            // from -3 to 5 with a buffer of 14 gives 2 * max(19, 17) = 38. An empty solute gets a
            // box of the buffer alone.
            box[i] = self.solute.natom > 0
                         ? 2.0 * std::max(hi + self.buffer, std::abs(lo - self.buffer))
                         : 2.0 * self.buffer;
        }
    } else if (self.buffer == 0.0) {
        if (self.verbose > 0)
            rism_report_c::message("|Setting solvent box to fit Lennard-Jones cutoff.");
        const auto& cut2 = self.potential.ljCutoffs2;
        const std::span<const double> c2 = cut2.flat();
        // A cutoff equal to huge is unlimited, and no box could enclose its sphere.
        if (std::any_of(c2.begin(), c2.end(), [](double v) { return v == huge; }))
            rism_report_c::error("Both buffer and ljTolerance cannot be 0.");
        centersolute(self, &origin, nullptr);
        for (std::size_t i = 0; i < 3; ++i) {
            double half = 0.0;
            for (std::int32_t a = 1; a <= self.solute.natom; ++a) {
                const double x = self.solute.ratu(static_cast<std::int32_t>(i + 1), a);
                for (std::int32_t s = 1; s <= self.solvent.natom; ++s) {
                    const double r = std::sqrt(cut2(a, s));
                    // The half length must reach the far side of every atom's cutoff sphere in
                    // both directions. An atom at x = -4 with r = 9 spans -13 to 5 and asks for a
                    // half length of 13.
                    half = std::max({half, std::abs(x - r), x + r});
                }
            }
            box[i] = 2.0 * half;
        }
    } else {
        // Reached by a negative buffer and also by a NaN, which fails both comparisons above.
        rism_report_c::error("Buffer must be >= 0 for a variable sized solventbox.");
    }
    // The box lengths are known by now, so the solute is moved back by the displacement recorded
    // in t.
    rism3d_solute_c::rism3d_solute_translate(self.solute, {-t[0], -t[1], -t[2]});
    Counts n{};
    const std::string from =
        "buffer = " + value_checks::number_text(self.buffer) + ", " + spacing_text(g.spacing);
    for (std::size_t i = 0; i < 3; ++i)
        n[i] = admissible_count(points_for(box[i], g.spacing[i], i, from));
    check_total(self, n, from);
    // Both refusals come before reallocatebox, so a box that is too large or too fine costs no
    // allocation and leaves the grid as it was.
    check_wave_numbers(self, n, g.spacing, from);
    if (counts_changed(self, n))
        reallocatebox(self, n, g.spacing);
}

// Takes the counts as given, without rounding them to an admissible size, and derives the spacing
// from them: a length of 32 over 64 points gives 0.5. It reallocates on each call, so a new box
// length takes effect even when the counts stay the same.
void size_fixed(Rism3d& self) {
    if (self.verbose > 0)
        rism_report_c::message("|Setting solvent box to fixed size.");
    const Counts& n = self.ng3;
    // The k-space layout pairs the x points, so an odd x count is refused like y and z.
    if (n[0] % 2 != 0 || n[1] % 2 != 0 || n[2] % 2 != 0)
        rism_report_c::error("Sorry, MPI 3D-RISM requires that fixed grid sizes be divisible by "
                             "two and the number of processes in the y and z dimensions");
    // Zero and negative even counts pass the parity test above, so they are refused here, before
    // the counts are used as divisors.
    for (std::size_t i = 0; i < 3; ++i)
        if (n[i] < 2)
            rism_report_c::error_i("(a,i0)",
                                   std::string("RISM3D: the fixed box needs at least 2 grid "
                                               "points along ") +
                                       axis_name[i] + "; ng3 is ",
                                   n[i]);
    Vec3 spacing{};
    for (std::size_t i = 0; i < 3; ++i)
        spacing[i] = self.boxlen[i] / n[i];
    // The spacing is derived, so this is where a zero, negative or non-finite box length is
    // caught.
    check_spacing(spacing);
    check_total(self, n, "ng3 = " + box_text(n));
    check_wave_numbers(self, n, spacing, "ng3 = " + box_text(n));
    reallocatebox(self, n, spacing);
}

} // namespace

// Rounds a count up to the next even number with only the factors 2, 3, 5 and 7. Starting even and
// stepping by 2 keeps the result even: 33 becomes 34 = 2 * 17, which is refused, then 36. Zero and
// negative input give 2.
std::int32_t admissible_count(std::int64_t n) {
    n = std::max<std::int64_t>(n, 0);
    if (n % 2 != 0)
        ++n;
    while (!admissible(n))
        n += 2;
    return static_cast<std::int32_t>(n);
}

// Periodicity takes precedence: varbox is not looked at for a periodic cell.
void size_box(Rism3d& self) {
    if (self.periodic)
        size_periodic(self);
    else if (self.varbox)
        size_variable(self);
    else
        size_fixed(self);
}

void report_box(Rism3d& self) {
    namespace rr = rism_report_c;
    const auto& g = self.grid;
    const auto line = [](std::string_view fmt, std::initializer_list<ffmt::Arg> args) {
        units::write(rr::rism_report_getmunit(), fmt, args);
    };
    rr::message("||Setting solvation box to");
    line("(3(a,i10))",
         {"|grid size: ", g.globalDimsR[0], " X ", g.globalDimsR[1], " X ", g.globalDimsR[2]});
    line("(3(a,f10.3))",
         {"|box size [A]:  ", g.boxLength[0], " X ", g.boxLength[1], " X ", g.boxLength[2]});
    line("(3(a,f10.3))",
         {"|grid spacing [A]: ", g.spacing[0], " X ", g.spacing[1], " X ", g.spacing[2]});
    if (self.periodic) {
        // The cell angles are held in radians and printed in degrees.
        const double deg = 180.0 / 3.141592653589793;
        line("(3(a,f10.3))", {"|internal angles [°]:  ", g.unitCellDimensions[3] * deg, ", ",
                              g.unitCellDimensions[4] * deg, ", ", g.unitCellDimensions[5] * deg});
        line("(a,f10.3)", {"|inscribed sphere radius [A]: ", g.inscribedSphereRadius});
    } else {
        const Vec3 b = effective_buffer(self);
        line("(3(a,f10.3))", {"|effective buffer [A]:", b[0], ",  ", b[1], ",  ", b[2]});
    }
    // Flushed so that the box is on record even if a later step ends the run.
    units::flush(rr::rism_report_getmunit());
}

// Lays out the grid and everything sized by it. The order matters: the grid comes first because
// the local counts are read from it, the arrays next, and then the transform, the MDIIS record and
// the views, which hold addresses inside those arrays. The solvent susceptibility comes last, as
// it needs the new wave numbers.
void reallocatebox(Rism3d& self, const Counts& n, const Vec3& spacing) {
    auto& g = self.grid;
    // From size_variable, spacing is a reference to g.spacing itself, so the grid is both source
    // and target of this call.
    rism3d_fft_c::rism3d_fft_setgrid(g, n, spacing);
    const std::int64_t sites = sites_of(self);
    const std::int64_t nr = g.totalLocalPointsR, nk = g.totalLocalPointsK;
    const std::int64_t nvec = self.mdiis_nvec;
    const std::int64_t nprop = std::max<std::int32_t>(self.npropagate, 0);
    self.cuvwrk =
        sm::safemem_realloc_5d_real(self.cuvwrk, n[0], n[1], n[2], sites, nvec, true, true);
    // Charged and uncharged solutes keep separate histories, so a solution of one kind is not
    // taken as the start for the other. oldcuv points at the one in use, a member of self.
    auto& history = self.solute.hasCharge ? self.oldcuvchg : self.oldcuvnochg;
    history = sm::safemem_realloc_5d_real(history, n[0], n[1], n[2], sites, nprop, true, true);
    self.oldcuv = &history;
    self.guv = sm::safemem_realloc_2d_real(self.guv, nk, sites, false, true);
    self.huv = sm::safemem_realloc_2d_real(self.huv, nk, sites, false, true);
    self.cuvreswrk = sm::safemem_realloc_3d_real(self.cuvreswrk, nr, sites, nvec, false);
    self.xvva = sm::safemem_realloc_1d_real(self.xvva, g.waveNumberCount * sites * sites, false);
    self.electronMap = sm::safemem_realloc_3d_real(self.electronMap, n[0], n[1], n[2], false);
    // The old plans were made for buffers that may have just moved or changed size, so they are
    // dropped and made anew on the current guv and huv.
    rism3d_fft_c::rism3d_fft_destroy(self.fft);
    rism3d_fft_c::rism3d_fft_new(self.fft, self.fftw_planner, self.fft_option, self.fft_aligned, g,
                                 self.guv.flat(), self.huv.flat());
    mdiis_c::mdiis_resize(self.mdiis, self.cuvwrk.data(), self.cuvreswrk.data(), sites * nr,
                          self.mdiis_nvec);
    point_work_views(self);
    const auto& old = *self.oldcuv;
    // Starts the new iteration from the beginning of the solution history. This needs a finished
    // solution, at least one propagated slot and a non-empty cuv; otherwise cuv is left as the
    // allocation made it.
    if (self.nsolution != nullptr && *self.nsolution > 0 && old.extent(5) >= 1 && !self.cuv.empty())
        std::copy_n(old.data(), self.cuv.size(), self.cuv.begin());
    interpolatesolventsusceptibility(self, self.solvent.xvv, self.xvva);
}

// Allocates the temperature-derivative arrays on the grid as it stands. It does not set the grid,
// so reallocatebox must have run first for the current box.
void reallocatebox_dt(Rism3d& self) {
    auto& g = self.grid;
    const auto& n = g.globalDimsR;
    const std::int64_t sites = sites_of(self);
    const std::int64_t nr = g.totalLocalPointsR, nk = g.totalLocalPointsK;
    const std::int64_t nvec = self.mdiis_nvec;
    self.cuvdtwrk =
        sm::safemem_realloc_5d_real(self.cuvdtwrk, n[0], n[1], n[2], sites, nvec, true, false);
    self.cuvresdtwrk = sm::safemem_realloc_3d_real(self.cuvresdtwrk, nr, sites, nvec, false);
    // These views cover the first of the nvec iterates, nr * sites values, which needs mdiis_nvec
    // to be at least 1. They have to be retaken after each reallocation, because they point into
    // the arrays.
    self.cuvdt = self.cuvdtwrk.flat().first(static_cast<std::size_t>(nr * sites));
    self.cuvresdt = self.cuvresdtwrk.flat().first(static_cast<std::size_t>(nr * sites));
    self.xvvdta =
        sm::safemem_realloc_1d_real(self.xvvdta, g.waveNumberCount * sites * sites, false);
    self.cuvk = sm::safemem_realloc_2d_real(self.cuvk, nk, sites, false, true);
    self.guvdt = sm::safemem_realloc_2d_real(self.guvdt, nk, sites, false, true);
    self.huvdt = sm::safemem_realloc_2d_real(self.huvdt, nk, sites, false, true);
    rism3d_fft_c::rism3d_fft_destroy(self.fftdt);
    rism3d_fft_c::rism3d_fft_destroy(self.fftdt2);
    rism3d_fft_c::rism3d_fft_new(self.fftdt, self.fftw_planner, self.fft_option, self.fft_aligned,
                                 g, self.guvdt.flat(), self.huvdt.flat());
    // Input and output are the same array, so this transform works in place on cuvk, unlike fftdt
    // with its separate guvdt and huvdt.
    rism3d_fft_c::rism3d_fft_new(self.fftdt2, self.fftw_planner, self.fft_option, self.fft_aligned,
                                 g, self.cuvk.flat(), self.cuvk.flat());
    interpolatesolventsusceptibility(self, self.solvent.xvv_dT, self.xvvdta);
}

// Fills target with the solvent susceptibility at each wave number of the 3D grid, by polynomial
// interpolation through five neighbouring points of the solvent table. It serves both xvv and its
// temperature derivative; target must already hold waveNumberCount * sites * sites values.
void interpolatesolventsusceptibility(Rism3d& self, const sm::Tracked3<double>& xvv,
                                      sm::Tracked1<double>& target) {
    const auto& g = self.grid;
    const auto& sv = self.solvent;
    const std::int64_t m = g.waveNumberCount;
    const std::int32_t nr = sv.nr;
    const std::int32_t sites = sv.natom;
    if (nr < points_to_interpolate)
        rism_report_c::error_isi(
            "(a,i7,a,i7)", "DISTVV: bulk solvent grid size Nr=", nr,
            "insufficient for interpolation maxPointsToInterp=", points_to_interpolate);
    if (sv.kgrid.size() < nr || xvv.extent(1) < nr || xvv.extent(2) < sites ||
        xvv.extent(3) < sites)
        rism_report_c::error("DISTVV: the solvent susceptibility does not hold " +
                             std::to_string(nr) + " points for " + std::to_string(sites) +
                             " sites");
    // With no wave numbers there is no last element for ga(m) to read.
    if (m == 0)
        return;
    const double kmax = sv.kgrid(nr);
    // The wave numbers ascend, so testing the last one covers them all. Beyond the table the
    // polynomial would extrapolate.
    if (g.ga(m) > kmax)
        rism_report_c::error_rsr("(a,1pe16.8,a,1pe16.8)", "DISTVV: bulk solvent Kmax=", kmax,
                                 "insufficient for 3D-grid Kmax=", g.ga(m));
    const double* k = sv.kgrid.data();
    std::array<double, points_to_interpolate> y{};
    std::int32_t j = 1; // window start; |k| ascends, so it only moves forward
    for (std::int64_t i = 1; i <= m; ++i) {
        const double q = g.ga(i);
        // Advances until q lies below the middle point of the window or the window touches the end
        // of the table. For a table 0, 1, ..., 9 and q = 4.3, j stops at 4 and the window holds 3
        // to 7.
        while (j < nr - 4 && !(q < k[j + 1]))
            ++j;
        const std::span<const double> xa(k + j - 1, points_to_interpolate);
        for (std::int32_t s1 = 1; s1 <= sites; ++s1)
            for (std::int32_t s2 = 1; s2 <= sites; ++s2) {
                for (std::int32_t t = 0; t < points_to_interpolate; ++t)
                    y[static_cast<std::size_t>(t)] = xvv(j + t, s2, s1);
                double value = 0.0, error = 0.0;
                rism_util::polynomialinterpolation(xa, y, q, value, error);
                // The wave number runs fastest, then s2, then s1. With m = 100 and 2 sites, i = 3,
                // s2 = 2, s1 = 1 lands on element 103. The interpolation's error estimate is not
                // used.
                target(i + m * (s2 - 1) + m * sites * (s1 - 1)) = value;
            }
    }
}

// Moves the solute so that its centre falls on target, or on the middle of the unit cell when
// target is null. Mode 0 moves nothing, odd modes weight by mass and even ones equally, 3 and 4
// snap the centre to the grid, and negative modes reuse the stored centre once a solution exists.
void centersolute(Rism3d& self, const Vec3* target, Vec3* translation) {
    auto& solute = self.solute;
    const std::int32_t mode = self.centering;
    // Cleared before the early return, so that a caller who later undoes the move gets a zero
    // displacement in mode 0.
    if (translation != nullptr)
        *translation = {0.0, 0.0, 0.0};
    if (mode == 0)
        return;
    Vec3 centre{};
    if (mode < 0 && self.nsolution != nullptr && *self.nsolution > 0) {
        centre = solute.centerOfMass;
    } else {
        std::vector<double> weights(static_cast<std::size_t>(solute.natom), 1.0);
        // Compared with 0 rather than 1, because -1 % 2 is -1 in C++ and negative odd modes are
        // mass-weighted too.
        if (mode % 2 != 0)
            std::copy_n(solute.mass.data(), solute.natom, weights.begin());
        if (solute.natom > 0)
            rism_util::findcenterofmass(solute.ratu.flat(), centre, weights);
        // Stored before any snapping, so centerOfMass holds the unrounded centre.
        solute.centerOfMass = centre;
    }
    const auto& g = self.grid;
    using rism3d_grid_c::at;
    if (mode == 3 || mode == 4) {
        bool set = false, nan = false;
        for (const double v : g.unitCellVectors) {
            set |= v != 0.0;
            nan |= std::isnan(v);
        }
        // Snapping needs a cell that has been set. When the vectors are all zero or hold a NaN,
        // the centre is rounded to whole coordinate units instead.
        if (set && !nan) {
            Vec3 snapped{};
            for (int i = 1; i <= 3; ++i) {
                double proj = 0.0;
                for (int c = 1; c <= 3; ++c)
                    proj +=
                        centre[static_cast<std::size_t>(c - 1)] * at(g.unitCellUnitVectors, i, c);
                // Converts the centre to a whole number of grid steps along each cell vector. In a
                // rectangular cell with a spacing of 0.5, 3.3 becomes 6.6 steps, then 7, and the
                // snapped coordinate is 3.5.
                const double n = std::round(proj / g.spacing[static_cast<std::size_t>(i - 1)]);
                for (int c = 1; c <= 3; ++c)
                    snapped[static_cast<std::size_t>(c - 1)] += n * at(g.voxelVectors, i, c);
            }
            centre = snapped;
        } else {
            for (double& c : centre)
                c = std::round(c);
        }
    }
    Vec3 destination{};
    if (target != nullptr) {
        destination = *target;
    } else {
        for (int i = 1; i <= 3; ++i)
            for (int c = 1; c <= 3; ++c)
                destination[static_cast<std::size_t>(c - 1)] += at(g.unitCellVectors, i, c) / 2.0;
    }
    const Vec3 t{destination[0] - centre[0], destination[1] - centre[1],
                 destination[2] - centre[2]};
    rism3d_solute_c::rism3d_solute_translate(solute, t);
    if (translation != nullptr)
        *translation = t;
}

// Gives the smallest gap between the solute and the box faces on each axis, with the box taken to
// run from 0 to boxLength; the solute must already be placed in it. Atoms from 10 to 28 in a box
// of 40 give min(10, 12) = 10, and an atom outside gives a negative gap. Without atoms the gap is
// huge.
Vec3 effective_buffer(const Rism3d& self) {
    Vec3 b{huge, huge, huge};
    if (self.solute.natom == 0)
        return b;
    for (std::size_t i = 0; i < 3; ++i) {
        double lo = 0.0, hi = 0.0;
        solute_extent(self, i, lo, hi);
        b[i] = std::min(lo, self.grid.boxLength[i] - hi);
    }
    return b;
}

// Searches all atoms and axes for the shortest distance to a face. The last value is the sign with
// which that distance changes as the atom's coordinate grows: 1 at the lower face, -1 at the
// upper. The strict comparisons keep the first of equal distances, and without atoms the distance
// stays huge.
Nearest_face nearest_face(const Rism3d& self) {
    Nearest_face n;
    n.distance = huge;
    for (std::int32_t i = 1; i <= 3; ++i)
        for (std::int32_t a = 1; a <= self.solute.natom; ++a) {
            const double x = self.solute.ratu(i, a);
            const double up = self.grid.boxLength[static_cast<std::size_t>(i - 1)] - x;
            if (x < n.distance)
                n = {x, a, i, 1.0};
            if (up < n.distance)
                n = {up, a, i, -1.0};
        }
    return n;
}

// A zero buffer is excluded because size_variable then derives the box from the cutoffs, so the
// cutoffs cannot in turn be fitted to the box.
bool ljcutoff_fits_box(const Rism3d& self) {
    return !self.periodic && self.buffer != 0.0 && self.ljTolerance < 0.0;
}

} // namespace kestro::rism3d_c
