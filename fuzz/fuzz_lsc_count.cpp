// The trajectory count at the start of the semiclassical sample file.
#include <cstdint>

#include "fuzz/fuzz_support.h"
#include "kestro/sampling/lscivr.h"

using namespace kestro;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::int32_t count = 0;
    lsc_read_count(fuzz::text_of(data, size), count);
    return 0;
}
