/*
 * Sets up the solute-solvent potential: pair tables for Lennard-Jones, cut-offs in real and
 * reciprocal space, timers and work arrays. Creation combines per-atom and per-site parameters
 * into pair values, lets two optional text files in the working directory override them, and
 * derives the A and B coefficients last. The tolerance-based cut-offs are separate calls made
 * after creation, because they read the finished tables and the charges. They hand their equation
 * to a Newton search whose callbacks take only the unknown, so the other parameters pass through
 * namespace variables set just before the search.
 */
#include "rism/rism3d_potential.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <numbers>
#include <string>

#include "lib/ffmt.h"
#include "lib/ffmt_read.h"
#include "lib/unit_lines.h"
#include "lib/units.h"
#include "rism/rism_report.h"
#include "rism/rism_util.h"

namespace kestro::rism3d_potential_c {

using rism_timer_c::Rism_timer;

namespace {

// Names without a directory, so they are looked up and written relative to the current working
// directory.
constexpr std::string_view solute_mods = "ljsolute.mods.txt";
constexpr std::string_view solute_orig = "ljsolute.orig.txt";
constexpr std::string_view matrix_mods = "ljmatrix.mods.txt";
constexpr std::string_view matrix_orig = "ljmatrix.orig.txt";

// The timer is initialised before it is linked, and the parent must already have been created.
void new_timer(Rism_timer& timer, std::string_view name, Rism_timer& parent) {
    rism_timer_c::rism_timer_new(timer, name);
    rism_timer_c::rism_timer_setparent(timer, parent);
}

// Opens `name` on a free unit; -1 when it cannot be opened.
int open_unit(std::string_view name, units::Status status) {
    const int unit = rism_util::freeunit();
    if (!units::open(unit, name, status, units::Form::formatted, units::Position::rewind))
        return -1;
    return unit;
}

// One modification record: the indices as read and the two values. False at the end of the
// data or at a record that does not read, which both end the modifications.
template <std::size_t N>
bool read_record(std::string_view fmt, ffmt::Line_source& src, std::array<int, N>& index, double& a,
                 double& b) {
    // Checked apart from the read so that the normal end of the data does not depend on an
    // exception.
    if (src.peek() == nullptr)
        return false;
    try {
        // The number of indices is fixed at compile time: one for solute records, two for atom and
        // site pairs. The format passed in must have the same number of integer fields.
        if constexpr (N == 1)
            ffmt::read(fmt, src, {&index[0], &a, &b});
        else
            ffmt::read(fmt, src, {&index[0], &index[1], &a, &b});
    } catch (const ffmt::Read_error&) {
        return false;
    }
    return true;
}

[[noreturn]] void refuse(std::string_view file, long line, const std::string& what) {
    rism_report_c::error(std::string(file) + " line " + std::to_string(line) + ": " + what);
}

// Values of a record must be usable: finite, and a well depth that is not negative (its square
// root is taken in the mixing rule).
void check_values(std::string_view file, long line, double rmin, double eps) {
    // Finiteness is tested first because a NaN would pass the comparison with zero below.
    if (!std::isfinite(rmin) || !std::isfinite(eps))
        refuse(file, line, "the Rmin and well depth must be finite numbers");
    if (eps < 0.0)
        refuse(file, line, "the well depth must not be negative");
}

// Indices in the files start at 1, as in the arrays. Checking here keeps a bad record from writing
// outside the tables.
void check_index(std::string_view file, long line, std::string_view what, int index, int count) {
    if (index < 1 || index > count)
        refuse(file, line,
               std::string(what) + " index " + std::to_string(index) + " is outside 1.." +
                   std::to_string(count));
}

void write_records(std::string_view name, const std::vector<std::string>& records) {
    const int unit = open_unit(name, units::Status::replace);
    if (unit < 0)
        rism_report_c::error("could not write " + std::string(name));
    for (const std::string& r : records)
        units::write_line(unit, r);
    units::close(unit);
}

void apply_solute_mods(rism3d_solute_c::Rism3d_solute& solute) {
    // The file is optional: without it the parameters stay as they are and no table is written.
    if (!std::filesystem::exists(solute_mods))
        return;
    const int unit = open_unit(solute_mods, units::Status::old_file);
    if (unit < 0)
        rism_report_c::error("could not open " + std::string(solute_mods));
    {
        // The inner block ends the line source before the unit it reads from is closed.
        Unit_line_source src(unit);
        std::array<int, 1> i{};
        double rmin2 = 0.0, eps = 0.0;
        while (read_record("(i6,2e16.8)", src, i, rmin2, eps)) {
            // Taken after the read, so the messages refer to the record just consumed.
            const long line = src.line_number();
            check_index(solute_mods, line, "atom", i[0], solute.natom);
            check_values(solute_mods, line, rmin2, eps);
            // Overwrites the solute object itself, not a copy, so the change also reaches later
            // users of the solute. The value is half of Rmin, the share one atom adds to the pair
            // distance.
            solute.sig_s(i[0]) = rmin2;
            solute.eps(i[0]) = eps;
            rism_report_c::message(
                ffmt::format("(a,i6,a,es16.8,a,es16.8)",
                             {"|   atom ", i[0], ": Rmin/2 ", rmin2, " A, epsilon ", eps}));
        }
    }
    units::close(unit);
    rism_report_c::message("|-> Read LJ-solute modifications from ljsolute.mods.txt.");
    std::vector<std::string> records;
    // Lists all atoms, changed or not, in the same format that read_record is given above.
    for (std::int32_t a = 1; a <= solute.natom; ++a)
        records.push_back(ffmt::format("(i6,2e16.8)", {a, solute.sig_s(a), solute.eps(a)}));
    write_records(solute_orig, records);
}

// Works on the mixed pair tables, so it must run after the mixing, which would overwrite its
// changes, and before the coefficients are computed from them. Here the length is the full pair
// Rmin, not half of it.
void apply_matrix_mods(Rism3d_potential& pot) {
    if (!std::filesystem::exists(matrix_mods))
        return;
    const std::int32_t natom = pot.solute->natom, nsite = pot.solvent->natom;
    const int unit = open_unit(matrix_mods, units::Status::old_file);
    if (unit < 0)
        rism_report_c::error("could not open " + std::string(matrix_mods));
    {
        Unit_line_source src(unit);
        std::array<int, 2> uv{};
        double rmin = 0.0, eps = 0.0;
        while (read_record("(2i6,2e16.8)", src, uv, rmin, eps)) {
            const long line = src.line_number();
            check_index(matrix_mods, line, "atom", uv[0], natom);
            check_index(matrix_mods, line, "site", uv[1], nsite);
            check_values(matrix_mods, line, rmin, eps);
            pot.LjSigmaUV(uv[0], uv[1]) = rmin;
            pot.EPSuv(uv[0], uv[1]) = eps;
            rism_report_c::message(ffmt::format(
                "(a,i6,a,i6,a,es16.8,a,es16.8)",
                {"|   atom ", uv[0], ", site ", uv[1], ": Rmin ", rmin, " A, epsilon ", eps}));
        }
    }
    units::close(unit);
    rism_report_c::message("|-> Read LJ-matrix modifications from ljmatrix.mods.txt.");
    std::vector<std::string> records;
    // The atom index runs fastest, so all atoms of site 1 come before those of site 2.
    for (std::int32_t v = 1; v <= nsite; ++v)
        for (std::int32_t u = 1; u <= natom; ++u)
            records.push_back(
                ffmt::format("(2i6,2e16.8)", {u, v, pot.LjSigmaUV(u, v), pot.EPSuv(u, v)}));
    write_records(matrix_orig, records);
}

// One overload per array rank lets the destroy routine release its arrays under a single name.
void release(safemem::detail::Handle<1>& a) {
    safemem::safemem_dealloc(a);
}
void release(safemem::detail::Handle<2>& a) {
    safemem::safemem_dealloc(a);
}
void release(safemem::detail::Handle<4>& a) {
    safemem::safemem_dealloc(a);
}

} // namespace

// Keeps pointers to grid, solvent, solute and fft without taking ownership, so they must outlive
// the potential. The solute is also modified when a modification file for it exists.
void rism3d_potential_new(Rism3d_potential& pot, rism3d_grid_c::Rism3d_grid& grid,
                          rism3d_solvent_c::Rism3d_solvent& solvent,
                          rism3d_solute_c::Rism3d_solute& solute, double cutoff,
                          rism3d_fft_c::Rism3d_fft* fft, std::string_view periodicPotential,
                          double /*bias*/, const Potential_settings& s) {
    pot.grid = &grid;
    pot.solvent = &solvent;
    pot.solute = &solute;
    pot.fft = fft;
    pot.periodicPotential.assign(periodicPotential);
    pot.periodic = !trim_right(pot.periodicPotential.view()).empty();
    // Assigns only the settings base of the potential; the members set above are not part of it.
    static_cast<Potential_settings&>(pot) = s;

    const std::int32_t natom = solute.natom, nsite = solvent.natom;
    pot.ljCutoffs2 = safemem::safemem_realloc_2d_real(pot.ljCutoffs2, natom, nsite, false);
    pot.LjSigmaUV = safemem::safemem_realloc_2d_real(pot.LjSigmaUV, natom, nsite, false);
    pot.EPSuv = safemem::safemem_realloc_2d_real(pot.EPSuv, natom, nsite, false);
    pot.ljAUV = safemem::safemem_realloc_2d_real(pot.ljAUV, natom, nsite, false);
    pot.ljBUV = safemem::safemem_realloc_2d_real(pot.ljBUV, natom, nsite, false);
    // Needs ljCutoffs2 allocated, since it fills the whole table with one squared distance.
    rism3d_potential_setcut_ljdistance(pot, cutoff);

    // Solute changes come before the mixing so that they spread to the pairs with every solvent
    // site.
    apply_solute_mods(solute);
    for (std::int32_t v = 1; v <= nsite; ++v)
        for (std::int32_t u = 1; u <= natom; ++u) {
            // Mixing rule: the half distances are added and the well depths enter as a geometric
            // mean. Half distances 1.5 and 2.0 give Rmin 3.5, and depths 0.1 and 0.4 give
            // sqrt(0.04) = 0.2.
            pot.LjSigmaUV(u, v) = solute.sig_s(u) + solvent.rmin2v(v);
            pot.EPSuv(u, v) = std::sqrt(solute.eps(u) * solvent.epsv(v));
        }
    apply_matrix_mods(pot);
    for (std::int32_t v = 1; v <= nsite; ++v)
        for (std::int32_t u = 1; u <= natom; ++u) {
            // With A = eps Rmin^12 and B = 2 eps Rmin^6, A/r^12 - B/r^6 has its minimum -eps at r
            // = Rmin. For Rmin = 2 and eps = 0.5, r6 = 64, A = 2048 and B = 64, so at r = 2 the
            // energy is 0.5 - 1 = -0.5.
            const double r6 = std::pow(pot.LjSigmaUV(u, v), 6);
            pot.ljAUV(u, v) = pot.EPSuv(u, v) * r6 * r6;
            pot.ljBUV(u, v) = 2.0 * pot.EPSuv(u, v) * r6;
        }
    units::flush(6);

    rism_timer_c::rism_timer_new(pot.potentialTimer, "Potential");
    new_timer(pot.ljTimer, "Lennard-Jones", pot.potentialTimer);
    new_timer(pot.coulombTimer, "Coulomb", pot.potentialTimer);
    // These two timers exist only for a periodic potential, and the destroy routine tests the same
    // flag.
    if (pot.periodic) {
        new_timer(pot.coulombLongTimer, "Long-Range Coulomb", pot.coulombTimer);
        new_timer(pot.coulombShortTimer, "Short-Range Coulomb", pot.coulombTimer);
    }
    new_timer(pot.asympTimer, "Asymptotics", pot.potentialTimer);
    new_timer(pot.asympTcfRTimer, "Asymptotics TCF-R", pot.asympTimer);
    new_timer(pot.asympDcfTcfKTimer, "Asymptotics Dcf/TCF-K", pot.asympTimer);
    new_timer(pot.asympDcfRTimer, "Asymptotics DCF-R", pot.asympTimer);

    for (safemem::Tracked1<double>* c : {&pot.cached_h2, &pot.cached_hc, &pot.cached_hn}) {
        *c = safemem::safemem_realloc_1d_real(*c, nsite, false);
        // Every site starts from huge, so the arrays do not carry values over from an earlier
        // setup.
        std::fill_n(c->data(), nsite, huge);
    }
}

void rism3d_potential_settimerparent(Rism3d_potential& pot, Rism_timer& parent) {
    rism_timer_c::rism_timer_start(pot.potentialTimer);
    rism_timer_c::rism_timer_setparent(pot.potentialTimer, parent);
    rism_timer_c::rism_timer_stop(pot.potentialTimer);
}

void rism3d_potential_setcut_ljdistance(Rism3d_potential& pot, double cutoff) {
    // The minimum below would let a NaN through, since comparisons with it are false.
    if (std::isnan(cutoff))
        rism_report_c::error("rism3d_potential_setcut_ljdistance: the cut-off is not a number");
    // The cap keeps the square finite even when the caller passes infinity to ask for no cut-off.
    pot.cutoff = std::min(cutoff, sqrt_huge);
    pot.cutoff2 = pot.cutoff * pot.cutoff;
    std::fill_n(pot.ljCutoffs2.data(), pot.ljCutoffs2.size(), pot.cutoff2);
}

void rism3d_potential_setcut_ljtolerance(Rism3d_potential& pot, double tolerance) {
    // Written as a negated comparison so that a NaN is refused along with negative numbers.
    if (!(tolerance >= 0.0) || !std::isfinite(tolerance))
        rism_report_c::error_r("(a,es12.4)",
                               "rism3d_potential_setcut_ljtolerance: the tolerance must be a "
                               "finite number >= 0. Got ",
                               tolerance);
    // Zero tolerance means that no pair may be cut, which a huge squared distance expresses
    // without a search.
    if (tolerance == 0.0) {
        std::fill_n(pot.ljCutoffs2.data(), pot.ljCutoffs2.size(), huge);
    } else {
        for (std::int32_t v = 1; v <= pot.solvent->natom; ++v)
            for (std::int32_t u = 1; u <= pot.solute->natom; ++u) {
                const double eps = pot.EPSuv(u, v);
                // No attraction, no cut-off sphere: the search would divide by a zero slope.
                const double r =
                    eps > 0.0
                        ? lj_cut::lennard_jones_cut_calc(eps, pot.LjSigmaUV(u, v), 6, tolerance)
                        : 0.0;
                // Stored squared, as the fixed-distance variant does. Each pair has its own radius
                // here, and pot.cutoff and pot.cutoff2 keep their earlier values.
                pot.ljCutoffs2(u, v) = r * r;
            }
    }
    pot.applyLJCorrection = true;
}

// Sets the cut-off on the squared wave number. It needs the charges and the smearing width in
// place, and zero tolerance again stands for no cut-off.
void rism3d_potential_setcut_asympktolerance(Rism3d_potential& pot, double tolerance,
                                             double boxVolume) {
    if (tolerance == 0.0) {
        pot.asympKCutoff2 = huge;
        return;
    }
    pot.asympKCutoff2 = asympk_cut::asympck_cut_calc(
        pot.solute->charge.flat(), pot.solvent->qv.flat(), pot.chargeSmear, boxVolume, tolerance);
}

void rism3d_potential_destroy(Rism3d_potential& pot) {
    for (Rism_timer* t : {&pot.potentialTimer, &pot.ljTimer, &pot.coulombTimer, &pot.asympTimer,
                          &pot.asympTcfRTimer, &pot.asympDcfTcfKTimer, &pot.asympDcfRTimer})
        rism_timer_c::rism_timer_destroy(*t);
    // Must see the same value of periodic as at creation, or timers would be missed or destroyed
    // without having been created.
    if (pot.periodic) {
        rism_timer_c::rism_timer_destroy(pot.coulombLongTimer);
        rism_timer_c::rism_timer_destroy(pot.coulombShortTimer);
    }
    // The potential only borrowed these objects, so the pointers are dropped and nothing behind
    // them is freed.
    pot.grid = nullptr;
    pot.solute = nullptr;
    pot.solvent = nullptr;
    release(pot.Uuv);
    release(pot.Uuv1d);
    release(pot.LjSigmaUV);
    release(pot.EPSuv);
    release(pot.ljAUV);
    release(pot.ljBUV);
    release(pot.ljCutoffs2);
    release(pot.asympcr);
    release(pot.dcfLongRangeAsympK);
    release(pot.tcfLongRangeAsympR);
    release(pot.tcfLongRangeAsympK);
    release(pot.huvk0);
    release(pot.huvk0_dT);
    release(pot.cached_h2);
    release(pot.cached_hc);
    release(pot.cached_hn);
}

} // namespace kestro::rism3d_potential_c

