// How much memory this process may have, so that arrays sized from input are refused before
// they are allocated, with the size they would need, instead of ending the run (or the machine)
// by the system's out-of-memory killer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "lib/export.h"

namespace kestro::memory_bounds {

// The least of the machine's physical memory, the control group's memory limit, the process's
// address-space and data-size limits (`ulimit -v`, `ulimit -d`) and the budget KESTRO_MEMORY_LIMIT
// sets, in bytes.
KESTRO_EXPORT std::uint64_t machine_bytes();

// The budget a KESTRO_MEMORY_LIMIT text gives: a whole number of bytes, or of kB, MB, GB or TB
// (powers of 1000) with the unit after it ("500MB", "2 GB"); empty for any other text.
inline constexpr const char* limit_variable = "KESTRO_MEMORY_LIMIT";
KESTRO_EXPORT std::optional<std::uint64_t> budget_of(std::string_view text);

// Bytes as people read them: "512 B", "3.2 MB", "17.2 GB" (powers of 1000, three figures;
// "4.1e+06 EB" beyond).
KESTRO_EXPORT std::string size_text(double bytes);

// Bytes of `count` values of `value_size` bytes each; saturates instead of wrapping.
KESTRO_EXPORT std::uint64_t bytes_of(double count, std::uint64_t value_size = 8);

// The refusal of `what` needing `bytes` when `available` bytes cannot hold them, else nothing:
// "<what> needs 17.2 GB of memory; this machine has 8.35 GB".
KESTRO_EXPORT std::optional<std::string> refusal(std::string_view what, std::uint64_t bytes,
                                                 std::uint64_t available);
inline std::optional<std::string> refusal(std::string_view what, std::uint64_t bytes) {
    return refusal(what, bytes, machine_bytes());
}

// The same for a size counted in a double, written as it is however far past 64 bits it lies
// (a grid sized from input).
KESTRO_EXPORT std::optional<std::string> refusal_for(std::string_view what, double bytes,
                                                     std::uint64_t available);
inline std::optional<std::string> refusal_for(std::string_view what, double bytes) {
    return refusal_for(what, bytes, machine_bytes());
}

} // namespace kestro::memory_bounds
