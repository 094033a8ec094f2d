// The memory budget a KESTRO_MEMORY_LIMIT text gives: a number with or without its unit, or
// nothing; never more than a number of that many digits can say.
#include <cstdlib>

#include "fuzz/fuzz_support.h"
#include "lib/memory_bounds.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = kestro::fuzz::text_of(data, size);
    const auto b = kestro::memory_bounds::budget_of(text);
    // A budget comes from digits: none without one.
    if (b && text.find_first_of("0123456789") == std::string_view::npos)
        std::abort();
    return 0;
}
