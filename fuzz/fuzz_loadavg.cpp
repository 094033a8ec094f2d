// The reader of /proc/loadavg behind the spin that waiting threads take: any text, for one core
// and for many, gives an answer without reading past the text.
#include <string>

#include "fuzz/fuzz_support.h"
#include "lib/waits/waits.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(kestro::fuzz::text_of(data, size));
    for (const int cores : {0, 1, 15, 1 << 20})
        static_cast<void>(kestro::waits::machine_busy(text.c_str(), cores));
    return 0;
}
