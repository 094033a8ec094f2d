/*
 * Writes an indented trace of routine entries, exits, values and MPI calls to unit 6, and keeps
 * per-step and running tallies of the MPI calls and sizes. The state is global: a switch, the
 * indentation depth, the task whose output is wanted and the two tallies. Almost everything passes
 * through writing(), so while tracing is off or another task has the focus, neither output nor
 * depth nor tallies change. An enter and its exit must therefore run under the same switch and
 * focus settings.
 */
#include "lib/trace.h"

#include <algorithm>
#include <string>

#include "lib/wallclock.h"
#include "lib/ffmt.h"
#include "lib/mexit.h"
#include "lib/units.h"

namespace kestro::trace {

bool is_tracing_on = false;
std::int32_t indentation_level = 0;
std::int32_t processor_with_output_focus = 0;
Tally mpi_calls;
Tally mpi_sizes;

namespace {

// This process's task number; the single-process engine is always task 0.
std::int32_t this_task() {
    return 0;
}

bool writing() {
    // As this_task() is 0, a focus on any other task silences the trace.
    return is_tracing_on && this_task() == processor_with_output_focus;
}

void check(bool ok, std::string_view condition) {
    if (!ok)
        aass(condition, "trace", __LINE__);
}

// Prefix, indentation and the operation's own text.
void line(std::string_view text) {
    std::string s = ffmt::format("(a,i3,a)", {"Trace:", processor_with_output_focus, ":"});
    // The clamp matters because a negative depth converted to an unsigned size would ask for an
    // enormous run of blanks.
    s.append(static_cast<std::size_t>(std::max(indentation_level, 0)), ' ');
    s += text;
    units::write_line(6, s);
}

std::string at_time() {
    return ffmt::format("(a,g19.14,a)", {"   at ", wallclock(), " seconds"});
}

void add(Tally& t, std::int32_t amount) {
    t.this_step += amount;
    t.total += amount;
}

void add_to_tallies(std::int32_t calls, std::int32_t size) {
    // Both arguments are checked before either tally is touched.
    check(calls >= 0, " calls >= 0 ");
    check(size >= 0, " size >= 0 ");
    add(mpi_calls, calls);
    add(mpi_sizes, size);
}

} // namespace

void trace_enter(std::string_view routine) {
    if (!writing())
        return;
    line("Enter " + std::string(routine) + at_time());
    // Raised after the line is written, so the Enter line stands at the caller's depth and what
    // follows is one blank further in.
    ++indentation_level;
    check(indentation_level > 0, " indentation_level > 0 ");
}

void trace_exit(std::string_view routine) {
    if (!writing())
        return;
    // Lowered before the line is written, which puts Exit at the same depth as its Enter. An exit
    // without an enter takes the depth from 0 to -1 and fails the check.
    --indentation_level;
    check(indentation_level >= 0, " indentation_level >= 0 ");
    line("Exit  " + std::string(routine) + at_time());
}

void trace_integer(std::string_view label, std::int32_t value) {
    if (writing())
        line(ffmt::format("(a,i11)", {label, value}));
}

void trace_logical(std::string_view label, bool value) {
    if (writing())
        line(ffmt::format("(a,l11)", {label, value}));
}

void trace_real(std::string_view label, double value) {
    if (writing())
        line(ffmt::format("(a,g12.5)", {label, value}));
}

void trace_note(std::string_view text) {
    if (writing())
        line(text);
}

void trace_debug(std::string_view place, std::int32_t number, std::string_view message) {
    if (writing())
        line(ffmt::format("(a,a,i6,a,a)", {place, ": ", number, ": ", message}));
}

void trace_mpi(std::string_view routine, std::int32_t size, std::string_view type,
               std::int32_t rank) {
    if (!writing())
        return;
    line(ffmt::format("(a,a,i7,a,a,a,i3)",
                      {routine, ": size = ", size, ": type = ", type, ": rank = ", rank}));
    add_to_tallies(1, size);
}

void trace_output_mpi_tally() {
    if (!writing())
        return;
    line(ffmt::format("(a,i11)", {"MPI calls this step ", mpi_calls.this_step}));
    line(ffmt::format("(a,i11)", {"MPI sizes this step ", mpi_sizes.this_step}));
    line(ffmt::format("(a,i11)", {"MPI total calls ", mpi_calls.total}));
    line(ffmt::format("(a,i11)", {"MPI total sizes ", mpi_sizes.total}));
    // Starts the next step's count; the totals carry on. Without tracing the early return skips
    // this reset too.
    mpi_calls.this_step = 0;
    mpi_sizes.this_step = 0;
}

void trace_table(std::optional<std::int32_t> i1, std::optional<double> r1,
                 std::optional<std::int32_t> i2, std::optional<double> r2,
                 std::optional<std::int32_t> i3, std::optional<double> r3,
                 std::optional<std::int32_t> i4, std::optional<double> r4,
                 std::optional<std::int32_t> i5, std::optional<double> r5,
                 std::optional<std::int32_t> i6, std::optional<double> r6,
                 std::optional<std::int32_t> i7, std::optional<double> r7) {
    if (!writing())
        return;
    const std::optional<std::int32_t> ints[] = {i1, i2, i3, i4, i5, i6, i7};
    const std::optional<double> reals[] = {r1, r2, r3, r4, r5, r6, r7};
    std::string text;
    // Values come out in the order i1, r1, i2, r2 and so on. An absent one leaves no gap: i1 and
    // i2 without r1 fill two adjacent columns of nine characters.
    for (int k = 0; k < 7; ++k) {
        if (ints[k])
            text += ffmt::format("(i9)", {*ints[k]});
        if (reals[k])
            text += ffmt::format("(g12.5)", {*reals[k]});
    }
    line(text + " ");
}

void trace_set_output_focus(std::int32_t task) {
    // Has no effect while tracing is off, so the switch has to be set first.
    if (is_tracing_on)
        processor_with_output_focus = task;
}

bool is_trace_active() {
    return is_tracing_on;
}

} // namespace kestro::trace
