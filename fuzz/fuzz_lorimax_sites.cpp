// The analysis library's reader of hydration-site files (PDB atom records or lines of x y z) on
// arbitrary bytes.
#include "fuzz/fuzz_support.h"
#include "lorimax/actions.h"

#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<double> xyz;
    std::string error;
    lorimax::read_sites(std::string(kestro::fuzz::text_of(data, size)), "sites.pdb", xyz, error);
    return 0;
}
