// Call tracing: an indented trace of routine entries and exits, labelled values and
// communication tallies on unit 6. Off at load and never switched on by the engine, so every
// operation normally returns at once.
#pragma once

#include "lib/export.h"

#include <cstdint>
#include <optional>
#include <string_view>

namespace kestro::trace {

struct Tally {
    std::int32_t this_step = 0;
    std::int32_t total = 0;
};

extern KESTRO_EXPORT bool is_tracing_on;
extern KESTRO_EXPORT std::int32_t indentation_level;
extern KESTRO_EXPORT std::int32_t processor_with_output_focus;
extern KESTRO_EXPORT Tally mpi_calls;
extern KESTRO_EXPORT Tally mpi_sizes;

// Lines start with "Trace:", the focus task in 3 columns, ":" and one blank per level. They are
// written only while tracing is on and this task holds the output focus; otherwise the calls
// change nothing.
KESTRO_EXPORT void trace_enter(std::string_view routine);
KESTRO_EXPORT void trace_exit(std::string_view routine);
KESTRO_EXPORT void trace_integer(std::string_view label, std::int32_t value);
KESTRO_EXPORT void trace_logical(std::string_view label, bool value);
KESTRO_EXPORT void trace_real(std::string_view label, double value);
KESTRO_EXPORT void trace_note(std::string_view text);
KESTRO_EXPORT void trace_debug(std::string_view place, std::int32_t number, std::string_view message);
// One call of `size` added to the tallies.
KESTRO_EXPORT void trace_mpi(std::string_view routine, std::int32_t size, std::string_view type,
               std::int32_t rank);
// This step's and the total tallies; clears this step's.
KESTRO_EXPORT void trace_output_mpi_tally();
// The values given, in position order, on one line.
KESTRO_EXPORT void trace_table(std::optional<std::int32_t> i1 = {}, std::optional<double> r1 = {},
                 std::optional<std::int32_t> i2 = {}, std::optional<double> r2 = {},
                 std::optional<std::int32_t> i3 = {}, std::optional<double> r3 = {},
                 std::optional<std::int32_t> i4 = {}, std::optional<double> r4 = {},
                 std::optional<std::int32_t> i5 = {}, std::optional<double> r5 = {},
                 std::optional<std::int32_t> i6 = {}, std::optional<double> r6 = {},
                 std::optional<std::int32_t> i7 = {}, std::optional<double> r7 = {});
KESTRO_EXPORT void trace_set_output_focus(std::int32_t task);
KESTRO_EXPORT bool is_trace_active();

} // namespace kestro::trace
