/*
 * Finds how many bytes the process may take and words the refusal of a request that exceeds them.
 * machine_bytes combines the limits of the system and the environment; a source that sets no limit
 * answers `unlimited`, the largest 64-bit value, so that std::min passes over it. Callers turn an
 * input count into bytes with bytes_of, which saturates at the same value, and hand the result to
 * refusal, while refusal_for takes the size as a double. An empty optional from either means that
 * the request fits.
 */
#include "lib/memory_bounds.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <utility>

namespace kestro::memory_bounds {
namespace {

constexpr std::uint64_t unlimited = std::numeric_limits<std::uint64_t>::max();

// A limit file of the control group: a byte count, or "max" (cgroup v2) or a huge number
// (cgroup v1) when there is none.
std::uint64_t cgroup_limit(const char* path) {
    std::ifstream in(path);
    unsigned long long v = 0;
    // The word "max" and a file that cannot be opened both fail the extraction, so they read as no
    // limit, as does a zero. A huge cgroup v1 number is returned as it is and loses in the
    // caller's std::min.
    if (!(in >> v) || v == 0)
        return unlimited;
    return v;
}

std::uint64_t rlimit_bytes(int resource) {
    rlimit r{};
    if (getrlimit(resource, &r) != 0 || r.rlim_cur == RLIM_INFINITY)
        return unlimited;
    return r.rlim_cur;
}

} // namespace

std::optional<std::uint64_t> budget_of(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    std::uint64_t n = 0;
    std::size_t at = 0;
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
        // Tested before the multiplication, so that n * 10 + 9 still fits: n may be at most
        // 1844674407370955160 here. A number too long for that makes the whole text invalid
        // instead of wrapping to a small budget.
        if (n > (unlimited - 9) / 10)
            return std::nullopt;
        n = n * 10 + static_cast<std::uint64_t>(text[at] - '0');
    }
    if (at == 0)
        return std::nullopt;
    while (at < text.size() && blank(text[at]))
        ++at;
    const std::string_view unit = text.substr(at);
    static const std::pair<std::string_view, std::uint64_t> units[] = {
        {"", 1},         {"B", 1},           {"kB", 1000},
        {"MB", 1000000}, {"GB", 1000000000}, {"TB", 1000000000000}};
    // Unit names match by exact case: "2 GB" gives n = 2 and scale 1000000000, hence 2000000000,
    // while "2 gb" finds no entry. A product past 64 bits becomes `unlimited`, which sets no
    // bound.
    for (const auto& [name, scale] : units)
        if (unit == name)
            return n > unlimited / scale ? unlimited : n * scale;
    return std::nullopt;
}

std::uint64_t machine_bytes() {
    const long pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGE_SIZE);
    std::uint64_t bytes = pages > 0 && page > 0
                              ? static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page)
                              : unlimited;
    bytes = std::min({bytes, cgroup_limit("/sys/fs/cgroup/memory.max"),
                      cgroup_limit("/sys/fs/cgroup/memory/memory.limit_in_bytes"),
                      rlimit_bytes(RLIMIT_AS), rlimit_bytes(RLIMIT_DATA)});
    if (const char* budget = std::getenv(limit_variable)) {
        if (const auto b = budget_of(budget)) {
            bytes = std::min(bytes, *b);
        } else {
            // Said once a process: every sizing check comes here.
            static const bool said =
                std::fprintf(stderr,
                             "%s = \"%s\" is not a size (a whole number of bytes, or of kB, MB, "
                             "GB, TB: 500MB); no memory budget is taken from it\n",
                             limit_variable, budget) >= 0;
            (void)said;
        }
    }
    return bytes;
}

std::string size_text(double bytes) {
    static const char* const names[] = {"B", "kB", "MB", "GB", "TB", "PB", "EB"};
    std::size_t k = 0;
    while (bytes >= 1000.0 && k + 1 < std::size(names)) {
        bytes /= 1000.0;
        ++k;
    }
    char text[32];
    // Reached when the names run out at EB, and for a NaN, which fails both comparisons.
    if (!(bytes < 1000.0))
        std::snprintf(text, sizeof text, "%.3g %s", bytes, names[k]);
    else if (k == 0)
        std::snprintf(text, sizeof text, "%.0f B", bytes);
    else
        std::snprintf(text, sizeof text, "%.*f %s",
                      bytes < 10    ? 2
                      : bytes < 100 ? 1
                                    : 0,
                      bytes, names[k]);
    return text;
}

std::uint64_t bytes_of(double count, std::uint64_t value_size) {
    const double b = count * static_cast<double>(value_size);
    // The bound lies just under 2^64 (about 1.845e19), so the cast below stays in range. Being a
    // negated test, it sends a NaN to `unlimited` as well.
    if (!(b < 1.8e19))
        return unlimited;
    return b <= 0.0 ? 0 : static_cast<std::uint64_t>(b);
}

std::optional<std::string> refusal(std::string_view what, std::uint64_t bytes,
                                   std::uint64_t available) {
    if (bytes <= available)
        return std::nullopt;
    return std::string(what) + " needs " + size_text(static_cast<double>(bytes)) +
           " of memory; this machine has " + size_text(static_cast<double>(available));
}

std::optional<std::string> refusal_for(std::string_view what, double bytes,
                                       std::uint64_t available) {
    if (bytes <= static_cast<double>(available))
        return std::nullopt;
    return std::string(what) + " needs " + size_text(bytes) + " of memory; this machine has " +
           size_text(static_cast<double>(available));
}

} // namespace kestro::memory_bounds