namespace kestro::lj_cut {

// Zero where the term of the chosen power has fallen to the tolerance. The parameters come from
// the variables lennard_jones_cut_calc sets, so it must set them before each search.
double lennard_jones_cut(double& r) {
    return factor * ljepsilon * std::pow(ljrmin / r, ljpower) - ljtolerance;
}

// Slope of the function above. The constant tolerance drops out, and the power of 1/r brings down
// the factor -ljpower / r.
double lennard_jones_cut_deriv(double& r) {
    return -ljpower * factor * ljepsilon * std::pow(ljrmin / r, ljpower) / r;
}

double lennard_jones_cut_calc(double epsilon, double rmin, std::int32_t power, double tolerance) {
    ljepsilon = epsilon;
    ljrmin = rmin;
    ljpower = power;
    ljtolerance = tolerance;
    // The r^-6 term carries the coefficient 2 eps Rmin^6, the r^-12 term only eps Rmin^12.
    factor = power == 6 ? 2.0 : 1.0;
    const double r = rism_util::root_newton(lennard_jones_cut, lennard_jones_cut_deriv, 1.0, 1e-16);
    // From 1 Å the search overshoots to r <= 0 when the term is already far below the tolerance
    // there; even powers then give the mirror root, otherwise the closed form stands in.
    if (std::isfinite(r) && r != 0.0 && (power % 2 == 0 || r > 0.0))
        return std::abs(r);
    // Solves factor * eps * (rmin / r)^power = tolerance directly. For power 6, eps = 0.5, rmin =
    // 3 and tolerance 1e-6 the ratio is 1e6, its sixth root 10, and r = 30.
    return rmin * std::pow(factor * epsilon / tolerance, 1.0 / power);
}

} // namespace kestro::lj_cut

