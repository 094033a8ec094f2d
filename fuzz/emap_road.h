// Shared by the density-map fuzz targets: a run log on a scratch file, and one fresh map read
// by its file name with the fatal-exit guard armed.
#pragma once

#include <string>

#include "fuzz/fuzz_support.h"
#include "kestro/restraints/emap_file.h"
#include "kestro/restraints/emap_records.h"
#include "lib/units.h"

namespace kestro::fuzz {

// Runs `body` with unit 6 on a scratch log; closes the log and the map unit after it.
template <class Body> void with_map_log(Body&& body) {
    const std::string log = scratch_file("", "map_log");
    if (!units::open(6, log, units::Status::replace, units::Form::formatted,
                     units::Position::rewind))
        return;
    body();
    for (const int unit : {6, 99})
        if (units::is_open(unit))
            units::close(unit);
}

// Map 1 of a run without bodies, read from `path` by its extension.
inline void read_fresh_map(const std::string& path) {
    emap::emrigs.clear();
    emap::emaps.assign(1, emap::Emapobject{});
    guarded([&] { emap::rdemap(path, 1, 6); });
    emap::emaps.clear();
}

} // namespace kestro::fuzz
