/*
 * Writes the solver's maps for one step to volumetric files, one file per map. The entry point
 * checks convergence, looks up the format, and hands its writer and extension to four routines,
 * with the timer running around them. In those routines a blank file name in the interface
 * settings switches that output off; otherwise the map is viewed as a flat span and given to the
 * writer under a name built from stem, site and step. Two scratch arrays at file scope are filled
 * and released within a call, so calls must not overlap.
 */
#include "rism/rism_volumetric_output.h"

#include <algorithm>
#include <optional>
#include <span>
#include <string>

#include "lib/fixed_text.h"
#include "lib/process_env.h"
#include "rism/rism3d_site_maps.h"
#include "rism/rism_file_names.h"
#include "rism/rism_io.h"
#include "rism/rism_report.h"
#include "rism/rism_thermo_maps.h"
#include "rism/rism_timer.h"
#include "rism/rism_volumetric_names.h"
#include "rism/safemem.h"
#include "rism/velmo_rism_interface.h"

namespace kestro::kestro_rism_interface {

namespace {

namespace vri = velmo_rism_interface;
namespace names = rism_volumetric_names;
namespace sm = safemem;
using rism3d_volumetric::Volumetric_writer;

// This build runs as one process: rank 0 of 1 on communicator 0.
constexpr std::int32_t mpirank = 0;
constexpr std::int32_t mpisize = 1;
constexpr std::int32_t mpicomm = 0;

// Scratch storage of the writers, empty between calls.
sm::Tracked3<double> work;         // c(r) less its asymptotic part
sm::Tracked1<double> electron_rdf; // the current site's electron radial distribution

// Widening the first factor makes the whole product run in 64 bits: a grid of 1300 x 1300 x 1300
// has 2,197,000,000 points, more than a signed 32-bit integer holds.
std::int64_t map_points(const rism3d_c::Rism3d& r) {
    const auto& l = r.grid.localDimsR;
    return std::int64_t{l[0]} * l[1] * l[2];
}

[[noreturn]] void missing(std::string_view what, std::int32_t site) {
    rism_report_c::error("volumetric output: the solver holds no " + std::string(what) +
                         " map of site " + std::to_string(site));
}

// The leading `points` values of column `site` of a per-site column array.
std::span<const double> column(const sm::Tracked2<double>& a, std::int32_t site,
                               std::int64_t points, std::string_view what) {
    // A column may be longer than the grid needs, so the stride is the array's own first extent
    // and not `points`. With 1000 points in columns of 1100 values, site 2 starts at offset 1100
    // and its last 100 values are left out.
    if (!a.associated() || a.extent(1) < points || a.extent(2) < site)
        missing(what, site);
    return {a.data() + (site - 1) * a.extent(1), static_cast<std::size_t>(points)};
}

// Map `site` of maps stored one after the other.
std::span<const double> slice(std::span<const double> maps, std::int32_t site, std::int64_t points,
                              std::string_view what) {
    // Maps lie here without padding, so `points` is also the stride: with 1000 points, site 3
    // needs at least 3000 values and starts at offset 2000.
    if (static_cast<std::int64_t>(maps.size()) < site * points)
        missing(what, site);
    return maps.subspan(static_cast<std::size_t>((site - 1) * points),
                        static_cast<std::size_t>(points));
}

void write_ranked(Volumetric_writer writer, const std::string& file, std::span<const double> data,
                  const rism3d_c::Rism3d& r) {
    writer(file, data, r.grid, r.solute, mpirank, mpisize, mpicomm);
}

// g(r), its derivative and h(r) go out under the rank the writer remembers.
void write_unranked(Volumetric_writer writer, const std::string& file, std::span<const double> data,
                    const rism3d_c::Rism3d& r) {
    writer(file, data, r.grid, r.solute, std::nullopt, std::nullopt, std::nullopt);
}

// `out` = c - q * asymp point by point: the short-range part of c(r).
void subtract_asymptotics(std::span<double> out, std::span<const double> c, double q,
                          std::span<const double> asymp) {
    // The length of `out` drives the loop, so `c` and `asymp` must be at least as long; the caller
    // checks this beforehand. Example: c = -2, q = -0.5 and asymp = 3 give -2 + 1.5 = -0.5.
    for (std::size_t p = 0; p < out.size(); ++p)
        out[p] = c[p] - q * asymp[p];
}

// A status other than 0 from the deallocation ends the run with the caller's message.
void release_checked(sm::Tracked3<double>& a, std::string_view message) {
    if (sm::safemem_dealloc_pointer_3d_real(a) != 0)
        rism_report_c::error(message);
}

void release_checked(sm::Tracked1<double>& a, std::string_view message) {
    if (sm::safemem_dealloc_pointer_1d_real(a) != 0)
        rism_report_c::error(message);
}

} // namespace

void rism_writevolumetricdata(rism3d_c::Rism3d& solver, std::int32_t step) {
    // Tested before the timer starts, so this return needs no matching stop.
    if (solver.solutionFailed) {
        rism_report_c::warn("SKIPPING VOLUMETRIC OUTPUT DUE TO CONVERGENCE FAILURE.");
        return;
    }
    rism_timer_c::rism_timer_start(vri::timer_write);
    const std::optional<names::Volumetric_format> format =
        names::volumetric_format(vri::volfmt.view());
    if (!format) {
        rism_report_c::warn("Volume format " + std::string(vri::volfmt.trimmed()) +
                            " is not one of the currently handled volumetric data formats." +
                            " No volume data will be written.");
        // The timer is already running here and has to be stopped on this early return too.
        rism_timer_c::rism_timer_stop(vri::timer_write);
        return;
    }
    rism_writepdftcfdcf(solver, format->writer, step, format->extension);
    rism_writepotentialasymptotics(solver, format->writer, step, format->extension);
    rism_writethermodynamicsdistributions(solver, format->writer, step, format->extension);
    rism_writesmearelectronmap(solver, format->writer, step, format->extension);
    rism_timer_c::rism_timer_stop(vri::timer_write);
}

// Same output for callers that hold no solver object: it takes the one kept by the interface
// module.
void rism_writevolumetricdatac(std::int32_t step) {
    rism_writevolumetricdata(vri::rism_3d, step);
}

void rism_writepdftcfdcf(rism3d_c::Rism3d& r, Volumetric_writer writer, std::int32_t step,
                         std::string_view extension) {
    // Temperature derivatives need both the user's request and a solver able to compute them; the
    // _dT files below depend on this one flag.
    const bool derivatives = vri::rismprm.entropicdecomp == 1 && rism3d_c::rism3d_cancalc_dt(r);
    const std::int64_t points = map_points(r);
    const auto& n = r.grid.globalDimsR;
    const auto& l = r.grid.localDimsR;
    const bool with_c = !vri::cuvfile.blank();
    if (with_c) {
        // The scratch map takes global extents in x and y but the local one in z, whereas `points`
        // is a product of local extents. The size test that follows makes sure the two agree
        // before flat views of them are combined.
        work = sm::safemem_realloc_3d_real_int32(work, n[0], n[1], l[2], false);
        if (work.size() != points)
            rism_report_c::error("volumetric output: the grid's global and local extents differ");
    }
    // The asymptotic part exists for a charged solute or a periodic potential.
    const bool asymptotics = r.potential.asympcr.associated();
    // One asymptotic map serves all sites, scaled by the site's charge, so a single check ahead of
    // the loop is enough.
    if (asymptotics && r.potential.asympcr.size() < points)
        rism_report_c::error("volumetric output: the asymptotic c(r) does not cover the grid");
    for (std::int32_t s = 1; s <= r.solvent.natom; ++s) {
        const std::string suffix =
            names::site_suffix(rism3d_solvent_c::site_name(r.solvent, s), step, extension);
        if (!vri::guvfile.blank()) {
            write_unranked(writer, names::file_name(vri::guvfile.view(), "", suffix),
                           column(r.guv, s, points, "g(r)"), r);
            if (derivatives)
                write_unranked(writer, names::file_name(vri::guvfile.view(), "_dT", suffix),
                               column(r.guvdt, s, points, "dg(r)/dT"), r);
        }
        if (!vri::huvfile.blank())
            write_unranked(writer, names::file_name(vri::huvfile.view(), "", suffix),
                           column(r.huv, s, points, "h(r)"), r);
        if (with_c) {
            // The solver's c(r) is only read. The subtraction goes into the scratch map, which
            // leaves the solver's own values intact for later use.
            const std::span<const double> c = slice(r.cuv, s, points, "c(r)");
            const std::span<double> out = work.flat();
            if (asymptotics)
                subtract_asymptotics(out, c, r.solvent.qv(s), r.potential.asympcr.flat());
            else
                std::copy(c.begin(), c.end(), out.begin());
            write_ranked(writer, names::file_name(vri::cuvfile.view(), "", suffix), out, r);
            // The derivative is written straight from the solver's storage and does not pass
            // through the scratch map.
            if (derivatives)
                write_ranked(writer, names::file_name(vri::cuvfile.view(), "_dT", suffix),
                             slice(r.cuvdt, s, points, "dc(r)/dT"), r);
        }
    }
    // Without a c(r) file name nothing was allocated in this call, hence the test.
    if (work.associated())
        release_checked(work, "RISM_WRITESOLVEDIST: failed to deallocate WORK");
}

void rism_writepotentialasymptotics(rism3d_c::Rism3d& r, Volumetric_writer writer,
                                    std::int32_t step, std::string_view extension) {
    // With no solvent sites the routine ends silently, without the warnings further down.
    if (r.solvent.natom < 1)
        return;
    const std::int64_t points = map_points(r);
    // Unlike the asymptotics below, the potential is written per site and does not depend on the
    // solute having a charge.
    if (!vri::uuvfile.blank())
        for (std::int32_t s = 1; s <= r.solvent.natom; ++s) {
            const std::string suffix =
                names::site_suffix(rism3d_solvent_c::site_name(r.solvent, s), step, extension);
            write_ranked(writer, names::file_name(vri::uuvfile.view(), "", suffix),
                         slice(r.potential.Uuv.flat(), s, points, "potential"), r);
        }
    // The asymptotics are whole-solute maps: each warning comes at most once a call.
    if (!r.solute.hasCharge) {
        // This comes before the file-name test, so an uncharged solute gives the warning even when
        // no asymptotics file was asked for.
        rism_report_c::warn("Not writing long-range asymptotics; not used for uncharged solute.");
        return;
    }
    if (vri::asympfile.blank())
        return;
    const std::string suffix = names::total_suffix(step, extension);
    // The h(r) part needs a charged solvent, the c(r) part only a charged solute. The infix
    // follows the stem without a separator: stem "asymp" at step 100 in dx format gives
    // asymphr.100.dx and asympcr.100.dx.
    if (r.solvent.charged)
        write_ranked(writer, names::file_name(vri::asympfile.view(), "hr", suffix),
                     r.potential.tcfLongRangeAsympR.flat(), r);
    else
        rism_report_c::warn("Not writing long-range asymptotics of h(r); not used for non-ionic "
                            "solvent.");
    write_ranked(writer, names::file_name(vri::asympfile.view(), "cr", suffix),
                 r.potential.asympcr.flat(), r);
}

void rism_writesmearelectronmap(rism3d_c::Rism3d& r, Volumetric_writer writer, std::int32_t step,
                                std::string_view extension) {
    if (vri::electronmapfile.blank())
        return;
    constexpr std::size_t path_field = 1024;
    for (std::int32_t s = 1; s <= r.solvent.natom; ++s) {
        const std::string_view site = rism3d_solvent_c::site_name(r.solvent, s);
        // Only the first letter counts, so H1 and HW are both skipped, before any path is built or
        // file read.
        if (!site.empty() && site.front() == 'H')
            continue;
        // Without the variable the path would start at the file-system root.
        const std::optional<std::string> home = process_env::environment("VELMOHOME");
        // A value made only of blanks is treated like an unset variable.
        if (!home || trim_right(*home).empty())
            rism_report_c::error("rism_writeSmearElectronMap: VELMOHOME is not set; the electron "
                                 "RDF files are read from $VELMOHOME/dat/rism3d/electron_rdf");
        // With VELMOHOME set to /opt/velmo, site O reads /opt/velmo/dat/rism3d/electron_rdf/O.rdf.
        const std::string path = std::string(trim_right(*home)) + "/dat/rism3d/electron_rdf/" +
                                 std::string(site) + ".rdf";
        if (path.size() > path_field)
            rism_report_c::error("rism_writeSmearElectronMap: the electron RDF path " + path +
                                 " is longer than " + std::to_string(path_field) + " characters");
        std::int32_t electrons = 0;
        double dr = 0.0;
        // The electron count, the radial table and its spacing come from the file and feed the
        // density map directly after, so the read has to come first.
        rism_io::readrdf1d(path, electrons, electron_rdf, dr);
        rism3d_c::createelectrondensitymap(r, s, electron_rdf.flat(), dr, electrons,
                                           r.solvent.rhov(s), r.electronMap);
        const std::string suffix = names::site_suffix(site, step, extension);
        // The solver has one electron map for all sites; it must be written before the loop moves
        // on to the next site.
        write_ranked(writer, names::file_name(vri::electronmapfile.view(), "", suffix),
                     r.electronMap.flat(), r);
        release_checked(electron_rdf,
                        "rism_writeVolumetricData: Deallocate of electron RDF failed.");
    }
    // Also reached when no site was read, so it relies on the deallocation reporting 0 for an
    // array that is already empty.
    release_checked(electron_rdf, "RISM_WRITESOLVEDIST: failed to deallocate ELECTRON_RDF");
}

} // namespace kestro::kestro_rism_interface
