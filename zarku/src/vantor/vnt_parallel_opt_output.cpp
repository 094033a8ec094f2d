// What the population searches write: their report lines, the minima list, best.xyz and
// best_active.xyz, and the restart file vnt_parallel_opt.chk.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "lib/ffmt.h"
#include "lib/units.h"
#include "zarku/src/vantor/vnt_checkpoint.h"
#include "zarku/src/vantor/vnt_checkpoint_global.h"
#include "zarku/src/vantor/vnt_engine.h"
#include "zarku/src/vantor/vnt_fail.h"
#include "zarku/src/vantor/vnt_global.h"
#include "zarku/src/vantor/vnt_parallel_opt.h"
#include "zarku/src/vantor/vnt_time.h"
#include "zarku/src/vantor/vnt_util.h"

namespace zarku::vnt_parallel_opt {

namespace {

namespace units = kestro::units;
namespace ck = vnt_checkpoint;
using vnt_global::glob;
using vnt_global::printf;
using vnt_global::printl;
using Clock = vnt_time::Scoped_clock;
constexpr int out = vnt_global::stdout_unit;
constexpr const char* checkpoint_file = "vnt_parallel_opt.chk";
constexpr const char* read_error = "Error reading parallel optimisation checkpoint file";
constexpr const char* eof_error = "Error (EOF) reading parallel optimisation checkpoint file";

// Puts one blank in front of the line; real_line and count_line do the same with their labels, so
// all three kinds of line start in the same column.
void text(std::string_view line) {
    units::write_line(out, " " + std::string(line));
}

void real_line(std::string_view label, double value) {
    units::write(out, "(a,es16.9)", {" " + std::string(label), value});
}

void count_line(std::string_view label, std::int32_t value) {
    units::write(out, "(a,i10)", {" " + std::string(label), value});
}

// Three values a line (one atom), each after one blank.
void coordinate_lines(std::span<const double> x) {
    // The inner bound stops at the end of x, so a length that is no multiple of three ends in a
    // shorter row: 7 values give rows of 3, 3 and 1.
    for (std::size_t k = 0; k < x.size(); k += 3) {
        std::vector<kestro::ffmt::Arg> row;
        for (std::size_t c = k; c < std::min(k + 3, x.size()); ++c)
            row.emplace_back(x[c]);
        units::write(out, "(3(1x,es16.9))", std::span<const kestro::ffmt::Arg>(row));
    }
}

// The coordinates need printl of at least 4. The test sits here so that the reports can call this
// without checking the level themselves.
void best_coordinates() {
    if (printl <= 3)
        return;
    text("for Cartesian coordinates ");
    coordinate_lines(po.best_xcoords.flat());
}

void lowest_energy() {
    real_line("Lowest energy = ", po.best_energy);
}

void largest_force() {
    real_line("Max component of absolute force = ", max_abs_component(po.best_igradient.flat()));
}

// Mean and sqrt(<E^2> - <E>^2), failed members included as they are.
void energy_statistics(std::span<const double> e, std::string_view mean_label) {
    // One pass gathers both sums, and the deviation divides by n, not n - 1. Energies 1 and 3 give
    // sum 4 and squares 10, so mean 2 and deviation sqrt(5 - 4) = 1.
    double sum = 0.0, squares = 0.0;
    for (double v : e) {
        sum += v;
        squares += v * v;
    }
    const double n = static_cast<double>(e.size());
    const double mean = sum / n;
    real_line(mean_label, mean);
    real_line("Standard deviation of the energy = ", std::sqrt(squares / n - mean * mean));
}

// Appending opens with status unknown, which accepts a file that exists as well as one that does
// not, and positions at its end. Otherwise the old content is replaced. A failed open goes to
// vnt_fail with the file name.
void open_geometry_file(int unit, const char* name, bool append) {
    if (!units::open(unit, name, append ? units::Status::unknown : units::Status::replace,
                     units::Form::formatted,
                     append ? units::Position::append : units::Position::rewind))
        vnt_fail(std::string("Error opening ") + name);
}

void close_geometry_file(int unit, const char* name) {
    // Buffered output may only reach the disk on closing, so a full disk can first show up here;
    // that is why the result of the close is tested.
    if (!units::close_checked(unit))
        vnt_fail(std::string("Error writing ") + name);
}

// best.xyz and best_active.xyz: appended by the genetic algorithm, rewritten by the stochastic
// search.
void geometry_files(bool append) {
    const Clock clock("XYZ");
    // One unit number serves both files in turn, which works because best.xyz is closed before
    // best_active.xyz is opened.
    const int unit = units::first_free_unit(20);
    open_geometry_file(unit, "best.xyz", append);
    vnt_util::write_xyz(unit, glob.nat, glob.znuc.flat(), po.best_xcoords.flat());
    close_geometry_file(unit, "best.xyz");
    open_geometry_file(unit, "best_active.xyz", append);
    vnt_util::write_xyz_active(unit, glob.nat, glob.znuc.flat(), glob.spec.flat(),
                               po.best_xcoords.flat());
    close_geometry_file(unit, "best_active.xyz");
}

bool all_finite(std::span<const double> v) {
    return std::all_of(v.begin(), v.end(), [](double x) { return std::isfinite(x); });
}

} // namespace

// Derives the number of energy evaluations from the cycle counters instead of counting calls. For
// iopt 52, 40 initial members, 20 members, cycle 10 and one reset give 40 + (10 + 1) * 19 = 249.
// For any other search, 20 members at cycle 10 give 20 * 10 + 1 = 201.
std::int32_t evaluation_count() {
    const std::int64_t p = po.members;
    const std::int64_t n =
        glob.iopt == 52 ? po.initial_members + (std::int64_t{po.cycle} + po.nresets) * (p - 1)
                        : p * po.cycle + 1;
    // The sum is formed in 64 bits and capped, so a very long run reports INT32_MAX and not a
    // wrapped negative count.
    return static_cast<std::int32_t>(std::min<std::int64_t>(n, INT32_MAX));
}

void initial_population_report() {
    text("Initial population:");
    // Element 1 is printed as the lowest energy without a search, so the caller must have the
    // lowest energy in first place.
    real_line("Lowest energy = ", po.initial_energies(1));
    energy_statistics(po.initial_energies.flat(), "Mean energy = ");
}

// Apart from the coordinates, these lines do not depend on printl, so the caller decides whether a
// cycle is reported at all.
void genetic_cycle_report() {
    count_line("CYCLE ", po.cycle);
    lowest_energy();
    best_coordinates();
    largest_force();
    energy_statistics(po.population_energies.flat(), "Mean energy for population = ");
    count_line("Energy calls = ", evaluation_count());
}

// Handles one convergence of the genetic algorithm, which then carries on. Only the report depends
// on printl; the geometry files depend on printf and rank 0, and the minima list is updated on
// every rank that calls this, whatever the print levels.
void genetic_convergence() {
    if (printl > 0) {
        text("****Genetic algorithm converged to a minimum****");
        lowest_energy();
        best_coordinates();
        largest_force();
        count_line("Number of energy evaluations required = ", evaluation_count());
        text("GA continuing... (minimum may be only local)");
    }
    if (printf > 1 && glob.rank == 0)
        geometry_files(true);
    // The list is ascending, so its last entry is the highest: an energy that does not beat it has
    // no place in the list. The size test keeps an empty list from being indexed.
    const std::int64_t k = po.minima_energies.size();
    if (k > 0 && po.minima_energies(k) > po.best_energy)
        insert_minimum(po.best_energy, po.best_xcoords.flat(), evaluation_count());
}

// Keeps the minima list ascending, of fixed length and without repeated energies; unfilled places
// hold huge. Inserting -9 into {-10, -8, huge} passes -10, stops at -8, shifts it down over huge
// and leaves {-10, -9, -8}. Energies, call counts and geometries must move together.
void insert_minimum(double energy, std::span<const double> xcoords, std::int32_t calls) {
    const auto k_max = static_cast<std::int32_t>(po.minima_energies.size());
    // Written as a negated comparison so that a NaN energy is turned away too, along with one that
    // is no lower than the last entry.
    if (k_max == 0 || !(po.minima_energies(k_max) > energy))
        return;
    const auto nvar = static_cast<std::size_t>(po.minima_xcoords.extent(1));
    // Geometries lie one after another in the flat array, nvar values each, with k counted from 1:
    // for nvar 12, geometry 3 starts at offset 24.
    const auto geometry = [&](std::int32_t k) {
        return po.minima_xcoords.flat().subspan(static_cast<std::size_t>(k - 1) * nvar, nvar);
    };
    for (std::int32_t k = 1; k <= k_max; ++k) {
        // Energies within a relative 1e-12 count as the same minimum; the geometries are not
        // compared. The test must precede the ordering test below, or a repeat that is lower by
        // rounding alone would be inserted beside its twin.
        if (std::abs((energy - po.minima_energies(k)) / energy) < 1.0e-12)
            return;
        if (po.minima_energies(k) > energy) {
            // Runs from the end downwards so that each entry is copied before it is overwritten;
            // the last one drops off the list.
            for (std::int32_t j = k_max; j > k; --j) {
                po.minima_energies(j) = po.minima_energies(j - 1);
                po.minima_calls(j) = po.minima_calls(j - 1);
                std::copy_n(geometry(j - 1).begin(), nvar, geometry(j).begin());
            }
            po.minima_energies(k) = energy;
            po.minima_calls(k) = calls;
            std::copy_n(xcoords.begin(), std::min(nvar, xcoords.size()), geometry(k).begin());
            return;
        }
    }
}

// Printed apart from stochastic_cycle_report, which gives the results of a cycle but not its
// number.
void stochastic_cycle_line() {
    count_line("CYCLE ", po.cycle);
}

void stochastic_convergence() {
    if (printl > 0) {
        text("****Stochastic search converged****");
        lowest_energy();
        best_coordinates();
        largest_force();
        count_line("Number of energy evaluations required = ", evaluation_count());
    }
    if (printf > 1 && glob.rank == 0) {
        // Passing false rewrites both files, so they hold just this best geometry.
        geometry_files(false);
        // Without a current engine there is nobody to hand the geometry to, and the step is
        // skipped.
        if (Vnt_engine* engine = vnt_engine::current())
            engine->put_coords(glob.nvar, 1, po.best_energy, po.best_xcoords.flat(), glob.rank);
    }
}

void stochastic_radius_stop() {
    if (printl <= 0)
        return;
    text("Search restricted to less than minimum radius");
    text("Sample radius, tolerance:");
    const auto sample = glob.po_sample_radius.flat();
    const auto minimum = glob.po_min_radius.flat();
    // Prints one pair per line. The sample radii alone set the number of lines, so there must be
    // at least as many minimum radii.
    for (std::size_t i = 0; i < sample.size(); ++i)
        units::write(out, "(2(1x,es16.9))", {sample[i], minimum[i]});
    lowest_energy();
    best_coordinates();
    largest_force();
    count_line("Number of energy evaluations required = ", evaluation_count());
    text("Stopping");
}

void stochastic_cycle_report() {
    lowest_energy();
    best_coordinates();
    largest_force();
    count_line("Energy calls = ", evaluation_count());
    // Pushes the buffered lines out after every report, so that the progress of a long search can
    // be followed while it runs.
    units::flush(out);
}

void evaluation_limit_stop() {
    if (printl <= 0)
        return;
    text("Stopping: maximum number of energy evaluations reached");
    lowest_energy();
    best_coordinates();
    largest_force();
    // Reports po.requested here, not evaluation_count() as the other reports do, with the same cap
    // at INT32_MAX.
    count_line("Number of energy evaluations required = ",
               static_cast<std::int32_t>(std::min<std::int64_t>(po.requested, INT32_MAX)));
    text("Stopping");
}

void periodic_checkpoint() {
    // With dump 5 this writes at cycles 5, 10, 15 and so on. The test for dump <= 0 switches the
    // files off and must come first, since the remainder by zero is undefined.
    if (glob.dump <= 0 || po.cycle % glob.dump != 0)
        return;
    const Clock clock("CHECKPOINT");
    if (printl > 5)
        units::write_line(out, "Writing restart information");
    vnt_checkpoint_write(1);
    vnt_checkpoint_po_write();
}

void final_minima_list() {
    const auto k_max = static_cast<std::int32_t>(po.minima_energies.size());
    text("End of genetic algorithm");
    units::write(out, "(a,i10,a)", {" List of ", k_max, " lowest-energy minima"});
    const auto nvar = static_cast<std::size_t>(po.minima_xcoords.extent(1));
    Vnt_engine* engine = vnt_engine::current();
    for (std::int32_t k = 1; k <= k_max; ++k) {
        // Exact comparison is right here because huge is a marker and not a computed energy. The
        // list is ascending, so every later place is unfilled as well and the loop can end.
        if (po.minima_energies(k) == huge) {
            text("Warning: no more unique minima found");
            return;
        }
        const auto x =
            po.minima_xcoords.flat().subspan(static_cast<std::size_t>(k - 1) * nvar, nvar);
        units::write(out, "(1x,i10)", {k});
        real_line("Energy = ", po.minima_energies(k));
        units::write(out, "(a,i10,a)",
                     {" Found after ", po.minima_calls(k), " energy evaluations"});
        text("Cartesian coordinates:");
        coordinate_lines(x);
        // Minimum k is passed under the index -k, whereas stochastic_convergence passes its single
        // best geometry under 1.
        if (engine && glob.rank == 0)
            engine->put_coords(glob.nvar, -k, po.minima_energies(k), x, glob.rank);
    }
}

// Writes labelled sections of unformatted records, from rank 0 alone. The order of the put calls
// and the labels are the file format: vnt_checkpoint_po_read takes them back in the same order, so
// the two must be changed together.
void vnt_checkpoint_po_write() {
    if (glob.rank != 0)
        return;
    const int u = ck::checkpoint_unit;
    if (!ck::open_write(u, checkpoint_file))
        vnt_fail(std::string("Error opening ") + checkpoint_file + " for writing");
    if (glob.iopt == 51) {
        ck::write_separator(u, "Best arrays");
        ck::Record_out()
            .put(po.best_energy)
            .put(po.best_icoords.flat())
            .put(po.best_xcoords.flat())
            .put(po.best_igradient.flat())
            .write(u);
    } else {
        ck::write_separator(u, "Population");
        ck::Record_out().put(po.population.flat()).put(po.population_energies.flat()).write(u);
        // Tells the reader that a gradient record follows. It is true here, but the reader also
        // accepts false and then expects no such record.
        ck::Record_out().put_logical(true).write(u);
        ck::Record_out().put(po.population_gradients.flat()).write(u);
    }
    ck::write_separator(u, "END");
    if (!units::close_checked(u))
        vnt_fail(std::string("Error writing ") + checkpoint_file);
}

// Reads back what vnt_checkpoint_po_write wrote for the same glob.iopt. ok becomes true only at
// the very end, after the END label, so each early return reports failure by leaving it false.
void vnt_checkpoint_po_read(bool& ok) {
    ok = false;
    const int u = ck::checkpoint_unit;
    if (!ck::open_read(u, checkpoint_file)) {
        ck::warn("File vnt_parallel_opt.chk not found");
        return;
    }
    std::vector<std::byte> rec;
    // Closes the unit and warns without ending the run. It returns false so that it can stand as
    // the last operand of the conditions below.
    const auto fail = [&](const char* message) {
        ck::close(u);
        ck::warn(message);
        return false;
    };
    const auto next = [&]() {
        const ck::Read r = ck::next_record(u, rec);
        return r == ck::Read::ok || fail(r == ck::Read::end_of_file ? eof_error : read_error);
    };
    // Sizes are not stored: a record of another length belongs to another search.
    const auto take_all = [&](std::initializer_list<std::span<double>> parts) {
        ck::Record_in in(rec);
        for (std::span<double> p : parts)
            if (!in.take(p))
                return fail(read_error);
        // Left-over bytes are refused like missing ones. With three arrays of 12 values the
        // best-arrays record must hold exactly 1 + 36 = 37 doubles.
        return in.left() == 0 || fail(read_error);
    };
    bool label_ok = false;
    if (glob.iopt == 51) {
        ck::read_separator(u, "Best arrays", label_ok);
        if (!label_ok || !next())
            return;
        // The record goes into a scratch vector first, so that po keeps its values when the length
        // or the finiteness check fails.
        std::vector<double> all(1 + po.best_icoords.size() + po.best_xcoords.size() +
                                po.best_igradient.size());
        if (!take_all({std::span<double>(all)}))
            return;
        // Energies and geometries steer the search: no non-numbers from a file.
        const std::size_t geometry_end = 1 + po.best_icoords.size() + po.best_xcoords.size();
        if (!all_finite(std::span<const double>(all).first(geometry_end))) {
            fail(read_error);
            return;
        }
        auto at = all.begin();
        po.best_energy = *at++;
        // Unpacks in the order of writing. With 12 values per array, offset 0 is the energy, 1 to
        // 12 best_icoords, 13 to 24 best_xcoords and 25 to 36 best_igradient.
        for (auto* a : {&po.best_icoords, &po.best_xcoords, &po.best_igradient}) {
            std::copy_n(at, a->size(), a->flat().begin());
            at += a->size();
        }
    } else {
        ck::read_separator(u, "Population", label_ok);
        if (!label_ok || !next())
            return;
        std::vector<double> population(po.population.flat().size());
        std::vector<double> energies(po.population_energies.flat().size());
        if (!take_all({std::span<double>(population), std::span<double>(energies)}))
            return;
        if (!all_finite(population) || !all_finite(energies)) {
            fail(read_error);
            return;
        }
        if (!next())
            return;
        bool gradients = false;
        {
            ck::Record_in in(rec);
            if (!in.take_logical(gradients) || in.left() != 0) {
                fail(read_error);
                return;
            }
        }
        std::vector<double> g(po.population_gradients.flat().size());
        // The gradient record is read only if the flag announced it; otherwise the gradients in po
        // stay as they are.
        if (gradients && (!next() || !take_all({std::span<double>(g)})))
            return;
        // Copying waits until the gradients have been read as well, so a bad gradient record
        // cannot leave po with a new population and old gradients.
        std::copy(population.begin(), population.end(), po.population.flat().begin());
        std::copy(energies.begin(), energies.end(), po.population_energies.flat().begin());
        if (gradients)
            std::copy(g.begin(), g.end(), po.population_gradients.flat().begin());
    }
    // A file cut short after its data lacks this label, and ok then stays false.
    ck::read_separator(u, "END", label_ok);
    if (!label_ok)
        return;
    ck::close(u);
    ok = true;
}

} // namespace zarku::vnt_parallel_opt
