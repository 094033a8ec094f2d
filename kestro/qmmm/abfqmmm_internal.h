// Helpers shared by the adaptive QM/MM sources.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "kestro/qmmm/abfqmmm_module.h"
#include "lib/mexit.h"
#include "lib/units.h"

namespace kestro::abfqmmm_module::detail {

// Writes the record to the run log and ends the run.
[[noreturn]] inline void stop(std::string_view record) {
    units::write_line(6, record);
    mexit(6, 1);
}

// (Re)builds `list` with the atoms whose id satisfies `take`, ascending; returns the count. An
// empty result leaves the list unallocated unless `keep_empty`.
template <class Pred> std::int32_t fill_list(Ints& list, Pred take, bool keep_empty = false) {
    const auto& p = abfqmmm_param;
    std::int32_t n = 0;
    for (std::int32_t a = 1; a <= p.natom; ++a)
        n += take(p.id(a)) ? 1 : 0;
    list.release();
    if (n == 0 && !keep_empty)
        return 0;
    if (!list.allocate(n))
        stop("ERROR: cannot allocate an adaptive QM/MM region list");
    std::int32_t k = 0;
    for (std::int32_t a = 1; a <= p.natom; ++a)
        if (take(p.id(a)))
            list(++k) = a;
    return n;
}

// The first n entries of a 1-based list as a span.
inline std::span<const std::int32_t> first(const Ints& list, std::int32_t n) {
    return {list.data(), static_cast<std::size_t>(n > 0 ? n : 0)};
}

} // namespace kestro::abfqmmm_module::detail

#include <initializer_list>
#include <string>

#include "lib/ffmt_read.h"

namespace kestro::abfqmmm_module::detail {

// One line read list-directed into the targets: 0 when it yields them all, -1 when the line
// ends first, 1 when an item does not suit its target.
inline int read_status(std::string_view line, std::initializer_list<ffmt::Target> targets) {
    ffmt::Text_line_source src({std::string(line)});
    try {
        ffmt::read_list(src, targets);
        return 0;
    } catch (const ffmt::Read_error& e) {
        return std::string_view(e.what()).find("end of file") != std::string_view::npos ? -1 : 1;
    }
}

inline bool read_items(std::string_view line, std::initializer_list<ffmt::Target> targets) {
    return read_status(line, targets) == 0;
}

// The lines of a rule file: each cut to 256 characters and shifted left; comment lines ("!" or
// "#" first) dropped. The file is opened on `unit` and closed again; an open failure stops the
// run with `open_error` and the name.
std::vector<std::string> rule_lines(int unit, const Name256& name, std::string_view open_error);

// `w` right-adjusted in its 4 characters.
inline std::string right_adjusted(const Word4& w) {
    const std::string_view t = w.trimmed();
    return std::string(4 - t.size(), ' ') + std::string(t);
}

} // namespace kestro::abfqmmm_module::detail
