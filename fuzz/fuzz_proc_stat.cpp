// The reader of the per-core tick counts behind the thread count and the waits: the input is
// two readings separated by a line "--".
#include <cstdlib>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "lib/threads.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = kestro::fuzz::text_of(data, size);
    const auto cut = text.find("\n--\n");
    const std::string_view before = text.substr(0, cut);
    const std::string_view after = cut == std::string_view::npos ? text : text.substr(cut + 4);
    for (const std::vector<int>& cores : {std::vector<int>{}, std::vector<int>{0, 2}}) {
        const int n = kestro::threads::free_cores(before, after, cores, 64);
        if (n < 1 || n > 64)
            std::abort();
    }
    return 0;
}
