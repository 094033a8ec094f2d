// The density-map file reader: the input as a map file read onto the work grid, its report on
// the run log.
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "kestro/restraints/emap_file.h"
#include "kestro/restraints/emap_records.h"
#include "lib/units.h"

using namespace kestro;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string path = fuzz::scratch_file(fuzz::text_of(data, size), "map.mrc");
    const std::string log = fuzz::scratch_file("", "map_log");
    if (!units::open(6, log, units::Status::replace, units::Form::formatted,
                     units::Position::rewind))
        return 0;
    emap::emaps.assign(1, emap::Emapobject{});
    fuzz::guarded([&] { emap::rdemap(path, 1, 6); });
    emap::emaps.clear();
    for (const int unit : {6, 99})
        if (units::is_open(unit))
            units::close(unit);
    return 0;
}
