// The density-map file reader: the input as a map file read onto the work grid, its report on
// the run log.
#include <cstdint>
#include <string>

#include "fuzz/emap_road.h"

using namespace kestro;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string path = fuzz::scratch_file(fuzz::text_of(data, size), "map.mrc");
    fuzz::with_map_log([&] { fuzz::read_fresh_map(path); });
    return 0;
}