namespace kestro::asympk_cut {

// Here x is k squared. The bound falls steadily for x > 0, so it meets a positive tolerance at one
// point only.
double asympck_cut(double& x) {
    return dcfcoefficient / x * std::exp(-x * smearsq / 4.0) - dcftolerance;
}

// Product rule on 1/x and the exponential, with the common factor taken out; it is negative for x
// > 0 when the coefficient is positive.
double asympck_cut_deriv(double& x) {
    return -(dcfcoefficient / (x * x)) * std::exp(-x * smearsq / 4.0) * (1.0 + x * smearsq / 4.0);
}

double asympck_cut_calc(std::span<const double> soluteCharges,
                        std::span<const double> solventCharges, double smear, double boxVolume,
                        double tolerance) {
    // The largest charge magnitude on each side gives a bound that holds for every atom and site
    // pair, so a single cut-off serves them all.
    double qu = 0.0, qv = 0.0;
    for (double q : soluteCharges)
        qu = std::max(qu, std::abs(q));
    for (double q : solventCharges)
        qv = std::max(qv, std::abs(q));
    dcftolerance = tolerance;
    dcfcoefficient = qu * 4.0 * std::numbers::pi * std::numbers::sqrt2 / boxVolume * qv;
    smearsq = smear * smear;
    // Without charges on either side the bound is zero at every k: nothing to cut.
    if (dcfcoefficient == 0.0)
        return rism3d_potential_c::huge;
    const double x = rism_util::root_newton(asympck_cut, asympck_cut_deriv, 1.0, 1e-16);
    // A k² must be a positive number; a search that went to x <= 0 found none. One that ran
    // off to infinity cuts nothing.
    if (!(x > 0.0))
        rism_report_c::error("Could not converge k-space asymptotics cutoff.  Try using a "
                             "smaller error tolerance or no cutoff.");
    return std::min(x, rism3d_potential_c::huge);
}

} // namespace kestro::asympk_cut
