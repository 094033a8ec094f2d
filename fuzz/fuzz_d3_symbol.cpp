// The dispersion library's element-symbol reader: any text gives an atomic number 0 to 94.
#include <cstdlib>

#include "fuzz/fuzz_support.h"
#include "zarku/src/dftd3/dftd3_api.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = kestro::fuzz::text_of(data, size);
    const int z = zarku::dftd3_api::get_atomic_number(text);
    if (z < 0 || z > 94)
        std::abort();
    return 0;
}
