// The kernel-correction control-file scanner: the whole input as the control file.
#include "fuzz/fuzz_support.h"
#include "fuzz/tovk_support.h"
#include "tovk/control.h"

#include <sstream>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::istringstream in{std::string(kestro::fuzz::text_of(data, size))};
    tovk_fuzz::guarded([&] {
        tovk::Control c;
        tovk::scan_json_tags(in, c);
    });
    return 0;
}
