/*
 * Saves the optimiser's state so that a run can resume, and restores it. The writer puts the
 * shared record glob, the counters in stat and the caller's status into vnt_global.chk, then calls
 * the writers for coordinates, step, line search and the two-state search; the reader goes through
 * the same parts in the same order and stops at the first failure. Records hold bare values, so
 * each put chain and its take chain must list the same fields in the same order. The problem sizes
 * come first and must match the running calculation before anything in glob is overwritten.
 */
#include "zarku/src/vantor/vnt_checkpoint_global.h"

#include <string>
#include <string_view>
#include <vector>

#include "lib/ffmt.h"
#include "lib/units.h"
#include "zarku/src/vantor/vnt_checkpoint.h"
#include "zarku/src/vantor/vnt_conint.h"
#include "zarku/src/vantor/vnt_coords.h"
#include "zarku/src/vantor/vnt_fail.h"
#include "zarku/src/vantor/vnt_formstep.h"
#include "zarku/src/vantor/vnt_global.h"
#include "zarku/src/vantor/vnt_scalestep.h"

namespace zarku {

namespace {

namespace ck = vnt_checkpoint;
using vnt_global::glob;
using vnt_stat::stat;
constexpr int unit = ck::checkpoint_unit;
constexpr const char* file_name = "vnt_global.chk";

// Decides whether the "Parallel opt data" section exists, for writer and reader alike. The reader
// can rely on it because same_problem has already matched iopt with the file.
bool population_search() {
    return glob.iopt >= 50 && glob.iopt <= 59;
}

// The order here has to stay equal to that in take_stat; seven integers swapped among themselves
// would still pass the length check.
ck::Record_out& put_stat(ck::Record_out& r) {
    return r.put(stat.energy_cycles)
        .put(stat.energy_calls)
        .put(stat.steps)
        .put(stat.accepted_steps)
        .put(stat.micro_cycle)
        .put(stat.micro_steps)
        .put(stat.accepted_micro_steps);
}

bool take_stat(ck::Record_in& in) {
    return in.take(stat.energy_cycles) && in.take(stat.energy_calls) && in.take(stat.steps) &&
           in.take(stat.accepted_steps) && in.take(stat.micro_cycle) && in.take(stat.micro_steps) &&
           in.take(stat.accepted_micro_steps);
}

// On false the unit has already been closed by read_separator, unlike after a failed data_record.
bool label(std::string_view text) {
    bool ok = false;
    ck::read_separator(unit, text, ok);
    return ok;
}

// The next data record, taken whole by `take`; a warning and false (the file left open, as a
// failed read leaves it) when it is missing, damaged or of another length.
template <class Take> bool data_record(Take&& take, bool exact = true) {
    // take runs only on a record that was read whole. It stores straight into its targets, so when
    // a record proves too short the items before the gap have already been replaced. With exact
    // set, leftover bytes count as failure too, which is how a record from arrays of another size
    // is caught.
    std::vector<std::byte> bytes;
    const ck::Read got = ck::next_record(unit, bytes);
    ck::Record_in in(bytes);
    if (got == ck::Read::ok && take(in) && (!exact || in.left() == 0))
        return true;
    ck::warn(got == ck::Read::end_of_file ? "Error (EOF) reading file"
                                          : "Error reading global checkpoint file");
    return false;
}

void free_line(std::string_view text, std::int32_t value) {
    kestro::units::write_line(vnt_global::stdout_unit, kestro::ffmt::list_directed({text, value}));
}

// The sizes of record 2 against the run's, in record order; false (after the warning) at the
// first difference.
bool same_problem(const std::int32_t (&v)[11]) {
    const std::int32_t kind = 4; // bytes of an integer here
    if (v[0] != glob.nvar) {
        ck::warn("Different system size");
        free_line("nvar read     ", v[0]);
        free_line("nvar expected ", glob.nvar);
        free_line("Kind of integers in current code", kind);
        return false;
    }
    if (v[1] != glob.iopt) {
        ck::warn("Different optimiser (iopt)");
        free_line("iopt read     ", v[1]);
        free_line("iopt expected ", glob.iopt);
        free_line("Kind of integers in current code", kind);
        // On a little-endian machine an nvar of 30 stored in 8 bytes reads back as the two
        // integers 30 and 0. The first passes the nvar test and the second lands in v[1], so a
        // zero there, when this run's iopt is not zero, points to wider integers in the file.
        if (v[1] == 0) {
            // An 8-byte first word leaves its upper half here.
            const auto out = vnt_global::stdout_unit;
            kestro::units::write_line(
                out, kestro::ffmt::list_directed({"This may mean that the checkpoint file was "
                                                  "written by a VANTOR version "}));
            kestro::units::write_line(
                out, kestro::ffmt::list_directed(
                         {"using integer(8) while the current one uses integer(4)."}));
            kestro::units::write_line(
                out, kestro::ffmt::list_directed(
                         {"A solution may be to recompile the current code using integer(8)."}));
        }
        return false;
    }
    // Listed in record order from the third value on, hence v[i + 2] below. A new size needs an
    // entry here, a larger array in read_global and in the parameter type, and a put at the same
    // place in vnt_checkpoint_write.
    const struct {
        std::int32_t want;
        const char* message;
    } rest[] = {
        {glob.iline, "Different line search (iline)"},
        {glob.lbfgs_memory, "Different memory size of L-BFGS"},
        {glob.icoord, "Different coordinate definition (icoord)"},
        {glob.nivar, "Different number of internal coordinates"},
        {glob.nimage, "Different number of images"},
        {glob.ncons, "Different number of constraints"},
        {glob.nconn, "Different number of user connections"},
        {glob.imultistate, "Different multistate calculation (imultistate)"},
        {glob.needcoupling ? 1 : 0, "Different multistate calculation (needcoupling)"},
    };
    for (std::size_t i = 0; i < std::size(rest); ++i)
        if (v[i + 2] != rest[i].want) {
            ck::warn(rest[i].message);
            return false;
        }
    return true;
}

// Returns true only after the END label has matched. The && and || chains stop at the first
// failure, and the warning has been written by whichever check failed.
bool read_global(std::int32_t& status) {
    using vnt_global::printl;
    if (!label("Global sizes"))
        return false;
    // The length is deliberately not exact: eleven 8-byte sizes make 88 bytes, of which 44 are
    // taken here, and the record must get through for same_problem to give its hint about integer
    // width.
    std::int32_t sizes[11] = {};
    if (!data_record(
            [&](ck::Record_in& in) {
                for (std::int32_t& v : sizes)
                    if (!in.take(v))
                        return false;
                return true;
            },
            false))
        return false;
    // Compared before any field is loaded, because the later records are read into arrays that
    // already have this run's sizes.
    if (!same_problem(sizes)) {
        ck::close(unit);
        return false;
    }
    // printl is among the values restored, so from here on the progress lines follow the print
    // level stored in the file.
    if (!label("Global parameters") || !data_record([](ck::Record_in& in) {
            return in.take(glob.nat) && in.take(printl) && in.take(glob.tolerance) &&
                   in.take(glob.energy) && in.take(glob.last_energy) &&
                   in.take_logical(glob.last_energy_set) && in.take_logical(glob.allocated) &&
                   in.take_logical(glob.atom_input) && in.take(glob.max_energies) &&
                   in.take(glob.max_step) && in.take(glob.step_scale) &&
                   in.take_logical(glob.step_accepted) && in.take(glob.neb_spring) &&
                   in.take(glob.hessian_update) && in.take(glob.max_updates) &&
                   in.take(glob.delta) && in.take_logical(glob.conv_energy_set) &&
                   in.take(glob.conv_energy);
        }))
        return false;
    // The arrays are taken back to back and only their total length is checked against the record.
    if (!label("XYZ data") || !data_record([](ck::Record_in& in) {
            return in.take(glob.xcoords.flat()) && in.take(glob.xgradient.flat()) &&
                   in.take(glob.weight.flat()) && in.take(glob.mass.flat());
        }))
        return false;
    // This record has no label, and the file does not say whether it is there; the run's own
    // frames_given decides. If the file holds frames the run does not expect, the following label
    // check meets that record instead and fails.
    if (glob.frames_given &&
        !data_record([](ck::Record_in& in) { return in.take(glob.xcoords2.flat()); }))
        return false;
    if (!label("internal c data") || !data_record([](ck::Record_in& in) {
            return in.take(glob.icoords.flat()) && in.take(glob.igradient.flat()) &&
                   in.take(glob.step.flat()) && in.take(glob.spec.flat()) &&
                   in.take(glob.icons.flat()) && in.take(glob.iconn.flat());
        }))
        return false;
    // imultistate was matched with the file above, so the run's value tells whether the section
    // was written. One label covers two records here, the scalars and then the arrays.
    if (glob.imultistate > 0) {
        if (!label("Multistate data") || !data_record([](ck::Record_in& in) {
                return in.take(glob.state_lower) && in.take(glob.state_upper) &&
                       in.take(glob.penalty_c1) && in.take(glob.penalty_c2) &&
                       in.take(glob.projection_c3) && in.take(glob.projection_c4) &&
                       in.take(glob.ln_threshold1) && in.take(glob.ln_threshold2);
            }) ||
            !data_record([](ck::Record_in& in) {
                return in.take(glob.msenergy.flat()) && in.take(glob.msgradient.flat()) &&
                       in.take(glob.mscoupling.flat());
            }))
            return false;
    }
    if (population_search()) {
        // Read into a local, so that the run's own population size is compared and not replaced.
        // The other items of the record are already in glob when the comparison fails.
        std::int32_t population = 0;
        if (!label("Parallel opt data") || !data_record([&](ck::Record_in& in) {
                return in.take(population) && in.take(glob.po_radius) &&
                       in.take(glob.po_contraction) && in.take(glob.po_radius_tolerance) &&
                       in.take(glob.po_gradient_tolerance) && in.take(glob.po_strategy) &&
                       in.take(glob.po_max_cycles) && in.take(glob.po_initial_population) &&
                       in.take(glob.po_reset_cycles) && in.take(glob.po_mutation_rate) &&
                       in.take(glob.po_death_rate) && in.take(glob.po_gradient_scale) &&
                       in.take(glob.po_minima_stored);
            }))
            return false;
        if (population != glob.po_population) {
            ck::warn("Different population size");
            ck::close(unit);
            return false;
        }
    }
    // status is stored before the END label is checked, so a changed status alone does not mean
    // success. END shows that no section is left over or missing.
    if (!label("stat module") || !data_record(take_stat) || !label("status") ||
        !data_record([&](ck::Record_in& in) { return in.take(status); }) || !label("END"))
        return false;
    if (printl > 3)
        kestro::units::write_line(vnt_global::stdout_unit,
                                  "Global checkpoint file successfully read");
    ck::close(unit);
    return true;
}

} // namespace

void vnt_checkpoint_write(std::int32_t status) {
    // Other ranks return before the part writers below as well, so only rank 0 writes through this
    // routine.
    if (glob.rank != 0)
        return;
    if (!ck::open_write(unit, file_name))
        vnt_fail("Error opening vnt_global.chk for writing");
    ck::write_separator(unit, "Global sizes");
    // The order of these eleven values is the index order of sizes and same_problem: nvar is v[0],
    // iopt is v[1], and needcoupling, stored as 0 or 1, is v[10].
    ck::Record_out()
        .put(glob.nvar)
        .put(glob.iopt)
        .put(glob.iline)
        .put(glob.lbfgs_memory)
        .put(glob.icoord)
        .put(glob.nivar)
        .put(glob.nimage)
        .put(glob.ncons)
        .put(glob.nconn)
        .put(glob.imultistate)
        .put(std::int32_t{glob.needcoupling ? 1 : 0})
        .write(unit);
    ck::write_separator(unit, "Global parameters");
    // Must mirror the take chain under the same label in read_global, logicals included, since
    // each of them occupies four bytes like an integer.
    ck::Record_out()
        .put(glob.nat)
        .put(vnt_global::printl)
        .put(glob.tolerance)
        .put(glob.energy)
        .put(glob.last_energy)
        .put_logical(glob.last_energy_set)
        .put_logical(glob.allocated)
        .put_logical(glob.atom_input)
        .put(glob.max_energies)
        .put(glob.max_step)
        .put(glob.step_scale)
        .put_logical(glob.step_accepted)
        .put(glob.neb_spring)
        .put(glob.hessian_update)
        .put(glob.max_updates)
        .put(glob.delta)
        .put_logical(glob.conv_energy_set)
        .put(glob.conv_energy)
        .write(unit);
    ck::write_separator(unit, "XYZ data");
    ck::Record_out()
        .put(glob.xcoords.flat())
        .put(glob.xgradient.flat())
        .put(glob.weight.flat())
        .put(glob.mass.flat())
        .write(unit);
    // Written without a label of its own, directly after the XYZ record, where read_global looks
    // for it.
    if (glob.frames_given)
        ck::Record_out().put(glob.xcoords2.flat()).write(unit);
    ck::write_separator(unit, "internal c data");
    ck::Record_out()
        .put(glob.icoords.flat())
        .put(glob.igradient.flat())
        .put(glob.step.flat())
        .put(glob.spec.flat())
        .put(glob.icons.flat())
        .put(glob.iconn.flat())
        .write(unit);
    if (glob.imultistate > 0) {
        ck::write_separator(unit, "Multistate data");
        ck::Record_out()
            .put(glob.state_lower)
            .put(glob.state_upper)
            .put(glob.penalty_c1)
            .put(glob.penalty_c2)
            .put(glob.projection_c3)
            .put(glob.projection_c4)
            .put(glob.ln_threshold1)
            .put(glob.ln_threshold2)
            .write(unit);
        ck::Record_out()
            .put(glob.msenergy.flat())
            .put(glob.msgradient.flat())
            .put(glob.mscoupling.flat())
            .write(unit);
    }
    if (population_search()) {
        ck::write_separator(unit, "Parallel opt data");
        ck::Record_out()
            .put(glob.po_population)
            .put(glob.po_radius)
            .put(glob.po_contraction)
            .put(glob.po_radius_tolerance)
            .put(glob.po_gradient_tolerance)
            .put(glob.po_strategy)
            .put(glob.po_max_cycles)
            .put(glob.po_initial_population)
            .put(glob.po_reset_cycles)
            .put(glob.po_mutation_rate)
            .put(glob.po_death_rate)
            .put(glob.po_gradient_scale)
            .put(glob.po_minima_stored)
            .write(unit);
    }
    ck::write_separator(unit, "stat module");
    // A named object, because put_stat takes a non-const reference and a temporary would not bind
    // to it.
    ck::Record_out r;
    put_stat(r).write(unit);
    ck::write_separator(unit, "status");
    ck::Record_out().put(status).write(unit);
    ck::write_separator(unit, "END");
    // Closed before the part writers run, since all optimiser checkpoint files share this one unit
    // number.
    ck::close(unit);

    vnt_checkpoint_coords_write();
    vnt_checkpoint_formstep_write();
    vnt_checkpoint_linesearch_write();
    // The two-state search keeps its own file only for the Lagrange-Newton method.
    vnt_checkpoint_conint_write();
}

void vnt_checkpoint_read(std::int32_t& status, bool& ok) {
    // Stays false through both early returns below; the part readers then set it in turn.
    ok = false;
    if (!ck::open_read(unit, file_name)) {
        ck::warn("File vnt_global.chk not found");
        return;
    }
    // The global state comes back before the parts. If a later part fails, glob, stat and status
    // already hold the file's values although ok is false.
    if (!read_global(status))
        return;
    vnt_checkpoint_coords_read(ok);
    if (!ok)
        return;
    vnt_checkpoint_formstep_read(ok);
    if (!ok)
        return;
    vnt_checkpoint_linesearch_read(ok);
    if (!ok)
        return;
    // The last reader's result is the answer for the whole restore, so ok ends up true only if the
    // earlier parts succeeded as well.
    vnt_checkpoint_conint_read(ok);
}

} // namespace zarku
